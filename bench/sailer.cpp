// The desert's wind props as a frame asks for them: 100 pumpjacks' poses (the 40-step beam search
// and four joint transforms each) and 100 wind turbines' poses, on the bundled rigs, with one step of
// each between frames so every pose interpolates. The counter "per_prop" is the time per prop.
//
// And one 1/240 s step of 32 bundled sand sailers (their surface spheres, rider graph and all) sailing
// and steering in a 9 m/s wind over the Dunes ground among 40 solids, beside 32 vehicles' steps on the
// same ground in the same program. The counter "share" is the step's time as a share of the 4.17 ms
// it simulates.

#include "anim_graph/anim_graph_asset.h"
#include "assets/content_scan.h"
#include "assets/map_asset.h"
#include "code/factory_context.h"
#include "code/registry.h"
#include "code/tick_context.h"
#include "code/values.h"
#include "game/meshes/index_content_host.h"
#include "game/meshes/mesh_cache.h"
#include "grid/ground.h"
#include "mesh_asset/mesh_asset.h"
#include "physics/solid.h"
#include "skeleton/skeleton.h"

#include <benchmark/benchmark.h>
#include <glm/gtc/matrix_transform.hpp>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace korvale {
namespace {

constexpr int count = 100;

const ContentIndex& bundled() {
    static const ContentIndex index = [] {
        ContentReaders readers;
        readers.mesh = mesh_asset::read_description;
        readers.anim_graph = anim_graph::read_asset;
        return assets::scan_content(std::filesystem::path(KORVALE_SOURCE_DIR) / "content", readers);
    }();
    return index;
}

void run(benchmark::State& state, std::string_view module, const FieldValues& fields) {
    MeshCache cache;
    std::vector<std::string> problems;
    IndexContentHost host(bundled(), cache, problems);
    const ModuleEntry* entry = code::find_module(module);
    std::vector<std::unique_ptr<ModuleRuntime>> props;
    for (int i = 0; i < count; ++i) {
        Transform placement;
        placement.location = Vec3(-900.0f + 9.0f * static_cast<float>(i % 10), 0.0f, 9.0f * static_cast<float>(i / 10));
        placement.rotation.x = 23.0f * static_cast<float>(i);
        const FactoryContext ctx(fields, nullptr, "bench", "Bench", host, placement);
        props.push_back(entry->entry(ctx));
    }
    SharedValues wind{.wind_heading = 0.6f, .wind_speed = 9.0f};
    TickContext tick;
    tick.dt = 1.0f / 60.0f;
    tick.shared_values = &wind;
    Pose pose;
    props.front()->pose(0.5f, pose);
    if (!problems.empty() || pose.joints.empty()) {
        state.SkipWithError("the bundled rig doesn't load");
        return;
    }
    for (auto _ : state) {
        for (const auto& p : props) p->tick(tick);
        for (const auto& p : props) {
            p->pose(0.5f, pose);
            benchmark::DoNotOptimize(pose.joints.data());
        }
        benchmark::ClobberMemory();
    }
    state.counters["per_prop"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * count,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_PumpjackPoses(benchmark::State& state) {
    run(state, "Pumpjack", {{"rig", PropValue("Pumpjack")}});
}
void BM_WindTurbinePoses(benchmark::State& state) {
    run(state, "WindTurbine", {{"head", PropValue("WindPump")}});
}
BENCHMARK(BM_PumpjackPoses)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WindTurbinePoses)->Unit(benchmark::kMicrosecond);

constexpr int fleet_size = 32;
constexpr float step_dt = 1.0f / 240.0f;

std::shared_ptr<const grid::Ground> dunes_ground() {
    static const std::shared_ptr<const grid::Ground> ground = [] {
        const Result<MapAsset> map =
            MapAsset::load(std::filesystem::path(KORVALE_SOURCE_DIR) / "content/Maps/Dunes.map.ron");
        if (!map.ok()) return std::shared_ptr<const grid::Ground>();
        return std::make_shared<const grid::Ground>(
            grid::Ground::for_map(map.value(), [](std::string_view) -> Result<MeshData> { return Error{"no meshes"}; }));
    }();
    return ground;
}

struct Fleet {
    MeshCache cache;
    std::vector<std::string> problems;
    IndexContentHost host{bundled(), cache, problems};
    std::shared_ptr<const grid::Ground> ground = dunes_ground();
    std::vector<Solid> solids;
    std::vector<std::unique_ptr<ModuleRuntime>> modules;
    SharedValues wind{.wind_heading = 0.6f, .wind_speed = 9.0f};
    int ticks = 0;

    Fleet(std::string_view module, const FieldValues& fields) {
        for (int i = 0; i < 40; ++i) {
            const float a = 0.157f * static_cast<float>(i);
            const Vec3 at(std::sin(a) * (20.0f + 2.0f * i), world::ground_height(*ground, 0, 0) + 1.0f,
                          std::cos(a) * (20.0f + 2.0f * i));
            solids.push_back(*Solid::new_box(glm::translate(Mat4(1.0f), at), Vec3(0.0f), Vec3(1.5f, 1.5f, 1.5f)));
        }
        const ModuleEntry* entry = code::find_module(module);
        for (int i = 0; i < fleet_size; ++i) {
            Transform placement;
            placement.location = Vec3(-60.0f + 15.0f * static_cast<float>(i % 8), 0.0f, -30.0f + 15.0f * static_cast<float>(i / 8));
            placement.rotation.x = -65.0f + 37.0f * static_cast<float>(i);
            const FactoryContext ctx(fields, ground.get(), "bench", "Bench", host, placement);
            modules.push_back(entry->entry(ctx));
        }
    }

    void step() {
        ++ticks;
        const float t = static_cast<float>(ticks) * step_dt;
        for (std::size_t i = 0; i < modules.size(); ++i) {
            TickContext ctx;
            ctx.dt = step_dt;
            ctx.ground = ground;
            ctx.solids = &solids;
            ctx.shared_values = &wind;
            ctx.controls.throttle = 1.0f;
            ctx.controls.steer = 0.6f * std::sin(0.4f * t + static_cast<float>(i));
            ctx.controls.aim_direction = Vec3(0.0f, 0.0f, 1.0f);
            modules[i]->tick(ctx);
        }
    }
};

void run_fleet(benchmark::State& state, std::string_view module, const FieldValues& fields) {
    if (!dunes_ground()) {
        state.SkipWithError("content/Maps/Dunes.map.ron doesn't load");
        return;
    }
    Fleet fleet(module, fields);
    if (!fleet.problems.empty()) {
        state.SkipWithError(fleet.problems.front().c_str());
        return;
    }
    for (int i = 0; i < 480; ++i) fleet.step();  // under way
    for (auto _ : state) {
        fleet.step();
        benchmark::ClobberMemory();
    }
    state.counters["share"] = benchmark::Counter(static_cast<double>(state.iterations()) / 240.0,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["objects"] = fleet_size;
}

void BM_SailerStep(benchmark::State& state) {
    run_fleet(state, "SailMovement",
              {{"mesh", PropValue("SandSailer")},
               {"rider_graph", PropValue("SandSailerRider")},
               {"drive_animation", PropValue("SandSailerRiders/SailStand")}});
}
void BM_VehicleStepBeside(benchmark::State& state) {
    run_fleet(state, "VehicleMovement", {});
}
BENCHMARK(BM_SailerStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VehicleStepBeside)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korvale
