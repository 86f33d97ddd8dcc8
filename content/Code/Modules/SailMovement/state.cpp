// The sailer's wire forms (the body block, the full and mover state), its snapshot motion state, the
// named values its HUD reads and its three looping sounds.

#include "content/Code/Modules/SailMovement.h"

#include "code/outputs.h"
#include "code/ride_record.h"
#include "code/values.h"
#include "game/snapshot/motion_state.h"
#include "net_state/net_reader.h"
#include "net_state/net_writer.h"

#include <glm/gtc/quaternion.hpp>

#include <algorithm>
#include <cmath>

namespace korvale::content {
namespace {

constexpr float quarter_turn = 1.5707964f;  // the boom's and the twist's furthest, radians
constexpr float max_steer = 60.0f * sail::degrees;

constexpr const char* not_finite = "a number that isn't finite";
constexpr const char* another_graph = "from a sailer with another rider graph";
constexpr const char* another_skeleton = "a rider pose for another skeleton";

void write_block(net_state::NetWriter& w, const SailBody& b) {
    w.write_vec3(b.position);
    w.write_vec3(b.velocity);
    w.write_quat(b.rotation);
    w.write_vec3(b.angular_velocity);
    for (const float v : {b.steer, b.boom, b.twist, b.charge, b.boost}) w.write_f32(v);
    w.write_bool(b.charging);
    w.write_bool(b.boost_ready);
    w.write_u8(b.contacts);
    for (const float v : {b.airtime, b.wing_roll, b.belly, b.belly_side, b.luff}) w.write_f32(v);
    w.write_vec3(b.apparent_wind);
    w.write_vec3(b.true_wind);
    w.write_f32(b.hike);
}

// Reads the fields one after another into their places; the first error sticks and later reads do
// nothing. A number that isn't finite is an error.
class BlockReader {
public:
    explicit BlockReader(net_state::NetReader& r) : r_(r) {}

    const Status& status() const { return error_; }
    bool failed() const { return error_.failed(); }

    void number(float& out) {
        if (failed()) return;
        Result<float> got = r_.read_f32();
        if (!got.ok()) {
            error_ = got.take_error();
        } else if (!std::isfinite(*got)) {
            error_ = Error{not_finite};
        } else {
            out = *got;
        }
    }
    void vec3(Vec3& out) {
        for (int i = 0; i < 3; ++i) number(out[i]);
    }
    // A rotation as sent; one that is far from unit length is made unit (straight ahead when it has
    // none), so that a peer can't grow or shrink the body.
    void rotation(Quat& out) {
        float x = 0.0f, y = 0.0f, z = 0.0f, w = 1.0f;
        number(x);
        number(y);
        number(z);
        number(w);
        if (failed()) return;
        Quat q = quat_xyzw(x, y, z, w);
        const float len = std::sqrt(x * x + y * y + z * z + w * w);
        if (!(len > 1e-6f) || !std::isfinite(len)) {
            q = Quat(1.0f, 0.0f, 0.0f, 0.0f);
        } else if (std::fabs(len - 1.0f) > 1e-3f) {
            q = quat_xyzw(x / len, y / len, z / len, w / len);
        }
        out = q;
    }
    void flag(bool& out) {
        if (failed()) return;
        Result<bool> got = r_.read_bool();
        if (!got.ok()) error_ = got.take_error();
        else out = *got;
    }
    void byte(std::uint8_t& out) {
        if (failed()) return;
        Result<std::uint8_t> got = r_.read_u8();
        if (!got.ok()) error_ = got.take_error();
        else out = *got;
    }
    void count(std::uint32_t& out) {
        if (failed()) return;
        Result<std::uint32_t> got = r_.read_list_len();
        if (!got.ok()) error_ = got.take_error();
        else out = *got;
    }
    void fail(const char* text) {
        if (!failed()) error_ = Error{text};
    }

private:
    net_state::NetReader& r_;
    Status error_ = {};
};

// The block into a copy of `into` (its tuning kept), applied only when the whole block read.
Status read_block(net_state::NetReader& r, SailBody& into) {
    SailBody b = into;
    BlockReader in(r);
    in.vec3(b.position);
    in.vec3(b.velocity);
    in.rotation(b.rotation);
    in.vec3(b.angular_velocity);
    for (float* v : {&b.steer, &b.boom, &b.twist, &b.charge, &b.boost}) in.number(*v);
    in.flag(b.charging);
    in.flag(b.boost_ready);
    in.byte(b.contacts);
    for (float* v : {&b.airtime, &b.wing_roll, &b.belly, &b.belly_side, &b.luff}) in.number(*v);
    in.vec3(b.apparent_wind);
    in.vec3(b.true_wind);
    in.number(b.hike);
    if (in.failed()) return in.status();
    // What a sailer's own step keeps within ranges a peer's block is brought into (an honest block's
    // numbers stay exactly as they came), so that the pose and the forces stay finite.
    b.steer = std::clamp(b.steer, -max_steer, max_steer);
    b.boom = std::clamp(b.boom, -quarter_turn, quarter_turn);
    b.twist = std::clamp(b.twist, 0.0f, quarter_turn);
    for (float* v : {&b.charge, &b.boost, &b.wing_roll, &b.belly, &b.luff}) *v = std::clamp(*v, 0.0f, 1.0f);
    b.belly_side = std::clamp(b.belly_side, -1.0f, 1.0f);
    b.hike = std::clamp(b.hike, -1.0f, 1.0f);
    b.airtime = std::max(b.airtime, 0.0f);
    into = b;
    return {};
}

SoundCue cue(Vec3 at, float volume, float pitch, float range) {
    return SoundCue{.placed = 1, .point = at, .volume = volume, .pitch = pitch, .range = range};
}

}  // namespace

void SailMovement::write_state(net_state::NetWriter& w) const {
    write_block(w, body_);
    const bool previous = w.full();
    w.write_bool(previous);
    if (previous) write_block(w, prev_);
    w.write_bool(rider_.has_value());
    if (rider_) rider_->player.write_state(w);
    w.write_vec3(Vec3(lean_, vane_, flutter_clock_));
    const bool pose = rider_ && rider_->pose && w.full();
    w.write_bool(pose);
    if (pose) w.write_pose(rider_->pose->pose);
}

Status SailMovement::read_state(net_state::NetReader& reader) {
    if (Status s = read_block(reader, body_); s.failed()) return s;
    BlockReader in(reader);
    bool previous = false;
    in.flag(previous);
    if (in.failed()) return in.status();
    if (previous) {
        if (Status s = read_block(reader, prev_); s.failed()) return s;
    } else {
        prev_ = body_;
    }

    bool graph = false;
    in.flag(graph);
    if (in.failed()) return in.status();
    if (graph != rider_.has_value()) return Error{another_graph};
    if (rider_) {
        if (Status s = rider_->player.read_state(reader); s.failed()) return s;
    }

    Vec3 kept(lean_, vane_, flutter_clock_);
    in.vec3(kept);
    if (in.failed()) return in.status();
    lean_ = std::clamp(kept.x, -1.0f, 1.0f);
    vane_ = kept.y;
    flutter_clock_ = kept.z;

    // The rider pose: its joint count is checked against the graph's skeleton before anything is
    // read into it (or, without a graph, the pose is read and dropped).
    bool has_pose = false;
    in.flag(has_pose);
    if (!has_pose || in.failed()) return in.status();
    std::uint32_t joints = 0;
    in.count(joints);
    if (in.failed()) return in.status();
    if (rider_ && joints != rider_->skeleton->joints.size()) return Error{another_skeleton};
    Pose pose;
    pose.joints.resize(joints);
    for (JointPose& j : pose.joints) {
        in.vec3(j.translation);
        in.rotation(j.rotation);
        in.vec3(j.scale);
    }
    if (in.failed()) return in.status();
    if (rider_) rider_->pose = std::make_shared<const RiderPose>(RiderPose{rider_->skeleton, std::move(pose)});
    return {};
}

Status SailMovement::read_mover_state(net_state::NetReader& reader) {
    // Each side charges its booster from its own sailing; a driving client's state doesn't fill or
    // empty it.
    const float charge = body_.charge;
    const bool ready = body_.boost_ready;
    Status s = read_state(reader);
    if (s.ok()) {
        body_.charge = charge;
        body_.boost_ready = ready;
    }
    return s;
}

bool SailMovement::motion_state(MotionState& state) const {
    const Vec3 angles = sail::yaw_pitch_roll(body_.rotation);
    state.position = sail::offset_point(body_);
    state.yaw = angles.x;
    state.pitch = angles.y;
    state.roll = angles.z;
    state.velocity = body_.velocity;
    state.gravity = body_.contacts == 0 && body_.airtime > 0.1f ? 4.0f : 0.0f;
    return true;
}

void SailMovement::set_motion_state(const MotionState& state) {
    SailBody& b = body_;
    b.rotation = sail::rotation_of(state.yaw, state.pitch, state.roll);
    b.position = state.position + b.rotation * Vec3(b.tuning.com_left, b.tuning.com_height, 0.0f);
    b.velocity = state.velocity;
    b.angular_velocity = Vec3(0.0f);
    prev_ = b;
}

void SailMovement::values(NamedValues& v) const {
    v.set("speed", std::fabs(forward_speed()) * 3.6f);
    v.set("charge", body_.charge);
    v.set("boosting", body_.boost > 0.0f ? 1.0f : 0.0f);
    v.set("boost_ready", body_.boost_ready ? 1.0f : 0.0f);
    v.set("charging", body_.charging ? 1.0f : 0.0f);
    v.set("luff", body_.luff);
}

void SailMovement::present(PresentContext& ctx) {
    if (!ctx.outputs) return;
    std::vector<ModuleOutput>& out = *ctx.outputs;
    const SailBody& b = body_;
    const float vf = std::fabs(forward_speed());
    if (b.contacts > 0 && vf > 0.5f)
        ModuleOutput::hold_sound(out, 0, "ski_loop",
                                 cue(b.position, std::min(vf / 20.0f, 1.0f) * 0.8f, std::min(vf / 30.0f, 1.0f) * 0.5f + 0.75f, 80.0f));
    if (b.luff > 0.05f) {
        const float wind = std::clamp(glm::length(b.true_wind) / 10.0f, 0.2f, 1.0f);
        ModuleOutput::hold_sound(out, 1, "sail_flap", cue(b.position, wind * std::min(b.luff, 1.0f), 1.0f, 70.0f));
    }
    if (b.boost > 0.0f) ModuleOutput::hold_sound(out, 2, "booster_loop", cue(b.position, 1.0f, 1.0f, 350.0f));
}

}  // namespace korvale::content
