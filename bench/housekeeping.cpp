// The housekeeping tick of a host's world: 500 actors with fake modules, 200 of them AI trucks in
// 40 convoys of five following their leader by name (near and far from the players, so that some
// groups sleep), and 64 players. Measured: one tick (activity refresh, sleeping groups and the AI
// drives with a cheap scripted behaviour) beside the same world's step without the tick, against
// the 4.17 ms of a 240 Hz step; and `rewind::record` with one `rewind::view_at` beside copying the
// current `ActorSolids`.

#include "../tests/game/world/step_doubles.h"
#include "game/world/step_local.h"

#include <benchmark/benchmark.h>

#include <string>

namespace korvale {
namespace {

using step_test::FakeModule;
using step_test::ScriptedAi;
using step_test::StepWorld;

constexpr int actor_count = 500;
constexpr int player_count = 64;
constexpr int convoys = 40;
constexpr int trucks_per_convoy = 5;
constexpr float step = 1.0f / 240.0f;

void build(StepWorld& w) {
    w.journal.reset();  // no call log while measuring
    w.world.map.environment.fog_start = 0.0f;
    w.world.map.environment.fog_end = 600.0f;
    int made = 0;
    for (int c = 0; c < convoys; ++c) {
        // Every fourth convoy drives among the players; the rest are out in the desert.
        const Vec3 start = c % 4 == 0 ? Vec3(float(c) * 5.0f, 0.0f, 50.0f) : Vec3(1000.0f + float(c) * 150.0f, 0.0f, 3000.0f);
        for (int t = 0; t < trucks_per_convoy; ++t, ++made) {
            const std::string name = "truck" + std::to_string(c) + "_" + std::to_string(t);
            const ActorHandle truck = w.add(
                name, FakeModule::Script{.mass = 8000.0f, .body_radius = 2.0f, .hit_box = true, .speed = 8.0f},
                start - Vec3(0.0f, 0.0f, 12.0f * float(t)));
            ScriptedAi::Script script;
            script.controls.throttle = 1.0f;
            if (t > 0) script.leader = "truck" + std::to_string(c) + "_" + std::to_string(t - 1);
            script.skip = CatchUp{.position = start, .direction = Vec3(0.0f, 0.0f, 1.0f)};
            w.actor(truck).driver = AiDriver{.name = "Convoy", .kind = "Scripted",
                                             .behaviour = std::make_unique<ScriptedAi>(script, nullptr)};
        }
    }
    // Walkers: the first 64 are players', the rest stand about; a crowd in 2 m spacing.
    for (int i = 0; made < actor_count; ++i, ++made) {
        const Vec3 at(float(i % 20) * 2.0f, 0.0f, float(i / 20) * 2.0f);
        const ActorHandle walker = w.add("walker" + std::to_string(i),
                                         FakeModule::Script{.mass = 70.0f, .body_radius = 0.5f, .hit_box = true,
                                                            .moves = true},
                                         at);
        if (i < player_count) w.add_player(walker, true);
    }
    for (Actor& actor : w.world.actors.actors()) static_cast<FakeModule&>(*actor.modules[0].module).keep_seen = false;
    // Settle: the groups find their sleep, the hit shapes exist.
    for (int i = 0; i < 240; ++i) w.world.step_actors(step);
}

void BM_HousekeepingTick(benchmark::State& state) {
    StepWorld w;
    build(w);
    for (auto _ : state) {
        w.world.activity_timer = 0.0f;  // the refresh runs in every measured tick: the dearest ones
        step::refresh_activity(w.world);
        step::sleeping_groups(w.world, step);
        step::drive_ai(w.world);
    }
    state.counters["budget_us"] = 1e6 / 240.0;
}
BENCHMARK(BM_HousekeepingTick)->Unit(benchmark::kMicrosecond);

// The tick's three phases apart.
void BM_TickPhase(benchmark::State& state) {
    StepWorld w;
    build(w);
    for (auto _ : state) {
        switch (state.range(0)) {
        case 0:
            w.world.activity_timer = 0.0f;
            step::refresh_activity(w.world);
            break;
        case 1: step::sleeping_groups(w.world, step); break;
        default: step::drive_ai(w.world); break;
        }
    }
    state.SetLabel(state.range(0) == 0 ? "activity refresh" : state.range(0) == 1 ? "sleeping groups" : "AI drives");
}
BENCHMARK(BM_TickPhase)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_StepWithoutTick(benchmark::State& state) {
    StepWorld w;
    build(w);
    for (auto _ : state) {
        w.world.housekeeping_clock = 0.0f;
        w.world.step_actors(step);
        w.world.happenings.clear();
        w.world.host_part.refusals.clear();
    }
    state.counters["budget_us"] = 1e6 / 240.0;
}
BENCHMARK(BM_StepWithoutTick)->Unit(benchmark::kMicrosecond);

void BM_RewindRecordAndView(benchmark::State& state) {
    StepWorld w;
    build(w);
    for (auto _ : state) {
        w.world.shared_values.clock += 1.0 / 60.0;  // a frame is due each time
        rewind::record(w.world);
        benchmark::DoNotOptimize(rewind::view_at(w.world, w.world.shared_values.clock - 0.105));
    }
    state.counters["solids"] = static_cast<double>(w.world.actor_solids.solids.size());
}
BENCHMARK(BM_RewindRecordAndView)->Unit(benchmark::kMicrosecond);

void BM_CopyActorSolids(benchmark::State& state) {
    StepWorld w;
    build(w);
    for (auto _ : state) {
        grid::ActorSolids copy = w.world.actor_solids;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_CopyActorSolids)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korvale

