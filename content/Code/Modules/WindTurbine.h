#pragma once
// WindTurbine: a windmill's head that turns into the map's wind and spins its rotor by the wind's
// speed. The head is a rigged mesh modelled in place on its tower: Head turns about the model's up
// axis, Rotor spins about its forward axis (+Z, the side that faces the wind). It never moves its
// object and never collides; it poses the object's own mesh, so a tower class names the same rigged
// mesh in its Mesh module and in the turbine's `head`.
//
// Angles are radians. The head yaw is relative to the placement and kept within -pi..pi; the spin
// angle within 0..2pi. The wind comes from the world's shared values: its heading is where the air
// moves towards, so the head faces the opposite way.
//
// Replicated (binding for peers; `write_state` = `write_mover_state`): five f32s, 20 bytes: head yaw,
// spin angle, spin speed, previous head yaw, previous spin angle. A short read, or one with a number
// that isn't finite, fails and changes nothing; angles outside their ranges are wrapped into them.

#include "code/module_runtime.h"
#include "math/vec.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace korvale {
class CodeRegistry;
struct Skeleton;
}  // namespace korvale

namespace korvale::content {

// What a turbine simulates; the previous values are the same at the start of the last step.
struct TurbineState {
    float head_yaw = 0.0f;    // radians from the placement's forward, -pi..pi
    float spin_angle = 0.0f;  // radians, 0..2pi
    float spin_speed = 0.0f;  // rad/s
    float previous_head_yaw = 0.0f;
    float previous_spin_angle = 0.0f;

    bool operator==(const TurbineState&) const = default;
};

class WindTurbine final : public ModuleRuntime {
public:
    static constexpr TypeId id{0x57696e6454726201ull, 0x8c31e07a55b2d94full};

    explicit WindTurbine(const FactoryContext& ctx);

    TypeId type_id() const override { return id; }
    void tick(TickContext& ctx) override;
    void pose(float fraction, Pose& pose) override;
    void write_state(net_state::NetWriter& writer) const override;
    Status read_state(net_state::NetReader& reader) override;
    void write_mover_state(net_state::NetWriter& writer) const override { write_state(writer); }
    Status read_mover_state(net_state::NetReader& reader) override { return read_state(reader); }

    // One step in a wind blowing towards `heading` (radians) at `speed` m/s.
    void step(float heading, float speed, float dt);

    const TurbineState& state() const { return s_; }
    TurbineState& state() { return s_; }
    float placement_yaw() const { return placement_yaw_; }

private:
    std::shared_ptr<const Skeleton> skeleton_ = {};
    std::optional<std::uint32_t> head_joint_ = {};
    std::optional<std::uint32_t> rotor_joint_ = {};
    std::vector<Quat> parent_rest_;  // per joint, its parent's model-space rest rotation
    float placement_yaw_ = 0.0f;     // radians: the placement's +Z about +Y
    float radius_ = 2.0f;            // m
    float tip_speed_ratio_ = 2.0f;
    float cut_in_ = 1.5f;       // m/s
    float spin_lag_ = 3.0f;     // s
    float turn_rate_ = 0.436f;  // rad/s
    TurbineState s_ = {};
};

// Registers the module "WindTurbine".
void register_modules_wind_turbine(CodeRegistry& registry);

}  // namespace korvale::content
