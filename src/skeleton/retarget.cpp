#include "skeleton/skeleton.h"

#include <glm/gtc/quaternion.hpp>
#include <glm/matrix.hpp>

#include <algorithm>

namespace korvale {

std::optional<std::size_t> skeleton::joint_index(std::span<const Joint> joints, std::string_view name) {
    for (std::size_t i = 0; i < joints.size(); ++i) {
        if (joints[i].name == name) return i;
    }
    return std::nullopt;
}

std::optional<std::size_t> Skeleton::find_joint(std::string_view name) const {
    return skeleton::joint_index(joints, name);
}

JointMap Skeleton::joint_map(std::span<const Joint> target, const Skeleton& source) {
    JointMap map;
    map.reserve(target.size());
    for (const Joint& joint : target) {
        JointMapEntry entry;
        if (const std::optional<std::size_t> s = source.find_joint(joint.name)) {
            entry = JointMapEntry{.found = true, .source = static_cast<std::uint32_t>(*s)};
        }
        map.push_back(entry);
    }
    return map;
}

void Skeleton::retarget_pose(std::span<const Joint> target, std::span<const Joint> source,
                             const Pose& source_pose, const JointMap& map, Pose& out) {
    const std::size_t n = std::min({target.size(), map.size(), out.joints.size()});
    for (std::size_t i = 0; i < n; ++i) {
        if (!map[i].found) continue;
        const std::uint32_t s = map[i].source;
        if (s >= source.size() || s >= source_pose.joints.size())
            continue;  // a map made for another skeleton
        const Joint& joint = target[i];
        const JointPose& posed = source_pose.joints[s];
        if (!joint.is_root(i)) {
            out.joints[i] =
                JointPose{.rotation = glm::normalize(
                              joint.rest.rotation * glm::conjugate(source[s].rest.rotation) * posed.rotation),
                          .translation = joint.rest.translation,
                          .scale = joint.rest.scale};
        } else {
            out.joints[i] = decompose(glm::inverse(joint.base) * source[s].base * posed.to_matrix());
        }
    }
}

void Skeleton::sample_clip_retargeted(std::span<const Joint> target, const Skeleton& source, std::size_t clip,
                                      float time, const JointMap& map, Pose& out) {
    if (clip >= source.clips.size()) return;
    Pose source_pose = rest_pose(source.joints);
    source.clips[clip].sample(time, source_pose);
    retarget_pose(target, source.joints, source_pose, map, out);
}

}  // namespace korvale
