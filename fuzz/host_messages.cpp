// The host's handling of what clients send: a local host around a hand-built world (a walker that
// moves its object and tows a cart that moves too, a canteen lying near it, a pistol in the map's item
// list) with one client joined as the walker's player (connection 0) and one connection that has not
// said hello (connection 1). The input is a list of frames, each a u8 count of messages and, per
// message, a u8 connection (its low bit) and a u16-length-prefixed payload, delivered in that frame.
// Whatever arrives, the host must not crash, and what it keeps for its clients stays within its
// bounds: kept report bodies by count and bytes, mirror records, queued happenings, the log, the
// shots waiting for the step, and the words the clients added to the process-wide word table.

#include "../tests/game/world/step_doubles.h"
#include "fuzz/fuzz.h"
#include "fuzz/host_link.h"
#include "game/host/host.h"
#include "game/snapshot/world_state.h"
#include "protocol/delta.h"

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <deque>
#include <memory>
#include <numeric>

namespace korvale {
namespace {

using Bytes = fuzz::Bytes;
using step_test::FakeModule;
using step_test::StepWorld;

constexpr float frame = 1.0f / 60.0f;
constexpr net_state::NetId canteen_id = 500;

World harness_world() {
    StepWorld w;
    const ActorHandle walker = w.add("walker", FakeModule::Script{.hit_box = true, .moves = true});
    const ActorHandle cart = w.add("cart", FakeModule::Script{.moves = true}, Vec3(0.0f, 0.0f, -3.0f));
    w.actor(cart).towed_by = walker;
    ItemCatalogue items;
    items.emplace("Canteen", ItemClass{.name = "Canteen", .fits = {"belt", "hand"}});
    items.emplace("Pouch", ItemClass{.name = "Pouch", .fits = {"hand"}, .slots = 2, .quick = true});
    w.world.item_catalogue = std::make_shared<const ItemCatalogue>(std::move(items));
    w.actor(walker).inventory =
        Inventory{.slots = {InventorySlot{.name = "belt"}, InventorySlot{.name = "hand"}}};
    w.actor(walker).inventory->slots[0].stack = ItemStack{.item = "Canteen", .count = 2};
    w.actor(walker).inventory->slots[1].stack = ItemStack::make(*w.world.item_catalogue, "Pouch", 1);
    WorldObject canteen;
    canteen.name = "Canteen#lying";
    canteen.net_id = canteen_id;
    canteen.placement = glm::translate(Mat4(1.0f), Vec3(0.5f, 0.0f, 0.5f));
    canteen.item_stack = ItemStack{.item = "Canteen", .count = 1};
    w.world.objects.push_back(std::move(canteen));
    (void)w.add_player(walker);
    w.world.role = WorldRole::alone;  // player 0 waits for the first hello
    return std::move(w.world);
}

struct Harness {
    fuzz::HostLink* transport = nullptr;
    Host host;
    std::size_t words_before = net_state::NameInterner::process().size();

    Harness() : host(make(transport)) {
        host.content_names.items = {"Pistol"};
        transport->queued.push_back(host_event::Connected{0});
        transport->queued.push_back(
            host_event::Message{ClientMessage{.body = ClientMessage::hello("Walker", 0)}.encode(), 0});
        transport->queued.push_back(host_event::Connected{1});
        step();
    }
    static Host make(fuzz::HostLink*& transport) {
        auto owned = std::make_unique<fuzz::HostLink>();
        transport = owned.get();
        return Host::make(harness_world(), std::move(owned), 0, true);
    }

    void step() {
        host.handle_clients(frame, 60);
        std::size_t welcomed = 0;
        for (const auto& [id, c] : host.clients) {
            const std::size_t bytes =
                std::accumulate(c.kept_reports.begin(), c.kept_reports.end(), std::size_t{0},
                                [](std::size_t n, const auto& kept) { return n + kept.second.size(); });
            fuzz::check(bytes == c.kept_report_bytes, "the kept report bytes are miscounted");
            fuzz::check(c.kept_reports.size() <= max_kept_reports, "too many kept reports");
            fuzz::check(c.kept_reports.size() <= 1 || bytes <= max_kept_report_bytes,
                        "too many kept report bytes");
            fuzz::check(c.joined() || c.kept_reports.empty(), "reports kept for a client that is not joined");
            fuzz::check(!(c.turned_away && c.joined()), "a turned-away connection joined");
            fuzz::check(c.mirror_records.size() <= max_mirror_records, "too many mirror records");
            fuzz::check(c.sees.happenings.size() <= max_queued_happenings, "too many queued happenings");
            welcomed += c.joined() ? 1 : 0;
        }
        fuzz::check(welcomed <= 1 && host.world.players.size() <= 1, "a player more than the world can hold");
        fuzz::check(host.log.size() <= max_log_lines, "too many log lines");
        fuzz::check(host.world.host_part.pending_shots.size() <= 61,
                    "more shots waiting than the credit allows");
        // Two connections, each joined at most once with its own allowance: the table grows by no more,
        // beside a few of the program's own names that a step may intern on first use.
        fuzz::check(
            net_state::NameInterner::process().size() <= words_before + 2 * max_new_words_per_client + 8,
            "the clients added more words than their allowances");
    }
};

// One frame of the input: per message its connection, its u16 length and its bytes.
Bytes frame_of(const std::vector<std::pair<std::uint8_t, Bytes>>& messages) {
    Bytes out{static_cast<std::uint8_t>(messages.size())};
    for (const auto& [connection, m] : messages) {
        out.push_back(connection);
        out.push_back(static_cast<std::uint8_t>(m.size()));
        out.push_back(static_cast<std::uint8_t>(m.size() >> 8));
        out.insert(out.end(), m.begin(), m.end());
    }
    return out;
}

Bytes encoded(ClientMessage::Body body) {
    return ClientMessage{.body = std::move(body)}.encode();
}

// A report of the walker's driven group with the walker moved by `offset`, packed against `base`.
Bytes report(const World& world, std::uint32_t number, std::uint32_t movers_number, Vec3 offset,
             const Bytes& base_body, std::uint32_t base_number, Bytes* body_out) {
    std::vector<std::uint32_t> indexes;
    for (const ActorHandle h : snapshot::driven_group(world, 0)) indexes.push_back(h.index);
    std::vector<MoverState> states = snapshot::collect_mover_states(world, indexes);
    if (!states.empty()) {
        net_state::NetReader r(states[0].bytes);
        const float x = r.read_f32().value_or(0.0f), z = r.read_f32().value_or(0.0f);
        net_state::NetWriter w;
        w.write_f32(x + offset.x);
        w.write_f32(z + offset.z);
        states[0].bytes = w.take_bytes();
    }
    Controls walk;
    walk.throttle = 1.0f;
    walk.aim_direction = Vec3(0.0f, 0.0f, 1.0f);
    walk.activity = net_state::NameInterner::intern("walking");
    const Bytes body =
        protocol::encode_report_body(ReportBody{.controls = walk, .mover_states = std::move(states)});
    if (body_out != nullptr) *body_out = body;
    return encoded(ClientMessage::Report{.number = number,
                                         .mover_states_number = movers_number,
                                         .view_time = 0.01,
                                         .base_number = base_number,
                                         .body_length = static_cast<std::uint32_t>(body.size()),
                                         .packed_body = protocol::pack_delta(base_body, body)});
}

Bytes item(ItemRequest request) {
    return encoded(Request{.kind = Request::Kind::item, .item = std::move(request)});
}

}  // namespace

std::vector<fuzz::Bytes> fuzz::seeds() {
    Harness h;
    const World& world = h.host.world;
    Bytes first_body;
    const Bytes first = report(world, 1, 0, Vec3(0.0f), {}, 0, &first_body);
    const Bytes second = report(world, 2, 0, Vec3(0.1f, 0.0f, 0.1f), first_body, 1, nullptr);
    const Bytes too_far = report(world, 3, 0, Vec3(3.0f, 0.0f, 0.0f), {}, 0, nullptr);
    const Bytes corrected = report(world, 4, 1, Vec3(0.0f), {}, 0, nullptr);
    const Move shot{
        .module = 0, .shot = 1, .origin = Vec3(0.0f, 1.5f, 0.0f), .yaw = 0, .pitch = 32768, .held_item = 0};
    Move unarmed = shot;
    unarmed.held_item = no_held_item;
    const Bytes moves = encoded(ClientMessage::Moves{.view_time = 0.01, .moves = {shot, shot, unarmed}});
    Controls aim;
    aim.aim = 1;
    aim.aim_direction = Vec3(1.0f, 0.0f, 0.0f);
    const Bytes controls = encoded(Request{.kind = Request::Kind::controls, .controls = aim});
    const Bytes chat =
        encoded(Request{.kind = Request::Kind::chat, .text = "hello", .channel = ChatChannel::Say});
    const Bytes quest = encoded(Request{.kind = Request::Kind::quest_accept, .text = "Water"});
    const Bytes respawn = encoded(Request{.kind = Request::Kind::respawn});
    const Bytes move =
        item(ItemRequest{.kind = ItemRequest::Kind::move, .slot = "belt", .to_slot = "hand/0"});
    const Bytes drop = item(ItemRequest{.kind = ItemRequest::Kind::drop, .slot = "hand/0"});
    const Bytes use = item(ItemRequest{.kind = ItemRequest::Kind::use, .slot = "quick/0"});
    const Bytes take = item(ItemRequest{.kind = ItemRequest::Kind::take, .object = canteen_id});
    const Bytes ack = encoded(ClientMessage::Ack{.snapshot = 1});
    const Bytes snapshot_ack = encoded(SnapshotAck{.newest = 1, .mask = 1});
    const Bytes hello = encoded(ClientMessage::hello("Stranger", 0));
    const Bytes bye = encoded(ClientMessage::Bye{});
    Bytes walking;
    for (const Bytes& f :
         {frame_of({{0, first}}), frame_of({{0, second}, {0, moves}}), frame_of({{0, take}, {0, move}}),
          frame_of({{0, too_far}}), frame_of({{0, corrected}, {0, use}, {0, drop}}),
          frame_of({{0, controls}, {0, chat}, {0, quest}, {0, ack}, {0, snapshot_ack}}),
          frame_of({{0, respawn}}), frame_of({{1, first}, {1, hello}, {1, hello}})})
        walking.insert(walking.end(), f.begin(), f.end());
    return {walking, frame_of({{0, first}, {0, moves}, {1, hello}}),
            frame_of({{1, take}, {0, bye}, {0, hello}})};
}

}  // namespace korvale

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvale;
    Harness harness;
    std::size_t at = 0;
    for (int frames = 0; at < size && frames < 64; ++frames) {
        const std::size_t count = data[at++];
        for (std::size_t i = 0; i < count && at + 3 <= size; ++i) {
            const std::uint64_t connection = data[at] & 1;
            const std::size_t length =
                std::min<std::size_t>(data[at + 1] | (data[at + 2] << 8), size - at - 3);
            at += 3;
            harness.transport->queued.push_back(
                host_event::Message{Bytes(data + at, data + at + length), connection});
            at += length;
        }
        harness.step();
    }
    return 0;
}
