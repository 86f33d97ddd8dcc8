#pragma once
// A small world for the sand sailer tests: a test sailer rig ("Sailer": Root, Steer, Boom with Belly
// under it, Vane, Rider; clip Flutter), the character test rig ("Rig") whose "Drive" clip serves the
// seat, a rider graph on it ("Rider": lean, airborne, flying), flat or sloped ground, a wind in the
// shared values, and one sailer built through the registry.

#include "anim_graph/anim_graph_asset.h"
#include "character_fixture.h"
#include "code/actor_contact.h"
#include "code/content_host.h"
#include "code/factory_context.h"
#include "code/registry.h"
#include "code/tick_context.h"
#include "code/values.h"
#include "content/Code/Modules/SailMovement.h"
#include "grid/ground.h"
#include "input/controls.h"
#include "mesh_asset/mesh_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace korvale::testing {

// Joint indices of "Sailer".
namespace sailer {
inline constexpr std::uint32_t root = 0, steer = 1, boom = 2, belly = 3, vane = 4, rider = 5;
}

// The belly sits under the boom and the mast leans over its root (a rest turn about +Z), so the turns
// the pose makes must be brought into each joint's parent frame.
inline Skeleton make_sailer(bool with_boom = true) {
    Skeleton s;
    s.joints = {
        joint("Root", std::nullopt, Vec3(0.0f)),
        joint("Steer", 0, Vec3(0.0f, 0.3f, 1.8f)),
        joint(with_boom ? "Boom" : "Spar", 0, Vec3(0.0f, 1.2f, 0.4f)),
        joint("Belly", 2, Vec3(0.0f, 2.5f, -1.2f)),
        joint("Vane", 0, Vec3(0.0f, 6.2f, 0.3f)),
        joint("Rider", 0, Vec3(0.6f, 0.25f, -0.6f)),
    };
    s.joints[2].rest.rotation = glm::angleAxis(0.3f, Vec3(0.0f, 0.0f, 1.0f));
    s.clips = {turn_clip("Flutter", {sailer::belly}, 0.8f, 0.5f)};
    return s;
}

inline const char* const rider_graph = R"(AnimGraphAsset(
    mesh: "Rig",
    params: [
        GraphParam(name: "lean", kind: Float),
        GraphParam(name: "airborne", kind: Bool),
        GraphParam(name: "flying", kind: Bool),
    ],
    states: [
        GraphState(name: "Sail", motion: Clip("Rig/Drive")),
        GraphState(name: "Air", motion: Clip("Rig/Idle"), tag: "airborne"),
    ],
    transitions: [
        Transition(from: "Sail", to: "Air", conditions: [Condition(param: "airborne", test: IsTrue)]),
        Transition(from: "Air", to: "Sail", conditions: [Condition(param: "airborne", test: IsFalse)]),
    ],
    entry: "Sail",
))";

class SailHost final : public ContentHost {
public:
    SailHost() {
        meshes["Sailer"] = std::make_shared<const Skeleton>(make_sailer());
        meshes["NoBoom"] = std::make_shared<const Skeleton>(make_sailer(false));
        meshes["Rig"] = std::make_shared<const Skeleton>(make_rig(false));
        Result<AnimGraphAsset> asset = AnimGraphAsset::deserialize(rider_graph);
        if (!asset.ok()) ADD_FAILURE() << asset.error();
        else graphs["Rider"] = std::make_shared<const AnimGraphAsset>(std::move(*asset));
    }

    std::uint32_t mesh_slot(std::string_view) override { return 0; }
    std::optional<MeshSkeleton> mesh_skeleton(std::string_view name) override {
        const auto it = meshes.find(std::string(name));
        if (it == meshes.end()) return std::nullopt;
        return MeshSkeleton{.slot = 5, .skeleton = it->second};
    }
    // The first mesh made under a name fills its slot; later ones get the same slot.
    std::uint32_t mesh_slot_with(std::string_view name, const MeshData& mesh) override {
        const auto [it, added] = generated.try_emplace(std::string(name), mesh);
        if (added) order.push_back(it->first);
        return 20 + static_cast<std::uint32_t>(std::find(order.begin(), order.end(), it->first) - order.begin());
    }
    std::shared_ptr<const TriangleTree> mesh_collision(std::string_view) override { return nullptr; }
    std::shared_ptr<const Tire> tire(std::string_view) const override { return nullptr; }
    std::shared_ptr<const AnimGraphAsset> animation_graph(std::string_view name) const override {
        const auto it = graphs.find(std::string(name));
        return it == graphs.end() ? nullptr : it->second;
    }
    std::shared_ptr<const ParticleEffect> particle_effect(std::string_view) const override { return nullptr; }
    void warn(std::string text) override { warnings.push_back(std::move(text)); }

    std::map<std::string, std::shared_ptr<const Skeleton>> meshes;
    std::map<std::string, std::shared_ptr<const AnimGraphAsset>> graphs;
    std::map<std::string, MeshData> generated;
    std::vector<std::string> order;
    std::vector<std::string> warnings;
};

// The class fields of a rigged sailer with a rider graph; `extra` overrides or adds.
inline FieldValues sailer_fields(FieldValues extra = {}) {
    FieldValues f{{"mesh", PropValue("Sailer")}, {"rider_graph", PropValue("Rider")},
                  {"drive_animation", PropValue("Rig/Drive")}};
    for (auto& [k, v] : extra) f.insert_or_assign(k, v);
    return f;
}

struct SailWorld {
    SailHost host;
    std::shared_ptr<grid::Ground> ground = sloped_ground(0.0f);
    std::vector<Solid> solids;
    ModuleList modules;
    Transform placement = {};
    Controls controls = {};
    SharedValues wind = {};

    content::SailMovement& add(FieldValues fields = sailer_fields()) {
        const ModuleEntry* entry = code::find_module("SailMovement");
        EXPECT_NE(entry, nullptr);
        const FactoryContext ctx(fields, ground.get(), "sailer_1", "Sailer", host, placement);
        modules.push_back(ActorModule{.name = "SailMovement", .module = entry->entry(ctx)});
        return static_cast<content::SailMovement&>(*modules.back().module);
    }
    // The wind blowing towards `heading` (radians) at `speed` m/s.
    void blow(float heading, float speed) {
        wind.wind_heading = heading;
        wind.wind_speed = speed;
    }
    void step(float dt = 1.0f / 60.0f) {
        for (std::size_t i = 0; i < modules.size(); ++i) {
            TickContext ctx;
            ctx.controls = controls;
            ctx.dt = dt;
            ctx.ground = ground;
            ctx.solids = &solids;
            ctx.modules = &modules;
            ctx.module_index = i;
            ctx.shared_values = &wind;
            modules[i].module->tick(ctx);
        }
    }
    void run(float seconds, float dt = 1.0f / 60.0f) {
        const int n = static_cast<int>(std::lround(seconds / dt));
        for (int i = 0; i < n; ++i) step(dt);
    }
};

}  // namespace korvale::testing
