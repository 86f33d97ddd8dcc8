#pragma once
// TrailerMovement: a semi-trailer. A tandem axle pair at the back rolls on the ground; a kingpin in
// front hangs on a towing vehicle's tow point (placed "towed by" in the map, or by the driver's hitch
// key); landing legs hold the nose up when it stands alone. Hitched, the kingpin follows the tow point
// every tick and the trailer's speed is derived from how far it was dragged; standing, its legs and
// brakes stop it. Either way it rides a spring over its four wheels, pitches so that the kingpin meets
// its target height and rolls with the ground. It pushes back on its tower (the tow load), is pushed
// by solids and moving objects, and is at rest after a second without moving.
//
// Frame and units: +X left, +Y up, +Z forward; the origin is the middle of the tandem, 0.25 m above
// the hubs; the kingpin is at (0, kingpin_height, kingpin). Metres, seconds, kilograms, radians. The
// rotation is RotY(yaw) x RotX(-pitch) x RotZ(roll): a positive pitch lifts the nose.
//
// Every number field is clamped to its registered range when read, a NaN taking the default, so a
// class can't make the step divide by zero (kingpin and tire radius are never below 0.5 and 0.05 m).
// A tower mass that isn't above 0, or isn't a number, counts as the trailer's own. A step of dt <= 0
// keeps the towed speed it had.
//
// Wire form (binding for peers; the full state and the mover state are the same bytes): a flag byte P
// (the writer's `full`), the 66-byte block of the current state and, when P = 1, of the previous one
// (position, yaw, pitch, roll, vertical speed, speed, wheel angle, hitched byte, tow load, kingpin
// offset, slide velocity, placed byte), then the rest time, last position, last yaw and last pitch.
// With P = 0 the reader's previous state is a copy of its current. A read fails on the codec's errors
// ("it ends too soon", "{} isn't true or false") and on a number that isn't finite ("a number that
// isn't finite"), and then changes nothing. The compact bits are none: snapshots carry its motion.

#include "code/module_runtime.h"
#include "math/vec.h"
#include "physics/solid.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace korvale {
class CodeRegistry;
struct ParticleEffect;
struct TriangleTree;
namespace grid {
class Ground;
class SolidSet;
}  // namespace grid
}  // namespace korvale

namespace korvale::content {

// The 16 number fields from kingpin to height, in registration order.
struct TrailerTuning {
    float kingpin = 6.8f;         // m in front of the tandem's middle
    float kingpin_height = 0.45f;  // m above the origin
    float rest_height = 1.65f;     // m: the kingpin above the ground on its legs
    float half_track = 1.2f;       // m
    float twin_axle = 1.35f;       // m between the axles
    float mass = 9000.0f;          // kg
    float rolling_drag = 1.5f;     // m/s2
    float gravity = 20.0f;         // m/s2
    float spring = 80.0f;          // per unit mass
    float damper = 14.0f;
    float leg_drag = 8.0f;        // m/s2, standing
    float slide_friction = 8.0f;  // m/s2
    float half_width = 1.3f;      // m
    float front = 7.6f;           // m the body reaches in front of the origin
    float back = 2.2f;            // m behind it
    float height = 3.2f;          // m above it

    bool operator==(const TrailerTuning&) const = default;
};

// The running state; the module keeps the current one and the previous tick's.
struct TrailerState {
    TrailerTuning tuning = {};
    float tire_radius = 0.5f;  // m
    Vec3 position{0.0f};       // the origin in the world
    float yaw = 0.0f;          // heading (sin yaw, 0, cos yaw)
    float pitch = 0.0f;        // positive lifts the nose
    float roll = 0.0f;
    float vertical_speed = 0.0f;  // m/s, of the suspension
    float speed = 0.0f;           // m/s along the heading
    float wheel_angle = 0.0f;     // radians of spin
    Vec3 tow_load{0.0f};          // m/s2 on the tower
    float kingpin_offset = 0.0f;  // m: the easing of the kingpin's height after hitching or unhitching
    Vec3 slide_velocity{0.0f};    // m/s: sideways and knocked motion besides rolling
    bool hitched = false;         // towed in the last tick
    bool placed = false;          // just placed; cleared by the next tick

    bool operator==(const TrailerState&) const = default;
};

// What the world hands a towed trailer for one tick.
struct TrailerTow {
    bool towed = false;
    Vec3 point{0.0f};          // the tower's tow point, world
    float tower_mass = 0.0f;  // kg; infinite when the tower answers none
};

class TrailerMovement final : public ModuleRuntime {
public:
    static constexpr TypeId id{0x547261696c657201ull, 0x6b2e91d04c7a3f58ull};

    // The factory: the trailer stands on its legs on the ground under its placement. Missing assets
    // warn and leave that piece out.
    explicit TrailerMovement(const FactoryContext& ctx);

    TypeId type_id() const override { return id; }
    void tick(TickContext& ctx) override;
    void nearby_solids(const std::vector<ActorContact>& contacts) override;
    std::optional<float> mass() const override { return s_.tuning.mass; }
    std::optional<Vec3> velocity() const override;
    void body_shape(std::vector<Solid>& shapes) const override;
    std::optional<Mat4> transform(float fraction) const override;
    std::optional<MotionSample> motion(float fraction) const override;
    void draw(float fraction, std::vector<DrawRecord>& records) const override;
    void place_at(Vec3 point, float yaw) override;
    bool at_rest() const override { return rest_time_ > 1.0f; }
    std::optional<Vec3> kingpin() const override;
    Vec3 tow_load() const override { return s_.tow_load; }
    void present(PresentContext& ctx) override;
    std::optional<Aabb> bounds() const override;
    void reload_fields(const FactoryContext& ctx) override;
    void write_state(net_state::NetWriter& writer) const override;
    Status read_state(net_state::NetReader& reader) override;
    bool moves_object() const override { return true; }
    bool is_vehicle() const override { return false; }
    void write_mover_state(net_state::NetWriter& writer) const override { write_state(writer); }
    Status read_mover_state(net_state::NetReader& reader) override { return read_state(reader); }
    bool motion_state(MotionState& state) const override;
    void set_motion_state(const MotionState& state) override;
    bool write_bits(bits::BitWriter&) const override { return true; }

    // One tick against a set of the world's solids (the tick's near solids are drawn from it) and
    // the static solids list with its grid, for the contacts.
    void step(const TrailerTow& tow, const grid::SolidSet& world, float dt);
    // Pushes from one solid of mass `mass` (infinite: it doesn't give way) moving at `velocity`.
    void resolve_contact(const Solid& solid, float mass, Vec3 velocity);

    const TrailerState& state() const { return s_; }
    const TrailerState& previous_state() const { return prev_; }
    // Tests set the state directly.
    TrailerState& state_for_test() { return s_; }
    const std::vector<Sphere>& spheres() const { return spheres_; }
    std::optional<std::uint32_t> wheel_mesh() const { return wheel_mesh_; }
    float rest_time() const { return rest_time_; }
    // The kingpin's height in the world for a state.
    static float kingpin_world_height(const TrailerState& s);
    // The world matrix of a state: rotation, then the position.
    static Mat4 matrix_of(const TrailerState& s);
    // The previous state moved toward the current one by the fraction.
    static TrailerState interpolate(const TrailerState& prev, const TrailerState& now, float fraction);

private:
    void read_fields(const FactoryContext& ctx);
    void read_shape(const FactoryContext& ctx);

    TrailerState s_ = {};
    TrailerState prev_ = {};
    std::vector<Sphere> spheres_ = {};  // trailer frame
    std::shared_ptr<const TriangleTree> shape_ = {};
    std::optional<std::uint32_t> wheel_mesh_ = {};
    std::shared_ptr<const ParticleEffect> wheel_dust_ = {};
    float dust_speed_ = 15.0f;  // m/s
    float rest_time_ = 0.0f;    // s without moving
    Vec3 last_position_{0.0f};
    float last_yaw_ = 0.0f;
    float last_pitch_ = 0.0f;
};

// Registers the module "TrailerMovement".
void register_modules_trailer_movement(CodeRegistry& registry);

}  // namespace korvale::content
