/*
 * These tests register screens written as RON text, open them through the shared runtime fixture
 * and drive them without a game around them. Presses and handler calls go straight to the runtime,
 * and the results are read back from stderr, the preview log, the recorded script calls or the
 * elements themselves. The last two tests work on one open screen: its element lookups and
 * setters, then the mouse position within an element and the projection of a world point to the
 * view.
 */
#include <cmath>

#include "runtime_fixture.h"

namespace korvale::test {
namespace {

// Covers three causes of a failed call: no script on the screen, a script name the code does not
// have, and a script without the wanted function. The first two are provoked twice but may print
// one line each.
TEST_F(RuntimeTest, ScriptCallProblemsArePrintedOncePerInstance) {
    add("Bare", R"((elements: [(name: "B", kind: Button((on_click: "Go"))), (name: "E", kind: Button(()))]))");
    add("Lost", R"((script: "Nowhere"))");
    add("Cased", R"((script: "Test"))");
    open("Bare");
    testing::internal::CaptureStderr();
    UiCommands out;
    runtime.press(0, {1}, out, shared);  // an empty on_click calls nothing and says nothing
    runtime.press(0, {0}, out, shared);
    runtime.press(0, {0}, out, shared);
    open("Lost");
    // Bare is still open, so the new screen is found at the end of the list and not at index 0.
    const std::size_t lost = runtime.screens.size() - 1;
    runtime.call_handler(lost, "", true, 0.016f, out, shared);
    runtime.call_handler(lost, "", true, 0.016f, out, shared);
    open("Cased");
    runtime.call_handler(runtime.screens.size() - 1, "open", false, 0, out, shared);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ui: screen Bare: Go: the screen has no script\n"
              "ui: screen Lost: no UI script 'Nowhere' in the code (compile it in)\n"
              "ui: screen Cased: the script Test has no function 'open'\n");
    // A new instance reports again.
    testing::internal::CaptureStderr();
    (void)runtime.close_screen_now("Bare", defs, shared);
    // Closing Bare moved the other screens down, so the new instance is again looked up as the
    // last one.
    open("Bare");
    runtime.press(runtime.screens.size() - 1, {0}, out, shared);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ui: screen Bare: Go: the screen has no script\n");
}

// In preview a button's call is written to the log instead of run, and the frame call leaves no
// line. The same two calls are then repeated with preview off to show that they do reach the
// script.
TEST_F(RuntimeTest, PreviewRecordsCallsAndRunsNothing) {
    add("Menu", R"((script: "Test", elements: [(name: "B", kind: Button((on_click: "Click")))]))");
    open("Menu");
    runtime.preview = true;
    UiCommands out;
    runtime.press(0, {0}, out, shared);
    runtime.call_handler(0, "", true, 0.1f, out, shared);
    EXPECT_EQ(runtime.preview_log, std::vector<std::string>{"Menu calls Click()"});
    EXPECT_TRUE(calls().empty());
    runtime.preview = false;
    runtime.call_handler(0, "", true, 0.1f, out, shared);
    runtime.press(0, {0}, out, shared);
    EXPECT_EQ(calls(), (std::vector<std::string>{"frame@Menu", "click:B@Menu"}));
}

TEST_F(RuntimeTest, ElementOperations) {
    add("S", R"((takes_input: false, elements: [
        (name: "A", children: [(name: "Label", size: (64, 16), offset: (5, 5))]),
        (name: "Label"),
        (name: "Pic", kind: Image(())),
    ]))");
    open("S");
    OpenScreen& s = top();
    Element* label = s.element("Label");
    ASSERT_TRUE(label);
    // Two elements are named Label. The search goes down into A's children before it reaches the
    // second top-level element, so path {0, 0} wins over {1}.
    EXPECT_EQ(label, &s.screen.elements[0].children[0]);
    EXPECT_EQ(Element::find_path(s.screen.elements, "Label"), (ElementPath{0, 0}));
    // A has one child, so index 1 is past the end. An empty path names no element either.
    EXPECT_EQ(Element::at_path(s.screen.elements, {0, 1}), nullptr);
    EXPECT_EQ(Element::at_path(s.screen.elements, {}), nullptr);
    // The anchors take over the placement, so the written offset (5, 5) and size (64, 16) must
    // both go to zero.
    s.set_anchor_rect("Label", 0.1f, 0.2f, 0.3f, 0.4f);
    EXPECT_EQ(label->offset, (Pair{0, 0}));
    EXPECT_EQ(label->size, (Pair{0, 0}));
    EXPECT_EQ(label->anchor_max, (Pair{0.3f, 0.4f}));
    s.set_crop("Label", 0, 0, 1, 1);  // a Panel has no crop: nothing, and nothing said
    s.set_crop("Pic", 0, 0, 0.5f, 1);
    EXPECT_EQ(std::get<ImageProps>(s.screen.elements[2].kind).crop, (Fractions{0, 0, 0.5f, 1}));
    testing::internal::CaptureStderr();
    s.set_text("Missing", "x");
    s.set_text("Missing", "y");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ui: screen S: no element 'Missing'\n");
    // The screen has three top-level elements, so this path leads nowhere. The name must come back
    // empty until focus() sets a valid path.
    s.focus_path = ElementPath{7};
    EXPECT_FALSE(s.focused_name());
    s.focus("Pic");
    EXPECT_EQ(s.focused_name(), "Pic");
}

TEST_F(RuntimeTest, MouseInElementAndProjection) {
    add("S", R"((takes_input: false, elements: [
        (name: "Turned", size: (100, 20), rotation: 90),
        (name: "Clip", size: (40, 40), clip_children: true, children: [(name: "Wide", size: (100, 10))]),
    ]))");
    open("S");
    lay_out();
    OpenScreen& s = top();
    UiCommands out;
    auto ask = [&](float x, float y, const char* name) {
        // The mouse has to be set before the context is built, because the context takes it from
        // the frame.
        runtime.frame.mouse = std::array<float, 2>{x, y};
        std::optional<std::array<float, 2>> got;
        UiScriptContext ctx{.view_projection = runtime.frame.view_projection, .view_rect = runtime.frame.view_rect,
                            .displaced_input = runtime.key_taken_from, .nearby_players = runtime.frame.nearby_players,
                            .talk_target = runtime.frame.talk_target, .last_drop = runtime.last_drop,
                            .key_capture = runtime.key_capture, .screen = s, .commands = out, .shared = shared,
                            .bound = runtime.frame.bound, .bindings = runtime.frame.bindings,
                            .account = runtime.account, .party = runtime.party, .chat = runtime.chat,
                            .quests = runtime.frame.quests, .camera_forward = {0, 0, -1},
                            .mouse = runtime.frame.mouse};
        got = ctx.mouse_in_element(name);
        return got;
    };
    // The turned element stands upright around the centre (320, 180): 20 wide, 100 high.
    const auto top_end = ask(320, 135, "Turned");
    ASSERT_TRUE(top_end);
    // The turned element covers y 130 to 230, and its left end is now at the top. The mouse at 135
    // is 5 of 100 units along, which gives 0.05, and it is midway across, which gives 0.5.
    EXPECT_NEAR((*top_end)[0], 0.05f, 1e-3);
    EXPECT_NEAR((*top_end)[1], 0.5f, 1e-3);
    // Without the rotation this point would hit, being 20 from the centre of a 100 wide element.
    // Upright, the element reaches only 10 to each side.
    EXPECT_FALSE(ask(340, 180, "Turned"));
    EXPECT_TRUE(ask(330, 180, "Wide"));  // inside the clip
    EXPECT_FALSE(ask(360, 180, "Wide"));  // inside its rectangle, outside the clipping parent
    runtime.frame.mouse.reset();

    const std::array<float, 16> camera = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0};  // w = z
    // With w = z a point at z = 0 has w = 0 and cannot be divided, so there is no result.
    EXPECT_FALSE(ui::project_to_view(camera, {0, 0, 1, 1}, Vec3{0.2f, 0.1f, 0.0f}));
    const auto side = ui::project_to_view(camera, {0, 0, 1, 1}, Vec3{3.0f, 0.0f, 1.0f});
    ASSERT_TRUE(side);
    // A point beside the view still gets a position: x = 3 with w = 1 maps to (3 + 1) / 2 = 2,
    // beyond the right edge at 1.
    EXPECT_FLOAT_EQ((*side)[0], 2.0f);
    EXPECT_FLOAT_EQ((*side)[1], 0.5f);
}

}  // namespace
}  // namespace korvale::test
