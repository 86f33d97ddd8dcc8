#pragma once
// Text editing of interface text fields, and the Unicode rules of interface texts.
//
// Texts are UTF-8; positions here are characters (code points), never bytes, so an edit never splits a
// character. A byte sequence that is not well-formed counts as one character (U+FFFD) when decoded.
//
// Word characters (word jumps, double-click selection): A..Z, a..z, 0..9, and from U+00AA up every
// character that Unicode calls alphabetic or numeric (through ICU).
//
// Typed text goes through the field's `allowed` filter (ui::is_allowed) and the room its
// `max_length` leaves (max(max_length, 1) minus the characters outside the selection) whether it was
// typed or pasted: `edit::apply` treats both alike.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "input/input.h"
#include "ui/kind.h"
#include "ui/screen.h"

namespace korvale {

// The editing state of one open screen's focused text field.
struct EditState {
    ElementPath path;         // the edited TextInput
    std::size_t caret = 0;    // characters
    std::size_t anchor = 0;   // the selection runs between anchor and caret
    float scroll = 0.0f;      // font units the text is shifted left by
    float blink = 0.0f;       // seconds since the caret last moved
    bool mouse_selecting = false;

    // A new state for a field holding `text`: caret at its end, anchor 0 (the whole text selected).
    static EditState for_text(ElementPath path, std::string_view text);

    std::size_t selection_start() const { return caret < anchor ? caret : anchor; }
    std::size_t selection_end() const { return caret < anchor ? anchor : caret; }

    bool operator==(const EditState&) const = default;
};

namespace edit {

// The characters of a UTF-8 text as `utf8::next_character` walks it (each maximal ill-formed part one
// U+FFFD), and back. Counts and byte offsets of characters are `utf8::character_count` and
// `utf8::byte_of_character`, the font's own rule.
std::u32string chars(std::string_view text);
std::string to_utf8(std::u32string_view chars);

bool is_word_char(char32_t c);

// From the caret left past non-word characters, then to the start of that word; 0 in a hidden field.
std::size_t word_left(std::u32string_view chars, std::size_t caret, bool hidden);
// From the caret right past the word, then past non-word characters; the length in a hidden field.
std::size_t word_right(std::size_t caret, std::size_t length, std::u32string_view chars, bool hidden);
// Replaces characters [start, end) of `text` by `inserted`; caret and anchor both stand after it.
void replace_chars(EditState& state, std::string& text, std::size_t start, std::size_t end,
                   std::string_view inserted);
// Caret and anchor limited to the text's length.
void clamp(EditState& state, std::string_view text);

// The characters of `text` that `allowed` lets through.
std::string filter(TextAllowed allowed, std::string_view text);

// Applies one frame's typed input to the field's text in order (typed text, editing keys). Copy and
// Cut of a non-hidden field's selection append the selected text to `copies`. Every entry restarts
// the blink clock. Returns whether the text changed.
bool apply(EditState& state, std::string& text, const TextInputProps& props, std::span<const TextEdit> typed,
           std::vector<std::string>& copies);

// Full Unicode upper-casing (ß becomes SS); ill-formed bytes become U+FFFD.
std::string upper(std::string_view text);
// Full Unicode lower-casing, likewise.
std::string lower(std::string_view text);
// A class name with a space put between a lower-case letter or digit and the upper-case letter after
// it: PumpJack gives "Pump Jack", Truck2Trailer "Truck2 Trailer".
std::string split_class_name(std::string_view name);

}  // namespace edit
}  // namespace korvale
