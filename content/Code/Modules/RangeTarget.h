#pragma once
// RangeTarget: a shooting-range mannequin rigged Base, Body (from the post's foot) and Head. It works
// beside its object's Health: Health counts the damage and dies, the target shows it. A round tips
// it away (a wobble that springs back); when the Health dies it bursts, topples to the ground with a
// bounce and its head flies off and rolls; when the Health respawns it rises back over rise_time.
// With a rail_length it runs to and fro along its own X axis, waiting at each end. Rounds hit a box
// round its torso and the soft lock holds on to it only while it stands.
//
// Frame: the placement's rotation and translation (its scale is dropped); the object matrix at a
// rail position p is that rotation with the translation moved by p along the rotated X axis. Angles
// are radians, the wobble tilts are kept within +-0.6.
//
// Replicated (binding for peers; `write_state` = `write_mover_state`), 13 rows in the order of
// `write_state`: the state byte (0 standing, 1 broken, 2 rising), then f32s. A state byte above 2
// fails with "no state {}"; the rest are the codec's errors.

#include "code/module_runtime.h"
#include "code/outputs.h"
#include "math/vec.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace korvale {
class CodeRegistry;
struct ParticleEffect;
struct Skeleton;
}  // namespace korvale

namespace korvale::content {

enum class TargetState : std::uint8_t { standing = 0, broken = 1, rising = 2 };

// What a target holds that moves; `previous` is the same at the start of the last step.
struct TargetMotion {
    float rail_pos = 0.0f;  // metres along the object's X axis
    float tilt_x = 0.0f;
    float tilt_z = 0.0f;
    float topple_angle = 0.0f;
    Vec3 head_offset{0.0f};  // from the head's rest place
    Vec3 head_turn{0.0f};    // a scaled axis

    bool operator==(const TargetMotion&) const = default;
};

struct TargetData {
    TargetState state = TargetState::standing;
    float rise_elapsed = 0.0f;
    TargetMotion now = {};
    TargetMotion previous = {};
    float rail_dir = 1.0f;
    float rail_wait_left = 0.0f;
    float tilt_rate_x = 0.0f;
    float tilt_rate_z = 0.0f;
    float topple_rate = 0.0f;
    Vec3 topple_axis{1.0f, 0.0f, 0.0f};
    Vec3 head_velocity{0.0f};
    Vec3 head_spin{0.0f};
    Vec3 last_dir{0.0f, 0.0f, -1.0f};  // the last round's direction in the object's frame
    bool break_pending = false;
    std::uint8_t hits = 0;  // 1..14 once hit

    bool operator==(const TargetData&) const = default;
};

class RangeTarget final : public ModuleRuntime {
public:
    static constexpr TypeId id{0x52616e6765546701ull, 0x4d2f8a61b37c0e95ull};

    explicit RangeTarget(const FactoryContext& ctx);

    TypeId type_id() const override { return id; }
    void tick(TickContext& ctx) override;
    void body_shape(std::vector<Solid>& shapes) const override;
    std::optional<Mat4> transform(float fraction) const override;
    void pose(float fraction, Pose& pose) override;
    float damage(const Damage& damage) override;
    void take_events(std::vector<TickEvent>& events) override;
    std::optional<TargetShape> target_shape(float fraction) const override;
    void present(PresentContext& ctx) override;
    std::optional<Aabb> bounds() const override;
    void write_state(net_state::NetWriter& writer) const override;
    Status read_state(net_state::NetReader& reader) override;
    void write_mover_state(net_state::NetWriter& writer) const override { write_state(writer); }
    Status read_mover_state(net_state::NetReader& reader) override { return read_state(reader); }
    std::uint8_t appearance() const override;
    // A target on a rail has its place carried in snapshots, so that every copy shows it where the
    // host has it (a copy that slept, or joined later, would run the rail out of step); a target
    // without a rail answers none.
    bool motion_state(MotionState& state) const override;
    void set_motion_state(const MotionState& state) override;

    const TargetData& data() const { return d_; }
    TargetData& data() { return d_; }
    float half_rail() const { return half_rail_; }
    bool has_head() const { return body_joint_ && head_joint_; }

private:
    // The object matrix with the target at rail position p.
    Mat4 object_matrix(float p) const;
    void move_on_rail(float dt);

    std::shared_ptr<const Skeleton> skeleton_ = {};
    std::optional<std::uint32_t> body_joint_ = {};
    std::optional<std::uint32_t> head_joint_ = {};
    Mat4 head_rest_{1.0f};           // the Head's model-space rest matrix
    std::vector<Quat> parent_rest_;  // per joint, its parent's model-space rest rotation
    Quat rotation_{1.0f, 0.0f, 0.0f, 0.0f};
    Vec3 position_{0.0f};
    std::shared_ptr<const ParticleEffect> break_effect_ = {};
    float hit_kick_ = 0.12f;
    float wobble_stiffness_ = 90.0f;
    float wobble_damping_ = 7.0f;
    float rise_time_ = 0.6f;
    float half_rail_ = 0.0f;
    float rail_speed_ = 2.5f;
    float rail_wait_ = 0.6f;
    TargetData d_ = {};
};

// Registers the module "RangeTarget".
void register_modules_range_target(CodeRegistry& registry);

}  // namespace korvale::content
