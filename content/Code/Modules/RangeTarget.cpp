/*
 * Runs a target through three states: standing, broken and rising. Each tick asks the sibling
 * Health whether it is down and switches state on the change, then steps the wobble and whatever
 * the state moves: the rail, the fall or the rise. damage only adds a kick and remembers the
 * round's direction, which later decides which way the target falls. Motion is kept twice in d_,
 * as now and previous, so that transform, target_shape and pose can blend between ticks. Breaking
 * leaves a pending flag that take_events turns into one "break" event for present.
 */
#include "content/Code/Modules/RangeTarget.h"

#include "code/factory_context.h"
#include "code/registry.h"
#include "code/tick_context.h"
#include "game/snapshot/motion_state.h"
#include "content/Code/Modules/Health.h"
#include "content/Code/Modules/registered_number.h"
#include "math/unit.h"
#include "net_state/net_reader.h"
#include "net_state/net_writer.h"
#include "physics/solid.h"
#include "skeleton/skeleton.h"

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <type_traits>
#include <fmt/format.h>

namespace korvale::content {
namespace {

constexpr std::string_view description =
    "A shooting range target: a rigged mannequin (joints Base, Body from the post's foot, Head) that wobbles "
    "when hit and, when its object's Health dies, bursts (break_effect), topples and loses its head, standing "
    "up again when the Health respawns. With a rail_length it runs to and fro along its X axis. Rounds hit a "
    "box round its torso; the soft lock holds on to it.";

constexpr float max_tilt = 0.6f;      // radians
constexpr float lying = 1.42f;        // radians: the toppled post lies on the ground
constexpr float topple_pull = 9.196875f;  // 1/s^2: gravity over the post's height
const Vec3 unit_x(1.0f, 0.0f, 0.0f);
const Vec3 unit_y(0.0f, 1.0f, 0.0f);
const Vec3 unit_z(0.0f, 0.0f, 1.0f);
// Centre of the lock shape and origin of the break burst. body_shape has its own centre at 1.1, so
// moving this point doesn't move the box that rounds hit.
const Vec3 chest(0.0f, 1.18f, 0.0f);
const Vec3 torso_half(0.26f, 0.62f, 0.16f);

std::vector<ParamSpec> make_params() {
    auto n = [](std::string_view name, float d, float lo, float hi, std::string_view help) {
        return ParamSpec::number(name, d, lo, hi, help).editor();
    };
    return {
        ParamSpec::asset("mesh", FieldKindTag::MeshName, "The rigged mannequin (joints Base, Body, Head).").editor(),
        ParamSpec::asset("break_effect", FieldKindTag::EffectName,
                         "Set off at its chest as it breaks, facing up and the way the last round went (straw, "
                         "splinters, dust).")
            .editor(),
        n("hit_kick", 0.12f, 0.0f, 10.0f, "How hard a round makes it wobble: radians a second for each point of damage."),
        n("wobble_stiffness", 90.0f, 1.0f, 1000.0f, "How stiffly its post springs back upright (1/s²)."),
        n("wobble_damping", 7.0f, 0.0f, 100.0f, "How quickly the wobble dies down (1/s)."),
        n("rise_time", 0.6f, 0.0f, 10.0f, "Seconds it takes to stand up again when its Health respawns."),
        n("rail_length", 0.0f, 0.0f, 100.0f,
          "Runs to and fro along its X axis over this many metres, centred where it was placed (0: it stands "
          "still)."),
        n("rail_speed", 2.5f, 0.0f, 30.0f, "How fast it runs along its rail, m/s."),
        n("rail_wait", 0.6f, 0.0f, 30.0f, "Seconds it waits at each end of its rail."),
    };
}

std::span<const ParamSpec> params() {
    static const std::vector<ParamSpec> list = make_params();
    return list;
}

std::unique_ptr<ModuleRuntime> make_range_target(const FactoryContext& ctx) {
    return std::make_unique<RangeTarget>(ctx);
}

Vec3 normalize_or(Vec3 v, Vec3 fallback) {
    // The fallback covers a vector that has no direction, such as the zero left when no round has
    // hit yet.
    return math::unit_vector(v).value_or(fallback);
}

float mix(float a, float b, float t) {
    return a + t * (b - a);
}
Vec3 mix(Vec3 a, Vec3 b, float t) {
    return a + t * (b - a);
}

// A rotation given as a scaled axis; none for a (near) zero one.
Mat4 turn_of(Vec3 scaled_axis) {
    const float squared = glm::dot(scaled_axis, scaled_axis);
    // The limit is on the square, so turns under about 0.00001 radians count as none and the
    // division below stays well defined. Written with a negation so that a NaN gives the identity
    // too.
    if (!(squared > 1e-10f)) return Mat4(1.0f);
    const float angle = std::sqrt(squared);
    return glm::mat4_cast(glm::angleAxis(angle, scaled_axis / angle));
}

Quat rotation_of(const Mat4& m) {
    // The columns are brought to length 1 first, because a scaled matrix doesn't convert to a
    // proper rotation.
    return glm::normalize(
        glm::quat_cast(glm::mat3(glm::normalize(Vec3(m[0])), glm::normalize(Vec3(m[1])), glm::normalize(Vec3(m[2])))));
}

// Reads each value in turn (f32s or Vec3s), stopping at the first error.
template <class T>
Status read_each(net_state::NetReader& reader, std::initializer_list<T*> values) {
    // Values ahead of a failed one have already been written, which is why read_state hands in a
    // copy.
    for (T* v : values) {
        Result<T> got = [&] {
            if constexpr (std::is_same_v<T, float>) return reader.read_f32();
            else return reader.read_vec3();
        }();
        if (!got) return got.take_error();
        *v = *got;
    }
    return {};
}

net_state::Word break_word() {
    // Interned on the first call and reused; the text must stay the one present asks for.
    static const net_state::Word word = net_state::NameInterner::intern("break");
    return word;
}

}  // namespace

RangeTarget::RangeTarget(const FactoryContext& ctx) {
    const std::span<const ParamSpec> list = params();
    auto number = [&](std::string_view name) { return registered_number(ctx.fields, list, name); };
    hit_kick_ = number("hit_kick");
    wobble_stiffness_ = number("wobble_stiffness");
    wobble_damping_ = number("wobble_damping");
    rise_time_ = number("rise_time");
    half_rail_ = number("rail_length") * 0.5f;
    rail_speed_ = number("rail_speed");
    rail_wait_ = number("rail_wait");
    break_effect_ = ctx.find_particle_effect(ctx.fields.text("break_effect"));

    const Mat4 placement = ctx.transform.to_mat4();
    // Position and rotation are kept without the placement's scale, so rail distances and box
    // sizes stay in metres.
    position_ = Vec3(placement[3]);
    rotation_ = rotation_of(placement);

    const std::string mesh = ctx.fields.text("mesh");
    const std::optional<MeshSkeleton> rig = ctx.mesh_skeleton(mesh);
    // Without a rig the target still wobbles, runs, breaks and rises; it is pose that has nothing
    // to do.
    if (!rig || !rig->skeleton) return;
    skeleton_ = rig->skeleton;
    const std::vector<Joint>& joints = skeleton_->joints;
    if (const auto j = skeleton::joint_index(joints, "Body")) body_joint_ = static_cast<std::uint32_t>(*j);
    if (const auto j = skeleton::joint_index(joints, "Head")) head_joint_ = static_cast<std::uint32_t>(*j);
    const std::vector<Mat4> model = Skeleton::model_matrices(joints, Skeleton::rest_pose(joints));
    if (head_joint_ && *head_joint_ < model.size()) head_rest_ = model[*head_joint_];
    // Joints without a parent keep the identity, so pose can use an entry without asking.
    parent_rest_.assign(joints.size(), Quat(1.0f, 0.0f, 0.0f, 0.0f));
    for (std::size_t i = 0; i < joints.size() && i < model.size(); ++i) {
        if (joints[i].parent && *joints[i].parent < model.size()) parent_rest_[i] = rotation_of(model[*joints[i].parent]);
    }
}

Mat4 RangeTarget::object_matrix(float p) const {
    Mat4 m = glm::mat4_cast(rotation_);
    // p is measured along the object's own X axis after its rotation, from where it was placed.
    m[3] = glm::vec4(position_ + (rotation_ * unit_x) * p, 1.0f);
    return m;
}

void RangeTarget::tick(TickContext& ctx) {
    const float dt = ctx.dt;
    const Health* health = ctx.sibling<Health>();
    // Without a Health beside it the target never breaks.
    const bool dead = health != nullptr && health->is_down();
    // Copied before anything moves, so previous is where the last tick ended.
    d_.previous = d_.now;
    TargetMotion& m = d_.now;

    // 1. breaking and rising
    if (dead && d_.state != TargetState::broken) {
        d_.state = TargetState::broken;
        // last_dir is in the object's frame. It is flattened so the target falls along the ground,
        // and towards -Z if no round gave a direction.
        const Vec3 dir = normalize_or(Vec3(d_.last_dir.x, 0.0f, d_.last_dir.z), -unit_z);
        // Up crossed with the direction gives the axis about which a positive angle tips the top
        // that way: for -Z it is -X.
        d_.topple_axis = normalize_or(glm::cross(unit_y, dir), unit_x);
        // At least 1.2 radians a second to start with; a rate left negative by a bounce is dropped
        // first.
        d_.topple_rate = std::max(d_.topple_rate, 0.0f) + 1.2f;
        // Thrown 2.5 m/s along the shot and 3 m/s up, so the head climbs about 0.46 m before it
        // falls.
        d_.head_velocity = dir * 2.5f + Vec3(0.0f, 3.0f, 0.0f);
        d_.head_spin = d_.topple_axis * 9.0f;
        d_.break_pending = true;
    } else if (!dead && d_.state == TargetState::broken) {
        d_.state = TargetState::rising;
        d_.rise_elapsed = 0.0f;
    }

    // 2. the wobble, in every state
    d_.tilt_rate_x += (-m.tilt_x * wobble_stiffness_ - d_.tilt_rate_x * wobble_damping_) * dt;
    d_.tilt_rate_z += (-m.tilt_z * wobble_stiffness_ - d_.tilt_rate_z * wobble_damping_) * dt;
    // Uses the rate just updated. A rate of 1.2 from upright, with damping 7 and a dt of 0.01,
    // drops to 1.116 and tilts it 0.01116. The clamp holds the angle but not the rate.
    m.tilt_x = std::clamp(m.tilt_x + d_.tilt_rate_x * dt, -max_tilt, max_tilt);
    m.tilt_z = std::clamp(m.tilt_z + d_.tilt_rate_z * dt, -max_tilt, max_tilt);

    switch (d_.state) {
        case TargetState::broken: {
            // 3. the post falls over and bounces; the head flies and rolls to rest
            if (m.topple_angle < lying) {
                // An upright post has no pull, since sin(0) is 0. Counting the angle as at least
                // 0.05 gives about 0.46 radians per second squared to get it going.
                d_.topple_rate += std::sin(std::max(m.topple_angle, 0.05f)) * topple_pull * dt;
                m.topple_angle += d_.topple_rate * dt;
                if (m.topple_angle >= lying) {
                    // A landing faster than 0.8 bounces back at a quarter of the speed: 2 becomes
                    // -0.5. A slower one stops.
                    d_.topple_rate = d_.topple_rate > 0.8f ? -0.25f * d_.topple_rate : 0.0f;
                    // After a bounce this is just under lying, so the fall runs again next tick;
                    // at rate 0 it is exactly lying and the post stays put.
                    m.topple_angle = lying + d_.topple_rate * dt;
                }
            }
            d_.head_velocity.y -= 9.81f * dt;
            m.head_offset += d_.head_velocity * dt;
            m.head_turn += d_.head_spin * dt;
            // head_offset counts from the head's rest place, so the ground is a negative offset: a
            // head resting at 1.6 stops at -1.47, its origin 0.13 up.
            const float floor = 0.13f - head_rest_[3].y;
            if (m.head_offset.y < floor) {
                m.head_offset.y = floor;
                // Landing at -4 bounces at 1.2. At 1 m/s or slower it stops, which also cancels
                // the gravity added every tick to a head lying still.
                d_.head_velocity.y = d_.head_velocity.y < -1.0f ? -0.3f * d_.head_velocity.y : 0.0f;
                // Rolling slows only in ticks that touch the ground. The exponential makes the
                // loss depend on time and not on tick length: 0.05 s keeps about 82%.
                const float w = std::exp(-4.0f * dt);
                d_.head_velocity.x *= w;
                d_.head_velocity.z *= w;
                d_.head_spin *= w;
            }
            break;
        }
        case TargetState::rising: {
            // 4. body and head ease back, reaching rest exactly at rise_time
            const float e = d_.rise_elapsed + dt;
            // Removing this share of what is left gives equal steps. With rise_time_ 0.6 and a dt
            // of 0.1 the shares are 1/6, 1/5 and so on to 1, so 1.42 radians shrink by about 0.237
            // a tick.
            float f = dt / std::max(rise_time_ - d_.rise_elapsed, dt);
            // Goes straight to rest for a rise time of 0, for the last step, and for the NaN of 0
            // divided by 0.
            if (!(rise_time_ > 0.0f && f < 1.0f)) f = 1.0f;
            m.topple_angle -= f * m.topple_angle;
            m.head_offset -= f * m.head_offset;
            m.head_turn -= f * m.head_turn;
            d_.rise_elapsed = e;
            if (e >= rise_time_) {
                d_.state = TargetState::standing;
                // Clears what rounding left over, and the speeds, so the next break starts from
                // rest. The wobble carries on.
                m.topple_angle = d_.topple_rate = 0.0f;
                m.head_offset = d_.head_velocity = m.head_turn = Vec3(0.0f);
            }
            break;
        }
        case TargetState::standing:
            // The rail moves in this state alone, so a broken target falls where it was hit and
            // later sets off again from there.
            move_on_rail(dt);
            break;
    }
}

void RangeTarget::move_on_rail(float dt) {
    if (half_rail_ <= 0.0f || rail_speed_ <= 0.0f) return;
    // The tick that uses up the wait doesn't move; running resumes on the next one.
    if (d_.rail_wait_left > 0.0f) {
        d_.rail_wait_left -= dt;
        return;
    }
    float& p = d_.now.rail_pos;
    p += dt * rail_speed_ * d_.rail_dir;
    if (std::fabs(p) >= half_rail_) {
        // Clamped so an overshoot isn't kept. With a rail of 4 m at 2.5 m/s, ticks of 0.1 s move
        // it 0.25 m, so it gets from the centre to the end at 2 in about eight, then turns and
        // waits.
        p = std::clamp(p, -half_rail_, half_rail_);
        d_.rail_dir = -d_.rail_dir;
        d_.rail_wait_left = rail_wait_;
    }
}

void RangeTarget::body_shape(std::vector<Solid>& shapes) const {
    // Broken or rising, it offers no box for rounds to hit.
    if (d_.state != TargetState::standing) return;
    if (Result<Solid> box = Solid::new_box(object_matrix(d_.now.rail_pos), Vec3(0.0f, 1.1f, 0.0f),
                                           Vec3(0.26f, 0.62f, 0.16f));
        box.ok())
        shapes.push_back(box.value());
}

std::optional<Mat4> RangeTarget::transform(float fraction) const {
    // Only the rail moves the object itself; tilt, fall and head are left to pose.
    return object_matrix(mix(d_.previous.rail_pos, d_.now.rail_pos, fraction));
}

std::optional<TargetShape> RangeTarget::target_shape(float fraction) const {
    if (d_.state != TargetState::standing) return std::nullopt;
    return TargetShape{.centre = Vec3(*transform(fraction) * glm::vec4(chest, 1.0f)), .half_extents = torso_half};
}

float RangeTarget::damage(const Damage& hit) {
    // Health goes down on the killing round, but the state changes in the next tick, so that round
    // still gets through here and sets the direction of the fall.
    if (d_.state != TargetState::standing) return 0.0f;
    const float amount = std::isfinite(hit.amount) ? hit.amount : 0.0f;
    // The conjugate of a unit rotation is its inverse, so this takes the world direction into the
    // object's frame.
    const Vec3 d = glm::conjugate(rotation_) * hit.direction;
    d_.last_dir = d;
    // A round along +Z tips the top towards +Z, which is a positive turn about X; one along +X
    // needs a negative turn about Z. Ten points of damage at a kick of 0.12 add 1.2 radians a
    // second.
    d_.tilt_rate_x += d.z * hit_kick_ * amount;
    d_.tilt_rate_z -= d.x * hit_kick_ * amount;
    // Runs 1 to 14 and then back to 1, so each hit changes the number and 0 means not hit yet.
    d_.hits = static_cast<std::uint8_t>(d_.hits % 14 + 1);
    // The target takes no harm itself; the count is kept by Health.
    return 0.0f;
}

void RangeTarget::take_events(std::vector<TickEvent>& events) {
    if (!d_.break_pending) return;
    // Cleared as it is handed over, so one break gives one event.
    d_.break_pending = false;
    events.push_back(TickEvent{
        .name = break_word(),
        .point = Vec3(object_matrix(d_.now.rail_pos) * glm::vec4(chest, 1.0f)),
        .direction = normalize_or(rotation_ * d_.last_dir * 0.6f + unit_y, unit_y),
        .amount = 1.0f});
}

void RangeTarget::present(PresentContext& ctx) {
    if (ctx.outputs == nullptr) return;
    NamedEvents breaks = ctx.named("break");
    while (const TickEvent* e = breaks.next()) {
        ModuleOutput::play_sound(*ctx.outputs, "target_break",
                                 SoundCue{.placed = 1, .point = e->point, .volume = 1.0f, .pitch = 1.0f, .range = 80.0f});
    }
    if (!break_effect_) return;
    NamedEvents bursts = ctx.named("break");
    while (const TickEvent* e = bursts.next()) {
        EffectSpawn spawn;
        spawn.transform[3] = glm::vec4(e->point, 1.0f);
        ModuleOutput::burst_effect(*ctx.outputs, break_effect_, spawn.face(e->direction));
    }
}

void RangeTarget::pose(float fraction, Pose& out) {
    if (!skeleton_) return;
    const std::vector<Joint>& joints = skeleton_->joints;
    out = Skeleton::rest_pose(joints);
    if (!body_joint_ || *body_joint_ >= out.joints.size()) return;
    const TargetMotion& a = d_.previous;
    const TargetMotion& b = d_.now;
    // 1. the body tilts and topples about the post's foot, in the object's frame
    const Quat topple = glm::angleAxis(mix(a.topple_angle, b.topple_angle, fraction), d_.topple_axis);
    const Quat tilt = glm::angleAxis(mix(a.tilt_x, b.tilt_x, fraction), unit_x) *
                      glm::angleAxis(mix(a.tilt_z, b.tilt_z, fraction), unit_z);
    const Quat r = parent_rest_[*body_joint_];
    JointPose& body = out.joints[*body_joint_];
    // The turn is worked out in the object's frame, while a joint's rotation is relative to its
    // parent; going through r and back converts it. It is applied on top of the rest rotation.
    body.rotation = glm::normalize((glm::inverse(r) * (topple * tilt) * r) * body.rotation);
    // 2. the head flies free of the body
    const Vec3 offset = mix(a.head_offset, b.head_offset, fraction);
    if (!head_joint_ || *head_joint_ >= out.joints.size()) return;
    // While rising, the head is placed on its own until it is within 2 cm of rest, then follows
    // the body again.
    if (!(d_.state == TargetState::broken || glm::length(offset) > 0.02f)) return;
    const Vec3 rest(head_rest_[3]);
    // Read from the right: the head is turned about its own rest point, then moved there plus the
    // offset, so spinning doesn't swing it about the object's origin.
    const Mat4 wanted = glm::translate(Mat4(1.0f), rest + offset) * turn_of(mix(a.head_turn, b.head_turn, fraction)) *
                        glm::translate(Mat4(1.0f), -rest) * head_rest_;
    // Worked out again because the body has just been turned. Dividing its matrix out keeps the
    // fall from dragging the head along, and needs Head to be a direct child of Body.
    const std::vector<Mat4> model = Skeleton::model_matrices(joints, out);
    if (*body_joint_ >= model.size()) return;
    out.joints[*head_joint_] = decompose(glm::inverse(model[*body_joint_]) * wanted);
}

bool RangeTarget::motion_state(MotionState& state) const {
    if (!(half_rail_ > 0.0f)) return false;
    const Vec3 axis = rotation_ * unit_x;
    const Vec3 forward = rotation_ * unit_z;
    state.position = position_ + axis * d_.now.rail_pos;
    // 0 faces +Z and a quarter turn faces +X.
    state.yaw = std::atan2(forward.x, forward.z);
    state.pitch = state.roll = 0.0f;
    // Waiting or down, it reports no velocity, since it isn't moving along the rail.
    const bool running = d_.state == TargetState::standing && d_.rail_wait_left <= 0.0f;
    state.velocity = running ? axis * (rail_speed_ * d_.rail_dir) : Vec3(0.0f);
    state.gravity = 0.0f;
    return true;
}

void RangeTarget::set_motion_state(const MotionState& state) {
    if (!(half_rail_ > 0.0f)) return;
    const float along = glm::dot(state.position - position_, rotation_ * unit_x);
    if (!std::isfinite(along)) return;
    // Both are set so the next blend doesn't slide from the old place. Anything off the rail's
    // axis is ignored, and 2.7 along a 4 m rail becomes 2.
    d_.now.rail_pos = d_.previous.rail_pos = std::clamp(along, -half_rail_, half_rail_);
    const float speed = glm::dot(state.velocity, rotation_ * unit_x);
    // A speed of 0 says nothing about direction, as when it waits at an end, so the old one is
    // kept.
    if (speed != 0.0f && std::isfinite(speed)) d_.rail_dir = speed > 0.0f ? 1.0f : -1.0f;
}

std::optional<Aabb> RangeTarget::bounds() const {
    return Aabb{.minimum = Vec3(-0.75f, 0.0f, -0.55f), .maximum = Vec3(0.75f, 1.85f, 0.55f)};
}

std::uint8_t RangeTarget::appearance() const {
    static constexpr std::uint8_t shift[] = {0, 5, 9};
    // The shift makes a change of state show even without a new hit: 3 hits give 3, 8 or 12. The
    // result stays within 0 to 14. A new state needs an entry in the table.
    return static_cast<std::uint8_t>((d_.hits + shift[static_cast<std::uint8_t>(d_.state)]) % 15);
}

void RangeTarget::write_state(net_state::NetWriter& w) const {
    const TargetMotion& m = d_.now;
    const TargetMotion& p = d_.previous;
    w.write_u8(static_cast<std::uint8_t>(d_.state));
    // Sent as 0 outside a rise, so a time left from an earlier one doesn't make equal states
    // differ.
    w.write_f32(d_.state == TargetState::rising ? d_.rise_elapsed : 0.0f);
    for (const float v : {m.rail_pos, d_.rail_dir, d_.rail_wait_left, m.tilt_x, m.tilt_z, d_.tilt_rate_x,
                          d_.tilt_rate_z, m.topple_angle, d_.topple_rate})
        w.write_f32(v);
    for (const Vec3& v : {d_.topple_axis, m.head_offset, d_.head_velocity, m.head_turn, d_.head_spin}) w.write_vec3(v);
    // The previous values go too, so a peer can blend over the same tick. hits and break_pending
    // aren't sent, and the reader keeps its own.
    for (const float v : {p.rail_pos, p.tilt_x, p.tilt_z, p.topple_angle}) w.write_f32(v);
    for (const Vec3& v : {p.head_offset, p.head_turn, d_.last_dir}) w.write_vec3(v);
}

Status RangeTarget::read_state(net_state::NetReader& reader) {
    const Result<std::uint8_t> state = reader.read_u8();
    if (!state) return Error{state.error()};
    // Must come before the cast: the value later picks an entry from appearance's table of three.
    if (*state > 2) return Error{fmt::format("no state {}", *state)};
    // Filled in as a copy and stored at the end, so a read that stops halfway changes nothing. The
    // order of the lists below must match write_state.
    TargetData d = d_;
    TargetMotion& m = d.now;
    TargetMotion& p = d.previous;
    d.state = static_cast<TargetState>(*state);
    if (Status read = read_each(reader, {&d.rise_elapsed, &m.rail_pos, &d.rail_dir, &d.rail_wait_left, &m.tilt_x,
                                         &m.tilt_z, &d.tilt_rate_x, &d.tilt_rate_z, &m.topple_angle, &d.topple_rate});
        read.failed())
        return read;
    if (Status read = read_each(reader, {&d.topple_axis, &m.head_offset, &d.head_velocity, &m.head_turn, &d.head_spin});
        read.failed())
        return read;
    if (Status read = read_each(reader, {&p.rail_pos, &p.tilt_x, &p.tilt_z, &p.topple_angle}); read.failed()) return read;
    if (Status read = read_each(reader, {&p.head_offset, &p.head_turn, &d.last_dir}); read.failed()) return read;
    d_ = d;
    return {};
}

void register_modules_range_target(CodeRegistry& registry) {
    const std::span<const ParamSpec> list = params();
    registry.add_module(ModuleEntry{
        .params = std::vector<ParamSpec>(list.begin(), list.end()),
        .name = "RangeTarget",
        .description = description,
        .entry = &make_range_target,
    });
}

}  // namespace korvale::content
