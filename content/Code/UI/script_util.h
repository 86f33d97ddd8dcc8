#pragma once
// Small helpers that several interface scripts share. Scripts keep every piece of state in the screen
// values of their own open screen, so a helper here never holds state either.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "ui/runtime/runtime.h"

namespace korvale::content::ui_script {

// A screen value read as a whole number: truncated toward zero; negative or not a number as 0.
inline std::size_t whole(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 4294967295.0f) return 4294967295u;
    return static_cast<std::size_t>(v);
}

// The text without white space (space, tab, line feed, carriage return, vertical tab, form feed) at
// either end.
inline std::string trimmed(std::string_view text) {
    constexpr std::string_view space = " \t\n\r\v\f";
    const std::size_t first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(space);
    return std::string(text.substr(first, last - first + 1));
}

// An element name of a numbered row: the prefix and the number ("Line_" and 3 give "Line_3").
inline std::string numbered(std::string_view prefix, std::size_t i) { return std::string(prefix) + std::to_string(i); }

// The number after `prefix` in an element's name: decimal digits with an optional '+' before them and
// nothing after; none when the name has another prefix, the rest is not such a number or it does not fit.
inline std::optional<std::size_t> number_after(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix)) return std::nullopt;
    std::string_view digits = name.substr(prefix.size());
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
    std::size_t n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return n;
}

// The number after `prefix` in the focused element's name, as `number_after` reads it.
inline std::optional<std::size_t> focused_number(const OpenScreen& screen, std::string_view prefix) {
    const std::optional<std::string> focused = screen.focused_name();
    if (!focused) return std::nullopt;
    return number_after(*focused, prefix);
}

// Rounds halves away from zero, as the interface rounds.
inline long long round_half_away(double v) { return static_cast<long long>(std::round(v)); }

inline float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// 0 below edge0, 1 above edge1, the smooth cubic between.
inline float smoothstep(float edge0, float edge1, float x) {
    const float t = clamp01((x - edge0) / (edge1 - edge0));
    return t * t * (3.0f - 2.0f * t);
}

// The part after the whole number (frac(-0.25) = 0.75).
inline float frac(float v) { return v - std::floor(v); }

constexpr float pi = 3.14159265358979f;
inline float degrees(float radians) { return radians * (180.0f / pi); }

// A point read from three bound numbers "{name}_x", "{name}_y" and "{name}_z".
inline Vec3 bound_point(const Values& bound, std::string_view name) {
    const std::string n(name);
    return Vec3{bound.number(n + "_x"), bound.number(n + "_y"), bound.number(n + "_z")};
}

// The handlers several screens share: the top screen that takes input closes (Back), or this one does.
inline void go_back(UiScriptContext& ctx) { ctx.commands.back(); }
inline void close_this(UiScriptContext& ctx) { ctx.commands.close_instance(ctx.screen.id); }

// The laid-out size of an element when both sides are above 1 pixel.
inline std::optional<std::array<float, 2>> usable_size(const OpenScreen& screen, std::string_view name) {
    const std::optional<std::array<float, 2>> size = screen.element_size(name);
    if (!size || !((*size)[0] > 1.0f) || !((*size)[1] > 1.0f)) return std::nullopt;
    return size;
}

}  // namespace korvale::content::ui_script
