/*
 * Supplies in memory what the character and Health factories and ticks ask for, so that tests need
 * no content files. A test sets up an Actor's ground, solids and placement, adds modules, which
 * are built at once from those values, then sets controls and steps. Each step ticks the modules
 * in the order they were added, with a context that points back at the same solids and module
 * list. Warnings collect in the host, in order, for the test to read.
 */
#pragma once
// A small world for the character and Health tests: rigs, a graph, a content host, flat or sloped
// ground with a box and a low ceiling, and an actor whose module list holds the modules under test.
//
// Rigs: "Rig" uses the second alias names with Prop, Gun, GunFront, GunUp and two cape joints (Cape,
// CapeHem) and carries the clips Idle, Hold and Aim; "Mixamo" the first alias names; "Bare" neither;
// "NoGunUp" a gun rig without GunUp. Graphs: "Small" (Stand, Sit "sitting", Thrown "airborne", Tumble
// "tumbling", Carry "prop") and "Huge" (65 states).

#include "anim_graph/anim_graph_asset.h"
#include "bits/bits.h"
#include "code/content_host.h"
#include "code/factory_context.h"
#include "code/module_runtime.h"
#include "code/registry.h"
#include "code/tick_context.h"
#include "content/Code/Modules/CharacterMovement.h"
#include "content/Code/Modules/Health.h"
#include "grid/ground.h"
#include "input/controls.h"
#include "physics/solid.h"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace korvale::testing {

// Only the offset from the parent is given. Rotation and scale keep their defaults, so at rest a
// joint's place is the plain sum of the offsets up its chain.
inline Joint joint(const char* name, std::optional<std::uint32_t> parent, Vec3 at) {
    return Joint{.parent = parent, .rest = {.translation = at}, .name = name};
}

// A clip with one rotation key of `angle` radians about +X on each given joint.
inline Clip turn_clip(const char* name, std::vector<std::uint16_t> joints, float angle, float duration) {
    // The single key lies at 0 s, so the pose is the same throughout and the duration only sets
    // how long the clip lasts.
    Clip clip{.name = name, .duration = duration};
    const Quat q = glm::angleAxis(angle, Vec3(1.0f, 0.0f, 0.0f));
    for (const std::uint16_t j : joints) {
        // Tracks store a rotation as x, y, z, w. For an angle of 0.5 that is about (0.247, 0, 0,
        // 0.969), from the sine and cosine of half the angle.
        clip.tracks.push_back(Track{.times = {0.0f},
                                    .values = {glm::vec4(q.x, q.y, q.z, q.w)},
                                    .joint = j,
                                    .kind = TrackKind::rotation});
    }
    return clip;
}

// "Drive": the hips turn about +Y from 0 at 0 s to 1 rad at 1 s.
inline Clip drive_clip() {
    const Quat q = glm::angleAxis(1.0f, Vec3(0.0f, 1.0f, 0.0f));
    // The first key is the identity rotation. The second is about (0, 0.479, 0, 0.878), the
    // half-angle values for 1 radian.
    return Clip{.name = "Drive",
                .tracks = {Track{.times = {0.0f, 1.0f},
                                 .values = {glm::vec4(0.0f, 0.0f, 0.0f, 1.0f), glm::vec4(q.x, q.y, q.z, q.w)},
                                 .joint = 0,
                                 .kind = TrackKind::rotation}},
                .duration = 1.0f};
}

// Joint indices of "Rig".
namespace rig {
// These must match the order of the joints in make_rig, where parents and clip tracks are written
// as bare numbers. Moving a joint there means changing all three.
inline constexpr std::uint32_t hips = 0, chest = 1, neck = 2, head = 3, upper_arm_l = 4, forearm_l = 5,
                               hand_l = 6, upper_arm_r = 7, forearm_r = 8, hand_r = 9, prop = 10, gun = 11,
                               gun_front = 12, gun_up = 13, cape = 14, cape_hem = 15;
}

inline Skeleton make_rig(bool first_names) {
    // Only the ten body joints go by two names; the prop, gun and cape joints are called the same
    // in both rigs.
    auto n = [&](const char* first, const char* second) { return first_names ? first : second; };
    Skeleton s;
    // Parents come before their children. At rest the head is at 1.0 + 0.4 + 0.2 + 0.1 = 1.7 m.
    // The gun sits at (-0.1, 1.4, 0.3) with GunFront 0.4 m further along +Z and GunUp 0.1 m above,
    // so it points forward and upright.
    s.joints = {
        joint(n("mixamorig:Hips", "Hips"), std::nullopt, Vec3(0.0f, 1.0f, 0.0f)),
        joint(n("mixamorig:Spine2", "Chest"), 0, Vec3(0.0f, 0.4f, 0.0f)),
        joint(n("mixamorig:Neck", "Neck"), 1, Vec3(0.0f, 0.2f, 0.0f)),
        joint(n("mixamorig:Head", "Head"), 2, Vec3(0.0f, 0.1f, 0.0f)),
        joint(n("mixamorig:LeftArm", "UpperArm.L"), 1, Vec3(0.2f, 0.1f, 0.0f)),
        joint(n("mixamorig:LeftForeArm", "ForeArm.L"), 4, Vec3(0.25f, 0.0f, 0.0f)),
        joint(n("mixamorig:LeftHand", "Hand.L"), 5, Vec3(0.25f, 0.0f, 0.0f)),
        joint(n("mixamorig:RightArm", "UpperArm.R"), 1, Vec3(-0.2f, 0.1f, 0.0f)),
        joint(n("mixamorig:RightForeArm", "ForeArm.R"), 7, Vec3(-0.25f, 0.0f, 0.0f)),
        joint(n("mixamorig:RightHand", "Hand.R"), 8, Vec3(-0.25f, 0.0f, 0.0f)),
        joint("Prop", 9, Vec3(-0.05f, 0.0f, 0.0f)),
        joint("Gun", 1, Vec3(-0.1f, 0.0f, 0.3f)),
        joint("GunFront", 11, Vec3(0.0f, 0.0f, 0.4f)),
        joint("GunUp", 11, Vec3(0.0f, 0.1f, 0.0f)),
        joint("Cape", 1, Vec3(0.0f, 0.0f, -0.15f)),
        joint("CapeHem", 14, Vec3(0.0f, -0.5f, 0.0f)),
    };
    // Idle has no tracks and so leaves each joint at rest. Hold turns both upper arms by 0.5 rad;
    // Aim turns them by 1.2 rad and the gun joint with them, so the two can be told apart in a
    // pose.
    s.clips = {
        Clip{.name = "Idle", .duration = 0.5f},
        turn_clip("Hold", {4, 7}, 0.5f, 1.0f),
        turn_clip("Aim", {4, 7, 11}, 1.2f, 1.0f),
        drive_clip(),
    };
    return s;
}

// All the states play the same clip, so they differ by tag and transitions, not by pose. Airborne
// going true and then false leads from Stand through Thrown to Tumble, which does not loop and
// returns to Stand when its 0.5 s are over. Stance has the same test in both directions between
// Stand and Sit; it is a trigger, so that one request makes one change rather than flipping on
// each update.
inline const char* const small_graph = R"(AnimGraphAsset(
    mesh: "Rig",
    params: [
        GraphParam(name: "airborne", kind: Bool),
        GraphParam(name: "stance", kind: Trigger),
        GraphParam(name: "carry", kind: Float),
        GraphParam(name: "wave", kind: Float),
        GraphParam(name: "dance", kind: Float),
    ],
    states: [
        GraphState(name: "Stand", motion: Clip("Rig/Idle")),
        GraphState(name: "Sit", motion: Clip("Rig/Idle"), tag: "sitting"),
        GraphState(name: "Thrown", motion: Clip("Rig/Idle"), tag: "airborne"),
        GraphState(name: "Tumble", motion: Clip("Rig/Idle"), tag: "tumbling", looping: false),
        GraphState(name: "Carry", motion: Clip("Rig/Idle"), tag: "prop"),
    ],
    transitions: [
        Transition(from: "Stand", to: "Thrown", conditions: [Condition(param: "airborne", test: IsTrue)]),
        Transition(from: "Thrown", to: "Tumble", conditions: [Condition(param: "airborne", test: IsFalse)]),
        Transition(from: "Tumble", to: "Stand", at_end: true),
        Transition(from: "Stand", to: "Sit", conditions: [Condition(param: "stance", test: Greater, value: 0.5)]),
        Transition(from: "Sit", to: "Stand", conditions: [Condition(param: "stance", test: Greater, value: 0.5)]),
        Transition(from: "Stand", to: "Carry", conditions: [Condition(param: "carry", test: IsTrue)]),
        Transition(from: "Carry", to: "Stand", conditions: [Condition(param: "carry", test: IsFalse)]),
    ],
    entry: "Stand",
))";

inline std::string huge_graph() {
    // 65 states, S0 to S64, is one more than the 64 named in the character's warning. There are no
    // transitions, so the graph stays in S0.
    std::string text = "AnimGraphAsset(mesh: \"Rig\", states: [";
    for (int i = 0; i < 65; ++i) text += "GraphState(name: \"S" + std::to_string(i) + "\", motion: Clip(\"Rig/Idle\")),";
    return text + "], entry: \"S0\")";
}

class CharacterHost final : public ContentHost {
public:
    // Fills the stores once per host. Every Actor owns its own host, so a test may add meshes or
    // graphs without touching another test.
    CharacterHost() {
        meshes["Rig"] = std::make_shared<const Skeleton>(make_rig(false));
        meshes["Mixamo"] = std::make_shared<const Skeleton>(make_rig(true));
        Skeleton bare;
        bare.joints = {joint("root", std::nullopt, Vec3(0.0f, 1.0f, 0.0f)), joint("b1", 0, Vec3(0.0f, 0.5f, 0.0f))};
        meshes["Bare"] = std::make_shared<const Skeleton>(bare);
        // The joint is renamed, not removed, so the indices and parent links of the others still
        // hold and only the lookup by name fails.
        Skeleton no_up = make_rig(false);
        no_up.joints[rig::gun_up].name = "GunTop";
        meshes["NoGunUp"] = std::make_shared<const Skeleton>(no_up);
        add_graph("Small", small_graph);
        add_graph("Huge", huge_graph());
    }

    void add_graph(const std::string& name, std::string_view text) {
        Result<AnimGraphAsset> asset = AnimGraphAsset::deserialize(text);
        // A graph that does not parse is recorded as a test failure and left out, so later lookups
        // of its name give null.
        if (!asset.ok()) {
            ADD_FAILURE() << asset.error();
            return;
        }
        graphs[name] = std::make_shared<const AnimGraphAsset>(std::move(*asset));
    }

    // Wrench is the one prop with a slot of its own; any other name gives 0.
    std::uint32_t mesh_slot(std::string_view name) override { return name == "Wrench" ? 7 : 0; }
    std::optional<MeshSkeleton> mesh_skeleton(std::string_view name) override {
        const auto it = meshes.find(std::string(name));
        // No value stands for a mesh that is missing, which is what the character's missing-mesh
        // warning is tested with.
        if (it == meshes.end()) return std::nullopt;
        return MeshSkeleton{.slot = 5, .skeleton = it->second};
    }
    std::uint32_t mesh_slot_with(std::string_view, const MeshData&) override { return 0; }
    std::shared_ptr<const TriangleTree> mesh_collision(std::string_view) override { return nullptr; }
    std::shared_ptr<const Tire> tire(std::string_view) const override { return nullptr; }
    std::shared_ptr<const AnimGraphAsset> animation_graph(std::string_view name) const override {
        const auto it = graphs.find(std::string(name));
        return it == graphs.end() ? nullptr : it->second;
    }
    std::shared_ptr<const ParticleEffect> particle_effect(std::string_view name) const override {
        if (name != "Dust") return nullptr;
        // Shares ownership of the dummy int while pointing at it under another type. The result is
        // a pointer that is not null and can be kept or compared, but there is no effect behind it
        // to read.
        return std::shared_ptr<const ParticleEffect>(dummy, reinterpret_cast<const ParticleEffect*>(dummy.get()));
    }
    void warn(std::string text) override { warnings.push_back(std::move(text)); }

    // Public, so that a test can put in or alter its own rigs and graphs before adding a module.
    std::map<std::string, std::shared_ptr<const Skeleton>> meshes;
    std::map<std::string, std::shared_ptr<const AnimGraphAsset>> graphs;
    std::shared_ptr<int> dummy = std::make_shared<int>(0);  // stands in for a particle effect
    std::vector<std::string> warnings;
};

// A 100 m square generator ground whose height is slope x x.
inline std::shared_ptr<grid::Ground> sloped_ground(float slope) {
    auto ground = std::make_shared<grid::Ground>();
    // 51 samples over 100 m put them 2 m apart, from -50 to 50 on both axes.
    ground->half_extent = 50.0f;
    ground->grid_size = 51;
    ground->heights.resize(51 * 51);
    for (std::uint64_t iz = 0; iz < 51; ++iz) {
        // Column 27 is x = 2 x 27 - 50 = 4, which at a slope of 0.5 is 2 m high. The 2.0f turns
        // the unsigned index into a float before 50 is taken off; in whole numbers the left half
        // would wrap around.
        for (std::uint64_t ix = 0; ix < 51; ++ix) ground->heights[ix + iz * 51] = slope * (2.0f * ix - 50.0f);
    }
    return ground;
}

inline Solid box_at(Vec3 centre, Vec3 half) {
    // The sizes are half extents: a centre at y 2.1 with a half height of 0.1 spans 2.0 to 2.2.
    // The result is used unchecked, so pass only sizes that make a box.
    return *Solid::new_box(glm::translate(Mat4(1.0f), centre), Vec3(0.0f), half);
}

// The class fields of a character; `extra` overrides or adds.
inline FieldValues character_fields(FieldValues extra = {}) {
    FieldValues f{{"mesh", PropValue("Rig")}, {"anim_graph", PropValue("Small")}};
    // Replaces a default that is already there, where a plain insert would keep it: an extra
    // anim_graph of Huge wins over Small.
    for (auto& [k, v] : extra) f.insert_or_assign(k, v);
    return f;
}

inline std::uint64_t action(std::string_view name) {
    return controls::action_bit(name);
}

// A gun holder standing in for the Shooter module.
class FakeShooter final : public ModuleRuntime, public content::GunHands {
public:
    // Gives the Shooter's own type id, so that a search of the module list by that id finds this
    // class.
    TypeId type_id() const override { return content::shooter_type_id; }
    bool wields_gun() const override { return gun; }
    float raise() const override { return raised; }
    float pull_in() const override { return pulled; }
    // Starts with a gun in hand but lowered. A test sets these fields directly, and later calls
    // return the new values.
    bool gun = true;
    float raised = 0.0f;
    float pulled = 0.0f;
};

// One actor: the modules in list order and the world around it.
struct Actor {
    // Members are destroyed in reverse order, so the modules go before the solids, ground and host
    // they were built with.
    CharacterHost host;
    std::shared_ptr<grid::Ground> ground = sloped_ground(0.0f);
    std::vector<Solid> solids;
    ModuleList modules;
    Transform placement = {};
    Controls controls = {};
    bool seated = false;
    bool pose_due = true;

    // Builds a module through the registry and appends it; the factory's warnings go to host.warnings.
    ModuleRuntime& add(std::string_view module, const FieldValues& fields) {
        const ModuleEntry* entry = code::find_module(module);
        // Not an ASSERT, because those work only in functions that return nothing. An unknown name
        // is reported here and then fails hard at the next use of the entry.
        EXPECT_NE(entry, nullptr) << module;
        FactoryContext ctx(fields, ground.get(), "walker_1", "Walker", host, placement);
        // Points at the actor's own list, the same one that the tick context gets. Solids must be
        // set before this call to count for the starting height.
        ctx.solids = &solids;
        modules.push_back(ActorModule{.name = std::string(module), .module = entry->entry(ctx)});
        return *modules.back().module;
    }
    content::CharacterMovement& add_character(FieldValues extra = {}) {
        // The cast is unchecked and relies on the registry building this class under that name.
        return static_cast<content::CharacterMovement&>(add("CharacterMovement", character_fields(std::move(extra))));
    }
    content::Health& add_health(float health, float respawn_after = 0.0f) {
        return static_cast<content::Health&>(add(
            "Health", FieldValues{{"health", PropValue(health)}, {"respawn_after", PropValue(respawn_after)}}));
    }
    FakeShooter& add_shooter() {
        // Goes straight into the list without the registry. Its place there decides whether it
        // ticks before or after the character.
        modules.push_back(ActorModule{.name = "Shooter", .module = std::make_unique<FakeShooter>()});
        return static_cast<FakeShooter&>(*modules.back().module);
    }

    TickContext context(std::size_t index, float dt) {
        TickContext ctx;
        // Each module gets a fresh context with its own copy of the controls, so what one changes
        // in its copy does not reach the next.
        ctx.controls = controls;
        ctx.dt = dt;
        ctx.ground = ground;
        ctx.solids = &solids;
        ctx.modules = &modules;
        ctx.module_index = index;
        ctx.slow_tick_due = pose_due;
        // A slow tick covers just the current step, so with pose_due left on, poses are due at the
        // full step rate.
        ctx.slow_tick_time = dt;
        ctx.seated = seated;
        return ctx;
    }
    // One step of every module in list order; one-shot controls are cleared afterwards.
    void step(float dt = 1.0f / 60.0f) {
        for (std::size_t i = 0; i < modules.size(); ++i) {
            TickContext ctx = context(i, dt);
            modules[i].module->tick(ctx);
        }
        // A press or sit request set before run() thus acts in the first step only, while held,
        // throttle and run stay until the test changes them.
        controls.pressed = 0;
        controls.sit = 0;
    }
    void run(float seconds, float dt = 1.0f / 60.0f) {
        // Rounded, because 0.5 s divided by a float 1/60 may come out just under 30, and cutting
        // it off would lose a step.
        const int n = static_cast<int>(std::lround(seconds / dt));
        for (int i = 0; i < n; ++i) step(dt);
    }
};

}  // namespace korvale::testing
