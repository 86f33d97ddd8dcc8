#include "skeleton/skeleton.h"

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace korvale {
namespace {

constexpr float half_pi = 1.57079632679f;

void expect_near(Vec3 got, Vec3 want, float tolerance = 1e-5f) {
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
}

// Same rotation, whichever sign the four components carry.
void expect_same_rotation(Quat got, Quat want) {
    EXPECT_NEAR(std::abs(glm::dot(got, want)), 1.0f, 1e-5f)
        << got.x << " " << got.y << " " << got.z << " " << got.w;
}

void expect_near(const Mat4& got, const Mat4& want) {
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(got[c][r], want[c][r], 1e-4f) << "column " << c << " row " << r;
    }
}

Quat about_y(float radians) {
    return glm::angleAxis(radians, Vec3(0, 1, 0));
}

Track track(TrackKind kind, std::vector<float> times, std::vector<glm::vec4> values, bool step = false,
            std::uint16_t joint = 0) {
    return Track{
        .times = std::move(times), .values = std::move(values), .joint = joint, .step = step, .kind = kind};
}

glm::vec4 rot4(Quat q) {
    return {q.x, q.y, q.z, q.w};
}

TEST(Clip, SampleTranslationKeys) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Track three =
        track(TrackKind::translation, {1, 2, 4}, {{0, 0, 0, 0}, {10, 0, 0, 0}, {30, 0, 0, 0}});
    struct Case {
        const char* name;
        Track track;
        float duration;
        float time;
        float x;
    };
    const Case cases[] = {
        {"before the first key", three, 5, 0.5f, 0},
        {"negative time samples as 0", three, 5, -3, 0},
        {"at the first key", three, 5, 1, 0},
        {"between keys", three, 5, 1.5f, 5},
        {"between later keys", three, 5, 3, 20},
        {"at the last key", three, 5, 4, 30},
        {"past the duration", three, 5, 100, 30},
        {"time clamped to the duration", three, 1.5f, 3, 5},
        {"NaN time samples as 0", three, 5, nan, 0},
        {"step holds the earlier key",
         track(TrackKind::translation, {1, 2, 4}, {{0, 0, 0, 0}, {10, 0, 0, 0}, {30, 0, 0, 0}}, true), 5, 3,
         10},
        {"equal times take the later key",
         track(TrackKind::translation, {1, 1}, {{3, 0, 0, 0}, {7, 0, 0, 0}}), 5, 1, 7},
        {"equal times, before them", track(TrackKind::translation, {1, 1}, {{3, 0, 0, 0}, {7, 0, 0, 0}}), 5,
         0.5f, 3},
        {"a single key", track(TrackKind::translation, {2}, {{4, 0, 0, 0}}), 5, 0.5f, 4},
        {"negative duration samples at 0", three, -1, 3, 0},
        {"NaN duration samples at 0", three, nan, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Clip clip{.name = "walk", .tracks = {c.track}, .duration = c.duration};
        Pose pose{.joints = {JointPose{.translation = {9, 9, 9}}}};
        clip.sample(c.time, pose);
        expect_near(pose.joints[0].translation, {c.x, 0, 0});
        EXPECT_EQ(pose.joints[0].scale, Vec3(1));  // only the animated channel changes
    }
}

TEST(Clip, SampleRotationScaleAndUntouchedChannels) {
    const Quat quarter = about_y(half_pi);
    const Clip clip{
        .name = "turn",
        .tracks = {track(TrackKind::rotation, {0, 1},
                         {{0, 0, 0, 2}, rot4(quarter) * 3.0f}),  // unnormalised keys
                   track(TrackKind::rotation, {0, 1}, {{0, 0, 0, 1}, rot4(quarter)}, true, 1),
                   track(TrackKind::scale, {0, 1}, {{1, 1, 1, 0}, {3, 5, 7, 0}}, false, 2),
                   track(TrackKind::translation, {}, {}, false, 3),  // no keys: writes nothing
                   track(TrackKind::rotation, {}, {}, false, 3),
                   track(TrackKind::translation, {0}, {{1, 1, 1, 0}}, false, 9)},  // beyond the pose
        .duration = 1};
    const JointPose untouched{.rotation = about_y(0.3f), .translation = {1, 2, 3}, .scale = {4, 5, 6}};
    Pose pose{.joints = {untouched, untouched, untouched, untouched}};
    clip.sample(0.5f, pose);
    expect_same_rotation(pose.joints[0].rotation, about_y(half_pi / 2));
    EXPECT_EQ(pose.joints[0].translation, untouched.translation);
    expect_same_rotation(pose.joints[1].rotation, Quat(1, 0, 0, 0));  // step: the earlier key
    expect_near(pose.joints[2].scale, {2, 3, 4});
    EXPECT_EQ(pose.joints[2].rotation, untouched.rotation);
    EXPECT_EQ(pose.joints[3], untouched);
}

TEST(Pose, BlendStopsAtTheShorterPoseAndHitsBothEnds) {
    const JointPose a{.rotation = about_y(0.2f), .translation = {0, 0, 0}, .scale = {1, 1, 1}};
    const JointPose b{.rotation = -about_y(1.2f), .translation = {4, 8, 0}, .scale = {3, 1, 1}};
    const Pose twenty{.joints = std::vector<JointPose>(20, a)};
    const Pose twenty_five{.joints = std::vector<JointPose>(25, b)};
    EXPECT_EQ(Pose::blend(twenty, twenty_five, 0.5f).joints.size(), 20u);

    struct Case {
        float weight;
        Quat rotation;
        Vec3 translation;
        Vec3 scale;
    };
    const Case cases[] = {
        {0.0f, about_y(0.2f), {0, 0, 0}, {1, 1, 1}},
        {1.0f, about_y(1.2f), {4, 8, 0}, {3, 1, 1}},
        {0.5f, about_y(0.7f), {2, 4, 0}, {2, 1, 1}},  // b's negated form takes the shorter arc
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.weight);
        const JointPose got = JointPose::lerp(a, b, c.weight);
        expect_same_rotation(got.rotation, c.rotation);
        expect_near(got.translation, c.translation);
        expect_near(got.scale, c.scale);
    }
    // Nearly equal rotations take the normalised linear path and stay unit.
    const JointPose near_a{.rotation = glm::normalize(about_y(0.2f) + Quat(0, 1e-8f, 0, 0))};
    EXPECT_NEAR(glm::length(JointPose::lerp(a, near_a, 0.5f).rotation), 1.0f, 1e-6f);
}

// Root at base (1, 0, 0), posed up 1 and turned a quarter about +Y; its child 2 along its +Z.
std::vector<Joint> arm() {
    return {Joint{.rest = {.rotation = about_y(half_pi), .translation = {0, 1, 0}},
                  .base = glm::translate(Mat4(1), Vec3(1, 0, 0)),
                  .name = "root"},
            Joint{.parent = 0u, .rest = {.translation = {0, 0, 2}}, .name = "hand"}};
}

TEST(Skeleton, ModelAndSkinMatrices) {
    std::vector<Joint> joints = arm();
    const Pose rest = Skeleton::rest_pose(joints);
    ASSERT_EQ(rest.joints.size(), 2u);
    const std::vector<Mat4> model = Skeleton::model_matrices(joints, rest);
    ASSERT_EQ(model.size(), 2u);
    expect_near(Vec3(model[0][3]), {1, 1, 0});
    expect_near(Vec3(model[1][3]), {3, 1, 0});  // the root's quarter turn sends +Z to +X
    expect_near(Vec3(model[1] * glm::vec4(0, 0, 1, 0)), {1, 0, 0});

    // Bound in this very pose, skinning moves nothing.
    joints[0].inverse_bind = glm::inverse(model[0]);
    joints[1].inverse_bind = glm::inverse(model[1]);
    const std::vector<Mat4> skin = Skeleton::skin_matrices(joints, model);
    ASSERT_EQ(skin.size(), 2u);
    expect_near(skin[0], Mat4(1));
    expect_near(skin[1], Mat4(1));

    // Shorter inputs stop the passes.
    EXPECT_EQ(Skeleton::model_matrices(joints, Pose{.joints = {rest.joints[0]}}).size(), 1u);
    EXPECT_EQ(Skeleton::skin_matrices(joints, std::span<const Mat4>(model).first(1)).size(), 1u);
    EXPECT_EQ(skeleton::clip_duration(std::vector<Clip>{Clip{.duration = 2.5f}}, 0), 2.5f);
}

TEST(Skeleton, JointMapByFirstExactName) {
    Skeleton source;
    for (const char* name : {"hip", "Spine", "spine", "spine", "head"})
        source.joints.push_back(Joint{.name = name});
    std::vector<Joint> target;
    for (const char* name : {"spine", "tail", "hip", "head"}) target.push_back(Joint{.name = name});
    const JointMap want = {{true, 2}, {false, 0}, {true, 0}, {true, 4}};
    EXPECT_EQ(Skeleton::joint_map(target, source), want);

    EXPECT_EQ(source.find_joint("spine"), std::optional<std::size_t>(2));
    EXPECT_EQ(source.find_joint("SPINE"), std::nullopt);
    EXPECT_EQ(skeleton::joint_index(target, "head"), std::optional<std::size_t>(3));
    EXPECT_EQ(skeleton::joint_index({}, "head"), std::nullopt);
}

TEST(Skeleton, RetargetKeepsTargetBoneLengthsAndCopiesRotationChanges) {
    Skeleton source{.joints = {Joint{.rest = {.translation = {0, 1, 0}},
                                     .base = glm::translate(Mat4(1), Vec3(0, 5, 0)),
                                     .name = "root"},
                               Joint{.parent = 0u,
                                     .rest = {.rotation = about_y(0.5f), .translation = {0, 1, 0}},
                                     .name = "arm"}}};
    const std::vector<Joint> target = {
        Joint{.rest = {.translation = {0, 2, 0}}, .name = "root"},
        Joint{.parent = 0u, .rest = {.rotation = about_y(-0.25f), .translation = {0, 3, 0}}, .name = "arm"},
        Joint{.parent = 1u, .rest = {.translation = {0, 0, 7}}, .name = "finger"},  // no namesake
    };
    source.clips.push_back(
        Clip{.name = "wave",
             .tracks = {track(TrackKind::rotation, {0}, {rot4(about_y(0.5f + 1.0f))}, false, 1),
                        track(TrackKind::translation, {0}, {{2, 1, 0, 0}}, false, 0)},
             .duration = 1});
    const JointMap map = Skeleton::joint_map(target, source);
    Pose out = Skeleton::rest_pose(target);
    Skeleton::sample_clip_retargeted(target, source, 0, 0.0f, map, out);

    // The root takes the source root's model transform: base (0, 5, 0) plus the posed (2, 1, 0).
    expect_near(out.joints[0].translation, {2, 6, 0});
    expect_same_rotation(out.joints[0].rotation, Quat(1, 0, 0, 0));
    expect_near(out.joints[0].scale, {1, 1, 1});
    // The arm turns 1 radian from its own rest and keeps the target's bone length.
    expect_same_rotation(out.joints[1].rotation, about_y(-0.25f + 1.0f));
    expect_near(out.joints[1].translation, {0, 3, 0});
    EXPECT_EQ(out.joints[2], target[2].rest);

    // A clip index past the source's clips changes nothing.
    Pose untouched = Skeleton::rest_pose(target);
    Skeleton::sample_clip_retargeted(target, source, 5, 0.0f, map, untouched);
    EXPECT_EQ(untouched.joints, Skeleton::rest_pose(target).joints);
}

TEST(Skeleton, TransformRootJointsMovesTheWholeHierarchy) {
    const std::vector<Joint> joints = arm();
    Pose pose = Skeleton::rest_pose(joints);
    const std::vector<Mat4> before = Skeleton::model_matrices(joints, pose);
    const Mat4 transform = glm::translate(Mat4(1), Vec3(10, 0, -4)) * glm::mat4_cast(about_y(0.7f));
    Skeleton::transform_root_joints(joints, pose, transform);
    const std::vector<Mat4> after = Skeleton::model_matrices(joints, pose);
    for (std::size_t i = 0; i < joints.size(); ++i) {
        SCOPED_TRACE(i);
        expect_near(after[i], transform * before[i]);
    }
    EXPECT_EQ(pose.joints[1], joints[1].rest);  // a joint with a parent isn't written
}

// A parent index at or after the joint's own makes the joint a root, for the model matrices and for
// moving roots alike: whatever the parents, moving the roots moves every joint's model matrix by the
// transform, and only roots are written.
TEST(Skeleton, RootJointsAreDecidedOnceForMatricesAndMovingRoots) {
    struct Case {
        const char* name;
        std::optional<std::uint32_t> parents[3];
        bool roots[3];
    };
    const Case cases[] = {
        {"parents first", {std::nullopt, 0u, 1u}, {true, false, false}},
        {"a joint its own parent", {std::nullopt, 1u, 1u}, {true, true, false}},
        {"a parent after the joint", {std::nullopt, 2u, 0u}, {true, true, false}},
        {"a first joint naming itself", {0u, 0u, 1u}, {true, false, false}},
        {"a parent far past the end", {std::nullopt, 0u, 4000000000u}, {true, false, true}},
    };
    const Mat4 transform = glm::translate(Mat4(1), Vec3(10, 0, -4)) * glm::mat4_cast(about_y(0.7f));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Joint> joints;
        for (std::uint32_t i = 0; i < 3; ++i) {
            joints.push_back(
                Joint{.parent = c.parents[i],
                      .rest = {.rotation = about_y(0.3f * float(i + 1)), .translation = {float(i), 1, 2}},
                      .base = glm::translate(Mat4(1), Vec3(0, 5.0f + float(i), 0))});
            EXPECT_EQ(joints[i].is_root(i), c.roots[i]) << "joint " << i;
        }
        Pose pose = Skeleton::rest_pose(joints);
        const std::vector<Mat4> before = Skeleton::model_matrices(joints, pose);
        for (std::size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            const Mat4 local = joints[i].rest.to_matrix();
            expect_near(before[i], c.roots[i] ? joints[i].base * local : before[*c.parents[i]] * local);
        }
        Skeleton::transform_root_joints(joints, pose, transform);
        const std::vector<Mat4> after = Skeleton::model_matrices(joints, pose);
        for (std::size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            expect_near(after[i], transform * before[i]);
            if (!c.roots[i]) {
                EXPECT_EQ(pose.joints[i], joints[i].rest);
            }
        }
    }
}

// Retargeting tells roots apart the same way, and skips map entries that name no joint of the source
// or no joint of its pose.
TEST(Skeleton, RetargetTreatsBadParentsAsRootsAndSkipsEntriesOutsideTheSource) {
    const std::vector<Joint> source = {
        Joint{
            .rest = {.translation = {0, 1, 0}}, .base = glm::translate(Mat4(1), Vec3(0, 5, 0)), .name = "a"},
        Joint{.parent = 0u, .rest = {.rotation = about_y(0.5f), .translation = {0, 1, 0}}, .name = "b"}};
    const Pose source_pose{.joints = {{.translation = {2, 1, 0}}, {.rotation = about_y(1.5f)}}};
    const std::vector<Joint> target = {
        Joint{.rest = {.translation = {0, 2, 0}}, .name = "a"},
        Joint{.parent = 1u, .rest = {.translation = {0, 3, 0}}, .name = "self"},  // its own parent
        Joint{.parent = 0u, .rest = {.translation = {0, 0, 7}}, .name = "far"},
        Joint{.parent = 0u, .rest = {.translation = {0, 0, 9}}, .name = "unposed"},
    };
    const JointMap map = {{true, 0}, {true, 0}, {true, 99}, {true, 2}};
    const std::vector<Joint> three_source = {source[0], source[1], Joint{.name = "c"}};
    Pose out = Skeleton::rest_pose(target);
    Skeleton::retarget_pose(target, three_source, source_pose, map, out);
    // Both roots take the source root's model transform: base (0, 5, 0) plus the posed (2, 1, 0).
    for (std::size_t i : {0u, 1u}) {
        SCOPED_TRACE(i);
        expect_near(out.joints[i].translation, {2, 6, 0});
        expect_same_rotation(out.joints[i].rotation, Quat(1, 0, 0, 0));
    }
    EXPECT_EQ(out.joints[2], target[2].rest);  // source joint 99 does not exist
    EXPECT_EQ(out.joints[3], target[3].rest);  // source joint 2 has no pose
}

TEST(Skeleton, DecomposeMirroredScale) {
    const JointPose pose{.rotation = about_y(0.4f), .translation = {1, 2, 3}, .scale = {-2, 3, 4}};
    const JointPose got = decompose(pose.to_matrix());
    expect_near(got.translation, {1, 2, 3});
    expect_near(got.scale, {-2, 3, 4});
    expect_same_rotation(got.rotation, about_y(0.4f));
}

}  // namespace
}  // namespace korvale
