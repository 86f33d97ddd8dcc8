#include "physics/box_rays.h"

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>

#include <bit>
#include <cstdint>
#include <iterator>
#include <limits>
#include <vector>

namespace korvale {
namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// A ray from the kept origin answers as the solid's own test does: the same hit and the same bits
// of distance (a NaN, should one come out, only as a NaN).
void expect_same(const physics::BoxRays& rays, std::uint32_t slot, const Solid& box, Vec3 origin,
                 Vec3 direction, float max_distance, bool outside_only) {
    const RayHit want = box.ray_distance(origin, direction, max_distance, outside_only);
    const RayHit got = rays.ray_distance(slot, direction, max_distance, outside_only);
    ASSERT_EQ(got.hit, want.hit) << "direction " << direction.x << " " << direction.y << " " << direction.z
                                 << " max " << max_distance << " outside only " << outside_only;
    EXPECT_EQ(got.hit, box.raycast(origin, direction, max_distance, outside_only).hit);
    if (!want.hit) return;
    if (std::isnan(want.distance)) {
        EXPECT_TRUE(std::isnan(got.distance));
    } else {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(got.distance), std::bit_cast<std::uint32_t>(want.distance));
    }
}

// Boxes of every kind of placement (plain, turned, mirrored, stretched, off their origin) and rays
// from eyes inside, outside, on a face and on an edge, along faces, through corners, with zero,
// infinite and NaN parts.
TEST(BoxRays, AnswerAsTheSolidsOwnTestBitForBit) {
    const Mat4 moved = glm::translate(Mat4(1.0f), Vec3(3.0f, 0.5f, -2.0f));
    const Mat4 turned = glm::rotate(moved, 0.7f, glm::normalize(Vec3(0.3f, 1.0f, -0.2f)));
    const Mat4 right_angle = glm::rotate(Mat4(1.0f), glm::radians(90.0f), Vec3(0.0f, 1.0f, 0.0f));
    const Mat4 mirrored = glm::scale(moved, Vec3(-1.0f, 1.0f, -2.0f));
    const Mat4 stretched = glm::scale(turned, Vec3(0.01f, 40.0f, 3.0f));
    struct Placed {
        const char* name;
        Mat4 to_world;
        Vec3 centre;
        Vec3 half;
    };
    const Placed placed[] = {
        {"a unit box", Mat4(1.0f), Vec3(0.0f), Vec3(1.0f)},
        {"a moved box off its centre", moved, Vec3(0.5f, -0.25f, 0.0f), Vec3(0.6f, 1.0f, 0.6f)},
        {"a turned box", turned, Vec3(0.0f), Vec3(2.0f, 0.5f, 1.0f)},
        {"a right-angle turn", right_angle, Vec3(1.0f, 0.0f, 0.0f), Vec3(1.0f)},
        {"a mirrored box", mirrored, Vec3(0.0f, 1.0f, 0.0f), Vec3(1.0f, 2.0f, 0.5f)},
        {"a stretched box", stretched, Vec3(0.0f), Vec3(1.0f, 0.1f, 2.0f)},
        {"a flat box", moved, Vec3(0.0f), Vec3(1.0f, 0.0f, 1.0f)}};

    std::uint32_t seed = 2024;
    const auto next = [&seed](float low, float high) {
        seed = seed * 1664525u + 1013904223u;
        return low + (high - low) * float(seed >> 8) / float(1u << 24);
    };
    std::vector<Placed> boxes(std::begin(placed), std::end(placed));
    for (int i = 0; i < 40; ++i) {
        const Mat4 at =
            glm::translate(Mat4(1.0f), Vec3(next(-60.0f, 60.0f), next(-5.0f, 5.0f), next(-60.0f, 60.0f)));
        const Mat4 to_world = glm::rotate(at, next(-3.2f, 3.2f),
                                          glm::normalize(Vec3(next(-1.0f, 1.0f), 1.0f, next(-1.0f, 1.0f))));
        boxes.push_back({"a random box",
                         glm::scale(to_world, Vec3(next(0.3f, 3.0f), next(0.3f, 3.0f), next(0.3f, 3.0f))),
                         Vec3(next(-1.0f, 1.0f), next(-1.0f, 1.0f), next(-1.0f, 1.0f)),
                         Vec3(next(0.1f, 2.0f), next(0.1f, 2.0f), next(0.1f, 2.0f))});
    }
    for (const Placed& p : boxes) {
        SCOPED_TRACE(p.name);
        const Solid box = Solid::new_box(p.to_world, p.centre, p.half).value();
        const Vec3 world_centre = Vec3(p.to_world * glm::vec4(p.centre, 1.0f));
        // Eyes: far and near outside, inside, on a face, on an edge, on a corner (the last three in the
        // box's own frame, placed).
        const auto placed_point = [&](Vec3 local) {
            return Vec3(p.to_world * glm::vec4(p.centre + local, 1.0f));
        };
        const std::vector<Vec3> eyes = {world_centre + Vec3(-30.0f, 4.0f, 12.0f),
                                        world_centre + Vec3(0.0f, 0.0f, 2.5f),
                                        placed_point(Vec3(1.2f * p.half.x, 0.0f, 0.0f)),
                                        Vec3(next(-70.0f, 70.0f), next(-3.0f, 3.0f), next(-70.0f, 70.0f)),
                                        world_centre,
                                        placed_point(Vec3(p.half.x, 0.0f, 0.0f)),
                                        placed_point(Vec3(p.half.x, p.half.y, 0.0f)),
                                        placed_point(p.half),
                                        Vec3(0.0f)};
        for (const Vec3 eye : eyes) {
            SCOPED_TRACE(testing::Message() << "eye " << eye.x << " " << eye.y << " " << eye.z);
            physics::BoxRays rays;
            rays.reset(eye);
            const std::uint32_t slot = rays.add(box);
            std::vector<Vec3> directions = {Vec3(1.0f, 0.0f, 0.0f),
                                            Vec3(0.0f, -1.0f, 0.0f),
                                            Vec3(-0.0f, 0.0f, 1.0f),
                                            world_centre - eye,
                                            placed_point(p.half) - eye,
                                            placed_point(-p.half) - eye,
                                            placed_point(Vec3(p.half.x, p.half.y, -p.half.z)) - eye,
                                            Vec3(inf, 0.0f, 0.0f),
                                            Vec3(1.0f, -inf, 2.0f),
                                            Vec3(nan, 1.0f, 0.0f),
                                            Vec3(1e-30f, 1.0f, 1e30f)};
            // Zeros of either sign: a ray that goes nowhere, or along an axis.
            for (int signs = 0; signs < 8; ++signs) {
                const Vec3 zero((signs & 1) ? -0.0f : 0.0f, (signs & 2) ? -0.0f : 0.0f,
                                (signs & 4) ? -0.0f : 0.0f);
                directions.push_back(zero);
                directions.push_back(zero + Vec3(0.0f, 0.0f, (signs & 1) ? 1.0f : -1.0f));
            }
            // Along a face of the box: its own axes, placed.
            for (int axis = 0; axis < 3; ++axis) {
                directions.push_back(Vec3(p.to_world[axis]));
                directions.push_back(-Vec3(p.to_world[axis]) * 50.0f);
            }
            for (int i = 0; i < 200; ++i) {
                const Vec3 aim = world_centre + Vec3(next(-3.0f, 3.0f), next(-3.0f, 3.0f), next(-3.0f, 3.0f));
                directions.push_back((aim - eye) * next(0.2f, 2.0f));
            }
            const float maxima[] = {1.0f, 0.0f, 0.5f, 1000.0f, inf, nan};
            for (const Vec3 direction : directions) {
                for (const float max_distance : maxima) {
                    for (const bool outside_only : {false, true})
                        expect_same(rays, slot, box, eye, direction, max_distance, outside_only);
                }
            }
        }
    }
}

// Boxes kept side by side answer each for itself, and a reset starts from the new origin.
TEST(BoxRays, EachSlotAnswersForItsOwnBoxFromTheKeptOrigin) {
    const Solid near =
        Solid::new_box(glm::translate(Mat4(1.0f), Vec3(0.0f, 0.0f, 5.0f)), Vec3(0.0f), Vec3(1.0f)).value();
    const Solid far =
        Solid::new_box(glm::translate(Mat4(1.0f), Vec3(0.0f, 0.0f, 9.0f)), Vec3(0.0f), Vec3(1.0f)).value();
    physics::BoxRays rays;
    rays.reset(Vec3(0.0f));
    const std::uint32_t a = rays.add(near);
    const std::uint32_t b = rays.add(far);
    EXPECT_EQ(rays.ray_distance(a, Vec3(0.0f, 0.0f, 10.0f), 1.0f, false).distance, 0.4f);
    EXPECT_EQ(rays.ray_distance(b, Vec3(0.0f, 0.0f, 10.0f), 1.0f, false).distance, 0.8f);
    EXPECT_FALSE(rays.ray_distance(b, Vec3(0.0f, 0.0f, 7.0f), 1.0f, false).hit);  // short of it

    rays.reset(Vec3(0.0f, 0.0f, 20.0f));
    EXPECT_EQ(rays.add(far), 0u);
    EXPECT_EQ(rays.ray_distance(0, Vec3(0.0f, 0.0f, -20.0f), 1.0f, false).distance, 0.5f);
}

}  // namespace
}  // namespace korvale
