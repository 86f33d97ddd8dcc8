/*
 * Feeds lists of UiCommand through the runtime and checks what is left behind: the open screens
 * and their ids, handler calls, sounds, chat and the GameActions handed back. Most tests register
 * a screen text with add, open it by command or directly, and then read the runtime's public
 * state. Ids count up from 1 in each fresh runtime, so expected ids follow from the order of
 * opening. The later tests cover keyed screens, which follow a list of records, and the bindings
 * that fill the live copy of a screen's elements.
 */
#include "runtime_fixture.h"

namespace korvale::test {
namespace {

using C = UiCommand;

// Taking UiCommand elements lets a test write bare bodies such as C::Back{}, which convert on the
// way in.
std::vector<UiCommand> list(std::initializer_list<UiCommand> l) {
    std::vector<UiCommand> out;
    for (const UiCommand& c : l) out.push_back(c);
    return out;
}

TEST_F(RuntimeTest, OpenOnceOpensOneInstanceAndLeavesAnOpenOneAlone) {
    add("Menu", R"((script: "Test", on_open: "Open", elements: [(name: "B", kind: Button(()))]))");
    runtime.key_taken_from = "jump";
    run(list({C::OpenScreenOnce{"Menu"}, C::OpenScreenOnce{"Menu"}}));
    ASSERT_EQ(runtime.screens.size(), 1u);
    EXPECT_EQ(calls(), std::vector<std::string>{"open@Menu"});
    EXPECT_FALSE(runtime.key_taken_from);
    top().set_value("x", 3);
    // Set again because the first opening cleared it. If it survives, along with the value x, the
    // second command neither reopened nor reset the screen.
    runtime.key_taken_from = "jump";
    run(list({C::OpenScreenOnce{"Menu"}}));
    EXPECT_EQ(top().value("x"), 3.0f);
    EXPECT_EQ(runtime.key_taken_from, "jump");
    EXPECT_EQ(calls().size(), 1u);
}

// The limit is 48. Ids start at 1 and n at 0, so once id 1 is dropped the front is id 2 with n =
// 1. The screen does name a Close handler, so an empty call list proves that dropping skips it.
TEST_F(RuntimeTest, TheFortyNinthInstanceDropsTheOldestWithoutItsCloseHandler) {
    add("Hit", R"((script: "Test", on_close: "Close", takes_input: false))");
    for (int i = 0; i < 49; ++i) {
        Values v;
        v.set_number("n", static_cast<float>(i));
        run(list({C::OpenScreenWith{"Hit", v}}));
    }
    ASSERT_EQ(runtime.screens.size(), 48u);
    EXPECT_EQ(runtime.screens.front().id, 2u);
    EXPECT_EQ(runtime.screens.front().value("n"), 1.0f);
    EXPECT_TRUE(calls().empty());
    // Keyed instances do not count.
    run(list({C::OpenScreenFollowing{"Hit", KeyedKind::name_tag, 7, {}}}));
    EXPECT_EQ(runtime.screens.size(), 49u);
}

TEST_F(RuntimeTest, DrawOrderIsLayerThenOrderThenId) {
    add("Popup", R"((layer: Popup, order: -10))");
    add("MenuLow", R"((layer: Menu, order: -5))");
    add("Menu0", R"((layer: Menu, order: 0))");
    add("Hud", R"((layer: Hud, order: 50))");
    // Ids follow this order: Popup 1, Menu0 2, Hud 3, the second Menu0 4, MenuLow 5. The names
    // compared below are name plus id, so "Menu02" is Menu0 with id 2. Popup's order of -10 does
    // not bring it below the Menu layer, because order counts within a layer.
    run(list({C::OpenScreenOnce{"Popup"}, C::OpenScreenOnce{"Menu0"}, C::OpenScreenOnce{"Hud"},
              C::OpenScreenWith{"Menu0", {}}, C::OpenScreenOnce{"MenuLow"}}));
    std::vector<std::string> names;
    for (const OpenScreen& s : runtime.screens) names.push_back(s.name + std::to_string(s.id));
    EXPECT_EQ(names, (std::vector<std::string>{"Hud3", "MenuLow5", "Menu02", "Menu04", "Popup1"}));
}

TEST_F(RuntimeTest, BackClosesTheTopInputScreenOnePassLater) {
    add("Stay", R"((closes_on_back: false))");
    add("Go", R"((script: "Test", on_close: "Close"))");
    open("Stay");
    // A screen with closes_on_back: false stays open, and no back sound is queued for the refused
    // command.
    run(list({C::Back{}}));
    EXPECT_EQ(runtime.screens.size(), 1u);
    EXPECT_TRUE(runtime.sounds.empty());
    open("Go");
    run(list({C::Back{}}));
    EXPECT_FALSE(runtime.is_screen_open("Go"));
    EXPECT_EQ(calls(), std::vector<std::string>{"close@Go"});
    ASSERT_EQ(runtime.sounds.size(), 1u);
    EXPECT_EQ(runtime.sounds[0].kind, UiSound::Kind::back);
    // A press sound already waiting stands for the back sound.
    runtime.sounds = {{UiSound::Kind::press, {}, 1}};
    open("Go");
    run(list({C::Back{}}));
    EXPECT_EQ(runtime.sounds.size(), 1u);
}

TEST_F(RuntimeTest, CloseScreenClosesTheOldestAndUnknownNamesSayNothing) {
    add("Tag", R"(())");
    for (int i = 0; i < 3; ++i) run(list({C::OpenScreenWith{"Tag", {}}}));
    // The three Tag screens have ids 1 to 3. Closing by name takes id 1, while the unknown name
    // and the unknown id 99 change nothing.
    run(list({C::CloseScreen{"Tag"}, C::CloseScreen{"Nope"}, C::CloseInstance{99}}));
    ASSERT_EQ(runtime.screens.size(), 2u);
    EXPECT_EQ(runtime.screens[0].id, 2u);
    testing::internal::CaptureStderr();
    // Opening an unknown name is reported each time, so two commands give two lines.
    run(list({C::OpenScreenOnce{"Missing"}, C::OpenScreenOnce{"Missing"}}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ui: no UI screen 'Missing' in content/UI\nui: no UI screen 'Missing' in content/UI\n");
}

TEST_F(RuntimeTest, InitialFocus) {
    // focus_first is taken as named: T gets the focus although it is hidden and a Text. Without
    // focus_first, the cases below pass over a disabled and a hidden button.
    add("Hidden", R"((focus_first: "T", elements: [(name: "B", kind: Button(())), (name: "T", visible: false, kind: Text(()))]))");
    add("None", R"((elements: [(name: "B", kind: Button((enabled: false)))]))");
    add("Field", R"((elements: [(name: "P", visible: false, kind: Button(())), (name: "F", kind: TextInput((text: "héllo")))]))");
    add("NoInput", R"((takes_input: false, elements: [(name: "B", kind: Button(()))]))");
    open("Hidden");
    EXPECT_EQ(top().focus_path, (ElementPath{1}));
    open("None");
    EXPECT_FALSE(top().focus_path);
    open("NoInput");
    EXPECT_FALSE(top().focus_path);
    open("Field");
    EXPECT_EQ(top().focus_path, (ElementPath{1}));
    ASSERT_TRUE(top().editing);
    // A text field focused on opening starts with its whole text selected. The caret counts
    // characters, not bytes: "héllo" is 5 characters but 6 bytes in UTF-8.
    EXPECT_EQ(top().editing->anchor, 0u);
    EXPECT_EQ(top().editing->caret, 5u);
    EXPECT_TRUE(runtime.is_typing());
    // While a key capture waits, key presses belong to it, so is_typing is false even though the
    // field is still being edited.
    runtime.key_capture = KeyCapture{"interact", 0};
    EXPECT_FALSE(runtime.is_typing());
}

// on_open queues a close of the screen and on_close queues a new opening, so the chain would never
// end by itself. No run follows open, so open_screen_now works through the queued commands too.
TEST_F(RuntimeTest, AChainOfCommandsStopsAfterSixtyFourPasses) {
    add("Loop", R"((script: "Test", on_open: "CloseSelf", on_close: "Reopen"))");
    open("Loop");
    // Every open takes one pass and its close the next: 64 passes give 32 openings.
    EXPECT_EQ(runtime.instance_counter, 32u);
}

TEST_F(RuntimeTest, CommandsTheRuntimeCarriesOutAndTheActionsItHandsBack) {
    const std::vector<GameAction> actions = run(list({
        C::ResetKeys{},
        C::SetVolume{0.4f},
        C::ChatNote{"hello"},
        C::SetChatDraft{"/w "},
        C::SetChatChannel{ChatChannel::Party},
        C::CaptureKey{"interact", 1},
        C::PlaySound{"ding", 0.5f},
        C::Quest{2, "Water"},
        C::EnterWorld{"Dunes"},
        C::Download{},
        C::MoveItem{items::Drop{"back"}},
    }));
    // Eleven commands give six actions, in command order. The chat commands, CaptureKey and
    // PlaySound change only the runtime, SetVolume does both, and ResetKeys comes back as a SetKey
    // with default members.
    ASSERT_EQ(actions.size(), 6u);
    EXPECT_EQ(actions[0], (GameAction{GameAction::SetKey{}}));
    EXPECT_EQ(actions[1], (GameAction{GameAction::SetVolume{0.4f}}));
    EXPECT_EQ(actions[2], (GameAction{GameAction::Quest{2, "Water"}}));
    EXPECT_EQ(actions[3], (GameAction{GameAction::EnterWorld{"Dunes"}}));
    EXPECT_EQ(actions[4], (GameAction{GameAction::Download{}}));
    EXPECT_EQ(actions[5], (GameAction{GameAction::MoveItem{items::Drop{"back"}}}));
    EXPECT_EQ(runtime.volume, 0.4f);
    ASSERT_EQ(runtime.chat.log.size(), 1u);
    EXPECT_EQ(runtime.chat.log[0], (ChatEntry{"", "", "hello", ChatChannel::System}));
    EXPECT_EQ(runtime.chat.said, 1u);
    EXPECT_EQ(runtime.chat.draft, "/w ");
    EXPECT_EQ(runtime.chat.channel, ChatChannel::Party);
    ASSERT_TRUE(runtime.key_capture);
    EXPECT_EQ(runtime.key_capture->slot, 1u);
    EXPECT_EQ(runtime.sounds.back(), (UiSound{UiSound::Kind::named, "ding", 0.5f}));
}

TEST(ChatState, KeepsTwoHundredLinesAndNotesWhomToAnswer) {
    ChatState chat;
    // Texts run from "0" to "200"; the 201st line pushes out "0", which leaves "1" in front.
    for (int i = 0; i < 201; ++i) chat.add_line({"p", "", std::to_string(i), ChatChannel::Say});
    ASSERT_EQ(chat.log.size(), 200u);
    EXPECT_EQ(chat.log.front().text, "1");
    chat.add_line({"Ann", "", "psst", ChatChannel::Whisper});
    EXPECT_EQ(chat.reply_to, "Ann");
    // A whisper with a name in its second field is one being sent, so it leaves reply_to on Ann,
    // who whispered last.
    chat.add_line({"Me", "Bob", "hi", ChatChannel::Whisper});
    EXPECT_EQ(chat.reply_to, "Ann");
    // said counts lines added, not lines kept: 201 + 2, while the log stays capped.
    EXPECT_EQ(chat.said, 203u);
}

TEST_F(RuntimeTest, KeyedScreensFollowTheirRecords) {
    add("Mark", R"((takes_input: false))");
    add("Mark2", R"((takes_input: false))");
    // Builds one record per id with distance = id * 10, so record 1 carries 10.
    auto records = [](std::initializer_list<std::uint32_t> ids) {
        std::vector<std::pair<std::uint32_t, Values>> out;
        for (std::uint32_t id : ids) {
            Values v;
            v.set_number("distance", static_cast<float>(id * 10));
            out.emplace_back(id, v);
        }
        return out;
    };
    (void)runtime.sync_keyed_screens(KeyedKind::quest_mark, "Mark", records({0, 1, 2}), defs, shared);
    ASSERT_EQ(runtime.screens.size(), 3u);
    // A value set on the screen itself must outlive the next sync, which drops record 2 but keeps
    // the screen of record 1 and refreshes only what the record holds.
    runtime.screens[1].set_value("own", 1);
    (void)runtime.sync_keyed_screens(KeyedKind::quest_mark, "Mark", records({0, 1}), defs, shared);
    ASSERT_EQ(runtime.screens.size(), 2u);
    EXPECT_EQ(runtime.screens[1].value("own"), 1.0f);
    EXPECT_EQ(runtime.screens[1].value("distance"), 10.0f);
    (void)runtime.sync_keyed_screens(KeyedKind::quest_mark, "Mark2", records({0}), defs, shared);
    // Another screen name for the same kind replaces the open ones, even for a record id that had
    // a screen. An unknown name, as below, just closes them.
    ASSERT_EQ(runtime.screens.size(), 1u);
    EXPECT_EQ(runtime.screens[0].name, "Mark2");
    (void)runtime.sync_keyed_screens(KeyedKind::quest_mark, "Nope", records({0}), defs, shared);
    EXPECT_TRUE(runtime.screens.empty());
}

TEST_F(RuntimeTest, BindingsApplyToTheLiveElementsOnly) {
    add("Hud", R"((takes_input: false, elements: [
        (name: "Speed", kind: Text((text: "{speed:1} KM/H"))),
        (name: "Name", kind: Text((text: "{who}"))),
        (name: "Slot", kind: Slot((label: "{who}"))),
        (name: "Key", kind: Text((text: "{key interact}"))),
        (name: "Fast", visible_when: "speed >= 10", kind: Panel(())),
        (name: "Dial", rotation: 10, turn_by: Some((value: "speed", min: 0, max: 100, from: 0, to: 180))),
        (name: "Bar", kind: Bar((value: "speed", max: 0))),
        (name: "Pin", follow: "at"),
    ]))");
    runtime.frame.bound.set_number("speed", 12.34f);
    // Braces inside a bound value are not read as a placeholder. The Text shows them as given,
    // while the Slot label comes out with them doubled.
    runtime.frame.bound.set_text("who", "a{b}");
    runtime.frame.bindings.interact = {5};
    Values opening;
    opening.set_point("at", Vec3{1.0f, 0.0f, 0.5f});  // identity camera: fx 1 is on the edge
    run(list({C::OpenScreenWith{"Hud", opening}}));
    const std::vector<Element>& live = top().live;
    EXPECT_EQ(std::get<TextProps>(live[0].kind).text, "12.3 KM/H");
    EXPECT_EQ(std::get<TextProps>(live[1].kind).text, "a{b}");
    EXPECT_EQ(std::get<SlotProps>(live[2].kind).label, "a{{b}}");
    EXPECT_EQ(std::get<TextProps>(live[3].kind).text, "E");
    EXPECT_TRUE(live[4].visible);
    // The turn is added to the element's own rotation: 12.34 of 0..100 is 0.1234 of the way from 0
    // to 180 degrees.
    EXPECT_FLOAT_EQ(live[5].rotation, 10 + 180 * 0.1234f);
    // With max 0 the value itself is the fill, clamped to 1: 12.34 gives 1 here, and 0.4 gives 0.4
    // below.
    EXPECT_FLOAT_EQ(std::get<BarProps>(live[6].kind).fill, 1.0f);
    EXPECT_TRUE(live[7].visible);
    // x from -1..1 maps to 0..1, so 1 gives 1.0 and y 0 gives 0.5. A point exactly on the edge
    // still shows; 1.02 below hides the element.
    EXPECT_EQ(live[7].anchor_min, (Pair{1.0f, 0.5f}));
    // The screen's own elements keep their placeholders. Writing results into them would leave
    // nothing to fill in on the next pass.
    EXPECT_EQ(std::get<TextProps>(top().screen.elements[0].kind).text, "{speed:1} KM/H");

    runtime.frame.bound.set_number("speed", 0.4f);
    top().opening_values->set_point("at", Vec3{1.02f, 0.0f, 0.5f});
    // An empty command list still refreshes the live elements from the changed values.
    run({});
    EXPECT_FALSE(top().live[4].visible);
    EXPECT_FLOAT_EQ(std::get<BarProps>(top().live[6].kind).fill, 0.4f);
    EXPECT_FALSE(top().live[7].visible);
}

TEST_F(RuntimeTest, OutsideTextShowsLiterally) {
    add("Tag", R"((takes_input: false, elements: [(name: "Name", kind: Text((text: "{name}"))),
                                                 (name: "Note", kind: Text(()))]))");
    Values v;
    v.set_text("name", "{money}");
    run(list({C::OpenScreenWith{"Tag", v}}));
    top().set_plain_text("Note", "{x:65535}");
    // money is bound so that a second expansion would be noticed: the name would then read "5"
    // instead of "{money}".
    runtime.frame.bound.set_number("money", 5);
    run({});
    EXPECT_EQ(std::get<TextProps>(top().live[0].kind).text, "{money}");
    EXPECT_EQ(std::get<TextProps>(top().live[1].kind).text, "{x:65535}");
}

}  // namespace
}  // namespace korvale::test
