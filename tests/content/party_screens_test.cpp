// The party screen, the party HUD and the join-server form, through the runtime.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content/Code/UI/join_form.h"
#include "input/bindings.h"
#include "screens_fixture.h"

namespace korvale {
namespace {

using namespace screens_test;

using PartyTest = ScreensTest;

// Both screens have eight rows. Rows without a member are empty and as dim as a member who is
// elsewhere.
TEST_F(PartyTest, MembersElsewhereAreDimAndNamesShowAsGiven) {
    runtime.party.available = true;
    // The second name looks like a placeholder. The screen doubles its braces, so the name is
    // shown and not replaced by a value.
    runtime.party.members = {{"Ann", true}, {"{money}", false}, {"Cy", true}};
    for (const char* screen : {"Party", "PartyHud"}) {
        SCOPED_TRACE(screen);
        const std::size_t i = open(screen);
        (void)frame(i, 0.016f);
        const std::vector<std::pair<std::string, float>> rows = {
            {"Ann", 1.0f}, {"{{money}} (NOT HERE)", 0.55f}, {"Cy", 1.0f}, {"", 0.55f},
            {"", 0.55f},   {"", 0.55f},                     {"", 0.55f},  {"", 0.55f}};
        for (std::size_t k = 0; k < rows.size(); ++k) {
            const std::string row = "Member_" + std::to_string(k);
            EXPECT_EQ(text(i, row), rows[k].first) << row;
            EXPECT_FLOAT_EQ(element(i, row).opacity, rows[k].second) << row;
        }
        // Drops the first screen, so the second is opened with no other screen present.
        runtime.screens.clear();
    }
}

TEST_F(PartyTest, WithoutAPartyNobodyIsInItAndLeavingIsOff) {
    runtime.party.available = true;
    const std::size_t party = open("Party");
    (void)frame(party, 0.016f);
    // With no members the first row carries the message but keeps the dim look of an empty row.
    EXPECT_EQ(text(party, "Member_0"), "NOBODY YET");
    EXPECT_FLOAT_EQ(element(party, "Member_0").opacity, 0.55f);
    EXPECT_FALSE(std::get<ButtonProps>(element(party, "Leave").kind).enabled);
    EXPECT_FALSE(element(party, "Accept").visible);
    EXPECT_EQ(text(party, "InvitedBy"), "");
    // The open screen takes up the new member on its next frame, without being opened again.
    runtime.party.members = {{"Ann", true}};
    (void)frame(party, 0.016f);
    EXPECT_TRUE(std::get<ButtonProps>(element(party, "Leave").kind).enabled);
    EXPECT_EQ(all_of<UiCommand::Party>(press(party, "LeavePressed"))[0]->request, (PartyRequest{PartyRequest::Leave{}}));
}

TEST_F(PartyTest, FiveOfTheNearbyPlayersShowAndANumberPastThemStillInvites) {
    runtime.party.available = true;
    // Seven names for five buttons: P{5} and P6 have no button, but their indices 5 and 6 are
    // still valid in the list.
    runtime.frame.nearby_players = {"P0", "P1", "P2", "P3", "P4", "P{5}", "P6"};
    const std::size_t party = open("Party");
    (void)frame(party, 0.016f);
    for (int k = 0; k < 5; ++k) {
        EXPECT_TRUE(element(party, "Near_" + std::to_string(k)).visible);
        EXPECT_EQ(text(party, "Near_" + std::to_string(k)), "P" + std::to_string(k));
    }
    struct Case {
        const char* focused;
        const char* invited;  // nullptr: nothing
    };
    // The buttons go to Near_4; a name naming a later nearby player (a screen of more buttons) still
    // invites, one past the list or not a plain number does nothing.
    const std::vector<Case> cases = {
        {"Near_1", "P1"}, {"Near_5", "P{5}"}, {"Near_+6", "P6"}, {"Near_7", nullptr}, {"Near_99999999999", nullptr},
        {"Near_99999999999999999999999", nullptr}, {"Near_-1", nullptr}, {"Near_1x", nullptr}, {"Near_", nullptr},
    };
    // The last valid index is 6, so Near_7 is the first one refused. The two long numbers do not
    // fit in 32 and 64 bits, and must be refused and not wrap round to a valid index. A leading
    // plus is accepted: Near_+6 invites P6.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.focused);
        // Rename a button so that the focused element carries the name under test.
        Element* e = at(party).element("Near_0");
        ASSERT_TRUE(e);
        e->name = c.focused;
        // The handler learns which player is meant from the name of the focused element, so
        // renaming and focusing one button is enough to try any index.
        at(party).focus(c.focused);
        UiCommands out;
        runtime.call_handler(party, "NearPressed", false, 0, out, shared);
        const auto invited = all_of<UiCommand::Party>(out.list);
        ASSERT_EQ(invited.size(), c.invited ? 1u : 0u);
        if (c.invited) {
            // The request carries the name as it is, P{5} with single braces. Doubling is for
            // displayed text alone.
            EXPECT_EQ(invited[0]->request, (PartyRequest{PartyRequest::Invite{c.invited}}));
        }
        // The button is looked up by its new name and gets the old one back, because the next case
        // starts from Near_0 again.
        e = at(party).element(c.focused);
        ASSERT_TRUE(e);
        e->name = "Near_0";
    }
}

TEST_F(PartyTest, InviteTakesTheTrimmedNameAndIgnoresSpaces) {
    runtime.party.available = true;
    const std::size_t party = open("Party");
    // A name of spaces sends nothing and leaves the field as typed.
    at(party).set_text("Name", "   ");
    EXPECT_TRUE(press(party, "InvitePressed").empty());
    EXPECT_EQ(text(party, "Name"), "   ");
    at(party).set_text("Name", "  Sand Rat ");
    const std::vector<UiCommand> asked = press(party, "InvitePressed");
    ASSERT_EQ(all_of<UiCommand::Party>(asked).size(), 1u);
    // Spaces are cut from the ends only, so the one inside the name stays. After a sent invitation
    // the field is emptied.
    EXPECT_EQ(all_of<UiCommand::Party>(asked)[0]->request, (PartyRequest{PartyRequest::Invite{"Sand Rat"}}));
    EXPECT_EQ(text(party, "Name"), "");
}

TEST_F(PartyTest, ANoticeShowsUntilAnInvitationComes) {
    runtime.party.available = true;
    // `notes` counts notices. The screen shows one when the count rises after opening, so a count
    // of 2 at opening hides the old notice and the step to 3 reveals the new one.
    runtime.party.notes = 2;
    runtime.party.note = "an old notice";
    const std::size_t party = open("Party");
    (void)frame(party, 0.016f);
    EXPECT_EQ(text(party, "Note"), "");  // it came before the screen opened

    runtime.party.notes = 3;
    runtime.party.note = "Ann left {x:65535}";
    (void)frame(party, 0.016f);
    EXPECT_EQ(text(party, "Note"), "Ann left {{x:65535}}");

    // The invitation takes over from the notice: the note is cleared in the same frame in which
    // the two answer buttons appear.
    runtime.party.invited_by = "{Bo}";
    (void)frame(party, 0.016f);
    EXPECT_EQ(text(party, "Note"), "");
    EXPECT_TRUE(element(party, "Accept").visible);
    EXPECT_TRUE(element(party, "Decline").visible);
    EXPECT_EQ(text(party, "InvitedBy"), "{{Bo}} ASKS YOU TO JOIN THEIR PARTY");

    // `press` returns the commands and leaves `runtime.party` as it is, so the invitation is still
    // there for Accept after Decline, and for the screen opened again below.
    EXPECT_EQ(all_of<UiCommand::Party>(press(party, "DeclinePressed"))[0]->request,
              (PartyRequest{PartyRequest::Decline{}}));
    const std::vector<UiCommand> accept = press(party, "AcceptPressed");
    // The answer goes out before the close command, which names this screen by its id.
    ASSERT_EQ(accept.size(), 2u);
    EXPECT_EQ(std::get<UiCommand::Party>(accept[0].body).request, (PartyRequest{PartyRequest::Accept{}}));
    EXPECT_EQ(std::get<UiCommand::CloseInstance>(accept[1].body).id, at(party).id);
    EXPECT_EQ(all_of<UiCommand::Back>(press(party, "BackPressed")).size(), 1u);

    // Opened with an invitation waiting: Accept shows and has the focus.
    runtime.screens.clear();
    const std::size_t again = open("Party");
    // No frame has run since opening, so the button and its focus must be set by the opening
    // itself.
    EXPECT_TRUE(element(again, "Accept").visible);
    EXPECT_EQ(at(again).focused_name(), "Accept");
}

// The HUD's invitation keeps its key placeholder while the inviter's braces show as typed.
TEST_F(PartyTest, TheHudInvitationShowsThePartyKeyBesideANameWithBraces) {
    runtime.party.available = true;
    runtime.party.invited_by = "Sand {Rat}";
    // The binding is set before the first frame, since the invitation's text includes the key's
    // name.
    runtime.frame.bindings.party = {16};  // the letter P
    const std::size_t hud = open("PartyHud");
    (void)frame(hud, 0.016f);
    std::vector<GameAction> actions;
    runtime.process_commands({}, defs, shared, actions);
    // The text is read from the live tree after `process_commands`. By then the doubled braces are
    // single again and the key placeholder has been filled in, unlike in the text the other tests
    // read.
    const auto path = Element::find_path(at(hud).live, "Invite");
    ASSERT_TRUE(path);
    const std::string shown = std::get<TextProps>(Element::at_path(at(hud).live, *path)->kind).text;
    const std::string key = input::binding_display_name(runtime.frame.bindings, "key party").value_or("?");
    EXPECT_EQ(shown, "Sand {Rat} ASKS YOU TO JOIN THEIR PARTY: " + key);  // shown as typed
    EXPECT_EQ(shown.find("{key"), std::string::npos);
    // Once the invitation is withdrawn, the next frame empties the line.
    runtime.party.invited_by.reset();
    (void)frame(hud, 0.016f);
    EXPECT_EQ(text(hud, "Invite"), "");
}

TEST_F(PartyTest, JoinServerChecksItsFieldsAndKeepsTheFormForTheRun) {
    // The last join outlives the screens and would carry over from any test run earlier in the
    // same process, so it is cleared here and again at the end.
    content::forget_last_join();
    struct Case {
        const char* name;
        const char* address;
        const char* note;
        const char* focused;
    };
    // The name is checked before the address, so a form with both empty asks for the name. Spaces
    // count as empty, and the focus moves to the field at fault.
    const std::vector<Case> refused = {
        {"", "", "TYPE A NAME FIRST", "Name"},
        {"  ", "1.2.3.4:5", "TYPE A NAME FIRST", "Name"},
        {"Ann", "   ", "TYPE THE SERVER'S ADDRESS", "Address"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.note);
        const std::size_t form = open("JoinServer");
        EXPECT_EQ(text(form, "Name"), "");  // a fresh run has nothing to fill in
        at(form).set_text("Name", c.name);
        at(form).set_text("Address", c.address);
        EXPECT_TRUE(press(form, "JoinPressed").empty());
        EXPECT_EQ(text(form, "Note"), c.note);
        EXPECT_EQ(at(form).focused_name(), c.focused);
        runtime.screens.clear();
    }

    const std::size_t form = open("JoinServer");
    at(form).set_text("Name", " Ann ");
    at(form).set_text("Address", " 10.0.0.2:7777 ");
    const std::vector<UiCommand> joined = press(form, "JoinPressed");
    // The order matters here: the form and the two screens under it are closed first, and the join
    // comes last, with both fields trimmed.
    ASSERT_EQ(joined.size(), 4u);
    EXPECT_EQ(std::get<UiCommand::CloseScreen>(joined[0].body).name, "JoinServer");
    EXPECT_EQ(std::get<UiCommand::CloseScreen>(joined[1].body).name, "Characters");
    EXPECT_EQ(std::get<UiCommand::CloseScreen>(joined[2].body).name, "Title");
    EXPECT_EQ(std::get<UiCommand::JoinServer>(joined[3].body).address, "10.0.0.2:7777");
    EXPECT_EQ(std::get<UiCommand::JoinServer>(joined[3].body).player_name, "Ann");
    EXPECT_EQ(all_of<UiCommand::Back>(press(form, "BackPressed")).size(), 1u);
    runtime.screens.clear();

    // A new form is filled with the trimmed values of the accepted join, although all screens were
    // cleared.
    const std::size_t again = open("JoinServer");
    EXPECT_EQ(text(again, "Name"), "Ann");
    EXPECT_EQ(text(again, "Address"), "10.0.0.2:7777");
    content::forget_last_join();
}

}  // namespace
}  // namespace korvale
