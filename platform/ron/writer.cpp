// The readable layout: CRLF line ends, four blanks per level, ": " after keys, a "," after every field
// or entry, no record names, no line break at the end. Lists, maps and records put one element on each
// line; tuples stay on one line, and a one-element tuple (a newtype) wraps its element in parentheses
// without a line break, so `Rebinds({..})` reads "({" on its first line.

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "base/utf8.h"
#include "platform/ron/ron.h"
#include "platform/ron/ron_local.h"

namespace korvale::ron {
namespace {

constexpr std::string_view line_end = "\r\n";

void indent(std::string& out, int level) {
    out.append(static_cast<std::size_t>(level) * 4, ' ');
}

void append_escaped_char(std::string& out, char32_t c) {
    switch (c) {
        case '"':
            out += "\\\"";
            return;
        case '\\':
            out += "\\\\";
            return;
        case '\t':
            out += "\\t";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\0':
            out += "\\0";
            return;
        case '\'':
            out += "\\'";
            return;
        default:
            break;
    }
    if (!is_printable(c)) {
        fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        return;
    }
    utf8::append(out, c);
}

template <class F>
std::string format_shortest(F f) {
    if (std::isnan(f)) return "NaN";
    if (std::isinf(f)) return f < 0 ? "-inf" : "inf";
    // The shortest digits that read back as the same float come from the scientific form; they are then
    // laid out without an exponent, so 1e20 is written as 100000000000000000000.0.
    char buf[64];  // enough for a double's 17 digits, sign and exponent
    const auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    const std::size_t e = sci.find('e');
    std::string digits;
    bool negative = false;
    for (char c : sci.substr(0, e)) {
        if (c == '-') negative = true;
        if (c >= '0' && c <= '9') digits += c;
    }
    int exponent = 0;
    std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
    // digits d0 d1 d2 ... stand for d0.d1d2... x 10^exponent.
    const int point = exponent + 1;  // digits before the decimal point
    std::string s = negative ? "-" : "";
    if (point <= 0) {
        s += "0.";
        s.append(static_cast<std::size_t>(-point), '0');
        s += digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        s += digits;
        s.append(static_cast<std::size_t>(point) - digits.size(), '0');
        s += ".0";
    } else {
        s.append(digits, 0, static_cast<std::size_t>(point));
        s += '.';
        s.append(digits, static_cast<std::size_t>(point));
    }
    return s;
}

void write_value(std::string& out, const Value& v, int level) {
    using K = Value::Kind;
    switch (v.kind()) {
        case K::unit:
            out += "()";
            return;
        case K::boolean:
            out += v.as_bool() ? "true" : "false";
            return;
        case K::integer:
            fmt::format_to(std::back_inserter(out), "{}", v.as_i64());
            return;
        case K::unsigned_integer:
            fmt::format_to(std::back_inserter(out), "{}", v.as_u64());
            return;
        case K::float32:
            out += format_f32(v.as_f32());
            return;
        case K::float64:
            out += format_shortest(v.as_f64());
            return;
        case K::character:
            out += '\'';
            append_escaped_char(out, v.as_char());
            out += '\'';
            return;
        case K::string:
            append_quoted(out, v.text());
            return;
        case K::word:
            out += v.name();
            return;
        case K::none:
            out += "None";
            return;
        case K::some:
            out += "Some(";
            if (!v.items().empty()) write_value(out, v.items().front(), level);
            out += ')';
            return;
        case K::tuple:
            out += '(';
            for (std::size_t i = 0; i < v.items().size(); ++i) {
                if (i > 0) out += ", ";
                write_value(out, v.items()[i], level);
            }
            out += ')';
            return;
        case K::list:
            if (v.items().empty()) {
                out += "[]";
                return;
            }
            out += '[';
            out += line_end;
            for (const Value& item : v.items()) {
                indent(out, level + 1);
                write_value(out, item, level + 1);
                out += ',';
                out += line_end;
            }
            indent(out, level);
            out += ']';
            return;
        case K::map:
        case K::record: {
            const bool is_map = v.kind() == K::map;
            if (v.entries().empty()) {
                out += is_map ? "{}" : "()";
                return;
            }
            out += is_map ? '{' : '(';
            out += line_end;
            for (const Entry& e : v.entries()) {
                indent(out, level + 1);
                if (is_map) {
                    write_value(out, e.key, level + 1);
                } else {
                    out += e.key.name();
                }
                out += ": ";
                write_value(out, e.value, level + 1);
                out += ',';
                out += line_end;
            }
            indent(out, level);
            out += is_map ? '}' : ')';
            return;
        }
    }
}

}  // namespace

std::string format_f32(float f) {
    return format_shortest(f);
}

void append_quoted(std::string& out, std::string_view text) {
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        if (b >= 0x20 && b < 0x7f && b != '"' && b != '\\' && b != '\'') {
            // Runs of plain ASCII go out in one piece.
            std::size_t j = i + 1;
            while (j < text.size()) {
                const unsigned char n = static_cast<unsigned char>(text[j]);
                if (n < 0x20 || n >= 0x7f || n == '"' || n == '\\' || n == '\'') break;
                ++j;
            }
            out.append(text.substr(i, j - i));
            i = j;
            continue;
        }
        const auto [c, n] = utf8::decode(text, i);
        if (n == 0) {
            // Not UTF-8: each maximal invalid part is written as one replacement character so the
            // output stays readable text.
            out += "\\u{fffd}";
            i += utf8::invalid_length(text, i);
            continue;
        }
        append_escaped_char(out, c);
        i += n;
    }
    out += '"';
}

std::string write_readable(const Value& value) {
    std::string out;
    write_value(out, value, 0);
    return out;
}

}  // namespace korvale::ron
