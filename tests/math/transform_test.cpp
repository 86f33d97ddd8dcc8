#include "math/transform.h"
#include "math/motion.h"
#include "math/rng.h"

#include <gtest/gtest.h>

namespace korvale {
namespace {

void expect_near(Vec3 got, Vec3 want) {
    EXPECT_NEAR(got.x, want.x, 1e-5f);
    EXPECT_NEAR(got.y, want.y, 1e-5f);
    EXPECT_NEAR(got.z, want.z, 1e-5f);
}

TEST(Transform, TurnsByTheAxisConventions) {
    struct Case {
        const char* name;
        Vec3 rotation;
        Vec3 direction;
        Vec3 expected;
    };
    const Case cases[] = {
        {"yaw 90 faces +X", {90, 0, 0}, {0, 0, 1}, {1, 0, 0}},
        {"pitch 90 lifts the front", {0, 90, 0}, {0, 0, 1}, {0, 1, 0}},
        {"roll 90 turns +X to +Y", {0, 0, 90}, {1, 0, 0}, {0, 1, 0}},
        {"yaw -90 faces -X", {-90, 0, 0}, {0, 0, 1}, {-1, 0, 0}},
        // Roll acts first, then yaw: +Y rolls to -X, which the yaw turns to +Z.
        {"roll before yaw", {90, 0, 90}, {0, 1, 0}, {0, 0, 1}},
        // Pitch acts before yaw: the front lifts to +Y, which the yaw leaves alone.
        {"pitch before yaw", {90, 90, 0}, {0, 0, 1}, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Mat4 m = Transform{.rotation = c.rotation}.to_mat4();
        expect_near(Vec3(m * glm::vec4(c.direction, 0.0f)), c.expected);
    }
}

TEST(Transform, ScalesThenRotatesThenMoves) {
    const Transform t{.location = {1, 2, 3}, .rotation = {90, 0, 0}, .scale = {2, 1, 1}};
    // (1, 0, 0) scales to (2, 0, 0), the yaw turns +X to -Z, then the location is added.
    expect_near(Vec3(t.to_mat4() * glm::vec4(1, 0, 0, 1)), Vec3(1, 2, 1));
    EXPECT_EQ(Transform::identity().to_mat4(), Mat4(1.0f));
    EXPECT_EQ(math::radians3(Vec3(180, -90, 0)), Vec3(180 * 0.017453292f, -90 * 0.017453292f, 0));
}

TEST(Rng, DrawsFromTheXorshiftState) {
    Rng rng{1};
    const float signed_draw = rng.next_signed();
    EXPECT_EQ(rng.state, 270369u);
    EXPECT_EQ(signed_draw, 270369.0f * 0x1p-32f * 2.0f - 1.0f);

    Rng f{1};
    EXPECT_EQ(f.next_f32(), float(270369u >> 8) * 0x1p-24f);

    Rng zero{0};
    EXPECT_EQ(zero.next_f32(), 0.0f);
    EXPECT_EQ(zero.next_signed(), -1.0f);
    EXPECT_EQ(zero.state, 0u);

    // The vector draws x, then y, then z.
    Rng a{12345}, b{12345};
    const Vec3 v = a.random_vec3(3.0f);
    const float x = b.next_signed() * 3.0f, y = b.next_signed() * 3.0f, z = b.next_signed() * 3.0f;
    EXPECT_EQ(v, Vec3(x, y, z));
    EXPECT_EQ(a, b);

    // Draws stay in their ranges, the signed one reaching 1 only at the top state.
    Rng r{0x9E3779B9u};
    for (int i = 0; i < 1000; ++i) {
        const float u = r.next_f32();
        ASSERT_GE(u, 0.0f);
        ASSERT_LT(u, 1.0f);
        const float s = r.next_signed();
        ASSERT_GE(s, -1.0f);
        ASSERT_LE(s, 1.0f);
    }
}

TEST(PoseSide, IsTheRightHandSideOfTheHeading) {
    EXPECT_EQ(math::pose_side(MotionSample{.heading = {0, 0, 1}}), Vec3(-1, 0, 0));
    EXPECT_EQ(math::pose_side(MotionSample{.heading = {1, 0, 0}}), Vec3(0, 0, 1));
    // Not made unit.
    EXPECT_EQ(math::pose_side(MotionSample{.heading = {3, 0, 4}}), Vec3(-4, 0, 3));
}

}  // namespace
}  // namespace korvale
