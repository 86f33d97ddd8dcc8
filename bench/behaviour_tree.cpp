// Tree-driven characters: one drive of 200 townsfolk running the bundled town tree with the real
// townsfolk tasks (each on its own route of markers, all 200 in one another's view), beside 200
// drivers that only brake (what an AI actor without a behaviour gets), against the 4.17 ms of a
// 240 Hz step; a 60 s catch-up of all 200; and the "terrain" start-up stage of the Dunes map at
// 1,024 m and at the bundled 2,600 m.

#include "assets/map_asset.h"
#include "behaviour_tree/bt_runner.h"
#include "code/registry.h"
#include "grid/ground.h"
#include "platform/os/files/read_file.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace korvale {
namespace {

constexpr int walkers = 200;

const std::filesystem::path content_dir = std::filesystem::path(KORVALE_SOURCE_DIR) / "content";

const BehaviourTreeAsset& town_tree() {
    static const BehaviourTreeAsset tree = [] {
        Result<std::vector<std::uint8_t>> bytes = os::read_file_bytes(content_dir / "AI/Townsfolk.bt.ron", 1u << 20);
        if (!bytes) std::abort();
        Result<BehaviourTreeAsset> read = BehaviourTreeAsset::deserialize(
            std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        if (!read) std::abort();
        return std::move(*read);
    }();
    return tree;
}

// 200 walkers in a square of the town, each with a four-marker loop around where it stands, all in
// one another's view.
struct Town {
    std::vector<MarkerSpot> markers;
    std::vector<std::unique_ptr<BtRunner>> runners;
    std::vector<FieldValues> fields;
    std::vector<MotionSample> poses;
    AiContext view;

    Town() {
        for (int i = 0; i < walkers; ++i) {
            const Vec3 home(float(i % 20) * 6.0f, 0.0f, float(i / 20) * 6.0f);
            const std::string route = "Spot_" + std::to_string(i) + "_";
            const Vec3 corners[] = {{0, 0, 0}, {4, 0, 0}, {4, 0, 4}, {0, 0, 4}};
            for (int k = 0; k < 4; ++k) {
                markers.push_back(MarkerSpot{.own_name = route + std::to_string(k + 1),
                                             .next = route + std::to_string((k + 1) % 4 + 1),
                                             .action = k == 2 ? "look" : "",
                                             .position = home + corners[k],
                                             .wait = k == 2 ? 3.0f : 0.0f,
                                             .radius = k == 2 ? 0.35f : 1.0f});
            }
            runners.push_back(std::make_unique<BtRunner>(town_tree(), code::registry(), std::uint32_t(i)));
            fields.push_back(FieldValues{{"route", PropValue(route + "1")}, {"tree", PropValue("Townsfolk")}});
            poses.push_back(MotionSample{.position = home + Vec3(2, 0, -3)});
            ActorView other;
            other.name = "Townsfolk_" + std::to_string(i);
            other.motion = poses.back();
            view.others.push_back(std::move(other));
        }
        view.markers = &markers;
        view.nearest_player = Vec3(500, 0, 500);
        view.dt = 1.0f / 60.0f;
    }
};

void BM_DriveTreeWalkers(benchmark::State& state) {
    Town town;
    for (auto _ : state) {
        for (int i = 0; i < walkers; ++i) {
            Controls controls = town.runners[i]->drive(town.poses[i], town.view, ClassFields(town.fields[i]));
            benchmark::DoNotOptimize(controls);
        }
        town.view.clock += 1.0 / 60.0;
    }
    state.counters["walkers"] = walkers;
}
BENCHMARK(BM_DriveTreeWalkers)->Unit(benchmark::kMicrosecond);

// The peer: a driver without a behaviour only brakes.
void BM_DriveBrakingDefault(benchmark::State& state) {
    std::vector<Controls> out(walkers);
    for (auto _ : state) {
        for (int i = 0; i < walkers; ++i) {
            Controls controls;
            controls.brake = 1.0f;
            out[i] = controls;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["walkers"] = walkers;
}
BENCHMARK(BM_DriveBrakingDefault)->Unit(benchmark::kMicrosecond);

void BM_CatchUpTreeWalkers60s(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Town town;
        town.view.dt = 0.0f;
        state.ResumeTiming();
        for (int i = 0; i < walkers; ++i) {
            std::optional<CatchUp> moved = town.runners[i]->skip(town.poses[i], town.view, ClassFields(town.fields[i]), 60.0f);
            benchmark::DoNotOptimize(moved);
        }
    }
    state.counters["walkers"] = walkers;
}
BENCHMARK(BM_CatchUpTreeWalkers60s)->Unit(benchmark::kMicrosecond);

// The "terrain" start-up stage of the Dunes map at range(0) metres a side.
void BM_DunesTerrainStage(benchmark::State& state) {
    Result<MapAsset> map = MapAsset::load(content_dir / "Maps/Dunes.map.ron");
    if (!map) std::abort();
    map->terrain_size = float(state.range(0));
    for (auto _ : state) {
        grid::Ground ground = grid::Ground::for_map(*map, nullptr);
        benchmark::DoNotOptimize(ground);
    }
    state.counters["terrain_size_m"] = map->terrain_size;
}
BENCHMARK(BM_DunesTerrainStage)->Arg(1024)->Arg(2600)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvale
