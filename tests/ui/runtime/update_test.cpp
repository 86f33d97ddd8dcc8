// The per-frame update over the game's values as plain data: no world, only what the game hands over.

#include "runtime_fixture.h"
#include "ui/runtime/update.h"

namespace korvale::test {
namespace {

// Holds what the game would own between frames, so a test changes a member and calls frame() to
// see what one update makes of it. The runtime and the side state live on from frame to frame
// within a test.
class UpdateTest : public RuntimeTest {
protected:
    // The screens differ in the flags the update looks at. The three Hud ones share a layer and
    // take no input, Pause stops the game, and Pop and Menu have a script whose calls are
    // recorded.
    UpdateTest() {
        add("Hud", R"((takes_input: false, layer: Hud))");
        add("Compass", R"((takes_input: false, layer: Hud))");
        add("Map", R"((takes_input: false, layer: Hud))");
        add("Pop", R"((takes_input: false, layer: Popup, script: "Test"))");
        add("Pause", R"((pauses_game: true))");
        add("Bag", R"(())");
        add("Menu", R"((script: "Test", elements: [(name: "B", kind: Button((on_click: "Click")))]))");
    }
    // One frame with the game's view of it; the view is handed over anew each frame, as the game does.
    std::vector<GameAction> frame(const UiGameView& view = {}, const Input& input = {}, float dt = 0.016f) {
        side.view = view;
        UiFrameInputs in{.settings = settings, .defs = defs, .input = input, .dt = dt, .shared = &shared};
        // Window and low size are equal, so mouse positions in the tests are in the same units as
        // the 640 by 360 layout.
        in.frame_source.window_size = {640, 360};
        in.frame_source.low_size = {640, 360};
        in.joined = joined;
        in.bindings = bindings;
        in.popups = std::move(popups);
        // Answers false for SetVolume and true for any other action. The popup test relies on this
        // when it expects SetKey among the returned actions.
        in.apply = [&](const GameAction& a) { return !std::holds_alternative<GameAction::SetVolume>(a.body); };
        in.cursor_free = cursor_free;
        // Both flags come from one member so that they cannot contradict each other.
        in.cursor_grabbed = !cursor_free;
        // The update writes its requests through these two pointers. The vectors outlive the
        // frame, so a test that reuses them clears them first.
        in.queued_actions = &queued;
        in.presses = &presses;
        // A moved-from vector has no promised content. Clearing it makes sure that a popup is
        // handed over for one frame only.
        popups.clear();
        return runtime.update(side, in);
    }
    // Gives the names in the order the runtime keeps its screens, with a repeated name for each
    // further instance.
    std::vector<std::string> open_names() const {
        std::vector<std::string> out;
        for (const OpenScreen& s : runtime.screens) out.push_back(s.name);
        return out;
    }
    // A view with a player actor and the given screen list. An empty list still differs from a
    // default view, because has_actor is set.
    static UiGameView listing(std::vector<std::string> screens) {
        UiGameView v;
        v.has_actor = true;
        v.listed_screens = std::move(screens);
        return v;
    }

    ProjectSettings settings;
    UiGameSide side;
    bool joined = true;
    // Empty until a test assigns it, so tests that do not care about keys run without bindings.
    std::optional<KeyBindings> bindings;
    std::vector<ScreenPopup> popups;
    bool cursor_free = true;
    std::vector<PlayerAction> queued;
    std::vector<UiPress> presses;
};

// The update acts on a change of the list, not on the list itself, and keeps the last one in
// side.listed_screens to compare with. That is why a screen closed by hand is not forced open
// again each frame.
TEST_F(UpdateTest, ListedScreensFollowTheGameAndReorderingReopens) {
    frame(listing({"Hud", "Compass"}));
    EXPECT_EQ(open_names(), (std::vector<std::string>{"Hud", "Compass"}));
    (void)runtime.close_screen_now("Compass", defs, shared);
    frame(listing({"Hud", "Compass"}));  // no change in the list: the closed screen stays closed
    EXPECT_EQ(open_names(), (std::vector<std::string>{"Hud"}));
    // The same two names in another order count as a change, so Compass comes back. The open
    // screens still stand as Hud, Compass and not in the order of the list.
    frame(listing({"Compass", "Hud"}));
    EXPECT_EQ(open_names(), (std::vector<std::string>{"Hud", "Compass"}));
    // Neither old screen is listed any more, so one frame closes both and opens the two new ones.
    frame(listing({"Map", "Pop"}));
    EXPECT_EQ(open_names(), (std::vector<std::string>{"Map", "Pop"}));
    EXPECT_EQ(side.listed_screens, (std::vector<std::string>{"Map", "Pop"}));
}

TEST_F(UpdateTest, PopupsSoundsAndTheActionsHandedBack) {
    Values v;
    v.set_number("damage", 7);
    popups.push_back({"Pop", v});
    popups.push_back({"Pop", v});
    // Sounds that wait from before the frame must be gone after it, however many there are.
    for (int i = 0; i < 65; ++i) runtime.sounds.push_back({UiSound::Kind::hover, {}, 1});
    frame();
    // Popups are not merged by name: two requests for Pop give two instances, each with its own
    // opening values and its own frame call in the frame that opened it.
    EXPECT_EQ(open_names(), (std::vector<std::string>{"Pop", "Pop"}));
    EXPECT_TRUE(runtime.sounds.empty());
    EXPECT_EQ(runtime.screens[0].value("damage"), 7.0f);
    EXPECT_EQ(calls(), (std::vector<std::string>{"frame@Pop", "frame@Pop"}));

    // The key capture's binding comes first; what the settings code carries out is not handed back.
    open("Menu");
    // Waits for a new key for slot 0 of interact. Key 5 is to be taken as the binding while Enter,
    // pressed in the same frame, still reaches the focused button.
    runtime.key_capture = KeyCapture{"interact", 0};
    Input in;
    in.keys_pressed.insert(5);
    in.keys_pressed.insert(code::enter);  // presses the focused button
    const std::vector<GameAction> actions = frame({}, in);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0], (GameAction{GameAction::SetKey{"interact", 0, 5}}));
    // begin() and end() come from separate calls, which works because calls() hands out a
    // reference to one and the same vector.
    EXPECT_NE(std::find(calls().begin(), calls().end(), "click:B@Menu"), calls().end());
}

TEST_F(UpdateTest, TheInventoryKeyWaitsWhileTheGamePauses) {
    UiGameView view;
    view.has_actor = true;
    view.inventory_screen = "Bag";
    // Starting from empty bindings leaves key 9 with the inventory as its one use.
    bindings = KeyBindings::empty();
    bindings->inventory = {9};
    Input in;
    in.keys_pressed.insert(9);
    open("Pause");
    frame(view, in);
    EXPECT_FALSE(runtime.is_screen_open("Bag"));
    (void)runtime.close_screen_now("Pause", defs, shared);
    open("Menu");  // takes input but does not pause
    frame(view, in);
    EXPECT_TRUE(runtime.is_screen_open("Bag"));
    // The same input counts as a fresh press in each frame, so the second one closes the bag
    // again.
    frame(view, in);
    EXPECT_FALSE(runtime.is_screen_open("Bag"));
}

TEST_F(UpdateTest, ARightClickOnAnotherPlayerOpensThePlayerMenu) {
    add("PlayerMenu", R"((takes_input: false))");
    settings.player_menu = "PlayerMenu";
    UiGameView view;
    view.has_actor = true;
    view.player_under_cursor = "P0";
    Input in = mouse_at(320, 180);
    in.right_pressed = true;
    frame(view, in);
    // Stops the test here if the menu did not open, since the lines below read the last screen.
    ASSERT_TRUE(runtime.is_screen_open("PlayerMenu"));
    const OpenScreen& menu = runtime.screens.back();
    EXPECT_EQ(menu.opening_values->texts.at("name"), "P0");
    // The menu gets the cursor as a fraction of the window: 320 / 640 and 180 / 360 are both 0.5.
    EXPECT_FLOAT_EQ(menu.value("x"), 0.5f);
    EXPECT_FLOAT_EQ(menu.value("y"), 0.5f);
}

TEST_F(UpdateTest, AClickOnTheHoveredItemTakesItOrSaysTooFar) {
    UiGameView view;
    view.has_actor = true;
    // The reach flag keeps its default for the first click, which is the out of reach case.
    view.hovered_object = 3;
    Input click = mouse_at(320, 180);
    click.left_pressed = true;
    // Out of reach: the notice for 1.5 s, and nothing is taken.
    frame(view, click);
    EXPECT_TRUE(queued.empty());
    ASSERT_TRUE(side.too_far);
    // The full 1.5 s remain although the frame lasted 0.016 s, so the notice is not counted down
    // in the frame that sets it.
    EXPECT_EQ(*side.too_far, (std::pair<std::size_t, float>{3, 1.5f}));
    // Within reach: one take request.
    side.too_far.reset();
    view.hovered_in_reach = true;
    frame(view, click);
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0], PlayerAction{items::Take{3}});
    EXPECT_FALSE(side.too_far);
    // With the cursor grabbed and the right button held (aiming) a left click takes nothing.
    queued.clear();
    // The item is still hovered and in reach, so only the grabbed cursor together with the held
    // right button can stop the take.
    cursor_free = false;
    click.right_held = true;
    frame(view, click);
    EXPECT_TRUE(queued.empty());
}

// The interact key opens the talk screen only for a standing player who faces a giver. Opening it
// also records the giver as the talk target and passes one interact press on.
TEST_F(UpdateTest, QuestTalkOpensAtAGiverThatServes) {
    add("Talk", R"((takes_input: false))");
    settings.quest_talk = "Talk";
    bindings = KeyBindings::empty();
    bindings->interact = {7};
    Input press;
    press.keys_pressed.insert(7);
    struct Case {
        const char* name;
        std::optional<std::string> giver;  // what the game says the player faces
        bool seated;
        bool opens;
    };
    const Case cases[] = {
        {"no giver that serves", std::nullopt, false, false},
        {"a giver that serves", "Trader", false, true},
        {"a seated player", "Trader", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UiGameView view;
        view.has_actor = true;
        view.seated = c.seated;
        view.quest_giver = c.giver;
        presses.clear();
        // The cases share one runtime, so the target, the presses and the open screen of the case
        // before must be removed first.
        runtime.frame.talk_target.clear();
        (void)runtime.close_screen_now("Talk", defs, shared);
        frame(view, press);
        EXPECT_EQ(runtime.is_screen_open("Talk"), c.opens);
        EXPECT_EQ(runtime.frame.talk_target, c.opens ? "Trader" : "");
        EXPECT_EQ(presses.size(), c.opens ? 1u : 0u);
        if (c.opens) {
            // Read only when the case opens the screen, because the vector is empty otherwise.
            EXPECT_EQ(presses[0].kind, UiPress::Kind::interact);
        }
    }
}

// A screen opened by a key press does not take that press: not the Enter that would submit its field or
// move the focus on, nor the letter typed with it.
TEST_F(UpdateTest, AScreenOpenedByAKeyDoesNotTakeThatPress) {
    // Line and Form differ in what Enter does in their text field: Line submits it, while Form has
    // no submit handler and moves the focus on to the button.
    add("Line", R"((script: "Test", focus_first: "Text", elements: [
        (name: "Text", kind: TextInput((on_submit: "Submit"))), (name: "B", kind: Button((on_click: "Click")))]))");
    add("Form", R"((script: "Test", focus_first: "Text", elements: [
        (name: "Text", kind: TextInput(())), (name: "B", kind: Button((on_click: "Click")))]))");
    struct Case {
        const char* what;
        const char* screen;
        // A pointer to member lets each row choose the binding it fills, so one loop covers the
        // chat key and the quest log key.
        KeyList KeyBindings::*key;
        InputCode code;
        const char* typed;
    };
    const Case cases[] = {
        {"the chat line by Enter", "Line", &KeyBindings::chat, code::enter, ""},
        {"the chat line by the talk key", "Line", &KeyBindings::chat, 20, "t"},
        {"a field without a submit by Enter", "Form", &KeyBindings::quests, code::enter, ""},
        {"a field without a submit by its letter", "Form", &KeyBindings::quests, 12, "l"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        runtime.screens.clear();
        calls().clear();
        settings = {};
        // Both settings name the same screen. Which one opens it depends on the single key bound
        // below.
        settings.chat_talk = settings.quest_log = c.screen;
        bindings = KeyBindings::empty();
        ((*bindings).*c.key) = {c.code};
        Input press;
        press.keys_pressed.insert(c.code);
        // Rows with an empty string add no typed text at all, rather than an insert of nothing.
        if (*c.typed) press.typed.emplace_back(std::in_place_type<TextInsert>, TextInsert{c.typed});
        frame(listing({}), press);
        ASSERT_TRUE(runtime.is_screen_open(c.screen));
        EXPECT_EQ(top().focused_name(), "Text");
        // The field is focused already in the opening frame, yet the letter that came with the key
        // must not be in it.
        EXPECT_EQ(top().text_of("Text"), "");
        EXPECT_EQ(std::count(calls().begin(), calls().end(), std::string("submit@") + c.screen), 0);

        // The next frame's typing and Enter are the screen's.
        Input typing;
        typing.keys_pressed.insert(code::enter);
        typing.typed.emplace_back(std::in_place_type<TextInsert>, TextInsert{"hi"});
        frame(listing({}), typing);
        // Holds for both screens, and for Line it also shows that submitting does not empty the
        // field.
        EXPECT_EQ(top().text_of("Text"), "hi");
        if (std::string_view(c.screen) == "Line") {
            EXPECT_EQ(std::count(calls().begin(), calls().end(), "submit@Line"), 1);
        } else {
            EXPECT_EQ(top().focused_name(), "B");
        }
    }
}

// A key's screen does not open over a screen that covers the game without taking input (the title over
// the local game that already plays behind it); once that screen is gone the same press opens it.
TEST_F(UpdateTest, AKeysScreenDoesNotOpenOverAScreenThatCoversTheGame) {
    // Cover takes no input, so a check for screens that take input would miss it. Its hides_huds
    // flag is what marks it as covering the game.
    add("Cover", R"((script: "Test", takes_input: false, hides_huds: true, elements: []))");
    add("Line", R"((script: "Test", elements: [(name: "Text", kind: TextInput((on_submit: "Submit")))]))");
    struct Case {
        const char* what;
        KeyList KeyBindings::*key;
    };
    const Case cases[] = {{"the chat key", &KeyBindings::chat}, {"the quest log key", &KeyBindings::quests}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        runtime.screens.clear();
        settings = {};
        settings.chat_talk = settings.quest_log = "Line";
        bindings = KeyBindings::empty();
        ((*bindings).*c.key) = {code::enter};
        Input press;
        press.keys_pressed.insert(code::enter);
        open("Cover");
        frame(listing({}), press);
        EXPECT_FALSE(runtime.is_screen_open("Line"));
        // With Cover dropped and nothing else changed, the same press opens Line, which proves
        // that Cover alone held it back.
        runtime.screens.clear();
        frame(listing({}), press);
        EXPECT_TRUE(runtime.is_screen_open("Line"));
    }
}

// The pressed look outlasts the first 0.05 s and has ended by 0.15 s. The state at 0.10 s is left
// unchecked.
TEST_F(UpdateTest, PressedLooksRunOut) {
    open("Menu");
    UiCommands out;
    runtime.press(0, {0}, out, shared);
    frame({}, {}, 0.05f);
    EXPECT_TRUE(top().pressed);
    frame({}, {}, 0.05f);
    frame({}, {}, 0.05f);
    EXPECT_FALSE(top().pressed);
    // The frame clock sums the three steps of 0.05. The tolerance allows for the rounding of float
    // additions.
    EXPECT_NEAR(runtime.frame.clock, 0.15f, 1e-6);
}

}  // namespace
}  // namespace korvale::test
