// The character in a vehicle seat: getting in, sitting in the seat's clip or the vehicle's rider
// pose, blending, rider spheres, and getting out where the seated body was.

#include "content/Code/Modules/CharacterMovement.h"

#include "code/ride_record.h"

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cmath>

namespace korvale::content {
namespace {

using character::smooth01;

// Poses the character from a ride record. On entry ride carries the current pose into seat space,
// while seated it builds the pose from a rider pose or a clip, and on exit it carries the body
// back to world space. Poses are relative to the seat matrix while d_.riding is set and to
// world_matrix of position and yaw otherwise, so a change between the two has to rebase the root
// joints. The seat matrices and root point kept here are what transform and motion read, and the
// root velocity decides how the character leaves the seat.
Mat4 world_matrix(Vec3 position, float yaw) {
    return glm::rotate(glm::translate(Mat4(1.0f), position), yaw, Vec3(0.0f, 1.0f, 0.0f));
}

// The first joint without a parent.
std::optional<std::uint32_t> root_joint(const Skeleton& sk) {
    for (std::uint32_t i = 0; i < sk.joints.size(); ++i) {
        if (!sk.joints[i].parent) return i;
    }
    return std::nullopt;
}

}  // namespace

// Builds the map from a source skeleton once and finds it again by pointer, so an equal skeleton
// held under another pointer gets its own entry. ride uses the returned reference before another
// call can add to the list.
const JointMap& CharacterMovement::joint_map_for(const std::shared_ptr<const Skeleton>& source) {
    for (const auto& [skeleton, map] : d_.joint_maps) {
        if (skeleton == source) return map;
    }
    d_.joint_maps.emplace_back(source, Skeleton::joint_map(d_.skeleton->joints, *source));
    return d_.joint_maps.back().second;
}

// With a blend_time of zero or less nothing is stored, so the pose changes at once.
void CharacterMovement::start_seat_blend(const Pose& pose) {
    if (tuning_.blend_time > 0.0f) {
        d_.seat_blend_pose = pose;
        d_.seat_blend_left = tuning_.blend_time;
    }
}

// Returns true only when the record posed the character. A null record means not in a seat: the
// first one after riding runs the exit, later ones only refresh animation and pose with a zero
// step.
bool CharacterMovement::ride(const RideRecord* record) {
    if (!d_.skeleton) return false;
    const Skeleton& sk = *d_.skeleton;
    if (!record) {
        if (!d_.riding) {
            update_animation(0.0f);
            update_pose(0.0f);
            return false;
        }
        // getting out
        d_.riding = false;
        d_.rider_spheres.clear();
        d_.jump_held = true;
        const std::optional<std::uint32_t> root = root_joint(sk);
        if (root && *root < d_.pose.joints.size()) {
            const Mat4 rest = sk.joints[*root].base * sk.joints[*root].rest.to_matrix();
            const Mat4 current = Skeleton::model_matrices(sk.joints, d_.pose)[*root];
            // The transform that would carry the root from its rest place to its seated place in
            // the world. Taking out the rest matrix leaves the body's own turn, whatever way the
            // root joint's axes point.
            const Mat4 body = d_.seat_now * current * glm::inverse(rest);
            const Vec3 f(body * glm::vec4(0.0f, 0.0f, 1.0f, 0.0f));
            d_.yaw = std::atan2(f.x, f.z);
            const Vec3 seated_root(d_.seat_now * current[3]);
            const Vec3 rest_origin(rest[3]);
            const Vec3 turned(glm::rotate(Mat4(1.0f), d_.yaw, Vec3(0.0f, 1.0f, 0.0f)) * glm::vec4(rest_origin, 0.0f));
            // Puts the feet where a standing body would have its root at the seated root. With the
            // rest root at (0, 1, 0) and the seated root at (5, 1.4, 2), the position becomes (5,
            // 0.4, 2).
            d_.position = seated_root - turned;
        }
        // transform blends from the previous place to the current one, so without this the body
        // would sweep in from where it stood before the ride.
        d_.prev_position = d_.position;
        d_.prev_yaw = d_.yaw;
        Pose standing = d_.pose;
        // Seat space to world, then world to standing space: the body stays where it was seen
        // although its frame changes.
        Skeleton::transform_root_joints(sk.joints, standing, glm::inverse(world_matrix(d_.position, d_.yaw)) * d_.seat_now);
        d_.pose = standing;
        // Fade from the seated pose into the graph's (or the rest pose) over blend_time; the graph
        // player takes no outside pose as its previous one, so the seat blend does it in both cases.
        start_seat_blend(standing);
        d_.forward_speed = 0.0f;
        // Vertical speed is left out: (2, 5, 2) gives 2.83 and lands on foot, (2.4, 0, 2.4) gives
        // 3.39 and flies on with the root velocity.
        const float flat_speed = std::sqrt(d_.root_velocity.x * d_.root_velocity.x + d_.root_velocity.z * d_.root_velocity.z);
        if (d_.phase == RidePhase::bail || flat_speed > 3.0f) {
            d_.mode = CharacterMode::airborne;
            d_.velocity = d_.root_velocity;
        } else {
            d_.mode = CharacterMode::on_foot;
            d_.velocity = Vec3(0.0f);
        }
        update_animation(0.0f);
        update_pose(0.0f);
        return false;
    }
    // Leaves the ride state as it was, so a character already seated stays seated.
    if (!record->clip && !record->rider_pose) return false;

    d_.look = record->aim;
    // Stages above 3 count as 3, which keeps the cast within the four phases.
    const RidePhase phase = static_cast<RidePhase>(std::min<std::uint8_t>(record->ride_stage, 3));
    if (!d_.riding) {
        Pose seated = d_.pose.joints.size() == sk.joints.size() ? d_.pose : Skeleton::rest_pose(sk.joints);
        Skeleton::transform_root_joints(sk.joints, seated, glm::inverse(record->seat) * world_matrix(d_.position, d_.yaw));
        // Below full weight the record's own weight drives the blend from entry_pose; otherwise
        // the timed seat blend does.
        if (record->weight < 1.0f) {
            d_.entry_pose = seated;
        } else {
            start_seat_blend(seated);
        }
        d_.mode = CharacterMode::seated;
        d_.seat_now = d_.seat_prev = record->seat;
        d_.riding = true;
        d_.rider_spheres.clear();
        // A zero root point marks that no earlier point exists, so the velocity step below skips
        // the first tick instead of measuring from the world origin.
        d_.root_point = d_.root_velocity = Vec3(0.0f);
        d_.phase = phase;
    } else {
        // Without a time step both seats are made equal, so transform has nothing to interpolate.
        d_.seat_prev = record->dt > 0.0f ? d_.seat_now : record->seat;
        d_.seat_now = record->seat;
        if (phase != d_.phase) {
            d_.phase = phase;
            start_seat_blend(d_.pose);
        }
    }
    // the seat pose
    Pose s = Skeleton::rest_pose(sk.joints);
    if (record->rider_pose && record->rider_pose->skeleton) {
        const JointMap& map = joint_map_for(record->rider_pose->skeleton);
        Skeleton::retarget_pose(sk.joints, record->rider_pose->skeleton->joints, record->rider_pose->pose, map, s);
    } else if (record->clip && record->clip->mesh.skeleton) {
        const std::shared_ptr<const Skeleton>& source = record->clip->mesh.skeleton;
        float t = record->time;
        const float duration = skeleton::clip_duration(source->clips, record->clip->clip);
        // Only the drive phase loops. For a 2 s clip a time of 5 becomes 1, and -0.5 becomes 1.5,
        // since fmod keeps the sign.
        if (phase == RidePhase::drive && duration > 0.0f) {
            t = std::fmod(t, duration);
            if (t < 0.0f) t += duration;
        }
        const JointMap& map = joint_map_for(source);
        Skeleton::sample_clip_retargeted(sk.joints, *source, record->clip->clip, t, map, s);
    }
    if (d_.entry_pose) {
        if (record->weight >= 1.0f) {
            d_.entry_pose.reset();
        } else {
            s = Pose::blend(*d_.entry_pose, s, smooth01(record->weight));
        }
    }
    if (record->drive_flag == 0) {
        d_.armed = d_.aim_raise = 0.0f;
        d_.aim_point.reset();
    }
    // Has to run before finish_pose, which takes s by move.
    const std::optional<std::array<Vec3, 3>> points = gun_arms(s, record->dt);
    finish_pose(std::move(s), record->seat, record->dt);
    set_hold_frame(points);
    // rider spheres
    d_.rider_spheres.clear();
    const std::vector<Mat4> model = Skeleton::model_matrices(sk.joints, d_.final_pose);
    auto world_point = [&](std::optional<std::uint32_t> j) -> std::optional<Vec3> {
        if (!j || *j >= model.size()) return std::nullopt;
        return Vec3(record->seat * model[*j][3]);
    };
    const std::optional<Vec3> hips = world_point(d_.hips ? std::optional<std::uint32_t>(d_.hips->index) : std::nullopt);
    const std::optional<Vec3> chest = world_point(d_.chest);
    const std::optional<Vec3> head = world_point(d_.head ? std::optional<std::uint32_t>(d_.head->index) : std::nullopt);
    if (hips && chest && head) {
        // Spheres at 0, 1/4, 1/2 and 3/4 of the way from hips to head; with those at heights 0.5
        // and 1.3 they sit at 0.5, 0.7, 0.9 and 1.1. The head gets its own sphere, pushed 0.105
        // beyond the joint.
        for (int i = 0; i < 4; ++i) d_.rider_spheres.push_back(Sphere{glm::mix(*hips, *head, i / 4.0f), 0.195f});
        const Vec3 up = *head - *chest;
        const float len = glm::length(up);
        d_.rider_spheres.push_back(Sphere{*head + 0.105f * (len > 0.0f ? up / len : Vec3(0.0f, 1.0f, 0.0f)), 0.15f});
    }
    // root point and velocity
    if (const std::optional<std::uint32_t> root = root_joint(sk); root && *root < model.size()) {
        const Vec3 r(record->seat * model[*root][3]);
        if (record->dt > 0.0f && d_.root_point != Vec3(0.0f)) d_.root_velocity = (r - d_.root_point) / record->dt;
        d_.root_point = r;
    }
    return true;
}

}  // namespace korvale::content
