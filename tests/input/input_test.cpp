#include "input/input.h"

#include <gtest/gtest.h>

namespace korvale {
namespace {

window::KeyEvent down(InputCode c, std::string text = {}, window::KeyMeaning meaning = window::KeyMeaning::other,
                      char32_t character = 0) {
    return window::KeyEvent{c, meaning, character, std::move(text), true, false};
}
window::KeyEvent repeat(InputCode c) { return window::KeyEvent{c, window::KeyMeaning::other, 0, {}, true, true}; }
window::KeyEvent up(InputCode c) { return window::KeyEvent{c, window::KeyMeaning::other, 0, {}, false, false}; }

const PasteSource no_clipboard = [] { return std::optional<std::string>{}; };

TEST(Input, KeysAreHeldAndPressedOncePerFrame) {
    Input in;
    in.key(down(code::space), false, no_clipboard);
    in.key(repeat(code::space), false, no_clipboard);
    EXPECT_TRUE(in.is_held(code::space));
    EXPECT_TRUE(in.just_pressed(code::space));
    in.reset_frame();
    in.key(repeat(code::space), false, no_clipboard);
    EXPECT_TRUE(in.is_held(code::space));
    EXPECT_FALSE(in.just_pressed(code::space)) << "a held key is pressed only in its first frame";

    // Down and up between two redraws: pressed, not held.
    in.key(down(1), false, no_clipboard);
    in.key(up(1), false, no_clipboard);
    EXPECT_TRUE(in.just_pressed(1));
    EXPECT_FALSE(in.is_held(1));

    // A key outside the table (Escape reaches here with code 0) is never stored.
    in.key(down(0, {}, window::KeyMeaning::escape), false, no_clipboard);
    EXPECT_FALSE(in.is_held(0));
    EXPECT_FALSE(in.just_pressed(0));
}

TEST(Input, MouseCodesAndWheel) {
    Input in;
    in.button(window::MouseButton::left, true);
    in.button(window::MouseButton::middle, true);
    in.button(window::MouseButton::other, true);
    in.wheel_turn({0, 1, true});
    in.wheel_turn({0, 20, false});  // 20 pixels = half a line
    EXPECT_FLOAT_EQ(in.wheel, 1.5f);
    struct Case {
        InputCode code;
        bool held, pressed;
    };
    const Case cases[] = {
        {code::mouse_left, true, true},     {code::mouse_right, false, false}, {code::mouse_middle, true, true},
        {code::mouse_back, false, false},   {code::wheel_up, true, true},      {code::wheel_down, false, false},
        {code::none, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.code));
        EXPECT_EQ(in.is_held(c.code), c.held);
        EXPECT_EQ(in.just_pressed(c.code), c.pressed);
    }
    in.button(window::MouseButton::left, false);
    EXPECT_TRUE(in.left_released);
    in.reset_frame();
    EXPECT_FALSE(in.is_held(code::wheel_up)) << "a wheel turn lasts one frame";
    EXPECT_FALSE(in.left_pressed);
    EXPECT_FALSE(in.left_released);
    EXPECT_TRUE(in.is_held(code::mouse_middle));
    EXPECT_FALSE(in.just_pressed(code::mouse_middle));
}

TEST(Input, FocusLossReleasesButKeepsPressedButtons) {
    Input in;
    in.key(down(23), false, no_clipboard);
    in.button(window::MouseButton::right, true);
    in.button(window::MouseButton::back, true);
    in.focus_lost();
    EXPECT_FALSE(in.is_held(23));
    EXPECT_FALSE(in.just_pressed(23));
    EXPECT_FALSE(in.right_held);
    EXPECT_TRUE(in.right_pressed);
    EXPECT_FALSE(in.is_held(code::mouse_back));
    EXPECT_TRUE(in.just_pressed(code::mouse_back));
}

TEST(Input, CursorMovesOnlyOnChange) {
    Input in;
    in.set_cursor(glm::vec2{10, 20});
    EXPECT_TRUE(in.mouse_moved) << "the first position after entering counts";
    in.reset_frame();
    in.set_cursor(glm::vec2{10, 20});
    EXPECT_FALSE(in.mouse_moved);
    in.set_cursor(std::nullopt);
    EXPECT_FALSE(in.mouse_moved);
    EXPECT_FALSE(in.cursor.has_value());
    in.set_cursor(glm::vec2{10, 20});
    EXPECT_TRUE(in.mouse_moved);
    EXPECT_TRUE(in.cursor.has_value()) << "the cursor carries over the reset";
}

TEST(Input, TextEditing) {
    using M = window::KeyMeaning;
    struct Case {
        const char* name;
        std::vector<InputCode> held;  // keys held before the press
        window::KeyEvent key;
        std::optional<std::string> clipboard;
        std::vector<TextEdit> typed;
    };
    const std::vector<Case> cases = {
        {"shift+A types A", {code::shift}, down(1, "A", M::other, U'a'), {}, {TextInsert{"A"}}},
        {"left", {}, down(39, {}, M::left), {}, {TextEditKey{false, false, EditKey::left}}},
        {"shift+home", {code::right_shift}, down(54, {}, M::home), {}, {TextEditKey{true, false, EditKey::home}}},
        {"delete", {code::ctrl}, down(53, {}, M::del), {}, {TextEditKey{false, true, EditKey::del}}},
        {"shift+delete cuts", {code::shift}, down(53, {}, M::del), {}, {TextEditKey{true, false, EditKey::cut}}},
        {"shift+insert pastes", {code::shift}, down(52, {}, M::insert), "pasted", {TextInsert{"pasted"}}},
        {"ctrl+insert copies", {code::right_ctrl}, down(52, {}, M::insert), {}, {TextEditKey{false, true, EditKey::copy}}},
        {"insert alone", {}, down(52, {}, M::insert), {}, {}},
        {"ctrl+a", {code::ctrl}, down(1, {}, M::other, U'a'), {}, {TextEditKey{false, true, EditKey::select_all}}},
        {"ctrl+shift+C", {code::ctrl, code::shift}, down(3, {}, M::other, U'C'), {},
         {TextEditKey{true, true, EditKey::copy}}},
        {"ctrl+x", {code::ctrl}, down(24, {}, M::other, U'x'), {}, {TextEditKey{false, true, EditKey::cut}}},
        {"ctrl+v", {code::ctrl}, down(22, {}, M::other, U'v'), "clip", {TextInsert{"clip"}}},
        {"ctrl+v, empty clipboard", {code::ctrl}, down(22, {}, M::other, U'v'), {}, {}},
        {"ctrl+q", {code::ctrl}, down(17, {}, M::other, U'q'), {}, {}},
        {"ctrl+alt+q types", {code::ctrl, code::right_alt}, down(17, "@", M::other, U'q'), {}, {TextInsert{"@"}}},
        {"tab types nothing", {}, down(49, "\t"), {}, {}},
        {"C1 control", {}, down(1, "a\xC2\x85"), {}, {}},
        {"non-control two-byte", {}, down(1, "\xC3\xA9"), {}, {TextInsert{"\xC3\xA9"}}},
        {"paste drops control characters", {code::ctrl}, down(22, {}, M::other, U'v'), "one\r\ntwo\t\x7F",
         {TextInsert{"onetwo"}}},
        {"paste of only controls", {code::shift}, down(52, {}, M::insert), "\n\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Input in;
        for (InputCode h : c.held) in.key(down(h), false, no_clipboard);
        const PasteSource clip = [&] { return c.clipboard; };
        in.key(c.key, true, clip);
        EXPECT_EQ(in.typed, c.typed);
        EXPECT_TRUE(in.is_held(c.key.code)) << "the key sets are filled while typing too";
    }

    // Repeats type as well; a text field that is not being edited gets nothing.
    Input in;
    in.key(down(1, "a"), false, no_clipboard);
    EXPECT_TRUE(in.typed.empty());
    window::KeyEvent again = down(1, "a");
    again.repeat = true;
    in.key(again, true, no_clipboard);
    EXPECT_EQ(in.typed, (std::vector<TextEdit>{TextInsert{"a"}}));
    in.reset_frame();
    EXPECT_TRUE(in.typed.empty());
}

}  // namespace
}  // namespace korvale
