// Registration, class fields, the factory and reload_fields of the character.

#include "content/Code/Modules/CharacterMovement.h"

#include "anim_graph/anim_graph.h"
#include "code/factory_context.h"
#include "code/registry.h"
#include "grid/ground.h"
#include "grid/solid_set.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include <algorithm>
#include <cmath>
#include <string_view>

namespace korvale::content {
namespace {

// Turns a class's fields into a character standing in the world, and applies later changes to
// those fields. One table of field rows drives both the parameters the registry lists and the
// clamped tuning numbers read back. Construction finds the rig first, because the graph, prop, gun
// clips and arm joints are all looked up on its skeleton and are left out without one; placement,
// tuning and look joints follow, and one animation and pose update with no time passed comes last.
// A reload runs the same graph and rig helpers again on the living character, so they clear what
// they set before.
constexpr float degrees = 0.017453292f;
// How far above a placement a floor may be and still be stood on: as high as a step it walks up.
constexpr float step_reach = 0.45f;

constexpr std::string_view description =
    "A character on foot: walks, runs, sits on the ground, gets into vehicles (interact) and bails out of "
    "them; run over, it is thrown. With a Health module it dies (lies down, takes no controls) and stands "
    "up again where it started when its Health respawns. Its animation graph picks the clips (parameters "
    "gait, stride_rate, speed, throttle, still, airborne, dead, stance; state tags sitting, airborne, "
    "tumbling). Bones named Cape* swing on springs.";

// One class field in registration order: a reference (kind set, no member) or a number (member set).
struct FieldRow {
    // Also the key that `CharacterTuning::read` looks the value up by, so it must match what class
    // files write.
    std::string_view name;
    FieldKindTag kind;
    // Null marks an asset reference: `read` skips the row and registration makes it an asset
    // parameter instead of a number.
    float CharacterTuning::*member;
    // In the field's own unit, so degrees where `in_degrees` is set. `read` writes it over the
    // initialiser in `CharacterTuning`, so a changed default belongs in both places.
    float default_value;
    float minimum;
    float maximum;
    // The conversion to radians comes after clamping, so minimum and maximum are in degrees too.
    // `max_slope` leaves this false because its member stays in degrees.
    bool in_degrees;
    std::string_view help;
};

constexpr FieldKindTag number = FieldKindTag::Number;

// The order of the rows is the order in which the parameters are registered. Each number in
// `CharacterTuning` needs a row here; without one it keeps its initialiser whatever the class
// says.
const FieldRow field_rows[] = {
    {"mesh", FieldKindTag::MeshName, nullptr, 0, 0, 0, false, "The rigged mesh."},
    {"anim_graph", FieldKindTag::GraphName, nullptr, 0, 0, 0, false, "The animation graph that picks its clips."},
    {"prop", FieldKindTag::MeshName, nullptr, 0, 0, 0, false,
     "A tool of its own, drawn on the rig's Prop joint while the graph's state is tagged prop."},
    {"walk_speed", number, &CharacterTuning::walk_speed, 1.6f, 0.1f, 20, false,
     "Walking speed, m/s (gait 1 in the graph)."},
    {"run_speed", number, &CharacterTuning::run_speed, 5, 0.1f, 30, false,
     "Running speed (boost held), m/s (gait 2 in the graph)."},
    {"run_clip_speed", number, &CharacterTuning::run_clip_speed, 5, 0.1f, 30, false,
     "The speed the Run clip's stride is made for, m/s."},
    {"stamina", number, &CharacterTuning::stamina, 0, 0, 10000, false,
     "What it has to run on. 0: it never tires."},
    {"stamina_drain", number, &CharacterTuning::stamina_drain, 14, 0, 1000, false,
     "Stamina running takes a second."},
    {"stamina_recover", number, &CharacterTuning::stamina_recover, 20, 0, 1000, false,
     "Stamina it gets back a second, not running."},
    {"stamina_delay", number, &CharacterTuning::stamina_delay, 0.7f, 0, 60, false,
     "Seconds after running before stamina comes back."},
    {"winded_speed", number, &CharacterTuning::winded_speed, 3, 0.1f, 30, false,
     "Winded, its speed with boost held, m/s."},
    {"back_speed", number, &CharacterTuning::back_speed, 1, 0, 10, false, "Walking backwards, m/s."},
    {"acceleration", number, &CharacterTuning::acceleration, 9, 0.1f, 1000, false,
     "Between walking and running, m/s²."},
    {"start_stop", number, &CharacterTuning::start_stop, 45, 0.1f, 1000, false,
     "Starting from standing and stopping, m/s²."},
    {"jump_height", number, &CharacterTuning::jump_height, 1.1f, 0, 10, false, "Metres. 0: not at all."},
    {"max_slope", number, &CharacterTuning::max_slope, 40, 0, 90, false,
     "The steepest terrain it goes up, degrees (measured over a metre)."},
    {"jump_gravity", number, &CharacterTuning::jump_gravity, 17, 1, 100, false,
     "Pull down while jumping or stepping off an edge, m/s²."},
    {"air_steer", number, &CharacterTuning::air_steer, 18, 0, 1000, false,
     "How quickly it changes its way in the air, m/s²."},
    {"hard_landing", number, &CharacterTuning::hard_landing, 11, 0, 100, false,
     "Landing faster than this (m/s) it tumbles."},
    {"turn_rate", number, &CharacterTuning::turn_rate, 400, 1, 5000, true, "Body turning, degrees per second."},
    {"side_speed", number, &CharacterTuning::side_speed, 0.8f, 0.1f, 1, false,
     "Sideways pace as a share of forwards."},
    {"radius", number, &CharacterTuning::radius, 0.35f, 0.05f, 2, false,
     "Body size for bumping into things, metres."},
    {"mass", number, &CharacterTuning::mass, 90, 1, 1000, false, "Kilograms; the lighter gives way the more."},
    {"knock_speed", number, &CharacterTuning::knock_speed, 4, 0, 100, false,
     "Hit by something at least three times its mass closing faster than this (m/s), it is thrown (run "
     "over)."},
    {"tumble_friction", number, &CharacterTuning::tumble_friction, 11, 0.1f, 100, false,
     "How quickly tumbling slows it, m/s²."},
    {"cape_stiffness", number, &CharacterTuning::cape_stiffness, 90, 1, 2000, false,
     "Cape spring: how quickly it catches up."},
    {"cape_damping", number, &CharacterTuning::cape_damping, 11, 0, 200, false,
     "Cape spring: how much swinging dies down."},
    {"cape_max_angle", number, &CharacterTuning::cape_max_angle, 55, 0, 170, true,
     "Cape spring: the most it swings from the keyed pose, degrees."},
    {"gun_hold_animation", FieldKindTag::ClipRef, nullptr, 0, 0, 0, false,
     "Armed, not aiming: the clip whose arm joints hold the gun and whose Gun, GunFront and GunUp joints "
     "say where the gun is."},
    {"gun_aim_animation", FieldKindTag::ClipRef, nullptr, 0, 0, 0, false,
     "The same for the gun raised to the shoulder."},
    {"aim_speed", number, &CharacterTuning::aim_speed, 1.4f, 0.1f, 10, false,
     "Walking speed while aiming, m/s (no running)."},
    {"aim_turn_rate", number, &CharacterTuning::aim_turn_rate, 720, 1, 5000, true,
     "Aiming, turning to the look, degrees per second."},
    {"crouch_speed", number, &CharacterTuning::crouch_speed, 1.3f, 0.1f, 10, false,
     "Walking speed crouched, m/s."},
    {"slide_from", number, &CharacterTuning::slide_from, 3.2f, 0, 30, false,
     "Crouching at least this fast (m/s) slides."},
    {"slide_push", number, &CharacterTuning::slide_push, 1.6f, 0, 20, false,
     "Speed added kicking off into a slide, m/s."},
    {"slide_friction", number, &CharacterTuning::slide_friction, 3.4f, 0.1f, 50, false,
     "Level ground slowing a slide, m/s²."},
    {"slide_slope", number, &CharacterTuning::slide_slope, 1.7f, 0, 10, false,
     "Downhill pull on a slide, times gravity's share."},
    {"slide_cost", number, &CharacterTuning::slide_cost, 12, 0, 1000, false, "Stamina a slide takes."},
    {"slide_turn_rate", number, &CharacterTuning::slide_turn_rate, 45, 0, 1000, true,
     "Turning while sliding, degrees per second."},
    {"slide_effect", FieldKindTag::EffectName, nullptr, 0, 0, 0, false,
     "Dust along a slide and a burst as it starts, in the ground's colour."},
    {"blend_time", number, &CharacterTuning::blend_time, 0.12f, 0, 2, false,
     "Seconds to blend between its graph and a vehicle's seat clips."},
};

// The two accepted joint names of each logical joint, tried in this order.
struct Alias {
    std::string_view logical;
    std::string_view first;
    std::string_view second;
};
// If a skeleton has both names of a row, the first wins. The logical names are the keys the rest
// of this code passes to `find_alias`.
constexpr Alias aliases[] = {
    {"hips", "mixamorig:Hips", "Hips"},
    {"chest", "mixamorig:Spine2", "Chest"},
    {"neck", "mixamorig:Neck", "Neck"},
    {"head", "mixamorig:Head", "Head"},
    {"upper_arm_l", "mixamorig:LeftArm", "UpperArm.L"},
    {"forearm_l", "mixamorig:LeftForeArm", "ForeArm.L"},
    {"hand_l", "mixamorig:LeftHand", "Hand.L"},
    {"upper_arm_r", "mixamorig:RightArm", "UpperArm.R"},
    {"forearm_r", "mixamorig:RightForeArm", "ForeArm.R"},
    {"hand_r", "mixamorig:RightHand", "Hand.R"},
};

// Gives the joint index for a logical name, or none when the skeleton has neither accepted name or
// the logical name isn't in the table. Callers treat none as that feature being absent.
std::optional<std::uint32_t> find_alias(const Skeleton& skeleton, std::string_view logical) {
    for (const Alias& a : aliases) {
        if (a.logical != logical) continue;
        if (const auto i = skeleton.find_joint(a.first)) return static_cast<std::uint32_t>(*i);
        if (const auto i = skeleton.find_joint(a.second)) return static_cast<std::uint32_t>(*i);
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> find_exact(const Skeleton& skeleton, std::string_view name) {
    if (const auto i = skeleton.find_joint(name)) return static_cast<std::uint32_t>(*i);
    return std::nullopt;
}

// Takes the rotation out of a matrix that may also scale. Each column is brought to length 1
// first, since a quaternion made from scaled axes would be wrong: a column (0, 2, 0) becomes (0,
// 1, 0).
Quat rotation_of(const Mat4& m) {
    glm::mat3 r(m);
    for (int c = 0; c < 3; ++c) {
        const float len = glm::length(r[c]);
        // A column of length zero is left as it is, which avoids dividing by zero.
        if (len > 0.0f) r[c] /= len;
    }
    return glm::normalize(glm::quat_cast(r));
}

// Gun, GunFront, GunUp and chest of a skeleton; none unless all four are there.
std::optional<std::array<std::uint32_t, 4>> gun_joints(const Skeleton& skeleton) {
    const auto gun = find_exact(skeleton, "Gun");
    const auto front = find_exact(skeleton, "GunFront");
    const auto up = find_exact(skeleton, "GunUp");
    const auto chest = find_alias(skeleton, "chest");
    if (!gun || !front || !up || !chest) return std::nullopt;
    // This order (gun, front, up, chest) is the one both joint arrays of `GunClip` are indexed by,
    // so the two must change together.
    return std::array<std::uint32_t, 4>{*gun, *front, *up, *chest};
}

// Reads one gun clip field. An empty or unresolved reference gives none without a warning here; a
// clip that resolves but lacks one of the four joints gives none with a warning that names it.
std::optional<GunClip> read_gun_clip(const FactoryContext& ctx, const Skeleton& own, std::string_view field) {
    const std::string reference = ctx.fields.text(field);
    if (reference.empty()) return std::nullopt;
    const std::optional<ClipHandle> handle = ctx.find_clip_ref(reference);
    if (!handle || !handle->mesh.skeleton) return std::nullopt;
    const std::optional<std::array<std::uint32_t, 4>> joints = gun_joints(*handle->mesh.skeleton);
    if (!joints) {
        ctx.host.warn(ctx.class_name + ": '" + reference +
                      "' has no Gun, GunFront, GunUp and chest joints to hold a gun by");
        return std::nullopt;
    }
    GunClip clip;
    clip.clip = *handle;
    clip.map = Skeleton::joint_map(own.joints, *handle->mesh.skeleton);
    clip.clip_joints = *joints;
    // May stay unset while the clip is still used: the character's own rig need not have gun
    // joints, only the clip's must.
    clip.own_joints = gun_joints(own);
    return clip;
}

std::unique_ptr<ModuleRuntime> make_character(const FactoryContext& ctx) {
    return std::make_unique<CharacterMovement>(ctx);
}

}  // namespace

CharacterTuning CharacterTuning::read(const ClassFields& fields) {
    CharacterTuning t;
    for (const FieldRow& row : field_rows) {
        if (!row.member) continue;
        float v = row.default_value;
        // `find` tells a field that was given from one left out; a field left out keeps the row's
        // default.
        if (const PropValue* value = fields.find(row.name)) {
            v = fields.number(row.name);
            (void)value;
        }
        // Must come before the clamp: comparisons with NaN are false, so `std::clamp` would hand
        // the NaN straight through. Infinities need no such care, as they end at the minimum or
        // maximum.
        if (std::isnan(v)) v = row.default_value;
        v = std::clamp(v, row.minimum, row.maximum);
        // For `turn_rate`, 400 is stored as about 6.98 rad/s, and 6000 is first clamped to 5000
        // and then stored as about 87.27 rad/s.
        t.*row.member = row.in_degrees ? v * degrees : v;
    }
    return t;
}

CharacterMovement::CharacterMovement(const FactoryContext& ctx) : class_name_(ctx.class_name) {
    // 1. the rig
    const std::string mesh_name = ctx.fields.text("mesh");
    if (!mesh_name.empty()) {
        // When the mesh isn't found, the skeleton stays null and the character is still placed and
        // tuned, only without rig, graph, capes or look joints.
        if (const std::optional<MeshSkeleton> rig = ctx.mesh_skeleton(mesh_name)) {
            d_.mesh = rig->slot;
            d_.skeleton = rig->skeleton;
        }
    }
    // Hashed from the class name, so characters of one class share a seed. It must be set before
    // `make_graph`, which hands it to the player.
    d_.graph_seed = anim_graph::fnv1a_32(ctx.class_name);
    // 2. the graph
    make_graph(ctx);
    // 3. to 7.: prop, gun clips, arms, capes
    read_rig_features(ctx);
    if (d_.skeleton) {
        const Skeleton& sk = *d_.skeleton;
        for (std::uint32_t i = 0; i < sk.joints.size(); ++i) {
            // Only the start of the name counts, so Cape, Cape.L and Cape2 each get a spring of
            // their own.
            if (!std::string_view(sk.joints[i].name).starts_with("Cape")) continue;
            CapeSpring cape;
            cape.joint = i;
            // The joint's own distance from its parent stands in for the length when it has no
            // child, as at the end of a chain.
            float length = glm::length(sk.joints[i].rest.translation);
            for (std::uint32_t c = 0; c < sk.joints.size(); ++c) {
                // The first child in joint order decides the length; further children are ignored.
                if (sk.joints[c].parent && *sk.joints[c].parent == i) {
                    length = glm::length(sk.joints[c].rest.translation);
                    break;
                }
            }
            // The finite check comes first because `std::max` would return a NaN given as its
            // first argument. The floor keeps a spring from having no length: a child 0.02 m away
            // gives 0.05.
            cape.length = std::max(std::isfinite(length) ? length : 0.0f, 0.05f);
            d_.capes.push_back(cape);
        }
    }
    // 8. placement: on the terrain, lifted onto it when placed under it, unless a floor or roof of
    // the world's solids lies higher under the placement (a seat on a roof, a shop's floor)
    const Vec3 placed = ctx.transform.location;
    Vec3 position = placed;
    if (ctx.ground) {
        const float terrain = world::ground_height(*ctx.ground, placed.x, placed.z);
        // A height of -1000 or less counts as no terrain here, and the placement's own height then
        // stays.
        if (terrain > -1000.0f) position.y = terrain;
        if (ctx.solids) {
            const grid::SolidSet all = grid::SolidSet::all(*ctx.ground, *ctx.solids, ctx.solid_grid);
            const grid::GroundHit floor = all.near(placed, 1.0f).ground_below(placed, step_reach);
            // Placed at height 12 over terrain at 10, a roof at 12.3 is within `step_reach` and is
            // stood on, while one at 12.6 is out of reach. With no floor found, the character goes
            // down to the terrain at 10.
            if (floor.hit && (terrain <= -1000.0f || floor.height > terrain)) position.y = floor.height;
        }
    }
    // The spawn point is the corrected position, not the raw placement, so standing up again
    // returns to the floor found here. The previous position matches too, so blending between
    // ticks starts without a jump.
    d_.position = d_.prev_position = d_.spawn_position = position;
    // The placement's `rotation.x` is used as the yaw in degrees: 90 becomes about 1.571 rad.
    d_.yaw = d_.prev_yaw = d_.spawn_yaw = ctx.transform.rotation.x * degrees;
    // 9., 10.
    d_.slide_effect = ctx.find_particle_effect(ctx.fields.text("slide_effect"));
    tuning_ = CharacterTuning::read(ctx.fields);
    // Starts with full stamina, so the tuning has to be read first.
    d_.stamina_left = tuning_.stamina;
    // 11. look joints, hips and head
    if (d_.skeleton) {
        const Skeleton& sk = *d_.skeleton;
        const std::vector<Mat4> rest = Skeleton::model_matrices(sk.joints, Skeleton::rest_pose(sk.joints));
        const std::pair<std::string_view, float> shares[] = {{"chest", 0.35f}, {"neck", 0.25f}, {"head", 0.4f}};
        for (const auto& [logical, share] : shares) {
            // The shares add up to 1 on a rig with all three joints. A missing joint is left out
            // and its share isn't handed to the others here: without a neck, 0.75 remains.
            if (const auto j = find_alias(sk, logical)) d_.look_joints.emplace_back(*j, share);
        }
        if (const auto j = find_alias(sk, "hips"); j && *j < rest.size()) d_.hips = RestJoint{*j, rotation_of(rest[*j])};
        if (const auto j = find_alias(sk, "head"); j && *j < rest.size()) d_.head = RestJoint{*j, rotation_of(rest[*j])};
        // Both poses hold the rest pose before the first update runs on them.
        d_.pose = d_.final_pose = Skeleton::rest_pose(sk.joints);
    }
    // 12. standing still, then one animation and pose update
    update_animation(0.0f);
    update_pose(0.0f);
}

// Drops the old player first, so each early return leaves the character without a graph. The name
// is stored before those returns because `reload_fields` compares against it to see whether the
// field changed.
void CharacterMovement::make_graph(const FactoryContext& ctx) {
    d_.graph.reset();
    d_.graph_name = ctx.fields.text("anim_graph");
    if (d_.graph_name.empty() || !d_.skeleton) return;
    std::optional<AnimGraphPlayer> bound = AnimGraphPlayer::bind(ctx, d_.graph_name, d_.skeleton->joints);
    if (!bound) return;
    // Only the graph is taken from the bound player; a new player is made on it to carry this
    // character's seed.
    d_.graph = AnimGraphPlayer(bound->graph(), d_.graph_seed);
    // The compact bits carry the low six bits of the state index, so 0 to 63 can be told apart;
    // state 64 would arrive as state 0.
    if (d_.graph->state_count() > 64) {
        ctx.host.warn(ctx.class_name + ": animation graph '" + d_.graph_name +
                      "' has more than 64 states; other copies follow only the first 64");
    }
}

// Runs at construction and at each reload, so it clears its results first. Without that,
// `arm_joints` would grow by another set each time, and a prop or clip taken out of the class
// would stay.
void CharacterMovement::read_rig_features(const FactoryContext& ctx) {
    d_.prop_joint.reset();
    d_.prop_mesh.reset();
    d_.hold_clip.reset();
    d_.aim_clip.reset();
    d_.arm_joints.clear();
    d_.chest.reset();
    const std::string prop = ctx.fields.text("prop");
    if (!d_.skeleton) return;
    const Skeleton& sk = *d_.skeleton;
    // 3., 4. the prop
    d_.prop_joint = find_exact(sk, "Prop");
    if (d_.prop_joint) {
        const std::vector<Mat4> rest = Skeleton::model_matrices(sk.joints, Skeleton::rest_pose(sk.joints));
        // Column 3 of the rest matrix is the joint's place in model space.
        if (*d_.prop_joint < rest.size()) d_.prop_frame_base = Vec3(rest[*d_.prop_joint][3]);
    }
    if (!prop.empty()) {
        if (d_.prop_joint) {
            d_.prop_mesh = ctx.host.mesh_slot(prop);
        } else {
            ctx.host.warn(ctx.class_name + ": its rig has no Prop joint to hold the prop '" + prop + "'");
        }
    }
    // 5. gun clips
    d_.hold_clip = read_gun_clip(ctx, sk, "gun_hold_animation");
    d_.aim_clip = read_gun_clip(ctx, sk, "gun_aim_animation");
    // 6. arms and chest
    for (std::string_view logical : {"upper_arm_l", "forearm_l", "hand_l", "upper_arm_r", "forearm_r", "hand_r"}) {
        // Joints the rig lacks are skipped, so the list can be shorter than six and an index in it
        // doesn't stand for a fixed joint.
        if (const auto j = find_alias(sk, logical)) d_.arm_joints.push_back(*j);
    }
    d_.chest = find_alias(sk, "chest");
}

// Applies edited fields to a living character while its position, yaw and mode stay. The mesh
// field isn't read again, so the skeleton, cape springs and look joints remain those found at
// construction.
void CharacterMovement::reload_fields(const FactoryContext& ctx) {
    // Kept before `tuning_` is overwritten, because the stamina rule below depends on whether the
    // character could tire until now.
    const float old_stamina = tuning_.stamina;
    tuning_ = CharacterTuning::read(ctx.fields);
    d_.slide_effect = ctx.find_particle_effect(ctx.fields.text("slide_effect"));
    // With 60 left of 100, a new maximum of 40 leaves 40 and one of 200 leaves 60, so a reload
    // never refills. Coming from 0, where it never tired, it starts full at the new maximum.
    d_.stamina_left = old_stamina > 0.0f ? std::min(d_.stamina_left, tuning_.stamina) : tuning_.stamina;
    // An unchanged name keeps the running player, so a reload that only alters numbers doesn't
    // restart the animation.
    if (ctx.fields.text("anim_graph") != d_.graph_name) make_graph(ctx);
    read_rig_features(ctx);
    // The gun clips were just read again and may be different ones, so their time starts over.
    d_.gun_clip_time = 0.0f;
    d_.aim_point.reset();
}

void register_modules_character_movement(CodeRegistry& registry) {
    ModuleEntry entry{.name = "CharacterMovement", .description = description, .entry = &make_character};
    // Uses the same defaults and ranges that `CharacterTuning::read` clamps to, so the listed
    // limits and the effective ones agree. Angles are listed in degrees, as class files give them.
    for (const FieldRow& row : field_rows) {
        // Every field is set by class files (and may be set per object), so every one is editable.
        entry.params.push_back(row.member ? ParamSpec::number(row.name, row.default_value, row.minimum,
                                                              row.maximum, row.help)
                                                .editor()
                                          : ParamSpec::asset(row.name, row.kind, row.help).editor());
    }
    registry.add_module(std::move(entry));
}

}  // namespace korvale::content
