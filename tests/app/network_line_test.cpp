// Two players on the line the shell makes for line conditions: a network host, each client over a
// simulated link with delay, jitter and loss on the in-process link.

#include "two_players.h"

#include "app/local_game.h"
#include "app/local_link.h"

#include <gtest/gtest.h>

namespace korvale {
namespace {

using two_players::poor_line;

struct InProcessPlayers : two_players::TwoPlayers {
    LocalLink link;

    InProcessPlayers() {
        ProjectSettings settings;
        settings.network_sim = poor_line;
        Result<LocalLine> line = simulated_line(*first.world, settings, link, [this] { return now; });
        EXPECT_TRUE(line.ok()) << line.error();
        if (!line.ok()) return;
        host = std::move(line->host);
        first.connection = std::move(line->connection);
        auto transport = std::make_unique<SimLink>(link.connect(), poor_line, [this] { return now; });
        Result<ClientConnection> made =
            ClientConnection::make(std::move(transport), *second.world, "Second", 0);
        EXPECT_TRUE(made.ok()) << made.error();
        if (made.ok()) second.connection = std::move(made).value();
    }
};

TEST(NetworkLine, TwoPlayersWalkStopAndBothCopiesAgreeWithTheHostThenOneLeaves) {
    InProcessPlayers game;
    two_players::walk_settle_and_leave(game);
}

}  // namespace
}  // namespace korvale
