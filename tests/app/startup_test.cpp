#include "app/app.h"

#include "assets/content_index.h"

#include <gtest/gtest.h>

#include <thread>

namespace korvale {
namespace {

TEST(StartUp, TheMapChoice) {
    const auto entry = [](const char* name, ContentKind kind) {
        return ContentEntry{.path = std::string("Maps/") + name + ".map.ron", .name = name, .kind = kind};
    };
    struct Case {
        const char* name;
        std::vector<ContentEntry> entries;
        const char* wanted;
        const char* chosen;  // null: the fatal text
    };
    const Case cases[] = {
        {"the named map", {entry("Canyon", ContentKind::Map), entry("Dunes", ContentKind::Map)}, "Canyon", "Canyon"},
        {"else Dunes", {entry("Canyon", ContentKind::Map), entry("Dunes", ContentKind::Map)}, "Nowhere", "Dunes"},
        {"else the first map", {entry("Zed", ContentKind::Class), entry("Canyon", ContentKind::Map)}, "Nowhere", "Canyon"},
        {"no map at all", {entry("Dunes", ContentKind::Class)}, "Dunes", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ContentIndex index;
        index.entries = c.entries;
        const Result<std::filesystem::path> got = choose_map(index, c.wanted);
        if (c.chosen == nullptr) {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error(), "no map assets in content/Maps");
        } else {
            ASSERT_TRUE(got.ok()) << got.error();
            EXPECT_EQ(got.value(), std::string("Maps/") + c.chosen + ".map.ron");
        }
    }
}

TEST(StartUp, TheReportListsTheStagesInOrderWithWholeMilliseconds) {
    StartupTimes times;
    times.started = StartupTimes::Clock::now() - std::chrono::microseconds(2600);
    times.last = times.started;
    times.mark("GPU + window surface");
    times.last = times.started + std::chrono::microseconds(2600 + 1400);
    times.mark("content scan");
    const std::string line = times.report();
    ASSERT_EQ(times.stages.size(), 2u);
    EXPECT_EQ(times.stages[0].first, "GPU + window surface");
    EXPECT_EQ(line.rfind("game startup: ", 0), 0u) << line;
    EXPECT_NE(line.find(" ms total = GPU + window surface "), std::string::npos) << line;
    EXPECT_NE(line.find(" ms | content scan "), std::string::npos) << line;
    EXPECT_EQ(line.find('.'), std::string::npos) << "no decimals: " << line;
}

}  // namespace
}  // namespace korvale
