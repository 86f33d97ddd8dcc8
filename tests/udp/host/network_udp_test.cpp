// Two players over real UDP on loopback: a network host behind the test server's host link, each
// client a UDP transport made by `udp::connect` with a pass from the server, wrapped in a simulated link
// with delay, jitter and loss. They walk, stop and come to agree with the host; one leaves.
//
// Every clock is the test's: the frames move the simulated links, the transports and the server alike.

#include "../../app/two_players.h"

#include "assets/content_walk.h"
#include "platform/netcode/connect_token.h"
#include "protocol/fingerprint.h"
#include "tests/support/netcode_server.h"
#include "udp/udp_transport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace korvale {
namespace {

constexpr double wall_start = 1'700'000'000.0;

struct UdpPlayers : two_players::TwoPlayers {
    test_netcode::NetcodeHostTransport* server = nullptr;  // owned by the host

    // The host behind the server and both players' connections.
    void start() {
        Result<std::unique_ptr<test_netcode::NetcodeHostTransport>> started =
            test_netcode::NetcodeHostTransport::start(net::Family::ipv4, [this] { return wall_start + now; });
        ASSERT_TRUE(started.ok()) << started.error();
        server = started.value().get();

        // The host's world as the shell makes it for a network host: it makes each player's actor when
        // the player joins.
        World host_world = world::build_session_world(*first.world);
        host_world.role = WorldRole::host;
        host_world.start_map();
        const Result<std::uint64_t> fingerprint =
            content_fingerprint(host_world.content, assets::asset_name(host_world.map_path));
        ASSERT_TRUE(fingerprint.ok()) << fingerprint.error();
        host = std::make_shared<Host>(
            Host::make(std::move(host_world), std::move(started).value(), *fingerprint, false));

        join(first, 1, "First");
        join(second, 2, "Second");
    }

    void join(two_players::Side& side, std::uint64_t account, const std::string& name) {
        const Bytes pass = netcode::write_connect_token(server->server().mint(
            {.client_id = account,
             .identity = {.name = name, .look = "", .account_id = account, .character_id = account},
             .create_time = static_cast<std::uint64_t>(wall_start),
             .lifetime_seconds = 600,
             .timeout_seconds = 60}));
        Result<std::unique_ptr<Transport>> udp = udp::connect(
            pass, {.monotonic = [this] { return now; }, .wall = [this] { return wall_start + now; }});
        ASSERT_TRUE(udp.ok()) << udp.error();
        auto link =
            std::make_unique<SimLink>(std::move(udp).value(), two_players::poor_line, [this] { return now; });
        Result<ClientConnection> made = ClientConnection::make(std::move(link), *side.world, name, 0);
        ASSERT_TRUE(made.ok()) << made.error();
        side.connection = std::move(made).value();
    }
};

TEST(NetworkOverUdp, TwoPlayersWalkStopAndBothCopiesAgreeWithTheHostThenOneLeaves) {
    UdpPlayers game;
    game.start();
    if (HasFatalFailure()) return;
    two_players::walk_settle_and_leave(game);
    // It was the UDP line that carried the game.
    const std::optional<std::uint64_t> first = game.server->connection_in(0);
    ASSERT_TRUE(first.has_value());
    EXPECT_GT(game.server->traffic(*first).datagram_bytes, game.server->traffic(*first).message_bytes);
}

}  // namespace
}  // namespace korvale
