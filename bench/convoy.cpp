// Convoy AI: one drive of the 3 convoy members (the tanker leading, two escorts at their gaps on the
// road) and 10 raiders of two groups hunting the tanker across 300 box solids, planning their routes
// as groups; beside the same 13 drivers only braking (what an AI actor without a behaviour gets),
// against the 4.17 ms of a 240 Hz step. Also building the road and one `track` on it.

#include "assets/map_asset.h"
#include "code/registry.h"
#include "code/values.h"
#include "content/Code/AI/ConvoyRoute.h"
#include "grid/ground.h"
#include "grid/solid_set.h"
#include "input/controls.h"
#include "physics/solid.h"

#include <benchmark/benchmark.h>
#include <glm/gtc/matrix_transform.hpp>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace korvale {
namespace {

using content::ConvoyRoute;
using content::RoadPoint;

float flat(float, float, std::uint32_t, const Params&) {
    return 0.0f;
}

// The heading angle becomes a unit vector in the ground plane, with 0 facing +z and a quarter turn
// facing +x. Height stays 0 to match the flat ground the convoy is built on.
MotionSample on_road(const ConvoyRoute& road, float s, float speed) {
    const RoadPoint p = road.point_at(s);
    const float h = road.heading_at(s);
    return {
        .position = Vec3(p.x, 0.0f, p.z), .heading = Vec3(std::sin(h), 0.0f, std::cos(h)), .speed = speed};
}

struct Driven {
    std::string name = {};
    std::unique_ptr<AiBehaviour> ai = {};
    FieldValues fields = {};
    MotionSample pose = {};
};

// The set is optional because it can only be built after the constructor has filled solids. The
// poses stay fixed after construction; what carries over from one drive_all to the next is the
// clock, the shared memory and each driver's own behaviour.
struct Convoy {
    grid::Ground ground = grid::Ground::from_generator(TerrainGeneratorEntry{.name = "flat", .height = flat},
                                                       MapAsset{.terrain_size = 2600.0f});
    std::vector<Solid> solids;
    std::optional<grid::SolidSet> set;
    SharedValues shared;
    SharedAiState memory;
    std::vector<Driven> driven;
    std::vector<ActorView> views;

    explicit Convoy(bool thinking) {
        const ConvoyRoute road = ConvoyRoute::build(2.5f);
        // 300 rocks scattered beside the road's first kilometre, off its carriageways.
        for (int i = 0; i < 300; ++i) {
            // One rock every 3 units of road, from 40 to 937 past the yard.
            const float s = road.yards[1] + 40.0f + 3.0f * static_cast<float>(i);
            const MotionSample at = on_road(road, s, 0.0f);
            // Even rocks go to one side and odd ones to the other, 12 to 36 from the road's line:
            // rock 8 gets +1 * (12 + 1 * 4) = 16, rock 9 gets -20.
            const float side = (i % 2 == 0 ? 1.0f : -1.0f) * (12.0f + static_cast<float>(i % 7) * 4.0f);
            // (-z, x) is the heading turned a quarter in the plane, so side measures straight
            // across the road. The y this gives is dropped: the box below is placed at height 1.
            const Vec3 centre = at.position + Vec3(-at.heading.z, 1.0f, at.heading.x) * side;
            solids.push_back(Solid::new_box(glm::translate(Mat4(1.0f), Vec3(centre.x, 1.0f, centre.z)),
                                            Vec3(0.0f), Vec3(1.5f))
                                 .value());
        }
        set.emplace(grid::SolidSet::all(ground, solids, nullptr));
        // Both modes read the parameter list from this entry, so "Convoy" has to be registered for
        // the braking run too.
        const AiBehaviourEntry* entry = code::find_ai_behaviour("Convoy");
        const auto add = [&](std::string name, MotionSample pose, FieldValues set_fields) {
            Driven d{.name = std::move(name), .pose = pose};
            // Without thinking the pointer stays null, which is what drive_all tests to choose
            // plain braking.
            if (thinking) d.ai = entry->entry();
            // Defaults go in first so that the caller's fields, assigned after them, replace those
            // of the same name.
            for (const ParamSpec& spec : entry->params)
                d.fields.insert_or_assign(std::string(spec.name), spec.default_value);
            for (auto& [key, value] : set_fields) d.fields.insert_or_assign(key, value);
            driven.push_back(std::move(d));
        };
        const float s = road.yards[1] + 200.0f;
        add("Convoy_Tanker", on_road(road, s, 10.0f), {});
        // Each escort starts exactly at the gap it is given, 28 ahead or behind, so the formation
        // is already closed on the first drive.
        add("Convoy_Lead", on_road(road, s + 28.0f, 10.0f),
            {{"leader", PropValue("Convoy_Tanker")},
             {"gap", PropValue(28.0f)},
             {"enemies", PropValue("Raider")}});
        add("Convoy_Rear", on_road(road, s - 28.0f, 10.0f),
            {{"leader", PropValue("Convoy_Tanker")},
             {"gap", PropValue(-28.0f)},
             {"enemies", PropValue("Raider")}});
        for (int i = 0; i < 10; ++i) {
            // Raiders stand 150 to 375 further along the road than the tanker, then 60, 70 or 80
            // aside in world x: raider 4 is 250 along and 70 aside.
            const MotionSample at = on_road(road, s + 150.0f + 25.0f * static_cast<float>(i), 0.0f);
            const Vec3 off(60.0f + 10.0f * static_cast<float>(i % 3), 0.0f, 0.0f);
            add((i < 5 ? "RaiderA_" : "RaiderB_") + std::to_string(i),
                MotionSample{.position = at.position + off, .heading = Vec3(0, 0, 1), .speed = 8.0f},
                {{"prey", PropValue("Convoy_Tanker")}, {"friends", PropValue("Raider")}});
        }
        // Taken once all drivers are added, in the same order, since drive_all pairs views[i] with
        // driven[i].
        for (const Driven& d : driven) views.push_back(ActorView{.name = d.name, .motion = d.pose});
    }

    void drive_all(benchmark::State& state) {
        for (std::size_t i = 0; i < driven.size(); ++i) {
            Driven& d = driven[i];
            AiContext view;
            view.self = views[i];
            for (std::size_t j = 0; j < views.size(); ++j) {
                // A driver is left out of its own list, so each sees the 12 others.
                if (j != i) view.others.push_back(views[j]);
            }
            view.world = &*set;
            view.shared_values = &shared;
            view.shared_ai_state = &memory;
            view.clock = shared.clock;
            view.dt = 1.0f / 60.0f;
            Controls c;
            if (d.ai) {
                c = d.ai->drive(d.pose, view, ClassFields(d.fields));
            } else {
                c.brake = 1.0f;
            }
            benchmark::DoNotOptimize(c);
        }
        // The clock moves once per pass, after the last driver, so all 13 drivers of a pass read
        // the same time.
        shared.clock += 1.0 / 60.0;
        (void)state;
    }
};

void BM_ConvoyDrives(benchmark::State& state) {
    Convoy convoy(state.range(0) != 0);
    for (auto _ : state) convoy.drive_all(state);
    // An item is one driver's turn, so a pass counts 13 and the rate compares single drives.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(convoy.driven.size()));
}
BENCHMARK(BM_ConvoyDrives)->Arg(1)->Arg(0)->ArgName("thinking")->Unit(benchmark::kMicrosecond);

void BM_ConvoyRouteBuild(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(ConvoyRoute::build(2.5f));
}
BENCHMARK(BM_ConvoyRouteBuild)->Unit(benchmark::kMicrosecond);

void BM_ConvoyRouteTrack(benchmark::State& state) {
    const ConvoyRoute road = ConvoyRoute::build(2.5f);
    // The point lies on the road at 700 while track is handed 698, a difference of 2 along the
    // road. Road and point are made before the loop, so only the call is timed.
    const MotionSample at = on_road(road, 700.0f, 0.0f);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            road.track(698.0f, at.position.x, at.position.z, at.heading.x, at.heading.z));
    }
}
BENCHMARK(BM_ConvoyRouteTrack)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korvale
