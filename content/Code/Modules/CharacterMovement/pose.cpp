// The character's animation parameters, the pose update with the gun arms, the look twist and the
// capes, and the answers that hand the pose on (pose, hold_transform, wield).

#include "content/Code/Modules/CharacterMovement.h"

#include "code/draw_record.h"
#include "input/controls.h"
#include "net_state/word.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtx/quaternion.hpp>

#include <algorithm>
#include <cmath>

namespace korvale::content {
namespace {

using character::smooth01;

const Vec3 unit_x(1.0f, 0.0f, 0.0f);
const Vec3 unit_y(0.0f, 1.0f, 0.0f);
const Vec3 unit_z(0.0f, 0.0f, 1.0f);

// The fallback covers zero, tiny, infinite and NaN lengths; a NaN fails the comparison.
Vec3 normalized_or(Vec3 v, Vec3 fallback) {
    const float len = glm::length(v);
    return len > 1e-12f && std::isfinite(len) ? v / len : fallback;
}

Vec3 flat_unit_or(Vec3 v, Vec3 fallback) {
    return normalized_or(Vec3(v.x, 0.0f, v.z), fallback);
}

// Scale is divided out of each axis first, since a quaternion can be taken only from a pure
// rotation. A zero axis is left as it is to avoid dividing by zero.
Quat rotation_of(const Mat4& m) {
    glm::mat3 r(m);
    for (int c = 0; c < 3; ++c) {
        const float len = glm::length(r[c]);
        if (len > 0.0f) r[c] /= len;
    }
    return glm::normalize(glm::quat_cast(r));
}

Mat4 world_matrix(Vec3 position, float yaw) {
    return glm::rotate(glm::translate(Mat4(1.0f), position), yaw, unit_y);
}

// Positive in the direction of growing yaw: from +Z to +X is +pi/2. Meant for horizontal vectors,
// which need not have unit length.
float signed_angle_y(Vec3 from, Vec3 to) {
    return std::atan2(glm::cross(from, to).y, glm::dot(from, to));
}

// The world rotation of a joint's parent: W x the parent's model matrix, or W x the joint's base for
// a root.
Quat parent_rotation(const Skeleton& sk, const std::vector<Mat4>& model, std::uint32_t joint, const Mat4& world) {
    const Joint& j = sk.joints[joint];
    if (j.is_root(joint)) return rotation_of(world * j.base);
    return rotation_of(world * model[*j.parent]);
}

// The positions of a gun clip's Gun, GunFront and GunUp joints in the space of its chest joint.
std::array<Vec3, 3> gun_points(const std::vector<Mat4>& model, const std::array<std::uint32_t, 4>& joints) {
    std::array<Vec3, 3> points{};
    const std::uint32_t most = std::max({joints[0], joints[1], joints[2], joints[3]});
    // One index out of range gives three zero points instead of a read past the end.
    if (most >= model.size()) return points;
    // Relative to the chest, so set_hold_frame can attach the points to the chest of another pose.
    const Mat4 to_chest = glm::inverse(model[joints[3]]);
    for (int i = 0; i < 3; ++i) points[i] = Vec3(to_chest * glm::vec4(Vec3(model[joints[i]][3]), 1.0f));
    return points;
}

}  // namespace

// Turns the results of the movement into graph parameters. It runs after the movement and before
// update_animation, so the graph sees this tick's speeds and mode.
void CharacterMovement::set_graph_params(const Controls& controls, float dt) {
    const CharacterTuning& t = tuning_;
    const float pace = std::sqrt(d_.forward_speed * d_.forward_speed + d_.side_speed * d_.side_speed);
    // Smooths the speed with a time constant of 0.07 s, so abrupt changes don't make the gait
    // jump.
    d_.gait_speed += (1.0f - std::exp(-dt / 0.07f)) * (pace - d_.gait_speed);
    if (!d_.graph) {
        if (controls.activity != d_.act_name) d_.act_name = controls.activity;
        return;
    }
    AnimGraphPlayer& g = *d_.graph;
    // 0 is standing, 1 walking and 2 full running. With walk 2 and run 6, a speed of 4 gives 1.5.
    // The 0.01 floors keep equal or zero speeds from dividing by zero.
    const float gait = d_.gait_speed <= t.walk_speed
                           ? d_.gait_speed / std::max(t.walk_speed, 0.01f)
                           : (d_.gait_speed - t.walk_speed) / std::max(t.run_speed - t.walk_speed, 0.01f) + 1.0f;
    // Negative when moving backwards, which runs the stride in reverse.
    const float v = d_.forward_speed < -0.05f ? -pace : pace;
    // The speed at which the blended clip is taken to cover ground; dividing by it makes the steps
    // fit the real speed. With walk 2, run clip 5 and gait 1.5 it is 3.5, so a pace of 4 plays at
    // about 1.14.
    const float c = t.walk_speed + std::clamp(gait - 1.0f, 0.0f, 1.0f) * (t.run_clip_speed - t.walk_speed);
    const float horizontal = std::sqrt(d_.velocity.x * d_.velocity.x + d_.velocity.z * d_.velocity.z);
    g.set_param("gait", gait);
    g.set_param("stride_rate", v / std::max(c, 0.01f));
    g.set_param("speed", d_.mode == CharacterMode::on_foot ? pace : horizontal);
    g.set_param("throttle", std::fabs(controls.throttle));
    g.set_bool("still", pace < 0.05f && controls.sit == 0 && std::fabs(controls.steer) <= 0.05f &&
                            std::fabs(controls.throttle) <= 0.05f);
    g.set_bool("crouch", d_.crouching);
    g.set_bool("slide", d_.sliding);
    g.set_param("crouch_rate", v / std::max(t.crouch_speed, 0.01f));
    g.set_bool("airborne", d_.mode == CharacterMode::airborne);
    g.set_bool("leaping", d_.mode == CharacterMode::leaping);
    g.set_bool("dead", d_.mode == CharacterMode::dead);
    if (controls.activity != d_.act_name) {
        // The old activity is switched off before the new one goes on, so a change doesn't leave
        // both set.
        if (!d_.act_name.text().empty()) g.set_param(d_.act_name.text(), 0.0f);
        d_.act_name = controls.activity;
    }
    if (!d_.act_name.text().empty()) g.set_param(d_.act_name.text(), 1.0f);
    if (controls.sit != 0) g.set_param("stance", 1.0f);
}

void CharacterMovement::update_animation(float dt) {
    if (d_.graph) d_.graph->update(dt);
}

// Builds the whole pose: graph or rest pose, gun arms, then finish_pose for seat blend, look and
// capes. The gun frame comes last because it hangs on the chest of the finished pose.
void CharacterMovement::update_pose(float dt) {
    if (!d_.skeleton) return;
    const Skeleton& sk = *d_.skeleton;
    Pose p = d_.graph ? d_.graph->evaluate(sk.joints) : Skeleton::rest_pose(sk.joints);
    // A pose with a different joint count can't be indexed by this skeleton, so the rest pose
    // replaces it.
    if (p.joints.size() != sk.joints.size()) p = Skeleton::rest_pose(sk.joints);
    const std::optional<std::array<Vec3, 3>> points = gun_arms(p, dt);
    finish_pose(std::move(p), world_matrix(d_.position, d_.yaw), dt);
    set_hold_frame(points);
}

void CharacterMovement::set_hold_frame(const std::optional<std::array<Vec3, 3>>& points) {
    // Cleared first, so each early return below leaves the gun without a frame instead of with an
    // old one.
    d_.hold_frame.reset();
    if (!points || !d_.chest || !(d_.armed > 0.0f) || !d_.skeleton) return;
    const std::vector<Mat4> model = Skeleton::model_matrices(d_.skeleton->joints, d_.final_pose);
    if (*d_.chest >= model.size()) return;
    const Vec3 g = (*points)[0];
    // Z runs from the gun to its front point, X is up x Z, and Y is rebuilt from both. The axes
    // are thus at right angles even if the up point is slightly off.
    const Vec3 z = normalized_or((*points)[1] - g, unit_z);
    const Vec3 x = normalized_or(glm::cross((*points)[2] - g, z), unit_x);
    const Vec3 y = glm::cross(z, x);
    Mat4 frame(1.0f);
    frame[0] = glm::vec4(x, 0.0f);
    frame[1] = glm::vec4(y, 0.0f);
    frame[2] = glm::vec4(z, 0.0f);
    frame[3] = glm::vec4(g, 1.0f);
    // Fixed to the final chest, so the gun follows the look twist as well.
    d_.hold_frame = model[*d_.chest] * frame;
}

// Lays the hold and aim clips over the arm joints of p and returns the gun points that belong to
// them, or nothing when unarmed or without a usable clip.
std::optional<std::array<Vec3, 3>> CharacterMovement::gun_arms(Pose& p, float dt) {
    if (!(d_.armed > 0.0f) || !d_.skeleton) return std::nullopt;
    const Skeleton& sk = *d_.skeleton;
    // Wrapped every hour to keep float precision; each clip wraps it again to its own duration.
    d_.gun_clip_time = std::fmod(d_.gun_clip_time + dt, 3600.0f);
    struct Sampled {
        Pose pose;
        std::array<Vec3, 3> points;
    };
    auto sample = [&](const GunClip& gc) -> std::optional<Sampled> {
        const Skeleton& source = *gc.clip.mesh.skeleton;
        if (gc.clip.clip >= source.clips.size()) return std::nullopt;
        const float duration = source.clips[gc.clip.clip].duration;
        float t = d_.gun_clip_time;
        if (duration > 0.0f) t = std::fmod(t, duration);
        Sampled out{Skeleton::rest_pose(sk.joints), {}};
        Skeleton::sample_clip_retargeted(sk.joints, source, gc.clip.clip, t, gc.map, out.pose);
        // If the character's skeleton has the gun joints, the points come from the retargeted
        // pose. Otherwise the clip is sampled again on its own skeleton to find them.
        if (gc.own_joints) {
            out.points = gun_points(Skeleton::model_matrices(sk.joints, out.pose), *gc.own_joints);
        } else {
            Pose own = Skeleton::rest_pose(source.joints);
            source.clips[gc.clip.clip].sample(t, own);
            out.points = gun_points(Skeleton::model_matrices(source.joints, own), gc.clip_joints);
        }
        return out;
    };
    std::optional<Sampled> hold = d_.hold_clip ? sample(*d_.hold_clip) : std::nullopt;
    std::optional<Sampled> aim = d_.aim_clip ? sample(*d_.aim_clip) : std::nullopt;
    std::optional<Sampled> clip;
    if (hold && aim) {
        // Pose and points share one weight, so the gun stays with the hands while it is raised.
        const float s = smooth01(d_.aim_raise);
        clip = Sampled{Pose::blend(hold->pose, aim->pose, s), {}};
        for (int i = 0; i < 3; ++i) clip->points[i] = glm::mix(hold->points[i], aim->points[i], s);
    } else if (hold) {
        clip = std::move(hold);
    } else if (aim) {
        clip = std::move(aim);
    }
    if (!clip) return std::nullopt;
    const float w = smooth01(d_.armed);
    for (const std::uint32_t j : d_.arm_joints) {
        // Only the listed arm joints are replaced, so legs and body keep the graph's motion. At an
        // armed value of 0.25 the weight is about 0.16.
        if (j < p.joints.size() && j < clip->pose.joints.size()) {
            p.joints[j] = JointPose::lerp(p.joints[j], clip->pose.joints[j], w);
        }
    }
    return clip->points;
}

// Completes a pose in the order its parts depend on each other: seat blend, look twist, capes,
// skin matrices, prop frame. It needs a skeleton, which update_pose checks before calling.
void CharacterMovement::finish_pose(Pose p, const Mat4& world, float dt) {
    const Skeleton& sk = *d_.skeleton;
    if (d_.seat_blend_pose) {
        // Runs from 0 to 1 as the remaining time runs out: with 0.1 of 0.4 s left it is 0.75,
        // smoothed to about 0.84. The 0.001 floor covers a zero blend time.
        const float b = 1.0f - std::clamp(d_.seat_blend_left / std::max(tuning_.blend_time, 0.001f), 0.0f, 1.0f);
        p = Pose::blend(*d_.seat_blend_pose, p, smooth01(b));
        d_.seat_blend_left -= dt;
        if (d_.seat_blend_left <= 0.0f) d_.seat_blend_pose.reset();
    }
    // The pose before look and capes is kept apart from final_pose, which has both.
    d_.pose = p;
    if (d_.hips && d_.head) look_twist(p, world, dt);
    d_.final_pose = std::move(p);
    swing_capes(world, dt);
    d_.skin_matrices = Skeleton::skin_matrices(sk.joints, Skeleton::model_matrices(sk.joints, d_.final_pose));
    d_.prop_frame.reset();
    if (d_.prop_joint && *d_.prop_joint < d_.skin_matrices.size()) {
        // Skin matrices carry points from the rest pose to the current one, so the base offset is
        // given in rest-pose space.
        d_.prop_frame = d_.skin_matrices[*d_.prop_joint] * glm::translate(Mat4(1.0f), d_.prop_frame_base);
    }
}

// Turns the look joints so that the head follows the look within limits. The angles and the weight
// are eased across calls, and the rotation still needed is shared out over the joints.
void CharacterMovement::look_twist(Pose& p, const Mat4& world, float dt) {
    const Skeleton& sk = *d_.skeleton;
    std::vector<Mat4> model = Skeleton::model_matrices(sk.joints, p);
    if (d_.hips->index >= model.size() || d_.head->index >= model.size()) return;
    // Taking out the rest rotation lets +Z mean forward, however the joint's own axes lie.
    const Quat hips_world = rotation_of(world * model[d_.hips->index]) * glm::inverse(d_.hips->rest_rotation);
    const Vec3 body = flat_unit_or(hips_world * unit_z, unit_z);

    float yaw_target = 0.0f;
    float pitch_target = 0.0f;
    float weight_target = 0.0f;
    const Vec3 look_flat(d_.look.x, 0.0f, d_.look.z);
    // While tumbling, or with no clear horizontal look, the targets stay zero and the head eases
    // back.
    if (glm::length(look_flat) > 0.001f && d_.mode != CharacterMode::tumbling) {
        const Vec3 l = glm::normalize(look_flat);
        const float o = signed_angle_y(body, l);
        pitch_target = std::clamp(std::asin(std::clamp(glm::normalize(d_.look).y, -1.0f, 1.0f)), -0.8f, 0.6f);
        yaw_target = std::clamp(o, -1.4f, 1.4f);
        // Full weight up to 1.75 rad to the side, none from 2.4 on, so the head lets go of a
        // target behind the back. At 2.075 the weight is 0.5.
        weight_target = 1.0f - smooth01(std::clamp((std::fabs(o) - 1.75f) / 0.65f, 0.0f, 1.0f));
    }
    // A zero step, as from place_at, leaves the eased values alone.
    if (dt > 0.0f) {
        const float k = 1.0f - std::exp(-8.0f * dt);
        d_.twist_yaw += (yaw_target - d_.twist_yaw) * k;
        d_.twist_pitch += (pitch_target - d_.twist_pitch) * k;
        d_.twist_weight += (weight_target - d_.twist_weight) * k;
    }
    if (d_.twist_weight < 0.001f) return;
    const Vec3 turned = glm::angleAxis(d_.twist_yaw, unit_y) * body;
    const float cp = std::cos(d_.twist_pitch);
    const Vec3 wanted(turned.x * cp, std::sin(d_.twist_pitch), turned.z * cp);
    const Quat head_world = rotation_of(world * model[d_.head->index]) * glm::inverse(d_.head->rest_rotation);
    const Vec3 facing = head_world * unit_z;
    const Vec3 h = flat_unit_or(facing, body);
    // Measured from where the animation already points the head, so only the missing rotation is
    // added.
    const float a = signed_angle_y(h, flat_unit_or(wanted, h));
    const Quat zq = glm::angleAxis(a * d_.twist_weight, unit_y);
    // Forward x up: a positive turn about this axis raises the face. The yaw is applied first, so
    // the axis belongs to the turned head.
    const Vec3 tilt = normalized_or(glm::cross(zq * h, unit_y), unit_x);
    const float pitch_change = std::asin(std::clamp(wanted.y, -1.0f, 1.0f)) - std::asin(std::clamp(facing.y, -1.0f, 1.0f));
    const Quat r = glm::angleAxis(pitch_change * d_.twist_weight, tilt) * zq;
    const float armed_aim = smooth01(d_.armed) * smooth01(d_.aim_raise);
    constexpr float armed_shares[3] = {0.8f, 0.1f, 0.1f};
    for (std::size_t i = 0; i < d_.look_joints.size(); ++i) {
        const auto [joint, f] = d_.look_joints[i];
        if (joint >= p.joints.size()) continue;
        // While aiming, the first three joints move towards shares of 0.8, 0.1 and 0.1, which puts
        // most of the turn into the first. Halfway, a joint with 0.2 in the first place gets 0.5.
        const float f_armed = i < 3 ? armed_shares[i] : f;
        const float share = f + (f_armed - f) * armed_aim;
        const Quat q = glm::slerp(Quat(1.0f, 0.0f, 0.0f, 0.0f), r, share);
        // Rebuilt for each joint, because turning one changes the parent rotation of the joints
        // below it.
        model = Skeleton::model_matrices(sk.joints, p);
        const Quat wp = parent_rotation(sk, model, joint, world);
        // Moves the world rotation into the parent's space, where the joint's own rotation is
        // stored.
        p.joints[joint].rotation = glm::normalize(glm::inverse(wp) * q * wp * p.joints[joint].rotation);
    }
}

// An empty tip makes swing_capes start from the animated position, at rest.
void CharacterMovement::reset_capes() {
    for (CapeSpring& cape : d_.capes) {
        cape.tip.reset();
        cape.velocity = Vec3(0.0f);
    }
}

// Lets each cape joint trail its animated direction by means of a damped spring on its tip. The
// tip is kept in world space, so it lags when the character moves or turns.
void CharacterMovement::swing_capes(const Mat4& world, float dt) {
    if (d_.capes.empty()) return;
    const Skeleton& sk = *d_.skeleton;
    // A long step would make the spring overshoot, so it starts afresh.
    if (dt > 0.05f) reset_capes();
    const CharacterTuning& t = tuning_;
    const Vec3 body = flat_unit_or(Vec3(world * glm::vec4(unit_z, 0.0f)), unit_z);
    for (CapeSpring& cape : d_.capes) {
        // Taken from final_pose each time, so a cape below another one follows its rotation.
        const std::vector<Mat4> model = Skeleton::model_matrices(sk.joints, d_.final_pose);
        if (cape.joint >= model.size()) continue;
        const Mat4 m = world * model[cape.joint];
        const Vec3 o(m * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
        const Vec3 keyed(m * glm::vec4(0.0f, cape.length, 0.0f, 1.0f));
        if (!cape.tip) cape.tip = keyed;
        Vec3 tip = *cape.tip;
        if (dt > 0.0f) {
            // Velocity first, then position with the new velocity; this order is steadier for a
            // spring than the reverse.
            cape.velocity += ((keyed - tip) * t.cape_stiffness - cape.velocity * t.cape_damping) * dt;
            tip += cape.velocity * dt;
        }
        const Vec3 g = normalized_or(keyed - o, Vec3(0.0f, -1.0f, 0.0f));
        Vec3 d = normalized_or(tip - o, g);
        const float angle = std::acos(std::clamp(glm::dot(g, d), -1.0f, 1.0f));
        // Keeps the swing inside a cone around the animated direction.
        if (angle > t.cape_max_angle) {
            const Vec3 axis = normalized_or(glm::cross(g, d), unit_x);
            d = glm::angleAxis(t.cape_max_angle, axis) * g;
        }
        tip = o + d * cape.length;
        // A tip ahead of its animated place is brought back and loses its forward speed, so the
        // cape swings to the rear and the sides but not forwards through the body.
        const float e = glm::dot(tip - keyed, body);
        if (e > 0.0f) {
            tip -= body * e;
            cape.velocity -= body * std::max(glm::dot(cape.velocity, body), 0.0f);
            d = normalized_or(tip - o, g);
        }
        cape.tip = tip;
        const Quat turn = glm::rotation(g, d);
        const Quat wp = parent_rotation(sk, model, cape.joint, world);
        Quat& local = d_.final_pose.joints[cape.joint].rotation;
        local = glm::normalize(glm::inverse(wp) * turn * wp * local);
    }
}

void CharacterMovement::draw(float alpha, std::vector<DrawRecord>& records) const {
    // The prop appears only while the graph is in its "prop" state, even if a mesh is loaded.
    if (state_tag() != "prop" || !d_.prop_mesh) return;
    if (const std::optional<Mat4> at = hold_transform(alpha)) records.push_back(DrawRecord{*d_.prop_mesh, *at});
}

void CharacterMovement::pose(float, Pose& out) {
    // The result of the latest pose update; the first argument has no influence.
    out = d_.final_pose;
}

// The prop's world frame at alpha, or nothing while riding or before a prop frame exists.
std::optional<Mat4> CharacterMovement::hold_transform(float alpha) const {
    if (d_.riding || !d_.prop_frame) return std::nullopt;
    const std::optional<Mat4> at = transform(alpha);
    if (!at) return std::nullopt;
    return *at * *d_.prop_frame;
}

// The gun's world frame at alpha: the frame from set_hold_frame, turned a little towards the aim
// point. Nothing for a dead or unarmed character.
std::optional<Mat4> CharacterMovement::wield(float alpha) const {
    if (d_.dead || !d_.hold_frame) return std::nullopt;
    const std::optional<Mat4> at = transform(alpha);
    if (!at) return std::nullopt;
    Mat4 g = *at * *d_.hold_frame;
    if (d_.aim_point) {
        const Vec3 origin(g[3]);
        const Vec3 fwd = normalized_or(Vec3(g[2]), unit_z);
        const Vec3 to = normalized_or(*d_.aim_point - origin, fwd);
        const float a = std::acos(std::clamp(glm::dot(fwd, to), -1.0f, 1.0f));
        // Directions this close give no dependable cross product for an axis, and the turn
        // wouldn't show.
        if (a >= 0.0001f) {
            const Vec3 axis = normalized_or(glm::cross(fwd, to), unit_y);
            // The correction grows with the raise and stops at 0.5 rad. A target 0.8 rad off turns
            // the gun by 0.5 when fully raised and by 0.25 at half.
            const Mat4 turn = glm::mat4_cast(glm::angleAxis(smooth01(d_.aim_raise) * std::min(a, 0.5f), axis));
            Mat4 turned = turn * g;
            // The rotation acts about the world origin and would carry the gun along, so its
            // position is put back.
            turned[3] = glm::vec4(origin, 1.0f);
            g = turned;
        }
    }
    return g;
}

}  // namespace korvale::content
