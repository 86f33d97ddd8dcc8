/*
 * Simulates a wind-driven head and rotor and poses them on a rigged mesh. The constructor reads
 * the numbers and works out the parents' rest rotations; tick() then hands the shared wind to
 * step(), which advances the yaw, the spin speed and the spin angle. Since step() first stores the
 * old angles, pose() can blend between two steps for drawing. The same five numbers go over the
 * network. With no skeleton the simulation still runs, and pose() leaves its output alone.
 */
#include "content/Code/Modules/WindTurbine.h"

#include "code/factory_context.h"
#include "code/registry.h"
#include "code/tick_context.h"
#include "code/values.h"
#include "content/Code/Modules/registered_number.h"
#include "net_state/net_reader.h"
#include "net_state/net_writer.h"
#include "skeleton/skeleton.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace korvale::content {
namespace {

constexpr std::string_view description =
    "A windmill's head that turns into the map's wind and spins by its speed. The head is a rigged mesh "
    "(joints Head: turns about its up axis; Rotor: spins about its forward axis, +Z) modelled in place on the "
    "tower.";

constexpr float pi = std::numbers::pi_v<float>;
constexpr float two_pi = 2.0f * pi;
constexpr float degrees_to_radians = 0.017453292f;
constexpr float still_air = 0.1f;  // m/s: at or below this the head keeps its yaw

// step() divides by radius and spin_lag, so their lower bounds have to stay above zero.
std::vector<ParamSpec> make_params() {
    auto n = [](std::string_view name, float d, float lo, float hi, std::string_view help) {
        return ParamSpec::number(name, d, lo, hi, help).editor();
    };
    return {
        ParamSpec::asset("head", FieldKindTag::MeshName,
                         "The rigged head mesh (joints Head and Rotor), modelled in place on the tower, rotor facing "
                         "+Z.")
            .editor(),
        n("radius", 2.0f, 0.1f, 20.0f, "Rotor radius, metres."),
        n("tip_speed_ratio", 2.0f, 0.1f, 10.0f,
          "Blade tip speed / wind speed (multi-blade wheels about 1-2, three blades 4-6)."),
        n("cut_in", 1.5f, 0.0f, 20.0f, "Below this wind speed (m/s) the rotor stays still."),
        n("spin_lag", 3.0f, 0.05f, 30.0f, "Seconds the rotor takes to follow the wind speed."),
        n("turn_rate", 25.0f, 1.0f, 360.0f, "Fastest the head turns into the wind, degrees a second."),
    };
}

// Built on the first call and kept for the program's life, so the returned span stays valid. The
// constructor and the registration read the same list.
std::span<const ParamSpec> params() {
    static const std::vector<ParamSpec> list = make_params();
    return list;
}

std::unique_ptr<ModuleRuntime> make_wind_turbine(const FactoryContext& ctx) {
    return std::make_unique<WindTurbine>(ctx);
}

// Into -pi..pi.
float wrap(float x) {
    float m = std::fmod(x + pi, two_pi);
    // fmod keeps the sign of its input, so negative remainders are lifted by a full turn. 3.5
    // comes out as about -2.78.
    if (m < 0.0f) m += two_pi;
    return m - pi;
}

// Into 0..2pi, 2pi itself excluded (a tiny negative remainder plus 2pi rounds to it).
float wrap_positive(float x) {
    float m = std::fmod(x, two_pi);
    if (m < 0.0f) m += two_pi;
    return m < two_pi ? m : 0.0f;
}

Quat rotation_of(const Mat4& m) {
    // Normalising the columns strips scale, which would otherwise spoil the conversion to a
    // quaternion.
    return glm::normalize(
        glm::quat_cast(glm::mat3(glm::normalize(Vec3(m[0])), glm::normalize(Vec3(m[1])), glm::normalize(Vec3(m[2])))));
}

}  // namespace

WindTurbine::WindTurbine(const FactoryContext& ctx) {
    const std::span<const ParamSpec> list = params();
    auto number = [&](std::string_view name) { return registered_number(ctx.fields, list, name); };
    radius_ = number("radius");
    tip_speed_ratio_ = number("tip_speed_ratio");
    cut_in_ = number("cut_in");
    spin_lag_ = number("spin_lag");
    turn_rate_ = number("turn_rate") * degrees_to_radians;

    const Mat4 placement = ctx.transform.to_mat4();
    // The yaw of the placement's +Z axis, measured from +Z towards +X. step() subtracts it to make
    // the wind's heading relative to the placement.
    placement_yaw_ = std::atan2(placement[2].x, placement[2].z);

    const std::optional<MeshSkeleton> rig = ctx.mesh_skeleton(ctx.fields.text("head"));
    if (!rig || !rig->skeleton) return;
    skeleton_ = rig->skeleton;
    const std::vector<Joint>& joints = skeleton_->joints;
    if (const auto j = skeleton::joint_index(joints, "Head")) head_joint_ = static_cast<std::uint32_t>(*j);
    if (const auto j = skeleton::joint_index(joints, "Rotor")) rotor_joint_ = static_cast<std::uint32_t>(*j);
    const std::vector<Mat4> model = Skeleton::model_matrices(joints, Skeleton::rest_pose(joints));
    parent_rest_.assign(joints.size(), Quat(1.0f, 0.0f, 0.0f, 0.0f));
    for (std::size_t i = 0; i < joints.size() && i < model.size(); ++i) {
        // Joints without an earlier parent keep the identity rotation.
        if (joints[i].parent && *joints[i].parent < i) parent_rest_[i] = rotation_of(model[*joints[i].parent]);
    }
}

void WindTurbine::tick(TickContext& ctx) {
    // Without shared values the air counts as still: the yaw holds and the rotor runs down.
    const SharedValues* wind = ctx.shared_values;
    step(wind ? wind->wind_heading : 0.0f, wind ? wind->wind_speed : 0.0f, ctx.dt);
}

void WindTurbine::step(float heading, float speed, float dt) {
    s_.previous_head_yaw = s_.head_yaw;
    s_.previous_spin_angle = s_.spin_angle;
    if (speed > still_air) {
        // the rotor faces +Z, so it turns to face where the air comes from
        const float target = wrap(heading + pi - placement_yaw_);
        const float most = turn_rate_ * dt;
        // Wrapping the difference picks the shorter way round: from 3.0 to -3.0 the head turns
        // +0.28 through pi, not -6. The clamp then limits it to this step's share of turn_rate.
        s_.head_yaw = wrap(s_.head_yaw + std::clamp(wrap(target - s_.head_yaw), -most, most));
    }
    // Tip speed over radius: ratio 2, wind 6 and radius 2 give 6 rad/s.
    const float goal = speed < cut_in_ ? 0.0f : tip_speed_ratio_ * speed / radius_;
    // The factor is capped at 1, so a step longer than spin_lag lands on the goal instead of
    // overshooting it.
    s_.spin_speed += std::min(dt / spin_lag_, 1.0f) * (goal - s_.spin_speed);
    s_.spin_angle = wrap_positive(s_.spin_angle + s_.spin_speed * dt);
}

void WindTurbine::pose(float fraction, Pose& out) {
    if (!skeleton_) return;
    const std::vector<Joint>& joints = skeleton_->joints;
    out = Skeleton::rest_pose(joints);
    const float yaw = s_.previous_head_yaw + wrap(s_.head_yaw - s_.previous_head_yaw) * fraction;
    // The spin angle jumps back by a full turn when it wraps. From 6.2 to 0.1 the wrapped
    // difference is +0.18, so the blend carries on forwards.
    const float spin = s_.previous_spin_angle + wrap(s_.spin_angle - s_.previous_spin_angle) * fraction;
    // the turn is about a model axis, brought into the joint's parent frame
    auto turn = [&](std::optional<std::uint32_t> joint, Vec3 axis, float angle) {
        if (!joint || *joint >= out.joints.size()) return;
        const Quat e = parent_rest_[*joint];
        JointPose& local = out.joints[*joint];
        // Conjugating by the parent's rest rotation expresses the model-axis turn in the parent's
        // frame. It is applied on top of the joint's rest rotation, so angle 0 leaves the rest
        // pose.
        local.rotation = glm::normalize(glm::conjugate(e) * glm::angleAxis(angle, axis) * e * local.rotation);
    };
    turn(head_joint_, Vec3(0.0f, 1.0f, 0.0f), yaw);
    turn(rotor_joint_, Vec3(0.0f, 0.0f, -1.0f), spin);
}

// The order is part of the network format and must match the indices in read_state().
void WindTurbine::write_state(net_state::NetWriter& w) const {
    w.write_f32x5({s_.head_yaw, s_.spin_angle, s_.spin_speed, s_.previous_head_yaw, s_.previous_spin_angle});
}

Status WindTurbine::read_state(net_state::NetReader& reader) {
    const Result<std::array<float, 5>> got = reader.read_f32x5();
    if (!got) return Error{got.error()};
    const std::array<float, 5>& v = *got;
    // The five are checked before the state is assigned, so a failed read leaves the old state
    // whole.
    for (const float x : v)
        if (!std::isfinite(x)) return Error{"a number that isn't finite"};
    // A peer's angles outside their ranges are brought into them (an honest state's are left exactly as
    // they came), so that differences of two of them stay finite.
    auto yaw = [](float x) { return std::fabs(x) <= pi ? x : wrap(x); };
    auto spin = [](float x) { return x >= 0.0f && x < two_pi ? x : wrap_positive(x); };
    s_ = TurbineState{.head_yaw = yaw(v[0]),
                      .spin_angle = spin(v[1]),
                      .spin_speed = v[2],
                      .previous_head_yaw = yaw(v[3]),
                      .previous_spin_angle = spin(v[4])};
    return {};
}

void register_modules_wind_turbine(CodeRegistry& registry) {
    const std::span<const ParamSpec> list = params();
    registry.add_module(ModuleEntry{
        .params = std::vector<ParamSpec>(list.begin(), list.end()),
        .name = "WindTurbine",
        .description = description,
        .entry = &make_wind_turbine,
    });
}

}  // namespace korvale::content
