#include "game/host/host.h"
#include "game/snapshot/world_state.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>

namespace korvale {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' ||
           c == '_';
}

// Eight bytes from the system's secure random source; never 0.
std::uint64_t draw_token() {
    std::array<std::uint8_t, 8> bytes{};
    // Safe to call again; afterwards the random source is set up. It only fails when the system has
    // no random source at all, and then nothing here could be trusted.
    if (sodium_init() < 0) std::abort();
    randombytes_buf(bytes.data(), bytes.size());
    return protocol::reconnect_token(bytes);
}

// Constant-time comparison of a presented token with a kept one; a token of 0 never matches.
bool token_matches(std::uint64_t presented, std::uint64_t kept) {
    if (presented == 0 || kept == 0) return false;
    std::array<unsigned char, 8> a{};
    std::array<unsigned char, 8> b{};
    for (int i = 0; i < 8; ++i) {
        a[i] = static_cast<unsigned char>(presented >> (8 * i));
        b[i] = static_cast<unsigned char>(kept >> (8 * i));
    }
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Whether a lost or joined player of (has pass, account) with `kept` token is the one coming back:
// by its token, or by the character its pass names (`same_character`).
bool same_player(bool has_pass, std::uint64_t account, std::uint64_t kept, bool pass, std::uint64_t pass_account,
                 std::uint64_t presented, bool same_character) {
    if (has_pass != pass) return false;
    if (pass && account != pass_account) return false;
    return same_character || token_matches(presented, kept);
}

}  // namespace

std::optional<Refusal> Host::check_hello(const HelloReference& reference, const ClientMessage::Hello& hello) {
    if (hello.version != reference.version)
        return Refusal{
            .reason = Refusal::Reason::version, .host_version = reference.version, .client_version = hello.version};
    if (hello.build != reference.build) return Refusal{.reason = Refusal::Reason::build};
    if (hello.fingerprint != reference.fingerprint) return Refusal{.reason = Refusal::Reason::content};
    const std::string_view name = trimmed(hello.name);
    if (name.empty() || name.size() > 24 || !std::all_of(name.begin(), name.end(), is_name_char))
        return Refusal{.reason = Refusal::Reason::name};
    return std::nullopt;
}

std::string Host::unique_name(std::string_view name) const {
    const auto taken = [&](std::string_view candidate) {
        return std::any_of(world.players.begin(), world.players.end(),
                           [&](const auto& entry) { return entry.second.name == candidate; });
    };
    if (!taken(name)) return std::string(name);
    for (std::uint64_t n = 2;; ++n) {
        std::string candidate = fmt::format("{} {}", name, n);
        if (!taken(candidate)) return candidate;
    }
}

void Host::hello(std::uint64_t connection, const ClientMessage::Hello& hello) {
    const std::optional<PeerIdentity> identity = transport->identity(connection);
    const PassIdentity* pass = identity ? std::get_if<PassIdentity>(&*identity) : nullptr;
    const bool unreadable = identity && pass == nullptr;
    const std::uint64_t pass_account = pass != nullptr ? pass->account_id : 0;

    // Whether the player came through the character store as the character the pass names.
    const auto stored_as_pass = [&](std::uint32_t player_id) {
        return pass != nullptr && keep_link && keep_link->character_of(player_id) == pass->character_id;
    };

    // Taking a player back by its token: a held entry first, then another joined client.
    auto self = clients.find(connection);
    if (self != clients.end() && !self->second.joined() && !self->second.pending_fetch && !unreadable) {
        const auto held = std::find_if(held_players.begin(), held_players.end(), [&](const HeldPlayer& h) {
            return same_player(h.has_pass, h.account_id, h.token, pass != nullptr, pass_account, hello.token,
                               stored_as_pass(h.player_id));
        });
        std::optional<std::uint64_t> other;
        if (held == held_players.end()) {
            for (const auto& [id, client] : clients) {
                if (id == connection || !client.joined()) continue;
                if (same_player(client.has_pass, client.account_id, client.token, pass != nullptr, pass_account,
                                hello.token, stored_as_pass(client.player_id))) {
                    other = id;
                    break;
                }
            }
        }
        if ((held != held_players.end() || other) && !check_hello(hello_reference, hello)) {
            std::uint32_t player_id = 0;
            if (held != held_players.end()) {
                player_id = held->player_id;
                held_players.erase(held);
            } else {
                player_id = clients[*other].player_id;
                clients.erase(*other);
                send(*other, ServerMessage{.body = ServerMessage::SentAway{.reason = "you logged in somewhere else"}});
                transport->disconnect(*other);
            }
            HostClient& client = clients[connection];
            client.has_pass = pass != nullptr;
            client.account_id = pass_account;
            welcome(connection, player_id, "came back");
            return;
        }
    }

    // The same account elsewhere leaves.
    if (pass != nullptr) {
        std::vector<std::uint64_t> elsewhere;
        for (const auto& [id, client] : clients)
            if (id != connection && client.has_pass && client.account_id == pass->account_id) elsewhere.push_back(id);
        for (const std::uint64_t id : elsewhere) send_away(id, "you logged in somewhere else");
    }

    bool room = world.players.size() < player_limit;
    if (keep_link) {
        std::set<std::uint64_t> characters = stored_characters();
        if (pass != nullptr) characters.erase(pass->character_id);
        room = characters.size() < player_limit;
    }

    self = clients.find(connection);
    if (self == clients.end()) return;
    if (self->second.joined() || self->second.pending_fetch) {
        send_away(connection, "it said hello twice");
        return;
    }
    self->second.has_pass = pass != nullptr;
    self->second.account_id = pass_account;
    std::optional<std::string> name;
    if (pass != nullptr)
        name = pass->name;
    else if (!unreadable)
        name = std::string(trimmed(hello.name));

    if (const std::optional<Refusal> refusal = check_hello(hello_reference, hello)) {
        turn_away(connection, *refusal);
        return;
    }
    if (!name) {
        turn_away(connection, Refusal{.reason = Refusal::Reason::pass});
        return;
    }
    if (!room) {
        turn_away(connection, Refusal{.reason = Refusal::Reason::full});
        return;
    }

    // The character the pass names comes from the store first.
    if (pass != nullptr && keep_link) {
        self->second.pending_fetch =
            PendingFetch{.name = pass->name, .look = pass->look, .character_id = pass->character_id};
        return;
    }

    // The player the local game prepared, or a new one.
    const Player* prepared = world.player(0);
    if (prepared != nullptr && world.makes_player_0() && !prepared->welcomed) {
        joined(connection, 0);
        return;
    }
    const JoinResult made = world.add_player(unique_name(*name), pass != nullptr ? pass->look : std::string());
    if (!made.joined) {
        turn_away(connection, Refusal{.reason = Refusal::Reason::full});
        return;
    }
    joined(connection, made.player_id);
}

void Host::welcome(std::uint64_t connection, std::uint32_t player_id, std::string_view log_word) {
    const auto found = clients.find(connection);
    if (found == clients.end()) return;
    HostClient& client = found->second;
    client.state = HostClient::State::joined;
    client.player_id = player_id;
    client.last_activity = now();
    client.token = local ? 0 : draw_token();
    client.words.new_words = max_new_words_per_client;

    Player* player = world.player(player_id);
    add_log(fmt::format("{} {}", player != nullptr ? player->name : std::string("someone"), log_word));
    if (player != nullptr) player->welcomed = true;

    net_state::NetId object_id = net_state::no_net_id;
    const Actor* actor = player != nullptr ? world.actors.get(player->actor) : nullptr;
    if (actor != nullptr && actor->object < world.objects.size()) object_id = world.objects[actor->object].net_id;
    send(connection, ServerMessage{.body = ServerMessage::Welcome{
                                       .player = object_id, .frame = frame_number, .map = map_name, .token = client.token}});

    if (!local && actor != nullptr) {
        ServerMessage::ModuleStates states{.id = object_id};
        for (std::size_t m = 0; m < actor->modules.size() && m <= 0xFF; ++m)
            states.states.push_back(snapshot::module_state(world, actor->index, static_cast<std::uint8_t>(m)));
        send(connection, ServerMessage{.body = std::move(states)});
    }
    if (keep_link) send_party(connection, client.last_party.value_or(PartyView{}));
}

void Host::turn_away(std::uint64_t connection, const Refusal& refusal) {
    if (const auto found = clients.find(connection); found != clients.end()) {
        found->second.turned_away = true;
        found->second.pending_fetch.reset();
    }
    add_log(fmt::format("turned someone away: {}", refusal.text()));
    send(connection, ServerMessage{.body = ServerMessage::Refused{.refusal = refusal}});
    transport->disconnect(connection);
}

void Host::send_away(std::uint64_t connection, std::string_view why) {
    send(connection, ServerMessage{.body = ServerMessage::SentAway{.reason = std::string(why)}});
    add_log(fmt::format("was sent away: {}", why));
    drop_client(connection, why);
    transport->disconnect(connection);
}

void Host::drop_client(std::uint64_t connection, std::string_view why) {
    const auto found = clients.find(connection);
    if (found == clients.end()) return;
    const HostClient client = std::move(found->second);
    clients.erase(found);
    if (!client.joined()) return;
    add_log(fmt::format("{} {}", player_name(client.player_id), why));
    // A shot its actor fired that the step has not resolved yet keeps the player until after the step.
    const Player* player = world.player(client.player_id);
    const bool shots_left =
        player != nullptr &&
        std::any_of(world.host_part.pending_shots.begin(), world.host_part.pending_shots.end(),
                    [&](const PendingShot& shot) { return shot.shooter == player->actor; });
    if (shots_left) {
        deferred_leaves.push_back(client.player_id);
    } else {
        keep_leaving_character(client.player_id);
    }
}

}  // namespace korvale
