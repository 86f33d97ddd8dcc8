// The map load's renderer work for a 1,024 m height-grid ground (513 x 513 heights): the split into
// 128 m batches with their uploads on the machine's Vulkan driver, plus the occlusion grid, beside
// building that ground itself (the peer). The split alone and the batches' coarser forms, without a
// device, are measured too, and the whole map load on the renderer with the coarser forms uploaded.
#include "code/registry.h"
#include "grid/ground.h"
#include "occlusion/occlusion.h"
#include "renderer/map_batches.h"
#include "support/offscreen.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <optional>

namespace korvale {
namespace {

float dunes(float x, float z, std::uint32_t, const Params&) {
    return 6.0f * std::sin(x * 0.021f) * std::cos(z * 0.017f) + 1.5f * std::sin(x * 0.11f + z * 0.07f);
}
Vec3 sand(const TerrainSample&, const Params&) {
    return {0.8f, 0.7f, 0.5f};
}

const TerrainGeneratorEntry& dunes_entry() {
    static const TerrainGeneratorEntry entry{.name = "Dunes", .height = dunes, .colour = sand};
    return entry;
}

const MapAsset& map() {
    static const MapAsset m{.terrain_size = 1024.0f};
    return m;
}

const grid::Ground& ground() {
    static const grid::Ground g = grid::Ground::from_generator(dunes_entry(), map());
    return g;
}

// An offscreen renderer on the first adapter; none when the machine has no Vulkan driver.
Renderer* renderer() {
    static std::optional<Renderer> r = offscreen::make_renderer(1280, 720);
    return r ? &*r : nullptr;
}

// The renderer, or none with the benchmark skipped.
Renderer* ready(benchmark::State& state) {
    Renderer* r = renderer();
    if (!r) state.SkipWithError("no Vulkan device");
    return r;
}

void BM_BuildGround(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(grid::Ground::from_generator(dunes_entry(), map()));
}
BENCHMARK(BM_BuildGround)->Unit(benchmark::kMillisecond);

void BM_SplitAndOcclusion(benchmark::State& state) {
    const grid::Ground& g = ground();
    for (auto _ : state) {
        benchmark::DoNotOptimize(client::split_map_mesh(g.mesh));
        benchmark::DoNotOptimize(Occlusion::build(g));
    }
}
BENCHMARK(BM_SplitAndOcclusion)->Unit(benchmark::kMillisecond);

void BM_BatchesAndOcclusion(benchmark::State& state) {
    const grid::Ground& g = ground();
    Renderer* r = ready(state);
    if (!r) return;
    for (auto _ : state) {
        auto batches = client::build_map_mesh_batches(*r, g.mesh);
        if (!batches) {
            state.SkipWithError(batches.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(Occlusion::build(g));
        if (r->gpu.queue.wait_idle()) return;
    }
}
BENCHMARK(BM_BatchesAndOcclusion)->Unit(benchmark::kMillisecond);

// The coarser forms of every square, without a device.
void BM_CoarserForms(benchmark::State& state) {
    const grid::Ground& g = ground();
    const std::vector<client::MapMeshCell> cells = client::split_map_mesh(g.mesh);
    for (auto _ : state) {
        for (const client::MapMeshCell& c : cells) benchmark::DoNotOptimize(client::coarser_levels(g, c.x, c.z));
    }
}
BENCHMARK(BM_CoarserForms)->Unit(benchmark::kMillisecond);

// The whole map load on the renderer as the game runs it: batches, their coarser forms, occlusion.
void BM_SetMap(benchmark::State& state) {
    const grid::Ground& g = ground();
    Renderer* r = ready(state);
    if (!r) return;
    for (auto _ : state) {
        if (r->set_map(g) || r->gpu.queue.wait_idle()) {
            state.SkipWithError("the map could not be set");
            return;
        }
    }
}
BENCHMARK(BM_SetMap)->Unit(benchmark::kMillisecond);

// What the loading thread makes ahead at start-up (the squares on all cores, the occlusion grid beside
// them), and then what the main thread is left with: the upload alone.
void BM_PrepareMap(benchmark::State& state) {
    const grid::Ground& g = ground();
    for (auto _ : state) benchmark::DoNotOptimize(client::prepare_map(g));
}
BENCHMARK(BM_PrepareMap)->Unit(benchmark::kMillisecond);

void BM_UploadPreparedMap(benchmark::State& state) {
    const grid::Ground& g = ground();
    Renderer* r = ready(state);
    if (!r) return;
    for (auto _ : state) {
        state.PauseTiming();
        client::PreparedMap prepared = client::prepare_map(g);
        state.ResumeTiming();
        if (client::upload_map(*r, std::move(prepared)) || r->gpu.queue.wait_idle()) {
            state.SkipWithError("the map could not be uploaded");
            return;
        }
    }
}
BENCHMARK(BM_UploadPreparedMap)->Unit(benchmark::kMillisecond);

void BM_OcclusionOnly(benchmark::State& state) {
    const grid::Ground& g = ground();
    for (auto _ : state) benchmark::DoNotOptimize(Occlusion::build(g));
}
BENCHMARK(BM_OcclusionOnly)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvale

