#include "math/unit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace korvale {
namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float max_float = std::numeric_limits<float>::max();
constexpr float tiny = std::numeric_limits<float>::denorm_min();

// Every finite non-zero size keeps its way, from the smallest float to the largest; zero and
// non-finite components give none. The quaternion form is checked with the same table through
// (x, y, z, w) = (v.x, v.y, v.z, 0).
TEST(Unit, VectorsAndQuaternionsOfAnyFiniteSizeKeepTheirWay) {
    const float half = std::sqrt(0.5f);
    const float third = std::sqrt(1.0f / 3.0f);
    struct Case {
        const char* name;
        Vec3 v;
        std::optional<Vec3> unit;
    };
    const Case cases[] = {
        {"a unit vector", {0, 0, 1}, Vec3(0, 0, 1)},
        {"an ordinary one", {3, 0, -4}, Vec3(0.6f, 0, -0.8f)},
        {"squares overflow", {1e30f, 0, 0}, Vec3(1, 0, 0)},
        {"the largest floats", {max_float, -max_float, max_float}, Vec3(third, -third, third)},
        {"squares vanish", {-1e-30f, 0, 1e-30f}, Vec3(-half, 0, half)},
        {"the smallest float", {0, tiny, 0}, Vec3(0, 1, 0)},
        {"zero", {0, 0, 0}, std::nullopt},
        {"minus zero", {-0.0f, 0, -0.0f}, std::nullopt},
        {"infinite", {inf, 0, 0}, std::nullopt},
        {"minus infinite", {1, -inf, 1}, std::nullopt},
        {"NaN", {nan, 1, 0}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Vec3> got = math::unit_vector(c.v);
        const std::optional<Quat> q = math::unit_quat(quat_xyzw(c.v.x, c.v.y, c.v.z, 0.0f));
        ASSERT_EQ(got.has_value(), c.unit.has_value());
        ASSERT_EQ(q.has_value(), c.unit.has_value());
        if (!c.unit) continue;
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR((*got)[i], (*c.unit)[i], 1e-6f) << "component " << i;
            EXPECT_NEAR((*q)[i], (*c.unit)[i], 1e-6f) << "quaternion component " << i;  // x, y, z
        }
        EXPECT_EQ(q->w, 0.0f);
    }
    // The w component counts like the others.
    const std::optional<Quat> w_only = math::unit_quat(quat_xyzw(0, 0, 0, 2e-38f));
    ASSERT_TRUE(w_only);
    EXPECT_EQ(*w_only, Quat(1, 0, 0, 0));
    EXPECT_FALSE(math::unit_quat(quat_xyzw(0, 0, 0, nan)));
}

}  // namespace
}  // namespace korvale
