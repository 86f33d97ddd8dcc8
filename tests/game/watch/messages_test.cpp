// The host's messages as the watch applies them, over a scripted link.

#include "game/client/connection.h"
#include "game/watch/watch.h"
#include "scripted_transport.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

namespace korvale {
namespace {

using watch_test::Script;
using watch_test::ScriptedTransport;

// The script is shared: the transport moves into the connection, while the test keeps its own
// pointer and can still queue bytes, set the silence, close the link or read what was sent. Each
// test drives the connection only through messages and frames, except where it sets the phase
// directly.
struct Fixture {
    std::shared_ptr<Script> script = std::make_shared<Script>();
    ClientConnection connection;
    World world;

    explicit Fixture(bool local = false) {
        connection.transport = std::make_unique<ScriptedTransport>(script);
        connection.local = local;
        connection.delay_target = connection.delay = local ? 0.0f : 0.05f;
        world.role = WorldRole::local_copy;
    }
    // Encoded messages go behind whatever the test already put in to_deliver, so raw bytes queued
    // earlier are met first. One frame of a sixtieth of a second then runs, even for an empty
    // list, which is how a test lets time pass without a message.
    void deliver(std::vector<ServerMessage> messages) {
        for (const ServerMessage& m : messages)
            script->to_deliver.push_back(m.encode());
        Watch::update(connection, world, 1.0f / 60.0f, 60);
    }
};

TEST(WatchMessages, WelcomeRefusedAndSentAwaySetThePhase) {
    Fixture f;
    f.deliver({ServerMessage{.body = ServerMessage::Welcome{.player = 7, .token = 99}}});
    EXPECT_EQ(f.connection.phase, ConnectionPhase{phase::Joined{7}});
    EXPECT_EQ(f.connection.token, 99u);
    // Being sent away is a deliberate end, so lost stays false. The refusal that follows still
    // replaces the text, so an ended connection goes on applying messages.
    f.deliver({ServerMessage{.body = ServerMessage::SentAway{.reason = "cheating"}}});
    EXPECT_EQ(f.connection.phase, ConnectionPhase{phase::Ended{"The server sent you away: cheating"}});
    EXPECT_FALSE(f.connection.lost);
    Refusal full;
    full.reason = Refusal::Reason::full;
    f.deliver({ServerMessage{.body = ServerMessage::Refused{full}}});
    EXPECT_EQ(f.connection.phase, ConnectionPhase{phase::Ended{full.text()}});
}

TEST(WatchMessages, BadBytesAreDroppedAndTheRestOfTheBatchApplied) {
    Fixture f;
    f.script->to_deliver = {Bytes{200}, Bytes{}};
    // A well-formed name with one byte too many must fail as a whole. If the decoder ignored the
    // tail, id 3 would be stored too and the count below would be 2.
    Bytes long_one = ServerMessage{.body = ServerMessage::Name{.id = 3, .name = "A"}}.encode();
    long_one.push_back(0);
    f.script->to_deliver.push_back(long_one);
    f.deliver({ServerMessage{.body = ServerMessage::Name{.id = 4, .name = "B"}}});
    EXPECT_EQ(f.world.names.size(), 1u);
    EXPECT_EQ(f.world.names.at(4), "B");
}

TEST(WatchMessages, DelayIsClampedAndIgnoredOnALocalLink) {
    // Out-of-range requests land on the nearest bound: -1 becomes 0 and 2 becomes 0.5, while 0.2
    // passes unchanged. On the local link 0.3 leaves the fixture's 0 in place.
    for (const auto& [local, asked, wanted] :
         {std::tuple{false, -1.0f, 0.0f}, std::tuple{false, 2.0f, 0.5f}, std::tuple{false, 0.2f, 0.2f},
          std::tuple{true, 0.3f, 0.0f}}) {
        Fixture f(local);
        f.deliver({ServerMessage{.body = ServerMessage::Delay{asked}}});
        EXPECT_FLOAT_EQ(f.connection.delay_target, wanted);
    }
}

TEST(WatchMessages, TheLinkIsLostAfterThreeSecondsOfSilenceWhileJoined) {
    Fixture f;
    f.script->silence = std::chrono::seconds(4);
    f.deliver({});
    EXPECT_TRUE(std::holds_alternative<phase::Connecting>(f.connection.phase));  // silence counts when joined
    // The welcome and the loss fall in the same update: the message makes the phase Joined, and
    // the four seconds of silence are then judged against it.
    f.deliver({ServerMessage{.body = ServerMessage::Welcome{.player = 1}}});
    EXPECT_EQ(f.connection.phase, ConnectionPhase{phase::Ended{"The connection to the server was lost."}});
    EXPECT_TRUE(f.connection.lost);

    // A closed link must not overwrite an end that already has a reason, nor mark it as lost.
    Fixture g;
    g.connection.phase = phase::Ended{"refused"};
    g.script->open = false;
    g.deliver({});
    EXPECT_EQ(g.connection.phase, ConnectionPhase{phase::Ended{"refused"}});
    EXPECT_FALSE(g.connection.lost);
}

TEST(WatchMessages, ChatAndModuleStatesStayBounded) {
    Fixture f;
    std::vector<ServerMessage> lines;
    for (int i = 0; i < 300; ++i)
        lines.push_back(ServerMessage{.body = ServerMessage::Chat{.line = std::to_string(i)}});
    f.deliver(lines);
    ASSERT_EQ(f.connection.chat_log.size(), max_chat_lines);
    EXPECT_EQ(f.connection.chat_log.back().line, "299");

    std::vector<ServerMessage> states;
    for (net_state::NetId id = 0; id < max_pending_module_states + 10; ++id)
        states.push_back(ServerMessage{.body = ServerMessage::ModuleStates{.id = id, .states = {{0, {1}}}}});
    // This id is already the newest entry, so its states merge there: slot 0 goes from 1 to 2 and
    // slot 1 is added. The loop queued ten ids over the limit, dropping 0 to 9; a separate entry
    // here would push out id 10 as well.
    states.push_back(ServerMessage{.body = ServerMessage::ModuleStates{.id = max_pending_module_states + 9,
                                                                     .states = {{0, {2}}, {1, {3}}}}});
    f.deliver(states);
    ASSERT_EQ(f.connection.pending_module_states.size(), max_pending_module_states);
    EXPECT_EQ(f.connection.pending_module_states.front().id, 10u);
    const auto& merged = f.connection.pending_module_states.back().states;
    EXPECT_EQ(merged, (std::vector<std::pair<std::uint8_t, Bytes>>{{0, {2}}, {1, {3}}}));
}

TEST(WatchMessages, MirrorsWaitForALaterFrameAndOnlyTheLastOfABatchStays) {
    Fixture f;
    f.deliver({ServerMessage{.body = ServerMessage::Mirror{.snapshot = {1}}},
               ServerMessage{.body = ServerMessage::Mirror{.snapshot = {2}}}});
    ASSERT_TRUE(f.connection.pending_byte_snapshot.has_value());
    EXPECT_EQ(*f.connection.pending_byte_snapshot, Bytes{2});
    f.deliver({});
    EXPECT_FALSE(f.connection.pending_byte_snapshot.has_value());  // read (and dropped: it does not read)
    EXPECT_TRUE(f.script->sent.empty());                           // nothing acknowledged
}

}  // namespace
}  // namespace korvale
