#pragma once
// CharacterMovement: a character on foot. It walks, runs, crouches, slides, jumps, falls, is thrown
// and tumbles, dies and lies down, stands up again where it started, and sits in vehicle seats.
// Players and AI drive it alike through the actor's `Controls`.
//
// Frame and units: +Y is up; yaw 0 faces +Z, forward = (sin yaw, 0, cos yaw), right =
// (-cos yaw, 0, sin yaw), so turning right decreases yaw. Yaw is never wrapped (it interpolates
// linearly between ticks); differences are wrapped into -pi..pi where it turns. Metres, seconds, m/s.
//
// Its sources split by topic: construction.cpp (registration, fields, the factory, reload_fields),
// movement.cpp (the tick, collision, place_at), pose.cpp (graph parameters, the pose update, gun
// arms, look twist, capes, wield), riding.cpp (ride), state.cpp (full state, compact bits, motion
// state, sounds, values), shapes.cpp (transform, motion, shapes and the small queries).
//
// Siblings: the character reads its actor's `Health` (found by `Health::id`) for its dead flag, and
// its actor's Shooter (found by `shooter_type_id`) through `GunHands` for the gun it holds. The
// Shooter finds the character by `CharacterMovement::id` and reads `stance`, `sliding` and `wield`.
//
// Wire forms (binding for peers): the full state (`write_state` = `write_mover_state`) in the field
// order of `write_state` in state.cpp; 11 compact bits: 3 bits mode wire code (OnFoot 0, Airborne 1,
// Tumbling 2, Seated 3, Dead 4, Leaping 5), crouching, sliding, then the low 6 bits of the graph's
// state index. Read errors: "from a character with another animation graph", "no choice {} of {}",
// "poses for another skeleton" and the codecs' own.

#include "anim_graph/anim_graph.h"
#include "code/content_host.h"
#include "code/module_runtime.h"
#include "math/vec.h"
#include "net_state/word.h"
#include "physics/solid.h"
#include "skeleton/skeleton.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvale {
class ClassFields;
class CodeRegistry;
namespace grid {
class SolidSet;
}  // namespace grid
struct Controls;
struct ParticleEffect;
}  // namespace korvale

namespace korvale::content {

// The modes of a character; the values are its own (the wire uses `mode_wire_code`).
enum class CharacterMode : std::uint8_t {
    on_foot = 0,   // on the ground: walking, running, crouching, sliding or standing
    airborne = 1,  // thrown: plain gravity, no control
    leaping = 2,   // jumping or stepping off an edge: jump_gravity, steerable
    tumbling = 3,  // rolling along the ground after a throw until the graph has it stand up
    seated = 4,    // in a vehicle seat
    dead = 5,      // lying dead on the ground
};

// The phases of riding, as the world gives them and the full state carries them (one byte 0..3).
enum class RidePhase : std::uint8_t { embark = 0, drive = 1, disembark = 2, bail = 3 };

std::uint8_t mode_wire_code(CharacterMode mode);
// The mode of a wire code 0..5; none for a larger code.
std::optional<CharacterMode> mode_of_wire_code(std::uint8_t code);

// What the character reads of its actor's Shooter module, which implements this beside
// `ModuleRuntime` and answers `shooter_type_id`.
class GunHands {
public:
    virtual bool wields_gun() const = 0;
    virtual float raise() const = 0;    // 0..1, how far the gun is up
    virtual float pull_in() const = 0;  // 0..1, how far it is lowered because something is in the way

protected:
    ~GunHands() = default;
};

inline constexpr TypeId shooter_type_id{0x53686f6f74657201ull, 0x2c4b6d8f1a3e5c70ull};

// The 35 tuning numbers, each clamped to its registered range (a NaN takes the default). The four
// rates given in degrees are held in radians; max_slope stays in degrees.
struct CharacterTuning {
    float walk_speed = 1.6f;
    float run_speed = 5.0f;
    float back_speed = 1.0f;
    float turn_rate = 400.0f * 0.017453292f;  // rad/s
    float radius = 0.35f;
    float mass = 90.0f;
    float knock_speed = 4.0f;
    float tumble_friction = 11.0f;
    float cape_stiffness = 90.0f;
    float cape_damping = 11.0f;
    float cape_max_angle = 55.0f * 0.017453292f;  // rad
    float blend_time = 0.12f;
    float aim_speed = 1.4f;
    float aim_turn_rate = 720.0f * 0.017453292f;  // rad/s
    float acceleration = 9.0f;
    float start_stop = 45.0f;
    float jump_height = 1.1f;
    float max_slope = 40.0f;  // degrees
    float jump_gravity = 17.0f;
    float air_steer = 18.0f;
    float hard_landing = 11.0f;
    float side_speed = 0.8f;
    float crouch_speed = 1.3f;
    float slide_from = 3.2f;
    float slide_push = 1.6f;
    float slide_friction = 3.4f;
    float slide_slope = 1.7f;
    float slide_cost = 12.0f;
    float run_clip_speed = 5.0f;
    float stamina = 0.0f;
    float stamina_drain = 14.0f;
    float stamina_recover = 20.0f;
    float stamina_delay = 0.7f;
    float winded_speed = 3.0f;
    float slide_turn_rate = 45.0f * 0.017453292f;  // rad/s

    // The class fields' numbers, clamped and converted.
    static CharacterTuning read(const ClassFields& fields);
};

// A gun clip the arms hold the gun by: the clip, a map from its skeleton to the character's, the
// Gun, GunFront, GunUp and chest joints of the clip's mesh, and the same four of the character's
// own skeleton when it has all of them.
struct GunClip {
    ClipHandle clip = {};
    JointMap map = {};
    std::array<std::uint32_t, 4> clip_joints = {};  // gun, front, up, chest in the clip's mesh
    std::optional<std::array<std::uint32_t, 4>> own_joints = {};
};

struct CapeSpring {
    std::uint32_t joint = 0;
    float length = 0.05f;      // metres, at least 0.05
    std::optional<Vec3> tip;   // world space; unset until first simulated
    Vec3 velocity{0.0f};
};

struct RestJoint {
    std::uint32_t index = 0;
    Quat rest_rotation{1.0f, 0.0f, 0.0f, 0.0f};  // model space
};

// Everything a character holds, readable by its siblings and by tests.
struct CharacterData {
    // --- movement ---
    Vec3 position{0.0f};  // the feet
    float yaw = 0.0f;
    Vec3 prev_position{0.0f};
    float prev_yaw = 0.0f;
    Vec3 spawn_position{0.0f};
    float spawn_yaw = 0.0f;
    CharacterMode mode = CharacterMode::on_foot;
    float forward_speed = 0.0f;
    float side_speed = 0.0f;
    Vec3 velocity{0.0f};  // in the air and while tumbling
    float pace = 0.0f;
    float gait_speed = 0.0f;
    float stance = 0.0f;  // 0 standing, 1 crouched, 1.6 sliding
    bool crouching = false;
    bool sliding = false;
    bool slide_started = false;
    std::uint8_t crouch_override = 2;  // 2: none
    std::uint8_t slide_override = 2;
    float jump_buffer = 0.0f;
    bool jump_held = false;
    bool starting = true;
    float stamina_left = 0.0f;
    float rest_time = 0.0f;
    bool winded = false;
    bool dead = false;
    float armed = 0.0f;
    float aim_raise = 0.0f;
    bool aiming = false;
    std::optional<Vec3> aim_point = {};
    Vec3 look{0.0f};

    // --- rig and pose ---
    std::uint32_t mesh = 0;
    std::shared_ptr<const Skeleton> skeleton = {};
    std::optional<AnimGraphPlayer> graph = {};
    std::string graph_name = {};
    std::uint32_t graph_seed = 0;
    net_state::Word act_name = {};
    Pose pose = {};
    Pose final_pose = {};
    std::vector<Mat4> skin_matrices = {};
    std::optional<std::uint32_t> prop_joint = {};
    Vec3 prop_frame_base{0.0f};
    std::optional<Mat4> prop_frame = {};
    std::optional<std::uint32_t> prop_mesh = {};
    std::optional<GunClip> hold_clip = {};
    std::optional<GunClip> aim_clip = {};
    std::vector<std::uint32_t> arm_joints = {};
    std::optional<std::uint32_t> chest = {};
    float gun_clip_time = 0.0f;
    std::optional<Mat4> hold_frame = {};
    std::vector<std::pair<std::uint32_t, float>> look_joints = {};
    std::optional<RestJoint> hips = {};
    std::optional<RestJoint> head = {};
    float twist_yaw = 0.0f;
    float twist_pitch = 0.0f;
    float twist_weight = 0.0f;
    std::vector<CapeSpring> capes = {};

    // --- riding ---
    bool riding = false;
    Mat4 seat_now{1.0f};
    Mat4 seat_prev{1.0f};
    std::optional<Pose> entry_pose = {};
    std::optional<Pose> seat_blend_pose = {};
    float seat_blend_left = 0.0f;
    RidePhase phase = RidePhase::embark;
    std::vector<Sphere> rider_spheres = {};
    Vec3 root_point{0.0f};
    Vec3 root_velocity{0.0f};
    std::vector<std::pair<std::shared_ptr<const Skeleton>, JointMap>> joint_maps = {};

    // --- presentation ---
    std::shared_ptr<const ParticleEffect> slide_effect = {};
};

class CharacterMovement final : public ModuleRuntime {
public:
    static constexpr TypeId id{0x43686172616374e5ull, 0x7a1d93c40b5e2f18ull};

    // The factory; never fails (missing assets warn and leave that feature out).
    explicit CharacterMovement(const FactoryContext& ctx);

    TypeId type_id() const override { return id; }
    void tick(TickContext& ctx) override;
    void nearby_solids(const std::vector<ActorContact>& contacts) override;
    std::optional<float> mass() const override { return tuning_.mass; }
    float top_speed() const override;
    std::optional<float> max_slope() const override { return tuning_.max_slope; }
    void body_shape(std::vector<Solid>& shapes) const override;
    bool hit_shapes(std::vector<Solid>& shapes) const override;
    std::optional<Mat4> transform(float alpha) const override;
    std::optional<MotionSample> motion(float alpha) const override;
    // The prop while the graph's state is tagged "prop" and it isn't seated.
    void draw(float alpha, std::vector<DrawRecord>& records) const override;
    // Writes the drawn (final) pose; its skin matrices are `data().skin_matrices`.
    void pose(float alpha, Pose& pose) override;
    std::optional<Mat4> hold_transform(float alpha) const override;
    bool can_ride() const override { return !d_.dead; }
    bool ride(const RideRecord* record) override;
    void place_at(Vec3 point, float yaw) override;
    std::optional<Mat4> wield(float alpha) const override;
    std::optional<TargetShape> target_shape(float alpha) const override;
    void take_events(std::vector<TickEvent>& events) override;
    void values(NamedValues& values) const override;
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
    bool write_bits(bits::BitWriter& writer) const override;
    Status read_bits(bits::BitReader& reader) override;
    bool plays_locally(std::string_view word) const override { return word == "slide"; }

    const CharacterData& data() const { return d_; }
    const CharacterTuning& tuning() const { return tuning_; }
    float stance() const { return d_.stance; }
    bool sliding() const { return d_.sliding; }
    // The current state tag of the graph; empty without a graph or a tag.
    std::string_view state_tag() const;

    // Runs the animation update and, when `pose_due`, the pose update with `pose_dt`; the tick ends
    // with it and building, place_at and getting out run it with 0 and 0.
    void update_animation(float dt);
    void update_pose(float dt);

private:
    // construction.cpp
    void read_rig_features(const FactoryContext& ctx);
    void make_graph(const FactoryContext& ctx);

    // movement.cpp
    struct Step;
    void move_walking(Step& s);
    void move_aiming(Step& s);
    void move_sliding(Step& s);
    void move_leaping(Step& s);
    void move_airborne(Step& s);
    void move_tumbling(Step& s);
    bool step_on_ground(Step& s);
    bool push_out(const grid::SolidSet& set);
    bool push_sphere(const grid::SolidSet& set, Vec3 offset, float radius, float share);
    // Moves the character out along the contact's level part (times `share`) and takes the speed
    // into the wall out of its ground and air velocity; false when there is no level part to push by.
    bool push_flat(const Contact& c, float share);
    void steep_check(const grid::SolidSet& set);
    bool head_blocked(const grid::SolidSet& set) const;
    void spend_stamina(float amount);
    void turn_towards(Vec3 facing, float angle, float dt);

    // pose.cpp
    void set_graph_params(const Controls& controls, float dt);
    std::optional<std::array<Vec3, 3>> gun_arms(Pose& pose, float dt);
    void finish_pose(Pose pose, const Mat4& world, float dt);
    void look_twist(Pose& pose, const Mat4& world, float dt);
    void swing_capes(const Mat4& world, float dt);
    void reset_capes();
    void set_hold_frame(const std::optional<std::array<Vec3, 3>>& points);

    // riding.cpp
    const JointMap& joint_map_for(const std::shared_ptr<const Skeleton>& source);
    void start_seat_blend(const Pose& pose);

    std::string class_name_ = {};
    CharacterTuning tuning_ = {};
    CharacterData d_ = {};
};

// Registers the module "CharacterMovement".
void register_modules_character_movement(CodeRegistry& registry);

namespace character {

// a + s (b - a) for s <= 1, else b + (s - 1)(c - b) / 0.6: heights and sizes by stance.
float by_stance(float stance, float a, float b, float c);
// a brought into -pi..pi by whole turns.
float wrap_angle(float a);
// t^2 (3 - 2t) on t clamped to 0..1.
float smooth01(float t);
// The mass share of a against b: the lighter gives way the more.
float mass_share(float a, float b);

}  // namespace character
}  // namespace korvale::content
