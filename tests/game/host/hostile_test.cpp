// A local host on the bundled Dunes map, an honest client (the real client, walking) and scripted
// hostile connections beside it on the same in-process link. Whatever the hostile ones send, the
// honest one stays joined and keeps walking, and what the host keeps for the hostile ones is bounded.

#include "app/local_link.h"
#include "dunes_fixture.h"
#include "game/client/connection.h"
#include "game/host/host.h"
#include "game/snapshot/world_state.h"
#include "game/watch/watch.h"
#include "net_state/net_reader.h"
#include "net_state/net_writer.h"
#include "protocol/delta.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <glm/geometric.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvale {
namespace {

constexpr float frame = 1.0f / 60.0f;

// A report of a given body, packed against nothing.
ClientMessage report_of(std::uint32_t number, const Bytes& body) {
    return ClientMessage{.body = ClientMessage::Report{.number = number,
                                                       .body_length = static_cast<std::uint32_t>(body.size()),
                                                       .packed_body = protocol::pack_delta({}, body)}};
}

// Controls whose activity word is `word`, which the process has never interned: written with a
// stand-in of the same length that it has, then renamed in the bytes.
Bytes with_new_word(const Bytes& bytes, std::string_view stand_in, std::string_view word) {
    Bytes out = bytes;
    const auto at = std::search(out.begin(), out.end(), stand_in.begin(), stand_in.end());
    EXPECT_NE(at, out.end());
    if (at != out.end()) std::copy(word.begin(), word.end(), at);
    return out;
}

// A connection that says what its script says.
struct Scripted {
    std::unique_ptr<Transport> link;
    std::uint64_t id = 0;

    void say(const ClientMessage& message) {
        link->send(static_cast<std::uint8_t>(channel_of(message)), message.encode());
    }
    void raw(Bytes bytes) { link->send(1, std::move(bytes)); }
    // Every server message that arrived since the last call.
    std::vector<ServerMessage> take() {
        std::vector<ServerMessage> got;
        for (const Bytes& bytes : link->receive()) {
            Result<ServerMessage> message = ServerMessage::decode(bytes);
            if (message.ok()) got.push_back(std::move(message).value());
        }
        return got;
    }
};

template <class T>
bool any_of_kind(const std::vector<ServerMessage>& messages) {
    return std::any_of(messages.begin(), messages.end(),
                       [](const ServerMessage& m) { return std::holds_alternative<T>(m.body); });
}

struct Game {
    LocalLink link;
    World client_world = dunes_test::source_world();
    std::unique_ptr<Host> host;
    ClientConnection honest;
    std::uint64_t next_id = 1;  // the honest client is connection 0

    Game() {
        World host_world = world::build_session_world(client_world);
        host_world.role = WorldRole::host;  // every player's actor is made when it joins
        host_world.start_map();
        host = std::make_unique<Host>(Host::make(std::move(host_world), link.host(), 0, true));
        honest = ClientConnection::start(link.connect(), client_world, "Honest", 0, true, 0);
        for (int i = 0; i < 600 && !(honest.joined() && honest.own_actor); ++i) step(false);
        EXPECT_TRUE(honest.joined() && honest.own_actor) << "the honest client did not join in 10 s";
    }

    Scripted connect() { return Scripted{.link = link.connect(), .id = next_id++}; }
    const HostClient* client(std::uint64_t id) const {
        const auto found = host->clients.find(id);
        return found != host->clients.end() ? &found->second : nullptr;
    }
    bool logged(std::string_view line) const {
        return std::find(host->log.begin(), host->log.end(), line) != host->log.end();
    }

    // One frame of both ends; the honest player holds its forward key when `walking`.
    void step(bool walking) {
        Controls controls;
        controls.throttle = walking ? 1.0f : 0.0f;
        if (honest.joined()) play::merge_controls(client_world.players, 0, controls, false);
        host->handle_clients(frame, 60);
        Watch::update(honest, client_world, frame, 60);
        honest.transport->update();
    }

    Vec3 host_position(std::uint64_t connection) const {
        const HostClient* c = client(connection);
        const std::optional<MotionSample> motion = c ? host->world.player_motion(c->player_id) : std::nullopt;
        return motion ? motion->position : Vec3(0.0f);
    }

    // Walks the honest player for `frames` frames, running `hostile` before each; then the honest
    // client must still be joined on both ends and have walked on the host.
    template <class F>
    void walk_beside(int frames, F&& hostile) {
        const Vec3 start = host_position(0);
        for (int i = 0; i < frames; ++i) {
            hostile(i);
            step(true);
        }
        ASSERT_NE(client(0), nullptr) << "the honest client was sent away";
        EXPECT_TRUE(client(0)->joined());
        EXPECT_TRUE(honest.joined());
        EXPECT_GT(glm::distance(start, host_position(0)), 0.5f) << "the honest player did not walk";
    }
};

// A joined scripted connection.
Scripted join(Game& game, std::string name) {
    Scripted s = game.connect();
    s.say(ClientMessage{.body = ClientMessage::hello(name, 0)});
    game.step(false);
    EXPECT_TRUE(game.client(s.id) && game.client(s.id)->joined()) << name << " did not join";
    return s;
}

TEST(HostileClients, ReportBodiesAreTakenOnlyFromJoinedClientsAndKeptWithinBounds) {
    Game game;
    std::vector<Scripted> silent;
    for (int i = 0; i < 4; ++i) silent.push_back(game.connect());
    Scripted joined = join(game, "Joined");

    // Valid bodies of 1 MiB in a few packed bytes (a mover state of zeros), and valid bodies within
    // the limit, of bytes that do not pack away.
    const std::size_t limit = game.host->report_body_limit(game.client(joined.id)->player_id);
    ReportBody huge;
    huge.mover_states.push_back(MoverState{.id = 1});
    const std::size_t frame_bytes = protocol::encode_report_body(huge).size();
    huge.mover_states[0].bytes.assign((std::size_t{1} << 20) - frame_bytes, 0);
    const Bytes mebibyte = protocol::encode_report_body(huge);
    ASSERT_EQ(mebibyte.size(), std::size_t{1} << 20);
    ReportBody big = huge;
    big.mover_states[0].bytes.assign(limit - 256 - frame_bytes, 0x55);
    const Bytes within = protocol::encode_report_body(big);
    std::uint32_t number = 0;
    game.walk_beside(120, [&](int) {
        for (int k = 0; k < 8; ++k) {
            ++number;
            for (Scripted& s : silent) s.say(report_of(number, mebibyte));
            joined.say(report_of(number, mebibyte));
            joined.say(report_of(100000 + number, within));
        }
    });

    for (const Scripted& s : silent) {
        ASSERT_NE(game.client(s.id), nullptr);
        EXPECT_TRUE(game.client(s.id)->kept_reports.empty());
    }
    const HostClient& j = *game.client(joined.id);
    std::size_t sum = 0;
    for (const auto& [n, body] : j.kept_reports) {
        EXPECT_EQ(body.size(), within.size()) << "report " << n;  // never a 1 MiB body
        sum += body.size();
    }
    EXPECT_EQ(sum, j.kept_report_bytes);
    EXPECT_LE(j.kept_report_bytes, max_kept_report_bytes);
    EXPECT_GT(j.kept_report_bytes + within.size(), max_kept_report_bytes);  // trimmed by bytes, not count
    // Every honest report was taken, but for one that may still be on its way.
    EXPECT_GT(game.client(0)->highest_kept_report, 0u);
    EXPECT_GE(game.client(0)->highest_kept_report + 1, game.honest.report_number);
}

// A report of the scripted client's own movers as the host has them, but with `word` as the walker's
// activity word, which its mover state opens with (a u32 length and the text).
ClientMessage movers_with_word(Game& game, const Scripted& s, std::uint32_t number, std::string_view word) {
    const HostClient& c = *game.client(s.id);
    std::vector<std::uint32_t> indexes;
    for (const ActorHandle h : snapshot::driven_group(game.host->world, c.player_id))
        indexes.push_back(h.index);
    std::vector<MoverState> states = snapshot::collect_mover_states(game.host->world, indexes);
    EXPECT_EQ(states.size(), 1u);
    if (states.empty()) return ClientMessage{.body = ClientMessage::Bye{}};
    net_state::NetReader old(states[0].bytes);
    EXPECT_TRUE(old.read_word_text().ok());
    net_state::NetWriter w;
    w.write_str(word);
    Bytes bytes = w.take_bytes();
    bytes.insert(bytes.end(), states[0].bytes.begin() + static_cast<std::ptrdiff_t>(old.position()),
                 states[0].bytes.end());
    states[0].bytes = std::move(bytes);
    ClientMessage report =
        report_of(number, protocol::encode_report_body(ReportBody{.mover_states = std::move(states)}));
    std::get<ClientMessage::Report>(report.body).mover_states_number = c.mover_states_number;
    return report;
}

TEST(HostileClients, OneConnectionsNewWordsAreBounded) {
    // Each case sends 200 messages, each with a word the table has never held, by one way in.
    struct Case {
        const char* name;
        bool in_movers;  // else in the activity of a controls request
        bool sent_away;  // a report that does not read is only ignored
    };
    const Case cases[] = {
        {"activity words of controls requests", false, true},
        {"words inside reported mover states", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Game game;
        Scripted wordy = join(game, "Wordy");
        const std::string prefix = c.in_movers ? "mover word " : "hostile word ";
        const auto word = [&](int i) { return fmt::format("{}{:03}", prefix, i); };
        Controls stand_in;
        stand_in.activity = net_state::NameInterner::intern(word(0));
        const Bytes request =
            ClientMessage{.body = Request{.kind = Request::Kind::controls, .controls = stand_in}}.encode();
        int sent = 0;
        game.walk_beside(120, [&](int) {
            for (int k = 0; k < 4 && sent < 200 && game.client(wordy.id) != nullptr; ++k, ++sent) {
                if (c.in_movers)
                    wordy.say(
                        movers_with_word(game, wordy, static_cast<std::uint32_t>(sent + 1), word(sent + 1)));
                else
                    wordy.raw(with_new_word(request, word(0), word(sent + 1)));
            }
        });
        EXPECT_EQ(game.client(wordy.id) == nullptr, c.sent_away);
        EXPECT_EQ(game.logged("was sent away: it sent something that makes no sense"), c.sent_away);
        // Which of its words the table holds; with no allowance a look-up adds nothing.
        int held = 0;
        for (int i = 1; i <= 200; ++i) {
            net_state::WordAllowance none{};
            if (std::holds_alternative<net_state::Word>(
                    net_state::NameInterner::process().add_from_sender(word(i), none)))
                ++held;
        }
        EXPECT_EQ(held, static_cast<int>(max_new_words_per_client));
    }
}

// What went wrong when the word table is full and a joined client reports with a word it cannot hold;
// empty when that client stays joined and walks.
std::string full_table_run() {
    Game game;
    Scripted sender = join(game, "Sender");
    Controls walk;
    walk.throttle = 1.0f;
    walk.activity = net_state::NameInterner::intern("honest word 00");
    const Bytes body = protocol::encode_report_body(ReportBody{.controls = walk});
    const Bytes request =
        ClientMessage{.body = Request{.kind = Request::Kind::controls, .controls = walk}}.encode();
    const auto word = [](int i) { return fmt::format("honest word {:02}", i); };
    // Others filled the table.
    net_state::NameInterner& table = net_state::NameInterner::process();
    for (int i = 0; table.size() < net_state::NameInterner::max_names; ++i)
        table.add(fmt::format("filler {}", i));
    const Vec3 start = game.host_position(sender.id);
    std::uint32_t number = 0;
    game.walk_beside(60, [&](int i) {
        // Every report and every tenth frame a request, each with a word the table has never held.
        ++number;
        sender.say(report_of(number, with_new_word(body, word(0), word(static_cast<int>(number)))));
        if (i % 10 == 0) sender.raw(with_new_word(request, word(0), word(static_cast<int>(number))));
    });
    if (testing::Test::HasFailure()) return "the honest client did not stay joined and walking";
    const HostClient* c = game.client(sender.id);
    if (c == nullptr || !c->joined()) return "the sender of words the table cannot hold was sent away";
    if (glm::distance(start, game.host_position(sender.id)) < 0.5f) return "the sender's player did not walk";
    return {};
}

TEST(HostileClients, AWordAFullTableCannotHoldSendsNoOneAway) {
    // The table is process-wide: it is filled in a child process of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const std::string wrong = full_table_run();
            std::fprintf(stderr, "%s\n", wrong.empty() ? "stayed joined and walking" : wrong.c_str());
            std::_Exit(wrong.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "stayed joined and walking");
}

TEST(HostileClients, ATurnedAwayConnectionIsNotListenedToAgain) {
    struct Case {
        const char* name;
        ClientMessage::Hello refused;
        std::uint64_t player_limit;
        Refusal::Reason reason;
    };
    ClientMessage::Hello other_build = ClientMessage::hello("Twice", 0);
    other_build.build = 1;
    const Case cases[] = {
        {"another build", other_build, std::numeric_limits<std::uint64_t>::max(), Refusal::Reason::build},
        {"a name against the rules", ClientMessage::hello("Twice!", 0),
         std::numeric_limits<std::uint64_t>::max(), Refusal::Reason::name},
        {"no room", ClientMessage::hello("Twice", 0), 1, Refusal::Reason::full},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Game game;
        game.host->player_limit = c.player_limit;
        const std::size_t players = game.host->world.players.size();
        Scripted twice = game.connect();
        game.walk_beside(60, [&](int i) {
            if (i != 10) return;
            // All in one frame: the refused hello, a good one, a report and a request.
            twice.say(ClientMessage{.body = c.refused});
            twice.say(ClientMessage{.body = ClientMessage::hello("Twice", 0)});
            twice.say(report_of(1, protocol::encode_report_body(ReportBody{})));
            twice.say(ClientMessage{.body = Request{.kind = Request::Kind::respawn}});
        });
        const std::vector<ServerMessage> got = twice.take();
        ASSERT_FALSE(got.empty());
        const auto* refused = std::get_if<ServerMessage::Refused>(&got.front().body);
        ASSERT_NE(refused, nullptr);
        EXPECT_EQ(refused->refusal.reason, c.reason);
        EXPECT_FALSE(any_of_kind<ServerMessage::Welcome>(got));
        EXPECT_EQ(
            std::count_if(game.host->log.begin(), game.host->log.end(),
                          [](const std::string& line) { return line.starts_with("turned someone away"); }),
            1);
        EXPECT_EQ(game.client(twice.id), nullptr);  // gone once the transport said so
        EXPECT_EQ(game.host->world.players.size(), players);
    }
}

}  // namespace
}  // namespace korvale
