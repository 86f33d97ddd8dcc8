#pragma once
// VehicleMovement: a four-wheeled vehicle (trucks, tankers, gun buggies). It drives with its driver's
// `Controls`, rides on a spring-and-damper suspension over tires, grips and slides on slopes, flies
// off crests, crashes into steep faces, solids and walls, carries up to three seats, aims and fires a
// turret for its gunner, wears down, smokes, burns and blows up into parts that fly and bounce.
//
// Frame and units: +Y is up; in body space +Z is forward and +X is the vehicle's left. A yaw a faces
// (sin a, 0, cos a); the right-hand direction is (-cos a, 0, sin a); a positive yaw rate turns left.
// Metres, seconds, m/s, radians (fields given in degrees are converted where they are read).
//
// Its sources split by topic: fields.cpp (registration, the 110 fields, tire, rig, seats, shape,
// exhausts, the factory, reload_fields), suspension.cpp (the wheel contacts, the suspension step and
// settling), tick.cpp (the driving tick, collisions with solids, walls and movers, the crash check,
// placing), guns.cpp (turret and guns, run-over, damage, burning, blowing up, the wreck), state.cpp
// (full, mover and motion state, compact bits), presentation.cpp (interpolation, wheels and rig,
// draws, pose, events, sounds and effects, values and the small queries).
//
// Every number field is clamped to its registered range when read, a NaN taking the default, and
// the two inertias are at least 0.01 where they divide: a class can't make the step divide by zero.
//
// Wire forms (binding for peers): a 196-byte body block (position, yaw, forward speed, wheel steer,
// vertical speed; pitch, roll and their rates; steer, yaw rate, grip; tow pull, slide velocity;
// brake pressure, ground pitch ahead, approach excess, face speed; per wheel compression, squish,
// spin, grounded, previous compression, previous squish, radius). The full state and the mover state
// are in the order of state.cpp; the compact bits are the durability share as 7 bits over [0, 1].
// Readers fail on a non-finite number ("a number that isn't finite") and on the codec's own errors.

#include "code/content_host.h"
#include "code/module_runtime.h"
#include "code/outputs.h"
#include "code/seat.h"
#include "math/vec.h"
#include "physics/solid.h"
#include "skeleton/skeleton.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvale {
class CodeRegistry;
class ClassFields;
namespace grid {
class Ground;
class SolidSet;
}  // namespace grid
struct ParticleEffect;
}  // namespace korvale

namespace korvale::content {

// The 39 handling numbers, in registration order. Lengths in metres, speeds m/s, angles degrees.
struct VehicleHandling {
    float max_speed = 24.0f;
    float engine_accel = 16.0f;
    float mass = 900.0f;  // kg
    float brake_accel = 32.0f;
    float brake_build = 0.0f;  // s
    float slide_friction = 8.0f;
    float rolling_drag = 1.5f;
    float air_drag = 0.003f;
    float slope_drag = 0.9f;
    float max_slope = 35.0f;       // degrees
    float wall_slope = 75.0f;      // degrees
    float approach_angle = 40.0f;  // degrees
    float gravity = 20.0f;
    float spring = 30.0f;
    float damper = 4.0f;
    float rebound_damper = 6.0f;
    float damper_max_rate = 3.0f;
    float ground_pitch_damp = 0.0f;
    float ground_roll_damp = 4.0f;
    float air_spin_drag = 0.3f;
    float roll_height = 0.4f;
    float inertia_pitch = 2.4f;
    float inertia_roll = 1.0f;
    float steer_speed = 4.0f;
    float steer_return_speed = 6.0f;
    float turn_rate = 1.6f;  // rad/s
    float yaw_response = 10.0f;
    float grip_smoothing = 0.12f;  // s
    float half_track = 1.05f;
    float half_base = 1.45f;
    float bump_radius = 1.6f;  // the bump spheres of the box-and-spheres body
    float body_height = 1.55f;
    float twin_axle = 0.0f;
    float front_overhang = 0.65f;
    float rear_overhang = 0.65f;
    float fifth_wheel = 0.0f;
    float fifth_wheel_height = 0.0f;
    float fuel_capacity = 40.0f;  // litres
    float fuel_burn = 1.5f;       // litres a minute at full throttle
};

// What a wheel's tire is made of.
struct TireValues {
    float radius = 0.5f;
    float half_width = 0.22f;
    float stiffness = 300.0f;
    float damping = 3.0f;
    float max_squish = 0.06f;
};

struct VehicleWheel {
    Vec3 mount{0.0f};          // body space
    float compression = 0.0f;  // m, -0.35..0.3, positive = pushed up
    float squish = 0.0f;       // m
    TireValues tire = {};
    float spin = 0.0f;  // radians about the axle
    float prev_compression = 0.0f;
    float prev_squish = 0.0f;
    bool steered = false;
    bool grounded = true;
};

// The simulated body. Wheels: 0 front left, 1 front right, 2 rear left, 3 rear right (left = +X).
struct VehicleBody {
    std::array<VehicleWheel, 4> wheels = {};
    VehicleHandling handling = {};
    Vec3 position{0.0f};  // chassis origin
    float yaw = 0.0f;
    float speed = 0.0f;        // forward speed v, signed
    float wheel_steer = 0.0f;  // 0.45 x steer, radians
    float pitch = 0.0f;
    float roll = 0.0f;
    float pitch_rate = 0.0f;
    float roll_rate = 0.0f;
    float vertical_speed = 0.0f;
    float steer = 0.0f;  // -1..1, positive = right
    float yaw_rate = 0.0f;
    float grip = 1.0f;  // 0..1, the smoothed share of wheels on the ground
    Vec3 tow_pull{0.0f};
    Vec3 slide{0.0f};  // the ground velocity not along the heading
    float brake_pressure = 0.0f;
    float ground_pitch = 0.0f;     // ground pitch ahead, radians
    float approach_excess = 0.0f;  // radians
    float face_speed = 0.0f;       // m/s
};

// One Wheel or Hub joint of the rig.
struct RigWheelJoint {
    std::uint32_t joint = 0;
    std::uint32_t slot = 0;  // the body wheel it follows
    bool spins = false;      // a Wheel joint; a Hub only steers
    Mat4 rest_offset{1.0f};  // rest model matrix without its own rest translation
};

struct VehicleRig {
    std::shared_ptr<const Skeleton> skeleton = {};
    std::uint32_t mesh = 0;
    Pose rest = {};
    std::vector<Mat4> rest_model = {};
    std::vector<Quat> parent_rotation = {};  // per joint, of its parent's rest model matrix
    std::optional<std::uint32_t> steering = {};
    Vec3 steering_axis{0.0f, 1.0f, 0.0f};
    std::vector<std::uint32_t> muzzles = {};
    std::vector<RigWheelJoint> wheels = {};
    std::optional<std::uint32_t> turret = {};
    std::optional<std::uint32_t> gun = {};
    bool draws_wheels = false;  // it has a joint whose name starts with "Wheel"
};

struct VehicleShot {
    Vec3 origin{0.0f};
    Vec3 direction{0.0f};
    bool hit = false;  // the ground or a solid
    Vec3 point{0.0f};
    Vec3 normal{0.0f};
};

struct VehicleGun {
    std::vector<VehicleShot> shots = {};
    std::vector<ModuleHit> hits = {};
    std::uint8_t aim_kind = 0;  // 0 by direction, 1 at a point
    std::optional<Vec3> aim_target = {};
    std::optional<Vec3> aim_point = {};
    std::optional<Vec3> spray_point = {};
    float turret_yaw = 0.0f;
    float gun_pitch = 0.0f;
    float prev_turret_yaw = 0.0f;
    float prev_gun_pitch = 0.0f;
    std::uint64_t muzzle_counter = 0;
    std::shared_ptr<const ParticleEffect> muzzle_effect = {};
    std::shared_ptr<const ParticleEffect> tracer_effect = {};
    std::shared_ptr<const ParticleEffect> hit_effect = {};
    float turret_speed = 0.0f;  // rad/s
    float gun_speed = 0.0f;     // rad/s
    float gun_min = 0.0f;       // rad
    float gun_max = 0.0f;       // rad
    float fire_rate = 12.0f;    // shots a second
    float gun_range = 400.0f;
    float cooldown = 0.0f;
    float gun_damage = 2.0f;
    float gun_spread = 0.0f;  // rad
    float gun_bloom = 0.0f;   // rad a shot
    float gun_max_bloom = 0.0f;
    float gun_bloom_recover = 0.0f;  // rad/s
    float bloom = 0.0f;
    std::uint32_t seed = 0;  // FNV-1a of the class name
    std::uint32_t shot_counter = 0;
    bool manned = false;
};

struct WreckPart {
    std::uint8_t kind = 0;  // 0 a wheel, 1 the turret
    std::uint32_t wheel = 0;
    Mat4 base{1.0f};  // its world matrix at the blast
    Quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
    Vec3 position{0.0f};
    Quat prev_rotation{1.0f, 0.0f, 0.0f, 0.0f};
    Vec3 prev_position{0.0f};
    Vec3 pivot{0.0f};
    Vec3 velocity{0.0f};
    Vec3 spin{0.0f};  // rad/s
    float radius = 0.0f;
    bool flying = false;

    // translate(position) x rotation x translate(-pivot) x base, at the fraction.
    Mat4 matrix(float fraction) const;
};

struct Wreck {
    float time = 0.0f;
    float turret_yaw = 0.0f;
    float gun_pitch = 0.0f;
    Mat4 body{1.0f};  // the body matrix at the blast
    std::vector<WreckPart> parts = {};
};

struct VehicleDurability {
    net_state::Word damage_screen = {};
    std::optional<Wreck> wreck = {};
    std::vector<TickEvent> events = {};  // "shot_hit", "blown_up"
    std::vector<ModuleHit> blast_hits = {};
    std::shared_ptr<const ParticleEffect> bullet_hit_effect = {};
    std::shared_ptr<const ParticleEffect> smoke_effect = {};
    std::shared_ptr<const ParticleEffect> fire_effect = {};
    std::shared_ptr<const ParticleEffect> explosion_effect = {};
    std::shared_ptr<const ParticleEffect> debris_trail_effect = {};
    float shake_total = 0.0f;  // m/s
    float allowance = 0.0f;    // m/s
    float shake_timer = 0.0f;  // s
    float max = 100.0f;
    float left = 100.0f;
    float crash_speed = 8.0f;
    float crash_damage = 4.0f;
    float smoke_below = 0.6f;
    float fire_below = 0.3f;
    float burn_damage = 3.0f;
    Vec3 engine{0.0f, 0.6f, -1.0f};
    float blast_radius = 8.0f;
    float blast_damage = 40.0f;
    float crew_damage = 0.0f;
    float wreck_burn = 20.0f;
    bool no_damage = false;

    float share() const { return max > 0.0f ? left / max : 1.0f; }
};

struct VehicleExhaust {
    Vec3 position{0.0f};
    Vec3 direction{0.0f, 1.0f, 0.0f};
};

struct PendingImpact {
    float speed = 0.0f;
    Vec3 point{0.0f};
    Vec3 direction{0.0f};
};

struct VehicleEffects {
    std::string engine_sound = {};
    std::vector<VehicleExhaust> exhausts = {};
    std::vector<TickEvent> backfires = {};
    std::optional<PendingImpact> impact = {};
    std::shared_ptr<const ParticleEffect> exhaust_smoke = {};
    std::shared_ptr<const ParticleEffect> backfire_effect = {};
    std::shared_ptr<const ParticleEffect> wheel_dust = {};
    std::shared_ptr<const ParticleEffect> impact_effect = {};
    float dust_speed = 15.0f;
    float impact_speed = 4.0f;
    float since_impact = 0.0f;
    float impact_cooldown = 0.0f;
    float backfire_pops = 2.0f;
    float backfire_gap = 0.12f;
    float backfire_stagger = 0.05f;
    std::optional<float> backfire_time = {};  // the running sequence's time
    bool throttle_latch = false;
};

struct RunOver {
    std::vector<std::pair<std::uint64_t, float>> cooldowns = {};  // actor index, seconds left
    std::vector<ModuleHit> hits = {};
    float speed = 4.0f;
    float damage = 6.0f;
};

// What one tick reads of its controls, after the wreck's override.
struct DriveInput {
    float throttle = 0.0f;
    float steer = 0.0f;
    float brake = 0.0f;
    float run = 0.0f;
};

class VehicleMovement final : public ModuleRuntime {
public:
    static constexpr TypeId id{0x56656869636c6501ull, 0x3d9a5e7c1b2f4806ull};

    // The factory; never fails (missing assets warn and leave that piece out).
    explicit VehicleMovement(const FactoryContext& ctx);

    TypeId type_id() const override { return id; }
    void tick(TickContext& ctx) override;
    void nearby_solids(const std::vector<ActorContact>& contacts) override;
    std::optional<float> mass() const override { return body_.handling.mass; }
    std::optional<Vec3> velocity() const override { return ground_velocity(); }
    float top_speed() const override { return body_.handling.max_speed; }
    std::optional<float> max_slope() const override { return body_.handling.max_slope; }
    void body_shape(std::vector<Solid>& shapes) const override;
    std::optional<Mat4> transform(float fraction) const override;
    std::optional<MotionSample> motion(float fraction) const override;
    void draw(float fraction, std::vector<DrawRecord>& records) const override;
    void pose(float fraction, Pose& pose) override;
    void place_at(Vec3 point, float yaw) override;
    bool at_rest() const override;
    std::optional<Vec3> tow_point() const override;
    void seats(std::vector<Seat>& seats) const override;
    void take_hits(std::vector<ModuleHit>& hits) override;
    float damage(const Damage& damage) override;
    void take_events(std::vector<TickEvent>& events) override;
    void on_happening(const Happening& happening, std::vector<ScreenPopup>& popups) override;
    bool is_down() const override { return durability_.wreck.has_value(); }
    std::optional<Blast> take_blast() override;
    void values(NamedValues& values) const override;
    void present(PresentContext& ctx) override;
    std::optional<Aabb> bounds() const override { return body_box(); }
    void reload_fields(const FactoryContext& ctx) override;
    void write_state(net_state::NetWriter& writer) const override;
    Status read_state(net_state::NetReader& reader) override;
    bool moves_object() const override { return true; }
    bool is_vehicle() const override { return true; }
    bool takes_state_when_driven() const override { return true; }
    void write_mover_state(net_state::NetWriter& writer) const override;
    Status read_mover_state(net_state::NetReader& reader) override;
    void host_velocity(Vec3 velocity) override;
    bool motion_state(MotionState& state) const override;
    void set_motion_state(const MotionState& state) override;
    bool write_bits(bits::BitWriter& writer) const override;
    Status read_bits(bits::BitReader& reader) override;
    std::uint8_t appearance() const override { return is_down() ? 1 : 0; }

    // --- read by tests and by the trailer ---
    const VehicleBody& body() const { return body_; }
    const VehicleBody& previous_body() const { return prev_; }
    const VehicleGun& gun() const { return gun_; }
    const VehicleDurability& durability() const { return durability_; }
    const VehicleEffects& effects() const { return effects_; }
    const RunOver& run_over_state() const { return run_over_; }
    const std::optional<VehicleRig>& rig() const { return rig_; }
    const std::vector<Sphere>& bump_spheres() const { return spheres_; }
    const std::vector<Seat>& seat_list() const { return seats_; }
    std::optional<std::size_t> gunner_seat() const { return gunner_seat_; }
    std::uint32_t wheel_mesh() const { return wheel_mesh_; }
    float fuel() const { return fuel_; }
    float exhaust() const { return exhaust_; }
    float rest_time() const { return rest_time_; }
    Vec3 acceleration() const { return accel_; }
    Vec3 ground_velocity() const;
    Aabb body_box() const;
    bool burning() const;
    // Durability taken: clamp(x, 0, left), none when it can't be hurt, is wrecked or is spared.
    float take_damage(float amount);
    // The crash check with the ground velocity before the collisions and an approach crash speed.
    void check_crash(Vec3 before, float approach_crash);
    // Tests and tools set the body directly (then call `place_at` or tick).
    VehicleBody& body_for_test() { return body_; }
    VehicleDurability& durability_for_test() { return durability_; }

private:
    struct TickWorld;

    // fields.cpp
    void read_settings(const FactoryContext& ctx, bool keep_wheels_small);
    void read_shape(const FactoryContext& ctx);

    // tick.cpp
    void drive(const DriveInput& in, const grid::SolidSet& near, float dt);
    float approach(const grid::SolidSet& near, float dt);
    void collide_solid(const Solid& solid, float share, std::optional<Vec3> other_velocity);
    void collide_walls(const grid::Ground& ground);
    void apply_pushes(std::span<const Vec3> pushes, float share, std::optional<Vec3> other_velocity);
    void keep_finite();

    // guns.cpp
    void step_guns_and_wreck(const TickContext& ctx, const grid::SolidSet& set, float dt);
    void run_over(const TickContext& ctx, float dt);
    void aim_and_fire(const TickContext& ctx, const grid::SolidSet& set, float dt);
    void blow_up(const TickContext& ctx);
    void step_wreck(const grid::Ground& ground, float dt);

    // presentation.cpp
    void step_backfire(const DriveInput& in, float dt);
    std::vector<Mat4> rig_model(float turret_yaw, float gun_pitch, float steer, const VehicleBody& b) const;
    std::vector<Mat4> rig_model_now() const;

    std::string class_name_ = {};
    VehicleBody body_ = {};
    VehicleBody prev_ = {};
    std::optional<VehicleRig> rig_ = {};
    VehicleGun gun_ = {};
    VehicleDurability durability_ = {};
    VehicleEffects effects_ = {};
    RunOver run_over_ = {};
    std::vector<Seat> seats_ = {};
    std::optional<std::size_t> gunner_seat_ = {};
    std::vector<Sphere> spheres_ = {};
    std::shared_ptr<const TriangleTree> shape_ = {};
    std::uint32_t wheel_mesh_ = 0;
    float fuel_ = 0.0f;
    float exhaust_ = 0.0f;
    Vec3 prev_heading_velocity_{0.0f};
    Vec3 accel_{0.0f};
    float rest_time_ = 0.0f;
};

// Registers the module "VehicleMovement".
void register_modules_vehicle_movement(CodeRegistry& registry);

namespace vehicle {

inline constexpr float degrees = 0.017453292f;
inline constexpr float settle_dt = 1.0f / 240.0f;
inline constexpr int settle_steps = 720;

// fmod(a + pi, 2 pi), plus 2 pi when negative, minus pi.
float wrap(float a);
// Ry(yaw) x Rx(-pitch) x Rz(roll), and with the position as translation.
Mat4 body_rotation(const VehicleBody& body);
Mat4 body_matrix(const VehicleBody& body);
// Wheel i in body space: i < 4 the body wheel, 4 and 5 the rear wheels shifted back by twin_axle.
Mat4 wheel_matrix(const VehicleBody& body, std::uint32_t i, bool spin);
// The previous body moved toward the current one by the fraction.
VehicleBody interpolate(const VehicleBody& prev, const VehicleBody& now, float fraction);

// One suspension and body step against the ground and the given solids; allocates nothing.
void suspension_step(VehicleBody& body, const grid::SolidSet& set, float dt);
// 720 steps of 1/240 s against the ground alone.
void settle(VehicleBody& body, const grid::Ground& ground);
// The lowest height the wheel's centre may have with its rim on the ground, and that ground's normal.
std::pair<float, Vec3> wheel_ground_height(const grid::SolidSet& set, const VehicleBody& body, Vec3 hub,
                                           float radius, float half_width);
// The split of a target compression into (suspension compression, tire squish).
std::pair<float, float> split_compression(float c0, float spring, float gravity, float stiffness,
                                          float max_squish);

// The exhausts of an `exhausts` text: pieces at ';' of exactly six numbers, at most 30.
std::vector<VehicleExhaust> parse_exhausts(std::string_view text);
// The generated wheel mesh's name for a tire: "#VehicleMovement/wheel/{radius}/{half width}".
std::string wheel_mesh_name(float radius, float half_width);

// Dust thrown up by a wheel touching the ground at `contact`: a keyed effect whose strength grows
// with the ground speed up to `dust_speed`, scaled by the surface's "dust" value, tinted with its
// colour; nothing on a solid (more than 0.4 m above the ground), off the surface grid or when faint.
// Shared by every wheeled module.
void wheel_dust(std::vector<ModuleOutput>& out, const grid::Ground* ground, std::uint32_t key,
                const std::shared_ptr<const ParticleEffect>& effect, Vec3 contact, Vec3 ground_velocity,
                float dust_speed);

}  // namespace vehicle
}  // namespace korvale::content
