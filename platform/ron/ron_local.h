#pragma once
// Internals shared by the reader and the writer. UTF-8 decoding and encoding are base/utf8.h's.

namespace korvale::ron {

// Whether the writer may put the character into a quoted text as it is. Control characters and the
// invisible format characters are written as \u{..} so a saved file shows what it holds.
inline bool is_printable(char32_t c) {
    if (c < 0x20 || c == 0x7f) return false;
    if (c >= 0x80 && c <= 0x9f) return false;
    if (c == 0xad || (c >= 0x200b && c <= 0x200f) || (c >= 0x2028 && c <= 0x202e) ||
        (c >= 0x2060 && c <= 0x2064) || c == 0xfeff || (c >= 0xfff9 && c <= 0xfffb) || c == 0xfffe ||
        c == 0xffff)
        return false;
    return true;
}

}  // namespace korvale::ron
