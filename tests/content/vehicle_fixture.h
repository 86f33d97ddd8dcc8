#pragma once
// A small world for the vehicle tests: a test rig ("Buggy": Body with Steering, Turret, Gun and two
// Muzzles, four Wheel joints and two Hub joints; its clip "Drive" serves the seats), a tire, a stand-in
// particle effect, flat or sloped ground with an optional surface grid, and one vehicle built
// through the registry.

#include "assets/tire.h"
#include "code/actor_contact.h"
#include "code/content_host.h"
#include "code/factory_context.h"
#include "code/registry.h"
#include "code/tick_context.h"
#include "content/Code/Modules/VehicleMovement.h"
#include "grid/actor_solids.h"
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

// Joint indices of "Buggy".
namespace buggy {
inline constexpr std::uint32_t body = 0, steering = 1, turret = 2, gun = 3, muzzle_l = 4, muzzle_r = 5,
                               wheel_fl = 6, wheel_fr = 7, wheel_rl = 8, wheel_rr = 9, hub_fl = 10, hub_fr = 11;
}

inline Skeleton make_buggy() {
    auto j = [](const char* name, std::optional<std::uint32_t> parent, Vec3 at) {
        return Joint{.parent = parent, .rest = {.translation = at}, .name = name};
    };
    Skeleton s;
    s.joints = {
        j("Body", std::nullopt, Vec3(0.0f)),
        j("Steering", 0, Vec3(0.0f, 0.9f, 0.6f)),
        j("Turret", 0, Vec3(0.0f, 1.2f, -0.4f)),
        j("Gun", 2, Vec3(0.0f, 0.3f, 0.0f)),
        j("Muzzle.L", 3, Vec3(0.1f, 0.0f, 1.2f)),
        j("Muzzle.R", 3, Vec3(-0.1f, 0.0f, 1.2f)),
        j("Wheel.FL", 0, Vec3(1.05f, -0.25f, 1.45f)),
        j("Wheel.FR", 0, Vec3(-1.05f, -0.25f, 1.45f)),
        j("Wheel.RL", 0, Vec3(1.05f, -0.25f, -1.45f)),
        j("Wheel.RR", 0, Vec3(-1.05f, -0.25f, -1.45f)),
        j("Hub.FL", 0, Vec3(1.0f, -0.25f, 1.45f)),
        j("Hub.FR", 0, Vec3(-1.0f, -0.25f, 1.45f)),
    };
    s.clips = {Clip{.name = "Drive", .duration = 1.0f}, Clip{.name = "In", .duration = 0.8f}};
    return s;
}

class VehicleHost final : public ContentHost {
public:
    VehicleHost() {
        meshes["Buggy"] = std::make_shared<const Skeleton>(make_buggy());
        tires["Knobby"] = Tire{.radius = 0.45f, .width = 0.3f, .stiffness = 400.0f, .damping = 4.0f, .max_squish = 0.05f};
    }

    std::uint32_t mesh_slot(std::string_view) override { return 3; }
    std::optional<MeshSkeleton> mesh_skeleton(std::string_view name) override {
        const auto it = meshes.find(std::string(name));
        if (it == meshes.end()) return std::nullopt;
        return MeshSkeleton{.slot = 5, .skeleton = it->second};
    }
    std::uint32_t mesh_slot_with(std::string_view name, const MeshData&) override {
        generated.push_back(std::string(name));
        return 9;
    }
    std::shared_ptr<const TriangleTree> mesh_collision(std::string_view) override { return nullptr; }
    std::shared_ptr<const Tire> tire(std::string_view name) const override {
        const auto it = tires.find(std::string(name));
        return it == tires.end() ? nullptr : std::make_shared<const Tire>(it->second);
    }
    std::shared_ptr<const AnimGraphAsset> animation_graph(std::string_view) const override { return nullptr; }
    std::shared_ptr<const ParticleEffect> particle_effect(std::string_view name) const override {
        if (name != "Puff") return nullptr;
        return std::shared_ptr<const ParticleEffect>(dummy, reinterpret_cast<const ParticleEffect*>(dummy.get()));
    }
    void warn(std::string text) override { warnings.push_back(std::move(text)); }

    std::map<std::string, std::shared_ptr<const Skeleton>> meshes;
    std::map<std::string, Tire> tires;
    std::shared_ptr<int> dummy = std::make_shared<int>(0);  // stands in for a particle effect
    std::vector<std::string> warnings;
    std::vector<std::string> generated;
};

// A 200 m square generator ground whose height is slope x x.
inline std::shared_ptr<grid::Ground> vehicle_ground(float slope, float half = 100.0f) {
    auto ground = std::make_shared<grid::Ground>();
    const std::uint64_t n = static_cast<std::uint64_t>(half) + 1;
    ground->half_extent = half;
    ground->grid_size = n;
    ground->heights.resize(n * n);
    for (std::uint64_t iz = 0; iz < n; ++iz) {
        for (std::uint64_t ix = 0; ix < n; ++ix)
            ground->heights[ix + iz * n] = slope * (2.0f * static_cast<float>(ix) - half);
    }
    return ground;
}

// Gives a ground one surface type over its whole square: 4 m cells of `colour` and the named "dust".
inline void add_surface(grid::Ground& ground, Vec3 colour, float dust) {
    const std::uint64_t cells = static_cast<std::uint64_t>(ground.half_extent * 2.0f / 4.0f);
    ground.surface_types = {SurfaceType{.name = "sand", .color = colour, .values = {{"dust", dust}}}};
    ground.surface_columns = ground.surface_rows = cells;
    ground.surface_cell_origin = Vec2(-ground.half_extent);
    const auto byte = [](float c) { return static_cast<std::uint32_t>(std::lround(c * 255.0f)); };
    ground.surface_cells.assign(cells * cells, byte(colour.r) | byte(colour.g) << 8 | byte(colour.b) << 16);
}

// The class fields of the test buggy: the rig, its tire and a gunner's seat; `extra` overrides or adds.
inline FieldValues buggy_fields(FieldValues extra = {}) {
    FieldValues f{{"rig", PropValue("Buggy")},
                  {"drive_animation", PropValue("Buggy/Drive")},
                  {"gunner_drive_animation", PropValue("Buggy/Drive")}};
    for (auto& [k, v] : extra) f.insert_or_assign(k, v);
    return f;
}

// One vehicle on its ground, ticked as the actor step ticks it.
struct VehicleRun {
    VehicleHost host;
    std::shared_ptr<grid::Ground> ground = vehicle_ground(0.0f);
    std::vector<Solid> solids;
    grid::ActorSolids actors;
    Transform placement = {};
    Controls controls = {};
    std::vector<std::optional<Controls>> riders;
    bool no_fighting = false;
    std::string class_name = "Buggy";
    std::unique_ptr<ModuleRuntime> module;

    content::VehicleMovement& make(const FieldValues& fields) {
        const ModuleEntry* entry = code::find_module("VehicleMovement");
        EXPECT_NE(entry, nullptr);
        const FactoryContext ctx(fields, ground.get(), "buggy_1", class_name, host, placement);
        module = entry->entry(ctx);
        return vehicle();
    }
    content::VehicleMovement& vehicle() { return static_cast<content::VehicleMovement&>(*module); }

    TickContext context(float dt) {
        TickContext ctx;
        ctx.controls = controls;
        ctx.dt = dt;
        ctx.ground = ground;
        ctx.solids = &solids;
        ctx.actor_shapes = &actors;
        ctx.rider_controls = riders;
        ctx.no_fighting = no_fighting;
        return ctx;
    }
    void step(float dt = 1.0f / 60.0f) {
        TickContext ctx = context(dt);
        module->tick(ctx);
    }
    void run(float seconds, float dt = 1.0f / 60.0f) {
        const int n = static_cast<int>(std::lround(seconds / dt));
        for (int i = 0; i < n; ++i) step(dt);
    }
    // A gunner aiming along `direction` in seat 1, firing or not.
    void man_gun(Vec3 direction, bool fire) {
        Controls gunner;
        gunner.aim_direction = direction;
        gunner.fire = fire ? 1 : 0;
        riders = {std::nullopt, gunner};
    }
    // Another actor at index 1 with a sphere of `radius` at `centre`.
    void add_actor(Vec3 centre, float radius = 0.4f) {
        actors.ranges = {{0, 0}, {0, 1}};
        actors.solids = {Solid::new_sphere(centre, radius)};
        actors.bounds = {grid::ActorBounds{}, grid::ActorBounds{.present = 1, .centre = centre, .radius = radius}};
    }
};

}  // namespace korvale::testing
