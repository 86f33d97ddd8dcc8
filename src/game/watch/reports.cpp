// What the client sends from a joined world: its shots, its queued requests and the report of its
// controls and driven movers (or, for an idle player, the snapshot acknowledgement alone).

#include "game/watch/watch.h"

#include "code/module_runtime.h"
#include "game/snapshot/world_state.h"
#include "game/watch/watch_local.h"
#include "protocol/client_message.h"
#include "protocol/delta.h"

#include <algorithm>
#include <cmath>
#include <glm/geometric.hpp>

namespace korvale {

namespace {

using watch::send;
using watch::snapshot_ack;

constexpr float idle_after = 1.0f;          // seconds without activity
constexpr float idle_aim_change = 0.001f;   // of the unit aim vector
constexpr float idle_position_change = 0.03f;  // m
constexpr float local_report_period = 1.0f / 75.0f;
constexpr float active_report_period = 1.0f / 30.0f;
constexpr float idle_report_period = 0.2f;
constexpr float correction_hold_time = 0.5f;  // seconds

std::uint16_t held_item_index(const ClientConnection& connection, const World& world) {
    const Actor* actor = world.actors.get(*connection.own_actor);
    if (!actor || !actor->inventory)
        return no_held_item;
    const ItemStack* stack = actor->inventory->wielded();
    if (!stack)
        return no_held_item;
    const auto& table = connection.item_table;
    const auto found = std::find(table.begin(), table.end(), stack->item);
    const auto index = static_cast<std::size_t>(found - table.begin());
    return found == table.end() || index >= no_held_item ? no_held_item : static_cast<std::uint16_t>(index);
}

// The wire form of one item request; none for a take of an object the world does not have.
std::optional<ItemRequest> wire_item_request(const items::ItemRequest& request, const World& world) {
    return std::visit(
        [&](const auto& r) -> std::optional<ItemRequest> {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, items::Move>) {
                return ItemRequest{.kind = ItemRequest::Kind::move, .slot = r.from, .to_slot = r.to};
            } else if constexpr (std::is_same_v<T, items::Drop>) {
                return ItemRequest{.kind = ItemRequest::Kind::drop, .slot = r.path};
            } else if constexpr (std::is_same_v<T, items::Use>) {
                return ItemRequest{.kind = ItemRequest::Kind::use, .slot = r.path};
            } else {
                if (r.object >= world.objects.size())
                    return std::nullopt;
                return ItemRequest{.kind = ItemRequest::Kind::take, .object = world.objects[r.object].net_id};
            }
        },
        request);
}

}  // namespace

double Watch::view_time(const ClientConnection& connection) {
    return connection.server_time_base + connection.since_base - static_cast<double>(connection.delay);
}

void Watch::send_moves(ClientConnection& connection, World& world) {
    std::vector<ShotOut> shots = std::move(world.copy_part.shots_out);
    world.copy_part.shots_out.clear();
    if (shots.empty() || !connection.own_actor)
        return;
    const std::uint16_t held = held_item_index(connection, world);
    ClientMessage::Moves moves{.view_time = view_time(connection), .moves = {}};
    moves.moves.reserve(shots.size());
    for (const ShotOut& shot : shots) {
        const Vec3 d = shot.shot.direction;
        const float length = glm::length(d);
        const Vec3 direction = length > 0.0f && std::isfinite(length) ? d / length : Vec3(0.0f, 0.0f, 1.0f);
        moves.moves.push_back(Move{.module = shot.module,
                                   .shot = shot.shot.number,
                                   .time_offset = 0.0f,
                                   .origin = shot.shot.origin,
                                   .yaw = move_yaw(direction),
                                   .pitch = move_pitch(direction),
                                   .held_item = held});
    }
    send(connection, ClientMessage{.body = std::move(moves)}, channel::reliable);
}

void Watch::send_requests(ClientConnection& connection, World& world) {
    std::vector<PendingInput> queued = std::move(world.copy_part.pending_out);
    world.copy_part.pending_out.clear();
    for (const PendingInput& input : queued) {
        if (input.controls)
            send(connection, ClientMessage{.body = Request{.kind = Request::Kind::controls, .controls = *input.controls}},
                 channel::reliable);
        for (const items::ItemRequest& item : input.item_requests) {
            if (auto wire = wire_item_request(item, world))
                send(connection, ClientMessage{.body = Request{.kind = Request::Kind::item, .item = std::move(*wire)}},
                     channel::reliable);
        }
        if (input.respawn)
            send(connection, ClientMessage{.body = Request{.kind = Request::Kind::respawn}}, channel::reliable);
    }
}

void Watch::report(ClientConnection& connection, World& world, float dt) {
    // A busy predicting module holds back the host's full states of the own actor.
    connection.correction_hold = std::max(connection.correction_hold - dt, 0.0f);
    if (connection.own_actor) {
        if (const Actor* own = world.actors.get(*connection.own_actor)) {
            for (const auto& slot : own->modules) {
                if (slot.module && slot.module->busy() == Busy::busy) {
                    connection.correction_hold = correction_hold_time;
                    break;
                }
            }
        }
    }
    connection.report_timer += dt;

    // The player's controls and position.
    const std::optional<ActorHandle> player_actor = World::find_player_actor(world.actors, 0);
    Controls controls;
    if (connection.own_actor && player_actor) {
        if (const auto player = world.players.find(0);
            player != world.players.end() && player->second.pending_input.controls)
            controls = *player->second.pending_input.controls;
    }
    const std::optional<MotionSample> motion = world.player_motion(0);
    const Vec3 position = motion ? motion->position : Vec3(0.0f);

    // Activity. A value that is not a number is a change.
    const bool still = !controls.is_active() &&
                       glm::distance(controls.aim_direction, connection.last_aim) <= idle_aim_change &&
                       glm::distance(position, connection.last_position) <= idle_position_change;
    if (!connection.local && still) {
        connection.idle_time += dt;
    } else {
        connection.last_aim = controls.aim_direction;
        connection.last_position = position;
        connection.idle_time = dt;
    }

    // The period, then the report or the acknowledgement alone.
    const bool idle = connection.idle_time > idle_after;
    const float period = connection.local ? local_report_period : idle ? idle_report_period : active_report_period;
    if (!connection.own_actor || connection.report_timer < period || !player_actor)
        return;
    connection.report_timer = std::fmod(connection.report_timer, period);
    if (idle) {
        send(connection, ClientMessage{.body = snapshot_ack(connection)}, channel::unreliable);
        return;
    }

    connection.report_number += 1;
    std::vector<std::uint32_t> indexes;
    for (const ActorHandle handle : snapshot::driven_group(world, 0))
        indexes.push_back(handle.index);
    const Bytes body = protocol::encode_report_body(
        ReportBody{.controls = controls, .mover_states = snapshot::collect_mover_states(world, indexes)});

    const auto& sent = connection.sent_reports;
    const auto base = std::find_if(sent.begin(), sent.end(),
                                   [&](const auto& entry) { return entry.first == connection.confirmed_report; });
    const bool has_base = connection.confirmed_report != 0 && base != sent.end();
    const Bytes empty;
    ClientMessage::Report message{.number = connection.report_number,
                                  .mover_states_number = connection.mover_states_number,
                                  .ack = snapshot_ack(connection),
                                  .view_time = view_time(connection),
                                  .base_number = has_base ? base->first : 0,
                                  .body_length = static_cast<std::uint32_t>(body.size()),
                                  .packed_body = protocol::pack_delta(has_base ? base->second : empty, body)};
    send(connection, ClientMessage{.body = std::move(message)}, channel::unreliable);

    connection.sent_reports.emplace_back(connection.report_number, body);
    while (connection.sent_reports.size() > max_sent_reports)
        connection.sent_reports.pop_front();
}

}  // namespace korvale
