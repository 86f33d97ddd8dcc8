#include "skeleton/skeleton.h"

#include <glm/gtc/quaternion.hpp>

#include <algorithm>

namespace korvale {
namespace {

// The number of keys whose time is <= t, by halving a span over the ascending times.
std::size_t keys_at_or_before(const std::vector<float>& times, std::size_t n, float t) {
    std::size_t start = 0;
    std::size_t span = n;
    while (span >= 2) {
        const std::size_t half = span / 2;
        if (t >= times[start + half]) start += half;
        span -= half;
    }
    return start + (t >= times[start] ? 1 : 0);
}

Quat as_quat(const glm::vec4& v) {
    return glm::normalize(quat_xyzw(v.x, v.y, v.z, v.w));
}

}  // namespace

void Clip::sample(float time, Pose& pose) const {
    // A negative or NaN duration (and a NaN time) would leave nothing to clamp to: sample at 0.
    const float end = duration > 0.0f ? duration : 0.0f;
    const float t = std::min(time > 0.0f ? time : 0.0f, end);

    for (const Track& track : tracks) {
        if (track.joint >= pose.joints.size()) continue;
        const std::size_t n = std::min(track.times.size(), track.values.size());
        if (n == 0) continue;  // nothing to write
        const std::size_t i = keys_at_or_before(track.times, n, t);

        glm::vec4 value;
        Quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
        const bool is_rotation = track.kind == TrackKind::rotation;
        if (i == 0 || i >= n || track.step) {
            value = track.values[i == 0 ? 0 : std::min(i, n) - 1];
            if (is_rotation) rotation = as_quat(value);
        } else {
            const float t0 = track.times[i - 1];
            const float t1 = track.times[i];
            const float f = t0 < t1 ? (t - t0) / (t1 - t0) : 0.0f;
            const glm::vec4& a = track.values[i - 1];
            const glm::vec4& b = track.values[i];
            if (is_rotation) {
                const JointPose from{.rotation = as_quat(a)};
                const JointPose to{.rotation = as_quat(b)};
                rotation = glm::normalize(JointPose::lerp(from, to, f).rotation);
            } else {
                value = a * (1.0f - f) + b * f;
            }
        }

        JointPose& joint = pose.joints[track.joint];
        switch (track.kind) {
            case TrackKind::translation:
                joint.translation = Vec3(value);
                break;
            case TrackKind::rotation:
                joint.rotation = rotation;
                break;
            default:
                joint.scale = Vec3(value);
                break;
        }
    }
}

}  // namespace korvale
