#include "game/host/host.h"
#include "game/snapshot/world_state.h"
#include "game/world/rewind.h"
#include "protocol/delta.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <glm/geometric.hpp>
#include <numbers>

namespace korvale {

namespace {

bool finite(Vec3 v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

float clamp_axis(float value, float low) {
    return std::isfinite(value) ? std::clamp(value, low, 1.0f) : low;
}

// One actor of a driven group as the mover check measures it.
struct MoverRecord {
    Vec3 position{0.0f};
    Vec3 velocity{0.0f};
    float allowance = 0.0f;
};

MoverRecord mover_record(const World& world, const Actor& actor) {
    MoverRecord record;
    const MotionSample sample = world.actor_motion(actor);
    std::optional<Vec3> hitch;
    for (const ActorModule& m : actor.modules) {
        if (!m.module) continue;
        if ((hitch = m.module->hitch_point())) break;
    }
    record.position = hitch ? *hitch : sample.position;
    record.velocity = sample.heading * sample.speed;
    for (const ActorModule& m : actor.modules)
        if (m.module) record.allowance = std::max(record.allowance, m.module->speed_allowance(record.velocity));
    return record;
}

std::vector<std::uint32_t> indexes_of(const std::vector<ActorHandle>& group) {
    std::vector<std::uint32_t> indexes;
    for (const ActorHandle& h : group) indexes.push_back(h.index);
    return indexes;
}

// The most bytes a client's mover state of a module can take when the host's own state of it has
// `present` bytes: the parts a state carries only at times (a seat block, a carried or held frame, the
// activity word, more of the animation graph) fit in as much again plus 512 bytes.
std::size_t mover_state_bound(std::size_t present) {
    return 2 * present + 512;
}

// Keeps a report's unpacked body as a base for later reports: at most max_kept_reports bodies and,
// past the newest, at most max_kept_report_bytes of them; the oldest go first.
void keep_report(HostClient& client, std::uint32_t number, std::vector<std::uint8_t> body) {
    client.kept_report_bytes += body.size();
    client.kept_reports.emplace_back(number, std::move(body));
    while (client.kept_reports.size() > max_kept_reports ||
           (client.kept_reports.size() > 1 && client.kept_report_bytes > max_kept_report_bytes)) {
        client.kept_report_bytes -= client.kept_reports.front().second.size();
        client.kept_reports.pop_front();
    }
    client.highest_kept_report = std::max(client.highest_kept_report, number);
}

}  // namespace

namespace host {

Controls clean_controls(const Controls& controls) {
    Controls clean = controls;
    clean.throttle = clamp_axis(controls.throttle, -1.0f);
    clean.steer = clamp_axis(controls.steer, -1.0f);
    clean.brake = clamp_axis(controls.brake, 0.0f);
    clean.run = clamp_axis(controls.run, 0.0f);
    clean.action = clamp_axis(controls.action, 0.0f);
    const float length = glm::length(controls.aim_direction);
    clean.aim_direction = finite(controls.aim_direction) && std::isfinite(length) && length > 0.0f
                              ? controls.aim_direction / length
                              : Vec3(0.0f);
    if (controls.aim_point && !finite(*controls.aim_point)) clean.aim_point.reset();
    clean.cycle = static_cast<std::int8_t>(controls.cycle > 0 ? 1 : controls.cycle < 0 ? -1 : 0);
    return clean;
}

}  // namespace host

void Host::carry_out(std::uint64_t connection, const ClientMessage& message) {
    const auto found = clients.find(connection);
    if (found == clients.end() || found->second.turned_away) return;
    std::visit(
        [&](const auto& body) {
            using T = std::decay_t<decltype(body)>;
            if constexpr (std::is_same_v<T, ClientMessage::Hello>) {
                hello(connection, body);
            } else if constexpr (std::is_same_v<T, ClientMessage::Report>) {
                report(connection, body);
            } else if constexpr (std::is_same_v<T, Request>) {
                request(connection, body);
            } else if constexpr (std::is_same_v<T, SnapshotAck>) {
                HostClient& client = clients[connection];
                client.measure_link(client.sees.acknowledge(body, now()));
            } else if constexpr (std::is_same_v<T, ClientMessage::Ack>) {
                HostClient& client = clients[connection];
                const bool kept = std::any_of(client.mirror_records.begin(), client.mirror_records.end(),
                                              [&](const MirrorRecord& r) { return r.number == body.snapshot; });
                if (kept)
                    client.mirror_acknowledged = std::max(client.mirror_acknowledged.value_or(0), body.snapshot);
            } else if constexpr (std::is_same_v<T, ClientMessage::Bye>) {
                drop_client(connection, "left");
                transport->disconnect(connection);
            } else if constexpr (std::is_same_v<T, ClientMessage::Moves>) {
                moves(connection, body);
            }
        },
        message.body);
}

void Host::report(std::uint64_t connection, const ClientMessage::Report& report) {
    HostClient& client = clients[connection];
    // Only a client that said hello and was taken has a player to report for; anyone else's bodies
    // would only take memory.
    if (!client.joined()) return;
    client.measure_link(client.sees.acknowledge(report.ack, now()));

    // Report loss from the numbers' gaps.
    if (!client.last_report) {
        client.last_report = report.number;
    } else if (report.number > *client.last_report) {
        const std::uint32_t missing = std::min<std::uint32_t>(report.number - *client.last_report - 1, 64);
        for (std::uint32_t i = 0; i < missing; ++i) client.report_loss += (1.0f - client.report_loss) * 0.02f;
        client.report_loss -= client.report_loss * 0.02f;
        client.last_report = report.number;
    } else if (*client.last_report - report.number <= 64) {
        client.report_loss = std::max(0.0f, client.report_loss - 0.02f);
    }

    // The body, against its base; a length no honest body reaches is not even unpacked.
    if (report.body_length > report_body_limit(client.player_id)) return;
    const std::vector<std::uint8_t>* base = nullptr;
    if (report.base_number != 0) {
        const auto found = std::find_if(client.kept_reports.begin(), client.kept_reports.end(),
                                        [&](const auto& kept) { return kept.first == report.base_number; });
        if (found == client.kept_reports.end()) return;  // no move {base} to read {number} against
        base = &found->second;
    }
    Result<std::vector<std::uint8_t>> unpacked =
        protocol::unpack_delta(base != nullptr ? std::span<const std::uint8_t>(*base) : std::span<const std::uint8_t>(),
                               report.body_length, report.packed_body);
    if (!unpacked.ok()) return;
    Result<ReportBody> body = protocol::decode_report_body(unpacked.value(), client.words);
    if (!body.ok()) return;

    const std::uint32_t highest_before = client.highest_kept_report;
    const bool already_kept = std::any_of(client.kept_reports.begin(), client.kept_reports.end(),
                                          [&](const auto& kept) { return kept.first == report.number; });
    if (report.number != 0 && !already_kept) keep_report(client, report.number, std::move(unpacked).value());
    client.sees.confirmed_report = client.highest_kept_report;
    if (report.number <= highest_before) return;

    const Controls& controls = body.value().controls;
    if (client.joined() && !local && std::isfinite(report.view_time)) {
        if (Player* player = world.player(client.player_id))
            player->rewind_delay =
                rewind ? static_cast<float>(std::clamp(now() - report.view_time, 0.0,
                                                       static_cast<double>(world.rewind_window)))
                       : 0.0f;
    }
    if (controls.is_active() || glm::length(controls.aim_direction - client.last_aim) > 0.01f) {
        client.last_activity = now();
        client.last_aim = controls.aim_direction;
    }
    if (report.mover_states_number != client.mover_states_number) return;
    play::merge_controls(world.players, client.player_id, host::clean_controls(controls), false);
    check_movers(connection, body.value().mover_states);
}

void Host::check_movers(std::uint64_t connection, const std::vector<MoverState>& reported) {
    HostClient& client = clients[connection];
    const std::vector<ActorHandle> group = snapshot::driven_group(world, client.player_id);
    if (group.empty()) return;
    const std::vector<std::uint32_t> indexes = indexes_of(group);
    std::vector<MoverState> collected = snapshot::collect_mover_states(world, indexes);
    std::vector<MoverRecord> before;
    for (const ActorHandle& h : group) before.push_back(mover_record(world, *world.actors.get(h)));

    bool passed = !snapshot::apply_mover_states(world, group, reported, &client.words).failed();
    std::vector<MoverRecord> after;
    for (const ActorHandle& h : group) after.push_back(mover_record(world, *world.actors.get(h)));

    const double now_time = now();
    std::vector<std::pair<net_state::NetId, AcceptedMover>> updates;
    for (std::size_t i = 0; passed && i < group.size(); ++i) {
        const Actor& actor = *world.actors.get(group[i]);
        const net_state::NetId id =
            actor.object < world.objects.size() ? world.objects[actor.object].net_id : net_state::no_net_id;
        const auto existing = client.accepted_movers.find(id);
        const AcceptedMover entry =
            existing != client.accepted_movers.end() ? existing->second : AcceptedMover{.time = now_time};
        const MoverRecord& b = before[i];
        const MoverRecord& a = after[i];
        if (!finite(a.position) || !finite(a.velocity)) {
            passed = false;
            break;
        }
        const float t = static_cast<float>(std::clamp(now_time - entry.time, 0.0, 10.0));
        const float vb = glm::length(b.velocity);
        const float va = glm::length(a.velocity);
        const float s = std::max(b.allowance, a.allowance);
        const float tolerance = std::max(vb, s) * 0.25f + 2.0f;
        const float limit = (vb * 0.05f + 1.0f) * t;
        Vec3 clamped = entry.offset;
        const float offset_length = glm::length(entry.offset);
        if (offset_length > limit) clamped = offset_length > 0.0f ? entry.offset * (limit / offset_length) : Vec3(0.0f);
        Vec3 e = a.position + (entry.offset - clamped) - b.position;
        const Vec3 d = vb > 0.0f ? b.velocity / vb : Vec3(0.0f);
        const float k = std::min(glm::dot(e, d) + tolerance / 2.0f, 0.0f);
        e -= d * k;
        const float m = std::max(std::max(entry.budget - 2.0f * t, 0.0f), std::min(entry.budget, 0.0f)) + va -
                        std::max({vb, entry.last_speed, s});
        if (glm::length(e) > tolerance || m > 5.0f) {
            passed = false;
            break;
        }
        updates.emplace_back(id, AcceptedMover{.time = now_time, .offset = e, .budget = std::max(m, -1.0f),
                                               .last_speed = va});
    }

    if (passed) {
        for (const auto& [id, entry] : updates) client.accepted_movers[id] = entry;
        for (std::size_t i = 0; i < group.size(); ++i) {
            Actor& actor = *world.actors.get(group[i]);
            for (ActorModule& m : actor.modules)
                if (m.module) m.module->host_velocity(before[i].velocity);
        }
        return;
    }
    // The host's own states go back, and the client is corrected.
    (void)snapshot::apply_mover_states(world, group, collected);
    send_mover_states(connection, std::move(collected));
}

std::size_t Host::report_body_limit(std::uint32_t player_id) const {
    std::vector<ActorHandle> group = snapshot::driven_group(world, player_id);
    if (group.empty()) {
        // Seated: the client may not have seen its seat yet and still report its own movers.
        if (const std::optional<ActorHandle> own = World::find_player_actor(world.actors, player_id))
            group.push_back(*own);
    }
    std::size_t limit = protocol::max_controls_wire_bytes + 4;  // the controls and the states' count
    for (const MoverState& state : snapshot::collect_mover_states(world, indexes_of(group)))
        limit += 4 + 1 + 4 + mover_state_bound(state.bytes.size());  // NetId, module, byte count
    return limit;
}

void Host::send_mover_states(std::uint64_t connection, std::vector<MoverState> states) {
    HostClient& client = clients[connection];
    ++client.mover_states_number;
    client.reset_send_settings();
    send(connection, ServerMessage{.body = ServerMessage::MoverStates{.number = client.mover_states_number,
                                                                      .states = std::move(states)}});
}

void Host::request(std::uint64_t connection, const Request& request) {
    HostClient& client = clients[connection];
    if (client.request_credit < 1.0f || !client.joined()) return;
    client.request_credit -= 1.0f;
    client.last_activity = now();
    const std::uint32_t player_id = client.player_id;

    switch (request.kind) {
    case Request::Kind::item: {
        const ItemRequest& item = request.item;
        switch (item.kind) {
        case ItemRequest::Kind::move:
            play::queue_action(world.players, player_id, items::Move{.from = item.slot, .to = item.to_slot});
            break;
        case ItemRequest::Kind::drop:
            play::queue_action(world.players, player_id, items::Drop{.path = item.slot});
            break;
        case ItemRequest::Kind::use:
            play::queue_action(world.players, player_id, items::Use{.path = item.slot});
            break;
        case ItemRequest::Kind::take:
            if (item.object < 0xFFFFFFFFu) {
                if (const std::optional<std::size_t> object = world.find_object(item.object))
                    play::queue_action(world.players, player_id, items::Take{.object = *object});
            }
            break;
        }
        break;
    }
    case Request::Kind::controls:
        play::merge_controls(world.players, player_id, host::clean_controls(request.controls), false);
        break;
    case Request::Kind::respawn: {
        world.respawn_player(player_id);
        const std::vector<ActorHandle> group = snapshot::driven_group(world, player_id);
        send_mover_states(connection, snapshot::collect_mover_states(world, indexes_of(group)));
        break;
    }
    case Request::Kind::party_invite:
    case Request::Kind::party_accept:
    case Request::Kind::party_decline:
    case Request::Kind::party_leave:
        // Parties live in the character store; a host without a link to it ignores them.
        forward_party(player_id, request);
        break;
    case Request::Kind::quest_accept:
    case Request::Kind::quest_hand_in:
    case Request::Kind::quest_drop:
        quest_request(player_id, request.kind, request.text);
        break;
    case Request::Kind::chat:
        chat(connection, player_id, request.channel, request.text);
        break;
    }
}

void Host::moves(std::uint64_t connection, const ClientMessage::Moves& moves) {
    HostClient& client = clients[connection];
    if (!client.joined()) return;
    const double now_time = now();
    for (const Move& move : moves.moves) {
        if (client.shot_credit < 1.0f) {
            ++client.refused_shots["rate"];
            continue;
        }
        client.shot_credit -= 1.0f;
        const double t = moves.view_time + static_cast<double>(move.time_offset);
        if (!std::isfinite(t) || now_time - t > 1.0 || t > now_time + 0.05) {
            ++client.refused_shots["time"];
            continue;
        }
        if (move.held_item >= content_names.items.size()) {
            ++client.refused_shots["weapon"];
            continue;
        }
        const Player* player = world.player(client.player_id);
        if (player == nullptr) continue;
        double at = now_time;
        if (rewind) {
            const float ping = client.has_ping ? client.ping : 0.1f;
            const float jitter3 = client.has_ping ? 3.0f * client.jitter : 0.15f;
            const double reach = std::min(static_cast<double>(ping + client.delay + jitter3 + 0.05f),
                                          static_cast<double>(world.rewind_window));
            at = std::clamp(t, now_time - reach, now_time);
        }
        rewind::queue_shot(world, PendingShot{.item = content_names.items[move.held_item],
                                              .shooter = player->actor,
                                              .time = at,
                                              .number = move.shot,
                                              .origin = move.origin,
                                              .direction = move_direction(move.yaw, move.pitch)});
    }
}

void Host::count_refused_shots() {
    for (const RefusedWord& refused : world.host_part.refusals) {
        const Actor* actor = world.actors.get(refused.actor);
        const std::optional<std::uint32_t> player_id = actor != nullptr ? actor->player_id() : std::nullopt;
        if (!player_id) continue;
        for (auto& [id, client] : clients)
            if (client.joined() && client.player_id == *player_id) ++client.refused_shots[std::string(refused.word.text())];
    }
    world.host_part.refusals.clear();
    if (now() - last_refusal_report < 60.0) return;
    last_refusal_report = now();
    for (auto& [id, client] : clients) {
        if (client.refused_shots.empty()) continue;
        const std::map<std::string, std::uint32_t> counts = std::exchange(client.refused_shots, {});
        if (!client.joined()) continue;
        std::uint64_t total = 0;
        std::string reasons;
        for (const auto& [reason, count] : counts) {
            total += count;
            if (!reasons.empty()) reasons += ", ";
            reasons += fmt::format("{} {}", reason, count);
        }
        add_log(fmt::format("{}: {} rounds refused in the last minute ({})", player_name(client.player_id), total,
                            reasons));
    }
}

}  // namespace korvale
