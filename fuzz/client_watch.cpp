// The client watch over a link a hostile host writes: the input is a list of frames, each a u8 count
// of messages and that many u16-length-prefixed payloads, which the link delivers in that frame. The
// world copy is built by hand (one player actor with a moving fake module, object NetId 10, and one
// other actor, NetId 11). Whatever arrives, the watch must not crash, and what it keeps between frames
// stays within its bounds: kept tables, pending module states, chat lines, happenings, sent reports.

#include "../tests/game/watch/scripted_transport.h"
#include "../tests/game/world/step_doubles.h"
#include "fuzz/fuzz.h"
#include "game/client/connection.h"
#include "game/snapshot/snapshot.h"
#include "game/watch/watch.h"

#include <memory>

namespace korvale {
namespace {

using Bytes = fuzz::Bytes;
using step_test::FakeModule;
using step_test::StepWorld;

struct Client {
    std::shared_ptr<watch_test::Script> script = std::make_shared<watch_test::Script>();
    StepWorld w{true};
    ClientConnection connection;
    ActorHandle own, other;

    Client() {
        own = w.add("own", FakeModule::Script{.moves = true});
        other = w.add("other", FakeModule::Script{.seats = {Seat{.name = "driver"}}});
        (void)w.add_player(own);
        connection.transport = std::make_unique<watch_test::ScriptedTransport>(script);
        connection.item_table = {"Canteen"};
        connection.class_table = {"Fake"};
    }

    void frame() {
        Watch::update(connection, w.world, 1.0f / 60.0f, 60);
        script->sent.clear();
        const auto& c = connection;
        fuzz::check(c.kept_byte_snapshots.size() <= max_kept_byte_snapshots, "too many kept tables");
        fuzz::check(c.pending_module_states.size() <= max_pending_module_states, "too many pending module states");
        fuzz::check(c.chat_log.size() <= max_chat_lines, "too many chat lines");
        fuzz::check(c.sent_reports.size() <= max_sent_reports, "too many sent reports");
        fuzz::check(w.world.happenings.size() <= world::kept_happenings, "too many happenings");
    }
};

Bytes actor_state(const FakeModule& module, float throttle) {
    net_state::NetWriter w;
    module.write_state(w);
    ActorState state;
    state.modules = {w.bytes()};
    state.controls.throttle = throttle;
    state.wielded = "Canteen";
    return snapshot::write_actor_state(state);
}

// One frame of the input: the messages, each with its u16 length.
Bytes frame_of(const std::vector<Bytes>& messages) {
    Bytes out{static_cast<std::uint8_t>(messages.size())};
    for (const Bytes& m : messages) {
        out.push_back(static_cast<std::uint8_t>(m.size()));
        out.push_back(static_cast<std::uint8_t>(m.size() >> 8));
        out.insert(out.end(), m.begin(), m.end());
    }
    return out;
}

}  // namespace

std::vector<fuzz::Bytes> fuzz::seeds() {
    Client c;
    const FakeModule& own = c.w.fake(c.own);
    const FakeModule& other = c.w.fake(c.other);
    SnapshotTable first = {
        {10, {"Fake", actor_state(own, 0.0f)}},
        {11, {"Fake", actor_state(other, 1.0f)}},
        {net_state::first_spawned_net_id + 2, {"Fake", actor_state(other, 0.0f)}},
        {net_state::first_spawned_net_id + 3, {"Canteen", snapshot::write_description({.item_count = 2})}}};
    SnapshotTable second = first;
    second[11].bytes = actor_state(other, 0.5f);
    second.erase(net_state::first_spawned_net_id + 2);
    auto message = [](ServerMessage::Body body) { return ServerMessage{.body = std::move(body)}.encode(); };
    const Bytes welcome = message(ServerMessage::Welcome{.player = 10, .token = 5});
    const Bytes mirror1 = message(ServerMessage::Mirror{.snapshot = snapshot::write_byte_snapshot(1, first, nullptr, 0)});
    const Bytes mirror2 = message(ServerMessage::Mirror{.snapshot = snapshot::write_byte_snapshot(2, second, &first, 1)});
    const Bytes happening = message(Happening{.target = 11, .module = 0, .body = Happening::Hit{.hit = 10, .amount = 3.0f}});
    const Bytes states = message(ServerMessage::ModuleStates{.id = 11, .states = {{0, actor_state(other, 0.0f)}}});
    const Bytes chat = message(ServerMessage::Chat{.line = "hello"});
    const Bytes movers = message(ServerMessage::MoverStates{.number = 1, .states = {MoverState{.id = 10, .module = 0, .bytes = Bytes(8, 0)}}});
    const Bytes enters =
        message(ServerMessage::Enters{.id = net_state::first_spawned_net_id + 9,
                                      .class_name = "Canteen",
                                      .description = snapshot::write_description({.item_count = 1})});
    Bytes all;
    for (const Bytes& f : {frame_of({welcome}), frame_of({mirror1}), frame_of({}), frame_of({mirror2, happening}),
                           frame_of({states, chat, movers, enters}), frame_of({})})
        all.insert(all.end(), f.begin(), f.end());
    return {all, frame_of({welcome, mirror1, mirror2}), frame_of({chat, happening})};
}

}  // namespace korvale

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvale;
    Client client;
    std::size_t at = 0;
    for (int frames = 0; at < size && frames < 64; ++frames) {
        const std::size_t count = data[at++];
        for (std::size_t i = 0; i < count && at + 2 <= size; ++i) {
            const std::size_t length = std::min<std::size_t>(data[at] | (data[at + 1] << 8), size - at - 2);
            at += 2;
            client.script->to_deliver.emplace_back(data + at, data + at + length);
            at += length;
        }
        client.frame();
    }
    client.frame();  // a byte snapshot of the last frame is read in the next
    return 0;
}
