#pragma once
// The host: one simulated world and the connections of the clients that play in it.
//
// Once a frame `Host::handle_clients` takes what the transport delivered (connections, messages,
// disconnects), admits, refuses and sends away clients, carries out their messages, advances the
// world, forwards what the world produced, and sends the clients that are due: a local host (the
// in-process game) sends every joined client the local mirror, a numbered byte snapshot of all it
// knows; a network host hands its due clients to the host tick (`Host::tick`), which writes each a
// bit snapshot under its byte budget with the messages that go beside it.
//
// The host tick describes every live actor once per call (`Sketch`, shared by all players) and lets
// each client's `Sees` choose what that client's snapshot carries. Beside the snapshot go, on the
// reliable channel, the names of the players the client sees, the full module states of entities
// whose compact bits don't tell everything, the player's own module values, the states of the
// vehicle it sits in, the objects that differ from the map (Enters, Gone) and its inventory. Every
// message a client is sent costs its budget the message's length plus 64 bytes.
//
// The host trusts clients only so far: requests, shots and chat lines cost credit, a report's mover
// states are taken only within a tolerance of what the host computed, and every message is outside
// input. A client's bad message costs only that client ("it sent something that makes no sense").
// No connection can take more than its share of what all clients share: a report's body is taken only
// from a joined client and only up to what that player's controls and driven movers can fill, the
// bodies kept as bases are bounded in count and in bytes, the words a client's messages add to the
// process-wide word table are bounded per connection (`max_new_words_per_client`), and a connection
// that was turned away is not listened to again.
//
// The host log is a list of lines kept here, never printed; it keeps the newest `max_log_lines`.
// Reconnect tokens are secrets: drawn from the system's secure random source, compared in constant
// time, never logged.
//
// Everything runs on the main thread; the host holds no locks. Time is the world's clock
// (`SharedValues::clock`, seconds); the calendar (for quests) comes from a clock the host is given.

#include "code/values.h"
#include "game/host/keep_link.h"
#include "game/sees/sees.h"
#include "game/sketch/sketch.h"
#include "game/snapshot/snapshot.h"
#include "game/world/world.h"
#include "net_state/net_id.h"
#include "net_state/word.h"
#include "protocol/client_message.h"
#include "protocol/server_message.h"
#include "udp/transport.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvale {

// What a joining client's hello is compared with.
struct HelloReference {
    std::string host_name = "server";
    std::uint64_t build = build_identity;
    std::uint64_t fingerprint = 0;  // of the content the host's map needs
    std::uint16_t version = protocol_version;
};

// A player whose connection was lost on a network host, kept for the hold time.
struct HeldPlayer {
    bool has_pass = false;
    std::uint64_t account_id = 0;
    std::uint64_t token = 0;  // its reconnect token
    double deadline = 0.0;    // world clock
    std::uint32_t player_id = 0;
    bool frozen = false;  // its controls were emptied
};

// The last mover state of a driven actor that the host accepted.
struct AcceptedMover {
    double time = 0.0;  // world clock
    Vec3 offset{0.0f};  // carried position offset, m
    float budget = 0.0f;      // speed excess budget, m/s
    float last_speed = 0.0f;  // m/s
};

// One local mirror record sent: its number and the entities it held.
struct MirrorRecord {
    std::uint32_t number = 0;
    SnapshotTable entities = {};
};

// The last ModuleStates the host tick sent of an entity.
struct ModuleStatesSent {
    std::uint8_t appearance = 0;  // the entity's appearance then
    double time = 0.0;            // world clock
};

// The bounds of a client's lists.
inline constexpr std::size_t max_kept_reports = 64;
// Bytes of kept report bodies; the newest body is kept whatever its size.
inline constexpr std::size_t max_kept_report_bytes = 256 * 1024;
// New names a client's messages may add to the process-wide word table.
inline constexpr std::size_t max_new_words_per_client = 64;
inline constexpr std::size_t max_mirror_records = 60;
inline constexpr std::size_t max_queued_happenings = 24;  // waiting for a bit snapshot
// The most players' idle time before they count as away, and before they are sent away, s.
inline constexpr double away_idle_time = 60.0;
inline constexpr double sent_away_idle_time = 900.0;
inline constexpr std::size_t max_log_lines = 1024;

struct HostClient {
    // Where the client is in joining: every connection starts connected and is joined once welcomed.
    enum class State : std::uint8_t {
        connected,  // no player yet
        joined,     // plays as `player_id`
    };

    // --- who it is ---
    bool has_pass = false;
    std::uint64_t account_id = 0;
    State state = State::connected;
    bool turned_away = false;  // refused: nothing it sends counts until the transport reports it gone
    std::uint32_t player_id = 0;  // valid when joined
    std::uint64_t token = 0;      // reconnect token; never 0 on a network host, 0 in a local game
    std::optional<PendingFetch> pending_fetch = {};  // its join waits for the character store

    // --- local mirror ---
    std::deque<MirrorRecord> mirror_records = {};  // at most max_mirror_records
    std::optional<std::uint32_t> mirror_acknowledged = {};
    // The seen map of the host tick and the known objects of the mirror: NetId -> the world clock
    // until which it counts as seen.
    std::map<net_state::NetId, double> known_objects = {};

    // --- network sends (the host tick) ---
    // What it has been sent and confirmed, its byte budget and rate, and its queue of happenings
    // (at most max_queued_happenings) waiting for a snapshot.
    Sees sees = {};
    std::map<net_state::NetId, ModuleStatesSent> module_states = {};
    std::map<net_state::NetId, std::vector<std::uint8_t>> enters = {};  // the description last sent
    std::set<net_state::NetId> names_sent = {};
    double last_budget_module_states = std::numeric_limits<double>::lowest();  // world clock
    std::optional<NamedValues> own_values = {};  // the player's own module values last sent
    double own_values_time = std::numeric_limits<double>::lowest();

    // --- reports ---
    std::deque<std::pair<std::uint32_t, std::vector<std::uint8_t>>> kept_reports = {};  // unpacked bodies
    std::size_t kept_report_bytes = 0;  // of all kept bodies
    std::uint32_t highest_kept_report = 0;
    std::optional<std::uint32_t> last_report = {};  // report tracking
    float report_loss = 0.0f;                        // 0..1

    // --- link measures ---
    bool has_ping = false;
    float ping = 0.0f;    // s, smoothed
    float jitter = 0.0f;  // s
    float snapshot_loss = 0.0f;  // 0..1
    // 0..1: the ran-out average, the share of recent snapshots the byte budget cut short; kept by
    // the host tick.
    float cut_share = 0.0f;

    // --- send settings ---
    float delay = 0.05f;       // interpolation delay, s
    float send_rate = 30.0f;   // snapshots per second
    float byte_rate = 4915.2f;  // bytes per second
    float delay_worse = 0.0f, delay_better = 0.0f;
    float rate_worse = 0.0f, rate_better = 0.0f;
    bool delay_sent = false;

    // --- activity and checks ---
    // New words its messages may still add to the word table: none until it is joined.
    net_state::WordAllowance words = {};
    double last_activity = 0.0;  // world clock
    Vec3 last_aim{0.0f};
    std::map<net_state::NetId, AcceptedMover> accepted_movers = {};
    std::map<std::string, std::uint32_t> refused_shots = {};  // reason -> count, emptied once a minute
    float age = 0.0f;             // s since the connection was made
    float send_countdown = 0.0f;  // s until it is next due
    std::uint32_t mover_states_number = 0;
    float request_credit = 60.0f;
    float shot_credit = 60.0f;
    float chat_credit = 6.0f;
    float quest_countdown = 0.0f;
    float rate_countdown = 1.0f;
    bool warned = false;  // told "You talk too fast: wait a moment." since its last accepted line

    // --- what was sent last ---
    std::optional<InventoryUpdate> last_inventory = {};
    std::optional<QuestJournal> last_journal = {};
    std::optional<std::vector<QuestMarker>> last_marks = {};
    std::vector<std::string> last_mark_objects = {};  // the object name of each of last_marks
    std::optional<PartyView> last_party = {};

    bool joined() const { return state == State::joined; }
    // Feeds an acknowledgement result into the link measures (the ping only from 3 s of age on).
    void measure_link(const AckResult& result);
    // Puts the send settings back to their values after a correction.
    void reset_send_settings();
};

struct Host {
    World world;
    HelloReference hello_reference = {};
    std::string map_name = {};
    UsedContentNames content_names = {};
    std::deque<std::string> log = {};  // the newest max_log_lines
    std::vector<std::uint32_t> deferred_leaves = {};
    std::vector<HeldPlayer> held_players = {};
    std::optional<KeepLink> keep_link = {};  // the character store; none in a local game
    std::unique_ptr<HostTransport> transport = {};
    std::map<std::uint64_t, HostClient> clients = {};
    double last_refusal_report = 0.0;  // world clock
    double hold_time = 60.0;           // s
    std::uint64_t player_limit = std::numeric_limits<std::uint64_t>::max();
    std::uint32_t frame_number = 0;
    bool rewind = true;
    bool local = false;
    bool stop_requested = false;
    bool stop_when_idle = false;
    YawTracker yaw_tracker = {};  // the host tick's measure of every actor's turning
    // Whole seconds since 1970-01-01 UTC; the world's time offset is added to it.
    std::function<std::int64_t()> calendar_clock = {};

    // A host around a world: the hello reference from this build's own hello with the content
    // fingerprint, the map name and the used content names from the world, which is marked as a
    // host's world. `fingerprint` is what the host's own client sends: 0 on the in-process line.
    static Host make(World world, std::unique_ptr<HostTransport> transport, std::uint64_t fingerprint,
                     bool local);

    // One frame: dt in seconds, physics_rate in steps per second (handed to `World::advance`).
    void handle_clients(float dt, std::uint32_t physics_rate);

    // --- the steps of the frame (host.cpp) ---
    // What the transport delivered, each event carried out at once in arrival order.
    void take_events(float dt);
    // The number of frames a send period spans at this dt, at least 1.
    std::int64_t phase_slots(float dt) const;
    // A new connection, its first send in the phase slot the fewest clients use.
    void connect(std::uint64_t connection, float dt, std::int64_t slots);
    void take_message(std::uint64_t connection, std::span<const std::uint8_t> bytes);
    // A joined network player is held for the hold time; anyone else is dropped.
    void lose_connection(std::uint64_t connection);
    // Advances the world; answers the happenings the step produced.
    std::vector<world::Happening> step_world(float dt, std::uint32_t physics_rate);
    // Held players stand still; those whose time is up leave.
    void hold_lost_players();
    void update_due_quests(float dt);
    void refill_credits(float dt);
    void choose_rates(float dt);
    // Connections that never said hello within 10 s are sent away.
    void send_away_silent();
    // The clients due this frame; each one's countdown starts its next period.
    std::set<std::uint64_t> due_clients(float dt);
    // The local mirror, or on a network host the host tick, when any client is due.
    void send_due(const std::set<std::uint64_t>& due);

    // --- admission (admission.cpp) ---
    static std::optional<Refusal> check_hello(const HelloReference& reference, const ClientMessage::Hello& hello);
    std::string unique_name(std::string_view name) const;
    void hello(std::uint64_t connection, const ClientMessage::Hello& hello);
    void welcome(std::uint64_t connection, std::uint32_t player_id, std::string_view log_word);
    void joined(std::uint64_t connection, std::uint32_t player_id) { welcome(connection, player_id, "joined"); }
    void turn_away(std::uint64_t connection, const Refusal& refusal);
    void send_away(std::uint64_t connection, std::string_view why);
    void drop_client(std::uint64_t connection, std::string_view why);

    // --- the character store (keep_link.cpp; restoring a character: keep.cpp) ---
    // The frame's work with the store; only with a link.
    void keep_frame(float dt);
    // A leaving player's character goes to the store when the player came through it; the player is
    // then taken out of the world.
    void keep_leaving_character(std::uint32_t player_id);
    // The characters of the players that came through the store and of the joins that wait for it.
    std::set<std::uint64_t> stored_characters() const;
    // A party request goes to the store with the player's character id, when the store knows it.
    void forward_party(std::uint32_t player_id, const Request& request);
    // Sends the client its party state when it differs from the one it was sent last.
    void send_party(std::uint64_t connection, PartyView party);

    // --- client messages (messages.cpp) ---
    void carry_out(std::uint64_t connection, const ClientMessage& message);
    void report(std::uint64_t connection, const ClientMessage::Report& report);
    void request(std::uint64_t connection, const Request& request);
    void moves(std::uint64_t connection, const ClientMessage::Moves& moves);
    // The mover check of a report's states against what the host computed for the driven group.
    void check_movers(std::uint64_t connection, const std::vector<MoverState>& reported);
    void send_mover_states(std::uint64_t connection, std::vector<MoverState> states);
    // The most bytes an honest report body of the player can take: its controls and the mover states
    // of its driven group (of its own actor while it sits in a seat).
    std::size_t report_body_limit(std::uint32_t player_id) const;
    // In the frame, after the steps: the world's refused shots counted, and once a minute logged.
    void count_refused_shots();

    // --- chat (chat.cpp) ---
    void chat(std::uint64_t connection, std::uint32_t player_id, ChatChannel channel, std::string_view text);
    void say_to(std::uint64_t connection, std::string_view text);
    void send_line_to_players(const std::vector<std::uint32_t>& player_ids, const ServerMessage::Chat& line);
    void send_line(std::uint64_t connection, const ServerMessage::Chat& line);

    // --- quests (quests.cpp) ---
    // A quest request of the player: take it from its giver, hand it in, or drop it.
    void quest_request(std::uint32_t player_id, Request::Kind kind, std::string_view quest_name);
    // The quest update of a joined client: its journal and marks, each sent when it changed.
    void update_quests(std::uint64_t connection);

    // --- happenings and the local mirror (mirror.cpp) ---
    void send_happenings(const std::vector<world::Happening>& happenings);
    void send_mirror();
    // The inventory view of the client's player, when it differs from the one last sent.
    void send_inventory(std::uint64_t connection);

    // --- the host tick of a network host (tick.cpp) ---
    // Away flags, then for every due client its bit snapshot and the messages beside it; clients
    // idle too long are sent away last.
    void tick(const std::set<std::uint64_t>& due);

    // --- helpers ---
    // The once-a-second choice of a network client's send rate, delay and byte rate.
    void choose_rate(std::uint64_t connection, HostClient& client, float dt);
    double now() const { return world.shared_values.clock; }
    // Whole seconds since 1970-01-01 UTC by the host's calendar clock plus the world's time offset;
    // the offset alone without a clock.
    std::int64_t calendar_time() const {
        return (calendar_clock ? calendar_clock() : 0) + world.time_offset;
    }
    void add_log(std::string line);
    // Encodes and sends one message on its own channel; answers the encoded length.
    std::size_t send(std::uint64_t connection, const ServerMessage& message);
    std::string player_name(std::uint32_t player_id) const;
};

namespace host {
// Cleans a chat line: white space becomes a space, other characters outside 32..126 '?', runs of
// spaces one space, trimmed, then at most 200 characters.
std::string clean_chat(std::string_view text);
// Reported controls made safe to merge: axes clamped, the aim normalised, a non-finite point dropped,
// the cycle byte its sign.
Controls clean_controls(const Controls& controls);
// Control characters (below 32 and 127) replaced by '?'.
std::string printable(std::string_view text);
}  // namespace host

}  // namespace korvale
