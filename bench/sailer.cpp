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
#include "bench/support/dunes_fleet.h"
#include "code/factory_context.h"
#include "code/registry.h"
#include "code/tick_context.h"
#include "code/values.h"
#include "game/meshes/index_content_host.h"
#include "game/meshes/mesh_cache.h"
#include "mesh_asset/mesh_asset.h"
#include "skeleton/skeleton.h"

#include <benchmark/benchmark.h>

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

void run_fleet(benchmark::State& state, std::string_view module, const FieldValues& fields) {
    if (!bench::dunes_ground()) {
        state.SkipWithError("content/Maps/Dunes.map.ron doesn't load");
        return;
    }
    MeshCache cache;
    std::vector<std::string> problems;
    IndexContentHost host(bundled(), cache, problems);
    SharedValues wind{.wind_heading = 0.6f, .wind_speed = 9.0f};
    bench::DunesFleet fleet(host, module, fields, bench::FleetLayout{.count = 32, .per_row = 8, .spacing = 15.0f, .first_yaw = -65.0f});
    fleet.wind = &wind;
    if (!problems.empty()) {
        state.SkipWithError(problems.front().c_str());
        return;
    }
    bench::run_fleet(state, fleet);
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
