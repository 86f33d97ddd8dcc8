#include "net_state/net_reader.h"
#include "net_state/net_writer.h"
#include "skeleton/skeleton.h"

#include <fmt/format.h>

namespace korvale::net_state {
namespace {

constexpr std::size_t joint_bytes = 40;

}  // namespace

void NetWriter::write_pose(const Pose& pose) {
    write_u32(static_cast<std::uint32_t>(pose.joints.size()));
    for (const JointPose& joint : pose.joints) {
        write_vec3(joint.translation);
        write_quat(joint.rotation);
        write_vec3(joint.scale);
    }
}

void NetWriter::write_optional_pose(const std::optional<Pose>& pose) {
    const bool present = pose.has_value() && full();
    write_bool(present);
    if (present) write_pose(*pose);
}

Result<Pose> NetReader::read_pose() {
    const std::size_t start = pos_;
    Result<std::uint32_t> count = read_list_len();
    if (!count) return count.take_error();
    if (static_cast<std::uint64_t>(*count) * joint_bytes > remaining()) {
        const std::size_t left = remaining();
        pos_ = start;
        return Error{fmt::format("a list of {} can't fit in {} bytes", *count, left)};
    }
    Pose pose;
    pose.joints.resize(*count);
    for (JointPose& joint : pose.joints) {
        joint.translation = *read_vec3();  // the size was checked above
        joint.rotation = *read_quat();
        joint.scale = *read_vec3();
    }
    return pose;
}

Result<std::optional<Pose>> NetReader::read_optional_pose() {
    Result<bool> present = read_bool();
    if (!present) return present.take_error();
    if (!*present) return std::optional<Pose>{};
    Result<Pose> pose = read_pose();
    if (!pose) return pose.take_error();
    return std::optional<Pose>{std::move(*pose)};
}

}  // namespace korvale::net_state
