#pragma once
// Input codes: one byte naming a keyboard key by its physical position or a mouse input.
//
//   1..97    keyboard keys, in the order of `key_names` (A..Z, 0..9, arrows, Space, modifiers, ... F12)
//   98..104  MouseLeft, MouseRight, MouseMiddle, MouseBack, MouseForward, WheelUp, WheelDown
//   105      None: no input, never held or pressed; it marks an empty slot of a key list
//   0        no key either; never stored
//
// A key's code is its position on the keyboard, the same on every layout. The two name tables are in
// code order; other code scans them in that order (the first input that went down, key-name lookups).

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace korvale {

using InputCode = std::uint8_t;

namespace code {
constexpr InputCode first_key = 1;
constexpr InputCode last_key = 97;
constexpr InputCode space = 41;
constexpr InputCode shift = 42;
constexpr InputCode ctrl = 43;
constexpr InputCode alt = 44;
constexpr InputCode right_shift = 45;
constexpr InputCode right_ctrl = 46;
constexpr InputCode right_alt = 47;
constexpr InputCode enter = 48;
constexpr InputCode delete_key = 53;
constexpr InputCode mouse_left = 98;
constexpr InputCode mouse_right = 99;
constexpr InputCode mouse_middle = 100;
constexpr InputCode mouse_back = 101;
constexpr InputCode mouse_forward = 102;
constexpr InputCode wheel_up = 103;
constexpr InputCode wheel_down = 104;
constexpr InputCode none = 105;

constexpr bool is_key(InputCode c) { return c >= first_key && c <= last_key; }
}  // namespace code

struct CodeName {
    std::string_view name;
    InputCode code;
};

// The 97 keys, in code order (row i holds code i + 1).
extern const std::array<CodeName, 97> key_names;
// The mouse inputs and None, codes 98..105 in order.
extern const std::array<CodeName, 8> mouse_names;

namespace input {
// The table name of a code: keys from the key table, 98 and up from the mouse table; none otherwise.
std::optional<std::string_view> key_name(InputCode code);
}  // namespace input

}  // namespace korvale
