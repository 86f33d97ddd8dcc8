/*
 * Builds a small skeleton whose clips move its root joint, puts handles to those clips into a
 * seat's drive and embark fields, and compares the point that code::clip_root_point answers for
 * the seat. One table covers usable clips, handles that lead to no clip, and seats that have
 * neither. The expected points are worked out by hand from the numbers in rider(), so a change
 * there must be carried into the table.
 */
#include "code/clip_root_point.h"

#include "code/seat.h"
#include "skeleton/skeleton.h"

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include <memory>
#include <optional>

namespace korvale {
namespace {

// A rider skeleton: a root lifted by its base matrix, with a child, and clips that move the root.
std::shared_ptr<const Skeleton> rider() {
    Skeleton s;
    s.joints = {
        Joint{.rest = JointPose{.translation = Vec3(0.0f, 1.0f, 0.0f)},
              .base = glm::translate(Mat4(1.0f), Vec3(0.0f, 0.5f, 0.0f)),
              .name = "hips"},
        Joint{.parent = 0, .rest = JointPose{.translation = Vec3(0.0f, 0.4f, 0.0f)}, .name = "spine"},
    };
    // Two keys, at 0 and at the full duration of 2, make the pose at the start exactly `from` and
    // the pose at the end exactly `to`.
    const auto moves = [](const char* name, Vec3 from, Vec3 to) {
        return Clip{.name = name,
                    .tracks = {Track{.times = {0.0f, 2.0f},
                                     .values = {glm::vec4(from, 0.0f), glm::vec4(to, 0.0f)},
                                     .joint = 0,
                                     .kind = TrackKind::translation}},
                    .duration = 2.0f};
    };
    // The order is part of the test: the cases name clips by index, 0 for sit, 1 for get_in and 2
    // for still, which has no tracks.
    s.clips = {moves("sit", Vec3(-0.6f, 0.3f, 0.2f), Vec3(-0.7f, 0.3f, 0.2f)),
               moves("get_in", Vec3(2.0f, 0.0f, 0.0f), Vec3(0.8f, 0.2f, -0.1f)),
               Clip{.name = "still", .duration = 1.0f}};
    return std::make_shared<const Skeleton>(std::move(s));
}

TEST(ClipRootPoint, DriveClipAtTheStartElseEmbarkClipAtItsEndElseNone) {
    const std::shared_ptr<const Skeleton> skeleton = rider();
    // The index is not checked here, so clip(7) and clip(9) give handles with a good skeleton but
    // no such clip among its three.
    const auto clip = [&](std::size_t index) {
        return std::optional<ClipHandle>(
            ClipHandle{.mesh = {.slot = 4, .skeleton = skeleton}, .clip = index});
    };
    const std::optional<ClipHandle> none;
    // The optional holds a handle, but the skeleton pointer inside it is null, which is a
    // different case from `none`.
    const std::optional<ClipHandle> no_skeleton = ClipHandle{.mesh = {.slot = 4}, .clip = 0};
    // It has a clip at index 0 and no joints, so the missing root is the only thing that can rule
    // the handle out.
    Skeleton rootless;
    rootless.clips = {Clip{.name = "sit", .duration = 1.0f}};
    const std::optional<ClipHandle> no_joints =
        ClipHandle{.mesh = {.slot = 5, .skeleton = std::make_shared<const Skeleton>(rootless)}, .clip = 0};

    struct Case {
        const char* name;
        std::optional<ClipHandle> drive;
        std::optional<ClipHandle> embark;
        std::optional<Vec3> point;
    };
    // Each point is the root's translation plus the base lift of 0.5 in y. Sit starts at y 0.3,
    // giving 0.8; get_in ends at y 0.2, giving 0.7; still keeps the rest height of 1.0, giving
    // 1.5.
    const Case cases[] = {
        {"drive clip at time 0, over the root's base", clip(0), none, Vec3(-0.6f, 0.8f, 0.2f)},
        {"the drive clip wins over the embark clip", clip(0), clip(1), Vec3(-0.6f, 0.8f, 0.2f)},
        {"embark clip at its end", none, clip(1), Vec3(0.8f, 0.7f, -0.1f)},
        {"a clip that moves nothing leaves the rest pose", clip(2), none, Vec3(0.0f, 1.5f, 0.0f)},
        {"a drive clip without a skeleton counts as none", no_skeleton, clip(1), Vec3(0.8f, 0.7f, -0.1f)},
        {"a drive clip past the mesh's clips counts as none", clip(7), clip(1), Vec3(0.8f, 0.7f, -0.1f)},
        {"neither clip", none, none, std::nullopt},
        {"only unusable clips", clip(9), no_skeleton, std::nullopt},
        {"a skeleton without a root joint", no_joints, none, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Seat seat{.name = "driver", .embark_clip = c.embark, .drive_clip = c.drive};
        const std::optional<Vec3> got = code::clip_root_point(seat);
        // This has to stop the test on a mismatch, because the lines below read both optionals.
        ASSERT_EQ(got.has_value(), c.point.has_value());
        if (!got) continue;
        EXPECT_NEAR(got->x, c.point->x, 1e-5f);
        EXPECT_NEAR(got->y, c.point->y, 1e-5f);
        EXPECT_NEAR(got->z, c.point->z, 1e-5f);
    }
}

}  // namespace
}  // namespace korvale
