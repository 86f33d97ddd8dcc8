// One frame of a local host with one client and 500 actors, beside `World::advance` alone on the same
// world, at the local mirror's period (1/75 s, 13333 us): the client is due every frame, drains what
// it was sent and acknowledges the newest mirror record, so records are packed against a base.

#include "../tests/game/world/step_doubles.h"

#include "app/local_link.h"
#include "game/host/host.h"
#include "game/snapshot/snapshot.h"

#include <benchmark/benchmark.h>

#include <string>

namespace korvale {
namespace {

using step_test::FakeModule;
using step_test::StepWorld;

constexpr int actor_count = 500;
constexpr float frame = 1.0f / 75.0f;

void build(StepWorld& w) {
    w.journal.reset();
    for (int i = 0; i < actor_count; ++i) {
        const Vec3 at(float(i % 25) * 3.0f, 0.0f, float(i / 25) * 3.0f);
        const ActorHandle walker = w.add("walker" + std::to_string(i),
                                         FakeModule::Script{.mass = 70.0f, .body_radius = 0.5f, .moves = true}, at);
        if (i == 0) w.add_player(walker);
        else if (i % 2 == 0) w.add_ai(walker, "wave");
    }
    for (Actor& actor : w.world.actors.actors()) static_cast<FakeModule&>(*actor.modules[0].module).keep_seen = false;
}

// Takes what arrived and acknowledges the newest mirror record.
void drain(Transport& client) {
    std::optional<std::uint32_t> newest;
    for (const Bytes& bytes : client.receive()) {
        Result<ServerMessage> message = ServerMessage::decode(bytes);
        if (!message.ok()) continue;
        if (const auto* mirror = std::get_if<ServerMessage::Mirror>(&message.value().body)) {
            Result<ByteSnapshot> read = snapshot::read_byte_snapshot(mirror->snapshot);
            if (read.ok()) newest = read.value().number;
        }
    }
    if (newest) client.send(0, ClientMessage{.body = ClientMessage::Ack{.snapshot = *newest}}.encode());
}

void BM_HostFrame(benchmark::State& state) {
    StepWorld w;
    build(w);
    LocalLink link;
    Host host = Host::make(std::move(w.world), link.host(), 0, true);
    std::unique_ptr<Transport> client = link.connect();
    client->send(1, ClientMessage{.body = ClientMessage::hello("Player", 0)}.encode());
    for (int i = 0; i < 5; ++i) {
        host.handle_clients(frame, 60);
        drain(*client);
    }
    if (host.clients.empty() || !host.clients.begin()->second.joined()) state.SkipWithError("the client didn't join");
    for (auto _ : state) {
        host.handle_clients(frame, 60);
        drain(*client);
    }
}

void BM_WorldAdvanceAlone(benchmark::State& state) {
    StepWorld w;
    build(w);
    for (auto _ : state) {
        w.world.advance(frame, 60);
        w.world.happenings.clear();
        w.world.host_part.refusals.clear();
    }
}

BENCHMARK(BM_WorldAdvanceAlone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HostFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korvale

