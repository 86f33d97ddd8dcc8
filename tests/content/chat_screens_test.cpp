// The chat block, the chat line, the reading of sent lines and the player menu, through the runtime.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content/Code/UI/chat.h"
#include "screens_fixture.h"

namespace korvale {
namespace {

using namespace screens_test;

// ChatEntry stores the receiver between the sender and the text. It comes last here so that it can
// be left out, as most lines have none.
ChatEntry line(std::string from, std::string text, ChatChannel channel, std::string to = {}) {
    return ChatEntry{std::move(from), std::move(to), std::move(text), channel};
}

// Adds a view of the live tree to the screen fixture, since the rows of the chat block are looked
// up there and not in the screen's definition.
class ChatTest : public ScreensTest {
protected:
    const Element* live_line(std::size_t i, int k) { return live(at(i), "Line_" + std::to_string(k)); }
    // Returns null when the live tree has no element of that name, so callers check before they
    // use it.
    static const Element* live(const OpenScreen& s, const std::string& name) {
        const auto path = Element::find_path(s.live, name);
        return path ? Element::at_path(s.live, *path) : nullptr;
    }
    // Runs a frame and brings the live tree and the layout up to date, which reading rows or
    // rectangles needs. The frame's commands are returned without being run, since
    // process_commands gets an empty list.
    std::vector<UiCommand> refresh(std::size_t i, float dt = 0.016f) {
        std::vector<UiCommand> out = frame(i, dt);
        std::vector<GameAction> actions;
        runtime.process_commands({}, defs, shared, actions);  // the live tree follows the changes
        lay_out();
        return out;
    }
    // Collects the visible rows from Line_0 to Line_9, so the texts come out from the oldest shown
    // to the newest.
    std::vector<std::string> shown_texts(std::size_t i) {
        std::vector<std::string> out;
        for (int k = 0; k < 10; ++k)
            if (const Element* e = live_line(i, k); e && e->visible) out.push_back(std::get<TextProps>(e->kind).text);
        return out;
    }
};

TEST_F(ChatTest, TheBlockShowsWhatFitsTenRowsNewestLast) {
    // The prefix takes 10 of the 100 bytes, which leaves 90 letters.
    const std::string long_text(100 - std::string("Ann says: ").size(), 'a');  // a full text of 100 bytes: 3 rows
    // Added first, so this is the line left out when rows run short: three long lines and "hi"
    // take 3 * 3 + 1 = 10 rows, and this one would need an eleventh.
    runtime.chat.add_line(line("Old", "a short old line", ChatChannel::Say));
    for (int i = 0; i < 3; ++i) runtime.chat.add_line(line("Ann", long_text, ChatChannel::Say));
    runtime.chat.add_line(line("Bo", "hi", ChatChannel::Say));
    const std::size_t chat = open("Chat");
    (void)refresh(chat);
    const std::vector<std::string> shown = shown_texts(chat);
    ASSERT_EQ(shown.size(), 4u);  // 3 x 3 rows and 1 row: the older short line does not fit
    EXPECT_EQ(shown[0], "Ann says: " + long_text);
    EXPECT_EQ(shown[3], "Bo says: hi");

    // The newest line sits lowest on the screen, its speaker drawn in the channel's colour.
    const auto last = at(chat).element_layout("Line_3"), first = at(chat).element_layout("Line_0");
    ASSERT_TRUE(last && first);
    EXPECT_GT(last->rect.y, first->rect.y);
    const TextProps& bo = std::get<TextProps>(live_line(chat, 3)->kind);
    // lead counts the bytes at the start of the text that take the channel's colour, 9 for "Bo
    // says: ".
    EXPECT_EQ(bo.lead, std::string("Bo says: ").size());
    EXPECT_EQ(bo.lead_color, content::chat::channel_color(ChatChannel::Say));
}

TEST_F(ChatTest, PrefixesColoursAndBracesByChannel) {
    struct Case {
        ChatEntry entry;
        const char* shown;
        // True when the text gets a pale shade of the channel's colour, false when it is drawn in
        // that colour itself.
        bool pale;
    };
    // A whisper with a receiver and no sender is one the player sent, so it reads "To Bo". The
    // last case shows that braces in names and texts are displayed as typed and not filled in as
    // placeholders.
    const std::vector<Case> cases = {
        {line("Ann", "hello", ChatChannel::Say), "Ann says: hello", true},
        {line("Ann", "HEY", ChatChannel::Yell), "Ann yells: HEY", true},
        {line("Ann", "go", ChatChannel::Party), "[Party] Ann: go", true},
        {line("", "psst", ChatChannel::Whisper, "Bo"), "To Bo: psst", true},
        {line("Ann", "psst", ChatChannel::Whisper), "Ann whispers: psst", true},
        {line("Ann", "all", ChatChannel::Zone), "Ann: all", true},
        {line("", "Nobody has whispered to you yet.", ChatChannel::System), "Nobody has whispered to you yet.", false},
        {line("{money}", "a {brace} and }{", ChatChannel::Say), "{money} says: a {brace} and }{", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        // Emptying the log leaves each case with a single line, which is then Line_0.
        runtime.chat = {};
        runtime.chat.add_line(c.entry);
        const std::size_t chat = open("Chat");
        (void)refresh(chat);
        ASSERT_EQ(shown_texts(chat), std::vector<std::string>{c.shown});
        const Color tint = content::chat::channel_color(c.entry.channel);
        const Color color = live_line(chat, 0)->color;
        if (c.pale) {
            // The colour is 78 parts of a pale base to 22 parts of the channel's tint. A tint of 1
            // in red gives 0.78 * 0.97 + 0.22 = 0.9766.
            EXPECT_NEAR(color[0], 0.78f * 0.97f + 0.22f * tint[0], 1e-5f);
            EXPECT_NEAR(color[2], 0.78f * 0.90f + 0.22f * tint[2], 1e-5f);
        } else {
            EXPECT_EQ(color, tint);
        }
        // System is the one channel without a label, as nobody speaks on it.
        EXPECT_EQ(content::chat::channel_label(c.entry.channel).empty(), c.entry.channel == ChatChannel::System);
        runtime.screens.clear();
    }
}

TEST_F(ChatTest, TheNoticeSoundsForWhatIsSaidToThePlayer) {
    struct Case {
        const char* what;
        ChatEntry newest;
        bool sounds;
    };
    const std::vector<Case> cases = {
        {"a party line", line("Ann", "go", ChatChannel::Party), true},
        {"a whisper received", line("Ann", "psst", ChatChannel::Whisper), true},
        {"a whisper sent", line("Me", "psst", ChatChannel::Whisper, "Ann"), false},
        {"a say", line("Ann", "hi", ChatChannel::Say), false},
        {"a yell", line("Ann", "HI", ChatChannel::Yell), false},
        {"a zone line", line("Ann", "hi", ChatChannel::Zone), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        runtime.chat = {};
        runtime.chat.add_line(c.newest);  // already in the log when the block opens
        const std::size_t chat = open("Chat");
        // Starts the quiet time at 30, so finding 0 after the frame proves that the new line reset
        // it. The reset happens on each of these channels, with or without a sound.
        at(chat).set_value("quiet", 30);
        EXPECT_EQ(all_of<UiCommand::PlaySound>(refresh(chat)).size(), c.sounds ? 1u : 0u);
        EXPECT_EQ(at(chat).value("quiet"), 0.0f);
        EXPECT_TRUE(all_of<UiCommand::PlaySound>(refresh(chat)).empty());  // once
        // The same entry is added again. It must sound again too, so a new line can't be
        // recognised by comparing its text with the last one.
        runtime.chat.add_line(c.newest);
        EXPECT_EQ(all_of<UiCommand::PlaySound>(refresh(chat)).size(), c.sounds ? 1u : 0u);
        runtime.screens.clear();
    }
}

TEST_F(ChatTest, TheBlockFadesWhenQuietAndScrollsOnlyWhileTyping) {
    const std::size_t chat = open("Chat");
    (void)refresh(chat);
    EXPECT_EQ(element(chat, "Box").opacity, 0.0f);  // nothing said yet: no empty panel
    runtime.chat.typing = true;
    (void)refresh(chat);
    EXPECT_EQ(element(chat, "Box").opacity, 1.0f);
    runtime.chat.typing = false;
    runtime.chat.add_line(line("Ann", "one", ChatChannel::Say));
    (void)refresh(chat);
    // The frame that saw the new line set the quiet time back to 0, so 155 frames of 0.1 s bring
    // it to 15.5 s, where the fade has reached one half. The tolerance covers the rounding of that
    // sum.
    for (int i = 0; i < 155; ++i) (void)frame(chat, 0.1f);  // 15.5 s quiet
    EXPECT_NEAR(element(chat, "Log").opacity, 0.5f, 1e-3f);
    EXPECT_NEAR(element(chat, "Box").opacity, 0.5f, 1e-3f);
    runtime.chat.typing = true;
    (void)refresh(chat);
    // Typing brings a faded block back to full strength at once, and hides the Talk button for as
    // long as it lasts.
    EXPECT_EQ(element(chat, "Log").opacity, 1.0f);
    EXPECT_FALSE(element(chat, "Talk").visible);

    // One line: nothing to scroll back to.
    const auto area = at(chat).element_layout("Area");
    ASSERT_TRUE(area);
    // The pointer is put just inside the log area and stays there for the wheel turns that follow.
    runtime.frame.mouse = std::array<float, 2>{area->rect.x + 5, area->rect.y + 5};
    runtime.frame.wheel = 3;
    (void)refresh(chat);
    EXPECT_EQ(at(chat).value("back"), 0.0f);
    // Makes five lines in all. The wheel still stands at 3, so the next frame scrolls three lines
    // back from the newest: from "3" past "2" and "1" to "0".
    for (int i = 0; i < 4; ++i) runtime.chat.add_line(line("Ann", std::to_string(i), ChatChannel::Say));
    (void)refresh(chat);
    EXPECT_EQ(at(chat).value("back"), 3.0f);
    EXPECT_EQ(shown_texts(chat).back(), "Ann says: 0");
    // Three back plus five would be eight, but with five lines the oldest is four back from the
    // newest, so the value stops at 4.
    runtime.frame.wheel = 5;
    (void)refresh(chat);
    EXPECT_EQ(at(chat).value("back"), 4.0f);  // up to the oldest line
    // Leaving the chat line drops the scroll position, so the block shows the newest lines again.
    runtime.chat.typing = false;
    (void)refresh(chat);
    EXPECT_EQ(at(chat).value("back"), 0.0f);
    EXPECT_TRUE(element(chat, "Talk").visible);
    EXPECT_EQ(all_of<UiCommand::OpenScreenOnce>(press(chat, "Talk"))[0]->name, "ChatLine");
}

TEST_F(ChatTest, TheBlocksMoveUpWhileAVehiclesGaugesShow) {
    const std::size_t chat = open("Chat");
    const std::size_t typing = open("ChatLine");
    for (const char* gauge : {"", "durability_max", "luff"}) {
        SCOPED_TRACE(gauge);
        // Cleared on each pass, so a gauge from the pass before can't keep the blocks raised.
        runtime.frame.bound = {};
        // The gauge is bound with the value 0: what moves the blocks is that the name is there,
        // not how much it holds.
        if (*gauge) runtime.frame.bound.set_number(gauge, 0);
        const float y = *gauge ? 0.79f : 0.92f;
        (void)frame(chat, 0.016f);
        (void)frame(typing, 0.016f);
        // Both screens must move by the same amount, or the line being typed would no longer sit
        // in its place by the log. The block is checked by its upper anchor edge and the line by
        // its lower one.
        for (const char* name : {"Box", "Area", "Log", "Talk"}) EXPECT_EQ(element(chat, name).anchor_min[1], y) << name;
        for (const char* name : {"Channel", "Text"}) EXPECT_EQ(element(typing, name).anchor_max[1], y) << name;
    }
}

TEST_F(ChatTest, TheLineStartsWithTheDraftAndTurnsToAChannelAsItIsTyped) {
    runtime.chat.draft = "/w Ann ";
    runtime.chat.reply_to = "Bo";
    runtime.chat.channel = ChatChannel::Party;
    const std::size_t typing = open("ChatLine");
    EXPECT_EQ(text(typing, "Text"), "/w Ann ");
    ASSERT_TRUE(at(typing).editing);
    // "/w Ann " is 7 bytes long, so the caret stands at the end and typing goes on after the name.
    EXPECT_EQ(at(typing).editing->caret, 7u);
    EXPECT_EQ(at(typing).editing->anchor, 7u);  // nothing selected
    EXPECT_EQ(at(typing).focused_name(), "Text");
    EXPECT_TRUE(runtime.chat.draft.empty());  // used once
    EXPECT_EQ(text(typing, "Channel"), "PARTY");

    struct Case {
        const char* typed;
        // What the text field holds after the reading of the typed text; a channel word that was
        // understood is taken out of it.
        const char* left;
        std::optional<ChatChannel> channel;
    };
    // A word counts once a space follows it, in either case and just at the start of the text. "/W
    // " stays because a whisper needs a name, "/R " turns into a whisper to reply_to, and "/yell
    // x" loses one space and keeps the other.
    const std::vector<Case> cases = {
        {"/p ", "", ChatChannel::Party},      {"/S hi", "hi", ChatChannel::Say}, {"/W ", "/W ", std::nullopt},
        {"/R ", "/w Bo ", std::nullopt},      {"/r", "/r", std::nullopt},       {"/yell  x", " x", ChatChannel::Yell},
        {"/nope ", "/nope ", std::nullopt},   {"hi /p ", "hi /p ", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        at(typing).set_text("Text", c.typed);
        const std::vector<UiCommand> out = press(typing, "Typed");
        EXPECT_EQ(text(typing, "Text"), c.left);
        const auto switched = all_of<UiCommand::SetChatChannel>(out);
        // A case without a channel must push no switch at all, which covers the whisper and reply
        // forms too: they rewrite or keep the text and leave the channel alone.
        ASSERT_EQ(switched.size(), c.channel ? 1u : 0u);
        if (c.channel) {
            EXPECT_EQ(switched[0]->channel, *c.channel);
        }
    }
}

TEST_F(ChatTest, CycleGoesRoundTheSpokenChannels) {
    const std::size_t typing = open("ChatLine");
    // The round is Zone, Say, Yell, Party and back to Zone. Whisper and System aren't part of it,
    // so from either of them the next stop is Zone.
    const std::vector<std::pair<ChatChannel, ChatChannel>> steps = {
        {ChatChannel::Zone, ChatChannel::Say},     {ChatChannel::Say, ChatChannel::Yell},
        {ChatChannel::Yell, ChatChannel::Party},   {ChatChannel::Party, ChatChannel::Zone},
        {ChatChannel::Whisper, ChatChannel::Zone}, {ChatChannel::System, ChatChannel::Zone}};
    for (const auto& [from, to] : steps) {
        // The channel is set by hand for each step, because pressing just returns the command and
        // nothing here runs it.
        runtime.chat.channel = from;
        const std::vector<UiCommand> out = press(typing, "Cycle", "Channel");
        const auto set = all_of<UiCommand::SetChatChannel>(out);
        ASSERT_EQ(set.size(), 1u);
        EXPECT_EQ(set[0]->channel, to);
        // The press lands on the channel button, so the focus has to go back to the text for
        // typing to continue.
        EXPECT_EQ(at(typing).focused_name(), "Text");
    }
}

// What one sent line pushes: the channel it says on, a switch, a party request, or a notice.
TEST_F(ChatTest, SubmitReadsEveryKindOfLine) {
    using Say = UiCommand::ChatSay;
    // The defaults describe a line that pushes nothing but the closing of the screen, so each case
    // names just what differs.
    struct Case {
        const char* line;
        bool parties = true;
        const char* reply_to = "";
        std::optional<Say> said = std::nullopt;
        std::optional<ChatChannel> channel = std::nullopt;
        std::optional<PartyRequest> party = std::nullopt;
        const char* note = nullptr;
    };
    // Outer spaces are trimmed and inner ones kept. A whisper is pushed as one text with the name
    // in front, so "/reply" to Bo gives "Bo " with nothing after it. Command words match in either
    // case, and the note for an unknown one shows it in lower case, accented letters included.
    const std::vector<Case> cases = {
        {.line = "  hello  ", .said = Say{"hello", ChatChannel::Yell}},
        {.line = "   "},
        {.line = ""},
        {.line = "/P", .channel = ChatChannel::Party},
        {.line = "/p  go  now ", .said = Say{"go  now", ChatChannel::Party}},
        {.line = "/w", .note = "Whisper to whom? /w NAME what you say"},
        {.line = "/tell Ann see you", .said = Say{"Ann see you", ChatChannel::Whisper}},
        {.line = "/1 hi all", .said = Say{"hi all", ChatChannel::Zone}},
        {.line = "/general", .channel = ChatChannel::Zone},
        {.line = "/shout", .channel = ChatChannel::Yell},
        {.line = "/s", .channel = ChatChannel::Say},
        {.line = "/r back", .note = "Nobody has whispered to you yet."},
        {.line = "/r back", .reply_to = "Bo", .said = Say{"Bo back", ChatChannel::Whisper}},
        {.line = "/reply", .reply_to = "Bo", .said = Say{"Bo ", ChatChannel::Whisper}},
        {.line = "/invite", .note = "Invite whom? /invite NAME"},
        {.line = "/inv Ann", .party = PartyRequest{PartyRequest::Invite{"Ann"}}},
        {.line = "/INVITE  Sand {Rat} ", .party = PartyRequest{PartyRequest::Invite{"Sand {Rat}"}}},
        {.line = "/inv Ann", .parties = false, .note = "There are no parties here: they are for servers with accounts."},
        {.line = "/leave", .party = PartyRequest{PartyRequest::Leave{}}},
        {.line = "/leave", .parties = false, .note = "There are no parties here: they are for servers with accounts."},
        {.line = "/?", .note = "/z zone, /s say, /y yell, /p party, /w NAME whisper, /r reply, /invite NAME, /leave"},
        {.line = "/help me", .note = "/z zone, /s say, /y yell, /p party, /w NAME whisper, /r reply, /invite NAME, /leave"},
        {.line = "/dance", .note = "There is no /dance. Try /help"},
        {.line = "/DANCE now", .note = "There is no /dance. Try /help"},
        {.line = "/ÉTÉ", .note = "There is no /été. Try /help"},
        {.line = "/", .note = "There is no /. Try /help"},
    };
    const std::size_t typing = open("ChatLine");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Plain text goes out on the current channel. With Yell set here, "hello" coming out as a
        // yell shows that.
        runtime.chat.channel = ChatChannel::Yell;
        runtime.chat.reply_to = c.reply_to;
        runtime.party.available = c.parties;
        at(typing).set_text("Text", c.line);
        const std::vector<UiCommand> out = press(typing, "Send");
        // Counts up with each kind of command the case expects. Comparing it with the size of the
        // whole output at the end catches any command of another kind.
        std::size_t expected = 1;  // the line closes
        const auto said = all_of<UiCommand::ChatSay>(out);
        ASSERT_EQ(said.size(), c.said ? 1u : 0u);
        if (c.said) {
            EXPECT_EQ(said[0]->text, c.said->text);
            EXPECT_EQ(said[0]->channel, c.said->channel);
            ++expected;
        }
        const auto set = all_of<UiCommand::SetChatChannel>(out);
        ASSERT_EQ(set.size(), c.channel ? 1u : 0u);
        if (c.channel) {
            EXPECT_EQ(set[0]->channel, *c.channel);
            ++expected;
        }
        const auto party = all_of<UiCommand::Party>(out);
        ASSERT_EQ(party.size(), c.party ? 1u : 0u);
        if (c.party) {
            EXPECT_EQ(party[0]->request, *c.party);
            ++expected;
        }
        const auto notes = all_of<UiCommand::ChatNote>(out);
        ASSERT_EQ(notes.size(), c.note ? 1u : 0u);
        if (c.note) {
            EXPECT_EQ(notes[0]->text, c.note);
            ++expected;
        }
        ASSERT_EQ(out.size(), expected);
        // The close must come last, after whatever the line pushed. The commands are only
        // inspected, so the same screen serves the next case.
        ASSERT_TRUE(std::holds_alternative<UiCommand::CloseInstance>(out.back().body));
        EXPECT_EQ(std::get<UiCommand::CloseInstance>(out.back().body).id, at(typing).id);
    }
}

TEST_F(ChatTest, PlayerMenuStaysOnScreenAndKnowsThePartysMembers) {
    // Where the menu is asked to open and where it has to end up, with the state that its invite
    // button should show.
    struct Case {
        const char* what;
        float x, y;
        bool available;
        bool member;
        float placed_x, placed_y;
        bool enabled;
        const char* invite;
    };
    // Both coordinates are held between 0 and 0.85, so 0.95 becomes 0.85 and -0.2 becomes 0.
    // Membership is looked at before availability: a member reads "IN YOUR PARTY" even where there
    // are no parties.
    const std::vector<Case> cases = {
        {"off the right", 0.95f, 0.5f, true, false, 0.85f, 0.5f, true, "ADD TO PARTY"},
        {"off the left and the top", -0.2f, -1.0f, true, false, 0.0f, 0.0f, true, "ADD TO PARTY"},
        {"a member", 0.3f, 0.9f, true, true, 0.3f, 0.85f, false, "IN YOUR PARTY"},
        {"no parties", 0.3f, 0.3f, false, false, 0.3f, 0.3f, false, "NO PARTIES HERE"},
        {"a member without parties", 0.3f, 0.3f, false, true, 0.3f, 0.3f, false, "IN YOUR PARTY"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        runtime.party = {};
        runtime.party.available = c.available;
        // Bo is a member in each case, so a party with somebody else in it must not disable the
        // invite.
        runtime.party.members = {{"Bo", true}};
        if (c.member) runtime.party.members.push_back({"Sand {Rat}", false});
        Values opening;
        opening.set_text("name", "Sand {Rat}");
        opening.set_number("x", c.x);
        opening.set_number("y", c.y);
        const std::size_t menu = open("PlayerMenu", opening);
        EXPECT_EQ(element(menu, "Menu").anchor_min, (std::array<float, 2>{c.placed_x, c.placed_y}));
        EXPECT_EQ(std::get<ButtonProps>(element(menu, "Invite").kind).enabled, c.enabled);
        EXPECT_EQ(text(menu, "Invite"), c.invite);
        runtime.screens.clear();
    }

    // The members of the last case are still in the party, but Ann isn't one of them, so making
    // parties available is enough to enable her invite.
    runtime.party.available = true;
    Values opening;
    opening.set_text("name", "Ann");
    const std::size_t menu = open("PlayerMenu", opening);
    // Pressing returns commands without running them, so the menu stays open after Invite and
    // Close and can still be used for Whisper.
    const std::vector<UiCommand> invite = press(menu, "Invite");
    ASSERT_EQ(all_of<UiCommand::Party>(invite).size(), 1u);
    EXPECT_EQ(all_of<UiCommand::Party>(invite)[0]->request, (PartyRequest{PartyRequest::Invite{"Ann"}}));
    EXPECT_EQ(all_of<UiCommand::CloseInstance>(invite).size(), 1u);
    EXPECT_EQ(all_of<UiCommand::CloseInstance>(press(menu, "Close"))[0]->id, at(menu).id);

    // Whisper: the chat line opens holding "/w Ann " with the caret at its end.
    std::vector<GameAction> actions;
    // Here the commands are run, which closes the menu and opens the chat line.
    runtime.process_commands(press(menu, "Whisper"), defs, shared, actions);
    EXPECT_FALSE(runtime.is_screen_open("PlayerMenu"));
    ASSERT_TRUE(runtime.is_screen_open("ChatLine"));
    // The newly opened screen is the last in the list. The index of the menu can't be used any
    // more, as that screen is gone.
    const std::size_t typing = runtime.screens.size() - 1;
    EXPECT_EQ(text(typing, "Text"), "/w Ann ");
    ASSERT_TRUE(at(typing).editing);
    EXPECT_EQ(at(typing).editing->caret, 7u);
}

TEST(ChatWords, ChannelsOfWordsAndNamesInLists) {
    EXPECT_EQ(content::chat::chat_channel_of_word("tell"), ChatChannel::Whisper);
    EXPECT_EQ(content::chat::chat_channel_of_word("1"), ChatChannel::Zone);
    // The reply word has no channel of its own: it needs the last whisperer's name, so it is
    // handled apart from this lookup.
    EXPECT_EQ(content::chat::chat_channel_of_word("r"), std::nullopt);
    EXPECT_EQ(content::chat::chat_channel_of_word("S"), std::nullopt);  // words come lower-cased
    const std::vector<PartyState::Member> members = {{"Ann", true}, {"bo", false}};
    EXPECT_TRUE(content::chat::contains_name(members, "bo"));
    // Names are compared exactly, unlike command words: "bo" and "Bo" are different members.
    EXPECT_FALSE(content::chat::contains_name(members, "Bo"));
}

}  // namespace
}  // namespace korvale
