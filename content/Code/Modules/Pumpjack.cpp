/*
 * Turns a crank at a steady rate and works out the rest of the pumpjack from its angle. The
 * constructor measures the linkage from the rest pose and hashes a speed and starting angle from
 * the position; after that tick moves just the two angles. For each frame pose blends them, finds
 * the crank pin, searches for the beam angle that fits the pitman's length, and places four
 * joints. The angles are also the whole replicated state, since the remainder is derived again
 * from the rig and the fields.
 */
#include "content/Code/Modules/Pumpjack.h"

#include "code/factory_context.h"
#include "code/registry.h"
#include "code/tick_context.h"
#include "content/Code/Modules/registered_number.h"
#include "math/noise.h"
#include "net_state/net_reader.h"
#include "net_state/net_writer.h"
#include "skeleton/skeleton.h"

#include <glm/gtc/matrix_transform.hpp>

#include <cmath>
#include <limits>
#include <numbers>

namespace korvale::content {
namespace {

constexpr std::string_view description =
    "An oil pumpjack's moving parts: the crank turns, the pitman arms rock the walking beam, the horse head "
    "lifts the polished rod. The parts are a rigged mesh (joints Beam, Crank, Pitman, Bridle, Equalizer) "
    "modelled in place, the beam along +X with the horse head at +X.";

constexpr float two_pi = 2.0f * std::numbers::pi_v<float>;
constexpr float beam_limit = 0.8f;  // radians either way
// Each step halves the 1.6 radian range, leaving about 1.5e-12 after 40, finer than a float can
// show near most angles. A fixed count also needs no test for convergence.
constexpr int bisection_steps = 40;

std::vector<ParamSpec> make_params() {
    return {
        ParamSpec::asset("rig", FieldKindTag::MeshName,
                         "The rigged moving parts (joints Beam, Crank, Pitman, Bridle, Equalizer), modelled in place "
                         "at rest.")
            .editor(),
        ParamSpec::number("strokes_per_minute", 8.0f, 0.0f, 30.0f,
                          "Turns of the crank a minute (pumpjacks run about 5-15).")
            .editor(),
        ParamSpec::number("variation", 0.12f, 0.0f, 0.5f,
                          "How much each pumpjack's speed differs from the next (a fraction), with its own start in "
                          "the stroke, from where it stands, so a field of them doesn't move in step.")
            .editor(),
    };
}

// One list serves both registration and the constructor's lookups, so they can't disagree. It is
// static because the span points into it.
std::span<const ParamSpec> params() {
    static const std::vector<ParamSpec> list = make_params();
    return list;
}

std::unique_ptr<ModuleRuntime> make_pumpjack(const FactoryContext& ctx) {
    return std::make_unique<Pumpjack>(ctx);
}

// To the nearest whole number, saturating to the 32-bit range; a NaN is 0. As the hash's bits.
std::uint32_t whole_metres(float v) {
    if (std::isnan(v)) return 0;
    // Worked in double because a float can't hold 2147483647 exactly, and converting a value
    // outside the range to an integer is undefined. For example, -3.4 becomes -3, passed on as
    // 4294967293.
    const double r = std::round(static_cast<double>(v));
    const double lo = std::numeric_limits<std::int32_t>::min();
    const double hi = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(std::clamp(r, lo, hi)));
}

Vec2 side(const Mat4& m) {
    return Vec2(m[3].x, m[3].y);
}

// Turns by theta about (a.x, a.y) in the side plane, then shifts by d.
Mat4 side_motion(Vec2 a, float theta, Vec2 d) {
    const Mat4 to = glm::translate(Mat4(1.0f), Vec3(a + d, 0.0f));
    // The rightmost step applies first: a goes to the origin, the turn happens there, and a lands
    // on a + d. A quarter turn about (2, 0) with no shift takes (3, 0) to (2, 1).
    return glm::translate(glm::rotate(to, theta, Vec3(0.0f, 0.0f, 1.0f)), Vec3(-a, 0.0f));
}

}  // namespace

Vec2 PumpjackLinkage::tail_at(float beta) const {
    const float c = std::cos(beta), s = std::sin(beta);
    // Rotates the rest offset (-tail_offset, tail_height) about the pivot. With the pivot at (0,
    // 4), offset 3 and height 0, a beta of 0.1 puts the tail near (-2.99, 3.70): a positive angle
    // lowers the tail and lifts the head.
    return Vec2(beam_pivot.x - tail_offset * c - tail_height * s, beam_pivot.y + tail_height * c - tail_offset * s);
}

float PumpjackLinkage::beam_angle(Vec2 p) const {
    float lo = -beam_limit, hi = beam_limit;
    for (int i = 0; i < bisection_steps; ++i) {
        const float m = 0.5f * (lo + hi);
        // Relies on the distance shrinking as the beam angle grows, with the tail coming down
        // towards a pin below it. Too long at 0 moves the search to 0..0.8, next trying 0.4. If no
        // angle fits, the result settles at one of the limits.
        if (glm::length(tail_at(m) - p) > pitman_length)
            lo = m;
        else
            hi = m;
    }
    return 0.5f * (lo + hi);
}

Pumpjack::Pumpjack(const FactoryContext& ctx) {
    const std::span<const ParamSpec> list = params();
    const float strokes = registered_number(ctx.fields, list, "strokes_per_minute");
    const float variation = registered_number(ctx.fields, list, "variation");

    const std::optional<MeshSkeleton> rig = ctx.mesh_skeleton(ctx.fields.text("rig"));
    if (rig && rig->skeleton) {
        skeleton_ = rig->skeleton;
        const std::vector<Joint>& joints = skeleton_->joints;
        const auto beam = skeleton::joint_index(joints, "Beam");
        const auto crank = skeleton::joint_index(joints, "Crank");
        const auto pitman = skeleton::joint_index(joints, "Pitman");
        const auto bridle = skeleton::joint_index(joints, "Bridle");
        const auto equalizer = skeleton::joint_index(joints, "Equalizer");
        rest_model_ = Skeleton::model_matrices(joints, Skeleton::rest_pose(joints));
        // Just a full set of joints, with one matrix each, makes the indices and measurements
        // below usable; otherwise pose stops at the rest pose.
        complete_ = beam && crank && pitman && bridle && equalizer && rest_model_.size() == joints.size();
        if (complete_) {
            beam_ = static_cast<std::uint32_t>(*beam);
            crank_ = static_cast<std::uint32_t>(*crank);
            pitman_ = static_cast<std::uint32_t>(*pitman);
            bridle_ = static_cast<std::uint32_t>(*bridle);
            const std::optional<std::uint32_t> parent = joints[beam_].parent;
            // A Beam without a parent keeps the identity set in the class.
            if (parent && *parent < beam_) beam_parent_ = rest_model_[*parent];
            PumpjackLinkage& k = linkage_;
            k.beam_pivot = side(rest_model_[beam_]);
            k.crank = side(rest_model_[crank_]);
            k.pin = side(rest_model_[pitman_]);
            k.tail = side(rest_model_[*equalizer]);
            // Lengths and angles come from the same rest positions, so turning the pin to
            // rest_pin_angle gives a beam angle of about 0 and the rest pose again.
            k.crank_radius = glm::length(k.pin - k.crank);
            k.pitman_length = glm::length(k.tail - k.pin);
            k.rest_pin_angle = std::atan2(k.pin.y - k.crank.y, k.pin.x - k.crank.x);
            k.tail_offset = k.beam_pivot.x - k.tail.x;
            k.tail_height = k.tail.y - k.beam_pivot.y;
            k.head_reach = side(rest_model_[bridle_]).x - k.beam_pivot.x;
        }
    }

    const Vec3 at = ctx.transform.location;
    const std::uint32_t x = whole_metres(at.x), z = whole_metres(at.z);
    const float u = math::hash2(x, z);
    // Swapped and shifted by 7 so the inputs differ from the first hash even where x equals z,
    // keeping the start independent of the speed.
    const float v = math::hash2(z, x + 7u);
    // With u = 0.75, variation 0.12 and 8 strokes a minute: 1.06 * 8 / 60 * two_pi is about 0.89
    // radians a second.
    speed_ = (1.0f + variation * (2.0f * u - 1.0f)) * strokes / 60.0f * two_pi;
    angle_ = two_pi * v + (complete_ ? linkage_.rest_pin_angle : 0.0f);
    // Equal angles keep the first pose from sweeping in from 0.
    previous_angle_ = angle_;
}

void Pumpjack::tick(TickContext& ctx) {
    previous_angle_ = angle_;
    // Wrapping here would make pose blend backwards through nearly a whole turn, say from 6.2 to
    // 0.1.
    angle_ += speed_ * ctx.dt;
}

void Pumpjack::pose(float fraction, Pose& out) {
    if (!skeleton_) return;
    out = Skeleton::rest_pose(skeleton_->joints);
    if (!complete_ || out.joints.size() != rest_model_.size()) return;
    const PumpjackLinkage& k = linkage_;
    float phi = previous_angle_ + (angle_ - previous_angle_) * fraction;
    if (!std::isfinite(phi)) phi = angle_;  // a peer's angles far apart: their difference overflows
    const Vec2 p = k.crank + k.crank_radius * Vec2(std::cos(phi), std::sin(phi));
    const float beta = k.beam_angle(p);
    const Vec2 t = k.tail_at(beta);
    // How far the line from pin to tail has turned since rest. The difference may be out by a full
    // turn, which is the same rotation.
    const float pitman_turn =
        std::atan2(t.y - p.y, t.x - p.x) - std::atan2(k.tail.y - k.pin.y, k.tail.x - k.pin.x);

    const Mat4 into_parent = glm::inverse(beam_parent_);
    auto place = [&](std::uint32_t joint, const Mat4& motion) {
        // Each motion is in model space, so the result is brought back into the space of the
        // Beam's parent. The same inverse serves all four joints, which therefore need that parent
        // in common.
        out.joints[joint] = decompose(into_parent * motion * rest_model_[joint]);
    };
    place(beam_, side_motion(k.beam_pivot, beta, Vec2(0.0f)));
    place(crank_, side_motion(k.crank, phi - k.rest_pin_angle, Vec2(0.0f)));
    place(pitman_, side_motion(k.pin, pitman_turn, p - k.pin));
    // The bridle isn't turned, so it hangs straight while it rises by the arc length: 0.1 radians
    // at a reach of 3 lifts it 0.3.
    place(bridle_, side_motion(Vec2(0.0f), 0.0f, Vec2(0.0f, beta * k.head_reach)));
}

void Pumpjack::write_state(net_state::NetWriter& w) const {
    w.write_f32x2({angle_, previous_angle_});
}

Status Pumpjack::read_state(net_state::NetReader& reader) {
    const Result<std::array<float, 2>> got = reader.read_f32x2();
    if (!got) return Error{got.error()};
    // Both are checked before either is stored; an infinite angle would survive every later tick.
    for (const float x : *got)
        if (!std::isfinite(x)) return Error{"a number that isn't finite"};
    angle_ = (*got)[0];
    previous_angle_ = (*got)[1];
    return {};
}

void register_modules_pumpjack(CodeRegistry& registry) {
    const std::span<const ParamSpec> list = params();
    registry.add_module(ModuleEntry{
        .params = std::vector<ParamSpec>(list.begin(), list.end()),
        .name = "Pumpjack",
        .description = description,
        .entry = &make_pumpjack,
    });
}

}  // namespace korvale::content
