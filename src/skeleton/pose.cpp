#include "skeleton/skeleton.h"

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/matrix.hpp>

#include <algorithm>
#include <cassert>
#include <cmath>

namespace korvale {
namespace {

// Spherical interpolation along the shorter arc; nearly equal rotations are interpolated
// linearly and normalised.
Quat slerp_shorter(Quat a, Quat b, float weight) {
    float cosine = glm::dot(a, b);
    if (cosine < 0.0f) {
        b = -b;
        cosine = -cosine;
    }
    if (cosine > 1.0f - 1.0f / 8388608.0f) {  // 1 - 2^-23
        return glm::normalize(Quat(a.w + (b.w - a.w) * weight, a.x + (b.x - a.x) * weight,
                                   a.y + (b.y - a.y) * weight, a.z + (b.z - a.z) * weight));
    }
    const float angle = std::acos(cosine);
    const float sine = std::sin(angle);
    return (a * std::sin((1.0f - weight) * angle) + b * std::sin(weight * angle)) / sine;
}

}  // namespace

Mat4 JointPose::to_matrix() const {
    Mat4 m = glm::mat4_cast(rotation);
    m[0] *= scale.x;
    m[1] *= scale.y;
    m[2] *= scale.z;
    m[3] = glm::vec4(translation, 1.0f);
    return m;
}

JointPose JointPose::lerp(const JointPose& a, const JointPose& b, float weight) {
    return JointPose{.rotation = slerp_shorter(a.rotation, b.rotation, weight),
                     .translation = a.translation * (1.0f - weight) + b.translation * weight,
                     .scale = a.scale * (1.0f - weight) + b.scale * weight};
}

Pose Pose::blend(const Pose& a, const Pose& b, float weight) {
    Pose out;
    const std::size_t n = std::min(a.joints.size(), b.joints.size());
    out.joints.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        out.joints.push_back(JointPose::lerp(a.joints[i], b.joints[i], weight));
    return out;
}

Pose Skeleton::rest_pose(std::span<const Joint> joints) {
    Pose pose;
    pose.joints.reserve(joints.size());
    for (const Joint& joint : joints) pose.joints.push_back(joint.rest);
    return pose;
}

std::vector<Mat4> Skeleton::model_matrices(std::span<const Joint> joints, const Pose& pose) {
    const std::size_t n = std::min(joints.size(), pose.joints.size());
    std::vector<Mat4> model;
    model.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Mat4 local = pose.joints[i].to_matrix();
        if (joints[i].is_root(i)) {
            model.push_back(joints[i].base * local);
        } else {
            model.push_back(model[*joints[i].parent] * local);
        }
    }
    return model;
}

std::vector<Mat4> Skeleton::skin_matrices(std::span<const Joint> joints, std::span<const Mat4> model) {
    const std::size_t n = std::min(joints.size(), model.size());
    std::vector<Mat4> skin;
    skin.reserve(n);
    for (std::size_t i = 0; i < n; ++i) skin.push_back(model[i] * joints[i].inverse_bind);
    return skin;
}

JointPose decompose(const Mat4& matrix) {
    const Vec3 c0(matrix[0]);
    const Vec3 c1(matrix[1]);
    const Vec3 c2(matrix[2]);
    const float det = glm::determinant(glm::mat3(c0, c1, c2));
    const Vec3 scale{glm::length(c0) * (std::signbit(det) ? -1.0f : 1.0f), glm::length(c1), glm::length(c2)};
    const glm::mat3 rotation(c0 / scale.x, c1 / scale.y, c2 / scale.z);
    return JointPose{.rotation = glm::quat_cast(rotation), .translation = Vec3(matrix[3]), .scale = scale};
}

void Skeleton::transform_root_joints(std::span<const Joint> joints, Pose& pose, const Mat4& transform) {
    const std::size_t n = std::min(joints.size(), pose.joints.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (!joints[i].is_root(i)) continue;
        const Mat4& base = joints[i].base;
        pose.joints[i] = decompose(glm::inverse(base) * transform * base * pose.joints[i].to_matrix());
    }
}

namespace skeleton {

float clip_duration(std::span<const Clip> clips, std::size_t index) {
    assert(index < clips.size());
    return clips[index].duration;
}

}  // namespace skeleton
}  // namespace korvale
