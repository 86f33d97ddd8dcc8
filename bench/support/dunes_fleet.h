#pragma once
// A fleet of one content module's objects stepped at a fixed rate on the Dunes ground among 40
// solids, driving at full throttle and steering in slow waves, for the movement benchmarks; and the
// benchmark loop over it with the counter "share": the step's time as a share of the time it
// simulates.

#include "assets/map_asset.h"
#include "code/content_host.h"
#include "code/factory_context.h"
#include "code/registry.h"
#include "code/tick_context.h"
#include "code/values.h"
#include "grid/ground.h"
#include "mesh_asset/mesh_data.h"
#include "physics/solid.h"

#include <benchmark/benchmark.h>
#include <glm/gtc/matrix_transform.hpp>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

namespace korvale::bench {

// The bundled Dunes map's generated ground, made once; null when the map doesn't load.
inline std::shared_ptr<const grid::Ground> dunes_ground() {
    static const std::shared_ptr<const grid::Ground> ground = [] {
        const Result<MapAsset> map =
            MapAsset::load(std::filesystem::path(KORVALE_SOURCE_DIR) / "content/Maps/Dunes.map.ron");
        if (!map.ok()) return std::shared_ptr<const grid::Ground>();
        return std::make_shared<const grid::Ground>(
            grid::Ground::for_map(map.value(), [](std::string_view) -> Result<MeshData> { return Error{"no meshes"}; }));
    }();
    return ground;
}

// Where the fleet stands: `per_row` objects a row, `spacing` metres apart from (-60, -30), the first
// facing `first_yaw` degrees and each next one 37 degrees on.
struct FleetLayout {
    int count = 50;
    int per_row = 10;
    float spacing = 12.0f;
    float first_yaw = 0.0f;
};

struct DunesFleet {
    std::shared_ptr<const grid::Ground> ground = dunes_ground();
    std::vector<Solid> solids;
    std::vector<std::unique_ptr<ModuleRuntime>> modules;
    SharedValues* wind = nullptr;  // none: still air
    float dt = 1.0f / 240.0f;
    int ticks = 0;

    DunesFleet(ContentHost& host, std::string_view module, const FieldValues& fields, const FleetLayout& layout) {
        for (int i = 0; i < 40; ++i) {
            const float a = 0.157f * static_cast<float>(i);
            const Vec3 at(std::sin(a) * (20.0f + 2.0f * i), world::ground_height(*ground, 0, 0) + 1.0f,
                          std::cos(a) * (20.0f + 2.0f * i));
            solids.push_back(*Solid::new_box(glm::translate(Mat4(1.0f), at), Vec3(0.0f), Vec3(1.5f, 1.5f, 1.5f)));
        }
        const ModuleEntry* entry = code::find_module(module);
        for (int i = 0; i < layout.count; ++i) {
            Transform placement;
            placement.location = Vec3(-60.0f + layout.spacing * static_cast<float>(i % layout.per_row), 0.0f,
                                      -30.0f + layout.spacing * static_cast<float>(i / layout.per_row));
            placement.rotation.x = layout.first_yaw + 37.0f * static_cast<float>(i);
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
            ctx.shared_values = wind;
            ctx.controls.throttle = 1.0f;
            ctx.controls.steer = 0.6f * std::sin(0.4f * t + static_cast<float>(i));
            ctx.controls.aim_direction = Vec3(0.0f, 0.0f, 1.0f);
            modules[i]->tick(ctx);
        }
    }
};

// Two seconds under way, then one step per iteration.
inline void run_fleet(benchmark::State& state, DunesFleet& fleet) {
    for (int i = 0; i < 480; ++i) fleet.step();
    for (auto _ : state) {
        fleet.step();
        benchmark::ClobberMemory();
    }
    state.counters["share"] = benchmark::Counter(static_cast<double>(state.iterations()) * fleet.dt,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["objects"] = static_cast<double>(fleet.modules.size());
}

}  // namespace korvale::bench
