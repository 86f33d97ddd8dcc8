#pragma once
// One frame's keyboard and mouse state.
//
// The event handler feeds window events in between two redraws (`key`, `button`, `wheel`,
// `set_cursor`, `add_motion`, `focus_lost`); the frame reads the state and then calls `reset_frame`,
// which clears what belongs to one frame and keeps what is held. A key that goes down and up between
// two redraws is pressed in the next frame but not held.
//
// The left and right buttons live in flags, the middle, back and forward buttons in the button sets;
// `is_held` and `just_pressed` hide the difference. A wheel turn counts as held and pressed in the
// frame it happens.
//
// While an interface text field is being edited, key presses also append `TextEdit`s to `typed`.
// Inserted text never holds a control character (code points below 32 and 127..159): typed text that
// holds one inserts nothing, pasted text has them removed.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <glm/vec2.hpp>

#include "input/codes.h"
#include "platform/window/window.h"

namespace korvale {

enum class EditKey : std::uint8_t { left, right, home, end, backspace, del, select_all, copy, cut };

struct TextEditKey {
    bool shift = false;
    bool ctrl = false;
    EditKey key = EditKey::left;
    bool operator==(const TextEditKey&) const = default;
};

struct TextInsert {
    std::string text;
    bool operator==(const TextInsert&) const = default;
};

using TextEdit = std::variant<TextEditKey, TextInsert>;

// A set of input codes (0..127), constant-time and allocation-free.
class CodeSet {
public:
    bool contains(InputCode c) const { return c < 128 && (bits_[c >> 6] >> (c & 63) & 1) != 0; }
    // Returns whether the code was new.
    bool insert(InputCode c) {
        if (c >= 128 || contains(c)) return false;
        bits_[c >> 6] |= std::uint64_t{1} << (c & 63);
        return true;
    }
    void erase(InputCode c) {
        if (c < 128) bits_[c >> 6] &= ~(std::uint64_t{1} << (c & 63));
    }
    void clear() { bits_[0] = bits_[1] = 0; }
    bool empty() const { return (bits_[0] | bits_[1]) == 0; }
    bool operator==(const CodeSet&) const = default;

private:
    std::uint64_t bits_[2] = {0, 0};
};

// Gives the clipboard's text for a paste, or none.
using PasteSource = std::function<std::optional<std::string>()>;

struct Input {
    std::vector<TextEdit> typed;
    CodeSet keys_held;        // key codes 1..97
    CodeSet keys_pressed;     // key codes that went down this frame
    CodeSet buttons_held;     // 100, 101, 102
    CodeSet buttons_pressed;  // 100, 101, 102 that went down this frame
    glm::vec2 mouse_motion{0.0f, 0.0f};  // raw device units summed over the frame, only while grabbed
    std::optional<glm::vec2> cursor;     // window pixels; none outside the window
    float wheel = 0.0f;                  // lines this frame, positive up
    bool left_held = false;
    bool right_held = false;
    bool right_pressed = false;
    bool mouse_moved = false;
    bool left_pressed = false;
    bool left_released = false;

    bool is_held(InputCode c) const;
    bool just_pressed(InputCode c) const;
    bool alt_held() const;
    bool any_held(std::span<const InputCode> keys) const;
    bool any_pressed(std::span<const InputCode> keys) const;
    // any_held(positive) - any_held(negative): 1, 0 or -1.
    float axis(std::span<const InputCode> positive, std::span<const InputCode> negative) const;

    void set_cursor(std::optional<glm::vec2> position);

    // A key event other than the handler's own Escape and Enter. Keys without a code are ignored.
    // `typing`: an interface text field is being edited; `paste` is asked only for a paste.
    void key(const window::KeyEvent& event, bool typing, const PasteSource& paste);
    void button(window::MouseButton button, bool pressed);
    void wheel_turn(const window::event::Wheel& turn);
    // Raw mouse motion; the handler calls it only while the cursor is grabbed.
    void add_motion(float dx, float dy);
    void focus_lost();
    void reset_frame();
};

namespace input {
// Whether a UTF-8 text holds a control character (below 32, or 127..159).
bool has_control_character(std::string_view text);
// The text without its control characters.
std::string without_control_characters(std::string_view text);
}  // namespace input

}  // namespace korvale
