#pragma once
// Internals shared by the media sources.

#include <cstddef>
#include <string_view>

namespace korvale::media_detail {

// The code point at byte `pos` of a UTF-8 text, moving `pos` past it. A byte that does not begin a
// well-formed sequence counts as one character U+FFFD, so every text walks in finite steps.
inline char32_t next_code_point(std::string_view s, std::size_t& pos) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = b(pos);
    std::size_t len = 0;
    char32_t cp = 0;
    if (c < 0x80) {
        ++pos;
        return c;
    } else if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07;
    } else {
        ++pos;
        return 0xFFFD;
    }
    if (pos + len > s.size()) {
        ++pos;
        return 0xFFFD;
    }
    for (std::size_t i = 1; i < len; ++i) {
        if ((b(pos + i) & 0xC0) != 0x80) {
            ++pos;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b(pos + i) & 0x3F);
    }
    pos += len;
    return cp;
}

}  // namespace korvale::media_detail
