#pragma once
// Pumpjack: an oil pumpjack's moving parts. The crank turns, the pitman arms rock the walking beam
// and the horse head lifts the polished rod. The parts are one rigged mesh modelled in place at rest,
// the beam along +X with the horse head at +X: joints Beam (the beam's pivot), Crank (the crank's
// centre), Pitman (the crank pin), Bridle (under the horse head) and Equalizer (the beam's tail, where
// the pitman arms meet it). It poses the object's own mesh and never moves or collides.
//
// The linkage is measured once from the rest pose, in the model's side plane (x along the beam, y
// up). Each pose finds the beam angle at which the pitman, of its rest length, reaches exactly from
// the turning crank pin to the beam's tail. A rig without all five joints stands at rest.
//
// Each pumpjack runs at its own pace and starts at its own point in the stroke, both hashed from
// where it stands (rounded to whole metres), so host and clients agree and a field of them does not
// move in step. The crank angle is radians and is not wrapped.
//
// Replicated (binding for peers; `write_state` = `write_mover_state`): two f32s, 8 bytes: crank
// angle, previous crank angle. A short read, or one with a number that isn't finite, fails and
// changes nothing.

#include "code/module_runtime.h"
#include "math/vec.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace korvale {
class CodeRegistry;
struct Skeleton;
}  // namespace korvale

namespace korvale::content {

// The linkage in the side plane, from the rest pose.
struct PumpjackLinkage {
    Vec2 beam_pivot{0.0f};  // B
    Vec2 crank{0.0f};       // C, the crank's centre
    Vec2 pin{0.0f};         // P0, the crank pin at rest
    Vec2 tail{0.0f};        // Q, the beam's tail at rest
    float crank_radius = 0.0f;
    float pitman_length = 0.0f;
    float rest_pin_angle = 0.0f;  // theta0, radians
    float tail_offset = 0.0f;     // B.x - Q.x
    float tail_height = 0.0f;     // Q.y - B.y
    float head_reach = 0.0f;      // Bridle.x - B.x

    // The beam's tail with the beam turned by `beta` radians about its pivot.
    Vec2 tail_at(float beta) const;
    // The beam angle at which the pitman reaches from `pin` to the tail, within -0.8..0.8.
    float beam_angle(Vec2 pin) const;
};

class Pumpjack final : public ModuleRuntime {
public:
    static constexpr TypeId id{0x50756d706a616301ull, 0x3e9d71c2a04b86f5ull};

    explicit Pumpjack(const FactoryContext& ctx);

    TypeId type_id() const override { return id; }
    void tick(TickContext& ctx) override;
    void pose(float fraction, Pose& pose) override;
    void write_state(net_state::NetWriter& writer) const override;
    Status read_state(net_state::NetReader& reader) override;
    void write_mover_state(net_state::NetWriter& writer) const override { write_state(writer); }
    Status read_mover_state(net_state::NetReader& reader) override { return read_state(reader); }

    float crank_angle() const { return angle_; }
    float previous_crank_angle() const { return previous_angle_; }
    float crank_speed() const { return speed_; }  // rad/s
    bool complete() const { return complete_; }
    const PumpjackLinkage& linkage() const { return linkage_; }

private:
    std::shared_ptr<const Skeleton> skeleton_ = {};
    std::uint32_t beam_ = 0, crank_ = 0, pitman_ = 0, bridle_ = 0;
    bool complete_ = false;  // all five joints found
    std::vector<Mat4> rest_model_;
    Mat4 beam_parent_{1.0f};  // the rest model matrix of the Beam's parent
    PumpjackLinkage linkage_ = {};
    float speed_ = 0.0f;
    float angle_ = 0.0f;
    float previous_angle_ = 0.0f;
};

// Registers the module "Pumpjack".
void register_modules_pumpjack(CodeRegistry& registry);

}  // namespace korvale::content
