// One 1/240 s step (4.17 ms of simulation) of 64 NPC shooters among 500 actors and 300 solids: each
// NPC is the bundled walker (its rig and gun clips) with Health and a Shooter whose endless-ammo rifle
// fires at 12 rounds a second at a point among the other actors, beside the same 64 holding their
// fire (raised and aiming, the barrel and line-of-fire casts still made). Timed: the three modules'
// ticks of every NPC (the character's pose update among them); the counter "shooter_us" is the part
// of a step spent in the 64 Shooter ticks alone, "share" the step's time as a share of the 4.17 ms it
// simulates. The rifle's 32 rounds and 2.4 s reload keep each NPC firing about half the time.

#include "anim_graph/anim_graph_asset.h"
#include "assets/content_scan.h"
#include "code/factory_context.h"
#include "code/registry.h"
#include "code/tick_context.h"
#include "code/values.h"
#include "content/Code/Modules/Shooter.h"
#include "game/meshes/index_content_host.h"
#include "game/meshes/mesh_cache.h"
#include "grid/actor_solids.h"
#include "grid/ground.h"
#include "grid/solid_grid.h"
#include "inventory/inventory.h"
#include "mesh_asset/mesh_asset.h"
#include "particles/particle_effect.h"
#include "physics/solid.h"

#include <benchmark/benchmark.h>
#include <glm/gtc/matrix_transform.hpp>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <vector>

namespace korvale {
namespace {

constexpr int shooter_count = 64;
constexpr int actor_count = 500;
constexpr int solid_count = 300;
constexpr float dt = 1.0f / 240.0f;

struct Range {
    ContentIndex index;
    MeshCache cache;
    std::vector<std::string> problems;
    std::shared_ptr<grid::Ground> ground;
    std::vector<Solid> solids;
    grid::SolidGrid solid_grid;
    grid::ActorSolids actors;
    SharedValues shared;
    ItemClass rifle;
    Inventory inventory;
    std::vector<ModuleList> npcs;
    std::vector<ModuleHit> hits;
    std::vector<TickEvent> events;
    std::vector<ShotRecord> shots;
    std::size_t rounds = 0;
    std::chrono::steady_clock::duration shooter_time{};  // in the Shooters' own ticks

    Range() {
        ContentReaders readers;
        readers.anim_graph = anim_graph::read_asset;
        readers.mesh = mesh_asset::read_description;
        readers.particle_effect = particles::read_effect_shared;
        index = assets::scan_content(std::filesystem::path(KORVALE_SOURCE_DIR) / "content", readers);
        IndexContentHost host(index, cache, problems);
        ground = std::make_shared<grid::Ground>();
        ground->half_extent = 200.0f;
        ground->grid_size = 201;
        ground->heights.assign(201 * 201, 0.0f);
        // Walls and crates over the field, a few in every line of fire.
        std::vector<Sphere> spheres;
        for (int i = 0; i < solid_count; ++i) {
            const float x = -90.0f + 6.0f * static_cast<float>(i % 30);
            const float z = 8.0f + 9.0f * static_cast<float>(i / 30);
            const Mat4 at = glm::translate(Mat4(1.0f), Vec3(x, 0.6f, z));
            solids.push_back(*Solid::new_box(at, Vec3(0.0f), Vec3(0.8f, 0.6f, 0.3f)));
            spheres.push_back(solids.back().bounding_sphere());
        }
        solid_grid.rebuild(spheres);
        // Actor 0..63 are the NPCs (their shapes beside them), then the rest standing about.
        for (int i = 0; i < actor_count; ++i) {
            const Vec3 feet = i < shooter_count ? Vec3(-63.0f + 2.0f * i, 0.0f, 0.0f)
                                                : Vec3(-100.0f + 0.45f * (i % 440), 0.0f, 20.0f + 4.0f * (i % 17));
            const std::uint64_t start = actors.solids.size();
            actors.solids.push_back(*Solid::new_box(glm::translate(Mat4(1.0f), feet + Vec3(0.0f, 0.9f, 0.0f)),
                                                    Vec3(0.0f), Vec3(0.3f, 0.9f, 0.3f)));
            actors.ranges.emplace_back(start, start + 1);
            actors.bounds.push_back(grid::ActorBounds{.present = 1, .centre = feet, .radius = 1.0f});
        }
        rifle.name = "Rifle";
        rifle.description = "A rifle.";
        rifle.modules.emplace("Firearm", FieldValues{{"fire_rate", PropValue(12.0f)}});
        inventory.slots = {InventorySlot{.name = "main_hand", .stack = ItemStack{.item = "Rifle"}}};

        const FieldValues character{{"mesh", PropValue("Walker")},
                                    {"anim_graph", PropValue("Walker")},
                                    {"gun_hold_animation", PropValue("Walker/GunHold")},
                                    {"gun_aim_animation", PropValue("Walker/GunAim")}};
        const FieldValues health{{"health", PropValue(100.0f)}};
        const FieldValues shooter{{"endless_ammo", PropValue(true)}};
        for (int i = 0; i < shooter_count; ++i) {
            Transform placement;
            placement.location = Vec3(-63.0f + 2.0f * i, 0.0f, 0.0f);
            ModuleList list;
            for (const auto& [name, fields] :
                 {std::pair{"CharacterMovement", &character}, {"Health", &health}, {"Shooter", &shooter}}) {
                const FactoryContext ctx(*fields, ground.get(), "npc", "Raider", host, placement);
                list.push_back(ActorModule{.name = name, .module = code::find_module(name)->entry(ctx)});
            }
            npcs.push_back(std::move(list));
        }
    }

    void step(bool fire) {
        shared.clock += dt;
        for (std::size_t n = 0; n < npcs.size(); ++n) {
            ModuleList& list = npcs[n];
            TickContext ctx;
            ctx.dt = dt;
            ctx.ground = ground;
            ctx.solids = &solids;
            ctx.solid_grid = &solid_grid;
            ctx.actor_shapes = &actors;
            ctx.shared_values = &shared;
            ctx.modules = &list;
            ctx.own_index = n;
            ctx.wielding = Wielding{.item = rifle.name, .item_class = &rifle};
            ctx.inventory = &inventory;
            ctx.slow_tick_due = true;
            ctx.slow_tick_time = dt;
            ctx.controls.aim = 1;
            ctx.controls.fire = fire ? 1 : 0;
            const float sweep = std::sin(0.4f * static_cast<float>(shared.clock) + 0.1f * static_cast<float>(n));
            ctx.controls.aim_point = Vec3(-63.0f + 2.0f * n + 25.0f * sweep, 1.1f, 40.0f);
            ctx.controls.aim_direction = glm::normalize(*ctx.controls.aim_point - Vec3(-63.0f + 2.0f * n, 1.5f, 0.0f));
            for (std::size_t m = 0; m < list.size(); ++m) {
                ctx.module_index = m;
                const auto start = std::chrono::steady_clock::now();
                list[m].module->tick(ctx);
                if (m == 2) shooter_time += std::chrono::steady_clock::now() - start;
            }
            ModuleRuntime& s = *list[2].module;
            s.take_hits(hits);
            s.take_events(events);
            s.take_shots(shots);
        }
        rounds += shots.size();
        hits.clear();
        events.clear();
        shots.clear();
    }
};

void run(benchmark::State& state, bool fire) {
    Range range;
    for (const std::string& p : range.problems) state.SkipWithError(p.c_str());
    for (int i = 0; i < 240; ++i) range.step(fire);  // armed, raised and firing
    range.rounds = 0;
    range.shooter_time = {};
    for (auto _ : state) {
        range.step(fire);
        benchmark::ClobberMemory();
    }
    state.counters["share"] = benchmark::Counter(static_cast<double>(state.iterations()) / 240.0,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    const double steps = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["shooter_us"] =
        std::chrono::duration<double, std::micro>(range.shooter_time).count() / steps;
    state.counters["rounds_per_step"] =
        static_cast<double>(range.rounds) / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

void BM_ShootersFiring(benchmark::State& state) {
    run(state, true);
}
void BM_ShootersHoldingFire(benchmark::State& state) {
    run(state, false);
}
BENCHMARK(BM_ShootersFiring)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShootersHoldingFire)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korvale
