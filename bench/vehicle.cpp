// One 1/240 s step of 50 vehicles on the Dunes ground among 40 solids, driving and steering in
// circles over the camp and the dunes around it, beside 50 bare characters' ticks on the same ground
// in the same program; and one vehicle's factory (its 720 settling steps). The counter "share" is the
// step's time as a share of the 4.17 ms it simulates.

#include "assets/map_asset.h"
#include "code/factory_context.h"
#include "code/registry.h"
#include "code/tick_context.h"
#include "grid/ground.h"
#include "mesh_asset/mesh_data.h"
#include "physics/solid.h"

#include <benchmark/benchmark.h>
#include <glm/gtc/matrix_transform.hpp>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace korvale {
namespace {

constexpr int count = 50;
constexpr float dt = 1.0f / 240.0f;

// A content host with nothing in it: the vehicles run on the plain tire and their own wheel mesh.
class EmptyHost final : public ContentHost {
public:
    std::uint32_t mesh_slot(std::string_view) override { return 0; }
    std::optional<MeshSkeleton> mesh_skeleton(std::string_view) override { return std::nullopt; }
    std::uint32_t mesh_slot_with(std::string_view, const MeshData&) override { return 1; }
    std::shared_ptr<const TriangleTree> mesh_collision(std::string_view) override { return nullptr; }
    std::shared_ptr<const Tire> tire(std::string_view) const override { return nullptr; }
    std::shared_ptr<const AnimGraphAsset> animation_graph(std::string_view) const override { return nullptr; }
    std::shared_ptr<const ParticleEffect> particle_effect(std::string_view) const override { return nullptr; }
    void warn(std::string) override {}
};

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
    EmptyHost host;
    std::shared_ptr<const grid::Ground> ground = dunes_ground();
    std::vector<Solid> solids;
    std::vector<std::unique_ptr<ModuleRuntime>> modules;
    int ticks = 0;

    Fleet(std::string_view module, const FieldValues& fields) {
        for (int i = 0; i < 40; ++i) {
            const float a = 0.157f * static_cast<float>(i);
            const Vec3 at(std::sin(a) * (20.0f + 2.0f * i), world::ground_height(*ground, 0, 0) + 1.0f,
                          std::cos(a) * (20.0f + 2.0f * i));
            solids.push_back(*Solid::new_box(glm::translate(Mat4(1.0f), at), Vec3(0.0f), Vec3(1.5f, 1.5f, 1.5f)));
        }
        const ModuleEntry* entry = code::find_module(module);
        for (int i = 0; i < count; ++i) {
            Transform placement;
            placement.location = Vec3(-60.0f + 12.0f * static_cast<float>(i % 10), 0.0f, -30.0f + 12.0f * static_cast<float>(i / 10));
            placement.rotation.x = 37.0f * static_cast<float>(i);
            const FactoryContext ctx(fields, ground.get(), "bench", "Bench", host, placement);
            modules.push_back(entry->entry(ctx));
        }
    }

    void step() {
        ++ticks;
        const float t = static_cast<float>(ticks) * dt;
        for (std::size_t i = 0; i < modules.size(); ++i) {
            TickContext ctx;
            ctx.dt = dt;
            ctx.ground = ground;
            ctx.solids = &solids;
            ctx.controls.throttle = 1.0f;
            ctx.controls.steer = 0.6f * std::sin(0.4f * t + static_cast<float>(i));
            ctx.controls.aim_direction = Vec3(0.0f, 0.0f, 1.0f);
            modules[i]->tick(ctx);
        }
    }
};

void run(benchmark::State& state, std::string_view module, const FieldValues& fields) {
    if (!dunes_ground()) {
        state.SkipWithError("content/Maps/Dunes.map.ron doesn't load");
        return;
    }
    Fleet fleet(module, fields);
    for (int i = 0; i < 480; ++i) fleet.step();  // under way
    for (auto _ : state) {
        fleet.step();
        benchmark::ClobberMemory();
    }
    state.counters["share"] = benchmark::Counter(static_cast<double>(state.iterations()) / 240.0,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["objects"] = count;
}

void BM_VehicleStep(benchmark::State& state) {
    run(state, "VehicleMovement", {});
}
void BM_CharacterStepBeside(benchmark::State& state) {
    run(state, "CharacterMovement", {});
}
BENCHMARK(BM_VehicleStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CharacterStepBeside)->Unit(benchmark::kMicrosecond);

void BM_VehicleFactorySettle(benchmark::State& state) {
    const std::shared_ptr<const grid::Ground> ground = dunes_ground();
    if (!ground) {
        state.SkipWithError("content/Maps/Dunes.map.ron doesn't load");
        return;
    }
    EmptyHost host;
    const ModuleEntry* entry = code::find_module("VehicleMovement");
    const FieldValues fields;
    Transform placement;
    placement.location = Vec3(40.0f, 0.0f, 60.0f);
    for (auto _ : state) {
        const FactoryContext ctx(fields, ground.get(), "bench", "Bench", host, placement);
        benchmark::DoNotOptimize(entry->entry(ctx));
    }
}
BENCHMARK(BM_VehicleFactorySettle)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korvale
