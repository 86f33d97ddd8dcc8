// World::start_map of the bundled Dunes as built (the town's people, the oil crew, the landscape and
// the scattered rocks and wrecks), beside the same map with the landscape's and the scatter's objects
// taken out, in the same run: what the world-building tools' objects cost a map start.
#include "assets/content_scan.h"
#include "behaviour_tree/behaviour_tree.h"
#include "game/world/world.h"
#include "mesh_asset/mesh_asset.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace korvale {
namespace {

const std::filesystem::path bundled_content = std::filesystem::path(KORVALE_SOURCE_DIR) / "content";

bool placed_by_tools(const MapObject& object) {
    const std::string_view name = object.name;
    return name.starts_with("Land_") || name.starts_with("Rock_") || name.starts_with("TankWreck_");
}

World& dunes(bool with_props) {
    static World worlds[2];
    static bool loaded[2] = {false, false};
    World& world = worlds[with_props ? 1 : 0];
    if (loaded[with_props ? 1 : 0]) return world;
    ContentReaders readers;
    readers.mesh = &mesh_asset::read_description;
    readers.behaviour_tree = &behaviour_tree::read_asset;
    world.content = assets::scan_content(bundled_content, readers);
    const Result<MeshData> drawable = world.load_map(bundled_content / "Maps" / "Dunes.map.ron");
    if (!drawable.ok()) {
        std::fprintf(stderr, "Dunes: %s\n", drawable.error().c_str());
        std::exit(1);
    }
    if (!with_props) {
        std::erase_if(world.map.objects, placed_by_tools);
        const Status rebuilt = world.spawn_map_objects();
        if (rebuilt.failed()) std::fprintf(stderr, "Dunes without props: %s\n", rebuilt->text.c_str());
    }
    loaded[with_props ? 1 : 0] = true;
    return world;
}

void start(benchmark::State& state, bool with_props) {
    World& world = dunes(with_props);
    for (auto _ : state) {
        world.start_map();
        benchmark::DoNotOptimize(world.objects.size());
    }
    state.counters["objects"] = static_cast<double>(world.map.objects.size());
}

void BM_DunesStartBuilt(benchmark::State& state) { start(state, true); }
void BM_DunesStartWithoutProps(benchmark::State& state) { start(state, false); }

BENCHMARK(BM_DunesStartBuilt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DunesStartWithoutProps)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvale
