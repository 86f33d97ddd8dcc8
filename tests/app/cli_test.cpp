#include "app/cli.h"

#include <gtest/gtest.h>

#include <cmath>

namespace korvale {
namespace {

std::vector<std::string> split(std::string_view line) {
    std::vector<std::string> out;
    while (!line.empty()) {
        const std::size_t at = line.find(' ');
        out.emplace_back(line.substr(0, at));
        if (at == std::string_view::npos) break;
        line.remove_prefix(at + 1);
    }
    return out;
}

TEST(CommandLine, FloatOptions) {
    struct Case {
        const char* line;
        const char* flag;
        std::optional<float> value;
    };
    const Case cases[] = {
        {"game --loss 0.25", "--loss", 0.25f},
        {"game --loss 2", "--loss", 2.0f},  // the caller caps loss at 1
        {"game --loss -0.5", "--loss", std::nullopt},
        {"game --delay 1e3", "--delay", 1000.0f},
        {"game --delay +5", "--delay", 5.0f},
        {"game --delay inf", "--delay", std::nullopt},
        {"game --delay Infinity", "--delay", std::nullopt},
        {"game --delay nan", "--delay", std::nullopt},
        {"game --delay abc", "--delay", std::nullopt},
        {"game --delay 5ms", "--delay", std::nullopt},
        {"game --delay", "--delay", std::nullopt},
        {"game --delay 10 --delay 20", "--delay", 10.0f},
        {"game --Delay 10", "--delay", std::nullopt},
        {"game --delay --jitter 5", "--delay", std::nullopt},
        {"game --delay --jitter 5", "--jitter", 5.0f},
        {"game --delay 1e50", "--delay", std::nullopt},
        {"game --delay -0", "--delay", 0.0f},
        {"game --delay 1e-50", "--delay", 0.0f},  // below a float's range: zero
        {"game --delay 1e-400", "--delay", 0.0f},
        {"game --delay -1e-50", "--delay", 0.0f},
        {"game --delay 1e-40", "--delay", 1e-40f},
        {"game --delay 1e400", "--delay", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto args = split(c.line);
        const std::optional<float> got = cli::float_option(args, c.flag);
        EXPECT_EQ(got, c.value);
        if (got) {
            EXPECT_FALSE(std::signbit(*got));
        }
    }
}

TEST(CommandLine, ValueAfter) {
    const auto args = split("--connect game --connect 1.2.3.4:5 --name");
    EXPECT_EQ(cli::value_after(args, "--connect"), "game") << "the first occurrence wins, even the program's path";
    EXPECT_EQ(cli::value_after(args, "--name"), std::nullopt);
    EXPECT_EQ(cli::value_after(args, "game"), "--connect");
    const char* argv[] = {"korvale", "--name", "Ann Lee"};
    EXPECT_EQ(cli::value_after(cli::arguments(3, argv), "--name"), "Ann Lee");
}

TEST(CommandLine, LineConditionsAndJoin) {
    const LineConditions project{.delay_ms = 50, .jitter_ms = 10, .loss = 0.1f};
    struct Case {
        const char* line;
        LineConditions conditions;
        std::optional<cli::DirectJoin> join;
    };
    const Case cases[] = {
        {"game", project, std::nullopt},
        {"game --loss 2 --delay 0", {0, 10, 1.0f}, std::nullopt},
        {"game --jitter 5 --loss -1 --delay x", {50, 5, 0.1f}, std::nullopt},
        {"game --connect", project, std::nullopt},
        {"game --name Ann", project, std::nullopt},
        {"game --connect 10.0.0.1:4000", project, cli::DirectJoin{"10.0.0.1:4000", "Player"}},
        {"game --connect 10.0.0.1:4000 --name", project, cli::DirectJoin{"10.0.0.1:4000", "Player"}},
        {"game --name Ann --connect h:1", project, cli::DirectJoin{"h:1", "Ann"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto args = split(c.line);
        EXPECT_EQ(cli::line_conditions(args, project), c.conditions);
        EXPECT_EQ(cli::direct_join(args), c.join);
    }
}

}  // namespace
}  // namespace korvale
