#include "input/actions.h"
#include "input/controls.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <thread>
#include <vector>

namespace korvale {
namespace {

// The list is process-wide, so one test walks it from empty to full.
TEST(NamedActions, BitsInOrderOfFirstUseUpToSixtyFour) {
    EXPECT_EQ(controls::action_bit("reload"), 1u);
    EXPECT_EQ(controls::action_bit("reload"), 1u);
    EXPECT_EQ(controls::action_bit("Reload"), 2u) << "names differ by case";
    EXPECT_EQ(controls::action_bit(""), 4u) << "an empty name takes a bit";

    // Threads registering the same names at once get the same bits.
    std::vector<std::uint64_t> seen(8 * 20);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &seen] {
            for (int i = 0; i < 20; ++i) seen[t * 20 + i] = controls::action_bit(fmt::format("a{}", i));
        });
    for (auto& th : threads) th.join();
    for (int t = 1; t < 8; ++t)
        for (int i = 0; i < 20; ++i) EXPECT_EQ(seen[t * 20 + i], seen[i]);

    for (int i = 20; i < 61; ++i) EXPECT_NE(controls::action_bit(fmt::format("a{}", i)), 0u);
    EXPECT_EQ(controls::action_bit("a60"), std::uint64_t{1} << 63);

    testing::internal::CaptureStderr();
    EXPECT_EQ(controls::action_bit("one too many"), 0u);
    EXPECT_FALSE(controls::down(~std::uint64_t{0}, "one too many"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "controls: more than 64 named actions; 'one too many' does nothing\n"
              "controls: more than 64 named actions; 'one too many' does nothing\n");
    EXPECT_EQ(controls::action_bit("reload"), 1u) << "earlier names keep their bits";
    EXPECT_TRUE(controls::down(3, "Reload"));

    Controls c;
    c.held = controls::action_bit("reload");
    EXPECT_TRUE(c.down("reload"));
    EXPECT_FALSE(c.just_pressed("reload"));
    EXPECT_FALSE(c.has_one_shot());
    c.pressed = controls::action_bit("");
    EXPECT_TRUE(c.just_pressed(""));
    EXPECT_TRUE(c.has_one_shot());
}

}  // namespace
}  // namespace korvale
