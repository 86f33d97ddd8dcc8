// One 1/240 s step of 50 vehicles on the Dunes ground among 40 solids, driving and steering in
// circles over the camp and the dunes around it, beside 50 bare characters' ticks on the same ground
// in the same program; and one vehicle's factory (its 720 settling steps). The counter "share" is the
// step's time as a share of the 4.17 ms it simulates.

#include "bench/support/dunes_fleet.h"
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

using bench::dunes_ground;

void run(benchmark::State& state, std::string_view module, const FieldValues& fields) {
    if (!dunes_ground()) {
        state.SkipWithError("content/Maps/Dunes.map.ron doesn't load");
        return;
    }
    EmptyHost host;
    bench::DunesFleet fleet(host, module, fields, bench::FleetLayout{.count = count});
    bench::run_fleet(state, fleet);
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
