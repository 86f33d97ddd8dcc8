#include "game/host/host.h"

#include "game/quests/quests.h"
#include "game/restock/restock.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>
#include <variant>

#include <fmt/format.h>

namespace korvale {

namespace {

// The frame's send period: 1/75 s locally, 1/30 s on a network host.
float send_period(bool local) {
    return local ? 1.0f / 75.0f : 1.0f / 30.0f;
}

// The phase slot a client falls into.
std::int64_t slot_of(float countdown, float dt, std::int64_t slots) {
    const std::int64_t slot = std::llround(countdown / std::max(dt, 0.001f));
    return ((slot % slots) + slots) % slots;
}

// One once-a-second choice of a quantity: a worse outcome twice running or a better one ten times
// running takes the wanted value. Answers whether the wanted value was taken.
template <class T>
bool choose(T& value, T wanted, float& worse_count, float& better_count, bool worse, bool better) {
    worse_count = worse ? worse_count + 1.0f : 0.0f;
    better_count = better ? better_count + 1.0f : 0.0f;
    if (worse_count < 2.0f && better_count < 10.0f) return false;
    value = wanted;
    worse_count = 0.0f;
    better_count = 0.0f;
    return true;
}

}  // namespace

void HostClient::measure_link(const AckResult& result) {
    if (age >= 3.0f && result.ping) {
        const float s = *result.ping;
        if (!has_ping) {
            ping = s;
            has_ping = true;
        } else {
            jitter += (std::fabs(s - ping) - jitter) * 0.1f;
            ping += (s - ping) * 0.1f;
        }
    }
    for (std::uint32_t i = 0; i < std::min<std::uint32_t>(result.acknowledged, 64); ++i) snapshot_loss *= 0.98f;
    for (std::uint32_t i = 0; i < std::min<std::uint32_t>(result.lost, 64); ++i)
        snapshot_loss += (1.0f - snapshot_loss) * 0.02f;
}

void HostClient::reset_send_settings() {
    delay = 0.1f;
    send_rate = 30.0f;
    byte_rate = 4915.2f;
    delay_worse = delay_better = rate_worse = rate_better = 0.0f;
    delay_sent = false;
}

Host Host::make(World world, std::unique_ptr<HostTransport> transport, std::uint64_t fingerprint, bool local) {
    Host host{.world = std::move(world)};
    const ClientMessage::Hello own = ClientMessage::hello("server", fingerprint);
    host.hello_reference = HelloReference{
        .host_name = own.name, .build = own.build, .fingerprint = own.fingerprint, .version = own.version};
    host.world.role = host.world.makes_player_0() ? WorldRole::host_with_player_0 : WorldRole::host;
    host.world.host_part.phases = HostPhases{.restock = restock::pass, .quests = quests::step};
    host.map_name = host.world.map_path.stem().stem().string();
    host.content_names = host.world.used_content_names();
    host.transport = std::move(transport);
    host.local = local;
    return host;
}

void Host::add_log(std::string line) {
    log.push_back(host::printable(line));
    while (log.size() > max_log_lines) log.pop_front();
}

std::size_t Host::send(std::uint64_t connection, const ServerMessage& message) {
    std::vector<std::uint8_t> bytes = message.encode();
    const std::size_t length = bytes.size();
    transport->send(connection, static_cast<std::uint8_t>(channel_of(message)), std::move(bytes));
    return length;
}

std::string Host::player_name(std::uint32_t player_id) const {
    const Player* player = world.player(player_id);
    return player != nullptr ? player->name : std::string("someone");
}

void Host::handle_clients(float dt, std::uint32_t physics_rate) {
    Timings::Instant mark = Timings::now();
    take_events(dt);
    world.timings.lap(0, mark);
    const std::vector<world::Happening> happenings = step_world(dt, physics_rate);
    // Leaves that waited for the step's shots.
    for (const std::uint32_t id : std::exchange(deferred_leaves, {})) keep_leaving_character(id);
    hold_lost_players();
    // The character store's requests and replies, where the host has a store.
    if (keep_link) keep_frame(dt);
    send_happenings(happenings);
    count_refused_shots();
    update_due_quests(dt);
    refill_credits(dt);
    if (!local) choose_rates(dt);
    send_away_silent();
    ++frame_number;
    const std::set<std::uint64_t> due = due_clients(dt);
    send_due(due);
    transport->update([&](std::uint64_t connection) { return due.count(connection) != 0; });
    world.timings.lap(6, mark);
}

void Host::take_events(float dt) {
    const std::int64_t slots = phase_slots(dt);
    for (HostEvent& event : transport->events()) {
        if (const auto* connected = std::get_if<host_event::Connected>(&event)) {
            connect(connected->connection, dt, slots);
        } else if (const auto* message = std::get_if<host_event::Message>(&event)) {
            take_message(message->connection, message->bytes);
        } else if (const auto* gone = std::get_if<host_event::Disconnected>(&event)) {
            lose_connection(gone->connection);
        }
    }
}

std::int64_t Host::phase_slots(float dt) const {
    return std::max<std::int64_t>(1, std::llround(send_period(local) / std::max(dt, 0.001f)));
}

void Host::connect(std::uint64_t connection, float dt, std::int64_t slots) {
    // The new client's sends go into the phase slot the fewest others use.
    std::vector<std::int64_t> counts(static_cast<std::size_t>(slots), 0);
    for (const auto& [id, client] : clients) {
        if (id == connection) continue;
        ++counts[static_cast<std::size_t>(slot_of(client.send_countdown, dt, slots))];
    }
    const auto fewest = std::min_element(counts.begin(), counts.end());
    HostClient client;
    client.send_countdown = static_cast<float>(fewest - counts.begin()) * dt;
    clients[connection] = std::move(client);
}

void Host::take_message(std::uint64_t connection, std::span<const std::uint8_t> bytes) {
    const auto found = clients.find(connection);
    if (found == clients.end() || found->second.turned_away) return;
    Result<ClientMessage> decoded = ClientMessage::decode(bytes, found->second.words);
    if (!decoded.ok()) {
        send_away(connection, "it sent something that makes no sense");
        return;
    }
    carry_out(connection, decoded.value());
}

void Host::lose_connection(std::uint64_t connection) {
    const auto found = clients.find(connection);
    if (found == clients.end()) return;
    if (!found->second.joined() || local) {
        drop_client(connection, "is gone: the connection ended");
        return;
    }
    // A network player's character waits for it to come back.
    const HostClient client = std::move(found->second);
    clients.erase(found);
    add_log(fmt::format("{} lost the connection: held for {:.0f} s", player_name(client.player_id), hold_time));
    held_players.push_back(HeldPlayer{.has_pass = client.has_pass,
                                      .account_id = client.account_id,
                                      .token = client.token,
                                      .deadline = now() + hold_time,
                                      .player_id = client.player_id});
}

std::vector<world::Happening> Host::step_world(float dt, std::uint32_t physics_rate) {
    world.advance(dt, physics_rate);
    std::vector<world::Happening> happenings = std::move(world.happenings);
    world.happenings.clear();
    return happenings;
}

void Host::hold_lost_players() {
    // Held players stand still until they come back or their time is up.
    for (HeldPlayer& held : held_players) {
        if (held.frozen) continue;
        play::merge_controls(world.players, held.player_id, Controls{}, false);
        held.frozen = true;
    }
    std::vector<HeldPlayer> staying;
    for (HeldPlayer& held : held_players) {
        if (held.deadline <= now()) {
            add_log(fmt::format("{} is gone: they didn't come back", player_name(held.player_id)));
            keep_leaving_character(held.player_id);
        } else {
            staying.push_back(held);
        }
    }
    held_players = std::move(staying);
}

void Host::update_due_quests(float dt) {
    // Journals and marks four times a second.
    for (auto& [id, client] : clients) {
        if (!client.joined() || world.player(client.player_id) == nullptr) continue;
        client.quest_countdown -= dt;
        if (client.quest_countdown > 0.0f) continue;
        client.quest_countdown = 0.25f;
        update_quests(id);
    }
}

void Host::refill_credits(float dt) {
    for (auto& [id, client] : clients) {
        client.request_credit = std::min(60.0f, client.request_credit + 30.0f * dt);
        client.shot_credit = std::min(60.0f, client.shot_credit + 30.0f * dt);
        client.chat_credit = std::min(6.0f, client.chat_credit + 0.7f * dt);
        client.age += dt;
    }
}

void Host::choose_rates(float dt) {
    for (auto& [id, client] : clients) {
        if (client.joined()) choose_rate(id, client, dt);
    }
}

void Host::send_away_silent() {
    // One that was turned away did speak; should the transport still not have reported it gone, it
    // leaves without a word.
    std::vector<std::uint64_t> silent;
    std::vector<std::uint64_t> refused;
    for (const auto& [id, client] : clients) {
        if (client.state != HostClient::State::connected || client.pending_fetch || client.age <= 10.0f)
            continue;
        (client.turned_away ? refused : silent).push_back(id);
    }
    for (const std::uint64_t id : silent) send_away(id, "it didn't say hello");
    for (const std::uint64_t id : refused) {
        drop_client(id, "was turned away");
        transport->disconnect(id);
    }
}

std::set<std::uint64_t> Host::due_clients(float dt) {
    std::set<std::uint64_t> due;
    for (auto& [id, client] : clients) {
        client.send_countdown -= dt;
        if (client.send_countdown > 0.0001f) continue;
        due.insert(id);
        const float period = local ? send_period(true) : 1.0f / client.send_rate;
        client.send_countdown = std::max(0.0f, client.send_countdown + period);
    }
    return due;
}

void Host::send_due(const std::set<std::uint64_t>& due) {
    if (due.empty()) return;
    if (local)
        send_mirror();
    else
        tick(due);
}

void Host::choose_rate(std::uint64_t connection, HostClient& client, float dt) {
    client.rate_countdown -= dt;
    if (client.rate_countdown > 0.0f) return;
    client.rate_countdown += 1.0f;

    float rate = 30.0f;
    if (client.cut_share > 0.6f || client.snapshot_loss > 0.15f)
        rate = 10.0f;
    else if (client.cut_share > 0.3f || client.snapshot_loss > 0.08f)
        rate = 20.0f;
    float delay = 0.05f;
    if (client.has_ping) delay = std::ceil(100.0f * (1.0f / rate + 3.0f * client.jitter)) / 100.0f;
    delay = std::clamp(delay, 0.04f, 0.2f);
    const float byte_rate = client.snapshot_loss > 0.08f ? 3440.64f : 4915.2f;

    const bool delay_changed = choose(client.delay, delay, client.delay_worse, client.delay_better,
                                      delay > client.delay, delay < client.delay);
    if (choose(client.send_rate, rate, client.rate_worse, client.rate_better, rate < client.send_rate,
               rate > client.send_rate))
        client.byte_rate = byte_rate;
    client.sees.byte_rate = client.byte_rate;
    if (!client.delay_sent || delay_changed) {
        client.delay_sent = true;
        send(connection, ServerMessage{.body = ServerMessage::Delay{.seconds = client.delay}});
    }
}

namespace host {

std::string printable(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 32 || u == 127) c = '?';
    }
    return out;
}

}  // namespace host
}  // namespace korvale
