// The frame render on the machine's Vulkan driver: the bundled desert map's ground (its Dunes
// generator over 1024 m, drawn in 128 m batches) under its own sky and fog with 200 meshes, 1,000
// particles and 200 interface quads standing in for a HUD screen, beside the empty frame of the same
// 640 x 360 target, each as the scene's build from the world, the renderer's CPU work, recording and
// the GPU until idle. Each frame reports the draws, triangles and passes it handed the driver.
// `BM_DunesOverEmpty` draws the two frames in turn and gives their ratio, so a busy machine slows
// both alike; `BM_DunesFrameFullGround` is the Dunes frame with every batch at its full mesh.
// CPU skinning of 10,000 vertices is measured beside a plain copy of the same vertices (the floor).
#include "assets/map_asset.h"
#include "code/registry.h"
#include "game/scene/frame_scene.h"
#include "game/world/world.h"
#include "grid/ground.h"
#include "particles/particles.h"
#include "renderer/frame.h"
#include "renderer/ui_quads.h"
#include "support/offscreen.h"
#include "skeleton/skeleton.h"
#include "ui/media/ui_media.h"

#include <benchmark/benchmark.h>

#include <glm/gtc/matrix_transform.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>

namespace korvale {
namespace {

using Bench = offscreen::Target;

Bench* bench() {
    static std::optional<Bench> b = offscreen::make_target(640, 360);
    return b ? &*b : nullptr;
}

constexpr float camp_height = -4.759f;  // the level camp at the map's centre

struct DunesWorld {
    World world;
    std::vector<ParticleSystem> particles;
    UiMedia media{UiMedia::PathMap{}, UiMedia::PathMap{}};
    ProjectSettings settings;
    UiQuadList hud;
};

DunesWorld& dunes_world(Renderer& r) {
    static DunesWorld s = [&] {
        DunesWorld sc;
        const std::filesystem::path path = std::filesystem::path(KORVALE_SOURCE_DIR) / "content/Maps/Dunes.map.ron";
        Result<MapAsset> map = MapAsset::load(path);
        if (!map) std::abort();
        auto ground = std::make_shared<const grid::Ground>(grid::Ground::for_map(map.value(), nullptr));
        (void)r.set_map(*ground);
        sc.world.ground = ground;
        sc.world.map.environment = map.value().environment;
        MeshBuilder box;
        box.add_box(Mat4(1.0f), Vec3(0.5f), Vec3(0.6f, 0.5f, 0.4f));
        MeshData mesh{.vertices = box.vertices, .indices = box.indices};
        auto gm = GpuMesh::upload(r, mesh);
        if (gm) r.set_gpu_mesh(0, std::move(*gm));
        for (int i = 0; i < 200; ++i) {
            WorldObject o;
            o.placement = glm::translate(Mat4(1.0f), Vec3(float(i % 20) * 3.0f - 30.0f, camp_height + 1.0f,
                                                          -10.0f - float(i / 20) * 4.0f));
            o.mesh = 0;
            sc.world.objects.push_back(std::move(o));
        }
        auto effect = std::make_shared<ParticleEffect>();
        effect->emitters[0].max = 1000;
        std::uint32_t made = 0;
        ParticleSystem ps = ParticleSystem::make(effect, made);
        ps.particles.assign(1, {});
        for (int i = 0; i < 1000; ++i) {
            Particle p;
            p.position = {float(i % 40) - 20.0f, camp_height + float(i % 7), -15.0f - float(i / 40)};
            p.age = 0.5f;
            p.lifetime = 2.0f;
            p.seed = std::uint16_t(i);
            ps.particles[0].push_back(p);
        }
        ps.centre = {0, camp_height + 3.0f, -30};
        ps.radius = 30.0f;
        sc.particles.push_back(std::move(ps));
        for (int i = 0; i < 200; ++i) {
            UiQuad q;
            q.rect = {float(i % 20) * 30.0f, float(i / 20) * 30.0f, float(i % 20) * 30.0f + 20.0f, float(i / 20) * 30.0f + 8.0f};
            q.color = {1, 1, 1, 0.7f};
            sc.hud.push_back(q);
        }
        return sc;
    }();
    return s;
}

// One frame of the Dunes world (`full`) or of the empty one, drawn and waited for.
bool draw_frame(Bench& b, DunesWorld& s, bool full) {
    Renderer& r = b.renderer;
    static World empty;
    scene::SceneState kept;
    scene::SceneInputs in{.world = full ? &s.world : &empty,
                          .settings = &s.settings,
                          .camera = {.eye = {0, camp_height + 3.5f, 8}, .look_at = {0, camp_height + 1.5f, -20}, .fov = 60.0f, .dither = 1},
                          .view = renderer::frame_view(r),
                          .media = &s.media,
                          .particles = full ? &s.particles : nullptr,
                          .grid_cells = renderer::take_grid_cells(r)};
    scene::FrameScene built = scene::build_frame_scene(kept, in);
    renderer::PreparedFrame frame = prepare_frame(r, std::move(built.scene), s.settings);
    if (full) {
        frame.low_quads = s.hud;
        update_ui_textures(r, frame.low_quads, {});
        std::vector<std::uint64_t> none;
        frame.plan = renderer::plan_frame(!frame.particles.ranges.empty(), false, frame.low_quads.size(), none, 0);
    }
    return !record_frame(r, frame, b.view).failed() && !r.gpu.queue.wait_idle().failed();
}

void count_frame(benchmark::State& state, const renderer::FrameCounts& c) {
    state.counters["draws"] = double(c.draws);
    state.counters["triangles"] = double(c.triangles);
    state.counters["passes"] = double(c.passes);
}

// The map's batches swapped out for the empty frame (it draws no ground) and back in afterwards.
class GroundAside {
public:
    GroundAside(Renderer& r, bool aside) : r_(r), aside_(aside) {
        if (aside_) std::swap(kept_, r_.map_batches);
    }
    ~GroundAside() {
        if (aside_) std::swap(kept_, r_.map_batches);
    }

private:
    Renderer& r_;
    bool aside_;
    std::vector<MapMeshBatch> kept_;
};

// The device with the Dunes world made, or none with the benchmark skipped.
Bench* ready(benchmark::State& state) {
    Bench* b = bench();
    if (!b) state.SkipWithError("no Vulkan device");
    else (void)dunes_world(b->renderer);
    return b;
}

void run_frame(benchmark::State& state, bool full) {
    Bench* b = ready(state);
    if (!b) return;
    DunesWorld& s = dunes_world(b->renderer);
    const GroundAside aside(b->renderer, !full);
    for (auto _ : state) {
        if (!draw_frame(*b, s, full)) {
            state.SkipWithError("the frame failed");
            break;
        }
    }
    count_frame(state, b->renderer.frame_counts);
}

void BM_DunesFrame(benchmark::State& state) {
    run_frame(state, true);
}
BENCHMARK(BM_DunesFrame)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_EmptyFrame(benchmark::State& state) {
    run_frame(state, false);
}
BENCHMARK(BM_EmptyFrame)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The two frames in turn, each timed on its own: their means and the ratio.
void BM_DunesOverEmpty(benchmark::State& state) {
    Bench* b = ready(state);
    if (!b) return;
    DunesWorld& s = dunes_world(b->renderer);
    using Clock = std::chrono::steady_clock;
    std::chrono::duration<double, std::milli> dunes{0}, empty{0};
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        bool drawn = draw_frame(*b, s, true);
        const Clock::time_point middle = Clock::now();
        {
            const GroundAside aside(b->renderer, true);
            drawn = drawn && draw_frame(*b, s, false);
        }
        empty += Clock::now() - middle;
        dunes += middle - start;
        if (!drawn) {
            state.SkipWithError("the frame failed");
            break;
        }
    }
    const double n = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["dunes_ms"] = dunes.count() / n;
    state.counters["empty_ms"] = empty.count() / n;
    state.counters["ratio"] = empty.count() > 0.0 ? dunes.count() / empty.count() : 0.0;
}
BENCHMARK(BM_DunesOverEmpty)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The Dunes frame with every batch drawn from its full mesh: what the coarser forms save.
void BM_DunesFrameFullGround(benchmark::State& state) {
    Bench* b = ready(state);
    if (!b) return;
    std::vector<std::vector<MapBatchLevel>> levels;
    for (MapMeshBatch& batch : b->renderer.map_batches) levels.push_back(std::exchange(batch.coarser, {}));
    run_frame(state, true);
    for (std::size_t k = 0; k < levels.size(); ++k) b->renderer.map_batches[k].coarser = std::move(levels[k]);
}
BENCHMARK(BM_DunesFrameFullGround)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

struct SkinData {
    std::vector<MeshVertex> vertices;
    std::vector<VertexSkin> skin;
    std::vector<Mat4> matrices;
};

const SkinData& skin_data() {
    static const SkinData d = [] {
        SkinData s;
        for (int i = 0; i < 10000; ++i) {
            s.vertices.push_back({.position = {float(i % 100), float(i / 100), 0}, .normal = {0, 0, 1}});
            s.skin.push_back({{std::uint16_t(i % 30), std::uint16_t((i + 7) % 30), 0, 0}, {0.6f, 0.4f, 0, 0}});
        }
        for (int j = 0; j < 30; ++j) s.matrices.push_back(glm::rotate(Mat4(1.0f), 0.01f * float(j), Vec3(0, 1, 0)));
        return s;
    }();
    return d;
}

void BM_SkinVertices(benchmark::State& state) {
    const SkinData& d = skin_data();
    std::vector<MeshVertex> out;
    for (auto _ : state) {
        Skeleton::skin_vertices(d.skin, d.vertices, d.matrices, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_SkinVertices)->Unit(benchmark::kMicrosecond);

void BM_CopyVertices(benchmark::State& state) {
    const SkinData& d = skin_data();
    std::vector<MeshVertex> out;
    for (auto _ : state) {
        out.assign(d.vertices.begin(), d.vertices.end());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_CopyVertices)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korvale

