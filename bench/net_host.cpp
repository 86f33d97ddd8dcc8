// A network host with two clients over the in-process link and 64 actors walking circles among them.
//
// BM_NetHostPlay runs 20 s of play (60 frames a second) per iteration; the clients acknowledge every
// bit snapshot. It reports the bytes of game messages each player received per second, the 12,500 B/s
// goal beside them, and the byte rate the rate choice set for each client.
// BM_HostTick times `Host::tick` alone with both clients due, per due client.

#include "support/busy_scene.h"

#include "app/local_link.h"
#include "game/host/host.h"

#include <benchmark/benchmark.h>

#include <set>
#include <string>
#include <vector>

namespace korvale {
namespace {

using namespace busy_scene;

// The host, its two clients and the circling actors.
struct Play {
    LocalLink link;
    std::vector<Circler*> circlers;  // before the host, which is made with them
    Host host;
    std::vector<std::unique_ptr<Transport>> clients;
    std::vector<std::uint64_t> ids;  // connection ids, as the host has them
    std::vector<std::uint64_t> bytes;  // received by each client

    Play() : host(Host::make(make_world(circlers), link.host(), 0, false)) {
        for (int c = 0; c < 2; ++c) {
            clients.push_back(link.connect());
            host.handle_clients(frame, 60);
        }
        for (const auto& [id, client] : host.clients) ids.push_back(id);
        for (std::size_t c = 0; c < ids.size(); ++c) host.joined(ids[c], static_cast<std::uint32_t>(c));
        bytes.assign(clients.size(), 0);
    }

    void move_actors() { busy_scene::move_actors(circlers, host.now()); }

    // Each client takes what arrived and acknowledges the newest snapshot with the 32 before it.
    void drain() {
        for (std::size_t c = 0; c < clients.size(); ++c) bytes[c] += busy_scene::drain(*clients[c]);
    }

    void frames(int n) {
        for (int i = 0; i < n; ++i) {
            move_actors();
            host.handle_clients(frame, 60);
            drain();
        }
    }
};

void BM_NetHostPlay(benchmark::State& state) {
    double per_player = 0.0;
    std::vector<float> byte_rates;
    for (auto _ : state) {
        state.PauseTiming();
        Play play;
        state.ResumeTiming();
        play.frames(play_frames);
        double total = 0.0;
        for (const std::uint64_t b : play.bytes) total += static_cast<double>(b);
        per_player = total / static_cast<double>(play.bytes.size()) / (play_frames * frame);
        byte_rates.clear();
        for (const std::uint64_t id : play.ids) byte_rates.push_back(play.host.clients.at(id).byte_rate);
    }
    state.counters["bytes_per_player_s"] = per_player;
    state.counters["goal_bytes_s"] = goal_bytes_per_second;
    for (std::size_t c = 0; c < byte_rates.size(); ++c)
        state.counters["byte_rate_client" + std::to_string(c)] = byte_rates[c];
}

void BM_HostTick(benchmark::State& state) {
    Play play;
    play.frames(120);  // past the first full snapshots
    const std::set<std::uint64_t> due(play.ids.begin(), play.ids.end());
    double time = play.host.now();
    for (auto _ : state) {
        time += 1.0 / 30.0;
        play.host.world.shared_values.clock = time;
        play.move_actors();
        play.host.tick(due);
        state.PauseTiming();
        play.drain();
        play.host.transport->update([](std::uint64_t) { return true; });
        for (auto& [id, client] : play.host.clients) client.sees.budget = 2400.0f;  // as the refill keeps it
        state.ResumeTiming();
    }
    // Seconds per due client (printed with its prefix: "44u" is 44 us).
    state.counters["per_due_client"] = benchmark::Counter(
        static_cast<double>(due.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_NetHostPlay)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_HostTick)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korvale
