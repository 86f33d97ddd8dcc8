#include "math/noise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvale::math {
namespace {

TEST(Hash, GivesTheSameValuesEverywhere) {
    struct Case {
        std::uint32_t a, b;
        float expected;
    };
    // Worked out independently with 32-bit wrapping arithmetic.
    const Case cases[] = {
        {0, 0, 0.0f},
        {1, 0, 0.5081244707107544f},
        {0, 1, 0.7682745456695557f},
        {7, 3, 0.706261396408081f},
        {0xFFFFFFFFu, 12345, 0.20936273038387299f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "hash2(" << c.a << ", " << c.b << ")");
        EXPECT_EQ(hash2(c.a, c.b), c.expected);
    }
    // hash3 folds its third argument into the first with a wrapping product.
    EXPECT_EQ(hash3(7, 3, 0), hash2(7, 3));
    EXPECT_EQ(hash3(7, 3, 9), hash2(7u ^ (9u * 625341585u), 3));
    EXPECT_EQ(hash3(1, 2, 0xFFFFFFFFu), hash2(1u ^ (0xFFFFFFFFu * 625341585u), 2));
}

TEST(ValueNoise, MatchesTheLatticeAndBlendsBetween) {
    // At integer coordinates the noise is the corner's hash, negative coordinates wrapping as u32.
    EXPECT_EQ(value_noise(7.0f, 3.0f), hash2(7, 3));
    EXPECT_EQ(value_noise(-1.0f, 0.0f), hash2(0xFFFFFFFFu, 0));
    // Half way between two lattice points the smoothstep weight is exactly 0.5.
    EXPECT_FLOAT_EQ(value_noise(7.5f, 3.0f), (hash2(7, 3) + hash2(8, 3)) * 0.5f);
    EXPECT_FLOAT_EQ(value_noise(7.0f, 3.5f), (hash2(7, 3) + hash2(7, 4)) * 0.5f);
    // Far out of the i32 range the lattice saturates instead of overflowing.
    EXPECT_EQ(value_noise(1e20f, -1e20f), hash2(0x7FFFFFFFu, 0x80000000u));
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_TRUE(std::isnan(value_noise(inf, 0.0f)));  // inf - floor(inf) is NaN
    EXPECT_TRUE(std::isnan(value_noise(std::nanf(""), 0.0f)));
}

TEST(Fbm, WeighsOctavesByHalves) {
    EXPECT_EQ(fbm(1.25f, 2.5f, 1), value_noise(1.25f, 2.5f));
    const float two =
        (value_noise(1.25f, 2.5f) * 0.5f + value_noise(1.25f * 2.03f, 2.5f * 2.03f) * 0.25f) / 0.75f;
    EXPECT_FLOAT_EQ(fbm(1.25f, 2.5f, 2), two);
    for (std::uint32_t octaves = 1; octaves <= 4; ++octaves) {
        const float v = fbm(-3.7f, 10.1f, octaves);
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 1.0f);
    }
}

TEST(Smoothstep, ClampsAndEases) {
    struct Case {
        const char* name;
        float edge0, edge1, x, expected;
    };
    const Case cases[] = {
        {"below", 0, 1, -2, 0},
        {"above", 0, 1, 3, 1},
        {"middle", 0, 1, 0.5f, 0.5f},
        {"quarter", 0, 1, 0.25f, 0.15625f},
        {"reversed edges", 1, 0, 0.25f, 0.84375f},
        {"equal edges, above", 2, 2, 3, 1},
        {"equal edges, below", 2, 2, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FLOAT_EQ(smoothstep(c.edge0, c.edge1, c.x), c.expected);
    }
    EXPECT_TRUE(std::isnan(smoothstep(2, 2, 2)));
}

}  // namespace
}  // namespace korvale::math
