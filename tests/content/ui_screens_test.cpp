// The bundled screens with their compiled-in scripts, through the real interface runtime.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "assets/project_settings.h"
#include "code/registry.h"
#include "content/Code/UI/quest_texts.h"
#include "platform/os/files/read_file.h"
#include "ui/media/ui_media.h"
#include "ui/runtime/runtime.h"
#include "screens_fixture.h"

namespace korvale {
namespace {

using namespace screens_test;

// Every element a registered script names, by screen; the screen runs that script.
struct ScreenCase {
    // The key looked up in defs. It mostly equals the script name, but the two can differ: the
    // "Hud" screen runs the script "InventoryButton", so both are kept and compared separately.
    const char* screen;
    const char* script;
    // Names that must be found somewhere in the screen's element tree. An empty list, as for
    // "DeleteCharacter" and "Hud", leaves just the script name and the handlers to check.
    std::vector<std::string> elements;
};

// Builds the table afresh on each call and returns it by value. The literal rows hold the fixed
// names, and the code after them adds the numbered ones, so a screen with a run of like elements
// needs both places kept in step with its script.
std::vector<ScreenCase> screen_cases() {
    std::vector<ScreenCase> cases = {
        {"Title", "Title", {"Sky", "Far", "Town", "Mid", "Near", "Front", "Mist", "MistLow", "Wind", "WindNear",
                            "Rays", "RaysFine", "Name", "Hint"}},
        {"Login", "Login", {"Name", "Password", "Browser", "ByAddress", "Note"}},
        {"Register", "Register", {"Name", "Password", "Again", "Note"}},
        {"Characters", "Characters", {"Count", "Note", "Enter", "LogOut", "Quit", "Download"}},
        {"NewCharacter", "NewCharacter", {"MainCharacter", "FemaleCharacter", "MainCharacter_Model",
                                          "FemaleCharacter_Model", "MainCharacter_Label", "FemaleCharacter_Label",
                                          "Name", "Note", "Back"}},
        {"DeleteCharacter", "DeleteCharacter", {}},
        {"CompassView", "CompassView", {"Needle", "MapNeedle", "FullNeedle"}},
        {"DamageNumber", "DamageNumber", {"Number", "Cloud"}},
        {"GunHud", "GunHud", {"Crosshair", "Up", "Down", "Left", "Right", "Dot", "Blocked", "LockTL", "LockTR",
                              "LockBL", "LockBR", "LockTL_H", "LockTL_V", "LockTR_H", "LockTR_V", "LockBL_H",
                              "LockBL_V", "LockBR_H", "LockBR_V", "LockTag"}},
        {"GunnerHud", "GunnerHud", {"Crosshair", "Up", "Down", "Left", "Right", "GunMark", "Top", "Bottom",
                                    "LeftSide", "RightSide"}},
        {"SailerHud", "SailerHud", {"Arrow", "Wind", "State"}},
        {"TankerHud", "TankerHud", {"Charm"}},
        {"Nametag", "Nametag", {"Tag", "Name", "Skull", "SkullAt"}},
        {"Inventory", "Inventory", {"ItemName", "ItemText"}},
        {"Hud", "InventoryButton", {}},
        {"Keybinds", "Keybinds", {"Note"}},
        {"PauseMenu", "PauseMenu", {"Volume", "Quit"}},
        {"QuestLog", "QuestLog", {"None", "Name", "Log", "Goals", "Pay", "GoalsLabel", "PayLabel", "Drop", "DoneList",
                                  "Exp", "Back"}},
        {"QuestTalk", "QuestTalk", {"Title", "Says", "Goals", "Pay", "Yes", "Later", "Other"}},
        {"QuestHud", "QuestHud", {"Warn", "Count", "Note"}},
        {"QuestMark", "QuestMark", {"Mark", "Far"}},
        {"Chat", "Chat", {"Box", "Log", "Area", "Talk"}},
        {"ChatLine", "ChatLine", {"Text", "Channel"}},
        {"PlayerMenu", "PlayerMenu", {"Menu", "Invite", "Whisper", "Close"}},
        {"Party", "Party", {"Name", "Accept", "Decline", "Leave", "InvitedBy", "Note", "Back"}},
        {"PartyHud", "PartyHud", {"Invite"}},
        {"JoinServer", "JoinServer", {"Name", "Address", "Note", "Back"}},
        {"MapView", "MapView", {"Held", "Full", "HeldOpen", "FullClose"}},
    };
    // Returns a reference into cases, so a push_back through it changes the table itself. The
    // string_view is needed because comparing two const char* values would compare addresses, not
    // letters.
    auto elements_of = [&](const char* screen) -> std::vector<std::string>& {
        for (ScreenCase& c : cases)
            if (std::string_view(c.screen) == screen) return c.elements;
        // A screen name that matches no row lands here and adds its elements to "Title", where the
        // element check then reports them as missing.
        return cases.front().elements;
    };
    // Appends prefix plus 0 up to count - 1. For example numbered("QuestLog", "Quest_", 6) adds
    // "Quest_0" to "Quest_5", so count must equal the number of such elements the script reaches
    // for.
    auto numbered = [&](const char* screen, const char* prefix, int count) {
        for (int i = 0; i < count; ++i) elements_of(screen).push_back(prefix + std::to_string(i));
    };
    // Four prefixes with four places each give 16 names, "Place_0" to "Delete_3".
    for (const char* prefix : {"Place_", "Model_", "Name_", "Delete_"}) numbered("Characters", prefix, 4);
    numbered("QuestLog", "Quest_", 6);
    numbered("QuestHud", "Title_", 3);
    numbered("QuestHud", "Goals_", 3);
    numbered("Chat", "Line_", 10);
    numbered("Party", "Member_", 8);
    numbered("Party", "Near_", 5);
    numbered("PartyHud", "Member_", 8);
    // Joins each sheet to each part, which gives ten names from "HeldSheet" and "HeldPaper" to
    // "FullQ".
    for (const char* sheet : {"Held", "Full"})
        for (const char* part : {"Sheet", "Paper", "FX", "FY", "Q"}) elements_of("MapView").push_back(std::string(sheet) + part);
    return cases;
}

// The handler names a screen's buttons, fields and slots call.
void handler_names(const std::vector<Element>& list, std::vector<std::string>& out) {
    // Walks the tree depth first and appends to out without clearing it. A control with no handler
    // adds an empty string, which the caller has to skip.
    for (const Element& e : list) {
        if (const auto* b = std::get_if<ButtonProps>(&e.kind)) out.push_back(b->on_click);
        if (const auto* t = std::get_if<TextInputProps>(&e.kind)) out.push_back(t->on_submit);
        if (const auto* s = std::get_if<SlotProps>(&e.kind)) out.push_back(s->on_drop);
        handler_names(e.children, out);
    }
}

// Checks the link between screens and scripts in both directions: each row's screen must exist,
// run its script and hold the names the script uses, and each registered script must have a row. A
// new script therefore fails here until it is added to screen_cases.
TEST_F(ScreensTest, EveryScreenHasTheElementsAndHandlersOfItsScript) {
    std::size_t scripted = 0;
    for (const ScreenCase& c : screen_cases()) {
        SCOPED_TRACE(c.screen);
        const auto def = defs.find(c.screen);
        // Fatal, because the next line dereferences def, and going on with end() would be
        // undefined behaviour. The check on entry below is fatal for the same reason.
        ASSERT_NE(def, defs.end());
        EXPECT_EQ(def->second->script, c.script);
        const UiScriptEntry* entry = code::find_ui_script(c.script);
        ASSERT_TRUE(entry);
        // The search covers the whole tree, so an element may be moved under another parent
        // without breaking this. Renaming it breaks it.
        for (const std::string& name : c.elements)
            EXPECT_TRUE(Element::find_path(def->second->elements, name)) << "no element " << name;
        std::vector<std::string> handlers;
        handler_names(def->second->elements, handlers);
        // The open handler belongs to the screen itself and not to an element, so the tree walk
        // above can't collect it.
        if (!def->second->on_open.empty()) handlers.push_back(def->second->on_open);
        for (const std::string& h : handlers) {
            // An empty name means the control calls nothing, for example a text field with no
            // submit action.
            if (!h.empty()) {
                EXPECT_TRUE(entry->find_handler(h)) << "no handler " << h;
            }
        }
        ++scripted;
    }
    // Every registered script of these files has its screen.
    for (const UiScriptEntry& entry : code::registry().ui_scripts()) {
        // The comparison is with the script name and not the screen name, so "InventoryButton" is
        // found through the "Hud" row.
        bool found = false;
        for (const ScreenCase& c : screen_cases()) found = found || entry.name == c.script;
        EXPECT_TRUE(found) << entry.name;
    }
    EXPECT_EQ(scripted, screen_cases().size());
}

// Goes through all of defs and not just the rows of screen_cases, so a screen without a script is
// opened too. Each one is tried at a small and a large 16:9 size and at 4:3, where anchored
// layouts shift the most.
TEST_F(ScreensTest, EveryScreenOpensLaysOutAndRunsWithoutAMessage) {
    open_talk_for_layout();
    for (const auto& [w, h] : {std::pair<std::uint32_t, std::uint32_t>{640, 360}, {1600, 900}, {640, 480}}) {
        for (const auto& [name, def] : defs) {
            SCOPED_TRACE(name + " at " + std::to_string(w) + " x " + std::to_string(h));
            // Must be paired with GetCapturedStderr before the next turn of the loop, since the
            // test library allows one stderr capture at a time. Text written by opening, layout,
            // commands or frames all counts as a failure.
            testing::internal::CaptureStderr();
            Values values;
            // Sample values for screens that are opened with some. The braces in the name matter
            // because bound text uses them for templates, so a script that fails to escape a name
            // could print a message here.
            values.set_point("at", Vec3{0, 0, -5});
            values.set_text("name", "SAND {RAT}");
            const std::size_t i = open(name, values);
            lay_out(w, h);
            std::vector<GameAction> actions;
            // Carries out what the first frame asked for, which may open further screens, hence
            // the second layout before the second frame. The resulting actions are dropped, as
            // just the messages and the placements are looked at.
            runtime.process_commands(frame(i, 0.016f), defs, shared, actions);
            lay_out(w, h);
            (void)frame(i, 0.016f);
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
            // Every placed element lies on the screen, or inside one that clips it.
            for (const UiPlacement& p : at(i).placements) {
                // A clipped element, such as a line scrolled out of a list, may lie far outside.
                // For the others the test is on the horizontal span with one pixel of slack: at
                // width 640, a right edge at -1 or a left edge at 641 still passes.
                if (p.clipped) continue;
                EXPECT_GE(p.rect.x + p.rect.w, -1.0f);
                EXPECT_LE(p.rect.x, static_cast<float>(w) + 1.0f);
            }
            // Empties the stack so that the next screen is laid out alone and no earlier one adds
            // to its stderr output.
            runtime.screens.clear();
        }
    }
}

// Whether `inner` is `outer` or lies inside it in the element tree.
bool within(const ElementPath& inner, const ElementPath& outer) {
    // A path is inside another when it starts with it, so {0, 2, 1} is within {0, 2}, and a path
    // is within itself. The size test has to come first, or std::equal would read past the end of
    // a shorter inner path.
    return inner.size() >= outer.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

// An element as a failure names it: its name, else its slot or its button's text.
std::string called(const Element& e) {
    if (!e.name.empty()) return e.name;
    if (const auto* s = std::get_if<SlotProps>(&e.kind)) return "slot " + s->slot;
    if (const auto* b = std::get_if<ButtonProps>(&e.kind)) return "button " + b->text;
    // The callers pass just controls and visible panels, so an element with no name that is
    // neither slot nor button is a panel.
    return "a panel";
}

// Strict comparisons let neighbours share an edge. A rectangle from x = 0 to 10 and one starting
// at x = 10 don't overlap, because 10 < 10 is false. An empty rectangle on another's edge doesn't
// count either.
bool overlap(const Rect& a, const Rect& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// Nothing drawn later covers a slot or a button: no other control, and no panel that is not its own.
TEST_F(ScreensTest, NoControlLiesUnderAnotherControlOrALaterPanel) {
    open_talk_for_layout();
    for (const auto& [w, h] : {std::pair<std::uint32_t, std::uint32_t>{640, 360}, {1600, 900}}) {
        for (const auto& [name, def] : defs) {
            SCOPED_TRACE(name + " at " + std::to_string(w) + " x " + std::to_string(h));
            const std::size_t i = open(name);
            lay_out(w, h);
            const std::vector<UiPlacement>& placed = at(i).placements;
            // A placement carries just a path, so its element is looked up in the screen's own
            // tree. The lookup can give null, which is_control and the test on over both allow
            // for.
            auto element_of = [&](const UiPlacement& p) { return Element::at_path(at(i).screen.elements, p.path); };
            auto is_control = [](const Element* e) {
                return e && (std::holds_alternative<ButtonProps>(e->kind) || std::holds_alternative<SlotProps>(e->kind));
            };
            for (std::size_t a = 0; a < placed.size(); ++a) {
                const Element* control = element_of(placed[a]);
                // Elements at zero opacity are left out on both sides, since a faded-out control
                // isn't in use and a faded-out cover hides nothing.
                if (!is_control(control) || placed[a].opacity <= 0.0f) continue;
                for (std::size_t b = a + 1; b < placed.size(); ++b) {
                    const Element* over = element_of(placed[b]);
                    // Skips pairs where one contains the other. A button inside its own panel, or
                    // a panel inside a button, overlaps by design.
                    if (!over || placed[b].opacity <= 0.0f || within(placed[b].path, placed[a].path) ||
                        within(placed[a].path, placed[b].path))
                        continue;
                    // A panel counts as a cover only if its colour has some alpha. A fully clear
                    // panel that merely groups other elements may lie over a control, and so may
                    // text and images, which are not tested.
                    const bool panel = std::holds_alternative<PanelProps>(over->kind) && over->color[3] > 0.0f;
                    if ((is_control(over) || panel) && overlap(placed[a].rect, placed[b].rect))
                        ADD_FAILURE() << called(*control) << " lies under " << called(*over);
                }
            }
            runtime.screens.clear();
        }
    }
}

// Follows a player without an account service from the title to the world, passing each screen's
// commands to process_commands as the real loop would. Each step needs the one before it, so the
// order of the calls matters.
TEST_F(ScreensTest, TheRoadFromTheTitleReachesTheLocalGame) {
    const std::size_t title = open("Title");
    runtime.frame.any_press = true;
    EXPECT_TRUE(frame(title, 0.2f).empty());  // a press in the first 0.3 s is ignored
    // The second 0.2 s brings the total to 0.4 s, past the 0.3 s limit, and any_press is still
    // set. The press thus counts although it began in the ignored time.
    const std::vector<UiCommand> pressed = frame(title, 0.2f);
    ASSERT_EQ(pressed.size(), 2u);
    ASSERT_EQ(all_of<UiCommand::PlaySound>(pressed).size(), 1u);
    EXPECT_EQ(all_of<UiCommand::PlaySound>(pressed)[0]->sound, "ui_press");
    EXPECT_FLOAT_EQ(all_of<UiCommand::PlaySound>(pressed)[0]->volume, 0.6f);
    ASSERT_EQ(all_of<UiCommand::OpenScreenOnce>(pressed).size(), 1u);
    EXPECT_EQ(all_of<UiCommand::OpenScreenOnce>(pressed)[0]->name, "Characters");
    // any_press is still true here, so the script has to remember that it already began, or it
    // would open the next screen again on each frame.
    EXPECT_TRUE(frame(title, 0.2f).empty());  // once only
    runtime.frame.any_press = false;

    std::vector<GameAction> actions;
    // The frames above only returned commands, and nothing has been opened yet. This call is what
    // puts "Characters" on the stack.
    runtime.process_commands(pressed, defs, shared, actions);
    lay_out();
    ASSERT_TRUE(runtime.is_screen_open("Characters"));
    // A newly opened screen goes on the end of the stack, above "Title", so its index is the last
    // one.
    const std::size_t chars = runtime.screens.size() - 1;
    (void)frame(chars, 0.016f);
    EXPECT_EQ(text(chars, "Enter"), "ENTER WORLD");
    EXPECT_FALSE(element(chars, "LogOut").visible);
    EXPECT_FALSE(element(chars, "Place_0").visible);  // no account: no places
    const std::vector<UiCommand> enter = press(chars, "EnterPressed", "Enter");
    // The order is part of the check: both screens are closed before the world is entered, which
    // leaves the stack empty once the commands have run.
    ASSERT_EQ(enter.size(), 3u);
    ASSERT_TRUE(std::holds_alternative<UiCommand::CloseScreen>(enter[0].body));
    EXPECT_EQ(std::get<UiCommand::CloseScreen>(enter[0].body).name, "Characters");
    ASSERT_TRUE(std::holds_alternative<UiCommand::CloseScreen>(enter[1].body));
    EXPECT_EQ(std::get<UiCommand::CloseScreen>(enter[1].body).name, "Title");
    ASSERT_TRUE(std::holds_alternative<UiCommand::EnterWorld>(enter[2].body));
    runtime.process_commands(enter, defs, shared, actions);
    EXPECT_TRUE(runtime.screens.empty());
    ASSERT_EQ(actions.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<GameAction::EnterWorld>(actions[0].body));
    EXPECT_EQ(std::get<GameAction::EnterWorld>(actions[0].body).map, "Dunes");
}

// The title script works out how its layers move from the size of "Sky". With that element hidden
// there is no size to use, and the test shows that the fade and the start don't depend on it.
TEST_F(ScreensTest, TitleWithoutItsSkyStillFadesAndOpens) {
    const std::size_t title = open("Title");
    OpenScreen& s = at(title);
    s.set_visible("Sky", false);
    std::vector<GameAction> actions;
    // An empty command list is enough to refresh the live tree. Without this step the layout below
    // could still place the sky, and element_size would return a value.
    runtime.process_commands({}, defs, shared, actions);  // the live tree follows the change
    lay_out();
    ASSERT_FALSE(s.element_size("Sky"));
    const Fractions crop = std::get<ImageProps>(element(title, "Far").kind).crop;
    // One frame of 0.35 s is enough, as it passes the 0.3 s limit by itself. The press is released
    // afterwards, so the fade that follows must run from the stored "begun" value.
    runtime.frame.any_press = true;
    (void)frame(title, 0.35f);
    runtime.frame.any_press = false;
    EXPECT_EQ(s.value("begun"), 1.0f);
    (void)frame(title, 0.4f);
    EXPECT_FLOAT_EQ(element(title, "Name").opacity, 0.0f);
    EXPECT_EQ(std::get<ImageProps>(element(title, "Far").kind).crop, crop);  // no layer moved
}

TEST_F(ScreensTest, TitleLayersFollowTheMouse) {
    const std::size_t title = open("Title");
    // The layers ease towards the mouse and don't jump, so 60 frames of 0.05 s give them 3 s to
    // settle before the crop is read. The same wait follows the move to the other side.
    runtime.frame.mouse = std::array<float, 2>{0, 180};
    for (int i = 0; i < 60; ++i) (void)frame(title, 0.05f);
    const Fractions left = std::get<ImageProps>(element(title, "Front").kind).crop;
    runtime.frame.mouse = std::array<float, 2>{639, 180};
    for (int i = 0; i < 60; ++i) (void)frame(title, 0.05f);
    const Fractions right = std::get<ImageProps>(element(title, "Front").kind).crop;
    EXPECT_GT(right[0], left[0] + 0.05f);  // the front layer leans furthest
    // The distance between the two horizontal edges of the crop stays the same, so the layer
    // slides without being stretched.
    EXPECT_NEAR(right[2] - right[0], left[2] - left[0], 1e-5f);
}

TEST_F(ScreensTest, CharactersWithAServiceOpenLoginOnceAndShowTheirPlaces) {
    runtime.account.service = true;
    const std::size_t chars = open("Characters");
    // With a service but no login the first frame asks for one more screen, and the next frame
    // must not ask again, or login forms would pile up.
    EXPECT_EQ(all_of<UiCommand::OpenScreenOnce>(frame(chars, 0.016f)).size(), 1u);
    EXPECT_TRUE(frame(chars, 0.016f).empty());
    EXPECT_EQ(text(chars, "Enter"), "LOG IN");

    runtime.account.logged_in = true;
    // Two places with one character give three kinds of place: "Place_0" holds the character,
    // "Place_1" offers a new one, and "Place_2" is past the limit and hidden.
    runtime.account.most = 2;
    runtime.account.characters = std::vector<Character>{{7, "Dune {Rat}", "Camel"}};
    // A choice that points past the characters, as after one was deleted, has to fall back to 0 on
    // the next frame. Otherwise the enter button would act on a place with nobody in it.
    at(chars).set_value("chosen", 3);
    (void)frame(chars, 0.016f);
    EXPECT_EQ(at(chars).value("chosen"), 0.0f);
    EXPECT_TRUE(element(chars, "Place_0").visible);
    EXPECT_EQ(text(chars, "Place_1"), "+ NEW");
    EXPECT_FALSE(element(chars, "Place_2").visible);
    EXPECT_EQ(text(chars, "Count"), "1 OF 2 CHARACTERS");
    // The stored look is "Camel", which is not one of the two characters on offer, so the script
    // falls back to "MainCharacter".
    EXPECT_EQ(std::get<ModelProps>(element(chars, "Model_0").kind).mesh, "MainCharacter");
    EXPECT_EQ(text(chars, "Name_0"), "Dune {{Rat}}");  // shown as text, never as a template
    EXPECT_EQ(text(chars, "Enter"), "ENTER WORLD");
    EXPECT_TRUE(element(chars, "LogOut").visible);

    // Place 0 is already chosen after the reset above, so pressing it plays at once, using the
    // character's id 7 and not its place number.
    const std::vector<UiCommand> play = press(chars, "PlacePressed", "Place_0");  // the chosen one: plays
    ASSERT_EQ(all_of<UiCommand::Account>(play).size(), 1u);
    EXPECT_EQ(all_of<UiCommand::Account>(play)[0]->request, (AccountRequest{AccountRequest::Play{7}}));
    EXPECT_EQ(all_of<UiCommand::OpenScreenOnce>(press(chars, "PlacePressed", "Place_1"))[0]->name, "NewCharacter");
    EXPECT_TRUE(press(chars, "PlacePressed", "Count").empty());  // no place number: nothing
    const std::vector<UiCommand> del = press(chars, "DeletePressed", "Delete_0");
    ASSERT_EQ(all_of<UiCommand::OpenScreenWith>(del).size(), 1u);
    // The name travels to the next screen with single braces. Doubling them is for display, and a
    // doubled name passed on would be doubled again when shown.
    EXPECT_EQ(all_of<UiCommand::OpenScreenWith>(del)[0]->values.text("name"), "Dune {Rat}");
}

// Enter on the form has three outcomes: a blank name is refused with a note, a name the account
// already has plays that character, and a new name creates one.
TEST_F(ScreensTest, NewCharacterPlaysANameItFindsIgnoringCase) {
    runtime.account.service = true;
    runtime.account.logged_in = true;
    runtime.account.characters = std::vector<Character>{{3, "Nomad", "FemaleCharacter"}};
    const std::size_t form = open("NewCharacter");
    // The name is trimmed before the check, so two blanks count as no name.
    at(form).set_text("Name", "  ");
    EXPECT_TRUE(press(form, "EnterPressed").empty());
    EXPECT_EQ(text(form, "Note"), "TYPE A NAME FIRST");
    (void)frame(form, 0.016f);
    EXPECT_EQ(text(form, "Note"), "TYPE A NAME FIRST");  // stays till the next press
    // Trimmed and compared without case, this is "Nomad", so the request is to play id 3 and not
    // to create a second character of that name.
    at(form).set_text("Name", " nOMAD ");
    const std::vector<UiCommand> play = press(form, "EnterPressed");
    ASSERT_EQ(all_of<UiCommand::Account>(play).size(), 1u);
    EXPECT_EQ(all_of<UiCommand::Account>(play)[0]->request, (AccountRequest{AccountRequest::Play{3}}));
    at(form).set_text("Name", "Drifter");
    (void)press(form, "ChoosePressed", "FemaleCharacter");
    // The new character takes its look from the last ChoosePressed, whose focused element name is
    // sent on as the look.
    const std::vector<UiCommand> make = press(form, "EnterPressed");
    EXPECT_EQ(all_of<UiCommand::Account>(make)[0]->request,
              (AccountRequest{AccountRequest::CreateCharacter{"Drifter", "FemaleCharacter"}}));
}

TEST_F(ScreensTest, LoginFormsCheckTheirFieldsAndKeepThePasswordOutOfSight) {
    runtime.account.service = true;
    const std::size_t login = open("Login");
    at(login).set_text("Name", "   ");
    at(login).set_text("Password", "hunter2");
    EXPECT_TRUE(press(login, "LogInPressed").empty());
    EXPECT_EQ(text(login, "Note"), "TYPE YOUR NAME FIRST");
    at(login).set_text("Name", " Ada ");
    // The name goes out trimmed, " Ada " as "Ada", along with the password from its field.
    const std::vector<UiCommand> asked = press(login, "LogInPressed");
    ASSERT_EQ(all_of<UiCommand::Account>(asked).size(), 1u);
    EXPECT_EQ(all_of<UiCommand::Account>(asked)[0]->request, (AccountRequest{AccountRequest::LogIn{"Ada", "hunter2"}}));
    runtime.account.message = "wrong password";
    (void)frame(login, 0.016f);
    EXPECT_EQ(text(login, "Note"), "wrong password");
    EXPECT_TRUE(std::get<TextInputProps>(element(login, "Password").kind).hidden);
    for (const auto& [name, value] : at(login).values) EXPECT_NE(name, "hunter2");

    const std::size_t reg = open("Register");
    at(reg).set_text("Name", "Ada");
    at(reg).set_text("Password", "pw");
    // The trailing blank is deliberate: passwords are compared as typed, so "pw" and "pw " differ,
    // while names are trimmed.
    at(reg).set_text("Again", "pw ");
    EXPECT_TRUE(press(reg, "CreatePressed").empty());
    // Just the repeated field is cleared and given the focus, so the player types one password
    // again and not the whole form.
    EXPECT_EQ(text(reg, "Again"), "");
    EXPECT_EQ(at(reg).focused_name(), "Again");
    EXPECT_EQ(text(reg, "Note"), "THOSE TWO PASSWORDS DIFFER. TYPE IT AGAIN");
    EXPECT_TRUE(std::get<TextInputProps>(element(reg, "Again").kind).hidden);
}

// A press adds 0.2 to the volume and goes to 0 when that would pass 1, so a single button reaches
// all levels. The label shows what frame reads from runtime.volume, and the press returns a
// command without changing that value itself.
TEST_F(ScreensTest, PauseMenuStepsTheVolumeAndWraps) {
    struct Case { float volume; float next; const char* shown; };
    // 0.5 + 0.2 gives 0.7, while 0.85 + 0.2 = 1.05 is past 1 and wraps to 0. 0.004 shows as off
    // and steps to 0.2, not 0.204, so the step starts from zero there. NAN has to be handled on
    // its own because comparisons with it are false, and it counts as 0.
    const Case cases[] = {{0.0f, 0.2f, "SOUND OFF"}, {0.004f, 0.2f, "SOUND OFF"}, {0.5f, 0.7f, "SOUND 50%"},
                          {0.85f, 0.0f, "SOUND 85%"}, {1.0f, 0.0f, "SOUND 100%"}, {NAN, 0.2f, "SOUND OFF"}};
    const std::size_t menu = open("PauseMenu");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.volume);
        runtime.volume = c.volume;
        (void)frame(menu, 0.016f);
        EXPECT_EQ(text(menu, "Volume"), c.shown);
        const std::vector<UiCommand> set = press(menu, "VolumePressed");
        ASSERT_EQ(all_of<UiCommand::SetVolume>(set).size(), 1u);
        EXPECT_FLOAT_EQ(all_of<UiCommand::SetVolume>(set)[0]->volume, c.next);
    }
    const std::vector<UiCommand> main_menu = press(menu, "MainMenuPressed");
    // The menu closes first and the title opens second, so the title ends up on the stack without
    // the menu.
    ASSERT_EQ(main_menu.size(), 2u);
    EXPECT_EQ(std::get<UiCommand::CloseScreen>(main_menu[0].body).name, "PauseMenu");
    EXPECT_EQ(std::get<UiCommand::OpenScreenOnce>(main_menu[1].body).name, "Title");
}

TEST_F(ScreensTest, KeybindsTellsWhichInputLostItsKey) {
    const std::size_t keys = open("Keybinds");
    EXPECT_TRUE(press(keys, "Rebind", "Note").empty());  // a name without a slot does nothing
    // The element name carries the input and the slot number, split at the slash. The slot counts
    // from 0 here but from 1 in the shown text, so slot 1 appears as "{key interact:2}".
    const std::vector<UiCommand> capture = press(keys, "Rebind", "interact/1");
    ASSERT_EQ(all_of<UiCommand::CaptureKey>(capture).size(), 1u);
    EXPECT_EQ(all_of<UiCommand::CaptureKey>(capture)[0]->input, "interact");
    EXPECT_EQ(all_of<UiCommand::CaptureKey>(capture)[0]->slot, 1u);
    EXPECT_EQ(text(keys, "interact/1"), "PRESS...");
    // The test plays the runtime's part here: it sets the capture state that the returned
    // CaptureKey command would lead to, and later resets it to stand for a finished capture.
    runtime.key_capture = KeyCapture{"interact", 1};
    runtime.key_taken_from = "take";
    (void)frame(keys, 0.016f);  // the asking frame
    (void)frame(keys, 0.016f);
    EXPECT_EQ(text(keys, "Note"), "PRESS A KEY OR MOUSE BUTTON.   ESC: KEEP IT   DELETE: NONE");
    runtime.key_capture.reset();
    (void)frame(keys, 0.016f);
    // The label goes back to a key template, not to a fixed key name, so it shows whatever the
    // input is bound to after the change.
    EXPECT_EQ(text(keys, "interact/1"), "{key interact:2}");
    EXPECT_EQ(text(keys, "Note"), "TAKE HAD THAT KEY: GIVE IT ANOTHER");
    (void)frame(keys, 0.016f);
    EXPECT_EQ(at(keys).value("told"), 1.0f);
}

// A change whose file could not be written is said on the screen that made it, until a save works.
TEST_F(ScreensTest, TheKeyScreenAndThePauseMenuSayAChangeWasNotSaved) {
    const std::size_t menu = open("PauseMenu");
    const std::size_t keys = open("Keybinds");
    runtime.volume = 0.5f;
    runtime.unsaved.sound = "Permission denied";
    runtime.unsaved.keys = "Permission denied";
    (void)frame(menu, 0.016f);
    (void)frame(keys, 0.016f);
    EXPECT_EQ(text(menu, "Volume"), "SOUND 50% NOT SAVED");
    EXPECT_EQ(text(keys, "Note"), "KEYS NOT SAVED: PERMISSION DENIED");

    // Both messages have to fit in one note. The lost key comes first, because the player has to
    // act on it, and the save error follows.
    runtime.key_taken_from = "take";  // the key change that failed to save took a key from another input
    (void)frame(keys, 0.016f);
    EXPECT_EQ(text(keys, "Note"), "TAKE HAD THAT KEY: GIVE IT ANOTHER. KEYS NOT SAVED: PERMISSION DENIED");

    // Empty error texts mean that the last save worked. key_taken_from is still "take" here, but
    // the plain hint returns, since that loss was already told in the frame before.
    runtime.unsaved = {};
    (void)frame(menu, 0.016f);
    (void)frame(keys, 0.016f);
    EXPECT_EQ(text(menu, "Volume"), "SOUND 50%");
    EXPECT_EQ(text(keys, "Note"), "CHOOSE A KEY TO CHANGE IT");
}

TEST_F(ScreensTest, HudScriptsOnTheirFirstFramesWithNoValues) {
    testing::internal::CaptureStderr();
    // A damage number with no point to follow stays hidden and closes after its span.
    const std::size_t hit = open("DamageNumber", Values{});
    EXPECT_TRUE(frame(hit, 0.5f).empty());
    EXPECT_EQ(at(hit).value("age"), 0.0f);  // the first frame counts no time
    EXPECT_FALSE(element(hit, "Number").visible);
    EXPECT_TRUE(frame(hit, 0.5f).empty());
    EXPECT_EQ(all_of<UiCommand::CloseInstance>(frame(hit, 0.4f)).size(), 1u);

    // The gun HUD before its crosshair is laid out moves no arm and sets no colour.
    const std::size_t gun = open("GunHud");
    // Dropping the placements brings back the state before the first layout, where element_size
    // has nothing to give. The copy in before then shows that the frame changed nothing in the
    // arm.
    at(gun).placements.clear();
    const Element before = element(gun, "Up");
    EXPECT_TRUE(frame(gun, 0.016f).empty());
    EXPECT_EQ(element(gun, "Up"), before);
    EXPECT_FALSE(element(gun, "LockTL").visible);
    lay_out();
    (void)frame(gun, 0.016f);
    // Anchors are fractions of the parent, so a distance in pixels has to be divided by the
    // crosshair's height. With a height of 40, for example, 4 / 40 = 0.1 and the arm's anchor is
    // at 0.4.
    const float h = at(gun).element_size("Crosshair").value()[1];
    EXPECT_NEAR(element(gun, "Up").anchor_min[1], 0.5f - 4.0f / h, 1e-6f);  // a gap of 2 pixels
    EXPECT_EQ(element(gun, "Dot").color, (Color{1, 1, 1, 1}));

    const std::size_t tanker = open("TankerHud");
    // A long frame is cut to 0.1 s before it is integrated, so a stall can't throw the charm far
    // out. The bounds below allow a small roll and rule out what a full second at 3.0 would give.
    runtime.frame.bound.set_number("side_accel", 3.0f);
    (void)frame(tanker, 1.0f);  // integrates only 0.1 s
    EXPECT_GT(at(tanker).value("roll"), 0.0f);
    EXPECT_LT(at(tanker).value("roll"), 0.2f);

    const std::size_t tag = open("Nametag", Values{});
    // At distance 75 the tag is half faded, and the checks on a dead owner start from that 0.5.
    at(tag).set_value("distance", 75);
    at(tag).set_value("seen", 1);
    (void)frame(tag, 0.016f);
    EXPECT_FLOAT_EQ(element(tag, "Tag").opacity, 0.5f);
    at(tag).set_value("dead", 1);
    // The 19 steps add up to 0.3 s. The tag then stands at 0.35 of its distance fade, 0.5 * 0.35 =
    // 0.175, which shows that the two fades multiply. Small steps are used because the result has
    // to build up over frames.
    for (int i = 0; i < 19; ++i) (void)frame(tag, 0.3f / 19);
    EXPECT_NEAR(element(tag, "Tag").opacity, 0.175f, 1e-5f);
    EXPECT_TRUE(element(tag, "Skull").visible);

    for (const char* name : {"GunnerHud", "SailerHud", "CompassView", "Hud"}) {
        SCOPED_TRACE(name);
        const std::size_t i = open(name);
        EXPECT_TRUE(frame(i, 0.016f).empty());
    }
    // Four screens were just opened, so "SailerHud", the second of them, is third from the end.
    // Adding a name to the loop or changing its order moves this index.
    EXPECT_EQ(element(runtime.screens.size() - 3, "State").kind.index(), 2u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(ScreensTest, InventoryButtonSoundsOnlyWhenTheWeightGrows) {
    const std::size_t hud = open("Hud");
    // The weight is set before the first frame so that the script takes 5 as its starting point.
    // Without that rule, opening the HUD with a full bag would sound like a pickup.
    runtime.frame.bound.set_number("weight", 5);
    EXPECT_TRUE(frame(hud, 0.016f).empty());  // the first frame never sounds
    runtime.frame.bound.set_number("weight", 4);
    EXPECT_TRUE(frame(hud, 0.016f).empty());
    runtime.frame.bound.set_number("weight", 6);
    const std::vector<UiCommand> picked = frame(hud, 0.016f);
    ASSERT_EQ(all_of<UiCommand::PlaySound>(picked).size(), 1u);
    EXPECT_EQ(all_of<UiCommand::PlaySound>(picked)[0]->sound, "item_pickup");
    EXPECT_EQ(all_of<UiCommand::OpenScreenOnce>(press(hud, "Open"))[0]->name, "Inventory");
}

// The live copy of an element after the bindings ran: visible or not, and its bound text.
const Element* live(const OpenScreen& screen, std::string_view name) {
    // The pointer leads into the screen's live tree, so it must not be kept once that tree is
    // rebuilt or the screen is closed. A missing name gives null, which the callers check before
    // use.
    const auto path = Element::find_path(screen.live, name);
    return path ? Element::at_path(screen.live, *path) : nullptr;
}

// Tests the bindings and not a script: the rows set bound values, and visibility is read from the
// live tree right after opening, with no frame run in between.
TEST_F(ScreensTest, HudShowsTheInteractPromptAndTheItemUnderTheAim) {
    struct Case {
        const char* what;
        bool interact, hover;
        float near, too_far;
        // Names in either list must exist in the tree, so a renamed element fails the row and
        // can't pass as hidden.
        std::vector<std::string> shown, hidden;
    };
    const std::vector<Case> cases = {
        {"nothing to act on", false, false, 0, 0, {}, {"Interact", "Hover", "Take"}},
        {"something to act on", true, false, 0, 0, {"Interact", "InteractText"}, {"Hover"}},
        {"something to carry or put down", false, false, 0, 0, {"Take", "TakeText"}, {"Interact", "Hover"}},
        {"an item in reach", false, true, 1, 0, {"Hover", "HoverName"}, {"Interact", "HoverFar", "TooFar"}},
        {"an item out of reach", false, true, 0, 0, {"Hover", "HoverFar"}, {"HoverName", "TooFar"}},
        {"clicked from too far", false, true, 0, 1.2f, {"Hover", "HoverFar", "TooFar"}, {"HoverName"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each row because bound values stay in the runtime. A point left over from
        // the row before would keep its prompt visible.
        runtime.frame.bound = {};
        if (c.interact) {
            runtime.frame.bound.set_point("interact", Vec3{0, 0, 0.5f});
            runtime.frame.bound.set_text("interact_name", "TAKE AMMO");
        }
        // There is no flag for this in the row. It is read from the list of shown names, so naming
        // "Take" there is also what sets the point and the text.
        const bool take = std::find(c.shown.begin(), c.shown.end(), "Take") != c.shown.end();
        if (take) {
            runtime.frame.bound.set_point("take", Vec3{0, 0.5f, 0.5f});
            runtime.frame.bound.set_text("take_name", "PUT DOWN");
        }
        if (c.hover) {
            runtime.frame.bound.set_point("hover", Vec3{0.2f, 0, 0.5f});
            runtime.frame.bound.set_text("hover_name", "COIN X12");
            runtime.frame.bound.set_number("hover_near", c.near);
            runtime.frame.bound.set_number("too_far", c.too_far);
        }
        const std::size_t hud = open("Hud");
        for (const std::string& name : c.shown) {
            ASSERT_TRUE(live(at(hud), name)) << name;
            EXPECT_TRUE(live(at(hud), name)->visible) << name;
        }
        for (const std::string& name : c.hidden) {
            ASSERT_TRUE(live(at(hud), name)) << name;
            EXPECT_FALSE(live(at(hud), name)->visible) << name;
        }
        if (c.interact) {
            // Just the end is compared, since the text in front of the name is not part of this
            // check.
            EXPECT_TRUE(std::get<TextProps>(live(at(hud), "InteractText")->kind).text.ends_with(" TAKE AMMO"));
        }
        if (c.hover) {
            // Holds in the in-reach row too, where "HoverFar" is hidden, so text bindings are
            // filled in for hidden elements as well.
            EXPECT_EQ(std::get<TextProps>(live(at(hud), "HoverFar")->kind).text, "COIN X12");
        }
        if (take) {
            EXPECT_TRUE(std::get<TextProps>(live(at(hud), "TakeText")->kind).text.ends_with(" PUT DOWN"));
        }
        runtime.screens.clear();
    }
}

TEST_F(ScreensTest, InventoryExplainsItselfOverEmptySpace) {
    const std::size_t inv = open("Inventory");
    (void)frame(inv, 0.016f);
    EXPECT_EQ(text(inv, "ItemName"), "");
    EXPECT_EQ(text(inv, "ItemText"), "DRAG ITEMS BETWEEN SLOTS. DRAG OUT OF THE WINDOW TO DROP. DOUBLE-CLICK TO USE.");
    const std::vector<UiCommand> close = press(inv, "Close");
    EXPECT_EQ(all_of<UiCommand::CloseScreen>(close)[0]->name, "Inventory");
}

// Builds a quest as the server view would hold it. Each pair in goals is the count reached and the
// count needed, and the texts are not part of it, as they come from the quest's definition by
// name.
QuestView quest_under_way(std::string name, QuestStage stage = QuestStage::Going,
                          std::vector<std::pair<std::uint32_t, std::uint32_t>> goals = {}, std::string why = {}) {
    QuestView v;
    v.name = std::move(name);
    v.stage = stage;
    v.goals = std::move(goals);
    v.why = std::move(why);
    return v;
}

// Giving a quest up takes two presses. The first sets "sure" to 1, the second sends the request
// and sets it back to 0, and choosing a quest in between also clears it. Each row presses a list
// of handlers and looks at the two values and the requests.
TEST_F(ScreensTest, QuestLogChoosesAsksTwiceAndGivesTheChosenQuestUp) {
    struct Press { const char* handler; const char* focus; };
    struct Case {
        const char* what;
        std::size_t entries;
        float chosen_before;
        std::vector<Press> presses;
        float chosen, sure;
        const char* given_up;  // nullptr: no quest request
        const char* focused;   // nullptr: not checked
    };
    // In the row past the end, 5 is larger than the last index of two entries, so "q1" is given up
    // while the stored choice stays 5. With no entries "sure" stays 1 after two presses and no
    // request goes out.
    const std::vector<Case> cases = {
        {"opening chooses the first", 3, 2, {{"Opened", ""}}, 0, 0, nullptr, nullptr},
        {"a quest button chooses its number", 3, 0, {{"QuestPressed", "Quest_2"}}, 2, 0, nullptr, nullptr},
        {"another button chooses nothing", 3, 1, {{"QuestPressed", "Back"}}, 1, 0, nullptr, nullptr},
        {"the first drop only asks", 3, 1, {{"DropPressed", ""}}, 1, 1, nullptr, nullptr},
        {"the second drop gives it up", 3, 1, {{"DropPressed", ""}, {"DropPressed", ""}}, 1, 0, "q1", "Back"},
        {"choosing again asks again", 3, 0,
         {{"DropPressed", ""}, {"QuestPressed", "Quest_1"}, {"DropPressed", ""}}, 1, 1, nullptr, nullptr},
        {"past the end gives the last up", 2, 5, {{"DropPressed", ""}, {"DropPressed", ""}}, 5, 0, "q1", "Back"},
        {"nothing to give up", 0, 0, {{"DropPressed", ""}, {"DropPressed", ""}}, 0, 1, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        runtime.frame.quests = {};
        for (std::size_t i = 0; i < c.entries; ++i)
            runtime.frame.quests.under_way.push_back(quest_under_way("q" + std::to_string(i)));
        const std::size_t log = open("QuestLog");
        // Set after opening, so the handlers find this row's value and not the one the screen
        // starts with.
        at(log).set_value("chosen", c.chosen_before);
        std::vector<UiCommand> out;
        for (const Press& p : c.presses) {
            const std::vector<UiCommand> got = press(log, p.handler, p.focus);
            out.insert(out.end(), got.begin(), got.end());
        }
        EXPECT_EQ(at(log).value("chosen"), c.chosen);
        EXPECT_EQ(at(log).value("sure"), c.sure);
        const std::vector<const UiCommand::Quest*> requests = all_of<UiCommand::Quest>(out);
        if (c.given_up) {
            ASSERT_EQ(requests.size(), 1u);
            // A request to give up has kind 2 and carries the quest's name, not its place in the
            // list, so it still means the same quest if the list changes.
            EXPECT_EQ(requests[0]->kind, 2u);
            EXPECT_EQ(requests[0]->quest, c.given_up);
        } else {
            EXPECT_TRUE(requests.empty());
        }
        if (c.focused) {
            EXPECT_EQ(at(log).focused_name(), c.focused);
        }
        runtime.screens.clear();
    }
    const std::size_t log = open("QuestLog");
    EXPECT_EQ(all_of<UiCommand::Back>(press(log, "BackPressed")).size(), 1u);
}

// Takes the place of the quest registry with two fixed quests. They are static because callers
// keep pointers to them, and null stands for a quest that is not registered, which the test uses
// under the name "gone".
const QuestDef* log_quest(std::string_view name) {
    static const QuestDef water{
        .name = "water", .title = "WATER RUN", .journal = "Bring the cans back full.",
        .goals = {{.text = "FILL CANS", .count = 3}, {.text = "COME BACK", .count = 1}},
        .lost_if = "THE TRUCK BURNS", .reward_items = {{.item = "bandage", .count = 2}}, .money = 50,
        .experience = 100, .bonus_name = "unhurt", .bonus_text = "NO SCRATCH", .bonus_count = 1, .bonus_money = 10};
    static const QuestDef scout{.name = "scout", .title = "SCOUT", .journal = "Look around.",
                                .goals = {{.text = "SEE THE TOWER", .count = 1}}, .experience = 5};
    if (name == "water") return &water;
    if (name == "scout") return &scout;
    return nullptr;
}

// Runs the real refresh with log_quest as its lookup, so the expected texts don't depend on the
// quests in the content.
void log_with_test_quests(UiScriptContext& ctx, float) { content::quest_text::refresh_quest_log(ctx, log_quest); }

TEST_F(ScreensTest, QuestLogShowsTheChosenQuestAndTheQuestsDone) {
    const UiScriptEntry* real = code::find_ui_script("QuestLog");
    ASSERT_TRUE(real);
    // The real handlers are kept and just the frame function is swapped. The runtime gets a
    // pointer to this local, so its scripts may run only while the test body does.
    const UiScriptEntry entry{.name = "QuestLog", .handlers = real->handlers, .per_frame = log_with_test_quests};
    // Assigning a new runtime replaces the frame data too, so it has to come before the quests are
    // set below.
    runtime = UiRuntime(&media, [&entry](std::string_view name) { return name == "QuestLog" ? &entry : nullptr; });
    // "water" has two goals and a bonus, and the third pair is the bonus count. "gone" has no
    // definition, which tests a row whose title can't be found.
    runtime.frame.quests.under_way = {quest_under_way("water", QuestStage::Going, {{1, 3}, {0, 1}, {0, 1}}),
                                      quest_under_way("scout", QuestStage::Lost, {}, "THE TOWER FELL"),
                                      quest_under_way("gone")};
    runtime.frame.quests.done = {{"water", 2}, {"gone", 1}, {"scout", 1}};
    runtime.frame.quests.experience = 40;
    const std::size_t log = open("QuestLog");
    (void)frame(log, 0.016f);
    EXPECT_EQ(text(log, "Quest_0"), "> WATER RUN");
    EXPECT_EQ(text(log, "Quest_1"), "SCOUT");
    EXPECT_TRUE(element(log, "Quest_2").visible);
    EXPECT_EQ(text(log, "Quest_2"), "");  // not registered: left as it was
    EXPECT_FALSE(element(log, "Quest_3").visible);
    EXPECT_FALSE(element(log, "None").visible);
    EXPECT_EQ(text(log, "Name"), "WATER RUN");
    EXPECT_EQ(text(log, "Log"), "Bring the cans back full.");
    // The count is shown for a goal that needs more than one, so 1 of 3 reads "(1/3)" and the goal
    // of one stands bare. The bonus line follows the goals without a count.
    EXPECT_EQ(text(log, "Goals"), "- FILL CANS (1/3)\n- COME BACK\n- FOR MORE PAY: NO SCRATCH\nLOST IF: THE TRUCK BURNS");
    EXPECT_EQ(text(log, "Pay"), "50 SCRAP, 2 bandage, 100 EXPERIENCE\nFOR MORE PAY: 10 SCRAP");
    // A quest done twice gets "(x2)", one done once gets no number, and the quest with no
    // definition is left out.
    EXPECT_EQ(text(log, "DoneList"), "WATER RUN (x2)\nSCOUT");
    EXPECT_EQ(text(log, "Exp"), "40 EXPERIENCE");
    EXPECT_EQ(text(log, "Drop"), "GIVE IT UP");

    (void)press(log, "QuestPressed", "Quest_1");
    (void)press(log, "DropPressed");
    (void)frame(log, 0.016f);
    EXPECT_EQ(text(log, "Quest_0"), "WATER RUN");
    EXPECT_EQ(text(log, "Quest_1"), "> SCOUT");
    EXPECT_EQ(text(log, "Name"), "SCOUT - LOST");
    // For a lost quest the reason takes the place of the journal text. An empty loss condition and
    // an absent bonus add no lines to the goals below.
    EXPECT_EQ(text(log, "Log"), "THE TOWER FELL. I can ask for it again.");
    EXPECT_EQ(text(log, "Goals"), "- SEE THE TOWER");
    EXPECT_EQ(text(log, "Pay"), "5 EXPERIENCE");
    EXPECT_EQ(text(log, "Drop"), "REALLY?");

    (void)press(log, "QuestPressed", "Quest_2");
    (void)frame(log, 0.016f);
    // A chosen quest without a definition clears what the earlier choice left in the fields, hides
    // the labels and turns the drop button off, so the old text can't be taken for this quest's.
    EXPECT_EQ(text(log, "Name"), "");
    EXPECT_EQ(text(log, "Goals"), "");
    EXPECT_FALSE(element(log, "GoalsLabel").visible);
    EXPECT_FALSE(element(log, "PayLabel").visible);
    EXPECT_FALSE(std::get<ButtonProps>(element(log, "Drop").kind).enabled);

    // One quest: its button shows the plain title; a done goal and a goal of one read as such.
    runtime.frame.quests.under_way = {quest_under_way("water", QuestStage::Done, {{3, 3}, {1, 1}, {0, 1}})};
    runtime.frame.quests.done.clear();
    (void)frame(log, 0.016f);
    EXPECT_EQ(text(log, "Quest_0"), "WATER RUN");
    EXPECT_EQ(text(log, "Name"), "WATER RUN - DONE, TIME TO GET PAID");
    EXPECT_EQ(text(log, "Goals"), "- FILL CANS (DONE)\n- COME BACK (DONE)\n- FOR MORE PAY: NO SCRATCH\nLOST IF: THE TRUCK BURNS");
    EXPECT_EQ(text(log, "DoneList"), "-");
    EXPECT_TRUE(std::get<ButtonProps>(element(log, "Drop").kind).enabled);

    // With no quests the "None" text takes over, and the button shown a moment ago has to be
    // hidden again.
    runtime.frame.quests.under_way.clear();
    (void)frame(log, 0.016f);
    EXPECT_TRUE(element(log, "None").visible);
    EXPECT_FALSE(element(log, "Quest_0").visible);
}

TEST(QuestTexts, PayNamesItemsByTheirLabels) {
    ItemCatalogue catalogue;
    ItemClass bandage;
    bandage.label = "BANDAGE";
    catalogue.emplace("bandage", bandage);
    // "rope" is not in the catalogue, so its plain name is printed, while "bandage" gets its
    // label.
    const std::vector<QuestItems> items = {{.item = "bandage", .count = 2}, {.item = "rope", .count = 1}};
    EXPECT_EQ(content::quest_text::pay_text(&catalogue, 50, items, 100), "50 SCRAP, 2 BANDAGE, 1 rope, 100 EXPERIENCE");
    // Parts that are zero or empty are left out with their commas, so no pay at all gives an empty
    // text. The null catalogue is allowed too.
    EXPECT_EQ(content::quest_text::pay_text(nullptr, 0, {}, 0), "");
    EXPECT_EQ(content::quest_text::goal_line("SHOOT", {1, 3}), "SHOOT (1/3)");
}

// The chat's Talk and the player menu open "ChatLine", and the HUD's quest button "QuestLog", by name,
// while the keys open what the settings name: the bundled settings name those same screens, and every
// screen they name is in the content.
TEST_F(ScreensTest, TheBundledSettingsNameTheScreensTheScriptsOpen) {
    // The settings file lies beside the directory or file that bundled names, in its parent. The
    // limit of 1u << 20 is 1048576 bytes.
    const Result<std::vector<std::uint8_t>> bytes = os::read_file_bytes(bundled.parent_path() / "project.ron", 1u << 20);
    ASSERT_TRUE(bytes.ok());
    // The view points into bytes and copies nothing, so bytes has to live through the read. The
    // length is passed along because the data has no closing zero.
    const Result<ProjectSettings> settings =
        ProjectSettings::read(std::string_view(reinterpret_cast<const char*>(bytes.value().data()), bytes.value().size()));
    ASSERT_TRUE(settings.ok()) << settings.error();
    const ProjectSettings& s = settings.value();
    EXPECT_EQ(s.chat_talk, "ChatLine");
    EXPECT_EQ(s.quest_log, "QuestLog");
    // Pointers let the loop go over the fields without copying the strings. An empty name gets its
    // own check, so the failure tells an unset field from one that names a missing screen.
    for (const std::string* name : {&s.chat_hud, &s.chat_talk, &s.party_screen, &s.party_hud, &s.player_menu,
                                    &s.quest_talk, &s.quest_log, &s.quest_hud, &s.quest_mark, &s.nametag_screen}) {
        EXPECT_FALSE(name->empty());
        EXPECT_TRUE(defs.contains(*name)) << *name;
    }
    const std::size_t chat = open("Chat");
    // Compares with the setting and not with a fixed word, so the button and the key can't drift
    // apart: whichever side is renamed alone fails here.
    EXPECT_EQ(all_of<UiCommand::OpenScreenOnce>(press(chat, "Talk"))[0]->name, s.chat_talk);
    const std::size_t hud = open("Hud");
    EXPECT_EQ(all_of<UiCommand::OpenScreenOnce>(press(hud, "Quests"))[0]->name, s.quest_log);
}

}  // namespace
}  // namespace korvale
