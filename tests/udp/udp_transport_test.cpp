// The UDP transport against the test server on loopback: connecting, both channels, the texts, the
// silence, which datagrams it reads, the flush rules and what it sends when dropped.
#include "udp/udp_transport.h"

#include "platform/netcode/channel.h"
#include "tests/udp/pass_writer.h"
#include "tests/udp/udp_line.h"
#include "udp/sim_link.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace korvale::udp {
namespace {

using test::UdpLine;
using namespace std::chrono_literals;

Bytes text_bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// Waits up to 200 ms of real time, a millisecond at a time, for `done`; whether it came to hold.
bool wait_for(const std::function<bool()>& done) {
    // The condition is asked before each sleep and once more for the result, so one that already
    // holds costs no wait. It must stay true once it holds, and must bear being called twice in a
    // row.
    for (int i = 0; i < 200 && !done(); ++i) std::this_thread::sleep_for(1ms);
    return done();
}

// Brings a line up until both ends are ready. An ASSERT in here leaves only this helper, so each
// caller must check HasFatalFailure() before it goes on.
void connect_line(UdpLine& line) {
    ASSERT_FALSE(line.failed) << *line.failed;
    line.start_client();
    ASSERT_TRUE(line.client) << *line.failed;
    // The host's view of the connection is not enough: the client's silence stays zero until it
    // has connected, so a silence above zero shows that its side is up too.
    ASSERT_TRUE(line.run_until([&] { return line.connected() && line.client->silence() > 0ns; }, 500))
        << "waited 500 frames for the connection";
}

TEST(UdpConnect, FailsWithTheSentenceForWhatIsWrong) {
    struct Case {
        const char* name;
        Bytes pass;
        const char* text;
    };
    // A well-formed pass is the base, and the broken cases differ from a sample pass in one
    // respect, so each sentence can be traced to one cause.
    const Bytes good = test::write_pass(test::sample_pass());
    Pass no_server = test::sample_pass();
    // The second entry is a usable address, yet the expected sentence says there is no server: an
    // empty first entry is not skipped in favour of a later one.
    no_server.addresses = {{}, test::ipv4(127, 0, 0, 1, 40'000)};
    Pass bad_type = test::sample_pass();
    Bytes bad_type_bytes = test::write_pass(bad_type);
    // Puts 3 where the reader expects the address type, a value it refuses as unknown. The rest of
    // the pass stays as written.
    bad_type_bytes[1101] = 3;
    const Case cases[] = {
        {"cut", Bytes(good.begin(), good.begin() + 100),
         "The pass to the server makes no sense: it ends too soon."},
        {"another version",
         [&] {
             // Works on a copy, so the good pass stays whole for the other cases.
             Bytes b = good;
             b[19] = '3';
             return b;
         }(),
         "The pass to the server makes no sense: it is of another version."},
        {"address type 3", bad_type_bytes, "The pass to the server makes no sense: Unknown ip address type."},
        {"an empty first entry", test::write_pass(no_server), "The pass to the server says no server."},
        {"no entries", test::write_pass(test::sample_pass(), 0), "The pass to the server says no server."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result<std::unique_ptr<Transport>> made = connect(c.pass);
        // Stops at a pass that was wrongly accepted, since there would be no error to read on the
        // next line.
        ASSERT_FALSE(made.ok());
        EXPECT_EQ(made.error(), c.text);
    }
}

// The Hello goes right after connecting, before the handshake: it waits and reaches the host.
TEST(UdpTransport, AMessageSentBeforeTheFirstReceiveReachesTheHost) {
    UdpLine line;
    ASSERT_FALSE(line.failed) << *line.failed;
    line.start_client();
    ASSERT_TRUE(line.client);
    // The link counts as open while the handshake is still to come; it closes only when the
    // attempt fails or the link ends.
    EXPECT_TRUE(line.client->is_open());
    line.client->send(channel::reliable, text_bytes("hello"));
    // This update runs before any receive, so the handshake can't be complete. The message has to
    // be kept through it rather than be lost.
    line.client->update();
    ASSERT_TRUE(line.run_until([&] { return !line.host_got.empty(); }, 500))
        << "waited 500 frames for the hello";
    EXPECT_EQ(line.host_got, std::vector<Bytes>{text_bytes("hello")});
}

TEST(UdpTransport, CarriesBothChannelsBothWaysAndTellsTheHostWhoJoined) {
    UdpLine line;
    ASSERT_FALSE(line.failed) << *line.failed;
    const test_netcode::TestIdentity who{
        .name = "Sand Walker", .look = "tall", .account_id = 5, .character_id = 77};
    line.start_client({.identity = who, .lifetime_seconds = 600, .timeout_seconds = 60});
    ASSERT_TRUE(line.run_until([&] { return line.connected(); }, 500))
        << "waited 500 frames for the connection";
    EXPECT_EQ(line.host->identity(line.connection()),
              (PeerIdentity{
                  PassIdentity{.name = "Sand Walker", .look = "tall", .account_id = 5, .character_id = 77}}));
    // A connection number the host never gave out has no identity, rather than an empty one.
    EXPECT_EQ(line.host->identity(line.connection() + 1), std::nullopt);

    line.client->send(channel::reliable, text_bytes("up reliable"));
    line.client->send(channel::unreliable, text_bytes("up unreliable"));
    // The host sends the unreliable message first, so the order checked below comes from how a
    // receive arranges the channels and not from the order of sending.
    line.host->send(line.connection(), channel::unreliable, text_bytes("down unreliable"));
    line.host->send(line.connection(), channel::reliable, text_bytes("down reliable"));
    ASSERT_TRUE(line.run_until([&] { return line.host_got.size() == 2 && line.client_got.size() == 2; }, 500))
        << "waited 500 frames for the messages";
    EXPECT_EQ(line.host_got, (std::vector<Bytes>{text_bytes("up reliable"), text_bytes("up unreliable")}));
    // The reliable channel's messages come first in a receive.
    EXPECT_EQ(line.client_got,
              (std::vector<Bytes>{text_bytes("down reliable"), text_bytes("down unreliable")}));
}

// Follows an attempt that is never answered, first within the pass's time-out and then past it.
// The silence and the text must be the same before and after the link closes.
TEST(UdpTransport, BeforeConnectingTheSilenceIsZeroAndTheTextNamesTheServer) {
    // A socket that never answers stands for a server that is not running.
    Result<net::UdpSocket> quiet = net::UdpSocket::bind(net::Endpoint::loopback(net::Family::ipv4, 0));
    ASSERT_TRUE(quiet.ok()) << quiet.error();
    // Binding to port 0 lets the system pick a free port, so the real number has to be read back
    // for the pass and the expected text.
    const std::uint16_t port = quiet->local_endpoint().value().port;
    Pass pass = test::sample_pass();
    pass.addresses = {test::ipv4(127, 0, 0, 1, port)};
    // The pass is dated on the test's own wall clock. Its 600 s outlast the 6 s the test plays
    // through, so the 5 s time-out is what ends the attempt and not the pass's expiry.
    pass.create_time = std::uint64_t(test::wall_start);
    pass.expire_time = pass.create_time + 600;
    pass.timeout_seconds = 5;
    // The transport reads both clocks by reference. They are declared before it and so outlive it,
    // and time passes for it only when the loops below add to them.
    double mono = 0, wall = test::wall_start;
    Result<std::unique_ptr<Transport>> made =
        connect(test::write_pass(pass), {.monotonic = [&] { return mono; }, .wall = [&] { return wall; }});
    ASSERT_TRUE(made.ok()) << made.error();
    Transport& t = *made.value();
    const std::string no_answer = fmt::format(
        "No server answers at 127.0.0.1:{}. Is it running, and does its firewall let it through?", port);
    for (int i = 0; i < 40; ++i) {  // 4 s of a server that says nothing
        mono += 0.1, wall += 0.1;
        EXPECT_TRUE(t.receive().empty());
        t.update();
    }
    EXPECT_TRUE(t.is_open());
    // Silence is measured from hearing the server, so 4 s without any answer still reads as zero.
    EXPECT_EQ(t.silence(), 0ns);
    EXPECT_EQ(t.failure_text(), no_answer);
    // Twenty more steps of 0.1 s bring the clock from 4 s to 6 s. Only receive is called here, so
    // it has to notice the time-out without help from update.
    for (int i = 0; i < 20; ++i) {  // past the pass's 5 s time-out
        mono += 0.1, wall += 0.1;
        (void)t.receive();
    }
    EXPECT_FALSE(t.is_open());
    EXPECT_EQ(t.silence(), 0ns);
    EXPECT_EQ(t.failure_text(), no_answer);
}

TEST(UdpTransport, WhenTheServerGoesTheLinkIsLost) {
    UdpLine line;
    ASSERT_FALSE(line.failed) << *line.failed;
    // The short time-out of 2 s lets the loss show well within the 10 s allowed below, while the
    // pass itself stays valid.
    line.start_client({.lifetime_seconds = 600, .timeout_seconds = 2});
    ASSERT_TRUE(line.run_until([&] { return line.connected() && line.client->silence() > 0ns; }, 500));
    line.host.reset();  // the server's socket closes
    line.host_runs = false;
    ASSERT_TRUE(line.run_until([&] { return !line.client->is_open(); }, 100, 0.1)) << "still open 10 s later";
    // The link closes only after a full time-out without a datagram, and the silence keeps its
    // value after closing, so it must be at least those 2 s.
    EXPECT_GE(line.client->silence(), 2s);
    EXPECT_EQ(line.client->failure_text(), "The connection to the server was lost.");
}

// After the first connection any datagram from exactly the server's address counts as hearing from it,
// even one the netcode client refuses; one from another port, or longer than 1400 bytes, is not read.
TEST(UdpTransport, OnlyDatagramsReadFromTheServersAddressResetTheSilence) {
    struct Case {
        const char* name;
        std::size_t bytes;
        bool from_server;
        bool resets;
    };
    const Case cases[] = {
        {"refused garbage from the server", 40, true, true},
        {"1400 bytes from the server", 1400, true, true},
        {"1401 bytes from the server", 1401, true, false},
        {"from another port", 40, false, false},
    };
    // This socket shares the loopback address with the server and differs only in its port, so the
    // last case shows that the port is compared as well.
    Result<net::UdpSocket> other = net::UdpSocket::bind(net::Endpoint::loopback(net::Family::ipv4, 0));
    ASSERT_TRUE(other.ok()) << other.error();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UdpLine line;
        connect_line(line);
        // The ASSERTs in connect_line return from that helper only; without this check the test
        // would go on with a line that isn't connected.
        if (HasFatalFailure()) return;
        // The client's address as the server sees it, so the junk below reaches the socket the
        // client really listens on.
        const net::Endpoint client = line.host->server().address_of(0).value();
        // The host falls silent; what was on its way is read first.
        line.host_runs = false;
        // A condition that never holds makes run_until use up its frames. This drains what the
        // host had sent and lets the silence grow past 100 ms, so that a reset can be told apart.
        for (int i = 0; i < 20; ++i) line.run_until([] { return false; }, 1);
        ASSERT_GT(line.client->silence(), 100ms);

        const Bytes junk(c.bytes, 0x55);
        // The host's own socket gives the junk the server's exact source address; the other socket
        // gives it a foreign port.
        const Status sent =
            c.from_server ? line.host->loopback().send_raw(junk, client) : other->send(junk, client);
        ASSERT_EQ(sent, std::nullopt);
        if (c.resets) {
            // Frames of 0 s keep the test's clock still, so the silence reads exactly zero once
            // the datagram is taken in, however many frames its arrival needs.
            EXPECT_TRUE(line.run_until([&] { return line.client->silence() == 0ns; }, 200, 0.0))
                << "the silence never went back to zero";
        } else {
            // Looks after every frame, because a wrong reset would be followed by new silence, and
            // a single check at the end could miss it.
            for (int i = 0; i < 50; ++i) {
                line.run_until([] { return false; }, 1);
                ASSERT_GT(line.client->silence(), 100ms) << "round " << i;
            }
        }
    }
}

// A payload whose piece claims more bytes than remain yields nothing after it; what came before stands.
TEST(UdpTransport, APieceLongerThanItsPayloadEndsThePayload) {
    UdpLine line;
    connect_line(line);
    if (HasFatalFailure()) return;
    // Builds a channel packet with one message. The sequence also serves as the message number, so
    // the packets 100, 101 and 102 can't be taken for repeats of each other.
    const auto packet = [](std::uint16_t sequence, std::string_view text) {
        netcode::ChannelPacket p{.sequence = sequence, .ack = 0, .ack_bits = 0, .entries = {}};
        const Bytes data = text_bytes(text);
        p.entries.push_back({.channel = 0, .message = sequence, .data = data});
        Bytes out;
        netcode::write_channel_packet(p, out);
        return out;
    };
    // Frames a packet as a two-byte length, low byte first, and then its bytes: a length of 300 is
    // written as 0x2C, 0x01. The claimed length is passed apart from the bytes so that it can be
    // false.
    const auto piece = [](Bytes& payload, const Bytes& bytes, std::size_t claimed) {
        payload.push_back(static_cast<std::uint8_t>(claimed));
        payload.push_back(static_cast<std::uint8_t>(claimed >> 8));
        payload.insert(payload.end(), bytes.begin(), bytes.end());
    };
    Bytes payload;
    const Bytes first = packet(100, "before"), second = packet(101, "after");
    piece(payload, first, first.size());
    piece(payload, second, second.size() + 1);  // one byte more than is there
    ASSERT_EQ(line.host->server().send_payload(0, payload), std::nullopt);
    Bytes tail;
    const Bytes alone = packet(102, "alone");
    piece(tail, alone, alone.size());
    // One byte is too short for a two-byte length. It must end the payload without undoing the
    // piece before it.
    tail.push_back(7);  // a single trailing byte
    ASSERT_EQ(line.host->server().send_payload(0, tail), std::nullopt);
    ASSERT_TRUE(line.run_until([&] { return line.client_got.size() >= 2; }, 200))
        << "waited for both payloads";
    // Ten more frames give a wrongly accepted "after" the time to turn up before the exact
    // comparison.
    line.run_until([] { return false; }, 10);
    EXPECT_EQ(line.client_got, (std::vector<Bytes>{text_bytes("before"), text_bytes("alone")}));
}

// Frames without sends flush at most every 100 ms (here to carry acknowledgements of what the host
// sends every frame); a frame with a send flushes in that frame. Frames of 1/128 s add up exactly, so
// 100 ms is always 13 of them.
TEST(UdpTransport, UpdateSendsAtOnceAfterASendAndOtherwiseEvery100Ms) {
    // The relay stands in the path for its counter: it tells how many payload datagrams the client
    // has sent, whatever they hold.
    UdpLine line(net::Family::ipv4, test::RelayConditions{});
    connect_line(line);
    if (HasFatalFailure()) return;
    line.host_sends = [](UdpLine& l) { l.host->send(l.connection(), channel::reliable, text_bytes("tick")); };
    // The relay counts a datagram only when a pump reads it, so the count is brought up to date
    // before it is read.
    const auto payloads = [&] {
        line.relay->pump(line.wall);
        return line.relay->up_count(std::uint8_t(netcode::PacketType::payload));
    };
    // What is on its way is counted before a case starts.
    const auto settle = [&] {
        // Datagrams cross real sockets while the test's clock stands still, so they need a little
        // real time to arrive.
        std::this_thread::sleep_for(20ms);
        return payloads();
    };
    // 1/128 has an exact binary form, so the sums don't drift. 12 frames make 93.75 ms, which is
    // under 100 ms, and 13 make 101.5625 ms, the first to reach it.
    constexpr double dt = 1.0 / 128;
    constexpr int frames = 130;
    for (const bool send_each_frame : {false, true}) {
        SCOPED_TRACE(send_each_frame ? "a send in every frame" : "quiet frames");
        // Lets a whole flush period pass before counting, so that sends from connecting or from
        // the previous case don't fall into this one.
        line.run_until([] { return false; }, 13, dt);
        const std::size_t before = settle();
        for (int i = 0; i < frames; ++i) {
            // The send comes before the frame is run, so the update in that same frame is the one
            // that has to carry it.
            if (send_each_frame) line.client->send(channel::unreliable, text_bytes("up"));
            line.run_until([] { return false; }, 1, dt);
        }
        if (send_each_frame) {
            EXPECT_TRUE(wait_for([&] { return payloads() >= before + frames; })) << payloads() - before;
            // The wait above ends as soon as there are enough datagrams. Settling again brings in
            // late ones, so one too many would show here.
            EXPECT_EQ(settle() - before, std::size_t(frames));
        } else {
            // Ten at most; fewer only when the host's messages were late and a flush had nothing to carry.
            const std::size_t sent = settle() - before;
            // 130 frames hold ten periods of 13, so more than ten datagrams would mean a flush
            // that came before its 100 ms.
            EXPECT_LE(sent, std::size_t(frames / 13));
            EXPECT_GE(sent, 1u);
        }
    }
}

TEST(UdpTransport, DroppingSendsThreeDisconnectPacketsOnlyOnceConnected) {
    for (const bool connected : {true, false}) {
        SCOPED_TRACE(connected ? "connected" : "never connected");
        UdpLine line(net::Family::ipv4, test::RelayConditions{});
        ASSERT_FALSE(line.failed) << *line.failed;
        line.start_client();
        if (connected) {
            ASSERT_TRUE(
                line.run_until([&] { return line.connected() && line.client->silence() > 0ns; }, 500));
        } else {
            // With the host stopped the handshake gets no answer, so the client is dropped while
            // it is still trying to connect.
            line.host_runs = false;
            line.run_until([] { return false; }, 20);
        }
        // Destroying the transport is what sends the disconnect packets; nothing else is called on
        // it first.
        line.client.reset();
        const auto disconnects = [&] {
            line.relay->pump(line.wall);
            return line.relay->up_count(std::uint8_t(netcode::PacketType::disconnect));
        };
        if (connected) {
            EXPECT_TRUE(wait_for([&] { return disconnects() >= 3; })) << disconnects();
            EXPECT_EQ(disconnects(), 3u);
            // The pumps above have carried the packets on to the host's socket, and running the
            // host lets it read them and report the disconnection.
            line.host_runs = true;
            EXPECT_TRUE(line.run_until([&] { return !line.disconnections.empty(); }, 50))
                << "the host never heard of the disconnect";
        } else {
            // Spends the whole wait on purpose, since only time can show that no disconnect packet
            // comes. The result has no meaning here.
            wait_for([] { return false; });
            EXPECT_EQ(disconnects(), 0u);
        }
    }
}

// A reliable message the host has not acknowledged goes again 200 ms after it went, and arrives once.
TEST(UdpTransport, AnUnacknowledgedReliableMessageGoesAgainAfter200Ms) {
    UdpLine line(net::Family::ipv4, test::RelayConditions{});
    connect_line(line);
    if (HasFatalFailure()) return;
    const auto payloads = [&] {
        std::this_thread::sleep_for(20ms);
        line.relay->pump(line.wall);
        return line.relay->up_count(std::uint8_t(netcode::PacketType::payload));
    };
    line.host_runs = false;  // the server takes nothing, so nothing is acknowledged
    constexpr double dt = 1.0 / 128;
    // One flush period with the host stopped sends off the acknowledgements still owed, so that
    // they aren't counted as sends of the message.
    line.run_until([] { return false; }, 13, dt);
    const std::size_t before = payloads();
    // The message leaves in the first frame after this. Quiet flushes follow 13 and 26 frames
    // later, at about 102 and 203 ms: the first is too early for a repeat, the second falls within
    // the next ten frames.
    line.client->send(channel::reliable, text_bytes("again"));
    line.run_until([] { return false; }, 20, dt);  // 156 ms: one quiet flush between, with nothing due
    EXPECT_EQ(payloads() - before, 1u);
    line.run_until([] { return false; }, 10, dt);  // 234 ms: the flush at 203 ms sends it again
    EXPECT_EQ(payloads() - before, 2u);
    // Both copies now reach the host. The twenty frames after the first delivery give the second
    // copy time to show up as a duplicate if it were not recognised.
    line.host_runs = true;
    ASSERT_TRUE(line.run_until([&] { return !line.host_got.empty(); }, 100)) << "waited 100 frames";
    line.run_until([] { return false; }, 20);
    EXPECT_EQ(line.host_got, std::vector<Bytes>{text_bytes("again")});
}

// One update's channel packets stay within the 60,000-byte budget: a long message leaves over several.
TEST(UdpTransport, AnUpdateSendsWithinTheBudget) {
    UdpLine line(net::Family::ipv4, test::RelayConditions{});
    connect_line(line);
    if (HasFatalFailure()) return;
    const auto type = std::uint8_t(netcode::PacketType::payload);
    const auto settle = [&] {
        std::this_thread::sleep_for(20ms);
        line.relay->pump(line.wall);
    };
    settle();
    const std::size_t count_before = line.relay->up_count(type), bytes_before = line.relay->up_bytes(type);
    // 204,800 bytes are more than three budgets of 60,000, so this message needs at least four
    // updates.
    line.client->send(channel::reliable, Bytes(200 * 1024, 3));
    // Calls update directly rather than running frames, so that the relay counts the output of
    // exactly one update.
    line.client->update();
    settle();
    const std::size_t count = line.relay->up_count(type) - count_before;
    const std::size_t bytes = line.relay->up_bytes(type) - bytes_before;
    // Each datagram adds at most 25 bytes of netcode and carries one or two framed packets.
    EXPECT_LE(bytes, 60'000 + count * (25 + 2 * 2));
    // The lower bound shows that the budget is really used; a transport that sent only a few
    // packets an update would pass the upper bound alone.
    EXPECT_GT(bytes, 50'000u);
    ASSERT_TRUE(line.run_until([&] { return !line.host_got.empty(); }, 500));
    EXPECT_EQ(line.host_got, std::vector<Bytes>{Bytes(200 * 1024, 3)});
}

TEST(UdpTransport, ALongReliableMessageTravelsSliced) {
    UdpLine line;
    connect_line(line);
    if (HasFatalFailure()) return;
    Bytes up(200 * 1024), down(5'000);
    // Multiplying by 13 alone repeats every 256 bytes, which would hide slices joined in the wrong
    // order. The added i >> 8 shifts each block: byte 0 is 0, byte 256 is 1.
    for (std::size_t i = 0; i < up.size(); ++i) up[i] = static_cast<std::uint8_t>(i * 13 + (i >> 8));
    for (std::size_t i = 0; i < down.size(); ++i) down[i] = static_cast<std::uint8_t>(i * 7);
    line.client->send(channel::reliable, up);
    line.host->send(line.connection(), channel::reliable, down);
    ASSERT_TRUE(line.run_until([&] { return !line.host_got.empty() && !line.client_got.empty(); }, 500));
    EXPECT_EQ(line.host_got, std::vector<Bytes>{up});
    EXPECT_EQ(line.client_got, std::vector<Bytes>{down});
}

TEST(UdpTransport, AReliableMessageOverTheChannelsLimitEndsTheLinkAnUnreliableOneIsDropped) {
    for (const std::uint8_t c : {channel::unreliable, channel::reliable}) {
        SCOPED_TRACE(c == channel::reliable ? "reliable" : "unreliable");
        UdpLine line;
        line.start_client();
        ASSERT_TRUE(line.client);
        // The first 600,000 bytes leave the link open on either channel. No update runs in
        // between, so they are still waiting when the second send comes, and that one ends the
        // link on the reliable channel alone.
        line.client->send(c, Bytes(600'000, 1));
        EXPECT_TRUE(line.client->is_open());
        line.client->send(c, Bytes(600'000, 2));
        EXPECT_EQ(line.client->is_open(), c == channel::unreliable);
    }
}

TEST(UdpTransport, ASimulatedLinkOverItCarriesMessages) {
    UdpLine line;
    ASSERT_FALSE(line.failed) << *line.failed;
    // Connects by hand instead of through start_client, because the transport has to be wrapped
    // before it becomes the line's client.
    Result<std::unique_ptr<Transport>> made = line.connect(line.pass());
    ASSERT_TRUE(made.ok()) << made.error();
    // The simulated link takes over the transport and reads the line's own clock, so its 50 ms
    // delay passes in test time along with the frames.
    line.client = std::make_unique<SimLink>(std::move(made).value(), LineConditions{.delay_ms = 50.0f},
                                            [&line] { return line.mono; });
    line.client->send(channel::reliable, text_bytes("through"));
    ASSERT_TRUE(line.run_until([&] { return line.connected() && !line.host_got.empty(); }, 500));
    line.host->send(line.connection(), channel::reliable, text_bytes("back"));
    ASSERT_TRUE(line.run_until([&] { return !line.client_got.empty(); }, 500));
    EXPECT_EQ(line.host_got, std::vector<Bytes>{text_bytes("through")});
    EXPECT_EQ(line.client_got, std::vector<Bytes>{text_bytes("back")});
    EXPECT_TRUE(line.client->is_open());
}

TEST(UdpTransport, ConnectsOverIpv6OnTheLoopback) {
    UdpLine line(net::Family::ipv6);
    if (line.failed)
        GTEST_SKIP() << "the IPv6 loopback address ::1 can't be bound on this machine: " << *line.failed;
    line.start_client();
    ASSERT_TRUE(line.client) << *line.failed;
    // Before the first connection the text names the server, with the IPv6 address in brackets to
    // set it apart from the port.
    EXPECT_EQ(
        line.client->failure_text(),
        fmt::format("No server answers at [::1]:{}. Is it running, and does its firewall let it through?",
                    line.host->address().port));
    line.client->send(channel::reliable, text_bytes("six"));
    ASSERT_TRUE(line.run_until([&] { return !line.host_got.empty(); }, 500));
    EXPECT_EQ(line.host_got, std::vector<Bytes>{text_bytes("six")});
    // The link is still up; the text tells what a failure would mean from now on, and having
    // connected once is enough to change it.
    EXPECT_EQ(line.client->failure_text(), "The connection to the server was lost.");
}

}  // namespace
}  // namespace korvale::udp
