#pragma once
// SailMovement: an outrigger sand sailer. A hull on the centreline skis on the sand, a float sits
// 3.2 m out to the left on beams, a sail on a mast with a boom drives it from the map's wind, and a
// standing rider hikes it level. It glides when it leaves the sand, the rider flies it with the
// steering and throttle keys, and a booster that the wind charges while it sails pushes it on (the
// action key).
//
// Frame and units: body +X is left (towards the float), +Y up, +Z forward (the bow). The body origin
// lies on the hull's centreline 0.2 m under the hull's bottom; the centre of mass sits at
// (com_left, com_height, 0) from it, and the kept position is the centre of mass's. Quaternions are
// (x, y, z, w) with Hamilton products; q * v takes a body vector into the world. Metres, seconds,
// kilograms, m/s, radians (class fields in degrees are converted where they are used; km/h over
// 3.6). The wind comes from the world's shared values: its heading is where the air moves towards.
//
// Its sources: fields.cpp (registration, the fields, the rig, seat and rider graph, the booster
// flame, the factory, reload_fields, drawing, posing and the small queries), tick.cpp (the physics
// step, air control and the contact response), state.cpp (the wire forms, the motion state, the
// named values and the looping sounds).
//
// Every number field is clamped to its registered range when it is read, a NaN taking the default,
// so a class can't make the step divide by zero (the mass is at least 10 kg, the inertias 1).
//
// Wire forms (binding for peers): the 123-byte body block (position, velocity, rotation x y z w,
// angular velocity, steer, boom, twist, charge, boost, charging flag, boost-ready flag, contacts byte,
// airtime, wing roll, belly, belly side, luff, apparent wind, true wind, hike); the tuning numbers
// never travel. The full state = the mover state: the current block; a flag and the previous block
// (only from a writer that carries detail); a flag and the rider graph's player state; lean, vane and
// flutter clock; a flag and the rider pose (a u32 joint count, then the joints, only from a writer
// that carries detail). Read errors: "a number that isn't finite", "from a sailer with another rider
// graph", "a rider pose for another skeleton" and the codecs' own; what was read before an error stays
// applied. A mover state keeps the reader's own booster charge and ready flag.

#include "anim_graph/anim_graph.h"
#include "code/module_runtime.h"
#include "code/seat.h"
#include "math/vec.h"
#include "physics/solid.h"
#include "skeleton/skeleton.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace korvale {
class CodeRegistry;
namespace grid {
class SolidSet;
}  // namespace grid
struct RiderPose;
}  // namespace korvale

namespace korvale::content {

// The 39 tuning numbers in registration order; angles in degrees, the top speed in km/h, as the
// class sets them.
struct SailTuning {
    float mass = 300.0f;  // kg, rider included
    float inertia_roll = 420.0f;
    float inertia_pitch = 760.0f;
    float inertia_yaw = 820.0f;
    float com_left = 1.45f;
    float com_height = 0.55f;
    float max_drive = 4500.0f;  // N
    float sail_response = 2.0f;
    float polar_scale = 1.0f;
    float max_boom = 85.0f;
    float sail_twist = 12.0f;
    float belly_depth = 1.0f;
    float trim_rate = 400.0f;
    float hike_torque = 12000.0f;
    float skid_stiffness = 60000.0f;
    float skid_damping = 2600.0f;
    float skid_drag = 0.03f;
    float brake_drag = 0.7f;
    float max_steer = 24.0f;
    float steer_rate = 200.0f;
    float turn_rate = 75.0f;
    float hull_drag = 0.5f;
    float glide_area = 15.0f;
    float glide_lift = 1.0f;
    float glide_drag = 0.3f;
    float air_yaw = 3.0f;
    float air_bank = 60.0f;
    float wing_height = 6.0f;
    float wing_roll = 60.0f;
    float air_pitch = 25.0f;
    float push_force = 1200.0f;
    float air_level = 14.0f;
    float air_damping = 6.0f;
    float glide_angle = 10.0f;
    float side_area = 6.0f;
    float boost_force = 7000.0f;
    float boost_top_speed = 200.0f;  // km/h
    float boost_charge_time = 18.0f;
    float boost_burn_time = 4.0f;

    bool operator==(const SailTuning&) const = default;
};

// The physical state of one sailer.
struct SailBody {
    Quat rotation{1.0f, 0.0f, 0.0f, 0.0f};  // body to world, unit
    SailTuning tuning = {};
    Vec3 position{0.0f};  // the centre of mass, world
    Vec3 velocity{0.0f};
    Vec3 angular_velocity{0.0f};  // world, rad/s
    float steer = 0.0f;           // radians, positive turns left
    float boom = 0.0f;            // radians off the centreline, positive to the left
    float twist = 0.0f;           // radians the sail's middle twists off beyond the boom, >= 0
    float charge = 0.0f;          // the booster, 0..1
    float boost = 0.0f;           // the booster's thrust fraction this tick
    float airtime = 0.0f;         // seconds since the last tick with any sand contact
    float wing_roll = 0.0f;       // 0..1
    float belly = 0.0f;           // 0..1, how full the sail is drawn
    float belly_side = 0.0f;      // +1 or -1 once set
    float luff = 0.0f;            // 0..1, how much the sail flaps
    Vec3 apparent_wind{0.0f};     // the air relative to the sailer
    Vec3 true_wind{0.0f};
    float hike = 0.0f;  // -1..1
    std::uint8_t contacts = 5;  // ski and bumper points on the sand in the last tick
    bool charging = false;
    bool boost_ready = false;

    bool operator==(const SailBody&) const = default;
};

// The sailer's rigged mesh as the factory found it.
struct SailRig {
    std::uint32_t mesh = 0;
    std::shared_ptr<const Skeleton> skeleton = {};
    Pose rest = {};
    std::optional<std::uint32_t> boom = {};
    std::optional<std::uint32_t> belly = {};
    std::optional<std::uint32_t> vane = {};
    std::optional<std::uint32_t> rider = {};
    std::optional<std::size_t> flutter = {};  // the clip's index
    std::vector<Quat> parent_rest = {};       // per joint, its parent's model-space rest rotation
};

// The rider graph: a player bound on the seat clips' skeleton, and the pose it made last.
struct SailRider {
    AnimGraphPlayer player;
    std::shared_ptr<const Skeleton> skeleton = {};
    std::shared_ptr<const RiderPose> pose = {};
};

namespace sail {

inline constexpr float degrees = 0.017453292f;
inline constexpr float gravity = 9.81f;
// The body sphere for contacts, from the origin in the body frame, and its reach for movers and for
// the world's solids.
inline constexpr Vec3 body_sphere_centre{1.5f, 3.8f, -0.05f};
inline constexpr float body_sphere_radius = 5.153882f;
inline constexpr float solid_reach = 7.153882f;

struct PolarPoint {
    float angle;  // degrees off the bow of the true wind
    float ratio;  // speed / true wind speed
};
inline constexpr std::array<PolarPoint, 13> polar = {{{0, 0},
                                                      {30, 0},
                                                      {40, 0.7f},
                                                      {45, 0.9f},
                                                      {60, 1.1f},
                                                      {75, 1.3f},
                                                      {90, 1.4f},
                                                      {105, 1.45f},
                                                      {120, 1.35f},
                                                      {135, 1.15f},
                                                      {150, 0.9f},
                                                      {165, 0.6f},
                                                      {180, 0.5f}}};
// The hull's and the float's ski points, and the higher points that drag when it noses in or leans.
inline constexpr std::array<Vec3, 5> skids = {{{0.0f, 0.2f, 1.3f},
                                               {0.15f, 0.205f, -2.0f},
                                               {-0.15f, 0.205f, -2.0f},
                                               {3.2f, 0.17f, -1.4f},
                                               {3.2f, 0.165f, 1.05f}}};
inline constexpr std::array<Vec3, 5> bumpers = {{{0.0f, 0.5f, 2.6f},
                                                 {0.0f, 0.25f, 1.6f},
                                                 {0.0f, 0.25f, -2.4f},
                                                 {3.2f, 0.24f, 1.6f},
                                                 {3.2f, 0.24f, -1.75f}}};
inline constexpr std::array<Sphere, 3> default_spheres = {{{{0.0f, 0.6f, 1.0f}, 0.9f},
                                                           {{0.0f, 0.6f, -1.2f}, 0.9f},
                                                           {{3.2f, 0.3f, 0.0f}, 0.6f}}};

// The polar's speed ratio at an angle (radians) off the bow, clamped to 0..180 degrees.
float polar_ratio(float angle);
// Wrapped into -pi..pi.
float wrap(float angle);
// The body origin of a body: position - rotation * (com_left, com_height, 0).
Vec3 offset_point(const SailBody& body);
// The object matrix: the rotation, with the origin as translation.
Mat4 model_matrix(const SailBody& body);
// The previous body moved towards the current one: rotation by slerp, position linearly, the rest
// from the current.
SailBody interpolate(const SailBody& previous, const SailBody& current, float fraction);
// Yaw, pitch and roll (Y-X-Z) of a rotation, and the rotation of yaw, pitch and roll.
Vec3 yaw_pitch_roll(Quat q);
Quat rotation_of(float yaw, float pitch, float roll);

}  // namespace sail

class SailMovement final : public ModuleRuntime {
public:
    static constexpr TypeId id{0x5361696c4d6f7601ull, 0x7e21c94b03d85a6full};

    // The factory; never fails (a missing mesh or clip warns and leaves that piece out).
    explicit SailMovement(const FactoryContext& ctx);

    TypeId type_id() const override { return id; }
    void tick(TickContext& ctx) override;
    void nearby_solids(const std::vector<ActorContact>& contacts) override;
    std::optional<float> mass() const override { return body_.tuning.mass; }
    void body_shape(std::vector<Solid>& shapes) const override;
    std::optional<Mat4> transform(float fraction) const override;
    std::optional<MotionSample> motion(float fraction) const override;
    void draw(float fraction, std::vector<DrawRecord>& records) const override;
    void pose(float fraction, Pose& pose) override;
    void seats(std::vector<Seat>& seats) const override { seats.push_back(seat_); }
    std::shared_ptr<const RiderPose> rider_pose() const override;
    void values(NamedValues& values) const override;
    void present(PresentContext& ctx) override;
    std::optional<Aabb> bounds() const override;
    void reload_fields(const FactoryContext& ctx) override;
    void write_state(net_state::NetWriter& writer) const override;
    Status read_state(net_state::NetReader& reader) override;
    bool moves_object() const override { return true; }
    bool is_vehicle() const override { return true; }
    bool takes_state_when_driven() const override { return true; }
    void write_mover_state(net_state::NetWriter& writer) const override { write_state(writer); }
    Status read_mover_state(net_state::NetReader& reader) override;
    bool motion_state(MotionState& state) const override;
    void set_motion_state(const MotionState& state) override;
    bool write_bits(bits::BitWriter&) const override { return true; }
    Status read_bits(bits::BitReader&) override { return {}; }

    // The contact response with one solid whose object takes `share` of the push (1: it doesn't
    // give way).
    void collide(const Solid& solid, float share);

    // --- read by tests, tools and the benchmark ---
    const SailBody& body() const { return body_; }
    const SailBody& previous_body() const { return prev_; }
    SailBody& body_for_test() { return body_; }
    const std::optional<SailRig>& rig() const { return rig_; }
    const std::optional<SailRider>& rider() const { return rider_; }
    const std::vector<Sphere>& spheres() const { return spheres_; }
    const Seat& seat() const { return seat_; }
    std::uint32_t flame_mesh() const { return flame_mesh_; }
    float lean() const { return lean_; }
    float vane() const { return vane_; }
    float flutter_clock() const { return flutter_clock_; }
    // The signed speed along the horizontal heading.
    float forward_speed() const;

private:
    void read_tuning(const FactoryContext& ctx);
    void read_seat(const FactoryContext& ctx);
    void air_control(const TickContext& ctx, Vec3& force, Vec3& torque, const Quat& flight, float height) const;
    Vec3 inverse_inertia(Vec3 world) const;

    SailBody body_ = {};
    SailBody prev_ = {};
    std::optional<SailRig> rig_ = {};
    std::vector<Sphere> spheres_ = {};
    std::shared_ptr<const TriangleTree> collision_ = {};
    Seat seat_ = {};
    std::optional<SailRider> rider_ = {};
    std::uint32_t flame_mesh_ = 0;
    float lean_ = 0.0f;
    float vane_ = 0.0f;
    float flutter_clock_ = 0.0f;
};

// Registers the module "SailMovement".
void register_modules_sail_movement(CodeRegistry& registry);

}  // namespace korvale::content
