#include "net_state/net_reader.h"
#include "net_state/net_writer.h"
#include "skeleton/skeleton.h"

#include <gtest/gtest.h>

namespace korvale {
namespace {

Pose two_joints() {
    Pose p;
    p.joints = {JointPose{.rotation = quat_xyzw(0.0f, 0.6f, 0.0f, 0.8f),
                          .translation = Vec3(1, 2, 3),
                          .scale = Vec3(4, 5, 6)},
                JointPose{.translation = Vec3(-1.5f, 0.25f, 1e-3f)}};
    return p;
}

TEST(PoseCodec, PosesRoundTripAtFortyBytesAJoint) {
    net_state::NetWriter w;
    w.write_pose(two_joints());
    ASSERT_EQ(w.size(), 4u + 2 * 40u);
    // Translation first, then the rotation x, y, z, w, then the scale.
    const std::vector<std::uint8_t>& b = w.bytes();
    EXPECT_EQ(std::vector<std::uint8_t>(b.begin(), b.begin() + 8),
              (std::vector<std::uint8_t>{2, 0, 0, 0, 0, 0, 0x80, 0x3F}));
    net_state::NetReader r(w.bytes());
    const Result<Pose> got = r.read_pose();
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got->joints, two_joints().joints);
    EXPECT_TRUE(r.at_end());
}

TEST(PoseCodec, OptionalPosesGoOnlyFromAWriterThatCarriesThem) {
    struct Case {
        const char* name;
        bool full;
        bool present;
        std::size_t size;
    };
    const Case cases[] = {{"full, given", true, true, 1 + 4 + 80},
                          {"full, none", true, false, 1},
                          {"not full, given", false, true, 1},
                          {"not full, none", false, false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        net_state::NetWriter w = c.full ? net_state::NetWriter() : net_state::NetWriter::with_id_table({});
        w.write_optional_pose(c.present ? std::optional<Pose>(two_joints()) : std::nullopt);
        ASSERT_EQ(w.size(), c.size);
        net_state::NetReader r(w.bytes());
        const Result<std::optional<Pose>> got = r.read_optional_pose();
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_EQ(got->has_value(), c.full && c.present);
        EXPECT_TRUE(r.at_end());
    }
}

TEST(PoseCodec, PoseReadsCheckTheBytesLeft) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* error;
    };
    std::vector<std::uint8_t> short_joints{3, 0, 0, 0};
    short_joints.resize(4 + 80);
    const Case cases[] = {
        {"no count", {1, 0}, "it ends too soon"},
        {"a count past the bytes", {9, 0, 0, 0, 1, 2}, "a list of 9 can't fit in 2 bytes"},
        {"joints past the bytes", short_joints, "a list of 3 can't fit in 80 bytes"},
        {"a flag that is no bool", {2}, "2 isn't true or false"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        net_state::NetReader r(c.bytes);
        const std::string error =
            c.bytes.size() == 1 ? r.read_optional_pose().error() : r.read_pose().error();
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(r.position(), 0u);
    }
}

}  // namespace
}  // namespace korvale
