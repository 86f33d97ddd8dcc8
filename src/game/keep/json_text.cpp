// The JSON text of kept parts: a parser that builds values without exceptions and refuses deep
// nesting and repeated keys, and a writer with a fixed layout.

#include "game/keep/keep.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <set>

namespace korvale::keep {

namespace {

using nlohmann::json;

// Builds the value from the parser's events. Every container open is on the stack; a new value goes
// into the innermost one, so pointers to open containers stay valid.
class Builder {
public:
    json root = nullptr;
    std::optional<Error> error = {};

    bool null() { return put(json(nullptr)); }
    bool boolean(bool b) { return put(json(b)); }
    bool number_integer(std::int64_t n) { return put(json(n)); }
    bool number_unsigned(std::uint64_t n) { return put(json(n)); }
    bool number_float(double d, const std::string&) { return put(json(d)); }
    bool string(std::string& s) { return put(json(std::move(s))); }
    bool binary(json::binary_t&) { return fail("binary values are not JSON"); }
    bool start_object(std::size_t) { return open(json::object()); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(std::string& k) {
        std::set<std::string>& seen = keys_.back();
        if (!seen.insert(k).second) return fail(fmt::format("duplicate field `{}`", k));
        key_ = std::move(k);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        // The library's text begins with its own tag in brackets; the rest is ours to show.
        std::string_view text = ex.what();
        if (const std::size_t end = text.find("] "); !text.empty() && text[0] == '[' && end != text.npos) {
            text.remove_prefix(end + 2);
        }
        return fail(std::string(text));
    }

private:
    std::vector<json*> open_ = {};
    std::vector<std::set<std::string>> keys_ = {};
    std::string key_ = {};

    bool fail(std::string text) {
        if (!error) error = Error{std::move(text)};
        return false;
    }
    json* put_value(json value) {
        if (open_.empty()) {
            root = std::move(value);
            return &root;
        }
        json& top = *open_.back();
        if (top.is_array()) {
            top.get_ref<json::array_t&>().push_back(std::move(value));
            return &top.get_ref<json::array_t&>().back();
        }
        json& slot = top.get_ref<json::object_t&>()[key_];
        slot = std::move(value);
        return &slot;
    }
    bool put(json value) {
        put_value(std::move(value));
        return true;
    }
    bool open(json container) {
        if (open_.size() >= max_json_depth) {
            return fail(fmt::format("it nests deeper than {} levels", max_json_depth));
        }
        open_.push_back(put_value(std::move(container)));
        keys_.emplace_back();
        return true;
    }
    bool close() {
        open_.pop_back();
        keys_.pop_back();
        return true;
    }
};

void write_string(std::string& out, const std::string& s) {
    out.push_back('"');
    for (const char c : s) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (byte < 0x20) {
                    out += fmt::format("\\u{:04x}", byte);
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

// A number the writers made from an f32 is exactly an f32: it is written in the f32's shortest form,
// any other in the double's. Negative zero keeps its point: "-0" would read back as the integer 0.
void write_float(std::string& out, double d) {
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    if (d == 0.0 && std::signbit(d)) {
        out += "-0.0";
        return;
    }
    char buffer[64];
    const auto f = static_cast<float>(d);
    const auto [end, ec] = static_cast<double>(f) == d ? std::to_chars(buffer, buffer + sizeof buffer, f)
                                                       : std::to_chars(buffer, buffer + sizeof buffer, d);
    out.append(buffer, ec == std::errc{} ? end : buffer);
}

void write_value(std::string& out, const json& value) {
    switch (value.type()) {
        case json::value_t::null:
        case json::value_t::discarded:
        case json::value_t::binary:
            out += "null";
            break;
        case json::value_t::boolean:
            out += value.get_ref<const json::boolean_t&>() ? "true" : "false";
            break;
        case json::value_t::number_integer:
            out += fmt::format("{}", value.get_ref<const json::number_integer_t&>());
            break;
        case json::value_t::number_unsigned:
            out += fmt::format("{}", value.get_ref<const json::number_unsigned_t&>());
            break;
        case json::value_t::number_float:
            write_float(out, value.get_ref<const json::number_float_t&>());
            break;
        case json::value_t::string:
            write_string(out, value.get_ref<const json::string_t&>());
            break;
        case json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const json& item : value.get_ref<const json::array_t&>()) {
                if (!first) out.push_back(',');
                first = false;
                write_value(out, item);
            }
            out.push_back(']');
            break;
        }
        case json::value_t::object: {
            // The object keeps its keys in a std::map of std::string: byte order.
            out.push_back('{');
            bool first = true;
            for (const auto& [key, item] : value.get_ref<const json::object_t&>()) {
                if (!first) out.push_back(',');
                first = false;
                write_string(out, key);
                out.push_back(':');
                write_value(out, item);
            }
            out.push_back('}');
            break;
        }
    }
}

}  // namespace

Result<nlohmann::json> parse_json(std::string_view text) {
    Builder builder;
    const bool ok = nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true);
    if (!ok || builder.error) return builder.error.value_or(Error{"it does not read as JSON"});
    return std::move(builder.root);
}

std::string write_json(const nlohmann::json& value) {
    std::string out;
    write_value(out, value);
    return out;
}

}  // namespace korvale::keep
