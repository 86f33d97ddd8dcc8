/*
 * Drives the runtime with hand-made Input frames and checks focus, clicks, text editing, slot
 * drags and key capture. Mouse frames go through screen_input and need lay_out first, because hits
 * are tested against laid-out rectangles; keys go through keyboard_pass and capture_key. Handlers
 * run during these calls and show up in calls(), while commands gather in a UiCommands that the
 * tests read without carrying them out. FieldTest and SlotTest add a text field at a known place
 * and a small inventory to the shared fixture.
 */
#include "runtime_fixture.h"
#include "ui/media/font.h"

namespace korvale::test {
namespace {

// Two buttons side by side around the centre: Left covers x 248..312, Right 328..392, y 172..188.
const char* two_buttons = R"((script: "Test", elements: [
    (name: "Left", offset: (-40, 0), kind: Button((on_click: "Click", on_focus: "Focus", on_unfocus: "Unfocus"))),
    (name: "Right", offset: (40, 0), kind: Button((on_click: "Click", on_focus: "Focus"))),
    (name: "Off", offset: (0, 40), kind: Button((enabled: false, on_click: "Click"))),
]))";

std::size_t count_sounds(const UiRuntime& r, UiSound::Kind kind) {
    // screen_input leaves earlier sounds in the list, so these counts are totals since the test
    // began.
    std::size_t n = 0;
    for (const UiSound& s : r.sounds) n += s.kind == kind;
    return n;
}

TEST_F(RuntimeTest, HoverFocusesOnceAndAClickNeedsDownAndUpOnOneButton) {
    add("Menu", two_buttons);
    open("Menu");
    lay_out();
    UiCommands out;
    Input in = mouse_at(350, 180);
    in.mouse_moved = true;
    EXPECT_TRUE(runtime.screen_input(0, in, out, shared));
    EXPECT_EQ(top().focused_name(), "Right");
    EXPECT_EQ(count_sounds(runtime, UiSound::Kind::hover), 1u);
    in = mouse_at(360, 181);
    in.mouse_moved = true;
    runtime.screen_input(0, in, out, shared);
    EXPECT_EQ(count_sounds(runtime, UiSound::Kind::hover), 1u);
    // Opening focused Left without running its on_focus. Moving to Right runs Left's on_unfocus
    // first, then Right's on_focus, and the second move within Right adds nothing.
    EXPECT_EQ(calls(), (std::vector<std::string>{"unfocus@Menu", "focus@Menu"}));
    calls().clear();

    in = mouse_at(260, 180);
    // The press lands on Left and the release below on Right, so neither button is clicked.
    in.left_pressed = in.left_held = true;
    runtime.screen_input(0, in, out, shared);
    in = mouse_at(360, 180);
    in.left_released = true;
    runtime.screen_input(0, in, out, shared);
    EXPECT_EQ(count_sounds(runtime, UiSound::Kind::press), 0u);
    // left_released is still set, so this frame carries both a press and a release, and the next
    // one a release alone. Together they must make exactly one click.
    in.left_pressed = true;
    runtime.screen_input(0, in, out, shared);
    in.left_pressed = false;
    runtime.screen_input(0, in, out, shared);
    EXPECT_EQ(count_sounds(runtime, UiSound::Kind::press), 1u);
    EXPECT_EQ(calls(), (std::vector<std::string>{"click:Right@Menu"}));
    // pressed still names the button after the click, which is why its look state is 2, the
    // pressed Look, while Left is back to 0.
    EXPECT_EQ(top().pressed, (ElementPath{1}));
    EXPECT_EQ(top().look_state({1}), 2);
    EXPECT_EQ(top().look_state({0}), 0);

    // A disabled button is no hit.
    in = mouse_at(320, 220);
    // The Off button is centred on (320, 220). Hover, press and release are tried in one frame,
    // and none of them may move the focus away from Right.
    in.mouse_moved = in.left_pressed = in.left_released = true;
    EXPECT_FALSE(runtime.screen_input(0, in, out, shared));
    EXPECT_EQ(top().focused_name(), "Right");
}

class FieldTest : public RuntimeTest {
protected:
    // The field's inner rectangle starts at x 4 (rectangle at 0, padding 4), in the built-in font.
    float x_of(std::size_t i) const {
        // Gives the x one pixel to the right of the boundary before character i, so that a click
        // there places the caret at i.
        const Font font = Font::pixel();
        return 4 + font.prefix_width("AB CD", i) + 1;
    }
    void click(float x, bool shift = false) {
        // Sends the press alone, with no release. y 8 is the middle of the 16 pixel high field.
        Input in = mouse_at(x, 8);
        in.left_pressed = in.left_held = true;
        if (shift) in.keys_held.insert(code::shift);
        UiCommands out;
        runtime.screen_input(0, in, out, shared);
    }
    void open_field(bool hidden) {
        // Zero anchors and pivot put the field at the origin, which x_of and click rely on. The
        // text is split so that the hidden flag can be spliced in.
        add("F", std::string(R"((elements: [(name: "F", anchor_min: (0, 0), anchor_max: (0, 0), pivot: (0, 0),
                    size: (200, 16), kind: TextInput((text: "AB CD", hidden: )") +
                     (hidden ? "true" : "false") + ")))])");
        open("F");
        lay_out();
    }
};

TEST_F(FieldTest, ClicksPlaceTheCaretAndDoubleClicksSelectAWord) {
    open_field(false);
    click(x_of(3));
    ASSERT_TRUE(top().editing);
    EXPECT_EQ(top().editing->caret, 3u);
    EXPECT_EQ(top().editing->anchor, 3u);
    click(x_of(3));
    // In "AB CD" index 3 is the C, so the word runs from 3 to 5. The clock has not moved since the
    // first click, so the two count as a double click.
    EXPECT_EQ(top().editing->anchor, 3u);
    EXPECT_EQ(top().editing->caret, 5u);
    click(x_of(2));  // a third click is a single one again
    click(x_of(2));
    // Index 2 is the space between the words, and a double click there selects just that space.
    EXPECT_EQ(top().editing->anchor, 2u);
    EXPECT_EQ(top().editing->caret, 3u);
    click(x_of(1));
    runtime.frame.clock = 1.0f;
    // Shift keeps the anchor where the last plain click put it, at 1, and moves only the caret.
    click(x_of(4), true);
    EXPECT_EQ(top().editing->anchor, 1u);
    EXPECT_EQ(top().editing->caret, 4u);
    runtime.frame.clock = 1.5f;  // 0.5 s later: a single click
    click(x_of(4));
    EXPECT_EQ(top().editing->anchor, 4u);
}

TEST_F(FieldTest, ADoubleClickInAHiddenFieldSelectsAll) {
    open_field(true);
    click(x_of(1));
    click(x_of(1));
    // In a visible field the same double click would select the word "AB", 0 to 2; a hidden one
    // gives the whole text, 0 to 5.
    EXPECT_EQ(top().editing->anchor, 0u);
    EXPECT_EQ(top().editing->caret, 5u);
}

class SlotTest : public RuntimeTest {
protected:
    SlotTest() {
        ItemCatalogue cat;
        // Coin fits both slots and the right one starts empty, so a move from left to right is
        // acceptable.
        cat["Coin"] = ItemClass{.name = "Coin", .icon = "coin", .fits = {"left", "right"}};
        runtime.frame.catalogue = std::make_shared<const ItemCatalogue>(std::move(cat));
        Inventory inv;
        inv.slots = {{"left", ItemStack{.item = "Coin", .count = 3}}, {"right", std::nullopt}};
        runtime.frame.inventory = std::move(inv);
        // Catch covers 0..100 both ways, L is centred on (280, 180) and R on (360, 180). The
        // spaces in " left " are ignored when the slot is looked up, as the expected moves show.
        add("Bag", R"((script: "Test", takes_input: false, elements: [
            (name: "Catch", anchor_min: (0, 0), anchor_max: (0, 0), pivot: (0, 0), size: (100, 100), kind: Panel((catches_drops: true))),
            (name: "L", offset: (-40, 0), size: (32, 32), kind: Slot((slot: " left ", on_drop: "Drop", on_click: "SlotClick"))),
            (name: "R", offset: (40, 0), size: (32, 32), kind: Slot((slot: "right", on_drop: "Drop", on_click: "SlotClick"))),
        ]))");
        open("Bag");
        lay_out();
    }
    // Press at (x0, y0), move to (x1, y1), release there; the commands pushed.
    std::vector<UiCommand> gesture(float x0, float y0, float x1, float y1) {
        UiCommands out;
        Input in = mouse_at(x0, y0);
        in.left_pressed = in.left_held = true;
        runtime.screen_input(0, in, out, shared);
        in = mouse_at(x1, y1);
        in.left_held = in.mouse_moved = true;
        runtime.screen_input(0, in, out, shared);
        // The release is a frame of its own at the target, after the frame that moved there with
        // the button held.
        in.left_held = false;
        in.left_released = true;
        runtime.screen_input(0, in, out, shared);
        return std::move(out.list);
    }
    static std::optional<PlayerAction> moved(const std::vector<UiCommand>& list) {
        // Anything but exactly one command gives nullopt, so a matching result also proves that no
        // other command was pushed.
        if (list.size() != 1) return std::nullopt;
        const auto* m = std::get_if<UiCommand::MoveItem>(&list[0].body);
        if (!m) return std::nullopt;
        return m->request;
    }
};

TEST_F(SlotTest, DragsMoveDropOrComeBack) {
    // The gesture only asks for the move. The command is never carried out, so the coin is still
    // in the left slot for the gestures that follow.
    EXPECT_EQ(moved(gesture(280, 180, 360, 180)), (PlayerAction{items::Move{"left", "right"}}));
    ASSERT_TRUE(runtime.last_drop);
    EXPECT_EQ(runtime.last_drop->target, "right");
    EXPECT_EQ(calls(), (std::vector<std::string>{"drop@Bag"}));
    calls().clear();
    // Ten pixels is enough to make this a drag, so releasing on the same slot is no click either
    // and no handler runs.
    EXPECT_TRUE(gesture(280, 180, 290, 170).empty());  // dropped onto its own slot
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(gesture(280, 180, 50, 50).empty());  // swallowed by the catching panel
    // Nothing lies under (600, 300), so the item is dropped from the inventory, and the source
    // slot's on_drop runs.
    EXPECT_EQ(moved(gesture(280, 180, 600, 300)), (PlayerAction{items::Drop{"left"}}));
    EXPECT_EQ(calls(), (std::vector<std::string>{"drop@Bag"}));
    calls().clear();
    // Moved less than 3 pixels and released on its own slot: a click; two of them quick-move.
    EXPECT_TRUE(gesture(280, 180, 282, 180).empty());
    // The clock stands still between the two gestures, so the second click makes a double click
    // and asks for Use.
    EXPECT_EQ(moved(gesture(280, 180, 280, 181)), (PlayerAction{items::Use{"left"}}));
    EXPECT_EQ(calls(), (std::vector<std::string>{"slotclick@Bag", "slotclick@Bag"}));
    // An empty slot never drags.
    calls().clear();
    EXPECT_TRUE(gesture(360, 180, 280, 180).empty());
    EXPECT_TRUE(calls().empty());
}

TEST_F(SlotTest, TheSlotUnderTheMouseShowsWhetherTheDropWouldBeTaken) {
    UiCommands out;
    Input in = mouse_at(280, 180);
    in.left_pressed = in.left_held = true;
    runtime.screen_input(0, in, out, shared);
    in = mouse_at(360, 180);
    in.left_held = in.mouse_moved = true;
    runtime.screen_input(0, in, out, shared);
    // The drag is still under way, since no release was sent. This pass writes its state into the
    // live slots read below.
    run({});
    const auto& right = std::get<SlotProps>(top().live[2].kind).state;
    EXPECT_EQ(right.drop, SlotState::Drop::accepts);
    EXPECT_TRUE(right.hovered);
    EXPECT_FALSE(right.locked);
    const auto& left = std::get<SlotProps>(top().live[1].kind).state;
    EXPECT_TRUE(left.drag_source);
    EXPECT_EQ(left.item_image, "coin");
    EXPECT_EQ(left.count, 3u);
    EXPECT_EQ(runtime.frame.inventory->slots[0].stack->count, 3u);  // the trial left it alone
}

TEST_F(RuntimeTest, KeyCaptureTakesTheFirstPressedCode) {
    add("Keys", R"(())");
    runtime.key_capture = KeyCapture{"interact", 0};
    Input in;
    EXPECT_FALSE(runtime.capture_key(in));  // no screen takes input: dropped
    EXPECT_FALSE(runtime.key_capture);
    open("Keys");
    runtime.key_capture = KeyCapture{"interact", 0};
    // With a screen open and nothing pressed the capture keeps waiting, so the next call can still
    // take a key.
    EXPECT_FALSE(runtime.capture_key(in));
    in.keys_pressed.insert(code::delete_key);
    // Delete is not bound as a key: it clears the binding by sending code::none.
    EXPECT_EQ(runtime.capture_key(in), (GameAction{GameAction::SetKey{"interact", 0, code::none}}));
    runtime.key_capture = KeyCapture{"interact", 1};
    in = {};
    in.right_pressed = true;
    EXPECT_EQ(runtime.capture_key(in), (GameAction{GameAction::SetKey{"interact", 1, code::mouse_right}}));
}

TEST_F(RuntimeTest, KeyboardNavigationTabAndEnter) {
    add("Login", R"((script: "Test", elements: [
        (name: "Name", offset: (0, -40), size: (100, 16), kind: TextInput((text: "abc"))),
        (name: "Password", offset: (0, 0), size: (100, 16), kind: TextInput((on_submit: "Submit", on_change: "Change"))),
        (name: "Go", offset: (0, 40), kind: Button((on_click: "Click"))),
    ]))");
    open("Login");
    lay_out();
    // Each call is one frame: pressed codes, edits from typing, and Shift as a held key.
    // keyboard_pass gets the codes and the edits separately, so an arrow key in a field needs
    // both.
    auto keys = [&](std::initializer_list<InputCode> codes, std::vector<TextEdit> typed = {}, bool shift = false) {
        Input in;
        for (InputCode c : codes) in.keys_pressed.insert(c);
        if (shift) in.keys_held.insert(code::shift);
        in.typed = std::move(typed);
        UiCommands out;
        runtime.keyboard_pass(0, in, 0.016f, out, shared);
        return std::move(out.list);
    };
    EXPECT_EQ(top().focused_name(), "Name");
    keys({39}, {TextEditKey{false, false, EditKey::left}});  // Left edits, it does not navigate
    EXPECT_EQ(top().focused_name(), "Name");
    EXPECT_EQ(top().editing->caret, 0u);  // to the start of the whole-text selection
    keys({38});  // Down navigates
    EXPECT_EQ(top().focused_name(), "Password");
    keys({}, {TextInsert{"pw"}});
    EXPECT_EQ(calls(), std::vector<std::string>{"change@Login"});
    // Typed text goes into the screen's own elements, not just the live copy, so it is still there
    // when the live elements are refreshed.
    EXPECT_EQ(std::get<TextInputProps>(top().screen.elements[1].kind).text, "pw");
    // Password has an on_submit, so Enter runs it; Name, at the end, has none.
    keys({48});
    EXPECT_EQ(calls().back(), "submit@Login");
    keys({49});  // Tab
    EXPECT_EQ(top().focused_name(), "Go");
    keys({49});  // wraps to the first
    EXPECT_EQ(top().focused_name(), "Name");
    keys({49}, {}, true);  // Shift+Tab wraps to the last
    EXPECT_EQ(top().focused_name(), "Go");
    keys({41});  // Space presses the button
    EXPECT_EQ(calls().back(), "click:Go@Login");
    // The first Up goes from Go to Password and the second from Password to Name, 40 pixels at a
    // time.
    keys({37});  // Up to the nearest above
    keys({37});
    EXPECT_EQ(top().focused_name(), "Name");
    keys({48});  // Enter without on_submit moves on
    EXPECT_EQ(top().focused_name(), "Password");
}

TEST_F(RuntimeTest, CopyAndCutBecomeCommands) {
    add("F", R"((elements: [(name: "F", kind: TextInput((text: "hello")))]))");
    open("F");
    Input in;
    // Opening selected the whole text, so the cut takes all of "hello". The text leaves as a
    // CopyText command and the field ends up empty.
    in.typed = {TextEditKey{false, false, EditKey::cut}};
    UiCommands out;
    runtime.keyboard_pass(0, in, 0.016f, out, shared);
    ASSERT_EQ(out.list.size(), 1u);
    EXPECT_EQ(std::get<UiCommand::CopyText>(out.list[0].body).text, "hello");
    EXPECT_EQ(std::get<TextInputProps>(top().screen.elements[0].kind).text, "");
}

}  // namespace
}  // namespace korvale::test
