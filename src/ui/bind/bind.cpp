#include "ui/bind/bind.h"

#include <array>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace korvale {

namespace {

template <class Map>
const typename Map::mapped_type* find_in(const Map& map, std::string_view name) {
    const auto it = map.find(name);
    return it == map.end() ? nullptr : &it->second;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Decimals of a numeric placeholder: a 32-bit float has no more than 9 that mean anything.
constexpr unsigned max_decimals = 9;

}  // namespace

float UiValues::number(std::string_view name) const {
    if (opened_with_values && screen_values)
        if (const float* v = find_in(*screen_values, name)) return *v;
    if (bound)
        if (const float* v = find_in(bound->numbers, name)) return *v;
    if (screen_values)
        if (const float* v = find_in(*screen_values, name)) return *v;
    if (shared)
        if (const float* v = find_in(shared->values, name)) return *v;
    return 0.0f;
}

float UiValues::operand(std::string_view text) const {
    const std::string_view t = bind::trim(text);
    if (const std::optional<float> v = bind::read_decimal(t)) return *v;
    return number(t);
}

namespace bind {

std::string_view trim(std::string_view text) {
    std::size_t a = 0, b = text.size();
    while (a < b && is_space(text[a])) ++a;
    while (b > a && is_space(text[b - 1])) --b;
    return text.substr(a, b - a);
}

std::optional<float> read_decimal(std::string_view text) {
    std::string_view t = text;
    bool negative = false;
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
        negative = t[0] == '-';
        t.remove_prefix(1);
    }
    if (t.empty() || t[0] == '+' || t[0] == '-') return std::nullopt;
    float v = 0.0f;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (end != t.data() + t.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Beyond the float range: the infinity or zero it stands for.
        double d = 0.0;
        const auto [e2, ec2] = std::from_chars(t.data(), t.data() + t.size(), d);
        if (e2 != t.data() + t.size() || (ec2 != std::errc{} && ec2 != std::errc::result_out_of_range))
            return std::nullopt;
        v = static_cast<float>(d);
    } else if (ec != std::errc{}) {
        return std::nullopt;
    }
    return negative ? -v : v;
}

bool has_braces(std::string_view text) {
    return text.find_first_of("{}") != std::string_view::npos;
}

std::string escape_braces(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        out.push_back(c);
        if (c == '{' || c == '}') out.push_back(c);
    }
    return out;
}

std::string fill_text_template(std::string_view text, const TextLookup& lookup) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t open = text.find('{', at);
        if (open == std::string_view::npos) break;
        out.append(text.substr(at, open - at));
        if (open + 1 < text.size() && text[open + 1] == '{') {
            out.append("{{");
            at = open + 2;
            continue;
        }
        const std::size_t close = text.find('}', open + 1);
        if (close != std::string_view::npos) {
            if (std::optional<std::string> got = lookup(trim(text.substr(open + 1, close - open - 1)))) {
                out.append(escape_braces(*got));
                at = close + 1;
                continue;
            }
        }
        out.push_back('{');
        at = open + 1;
    }
    if (at < text.size()) out.append(text.substr(at));
    return out;
}

std::string format_template(std::string_view text, const NumberLookup& number) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t brace = text.find_first_of("{}", at);
        if (brace == std::string_view::npos) break;
        out.append(text.substr(at, brace - at));
        const char c = text[brace];
        if (brace + 1 < text.size() && text[brace + 1] == c) {
            out.push_back(c);
            at = brace + 2;
            continue;
        }
        const std::size_t close = c == '{' ? text.find('}', brace + 1) : std::string_view::npos;
        if (close == std::string_view::npos) {
            out.push_back(c);
            at = brace + 1;
            continue;
        }
        const std::string_view inside = text.substr(brace + 1, close - brace - 1);
        const std::size_t colon = inside.find(':');
        const std::string_view name = trim(inside.substr(0, colon));
        unsigned decimals = 0;
        if (colon != std::string_view::npos) {
            const std::string_view digits = trim(inside.substr(colon + 1));
            unsigned long long n = 0;
            const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
            if (ec == std::errc{} && end == digits.data() + digits.size()) {
                decimals = n > max_decimals ? max_decimals : static_cast<unsigned>(n);
            } else if (ec == std::errc::result_out_of_range) {
                decimals = max_decimals;
            }
        }
        const double x = number(name);
        if (std::isnan(x)) {
            out.append("NaN");
        } else if (std::isinf(x)) {
            out.append(x < 0 ? "-inf" : "inf");
        } else {
            const double shown = std::round(std::pow(10.0, decimals) * x) == 0.0 ? 0.0 : x;
            fmt::format_to(std::back_inserter(out), "{:.{}f}", shown, decimals);
        }
        at = close + 1;
    }
    if (at < text.size()) out.append(text.substr(at));
    return out;
}

bool condition_holds(std::string_view condition, const UiValues& values) {
    static constexpr std::array<std::string_view, 6> ops = {">=", "<=", "==", "!=", ">", "<"};
    for (std::size_t k = 0; k < ops.size(); ++k) {
        const std::size_t at = condition.find(ops[k]);
        if (at == std::string_view::npos) continue;
        const float a = values.operand(condition.substr(0, at));
        const float b = values.operand(condition.substr(at + ops[k].size()));
        switch (k) {
        case 0: return a >= b;
        case 1: return a <= b;
        case 2: return a == b;
        case 3: return !(a == b);
        case 4: return a > b;
        default: return a < b;
        }
    }
    const std::string_view t = trim(condition);
    if (!t.empty() && t[0] == '!') return values.operand(t.substr(1)) == 0.0f;
    return values.operand(t) != 0.0f;
}

}  // namespace bind
}  // namespace korvale
