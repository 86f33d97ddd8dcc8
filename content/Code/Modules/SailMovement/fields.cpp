// Registration, the class fields, the rig, collision spheres, seat, rider graph and booster flame,
// the factory and reload_fields; interpolation, drawing, posing and the small queries of the sailer.

#include "content/Code/Modules/SailMovement.h"

#include "code/draw_record.h"
#include "code/factory_context.h"
#include "code/mesh_builder.h"
#include "code/registry.h"
#include "code/ride_record.h"
#include "content/Code/Modules/registered_number.h"
#include "grid/ground.h"
#include "math/noise.h"
#include "mesh_asset/mesh_data.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <string_view>

namespace korvale::content {
namespace {

using sail::degrees;

constexpr std::string_view description =
    "An outrigger sand sailer driven by the map's wind: skis on its hull, a trimmed sail, gliding, air control and "
    "a wind-charged booster (Space). It skis on its hull.";

constexpr std::string_view flame_mesh_name = "#sail_booster_flame";
// The mast in the body frame, from its foot up, leaning back a little.
const Vec3 mast_axis = glm::normalize(Vec3(0.0f, 5.78f, -0.172f));

// One tuning number. Its name is the parameter's name, and the member pointer says where
// read_tuning stores it, so a single row serves both the declaration in make_params and the
// reading.
struct TuningRow {
    std::string_view name;
    float SailTuning::*member;
    float default_value;
    float minimum;
    float maximum;
    std::string_view help;
};

// The parameter's name and the member pointer come from the same token, so they can't drift apart.
// Renaming a SailTuning member therefore also renames the parameter that placed sailers set.
#define KORVALE_SAIL(field, def, lo, hi, help) {#field, &SailTuning::field, def, lo, hi, help}

// The tick divides by mass, the inertias and the two booster times, so their minimums stay above
// zero. Angles are kept here in degrees and the booster's top speed in km/h; the code that uses
// them converts.
const TuningRow tuning_rows[] = {
    KORVALE_SAIL(mass, 300, 10, 5000, "kg, rider included."),
    KORVALE_SAIL(inertia_roll, 420, 1, 20000, "Resistance to rolling, kg m²."),
    KORVALE_SAIL(inertia_pitch, 760, 1, 20000, "Resistance to pitching, kg m²."),
    KORVALE_SAIL(inertia_yaw, 820, 1, 20000, "Resistance to turning, kg m²."),
    KORVALE_SAIL(com_left, 1.45f, -3, 3, "The centre of mass lies this far towards the float (left), m."),
    KORVALE_SAIL(com_height, 0.55f, 0, 3,
                 "The centre of mass's height above the origin (0.2 m under the hull's bottom), m."),
    KORVALE_SAIL(max_drive, 4500, 0, 50000, "The most the sail pulls, N."),
    KORVALE_SAIL(sail_response, 2, 0.05f, 30, "Seconds over which the sail pulls it towards the polar's speed."),
    KORVALE_SAIL(polar_scale, 1, 0, 3,
                 "Speeds as a multiple of the polar (POLAR: speed / wind speed by angle off the wind)."),
    KORVALE_SAIL(max_boom, 85, 10, 90, "The furthest the boom swings out, degrees."),
    KORVALE_SAIL(sail_twist, 12, 0, 30, "How far the sheeted sail twists off above the boom, degrees."),
    KORVALE_SAIL(belly_depth, 1, 0, 3, "How far the sail bellies out when full, metres. Only the look."),
    KORVALE_SAIL(trim_rate, 400, 1, 1000, "How fast the crew trims the boom, degrees per second."),
    KORVALE_SAIL(hike_torque, 12000, 0, 50000,
                 "The most the crew can hold it level by leaning out, N m (0: they sit still). Past this it heels "
                 "over."),
    KORVALE_SAIL(skid_stiffness, 60000, 1000, 1000000, "Spring of each ski point (SKIDS), into the sand, N/m."),
    KORVALE_SAIL(skid_damping, 2600, 0, 100000, "Damping of those points, N s/m."),
    KORVALE_SAIL(skid_drag, 0.03f, 0, 1, "Friction of the bottoms sliding along the sand (times the load)."),
    KORVALE_SAIL(brake_drag, 0.7f, 0, 3, "That friction while braking (B)."),
    KORVALE_SAIL(max_steer, 24, 0, 60, "Steering angle at full lock, degrees."),
    KORVALE_SAIL(steer_rate, 200, 1, 1000, "How fast the steering follows the keys, degrees per second."),
    KORVALE_SAIL(turn_rate, 75, 0, 360, "Turn rate at full lock on the sand, degrees per second, at any speed."),
    KORVALE_SAIL(hull_drag, 0.5f, 0, 10, "Air drag of hull and crew (drag coefficient × area, m²)."),
    KORVALE_SAIL(glide_area, 15, 0, 60, "Lifting area for air from ahead, m² (0: no gliding)."),
    KORVALE_SAIL(glide_lift, 1, 0, 3, "Lift coefficient at 10 degrees to the air, up to 1.5 times this past 15 degrees."),
    KORVALE_SAIL(glide_drag, 0.3f, 0, 2, "Glide drag as a fraction of its lift."),
    KORVALE_SAIL(air_yaw, 3, 0, 20, "Turning in the air while below 8 m/s through the air, rad/s²."),
    KORVALE_SAIL(air_bank, 60, 0, 80, "The bank the steering keys give in the air, degrees."),
    KORVALE_SAIL(wing_height, 6, 0.5f, 30,
                 "Height over the sand at which it is rolled onto its side, metres (it starts at half of it)."),
    KORVALE_SAIL(wing_roll, 60, 0, 90, "How far it is rolled onto its side in flight, degrees."),
    KORVALE_SAIL(air_pitch, 25, 0, 60, "How far W tips the nose down and S lifts it in the air, degrees."),
    KORVALE_SAIL(push_force, 1200, 0, 10000, "Push-off force at a standstill with W on the sand, N, none by 4 m/s."),
    KORVALE_SAIL(air_level, 14, 0, 100,
                 "How hard it is turned back to level, to glide_angle and into the airflow in the air, 1/s² (0: it "
                 "tumbles freely)."),
    KORVALE_SAIL(air_damping, 6, 0, 50, "How much rolling, pitching and yawing is calmed in the air, 1/s."),
    KORVALE_SAIL(glide_angle, 10, 0, 30, "The angle to the air held in flight, degrees."),
    KORVALE_SAIL(side_area, 6, 0, 60, "Side area of hull, float and sail, m²."),
    KORVALE_SAIL(boost_force, 7000, 0, 50000, "Booster thrust, N."),
    KORVALE_SAIL(boost_top_speed, 200, 0, 1000,
                 "The booster's top speed, km/h; the thrust fades over the last 5% below it."),
    KORVALE_SAIL(boost_charge_time, 18, 0.1f, 600,
                 "Seconds to fill the booster on the sand at 105 degrees off a 10 m/s wind."),
    KORVALE_SAIL(boost_burn_time, 4, 0.1f, 60, "Seconds a full booster burns."),
};

#undef KORVALE_SAIL

// Stops the build when a row is added or dropped without changing the count. It counts rows only,
// so it can't notice a new SailTuning member that has no row.
static_assert(std::size(tuning_rows) == 39);

// The handwritten entries come first, then one number for each tuning row. The constructor and
// read_seat look the handwritten ones up by literal names, so a rename here has to be made there
// too.
std::vector<ParamSpec> make_params() {
    std::vector<ParamSpec> list = {
        ParamSpec::asset("mesh", FieldKindTag::MeshName,
                         "The rigged sailer mesh (joints Root, Steer, Boom, Belly, Vane, Rider; clip Flutter).")
            .editor(),
        ParamSpec::asset("rider_graph", FieldKindTag::GraphName,
                         "Animation graph that poses the rider while it drives (params lean, airborne, flying), on the "
                         "seat clips' skeleton.")
            .editor(),
        ParamSpec::asset("embark_animation", FieldKindTag::ClipRef, "Getting in: the rider's clip, in the sailer's space.")
            .editor(),
        ParamSpec::number("embark_blend", 0.2f, 0.0f, 2.0f,
                          "Seconds the rider takes, before the embark clip plays, to move onto its first pose.")
            .editor(),
        ParamSpec::asset("drive_animation", FieldKindTag::ClipRef, "Standing (loops) if the sailer has no rider graph.")
            .editor(),
        ParamSpec::asset("disembark_animation", FieldKindTag::ClipRef, "Getting out when it is slow.").editor(),
        ParamSpec::asset("bail_animation", FieldKindTag::ClipRef, "Getting out above bail_speed: a dive out.").editor(),
        ParamSpec::number("bail_speed", 5.0f, 0.0f, 100.0f,
                          "Above this speed (m/s) the rider bails out instead of getting out.")
            .editor(),
    };
    for (const TuningRow& row : tuning_rows)
        list.push_back(ParamSpec::number(row.name, row.default_value, row.minimum, row.maximum, row.help).editor());
    return list;
}

// Built on the first call and kept for the rest of the run, so the returned span stays valid
// between calls.
std::span<const ParamSpec> params() {
    static const std::vector<ParamSpec> list = make_params();
    return list;
}

// Hands the declared list along with the placed fields, so callers give only a name from params()
// and repeat no default or range.
float number(const FactoryContext& ctx, std::string_view name) {
    return registered_number(ctx.fields, params(), name);
}

// The columns are made unit length first because quat_cast expects a pure rotation, and a scaled
// joint would distort the result. Each column needs a length above zero.
Quat model_rotation(const Mat4& m) {
    return glm::normalize(
        glm::quat_cast(glm::mat3(glm::normalize(Vec3(m[0])), glm::normalize(Vec3(m[1])), glm::normalize(Vec3(m[2])))));
}

// Looks up by name the joints that pose() moves. A missing joint or clip leaves its optional empty
// and pose() skips that part, so a simpler mesh still works. The skeleton must not be null; the
// constructor checks it before calling.
SailRig read_rig(std::uint32_t slot, std::shared_ptr<const Skeleton> skeleton) {
    SailRig rig;
    rig.mesh = slot;
    rig.skeleton = std::move(skeleton);
    // Taken through rig.skeleton, since the parameter has just been moved from.
    const std::vector<Joint>& joints = rig.skeleton->joints;
    auto find = [&](std::string_view name) -> std::optional<std::uint32_t> {
        const std::optional<std::size_t> j = code::index_of_name(joints, name);
        return j ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*j)) : std::nullopt;
    };
    rig.boom = find("Boom");
    rig.belly = find("Belly");
    rig.vane = find("Vane");
    rig.rider = find("Rider");
    rig.flutter = code::index_of_name(rig.skeleton->clips, "Flutter");
    rig.rest = Skeleton::rest_pose(joints);
    const std::vector<Mat4> model = Skeleton::model_matrices(joints, rig.rest);
    // Joints without a parent keep the identity, so a body-frame axis reaches them unchanged.
    rig.parent_rest.assign(joints.size(), Quat(1.0f, 0.0f, 0.0f, 0.0f));
    for (std::size_t i = 0; i < joints.size() && i < model.size(); ++i) {
        const std::optional<std::uint32_t> parent = joints[i].parent;
        // The parent's rotation in the rest pose, accumulated from the root. turn_joint and the
        // belly shift use it to bring body-frame directions into the joint's own parent frame.
        if (parent && *parent < model.size()) rig.parent_rest[i] = model_rotation(model[*parent]);
    }
    return rig;
}

// An orange cone pointing down -Z with a pale base, 1 m long: the booster's flame, scaled along z by
// its length where it is drawn.
MeshData booster_flame() {
    MeshBuilder b;
    const Vec3 inside(0.0f, 0.0f, -0.3f);
    // Six corners at 60 degree steps on a circle of radius 0.11 m: corner 0 is at (0.11, 0) and
    // corner 1 at about (0.055, 0.095).
    auto ring = [](int i) {
        const float a = 2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / 6.0f;
        return Vec3(0.11f * std::cos(a), 0.11f * std::sin(a), 0.0f);
    };
    for (int i = 0; i < 6; ++i) {
        // The remainder joins corner 5 back to corner 0, which closes the cone.
        const int j = (i + 1) % 6;
        b.add_triangle(ring(i), ring(j), Vec3(0.0f, 0.0f, -1.0f), Vec3(1.0f, 0.6f, 0.15f), inside);
        b.add_triangle(ring(i), ring(j), Vec3(0.0f), Vec3(1.0f, 0.9f, 0.5f), inside);
    }
    MeshData mesh;
    mesh.vertices = std::move(b.vertices);
    mesh.indices = std::move(b.indices);
    return mesh;
}

// Turns joint j about a body-frame axis by an angle, the joint's parent rest rotation bringing the
// axis into its frame; an absent joint is skipped.
void turn_joint(Pose& pose, const SailRig& rig, std::optional<std::uint32_t> joint, Vec3 axis, float angle) {
    // The index is checked against the pose as well as the rig, because the pose may come with a
    // different number of joints.
    if (!joint || *joint >= pose.joints.size() || *joint >= rig.parent_rest.size()) return;
    const Quat e = rig.parent_rest[*joint];
    Quat& q = pose.joints[*joint].rotation;
    // Read from the right: the joint's present rotation, into the body frame, the turn, and back.
    // The turn is added to whatever the rest pose or the flutter clip left there, so it has to
    // come after them.
    q = glm::normalize(glm::conjugate(e) * glm::angleAxis(angle, axis) * e * q);
}

}  // namespace

namespace sail {

// Takes radians and looks the angle up in a table in degrees, with a straight line between
// neighbouring points. Negative angles count as 0, so callers pass the angle off the wind without
// its side. The table must be in rising order with at least two points.
float polar_ratio(float angle) {
    const float a = std::clamp(angle / degrees, 0.0f, 180.0f);
    // Starting at 1 keeps polar[i - 1] valid, and stopping at the last point makes angles beyond
    // the table use its final segment.
    std::size_t i = 1;
    while (i < polar.size() - 1 && polar[i].angle < a) ++i;
    const PolarPoint lo = polar[i - 1], hi = polar[i];
    // Angles outside the table hold the end ratio, and the 0.001 prevents a division by zero if
    // two points share an angle. Between points of 40 and 60 degrees, for instance, 50 gives t =
    // 0.5, halfway between their ratios.
    const float t = std::clamp((a - lo.angle) / std::max(hi.angle - lo.angle, 0.001f), 0.0f, 1.0f);
    return lo.ratio + t * (hi.ratio - lo.ratio);
}

// Brings an angle into -pi up to, but not including, pi. The tick wraps the vane's error with it,
// so that the vane turns the short way round: 3.5 becomes about -2.78.
float wrap(float angle) {
    constexpr float pi = std::numbers::pi_v<float>;
    float m = std::fmod(angle + pi, 2.0f * pi);
    // fmod keeps the sign of its input, so angles below -pi need one more turn: -4 gives -0.858,
    // then 5.425, and finally 2.283.
    if (m < 0.0f) m += 2.0f * pi;
    return m - pi;
}

// The model's origin in the world. The body's position is its centre of mass, so code that places
// the sailer by its origin, such as the constructor and set_motion_state, has to add this same
// rotated offset.
Vec3 offset_point(const SailBody& b) {
    return b.position - b.rotation * Vec3(b.tuning.com_left, b.tuning.com_height, 0.0f);
}

Mat4 model_matrix(const SailBody& b) {
    Mat4 m = glm::mat4_cast(b.rotation);
    m[3] = glm::vec4(offset_point(b), 1.0f);
    return m;
}

// Only position and rotation are blended; velocities, boom, belly, luff and tuning are those of
// the current step. A caller that wants another value smooth has to blend it itself, as pose()
// does with the boom.
SailBody interpolate(const SailBody& previous, const SailBody& current, float fraction) {
    SailBody b = current;
    b.rotation = glm::normalize(glm::slerp(previous.rotation, current.rotation, fraction));
    b.position = glm::mix(previous.position, current.position, fraction);
    return b;
}

// Returns yaw, pitch and roll in radians, in that order, and undoes rotation_of. The terms a and c
// are the cosine of the pitch times the sine and cosine of the roll, so s is that cosine's size
// and the pitch stays within a quarter turn either way.
Vec3 yaw_pitch_roll(Quat q) {
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    const float a = 2.0f * w * z + 2.0f * x * y;
    const float c = 1.0f - 2.0f * x * x - 2.0f * z * z;
    const float s = std::sqrt(a * a + c * c);
    const float pitch = std::atan2(2.0f * w * x - 2.0f * y * z, s);
    // With the nose almost straight up or down, yaw and roll turn about the same line and can't be
    // told apart. The last return then puts the whole turn into yaw and leaves roll at 0.
    if (s > 1.9073486e-6f) return Vec3(std::atan2(2.0f * x * z + 2.0f * w * y, 1.0f - 2.0f * x * x - 2.0f * y * y), pitch, std::atan2(a, c));
    return Vec3(std::atan2(2.0f * w * y - 2.0f * x * z, 1.0f - 2.0f * y * y - 2.0f * z * z), pitch, 0.0f);
}

// Roll acts first, then pitch, then yaw. yaw_pitch_roll assumes this order, so changing it in one
// alone would break the round trip through the motion state. A yaw of 90 degrees takes forward
// from +Z to +X.
Quat rotation_of(float yaw, float pitch, float roll) {
    return glm::normalize(glm::angleAxis(yaw, Vec3(0.0f, 1.0f, 0.0f)) * glm::angleAxis(pitch, Vec3(1.0f, 0.0f, 0.0f)) *
                          glm::angleAxis(roll, Vec3(0.0f, 0.0f, 1.0f)));
}

}  // namespace sail

void SailMovement::read_tuning(const FactoryContext& ctx) {
    for (const TuningRow& row : tuning_rows) body_.tuning.*row.member = number(ctx, row.name);
}

// Starts from an empty seat, so a clip removed from the fields doesn't linger after a reload. The
// rider sits on the same joint that pose() swings with the boom.
void SailMovement::read_seat(const FactoryContext& ctx) {
    seat_ = Seat{};
    seat_.name = Seat::driver_name;
    seat_.joint = "Rider";
    seat_.embark_clip = ctx.read_animation_field("", "embark");
    seat_.drive_clip = ctx.read_animation_field("", "drive");
    seat_.disembark_clip = ctx.read_animation_field("", "disembark");
    seat_.bail_clip = ctx.read_animation_field("", "bail");
    seat_.bail_speed = number(ctx, "bail_speed");
    seat_.embark_blend = number(ctx, "embark_blend");
}

// The order matters: the tuning comes first because the final position needs the centre of mass,
// and the seat comes before the rider graph because the graph takes its skeleton from a seat clip.
SailMovement::SailMovement(const FactoryContext& ctx) {
    read_tuning(ctx);

    // Upright whatever the placement's pitch and roll, the origin on the ground.
    const float yaw = ctx.transform.rotation.x * degrees;
    body_.rotation = quat_xyzw(0.0f, std::sin(yaw * 0.5f), 0.0f, std::cos(yaw * 0.5f));
    const Vec3 at = ctx.transform.location;
    float ground = at.y;
    if (ctx.ground) {
        const float g = world::ground_height(*ctx.ground, at.x, at.z);
        // Heights of -1000 or less stand for no ground, and then the placement's own height is
        // kept.
        if (g > -1000.0f) ground = g;
    }

    const std::string mesh = ctx.fields.text("mesh");
    const std::optional<MeshSkeleton> rigged = mesh.empty() ? std::nullopt : ctx.mesh_skeleton(mesh);
    if (rigged && rigged->skeleton) {
        rig_ = read_rig(rigged->slot, rigged->skeleton);
        collision_ = ctx.host.mesh_collision(mesh);
    }
    if (collision_) {
        // Points 0.3 m apart get spheres that overlap by 0.06 m, since two radii make 0.36 m.
        for (const Vec3& p : physics::triangle_cell_points(collision_->triangles, 0.3f)) spheres_.push_back(Sphere{p, 0.18f});
    }
    // Also covers a collision mesh that yields no points. collide() tests solids only through
    // these spheres, so an empty list would let the sailer pass through everything.
    if (spheres_.empty()) spheres_.assign(sail::default_spheres.begin(), sail::default_spheres.end());

    read_seat(ctx);
    const std::string graph = ctx.fields.text("rider_graph");
    // The embark clip supplies the rider's skeleton, and the drive clip stands in for it. With
    // neither there is no rider graph, and read_state refuses a state whose sender differs in
    // having one.
    const std::optional<ClipHandle>& clip = seat_.embark_clip ? seat_.embark_clip : seat_.drive_clip;
    if (!graph.empty() && clip && clip->mesh.skeleton) {
        const std::shared_ptr<const Skeleton> skeleton = clip->mesh.skeleton;
        if (std::optional<AnimGraphPlayer> bound = AnimGraphPlayer::bind(ctx, graph, skeleton->joints)) {
            // The rest pose goes in at once, so that rider_pose() has something to give before the
            // first tick.
            rider_.emplace(SailRider{
                .player = AnimGraphPlayer(bound->graph(), anim_graph::fnv1a_32(ctx.class_name)),
                .skeleton = skeleton,
                .pose = std::make_shared<const RiderPose>(RiderPose{skeleton, Skeleton::rest_pose(skeleton->joints)})});
        }
    }

    flame_mesh_ = ctx.host.mesh_slot_with(flame_mesh_name, booster_flame());

    // Places the origin on the ground and works back to the centre of mass, the reverse of
    // offset_point. With the default tuning and no yaw that is 1.45 m along +X and 0.55 m up.
    body_.position = Vec3(at.x, ground, at.z) + body_.rotation * Vec3(body_.tuning.com_left, body_.tuning.com_height, 0.0f);
    // Counts as standing on the sand until the first tick counts the real contacts.
    body_.contacts = 5;
    // Both states start equal, so drawing before the first tick doesn't blend from a default body.
    prev_ = body_;
}

// The mesh, rig, spheres and rider graph stay as the constructor made them. The centre of mass
// holds its place in the world, so changing its offsets moves the model instead: com_left from
// 1.45 to 1 shifts it 0.45 m towards the float.
void SailMovement::reload_fields(const FactoryContext& ctx) {
    read_tuning(ctx);
    read_seat(ctx);
}

// Speed along the level heading, negative when sliding backwards; rising or falling adds nothing.
// With the nose exactly vertical there is no level heading, and world +Z is used to avoid dividing
// by zero.
float SailMovement::forward_speed() const {
    Vec3 h = body_.rotation * Vec3(0.0f, 0.0f, 1.0f);
    h.y = 0.0f;
    const float len = glm::length(h);
    h = len > 0.0f ? h / len : Vec3(0.0f, 0.0f, 1.0f);
    return glm::dot(body_.velocity, h);
}

std::optional<Mat4> SailMovement::transform(float fraction) const {
    return sail::model_matrix(sail::interpolate(prev_, body_, fraction));
}

std::optional<MotionSample> SailMovement::motion(float fraction) const {
    const SailBody b = sail::interpolate(prev_, body_, fraction);
    Vec3 h = b.rotation * Vec3(0.0f, 0.0f, 1.0f);
    h.y = 0.0f;
    const float len = glm::length(h);
    h = len > 0.0f ? h / len : Vec3(0.0f, 0.0f, 1.0f);
    return MotionSample{.position = sail::offset_point(b), .heading = h, .speed = glm::dot(b.velocity, h)};
}

// Uses the current step's body without blending, so others collide with where the simulation has
// it, not with where it is drawn.
void SailMovement::body_shape(std::vector<Solid>& shapes) const {
    const Mat4 m = sail::model_matrix(body_);
    // Without a collision mesh a box stands in. Taken as a centre and half sizes it spans x -0.5
    // to 3.5 and z -2.9 to 2.8, the same footprint as bounds().
    Result<Solid> s = collision_ ? Solid::new_mesh(m, collision_)
                                 : Solid::new_box(m, Vec3(1.5f, 0.65f, -0.05f), Vec3(2.0f, 0.55f, 2.85f));
    if (s.ok()) shapes.push_back(s.value());
}

// In the body frame, lopsided because the float lies towards +X, and tall enough for the mast. The
// numbers are fixed, so a larger mesh needs them changed by hand.
std::optional<Aabb> SailMovement::bounds() const {
    return Aabb{.minimum = Vec3(-0.5f, 0.0f, -2.9f), .maximum = Vec3(3.5f, 7.6f, 2.8f)};
}

// Null without a rider graph. The tick swaps in a new pose rather than changing the old one, so a
// caller may keep what it got.
std::shared_ptr<const RiderPose> SailMovement::rider_pose() const {
    return rider_ ? rider_->pose : nullptr;
}

void SailMovement::draw(float fraction, std::vector<DrawRecord>& records) const {
    if (body_.boost <= 0.0f) return;
    // The flame's length changes 60 times per second of the flutter clock, and drawing twice at
    // the same clock gives the same flame.
    const float ticks = std::floor(flutter_clock_ * 60.0f);
    // Saturating, a NaN as 0.
    const std::uint32_t frame = !(ticks > 0.0f) ? 0u
                                : ticks >= 4294967295.0f ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(ticks);
    // At full boost a hash of 0.5 gives 1 * (0.2 + 0.8) * 1.6 = 1.6 m.
    const float length = body_.boost * (math::hash2(frame, 7) * 0.4f + 0.8f) * 1.6f;
    // The cone is stretched about its base before it is moved to the stern, so the base stays put
    // while the tip flickers.
    const Mat4 m = sail::model_matrix(sail::interpolate(prev_, body_, fraction)) *
                   glm::translate(Mat4(1.0f), Vec3(0.0f, 0.5f, -2.88f)) *
                   glm::scale(Mat4(1.0f), Vec3(1.0f, 1.0f, length));
    records.push_back(DrawRecord{flame_mesh_, m});
}

// Layers the pose in order: rest, flutter, the swing of boom and rider, the belly and the vane.
// Without a rig the caller's pose is left untouched.
void SailMovement::pose(float fraction, Pose& out) {
    if (!rig_) return;
    const SailRig& rig = *rig_;
    const SailBody b = sail::interpolate(prev_, body_, fraction);
    out = rig.rest;
    if (b.luff > 0.01f && rig.flutter && *rig.flutter < rig.skeleton->clips.size()) {
        const Clip& clip = rig.skeleton->clips[*rig.flutter];
        // The floor keeps fmod from dividing by zero on an empty clip, which would give a NaN
        // time.
        const float length = std::max(skeleton::clip_duration(rig.skeleton->clips, *rig.flutter), 0.001f);
        float t = std::fmod(flutter_clock_, length);
        // A received state can carry a negative clock. With a 1.5 s clip, -0.2 becomes 1.3, and a
        // NaN becomes 0.
        if (!(t >= 0.0f)) t = t < 0.0f ? t + length : 0.0f;
        Pose flutter = rig.rest;
        clip.sample(t, flutter);
        out = Pose::blend(out, flutter, b.luff);
    }
    // The rider holds the boom, so both swing about the mast.
    const float boom = prev_.boom + (body_.boom - prev_.boom) * fraction;
    turn_joint(out, rig, rig.boom, mast_axis, -boom);
    turn_joint(out, rig, rig.rider, mast_axis, -boom);
    if (rig.belly && *rig.belly < out.joints.size()) {
        const Quat e = rig.parent_rest[*rig.belly];
        // A flapping sail loses its bulge: side 1, depth 1, belly 0.8 and luff 0.25 push it out by
        // 0.8 * 0.75 = 0.6 m. The shift is in the body frame, so the next line turns it into the
        // joint's parent frame.
        const Vec3 bow(b.belly_side * b.tuning.belly_depth * b.belly * (1.0f - b.luff), 0.0f, 0.0f);
        out.joints[*rig.belly].translation += glm::conjugate(e) * bow;
    }
    // The vane's angle is not blended between steps; the tick already eases it.
    turn_joint(out, rig, rig.vane, Vec3(0.0f, 1.0f, 0.0f), vane_);
}

void register_modules_sail_movement(CodeRegistry& registry) {
    const std::span<const ParamSpec> list = params();
    registry.add_module(ModuleEntry{
        .params = std::vector<ParamSpec>(list.begin(), list.end()),
        .name = "SailMovement",
        .description = description,
        .entry = [](const FactoryContext& ctx) -> std::unique_ptr<ModuleRuntime> {
            return std::make_unique<SailMovement>(ctx);
        },
    });
}

}  // namespace korvale::content
