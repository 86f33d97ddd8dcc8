#pragma once
// Template filling and number lookup for the interface's bindings.
//
// Two kinds of placeholder live in element texts:
//   - text placeholders `{name}` (and key labels `{key NAME}`), filled by `fill_text_template` with a
//     lookup; a filled-in text has every brace doubled, so nothing inserted is ever read as a
//     placeholder again; "{{" is passed through for the numeric pass;
//   - numeric placeholders `{name}` and `{name:N}` (N decimals, at most 9: a 32-bit float has no more),
//     filled by `format_template`, which also turns "{{" and "}}" into single braces.
// Text from outside (players' names, host texts) must reach an element only through a looked-up value
// or `escape_braces`, never as template text.
//
// `UiValues` answers numbers by name for one open screen: its own values when it was opened with
// values, then the frame's bound values, then its own values, then the shared values; 0 otherwise.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "code/values.h"

namespace korvale {

struct UiValues {
    const NamedValues* screen_values = nullptr;  // the open screen's own numbers
    bool opened_with_values = false;
    const Values* bound = nullptr;          // the frame's bound values
    const SharedValues* shared = nullptr;   // the world's shared values

    float number(std::string_view name) const;
    // The trimmed text as a decimal number when it reads as one (sign, digits, fraction, exponent,
    // inf, nan), else `number` of the trimmed text.
    float operand(std::string_view text) const;
};

namespace bind {

using TextLookup = std::function<std::optional<std::string>(std::string_view inside)>;
using NumberLookup = std::function<float(std::string_view name)>;

std::string fill_text_template(std::string_view text, const TextLookup& lookup);
std::string format_template(std::string_view text, const NumberLookup& number);
bool has_braces(std::string_view text);
// Every '{' written "{{" and every '}' written "}}".
std::string escape_braces(std::string_view text);
// The text without white space at either end.
std::string_view trim(std::string_view text);
// A decimal floating-point number filling the whole (already trimmed) text, or none.
std::optional<float> read_decimal(std::string_view text);
// Whether a visible_when condition holds.
bool condition_holds(std::string_view condition, const UiValues& values);

}  // namespace bind
}  // namespace korvale
