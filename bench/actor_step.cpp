// One actor step of a host's world: 500 actors with fake modules (bodies, tractors towing trailers,
// buses with riders) and 64 players with pending input, with and without the housekeeping tick,
// beside an empty world's step. The budget is one step at 240 Hz: 4.17 ms.

#include "../tests/game/world/step_doubles.h"

#include <benchmark/benchmark.h>

#include <string>

namespace korvale {
namespace {

using step_test::FakeModule;
using step_test::StepWorld;

constexpr int actor_count = 500;
constexpr int player_count = 64;
constexpr float step = 1.0f / 240.0f;

void build(StepWorld& w) {
    w.journal.reset();  // no call log while measuring
    int made = 0;
    // 20 tractors with trailers.
    for (int i = 0; i < 20; ++i, made += 2) {
        const Vec3 at(float(i % 5) * 40.0f, 0.0f, float(i / 5) * 40.0f);
        const ActorHandle tractor = w.add("tractor" + std::to_string(i),
                                          FakeModule::Script{.mass = 4000.0f, .body_radius = 2.0f,
                                                             .tow_point = Vec3(0, 0, -3), .speed = 5.0f},
                                          at);
        const ActorHandle trailer = w.add("trailer" + std::to_string(i),
                                          FakeModule::Script{.body_radius = 2.0f, .tow_load = Vec3(0, -1, 0)},
                                          at - Vec3(0, 0, 5));
        w.actor(trailer).towed_by = tractor;
        w.add_ai(tractor, "horn");
    }
    // 20 buses with two riders each.
    for (int i = 0; i < 20; ++i, made += 3) {
        const Vec3 at(200.0f + float(i % 5) * 30.0f, 0.0f, float(i / 5) * 30.0f);
        const ActorHandle bus = w.add("bus" + std::to_string(i),
                                      FakeModule::Script{.body_radius = 2.5f,
                                                         .seats = {Seat{.name = "driver"}, Seat{}, Seat{}}},
                                      at);
        for (std::uint32_t s = 1; s <= 2; ++s) {
            const ActorHandle rider = w.add("rider" + std::to_string(i) + "_" + std::to_string(s),
                                            FakeModule::Script{.hit_box = true, .rides = true}, at);
            w.seat(rider, bus, s);
        }
    }
    // Walkers: the first 64 are players', the rest AI or idle; a crowd in 2 m spacing.
    for (int i = 0; made < actor_count; ++i, ++made) {
        const Vec3 at(float(i % 20) * 2.0f, 0.0f, 200.0f + float(i / 20) * 2.0f);
        const ActorHandle walker = w.add("walker" + std::to_string(i),
                                         FakeModule::Script{.mass = 70.0f, .body_radius = 0.5f, .moves = true}, at);
        if (i < player_count) w.add_player(walker);
        else if (i % 2 == 0) w.add_ai(walker, "wave");
    }
}

void feed(StepWorld& w, int frame) {
    for (std::uint32_t id = 0; id < player_count; ++id) {
        Controls c;
        c.throttle = 1.0f;
        c.steer = (frame + int(id)) % 3 == 0 ? 0.5f : -0.5f;
        if ((frame + int(id)) % 16 == 0) c.pressed = controls::action_bit("jump");
        play::merge_controls(w.world.players, id, c, false);
    }
}

void run(benchmark::State& state, bool populated, bool housekeeping) {
    StepWorld w;
    if (populated) build(w);
    for (Actor& actor : w.world.actors.actors()) static_cast<FakeModule&>(*actor.modules[0].module).keep_seen = false;
    int frame = 0;
    for (auto _ : state) {
        feed(w, frame++);
        w.world.housekeeping_clock = housekeeping ? 1.0f / 60.0f : 0.0f;
        w.world.step_actors(step);
        w.world.happenings.clear();
        w.world.host_part.refusals.clear();
    }
    state.counters["percent_of_240hz_step"] = benchmark::Counter(
        4.17e-5, benchmark::Counter::kIsIterationInvariantRate |
                                                                benchmark::Counter::kInvert);
    state.counters["actors"] = double(w.world.actors.actors().size());
}

void BM_StepActorsHousekeeping(benchmark::State& state) { run(state, true, true); }
void BM_StepActorsNoHousekeeping(benchmark::State& state) { run(state, true, false); }
void BM_StepActorsEmptyWorld(benchmark::State& state) { run(state, false, true); }

BENCHMARK(BM_StepActorsHousekeeping)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StepActorsNoHousekeeping)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StepActorsEmptyWorld)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korvale

