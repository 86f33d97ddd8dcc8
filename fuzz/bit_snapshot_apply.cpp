// The client watch taking bit snapshots from a hostile network host. The input is a list of frames,
// each a u8 count of items and that many u16-length-prefixed items, which the link delivers in that
// frame: an item whose first byte is 0 carries a bit snapshot payload (the rest of the item) and goes
// as a Snapshot message, any other item is a whole host message after its first byte. The world copy
// is built by hand: the player's actor (NetId 10: a moving fake and a bits module), a vehicle with
// two seats (11) and a rider (12); the client is joined as NetId 10 and waits for its own actor.
// Whatever arrives, the watch must not crash, and what it keeps stays within its bounds: views,
// motion samples, waiting happenings, pending module states, the world's happenings; every actor it
// spawned has a view, and an adopted own actor is player 0's.

#include "../tests/game/watch/bit_payloads.h"
#include "../tests/game/watch/scripted_transport.h"
#include "../tests/game/watch/view_module.h"
#include "../tests/game/world/step_doubles.h"
#include "fuzz/fuzz.h"
#include "game/client/connection.h"
#include "game/sees/sees.h"
#include "game/snapshot/snapshot.h"
#include "game/watch/watch.h"
#include "net_state/net_writer.h"
#include "protocol/server_message.h"

#include <algorithm>
#include <memory>

namespace korvale {
namespace {

using Bytes = fuzz::Bytes;
using step_test::FakeModule;
using step_test::StepWorld;
using watch_test::ViewModule;

constexpr std::uint8_t payload_item = 0;
constexpr std::uint8_t message_item = 1;
constexpr net_state::NetId spawned = net_state::first_spawned_net_id;

struct Client {
    std::shared_ptr<watch_test::Script> script = std::make_shared<watch_test::Script>();
    StepWorld w{true};
    ClientConnection connection;
    ActorHandle own, car, rider;

    Client() {
        w.world.role = WorldRole::remote_copy;
        own = w.add("own", FakeModule::Script{.moves = true});
        (void)watch_test::add_view_module(w, own, ViewModule::Script{.busy = Busy::idle});
        car = w.add("car", FakeModule::Script{.seats = {Seat{.name = "driver"}, Seat{.name = "back"}}});
        (void)watch_test::add_view_module(w, car,
                                          ViewModule::Script{.moves = true, .takes_state_when_driven = true});
        rider = w.add("rider");
        (void)watch_test::add_view_module(w, rider);
        connection.transport = std::make_unique<watch_test::ScriptedTransport>(script);
        connection.phase = phase::Joined{10};
        connection.player_name = "player";
        connection.item_table = {"Canteen"};
        connection.class_table = {"Fake"};
        connection.delay_target = connection.delay = 0.05f;
    }

    void frame() {
        Watch::update(connection, w.world, 1.0f / 60.0f, 60);
        script->sent.clear();
        const auto& c = connection;
        fuzz::check(c.views.size() <= max_views, "too many views");
        fuzz::check(c.queued_events.size() <= max_queued_events, "too many waiting happenings");
        fuzz::check(std::all_of(c.views.begin(), c.views.end(),
                                [](const auto& v) { return v.second.queue.size() <= max_queued_samples; }),
                    "too many motion samples");
        fuzz::check(c.pending_module_states.size() <= max_pending_module_states,
                    "too many pending module states");
        fuzz::check(w.world.happenings.size() <= world::kept_happenings, "too many happenings");
        fuzz::check(std::all_of(c.spawned_actors.begin(), c.spawned_actors.end(),
                                [&](const auto& s) { return c.views.contains(s.first); }),
                    "a spawned actor without a view");
        if (c.own_actor) {
            const auto player = w.world.players.find(0);
            fuzz::check(player != w.world.players.end() && player->second.actor == *c.own_actor,
                        "the own actor is not player 0's");
        }
    }
};

Bytes payload(const BitSnapshot& snapshot) {
    Bytes item{payload_item};
    const Bytes bytes = snapshot::write_bit_snapshot(snapshot);
    item.insert(item.end(), bytes.begin(), bytes.end());
    return item;
}

Bytes payload(const std::vector<std::uint8_t>& bytes) {
    Bytes item{payload_item};
    item.insert(item.end(), bytes.begin(), bytes.end());
    return item;
}

Bytes message(ServerMessage::Body body) {
    Bytes item{message_item};
    const Bytes bytes = ServerMessage{.body = std::move(body)}.encode();
    item.insert(item.end(), bytes.begin(), bytes.end());
    return item;
}

// One frame of the input: the items, each with its u16 length.
Bytes frame_of(const std::vector<Bytes>& items) {
    Bytes out{static_cast<std::uint8_t>(items.size())};
    for (const Bytes& m : items) {
        out.push_back(static_cast<std::uint8_t>(m.size()));
        out.push_back(static_cast<std::uint8_t>(m.size() >> 8));
        out.insert(out.end(), m.begin(), m.end());
    }
    return out;
}

Bytes frames_of(const std::vector<Bytes>& frames) {
    Bytes all;
    for (const Bytes& f : frames) all.insert(all.end(), f.begin(), f.end());
    return all;
}

MotionState at(float x, float z) {
    return MotionState{.position = Vec3(x, 0.0f, z), .yaw = 0.5f, .velocity = Vec3(0.0f, 0.0f, 1.0f)};
}

// Snapshots written field by field: every part, a seat, a spawn, world values, happenings, an older
// snapshot after a newer one, a removal, and the player's full states.
Bytes written_seed() {
    Client c;
    const net_state::Word shot = net_state::Word::intern("shot").value();
    const net_state::Word walking = net_state::Word::intern("walking").value();
    net_state::NetWriter values;
    snapshot::write_values(
        WorldValues{.clock = 1.0, .wind_heading = 0.3f, .wind_speed = 2.0f, .values = {{"gust", 1.5f}}},
        values);
    const StatePart own_state{.module_bits = watch_test::module_bits({std::nullopt, 3})};
    const StatePart car_state{.module_bits = watch_test::module_bits({std::nullopt, 5}), .activity = walking};
    const StatePart rider_state{.module_bits = watch_test::module_bits({std::nullopt, 7}),
                                .wielded = 0,
                                .seated = SeatPart{.vehicle = 11, .seat = 1, .pose_kind = 1}};
    const BitSnapshot first{
        .number = 1,
        .host_time_ms = 1000,
        .world_values = values.bytes(),
        .events = {SnapshotEvent{.target = 11, .module = 0, .word = shot, .magnitude = 4.0f},
                   SnapshotEvent{.target = 12,
                                 .module = 1,
                                 .word = shot,
                                 .second = std::pair{Vec3(1.0f), Vec3(0.0f, 1.0f, 0.0f)}}},
        .entities = {EntityUpdate{.id = 10, .motion = at(0.0f, 0.0f), .state = own_state},
                     EntityUpdate{.id = 11,
                                  .motion = at(3.0f, 4.0f),
                                  .aim = AimPart{.yaw = 0.5f, .pitch = 0.1f, .distance = 20.0f},
                                  .controls = ControlsPart{.throttle = 7, .steer = -3, .buttons = 0b01001},
                                  .state = car_state},
                     EntityUpdate{.id = 12, .state = rider_state},
                     EntityUpdate{.id = spawned + 1, .class_index = 0, .motion = at(9.0f, 9.0f)}}};
    net_state::NetWriter full;
    c.w.fake(c.own).write_state(full);
    const BitSnapshot third{
        .number = 3, .host_time_ms = 1100, .entities = {EntityUpdate{.id = 11, .motion = at(8.0f, 4.0f)}}};
    const BitSnapshot second{
        .number = 2,
        .host_time_ms = 1050,
        .entities = {EntityUpdate{.id = 11, .motion = at(5.0f, 4.0f), .aim = AimPart{.yaw = 1.0f}}}};
    const BitSnapshot fourth{
        .number = 4,
        .host_time_ms = 1150,
        .entities = {EntityUpdate{.id = 12, .removed = true}, EntityUpdate{.id = 11, .state = StatePart{}}}};
    return frames_of({frame_of({payload(first)}),
                      frame_of({message(ServerMessage::ModuleStates{.id = 10, .states = {{0, full.bytes()}}}),
                                payload(third)}),
                      frame_of({payload(second), payload(fourth)}), frame_of({})});
}

// Snapshots as a network host writes them with Sees, the vehicle driving away until it leaves sight.
Bytes sees_seed() {
    const Sketch car{.state = StatePart{.module_bits = watch_test::module_bits({std::nullopt, 5})},
                     .motion = at(0.0f, 6.0f),
                     .aim = AimPart{.yaw = 0.0f, .pitch = 0.0f},
                     .controls = ControlsPart{.throttle = 7},
                     .id = 11,
                     .sphere = SightSphere{.centre = Vec3(0.0f, 1.0f, 6.0f), .radius = 2.0f}};
    const Sketch stranger{.motion = at(-4.0f, 10.0f),
                          .id = spawned + 2,
                          .class_index = 0,
                          .sphere = SightSphere{.centre = Vec3(-4.0f, 1.0f, 10.0f), .radius = 0.5f}};
    Sees sees;
    SketchMap sketches{{11, car}, {spawned + 2, stranger}};
    sees::SeenMap seen{{11, 10.0}, {spawned + 2, 10.0}};
    const std::vector<net_state::NetId> driven{10};
    std::vector<Bytes> frames;
    for (int i = 0; i < 4; ++i) {
        const double now = 1.0 + 0.1 * i;
        sketches[11].motion->position.z += 3.0f;
        if (i == 3) seen.clear();
        const sees::Scene scene{
            .sketches = sketches,
            .seen = seen,
            .driven = driven,
            .viewer = sees::Viewer{.eye = Vec3(0.0f, 1.5f, 0.0f), .look = Vec3(0.0f, 0.0f, 1.0f)},
            .now = now};
        frames.push_back(
            frame_of({payload(watch_test::sees_payload(sees, scene, snapshot::host_time_ms(now)))}));
    }
    return frames_of(frames);
}

// Numbers out of order: duplicates, a jump past the mask, one too old.
Bytes numbers_seed() {
    std::vector<Bytes> items;
    for (const std::uint32_t n : {5u, 7u, 6u, 6u, 40u, 7u, 8u}) {
        items.push_back(
            payload(BitSnapshot{.number = n,
                                .host_time_ms = 100 * n,
                                .entities = {EntityUpdate{.id = 11, .motion = at(float(n), 0.0f)}}}));
    }
    return frame_of(items);
}

}  // namespace

std::vector<fuzz::Bytes> fuzz::seeds() {
    return {written_seed(), sees_seed(), numbers_seed()};
}

}  // namespace korvale

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvale;
    Client client;
    for (const fuzz::Frame& frame : fuzz::frames_of({data, size}, 64)) {
        for (const std::span<const std::uint8_t> item : frame) {
            if (item.empty()) continue;
            const std::span<const std::uint8_t> rest = item.subspan(1);
            if (item[0] == payload_item)
                client.script->to_deliver.push_back(
                    ServerMessage{.body = ServerMessage::Snapshot{.snapshot = {rest.begin(), rest.end()}}}
                        .encode());
            else
                client.script->to_deliver.emplace_back(rest.begin(), rest.end());
        }
        client.frame();
    }
    client.frame();  // what came in the last frame is played back in the next
    return 0;
}
