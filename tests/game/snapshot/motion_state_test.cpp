#include "game/snapshot/motion_state.h"

#include "bits/bits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace korvale {
namespace {

constexpr float pi = std::numbers::pi_v<float>;

MotionState round_trip(const MotionState& m, std::uint8_t level, std::uint64_t* bits = nullptr) {
    bits::BitWriter w;
    MotionState::write_bits_at_level(w, m, level);
    if (bits) *bits = w.count();
    bits::BitReader r(w.bytes());
    auto back = MotionState::read_bits(r);
    EXPECT_TRUE(back.ok()) << back.error();
    return back.ok() ? *back : MotionState{};
}

TEST(MotionState, PrecisionLevelOfAWeight) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float weight;
        std::uint8_t level;
    } cases[] = {
        {0.5f, 3},
        {0.51f, 2},
        {2.0f, 2},
        {8.0f, 1},
        {8.5f, 0},
        {100.0f, 0},
        {inf, 0},
        // The smallest weights: 0.5 / w overflows to infinity, and every step fits.
        {std::numeric_limits<float>::denorm_min(), 3},
        {1e-30f, 3},
        // No positive 0.5 / w: no step fits.
        {0.0f, 0},
        {-0.0f, 0},
        {-1.0f, 0},
        {-inf, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {-std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.weight);
        EXPECT_EQ(MotionState::precision_level(c.weight), c.level);
    }
}

TEST(MotionState, PositionsAtEachLevel) {
    struct Case {
        const char* name;
        std::uint8_t level;
        Vec3 position;
        Vec3 read;
        std::uint64_t bits;  // level, x, z, y, yaw and four clear flags
    };
    const Case cases[] = {
        {"level 3 on whole metres", 3, Vec3(10.4f, 2.6f, -7.5f), Vec3(10, 3, -7), 2 + 12 + 12 + 9 + 9 + 4},
        {"level 0 on 1/64 m", 0, Vec3(10.4f, 2.6f, -7.5f), Vec3(10.40625f, 2.59375f, -7.5f),
         2 + 18 + 18 + 15 + 9 + 4},
        {"above the range", 3, Vec3(2100, 300, 5000), Vec3(2047, 255, 2047), 48},
        {"below the range", 2, Vec3(-3000, -300, -2048), Vec3(-2048, -256, -2048), 2 + 14 + 14 + 11 + 9 + 4},
        {"infinitely far goes as the nearest end", 3,
         Vec3(std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
              std::numeric_limits<float>::infinity()),
         Vec3(2047, -256, 2047), 48},
        {"not a number goes as the bottom", 1, Vec3(std::numeric_limits<float>::quiet_NaN(), 0, 0),
         Vec3(-2048, 0, 0), 2 + 16 + 16 + 13 + 9 + 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint64_t bits = 0;
        const MotionState back = round_trip(MotionState{.position = c.position}, c.level, &bits);
        EXPECT_EQ(bits, c.bits);
        EXPECT_EQ(back.position, c.read);
    }
}

TEST(MotionState, OptionalPartsAndTheirThresholds) {
    struct Case {
        const char* name;
        MotionState state;
        std::uint64_t extra_bits;  // beyond the 48 of a still level-3 body
    };
    const Case cases[] = {
        {"still", {}, 0},
        {"tilted by roll", {.pitch = 0.01f, .roll = 0.03f}, 18},
        {"pitch at the threshold", {.pitch = 0.02f}, 0},
        {"turning", {.yaw_rate = 1.0f}, 7},
        {"slow turn", {.yaw_rate = 0.05f}, 0},
        {"straight ahead at 11.9 m/s", {.velocity = Vec3(0, 0, 11.9f)}, 1 + 8},
        {"straight ahead at 12 m/s", {.velocity = Vec3(0, 0, 12.0f)}, 1 + 33},
        {"sliding sideways", {.velocity = Vec3(0.2f, 0, 5.0f)}, 1 + 33},
        {"barely moving", {.velocity = Vec3(0.05f, 0, 0)}, 0},
        {"falling", {.gravity = 9.81f}, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint64_t bits = 0;
        const MotionState back = round_trip(c.state, 3, &bits);
        EXPECT_EQ(bits, 48 + c.extra_bits);
        const bool tilted = std::abs(c.state.pitch) > 0.02f || std::abs(c.state.roll) > 0.02f;
        EXPECT_NEAR(back.pitch, tilted ? c.state.pitch : 0.0f, pi / 512);
        EXPECT_NEAR(back.roll, tilted ? c.state.roll : 0.0f, pi / 512);
        EXPECT_NEAR(back.gravity, c.state.gravity, 0.06f);
        EXPECT_NEAR(back.velocity.z, c.extra_bits == 0 ? 0.0f : c.state.velocity.z, 0.06f);
    }
    const MotionState ahead = round_trip({.yaw = pi / 2, .velocity = Vec3(5, 0, 0)}, 3);
    EXPECT_NEAR(ahead.velocity.x, 5.0f, 0.05f);
    EXPECT_NEAR(ahead.velocity.z, 0.0f, 1e-4f);
    const MotionState half_turn = round_trip({.yaw = pi}, 3);
    EXPECT_FLOAT_EQ(half_turn.yaw, -pi);
}

TEST(MotionState, AsSentIsWhatTheReaderGets) {
    const MotionState m{
        .position = Vec3(10.3f, 1.7f, -5.2f), .yaw = 1.0f, .velocity = Vec3(1, 2, 3), .gravity = 3.0f};
    for (std::uint8_t level = 0; level < 4; ++level) {
        SCOPED_TRACE(int(level));
        EXPECT_EQ(MotionState::as_sent(m, level), round_trip(m, level));
    }
}

TEST(MotionState, Extrapolation) {
    const GroundProbe slope = [](float x, float) { return x * 0.5f; };
    const GroundProbe cliff = [](float x, float) { return x < 1.0f ? 0.0f : no_ground_height; };
    struct Case {
        const char* name;
        MotionState state;
        float t;
        const GroundProbe* ground;
        Vec3 position;
    };
    const Case cases[] = {
        {"1 m above a slope follows it",
         {.position = Vec3(0, 1, 0), .velocity = Vec3(2, 0, 0)},
         1.0f,
         &slope,
         Vec3(2, 2, 0)},
        {"2 m above a slope keeps its height",
         {.position = Vec3(0, 2, 0), .velocity = Vec3(2, 0, 0)},
         1.0f,
         &slope,
         Vec3(2, 2, 0)},
        {"over a cliff it falls freely",
         {.position = Vec3(0, 0, 0), .velocity = Vec3(2, 0, 0), .gravity = 10.0f},
         1.0f,
         &cliff,
         Vec3(2, -5, 0)},
        {"landing stops on the ground",
         {.position = Vec3(0, 0.2f, 0), .velocity = Vec3(0.5f, 0, 0), .gravity = 10.0f},
         1.0f,
         &cliff,
         Vec3(0.5f, 0.2f, 0)},
        {"time is clamped to 1.5 s", {.velocity = Vec3(0, 0, 1)}, 10.0f, &cliff, Vec3(0, 0, 1.5f)},
        {"no time, no change",
         {.position = Vec3(1, 2, 3), .velocity = Vec3(9, 9, 9)},
         0.0f,
         &cliff,
         Vec3(1, 2, 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MotionState next = MotionState::extrapolate(c.state, c.t, *c.ground);
        EXPECT_NEAR(next.position.x, c.position.x, 1e-5f);
        EXPECT_NEAR(next.position.y, c.position.y, 1e-5f);
        EXPECT_NEAR(next.position.z, c.position.z, 1e-5f);
    }
    // A quarter turn a second: the velocity turns with the yaw, the path with half of it.
    const MotionState turning{.velocity = Vec3(0, 0, 1), .yaw_rate = pi / 2};
    const MotionState next = MotionState::extrapolate(turning, 1.0f, cliff);
    EXPECT_NEAR(next.velocity.x, 1.0f, 1e-5f);
    EXPECT_NEAR(next.velocity.z, 0.0f, 1e-5f);
    EXPECT_NEAR(next.position.x, std::sin(pi / 4), 1e-5f);
    EXPECT_NEAR(next.position.z, std::cos(pi / 4), 1e-5f);
    EXPECT_NEAR(next.yaw, pi / 2, 1e-6f);
}

}  // namespace
}  // namespace korvale
