// Replicated state: the body block, the full state, the driving client's mover state, the snapshot's
// motion state and compact bits. One serialize routine per record runs for writing and reading, so
// the two cannot drift.

#include "content/Code/Modules/VehicleMovement.h"

#include "bits/bits.h"
#include "game/snapshot/motion_state.h"
#include "net_state/net_id.h"
#include "net_state/net_reader.h"
#include "net_state/net_writer.h"

#include <algorithm>
#include <type_traits>
#include <cmath>

namespace korvale::content {
namespace {

// Writes each value it is handed.
struct WriteStream {
    net_state::NetWriter& w;
    // The shared routines branch on this at compile time, so the code that assigns to a record is
    // left out for writing and a const body still compiles.
    static constexpr bool reading = false;
    bool ok() const { return true; }
    void f32(const float& v) { w.write_f32(v); }
    void vec3(const Vec3& v) { w.write_vec3(v); }
    void quat(const Quat& q) { w.write_quat(q); }
    void mat4(const Mat4& m) { w.write_mat4(m); }
    void boolean(const bool& b) { w.write_bool(b); }
    void u8(const std::uint8_t& v) { w.write_u8(v); }
    void u32(const std::uint32_t& v) { w.write_u32(v); }
    void list_len(const std::uint32_t& v) { w.write_u32(v); }
};

// Reads into each value it is handed until the first failure, which it keeps; later calls do
// nothing. A number that isn't finite fails the read.
struct ReadStream {
    net_state::NetReader& r;
    static constexpr bool reading = true;
    Status error = {};
    bool ok() const { return !error; }

    // Calls `read` only while no earlier read has failed, and assigns `out` only on success, so
    // after a failure the target keeps the value it had.
    template <class T, class Read>
    void take(T& out, Read read) {
        if (error) return;
        auto got = read();
        if (!got.ok()) {
            error = Error{got.error()};
            return;
        }
        out = got.value();
    }
    void f32(float& v) {
        // The finite test runs on this local, so a NaN or an infinity sets the error without
        // reaching `v`.
        float got = v;
        take(got, [&] { return r.read_f32(); });
        if (!error && !std::isfinite(got)) error = Error{"a number that isn't finite"};
        if (!error) v = got;
    }
    void vec3(Vec3& v) {
        // Going through `f32` puts the finite test on each component. A failure midway leaves the
        // earlier components changed, so callers read into locals and apply them only once the
        // error is clear.
        for (int i = 0; i < 3; ++i) f32(v[i]);
    }
    void quat(Quat& q) {
        float x = 0, y = 0, z = 0, w = 1;
        f32(x);
        f32(y);
        f32(z);
        f32(w);
        // Assigned as a whole, so a rotation is never left with some new and some old components.
        if (ok()) q = quat_xyzw(x, y, z, w);
    }
    void mat4(Mat4& m) {
        for (int c = 0; c < 4; ++c) {
            for (int i = 0; i < 4; ++i) f32(m[c][i]);
        }
    }
    void boolean(bool& b) {
        take(b, [&] { return r.read_bool(); });
    }
    void u8(std::uint8_t& v) {
        take(v, [&] { return r.read_u8(); });
    }
    void u32(std::uint32_t& v) {
        take(v, [&] { return r.read_u32(); });
    }
    // A count that must fit in the bytes left, so nothing is reserved for more than the input holds.
    void list_len(std::uint32_t& v) {
        take(v, [&] { return r.read_list_len(); });
    }
};

// An option: its flag, then the value when it is present.
template <class S, class Opt, class Each>
void option(S& s, Opt& value, Each each) {
    using T = typename std::remove_const_t<Opt>::value_type;
    // When reading, this is only a placeholder: the flag from the input replaces it.
    bool present = value.has_value();
    s.boolean(present);
    if (!s.ok()) return;
    if constexpr (S::reading) {
        if (!present) {
            value.reset();
            return;
        }
        // Filled on the side and assigned only when complete, so a failure inside the value leaves
        // the option as it was.
        T v{};
        each(v);
        if (s.ok()) value = v;
    } else {
        if (present) each(*value);
    }
}

// `Body` is const for writing.
template <class S, class Body>
void serialize_body(S& s, Body& b) {
    // The order of these calls is the data layout, shared by the full state and the mover state,
    // so moving or adding a field changes both. The handling isn't part of it and must come from
    // the reader's own body.
    s.vec3(b.position);
    s.f32(b.yaw);
    s.f32(b.speed);
    s.f32(b.wheel_steer);
    s.f32(b.vertical_speed);
    s.f32(b.pitch);
    s.f32(b.roll);
    s.f32(b.pitch_rate);
    s.f32(b.roll_rate);
    s.f32(b.steer);
    s.f32(b.yaw_rate);
    s.f32(b.grip);
    s.vec3(b.tow_pull);
    s.vec3(b.slide);
    s.f32(b.brake_pressure);
    s.f32(b.ground_pitch);
    s.f32(b.approach_excess);
    s.f32(b.face_speed);
    for (auto& w : b.wheels) {
        s.f32(w.compression);
        s.f32(w.squish);
        s.f32(w.spin);
        s.boolean(w.grounded);
        s.f32(w.prev_compression);
        s.f32(w.prev_squish);
        // The radius is the only tire setting in the block. Stiffness, damping, half width and the
        // squish limit stay as the reader's copy of the body has them.
        s.f32(w.tire.radius);
    }
}

// The previous body: a flag, then its block; a reader without one copies the current body.
template <class S, class Body>
void serialize_previous(S& s, const VehicleBody& now, Body& prev, bool write_it) {
    // The flag in the input decides for a reader, whatever it passed as `write_it`; both read
    // methods pass false.
    bool present = write_it;
    s.boolean(present);
    if (!s.ok()) return;
    if (present) {
        serialize_body(s, prev);
    } else if constexpr (S::reading) {
        // With no separate previous body, both are equal and the step between them shows no
        // movement.
        prev = now;
    }
}

template <class S, class Part>
void serialize_part(S& s, Part& p) {
    // Kind and wheel share one byte: wheel 3 is sent as 3 and reads back as kind 0, wheel 3, while
    // kind 1 is sent as 255 and reads back as kind 1, wheel 0.
    std::uint8_t tag = p.kind == 1 ? 255 : static_cast<std::uint8_t>(p.wheel);
    s.u8(tag);
    if constexpr (S::reading) {
        p.kind = tag == 255 ? 1 : 0;
        p.wheel = tag == 255 ? 0 : tag;
    }
    s.mat4(p.base);
    s.vec3(p.pivot);
    s.vec3(p.position);
    s.quat(p.rotation);
    s.vec3(p.prev_position);
    s.quat(p.prev_rotation);
    s.vec3(p.velocity);
    s.vec3(p.spin);
    s.f32(p.radius);
    s.boolean(p.flying);
}


// The current body, then the previous one; `full` writes the previous body too.
template <class S, class Body>
void serialize_motion(S& s, Body& body, Body& prev, bool full) {
    serialize_body(s, body);
    serialize_previous(s, body, prev, full);
}

// What the full state carries besides the bodies and the run-over cooldowns, as one record that
// writing fills from the module and reading fills before anything is applied.
struct FullState {
    float turret_yaw = 0.0f, gun_pitch = 0.0f, prev_turret_yaw = 0.0f, prev_gun_pitch = 0.0f, cooldown = 0.0f;
    std::uint32_t muzzle_counter = 0;
    bool manned = false;
    // Present only when the gun's aim kind is 1, so its presence alone tells the reader which kind
    // to restore.
    std::optional<Vec3> aim_target = {};
    std::optional<Vec3> aim_point = {};
    float bloom = 0.0f;
    std::uint32_t shot_counter = 0;
    float fuel = 0.0f;
    Vec3 heading_velocity{0.0f}, accel{0.0f};
    float rest = 0.0f, exhaust = 0.0f;
    std::optional<PendingImpact> impact = {};
    float since_impact = 0.0f, impact_cooldown = 0.0f;
    bool throttle_latch = false;
    std::optional<float> backfire_time = {};
    float shake_total = 0.0f, allowance = 0.0f, shake_timer = 0.0f, left = 0.0f;
    std::optional<Wreck> wreck = {};
};

template <class S>
void serialize_full(S& s, FullState& st) {
    // As with the body block, the call order fixes the layout. Each option adds its own flag, so
    // the length varies with what is present.
    s.f32(st.turret_yaw);
    s.f32(st.gun_pitch);
    s.f32(st.prev_turret_yaw);
    s.f32(st.prev_gun_pitch);
    s.f32(st.cooldown);
    s.u32(st.muzzle_counter);
    s.boolean(st.manned);
    option(s, st.aim_target, [&](Vec3& v) { s.vec3(v); });
    option(s, st.aim_point, [&](Vec3& v) { s.vec3(v); });
    s.f32(st.bloom);
    s.u32(st.shot_counter);
    s.f32(st.fuel);
    s.vec3(st.heading_velocity);
    s.vec3(st.accel);
    s.f32(st.rest);
    s.f32(st.exhaust);
    option(s, st.impact, [&](PendingImpact& i) {
        s.f32(i.speed);
        s.vec3(i.point);
        s.vec3(i.direction);
    });
    s.f32(st.since_impact);
    s.f32(st.impact_cooldown);
    s.boolean(st.throttle_latch);
    option(s, st.backfire_time, [&](float& t) { s.f32(t); });
    s.f32(st.shake_total);
    s.f32(st.allowance);
    s.f32(st.shake_timer);
    s.f32(st.left);
    option(s, st.wreck, [&](Wreck& w) {
        s.f32(w.time);
        s.f32(w.turret_yaw);
        s.f32(w.gun_pitch);
        s.mat4(w.body);
        // A writer sends the number of parts; a reader starts from an empty list and has this
        // replaced by the count in the input.
        std::uint32_t count = static_cast<std::uint32_t>(w.parts.size());
        s.list_len(count);
        if constexpr (S::reading) {
            w.parts.clear();
            // Testing `ok` here ends the loop at the first failure instead of running through the
            // rest of a large count with reads that do nothing.
            for (std::uint32_t i = 0; i < count && s.ok(); ++i) {
                WreckPart p;
                serialize_part(s, p);
                // A wheel index past the six wheels a vehicle can have becomes the last one.
                p.wheel = std::min(p.wheel, 5u);
                if (s.ok()) w.parts.push_back(p);
            }
        } else {
            for (WreckPart& p : w.parts) serialize_part(s, p);
        }
    });
}

}  // namespace

void VehicleMovement::write_state(net_state::NetWriter& writer) const {
    WriteStream s{writer};
    // The previous body costs a second block, so it is sent only when the writer is in full mode;
    // otherwise just its flag goes out.
    serialize_motion(s, body_, prev_, writer.full());
    const VehicleGun& g = gun_;
    const VehicleEffects& e = effects_;
    const VehicleDurability& d = durability_;
    FullState st{.turret_yaw = g.turret_yaw, .gun_pitch = g.gun_pitch, .prev_turret_yaw = g.prev_turret_yaw,
                 .prev_gun_pitch = g.prev_gun_pitch, .cooldown = g.cooldown,
                 .muzzle_counter = static_cast<std::uint32_t>(g.muzzle_counter), .manned = g.manned,
                 .aim_target = g.aim_kind == 1 ? g.aim_target : std::nullopt, .aim_point = g.aim_point,
                 .bloom = g.bloom, .shot_counter = g.shot_counter, .fuel = fuel_,
                 .heading_velocity = prev_heading_velocity_, .accel = accel_, .rest = rest_time_,
                 .exhaust = exhaust_, .impact = e.impact, .since_impact = e.since_impact,
                 .impact_cooldown = e.impact_cooldown, .throttle_latch = e.throttle_latch,
                 .backfire_time = e.backfire_time, .shake_total = d.shake_total, .allowance = d.allowance,
                 .shake_timer = d.shake_timer, .left = d.left, .wreck = d.wreck};
    serialize_full(s, st);
    // Written as a plain u32, the same form `WriteStream::list_len` uses, because `read_state`
    // takes it back with `list_len`.
    writer.write_u32(static_cast<std::uint32_t>(run_over_.cooldowns.size()));
    for (const auto& [actor, left] : run_over_.cooldowns) {
        writer.write_object_ref(actor);
        writer.write_f32(left);
    }
}

// Reads everything into locals first and changes the module only when the whole input was good, so
// an error returns with the old state intact.
Status VehicleMovement::read_state(net_state::NetReader& reader) {
    ReadStream s{reader};
    // Starting from copies keeps the fields the block doesn't carry, such as the wheel mounts.
    VehicleBody body = body_;
    VehicleBody prev = prev_;
    serialize_motion(s, body, prev, false);
    FullState st;
    serialize_full(s, st);
    std::uint32_t count = 0;
    s.list_len(count);
    std::vector<std::pair<std::uint64_t, float>> cooldowns;
    for (std::uint32_t i = 0; i < count && s.ok(); ++i) {
        std::uint64_t actor = net_state::no_actor_index;
        s.take(actor, [&] { return reader.read_object_ref(); });
        // Read even when the actor is unknown, so the next pair starts at the right place in the
        // input.
        float left = 0.0f;
        s.f32(left);
        // An object the reader doesn't know is no actor: its cooldown is dropped.
        if (s.ok() && actor != net_state::no_actor_index) cooldowns.emplace_back(actor, left);
    }
    if (s.error) return s.error;

    // All read: apply. The wheels keep their settings; the block carries their motion and radius.
    body.handling = prev.handling = body_.handling;
    body_ = body;
    prev_ = prev;
    VehicleGun& g = gun_;
    g.turret_yaw = st.turret_yaw;
    g.gun_pitch = st.gun_pitch;
    g.prev_turret_yaw = st.prev_turret_yaw;
    g.prev_gun_pitch = st.prev_gun_pitch;
    g.cooldown = st.cooldown;
    g.muzzle_counter = st.muzzle_counter;
    g.manned = st.manned;
    // Aim kinds other than 1 are not told apart in the record, so they all come back as 0.
    g.aim_kind = st.aim_target ? 1 : 0;
    g.aim_target = st.aim_target;
    g.aim_point = st.aim_point;
    // The record has no spray point, so an old one is cleared rather than left beside the new aim.
    g.spray_point.reset();
    g.bloom = st.bloom;
    g.shot_counter = st.shot_counter;
    fuel_ = st.fuel;
    prev_heading_velocity_ = st.heading_velocity;
    accel_ = st.accel;
    rest_time_ = st.rest;
    exhaust_ = st.exhaust;
    VehicleEffects& e = effects_;
    e.impact = st.impact;
    e.since_impact = st.since_impact;
    e.impact_cooldown = st.impact_cooldown;
    e.throttle_latch = st.throttle_latch;
    e.backfire_time = st.backfire_time;
    VehicleDurability& d = durability_;
    d.shake_total = st.shake_total;
    d.allowance = st.allowance;
    d.shake_timer = st.shake_timer;
    d.left = st.left;
    d.wreck = std::move(st.wreck);
    run_over_.cooldowns = std::move(cooldowns);
    return {};
}

// Sends only what describes the motion: the bodies, then four values in the order
// `read_mover_state` expects. Gun, fuel, effects and damage are left out, so a driving client's
// data can't set them.
void VehicleMovement::write_mover_state(net_state::NetWriter& writer) const {
    WriteStream s{writer};
    serialize_motion(s, body_, prev_, writer.full());
    s.vec3(prev_heading_velocity_);
    s.vec3(accel_);
    s.f32(rest_time_);
    s.f32(exhaust_);
}

Status VehicleMovement::read_mover_state(net_state::NetReader& reader) {
    ReadStream s{reader};
    VehicleBody body = body_;
    VehicleBody prev = prev_;
    serialize_motion(s, body, prev, false);
    // Held apart from the members until the error check below, as in `read_state`.
    Vec3 heading_velocity(0.0f), accel(0.0f);
    float rest = 0.0f, exhaust = 0.0f;
    s.vec3(heading_velocity);
    s.vec3(accel);
    s.f32(rest);
    s.f32(exhaust);
    if (s.error) return s.error;
    // A client can't change the wheels: their radius (a wreck's 0.08 too) stays the local one.
    for (std::size_t i = 0; i < 4; ++i) {
        // Must run before `body_` is assigned, while it still holds the local tires. The previous
        // body takes them from the current one too, so both agree.
        body.wheels[i].tire = body_.wheels[i].tire;
        prev.wheels[i].tire = body_.wheels[i].tire;
    }
    body.handling = prev.handling = body_.handling;
    body_ = body;
    prev_ = prev;
    prev_heading_velocity_ = heading_velocity;
    accel_ = accel;
    rest_time_ = rest;
    exhaust_ = exhaust;
    return {};
}

void VehicleMovement::host_velocity(Vec3 velocity) {
    VehicleDurability& d = durability_;
    // The allowance is refilled before the crash check below, and only while a shake total is set.
    if (d.shake_total > 0.0f) d.allowance = d.shake_total;
    // Only a gain in speed is checked: with the body at 10, a velocity of length 12 goes to
    // `check_crash`, while 10 or 8 does not.
    if (glm::length(velocity) > glm::length(ground_velocity())) check_crash(velocity, 0.0f);
}

bool VehicleMovement::motion_state(MotionState& state) const {
    bool any_grounded = false;
    for (const VehicleWheel& w : body_.wheels) any_grounded = any_grounded || w.grounded;
    state.position = body_.position;
    state.yaw = body_.yaw;
    state.pitch = body_.pitch;
    state.roll = body_.roll;
    state.velocity = ground_velocity() + Vec3(0.0f, body_.vertical_speed, 0.0f);
    // One wheel on the ground is enough to report no gravity; the body's own value is given only
    // when all the wheels are in the air.
    state.gravity = any_grounded ? 0.0f : body_.handling.gravity;
    state.yaw_rate = body_.yaw_rate;
    return true;
}

// Rebuilds the body's motion from the few values a motion state holds. Wheels, steering and the
// other body fields keep their present values.
void VehicleMovement::set_motion_state(const MotionState& state) {
    VehicleBody& b = body_;
    b.position = state.position;
    b.yaw = state.yaw;
    b.pitch = state.pitch;
    b.roll = state.roll;
    b.vertical_speed = state.velocity.y;
    const float sy = std::sin(b.yaw), cy = std::cos(b.yaw);
    // Splits the horizontal velocity into speed along the heading and a sideways rest. At yaw 0
    // the heading is +z, so a velocity of (2, 0, 5) gives speed 5 and slide (2, 0, 0).
    b.speed = state.velocity.x * sy + state.velocity.z * cy;
    b.slide = Vec3(state.velocity.x - sy * b.speed, 0.0f, state.velocity.z - cy * b.speed);
    // The motion state has no pitch or roll rate, so old ones are dropped rather than left to turn
    // the new pose.
    b.pitch_rate = b.roll_rate = 0.0f;
    // Copied last, after all fields are set, so the jump to the new pose doesn't appear as
    // movement between the two bodies.
    prev_ = b;
}

bool VehicleMovement::write_bits(bits::BitWriter& writer) const {
    // The bounds and the 7 must match those in `read_bits`, or the value is read back wrongly.
    writer.write_ranged_f32(durability_.share(), 0.0f, 1.0f, 7);
    return true;
}

Status VehicleMovement::read_bits(bits::BitReader& reader) {
    const Result<float> share = reader.read_ranged_f32(0.0f, 1.0f, 7);
    if (!share.ok()) return Error{share.error()};
    VehicleDurability& d = durability_;
    // The share is read before this test, so the reader moves past it even when it isn't used. A
    // wreck, or a vehicle without a positive maximum, keeps its `left`.
    if (d.max > 0.0f && !d.wreck) {
        const float left = share.value() * d.max;
        // Never stores zero from the rounded share: with a maximum of 200, a share of 0.5 gives
        // 100 and a share of 0 gives 0.01. `read_state` can still set an exact zero.
        d.left = left > 0.01f ? left : 0.01f;
    }
    return {};
}

}  // namespace korvale::content
