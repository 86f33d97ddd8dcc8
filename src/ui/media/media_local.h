#pragma once
// Internals shared by the media sources.

#include <cstddef>
#include <string_view>

#include "base/utf8.h"

namespace korvale::media_detail {

// The character at byte `pos` of a text, moving `pos` past it. A maximal invalid part counts as one
// character U+FFFD (which draws as '?'), so every text walks in finite steps.
inline char32_t next_code_point(std::string_view s, std::size_t& pos) {
    const auto c = static_cast<unsigned char>(s[pos]);
    if (c < 0x80) {
        ++pos;
        return c;
    }
    const utf8::Decoded d = utf8::decode(s, pos);
    if (d.length == 0) {
        pos += utf8::invalid_length(s, pos);
        return 0xFFFD;
    }
    pos += d.length;
    return d.code_point;
}

}  // namespace korvale::media_detail
