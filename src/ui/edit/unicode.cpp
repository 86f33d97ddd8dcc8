// The ICU side of edit.h: word characters, upper-casing and the class-name split.

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "base/utf8.h"
#include "ui/edit/edit.h"

namespace korvale::edit {

bool is_word_char(char32_t c) {
    if ((c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9')) return true;
    if (c < 170 || c > 0x10FFFF) return false;
    const auto u = static_cast<UChar32>(c);
    return u_hasBinaryProperty(u, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(u) & U_GC_N_MASK) != 0;
}

std::string upper(std::string_view text) {
    const std::string clean = utf8::lossy(text);
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(clean.data(), static_cast<int32_t>(clean.size())));
    s.toUpper(icu::Locale::getRoot());
    std::string out;
    s.toUTF8String(out);
    return out;
}

std::string lower(std::string_view text) {
    const std::string clean = utf8::lossy(text);
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(clean.data(), static_cast<int32_t>(clean.size())));
    s.toLower(icu::Locale::getRoot());
    std::string out;
    s.toUTF8String(out);
    return out;
}

std::string split_class_name(std::string_view name) {
    std::string out;
    bool after_lower_or_digit = false;
    for (const char32_t c : chars(name)) {
        const auto u = static_cast<UChar32>(c);
        if (after_lower_or_digit && u_isupper(u)) out.push_back(' ');
        utf8::append(out, c);
        after_lower_or_digit = u_islower(u) || u_isdigit(u);
    }
    return out;
}

}  // namespace korvale::edit
