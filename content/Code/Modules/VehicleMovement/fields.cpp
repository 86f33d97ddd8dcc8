// Registration, the class fields, the tire, rig, seats, shape and exhausts, the factory and
// reload_fields of the vehicle.

#include "content/Code/Modules/VehicleMovement.h"
#include "content/Code/Modules/VehicleMovement/vehicle_local.h"

#include "anim_graph/anim_graph.h"
#include "code/factory_context.h"
#include "code/mesh_builder.h"
#include "code/registry.h"
#include "grid/ground.h"
#include "mesh_asset/mesh_data.h"
#include "assets/tire.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

namespace korvale::content {
namespace {

using vehicle::degrees;

constexpr std::string_view description =
    "Makes the object a four-wheeled vehicle: suspension, tires, steering and jump physics. It drives with the "
    "controls of the object's driver slot (player or AI); with no driver it stands with its parking brake on. Up "
    "to three seats (the driver's, a passenger's, a gunner's, each with its own clips); a gunner aims its rig's "
    "turret at what they aim at and fires it with the fire key. It has durability: crashes and shots wear it "
    "down, low it smokes, then its engine catches fire and burns it down, and at nothing it blows up into its "
    "parts, throwing its riders out.";

// One class field in registration order. Numbers carry a default and range; the handling numbers
// also say which member of `VehicleHandling` they fill.
struct FieldRow {
    std::string_view name;
    FieldKindTag kind;
    // Flag rows read this as on when it isn't 0. Text and asset rows leave it and the range at 0,
    // as registration passes neither on for them.
    float default_value;
    float minimum;
    float maximum;
    std::string_view help;
    // Null for a field that isn't part of the handling. read_handling skips those rows, and their
    // values are fetched by name in read_settings or one of the helpers it calls.
    float VehicleHandling::*member = nullptr;
};

// Short names that keep the table's rows narrow. The registration loop also compares against
// `number` to tell which rows have a range.
constexpr FieldKindTag number = FieldKindTag::Number;
constexpr FieldKindTag clip = FieldKindTag::ClipRef;
constexpr FieldKindTag effect = FieldKindTag::EffectName;
// Shared upper end for the handling rows. Their lower end is 0, so no handling number comes out of
// read_handling negative.
constexpr float handling_max = 10000.0f;

// The field's registered name is made from the member's own name, so the two can't drift apart.
// Renaming a VehicleHandling member therefore renames the class field too, and content that sets
// the old name no longer reaches it.
#define KORVALE_HANDLING(field, def, help) {#field, number, def, 0, handling_max, help, &VehicleHandling::field}

// The one source for names, defaults and ranges: registration publishes them and the readers below
// clamp to the same numbers. A name changed here must also change where it is read by text,
// because num gives 0 for a name it can't find.
const FieldRow field_rows[] = {
    {"tires", FieldKindTag::TireName, 0, 0, 0, "The tire asset (content/Tires) it runs on; empty: a plain default tire."},
    {"shape", FieldKindTag::MeshName, 0, 0, 0, "The mesh it collides by; empty: a box and spheres."},
    {"rig", FieldKindTag::MeshName, 0, 0, 0,
     "A rigged body it draws and poses itself (Steering, Turret, Gun, Muzzle..., Wheel..., Hub... joints); empty: "
     "it draws only its wheels."},
    KORVALE_HANDLING(max_speed, 24, "Engine top speed on the flat, m/s; reverse is limited to 40% of it."),
    KORVALE_HANDLING(engine_accel, 16, "Throttle acceleration, m/s²."),
    KORVALE_HANDLING(mass, 900,
                     "Weight, kg: bumping into moving objects, the lighter gives way the more; a towed load pulls "
                     "by its weight against it."),
    KORVALE_HANDLING(brake_accel, 32, "Braking, m/s²."),
    KORVALE_HANDLING(brake_build, 0, "Seconds the brakes take to bite fully; 0: at once."),
    KORVALE_HANDLING(slide_friction, 8, "How fast the tires stop a sideways slide while they touch, m/s²."),
    KORVALE_HANDLING(rolling_drag, 1.5f, "Constant sand resistance while the wheels touch, m/s²."),
    KORVALE_HANDLING(air_drag, 0.003f, "Slows by this × speed², m/s²."),
    KORVALE_HANDLING(slope_drag, 0.9f, "How much slopes slow or speed it (1 = full gravity)."),
    KORVALE_HANDLING(max_slope, 35, "Steepest terrain it drives up, degrees."),
    KORVALE_HANDLING(wall_slope, 75, "Terrain steeper than this, degrees, is a wall."),
    KORVALE_HANDLING(approach_angle, 40,
                     "Degrees over its own wheelbase travelled that its tires follow the ground turning up."),
    KORVALE_HANDLING(gravity, 20, "m/s²."),
    KORVALE_HANDLING(spring, 30, "Per-wheel spring rate per unit of mass."),
    KORVALE_HANDLING(damper, 4, "Damping while compressing."),
    KORVALE_HANDLING(rebound_damper, 6, "Damping while extending."),
    KORVALE_HANDLING(damper_max_rate, 3, "Suspension speed (m/s) past which the dampers add no more."),
    KORVALE_HANDLING(ground_pitch_damp, 0, "Extra pitch damping while wheels touch."),
    KORVALE_HANDLING(ground_roll_damp, 4, "Extra roll damping while wheels touch."),
    KORVALE_HANDLING(air_spin_drag, 0.3f, "How quickly a spin dies away in the air, per second."),
    KORVALE_HANDLING(roll_height, 0.4f, "Height of the weight above the roll axis, m (body lean in turns)."),
    KORVALE_HANDLING(inertia_pitch, 2.4f, "Resistance to pitch, per unit mass."),
    KORVALE_HANDLING(inertia_roll, 1, "Resistance to roll, per unit mass."),
    KORVALE_HANDLING(steer_speed, 4, "Steering wheel speed, full locks per second."),
    KORVALE_HANDLING(steer_return_speed, 6, "Steering speed back to centre and when reversing."),
    KORVALE_HANDLING(turn_rate, 1.6f, "Turn rate at full lock and speed, rad/s."),
    KORVALE_HANDLING(yaw_response, 10, "How quickly the turn rate follows the steering when all wheels grip."),
    KORVALE_HANDLING(grip_smoothing, 0.12f, "Seconds for grip to change when wheels lift or land."),
    KORVALE_HANDLING(half_track, 1.05f, "Half the distance between left and right wheels, m."),
    KORVALE_HANDLING(half_base, 1.45f, "Half the distance between front and rear axles, m."),
    KORVALE_HANDLING(bump_radius, 1.6f, "Radius of the body's bump spheres, m."),
    KORVALE_HANDLING(body_height, 1.55f, "How high the body reaches above the chassis, m."),
    KORVALE_HANDLING(twin_axle, 0, "A second rear axle this far behind the first, m (drawn; 0: none)."),
    KORVALE_HANDLING(front_overhang, 0.65f, "Body reach in front of the front axle, m."),
    KORVALE_HANDLING(rear_overhang, 0.65f, "Body reach behind the last rear axle, m."),
    KORVALE_HANDLING(fifth_wheel, 0, "Tow point this far behind the chassis centre, m."),
    KORVALE_HANDLING(fifth_wheel_height, 0, "Tow point height above the chassis origin, m (0: it tows nothing)."),
    KORVALE_HANDLING(fuel_capacity, 40, "Tank, litres: full at the start."),
    KORVALE_HANDLING(fuel_burn, 1.5f,
                     "Litres a minute at full throttle (a tenth of it idling); running dry doesn't stop it."),
    {"embark_animation", clip, 0, 0, 0, "Driver: getting in, in the vehicle's space."},
    {"embark_blend", number, 0.2f, 0, 2, "Seconds the rider takes to move onto the embark clip's first pose."},
    {"drive_animation", clip, 0, 0, 0, "Driver: at the wheel while it drives (loops)."},
    {"disembark_animation", clip, 0, 0, 0, "Driver: getting out when slow."},
    {"bail_animation", clip, 0, 0, 0, "Driver: getting out above bail_speed."},
    {"bail_speed", number, 4, 0, 100, "m/s above which riders bail out."},
    {"passenger_embark_animation", clip, 0, 0, 0, "Passenger seat: getting in."},
    {"passenger_drive_animation", clip, 0, 0, 0, "Passenger seat: riding; empty: no passenger seat."},
    {"passenger_disembark_animation", clip, 0, 0, 0, "Passenger seat: getting out."},
    {"passenger_bail_animation", clip, 0, 0, 0, "Passenger seat: bailing out."},
    {"passenger_arms_arc", number, 110, 0, 180,
     "Degrees either side of the facing within which the passenger may use their own gun; 0: can't."},
    {"passenger_arms_facing", number, 60, -180, 180,
     "Middle of that arc, degrees from straight ahead (positive: to the right)."},
    {"gunner_embark_animation", clip, 0, 0, 0, "Gunner's place (turns with the Turret joint): getting on."},
    {"gunner_drive_animation", clip, 0, 0, 0, "Gunner: manning the guns (loops); empty: no gunner."},
    {"gunner_disembark_animation", clip, 0, 0, 0, "Gunner: getting off."},
    {"gunner_bail_animation", clip, 0, 0, 0, "Gunner: jumping off."},
    {"gunner_shoulder_camera", FieldKindTag::Flag, 1, 0, 0,
     "While the player mans the guns the camera eases over the gunner's shoulder."},
    {"gunner_camera_right", number, 0.7f, -5, 5, "Shoulder camera: metres to the gunner's right."},
    {"gunner_camera_up", number, 1.1f, -2, 5, "Metres above where they stand."},
    {"gunner_camera_back", number, 2.2f, 0, 20, "Metres behind them along the look."},
    {"gunner_zoom", number, 2.5f, 1, 10, "Zoom while holding aim; 1: none."},
    {"gunner_screens", FieldKindTag::ScreenName, 0, 0, 0,
     "The UI screen(s) open while the player mans the gunner's place (its crosshair); it sees the values "
     "gun_aim_x/y/z."},
    {"turret_speed", number, 140, 1, 2000, "Degrees a second."},
    {"gun_speed", number, 90, 1, 2000, "Degrees a second."},
    {"gun_min", number, -8, -90, 0, "Degrees."},
    {"gun_max", number, 35, 0, 90, "Degrees."},
    {"fire_rate", number, 12, 0.1f, 100, "Shots a second."},
    {"gun_range", number, 400, 1, 5000, "Metres."},
    {"gun_damage", number, 2, 0, 1000, "Per shot."},
    {"gun_spread", number, 0.4f, 0, 45, "Degrees."},
    {"gun_bloom", number, 0.3f, 0, 45, "Degrees each shot adds to the spread."},
    {"gun_max_bloom", number, 4, 0, 45, "Degrees the bloom grows to at most."},
    {"gun_bloom_recover", number, 6, 0, 1000, "Degrees a second the bloom settles when not firing."},
    {"muzzle_effect", effect, 0, 0, 0, "Set off at the muzzle each shot."},
    {"tracer_effect", effect, 0, 0, 0, "Each shot's tracer."},
    {"hit_effect", effect, 0, 0, 0, "Where a shot hits the ground or a solid."},
    {"durability", number, 100, 0, 100000, "0: it can't be hurt."},
    {"crash_speed", number, 8, 0, 200, "m/s a crash may take off before it hurts."},
    {"crash_damage", number, 4, 0, 1000, "Durability per m/s over crash_speed."},
    {"smoke_below", number, 0.6f, 0, 1, "Durability share below which the engine smokes."},
    {"fire_below", number, 0.3f, 0, 1, "Durability share below which the engine burns."},
    {"burn_damage", number, 3, 0, 1000, "Durability a second while burning."},
    {"engine_x", number, 0, -20, 20, "The engine point in body space (smoke and fire), x."},
    {"engine_y", number, 0.6f, -20, 20, "The engine point, y."},
    {"engine_z", number, -1, -20, 20, "The engine point, z."},
    {"blast_radius", number, 8, 0, 200, "Metres."},
    {"blast_damage", number, 40, 0, 100000, "Damage right next to it."},
    {"crew_damage", number, 0, 0, 100000, "Damage to each rider thrown out (0: none)."},
    {"wreck_burn", number, 20, 0, 3600, "Seconds the wreck burns."},
    {"bullet_hit_effect", effect, 0, 0, 0, "Where a shot hits it."},
    {"damage_screen", FieldKindTag::ScreenName, 0, 0, 0,
     "Screen its own hurting hits open for the player aboard; empty: none."},
    {"smoke_effect", effect, 0, 0, 0, "Engine smoke while worn down."},
    {"fire_effect", effect, 0, 0, 0, "Engine fire while burning and on the wreck."},
    {"explosion_effect", effect, 0, 0, 0, "The blast."},
    {"debris_trail_effect", effect, 0, 0, 0, "Behind each flying part of the wreck."},
    {"run_over_speed", number, 4, 0, 100, "m/s."},
    {"run_over_damage", number, 6, 0, 1000,
     "Damage per m/s over run_over_speed; a character's Health takes it, vehicles ignore it."},
    {"exhausts", FieldKindTag::Text, 0, 0, 0,
     "Exhaust pipes' mouths, each `x y z dx dy dz` in body space, ';' between them."},
    {"exhaust_smoke", effect, 0, 0, 0, "Smoke out of each exhaust while the engine runs."},
    {"backfire_effect", effect, 0, 0, 0, "Flashes out of the exhausts as it pulls away."},
    {"backfire_pops", number, 2, 0, 8, "Flashes per exhaust."},
    {"backfire_gap", number, 0.12f, 0.01f, 2, "Seconds between one exhaust's flashes."},
    {"backfire_stagger", number, 0.05f, 0, 2, "Seconds each exhaust starts after the one before."},
    {"engine_sound", FieldKindTag::SoundName, 0, 0, 0, "The engine loop (content/Sounds); empty: none."},
    {"wheel_dust", effect, 0, 0, 0, "Dust behind each wheel on the ground."},
    {"dust_speed", number, 15, 0.5f, 200, "m/s at which the wheels throw up all the dust they can."},
    {"impact_effect", effect, 0, 0, 0, "Where it hits a solid or a moving object."},
    {"impact_speed", number, 4, 0.1f, 100, "m/s a hit must take off for the impact effect."},
};

#undef KORVALE_HANDLING

// Adding or removing a row stops the build until this count is changed with it.
static_assert(std::size(field_rows) == 110);

// A linear search over the table, matching the name exactly; null when no row has it. The pointer
// stays valid for the whole run, since the table is static.
const FieldRow* find_row(std::string_view name) {
    for (const FieldRow& row : field_rows) {
        if (row.name == name) return &row;
    }
    return nullptr;
}

// A number field clamped to its registered range; missing or NaN, its default.
float clamped(const FieldRow& row, const ClassFields& fields) {
    // A field the class doesn't set takes the row's default as it stands, without clamping, so a
    // default has to lie inside its own range.
    if (!fields.find(row.name)) return row.default_value;
    const float v = fields.number(row.name);
    // This has to come before the clamp: comparisons with NaN are false, so std::clamp would hand
    // the NaN straight through.
    if (std::isnan(v)) return row.default_value;
    // Infinities end up at the nearer limit. A gun_min of -120 becomes -90, and a gun_zoom of 0
    // becomes 1.
    return std::clamp(v, row.minimum, row.maximum);
}

// Looks the row up on each call, so the range applies wherever a number is read. A name that isn't
// in the table gives 0 and no error.
float num(const ClassFields& fields, std::string_view name) {
    const FieldRow* row = find_row(name);
    return row ? clamped(*row, fields) : 0.0f;
}

// The name must be one of the table's rows, because the default is read through the lookup's
// result without a null check.
bool flag(const ClassFields& fields, std::string_view name) {
    if (!fields.find(name)) return find_row(name)->default_value != 0.0f;
    return fields.flag(name);
}

// Fills the struct through each row's member pointer, so a new handling number needs just its
// member and its table row. A member without a row keeps whatever VehicleHandling starts it with.
VehicleHandling read_handling(const ClassFields& fields) {
    VehicleHandling h;
    for (const FieldRow& row : field_rows) {
        if (row.member) h.*row.member = clamped(row, fields);
    }
    return h;
}

// An empty name and a tire that can't be found both give a default TireValues, so the vehicle gets
// wheels in either case.
TireValues read_tire(const FactoryContext& ctx) {
    const std::string name = ctx.fields.text("tires");
    if (name.empty()) return {};
    const std::shared_ptr<const Tire> tire = ctx.find_tire(name);
    if (!tire) return {};
    // Swaps NaN and infinities for a fallback before the floors below are applied. std::max with
    // NaN as its first argument returns the NaN, so the floor alone wouldn't catch it.
    auto finite_or = [](float v, float fallback) { return std::isfinite(v) ? v : fallback; };
    // The asset stores the full width and the wheel works with half of it: 0.44 becomes 0.22.
    // Radius, half width and stiffness are held above zero, while damping and squish may be
    // exactly zero.
    return TireValues{.radius = std::max(finite_or(tire->radius, 0.5f), 0.05f),
                      .half_width = std::max(finite_or(tire->width, 0.44f) * 0.5f, 0.01f),
                      .stiffness = std::max(finite_or(tire->stiffness, 300.0f), 1.0f),
                      .damping = std::max(finite_or(tire->damping, 3.0f), 0.0f),
                      .max_squish = std::max(finite_or(tire->max_squish, 0.06f), 0.0f)};
}

// A wheel of 10 segments about the x axis: a grey tread band and two lighter side fans.
MeshData generated_wheel(float radius, float half_width) {
    MeshBuilder b;
    constexpr int segments = 10;
    const Vec3 tread(0.15f);
    const Vec3 side(0.5f);
    // A point on the circle at distance x along the axle. Step 0 is straight up (+y) and the steps
    // go 36 degrees at a time towards +z; step 10 comes back round to step 0, which closes the
    // wheel.
    auto rim = [&](int i, float x) {
        const float a = 6.2831853f * static_cast<float>(i) / segments;
        return Vec3(x, radius * std::cos(a), radius * std::sin(a));
    };
    for (int i = 0; i < segments; ++i) {
        const Vec3 a0 = rim(i, -half_width), a1 = rim(i + 1, -half_width);
        const Vec3 b0 = rim(i, half_width), b1 = rim(i + 1, half_width);
        // Two triangles make one flat quad of the tread, spanning the width between step i and
        // step i + 1.
        b.add_triangle(a0, a1, b1, tread, Vec3(0.0f));
        b.add_triangle(a0, b1, b0, tread, Vec3(0.0f));
        for (const float s : {-1.0f, 1.0f}) {
            // The side fans sit 1% further out than the tread's edge, so at a half width of 0.22
            // they lie at x = ±0.2222 and not in the plane of the edge.
            const float x = 1.01f * half_width * s;
            b.add_triangle(Vec3(x, 0.0f, 0.0f), rim(i, x), rim(i + 1, x), side, Vec3(-s, 0.0f, 0.0f));
        }
    }
    MeshData mesh;
    mesh.vertices = std::move(b.vertices);
    mesh.indices = std::move(b.indices);
    return mesh;
}

// Collects the joints the vehicle poses, found by name, together with their rest data. It gives
// nothing when no rig is named, the mesh isn't found or the mesh has no skeleton. Names are
// matched with case, and if Steering, Turret or Gun appears twice the later joint wins.
std::optional<VehicleRig> read_rig(const FactoryContext& ctx) {
    const std::string name = ctx.fields.text("rig");
    if (name.empty()) return std::nullopt;
    const std::optional<MeshSkeleton> mesh = ctx.mesh_skeleton(name);
    if (!mesh || !mesh->skeleton) return std::nullopt;
    const Skeleton& sk = *mesh->skeleton;
    VehicleRig rig;
    rig.skeleton = mesh->skeleton;
    rig.mesh = mesh->slot;
    rig.rest = Skeleton::rest_pose(sk.joints);
    rig.rest_model = Skeleton::model_matrices(sk.joints, rig.rest);
    // Starts as identity, which is what a joint without a parent keeps. The others get their
    // parent's rest rotation in model space, normalized because it is taken out of a matrix.
    rig.parent_rotation.assign(sk.joints.size(), Quat(1.0f, 0.0f, 0.0f, 0.0f));
    for (std::uint32_t i = 0; i < sk.joints.size() && i < rig.rest_model.size(); ++i) {
        const std::optional<std::uint32_t> parent = sk.joints[i].parent;
        if (parent && *parent < rig.rest_model.size())
            rig.parent_rotation[i] = glm::normalize(glm::quat_cast(glm::mat3(rig.rest_model[*parent])));
        const std::string_view joint = sk.joints[i].name;
        const Mat4& rest = rig.rest_model[i];
        if (joint == "Steering") {
            rig.steering = i;
            // The joint's own y axis at rest, turned into model space. Straight up is handed over
            // as the fallback direction.
            rig.steering_axis = vehicle::unit_or(glm::mat3(rest) * Vec3(0.0f, 1.0f, 0.0f), Vec3(0.0f, 1.0f, 0.0f));
        } else if (joint == "Turret") {
            rig.turret = i;
        } else if (joint == "Gun") {
            rig.gun = i;
        }
        // Matched by prefix, so a rig can have several muzzles. They are kept in joint order.
        if (joint.starts_with("Muzzle")) rig.muzzles.push_back(i);
        const bool wheel = joint.starts_with("Wheel");
        if (wheel || joint.starts_with("Hub")) {
            Mat4 offset = rest;
            // Drops the joint's rest position and keeps its rotation and scale, so the offset can
            // be combined with a wheel position that comes from elsewhere.
            offset[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
            // Numbers the corners in the same order as the mounts in read_settings: +x adds 1 and
            // the rear adds 2. A joint at x = -1.05, z = -1.45 gets slot 2, and one at x = 1.05, z
            // = 1.45 gets slot 1. A joint at exactly z = 0 counts as rear. Several joints may
            // share a slot, such as a wheel and its hub or the wheels of a second rear axle.
            const std::uint32_t slot = (rest[3].x > 0.0f ? 1u : 0u) + (rest[3].z <= 0.0f ? 2u : 0u);
            rig.wheels.push_back(RigWheelJoint{.joint = i, .slot = slot, .spins = wheel, .rest_offset = offset});
            // A rig that has Hub joints but no Wheel joint leaves this as it was, so hubs alone
            // don't count as drawing the wheels.
            rig.draws_wheels = rig.draws_wheels || wheel;
        }
    }
    return rig;
}

// The prefix selects the seat's own clips. The blend time and the bail speed have no prefix, so
// the driver, passenger and gunner share them.
Seat make_seat(const FactoryContext& ctx, std::string_view name, std::string_view prefix) {
    Seat seat;
    seat.name = std::string(name);
    seat.embark_clip = ctx.read_animation_field(prefix, "embark");
    seat.drive_clip = ctx.read_animation_field(prefix, "drive");
    seat.disembark_clip = ctx.read_animation_field(prefix, "disembark");
    seat.bail_clip = ctx.read_animation_field(prefix, "bail");
    seat.embark_blend = num(ctx.fields, "embark_blend");
    seat.bail_speed = num(ctx.fields, "bail_speed");
    return seat;
}

}  // namespace

namespace vehicle {

// Splits the text at ';' and keeps the pieces that hold exactly six numbers, up to 30 of them. For
// example "0.4 0.3 -2 0 0 -1; 1 2 3" gives one exhaust, at (0.4, 0.3, -2) and pointing along -z;
// the second piece is dropped. Empty text gives an empty list.
std::vector<VehicleExhaust> parse_exhausts(std::string_view text) {
    std::vector<VehicleExhaust> out;
    std::size_t start = 0;
    while (start <= text.size() && out.size() < 30) {
        // Without another ';' the search returns npos, which the minimum turns into the end of the
        // text, so the last piece needs no closing ';'.
        const std::size_t end = std::min(text.find(';', start), text.size());
        const std::string_view piece = text.substr(start, end - start);
        float v[6] = {};
        int count = 0;
        std::size_t i = 0;
        while (i < piece.size()) {
            auto is_gap = [](char c) { return c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
            while (i < piece.size() && is_gap(piece[i])) ++i;
            std::size_t j = i;
            while (j < piece.size() && !is_gap(piece[j])) ++j;
            if (j > i) {
                float value = 0.0f;
                const auto [ptr, ec] = std::from_chars(piece.data() + i, piece.data() + j, value);
                // The whole word has to be a number: "1.5m" parses as 1.5 but stops before the
                // end, so it is ignored. The finite test is needed because from_chars also accepts
                // "inf" and "nan".
                if (ec == std::errc{} && ptr == piece.data() + j && std::isfinite(value)) {
                    // Counting goes on past six while storing stops. A piece with seven numbers is
                    // then refused by the test below, and the array isn't overrun.
                    if (count < 6) v[count] = value;
                    ++count;
                }
            }
            i = j;
        }
        if (count == 6) {
            // The direction is brought to unit length, so its size in the text has no effect. Up
            // is the fallback for one that can't be.
            out.push_back(VehicleExhaust{Vec3(v[0], v[1], v[2]), unit_or(Vec3(v[3], v[4], v[5]), Vec3(0.0f, 1.0f, 0.0f))});
        }
        // Leaves after the last piece. Otherwise start would step past the end of the text.
        if (end >= text.size()) break;
        start = end + 1;
    }
    return out;
}

// Builds the mesh's name from its dimensions, so equal wheels ask for the same slot and different
// ones don't collide. A radius of 0.5 and a half width of 0.22 give
// "#VehicleMovement/wheel/0.5/0.22".
std::string wheel_mesh_name(float radius, float half_width) {
    auto plain = [](float v) {
        char buf[64];
        // Without a precision, to_chars writes the shortest text that reads back as the same
        // float, and it ignores the locale. Two different sizes therefore can't round to one name.
        const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
        return ec == std::errc{} ? std::string(buf, end) : std::string("0");
    };
    return "#VehicleMovement/wheel/" + plain(radius) + "/" + plain(half_width);
}

}  // namespace vehicle

// Reads the class fields into the members, for both a new vehicle and a reload. The order matters:
// the handling comes before the mounts and the shape, and the rig before the gunner's seat.
// Position, fuel, remaining durability and the gun's current aim are left alone; the callers look
// after those.
void VehicleMovement::read_settings(const FactoryContext& ctx, bool keep_wheels_small) {
    const ClassFields& f = ctx.fields;
    // Tire, handling and the wheel mesh.
    const TireValues tire = read_tire(ctx);
    body_.handling = read_handling(f);
    const VehicleHandling& h = body_.handling;
    // Wheel order is front -x, front +x, rear -x, rear +x, the same as the rig's slots. The mounts
    // sit 0.25 m below the chassis origin, a distance the constructor counts on when it places the
    // vehicle.
    const Vec3 mounts[4] = {{-h.half_track, -0.25f, h.half_base},
                            {h.half_track, -0.25f, h.half_base},
                            {-h.half_track, -0.25f, -h.half_base},
                            {h.half_track, -0.25f, -h.half_base}};
    for (std::size_t i = 0; i < 4; ++i) {
        VehicleWheel& w = body_.wheels[i];
        w.tire = tire;
        // Shrinks the wheel the body rolls on. The local `tire` keeps its full size, so the mesh
        // made further down is unaffected.
        if (keep_wheels_small) w.tire.radius = 0.08f;
        w.mount = mounts[i];
        // The front pair steers. With a half_base of 0 no mount lies in front of the origin, so no
        // wheel is steered.
        w.steered = mounts[i].z > 0.0f;
    }
    const std::string tire_name = f.text("tires");
    const std::shared_ptr<const Tire> tire_asset = tire_name.empty() ? nullptr : ctx.host.tire(tire_name);
    if (tire_asset && !tire_asset->mesh.empty()) {
        wheel_mesh_ = ctx.host.mesh_slot(tire_asset->mesh);
    } else {
        // Used when no tire is named, it isn't found or it has no mesh of its own. The generated
        // wheel has the tire's size, so what is drawn agrees with what rolls.
        wheel_mesh_ = ctx.host.mesh_slot_with(vehicle::wheel_mesh_name(tire.radius, tire.half_width),
                                              generated_wheel(tire.radius, tire.half_width));
    }

    // Rig and seats.
    rig_ = read_rig(ctx);
    // Cleared first because a reload comes through here again and would otherwise add the seats a
    // second time.
    seats_.clear();
    gunner_seat_.reset();
    // The driver's seat is added whatever its clips are, so it is at index 0. The passenger and
    // the gunner follow if their drive clips exist.
    seats_.push_back(make_seat(ctx, Seat::driver_name, ""));
    Seat passenger = make_seat(ctx, "passenger", "passenger_");
    if (passenger.drive_clip) {
        const float arc = num(f, "passenger_arms_arc");
        if (arc > 0.0f) {
            // The field counts degrees to the right as positive, but with +z ahead and +y up the
            // right side is -x, hence the minus. The default of 60 gives the direction (-0.87, 0,
            // 0.5).
            const float facing = -num(f, "passenger_arms_facing") * degrees;
            // The arc's value already means degrees to either side, so it is the half width
            // without halving: 110 covers 220 degrees in all.
            passenger.arms_arc = SeatArmsArc{.direction = Vec3(std::sin(facing), 0.0f, std::cos(facing)),
                                             .half_width = arc * degrees};
            passenger.drive_flag = 1;
        }
        seats_.push_back(std::move(passenger));
    }
    Seat gunner = make_seat(ctx, "gunner", "gunner_");
    if (gunner.drive_clip) {
        // The seat is tied to the turret by joint name, so the gunner turns with it. Without a rig
        // or a Turret joint the seat keeps its default joint.
        if (rig_ && rig_->turret && *rig_->turret < rig_->skeleton->joints.size())
            gunner.joint = rig_->skeleton->joints[*rig_->turret].name;
        if (flag(f, "gunner_shoulder_camera")) {
            // The vector's parts are right, up and back in that order, which isn't the body's x,
            // y, z.
            gunner.shoulder_camera =
                Vec3(num(f, "gunner_camera_right"), num(f, "gunner_camera_up"), num(f, "gunner_camera_back"));
            gunner.view = true;
        }
        gunner.zoom = num(f, "gunner_zoom");
        const std::string screens = f.text("gunner_screens");  // the pieces look into it
        code::Pieces pieces(screens, ',');
        while (std::optional<std::string> s = pieces.next_trimmed_piece()) gunner.screens.push_back(std::move(*s));
        // Taken before the push, so it is the index the gunner is about to get: 2 with a passenger
        // seat, 1 without.
        gunner_seat_ = seats_.size();
        seats_.push_back(std::move(gunner));
    }

    // Gun.
    gun_.turret_speed = num(f, "turret_speed") * degrees;
    gun_.gun_speed = num(f, "gun_speed") * degrees;
    gun_.gun_min = num(f, "gun_min") * degrees;
    gun_.gun_max = num(f, "gun_max") * degrees;
    // Repeats the minimum of the table row, so the rate stays above zero even if that row's range
    // is changed.
    gun_.fire_rate = std::max(num(f, "fire_rate"), 0.1f);
    gun_.gun_range = num(f, "gun_range");
    gun_.gun_damage = num(f, "gun_damage");
    gun_.gun_spread = std::max(num(f, "gun_spread") * degrees, 0.0f);
    gun_.gun_bloom = std::max(num(f, "gun_bloom") * degrees, 0.0f);
    gun_.gun_max_bloom = std::max(num(f, "gun_max_bloom") * degrees, 0.0f);
    gun_.gun_bloom_recover = std::max(num(f, "gun_bloom_recover") * degrees, 0.0f);
    gun_.muzzle_effect = ctx.find_particle_effect(f.text("muzzle_effect"));
    gun_.tracer_effect = ctx.find_particle_effect(f.text("tracer_effect"));
    gun_.hit_effect = ctx.find_particle_effect(f.text("hit_effect"));
    // Derived from the class name and nothing else, so vehicles of one class start with the same
    // seed, on each run.
    gun_.seed = anim_graph::fnv1a_32(ctx.class_name);

    // Has to follow the handling: without a collision mesh the bump spheres are laid out from its
    // lengths.
    read_shape(ctx);

    // Effects.
    effects_.engine_sound = f.text("engine_sound");
    effects_.exhausts = vehicle::parse_exhausts(f.text("exhausts"));
    effects_.exhaust_smoke = ctx.find_particle_effect(f.text("exhaust_smoke"));
    effects_.backfire_effect = ctx.find_particle_effect(f.text("backfire_effect"));
    // Pops are whole flashes, so a fraction is rounded, halves upwards: 2.5 gives 3.
    effects_.backfire_pops = std::max(std::round(num(f, "backfire_pops")), 0.0f);
    effects_.backfire_gap = num(f, "backfire_gap");
    effects_.backfire_stagger = num(f, "backfire_stagger");
    effects_.wheel_dust = ctx.find_particle_effect(f.text("wheel_dust"));
    effects_.dust_speed = num(f, "dust_speed");
    effects_.impact_effect = ctx.find_particle_effect(f.text("impact_effect"));
    effects_.impact_speed = std::max(num(f, "impact_speed"), 0.1f);

    // Durability.
    VehicleDurability& d = durability_;
    // If the name can't be interned, an empty Word takes its place and loading goes on.
    d.damage_screen = net_state::Word::intern(f.text("damage_screen")).value_or(net_state::Word{});
    // Sets the maximum alone. What is left is decided by the caller: the constructor fills it up,
    // and reload_fields carries over the old share.
    d.max = std::max(num(f, "durability"), 0.0f);
    d.crash_speed = num(f, "crash_speed");
    d.crash_damage = num(f, "crash_damage");
    d.smoke_below = num(f, "smoke_below");
    d.fire_below = num(f, "fire_below");
    d.burn_damage = num(f, "burn_damage");
    d.engine = Vec3(num(f, "engine_x"), num(f, "engine_y"), num(f, "engine_z"));
    d.blast_radius = num(f, "blast_radius");
    d.blast_damage = num(f, "blast_damage");
    d.crew_damage = num(f, "crew_damage");
    d.wreck_burn = num(f, "wreck_burn");
    d.bullet_hit_effect = ctx.find_particle_effect(f.text("bullet_hit_effect"));
    d.smoke_effect = ctx.find_particle_effect(f.text("smoke_effect"));
    d.fire_effect = ctx.find_particle_effect(f.text("fire_effect"));
    d.explosion_effect = ctx.find_particle_effect(f.text("explosion_effect"));
    d.debris_trail_effect = ctx.find_particle_effect(f.text("debris_trail_effect"));

    run_over_.speed = num(f, "run_over_speed");
    run_over_.damage = num(f, "run_over_damage");
}

// Fills spheres_ from the collision mesh if there is one, otherwise from a row of spheres along
// the body. Both results are cleared first, so a reload that drops the mesh falls back to the row.
void VehicleMovement::read_shape(const FactoryContext& ctx) {
    spheres_.clear();
    shape_.reset();
    const std::string name = ctx.fields.text("shape");
    if (!name.empty()) shape_ = ctx.host.mesh_collision(name);
    if (shape_) {
        for (const auto& cell : physics::triangle_cells(shape_->triangles, 0.25f)) {
            // Cells are whole-number indices on a 0.25 m grid; adding a half gives the cell's
            // middle. Index 3 lies at (3 + 0.5) × 0.25 = 0.875 m.
            const Vec3 centre = (Vec3(static_cast<float>(cell[0]), static_cast<float>(cell[1]),
                                      static_cast<float>(cell[2])) +
                                 Vec3(0.5f)) *
                                0.25f;
            // The radius is more than half a cell, so spheres in neighbouring cells, 0.25 m apart,
            // overlap and leave no gap between them.
            spheres_.push_back(Sphere{centre, 0.18f});
        }
        return;
    }
    const VehicleHandling& h = body_.handling;
    // Spaces the spheres and divides the length below, so it mustn't be zero. The spheres
    // themselves take bump_radius without this floor.
    const float r = std::max(h.bump_radius, 0.1f);
    // The centres are set in by one radius, so the spheres' outer faces end at the overhang less
    // 0.5 m. With half_base 2.5, radius 1, overhangs of 0.65 and no twin axle, the row runs from z
    // = -1.65 to 1.65.
    const float z_rear = -h.half_base - h.twin_axle - (h.rear_overhang - 0.5f) + r;
    const float z_front = h.front_overhang - 0.5f + h.half_base - r;
    // The body is no longer than one sphere, so a single one in the middle does. The default
    // numbers come to this, with both ends at about 0.
    if (z_rear >= z_front) {
        spheres_.push_back(Sphere{Vec3(0.0f, 0.4f, (z_rear + z_front) * 0.5f), h.bump_radius});
        return;
    }
    // Rounding up keeps neighbours at most r apart. From -1.65 to 1.65 with r = 1 this gives m =
    // 4, so five spheres 0.825 m apart. The length is above zero here, so m is at least 1 and the
    // division by it below is valid.
    const int m = static_cast<int>(std::ceil((z_front - z_rear) / r));
    for (int i = 0; i <= m; ++i) {
        const float z = z_rear + (z_front - z_rear) * static_cast<float>(i) / static_cast<float>(m);
        spheres_.push_back(Sphere{Vec3(0.0f, 0.4f, z), h.bump_radius});
    }
}

// The settings have to be read first: the starting durability, the height above the ground and the
// fuel all come from them.
VehicleMovement::VehicleMovement(const FactoryContext& ctx) : class_name_(ctx.class_name) {
    read_settings(ctx, false);
    // A new vehicle is whole, whatever its durability: its engine only smokes once it is hurt.
    durability_.left = durability_.max;
    const Vec3 at = ctx.transform.location;
    // With no ground to ask, the height given in the transform stands in for it.
    float ground = at.y;
    if (ctx.ground) {
        const grid::GroundHit hit = ctx.ground->height_below(at, 2.0f);
        // The hit's height is used when there is a hit and the ground has terrain; otherwise the
        // ground's height at this x and z.
        ground = hit.hit && ctx.ground->terrain ? hit.height : world::ground_height(*ctx.ground, at.x, at.z);
    }
    // The mounts hang 0.25 m below the origin, so this puts the tires' undersides right on the
    // ground. With the ground at 10 and a radius of 0.5 the chassis starts at 10.75, the mounts at
    // 10.5 and the undersides at 10.
    body_.position = Vec3(at.x, ground + body_.wheels[0].tire.radius + 0.25f, at.z);
    body_.yaw = ctx.transform.rotation.x * degrees;
    if (ctx.ground) vehicle::settle(body_, *ctx.ground);
    // Copied after settling, so the previous and current states start out equal and the first step
    // shows no jump from the spawn height.
    prev_ = body_;
    fuel_ = body_.handling.fuel_capacity;
}

// Applies edited fields to a vehicle already in the world. Its place, motion and fuel aren't
// touched; the durability keeps its share and the gun its aim.
void VehicleMovement::reload_fields(const FactoryContext& ctx) {
    // Taken before the settings are read, because they overwrite the maximum the share is measured
    // against.
    const float old_share = durability_.share();
    const VehicleGun kept = gun_;
    // Noted before the wreck is reset below, since a wreck's wheels have to stay small through the
    // reload.
    const bool wrecked = durability_.wreck.has_value();
    read_settings(ctx, wrecked);
    // Puts back the gun's running state: its aim, the aim of the step before, the cooldown, the
    // bloom and the counters. The limits, rates and effects next to them keep their newly read
    // values.
    gun_.turret_yaw = kept.turret_yaw;
    gun_.gun_pitch = kept.gun_pitch;
    gun_.prev_turret_yaw = kept.prev_turret_yaw;
    gun_.prev_gun_pitch = kept.prev_gun_pitch;
    gun_.cooldown = kept.cooldown;
    gun_.muzzle_counter = kept.muzzle_counter;
    gun_.bloom = kept.bloom;
    gun_.shot_counter = kept.shot_counter;
    durability_.wreck.reset();
    // The share is kept, not the amount: at 0.6 with a new maximum of 200, 120 is left.
    durability_.left = old_share * durability_.max;
    for (std::size_t i = 0; i < 4; ++i) {
        // The previous state gets the new tire, mount and handling too, so it differs from the
        // current one by movement and not by the edit.
        prev_.wheels[i].tire = body_.wheels[i].tire;
        prev_.wheels[i].mount = body_.wheels[i].mount;
    }
    prev_.handling = body_.handling;
}

// Adds the module to the registry: its name, its description, a factory that builds a
// VehicleMovement from the context, and one parameter for each row in table order.
void register_modules_vehicle_movement(CodeRegistry& registry) {
    ModuleEntry entry{.name = "VehicleMovement",
                      .description = description,
                      .entry = [](const FactoryContext& ctx) -> std::unique_ptr<ModuleRuntime> {
                          return std::make_unique<VehicleMovement>(ctx);
                      }};
    for (const FieldRow& row : field_rows) {
        ParamSpec spec;
        // The range passed on here is the one clamped applies when reading, so the registered
        // limits and the limits in force are the same.
        if (row.kind == number) {
            spec = ParamSpec::number(row.name, row.default_value, row.minimum, row.maximum, row.help);
        } else if (row.kind == FieldKindTag::Flag) {
            spec = ParamSpec::flag(row.name, row.default_value != 0.0f, row.help);
        } else if (row.kind == FieldKindTag::Text) {
            spec = ParamSpec::text(row.name, "", row.help);
        } else {
            // What remains are the kinds that name something else, such as tires, meshes, clips,
            // effects, screens and sounds. The kind goes along to say which; no default is given.
            spec = ParamSpec::asset(row.name, row.kind, row.help);
        }
        entry.params.push_back(std::move(spec).editor());
    }
    registry.add_module(std::move(entry));
}

}  // namespace korvale::content
