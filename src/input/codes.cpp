#include "input/codes.h"

namespace korvale {

const std::array<CodeName, 97> key_names = {{
    {"A", 1},          {"B", 2},          {"C", 3},           {"D", 4},           {"E", 5},
    {"F", 6},          {"G", 7},          {"H", 8},           {"I", 9},           {"J", 10},
    {"K", 11},         {"L", 12},         {"M", 13},          {"N", 14},          {"O", 15},
    {"P", 16},         {"Q", 17},         {"R", 18},          {"S", 19},          {"T", 20},
    {"U", 21},         {"V", 22},         {"W", 23},          {"X", 24},          {"Y", 25},
    {"Z", 26},         {"0", 27},         {"1", 28},          {"2", 29},          {"3", 30},
    {"4", 31},         {"5", 32},         {"6", 33},          {"7", 34},          {"8", 35},
    {"9", 36},         {"Up", 37},        {"Down", 38},       {"Left", 39},       {"Right", 40},
    {"Space", 41},     {"Shift", 42},     {"Ctrl", 43},       {"Alt", 44},        {"RightShift", 45},
    {"RightCtrl", 46}, {"RightAlt", 47},  {"Enter", 48},      {"Tab", 49},        {"CapsLock", 50},
    {"Backspace", 51}, {"Insert", 52},    {"Delete", 53},     {"Home", 54},       {"End", 55},
    {"PageUp", 56},    {"PageDown", 57},  {"Minus", 58},      {"Equal", 59},      {"Comma", 60},
    {"Period", 61},    {"Slash", 62},     {"Backslash", 63},  {"IntlBackslash", 64}, {"Semicolon", 65},
    {"Quote", 66},     {"Backquote", 67}, {"BracketLeft", 68}, {"BracketRight", 69}, {"Numpad0", 70},
    {"Numpad1", 71},   {"Numpad2", 72},   {"Numpad3", 73},    {"Numpad4", 74},    {"Numpad5", 75},
    {"Numpad6", 76},   {"Numpad7", 77},   {"Numpad8", 78},    {"Numpad9", 79},    {"NumpadAdd", 80},
    {"NumpadSubtract", 81}, {"NumpadMultiply", 82}, {"NumpadDivide", 83}, {"NumpadDecimal", 84},
    {"NumpadEnter", 85}, {"F1", 86},      {"F2", 87},         {"F3", 88},         {"F4", 89},
    {"F5", 90},        {"F6", 91},        {"F7", 92},         {"F8", 93},         {"F9", 94},
    {"F10", 95},       {"F11", 96},       {"F12", 97},
}};

const std::array<CodeName, 8> mouse_names = {{
    {"MouseLeft", 98},
    {"MouseRight", 99},
    {"MouseMiddle", 100},
    {"MouseBack", 101},
    {"MouseForward", 102},
    {"WheelUp", 103},
    {"WheelDown", 104},
    {"None", 105},
}};

namespace input {

std::optional<std::string_view> key_name(InputCode c) {
    if (code::is_key(c)) return key_names[c - 1].name;
    if (c >= code::mouse_left && c <= code::none) return mouse_names[c - code::mouse_left].name;
    return std::nullopt;
}

}  // namespace input
}  // namespace korvale
