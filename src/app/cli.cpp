#include "app/cli.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace korvale::cli {

std::vector<std::string> arguments(int argc, const char* const* argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] != nullptr ? argv[i] : "");
    return args;
}

std::optional<std::string> value_after(std::span<const std::string> args, std::string_view flag) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != flag) continue;
        if (i + 1 == args.size()) return std::nullopt;
        return args[i + 1];
    }
    return std::nullopt;
}

std::optional<float> float_option(std::span<const std::string> args, std::string_view flag) {
    const std::optional<std::string> text = value_after(args, flag);
    if (!text) return std::nullopt;
    std::string_view s = *text;
    // from_chars takes no '+'; a '+' in front of a sign is still refused below.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || s.front() == '+') return std::nullopt;
    float value = 0.0f;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    if (!std::isfinite(value) || value < 0.0f) return std::nullopt;
    return value == 0.0f ? 0.0f : value;
}

LineConditions line_conditions(std::span<const std::string> args, LineConditions project) {
    if (const auto v = float_option(args, "--delay")) project.delay_ms = *v;
    if (const auto v = float_option(args, "--jitter")) project.jitter_ms = *v;
    if (const auto v = float_option(args, "--loss")) project.loss = std::min(*v, 1.0f);
    return project;
}

std::optional<DirectJoin> direct_join(std::span<const std::string> args) {
    std::optional<std::string> address = value_after(args, "--connect");
    if (!address) return std::nullopt;
    return DirectJoin{std::move(*address), value_after(args, "--name").value_or("Player")};
}

}  // namespace korvale::cli
