#include "game/client/game_state.h"

#include "udp/sim_link.h"

#include <cmath>
#include <fmt/format.h>
#include <utility>

namespace korvale {

namespace {

constexpr auto rejoin_period = std::chrono::seconds(2);
constexpr double rejoin_seconds = 60.0;

// The getting-back-in countdown: gives up 60 s after the first try; every 2 s the status text shows
// the seconds left and a new try starts, unless the one under way still waits for its connection.
void count_down(GameState& game) {
    const auto now = game.clock();
    RejoinRecord& rejoin = game.rejoin;
    const double left = rejoin_seconds - std::chrono::duration<double>(now - rejoin.start).count();
    if (left <= 0.0) {
        rejoin.next_try.reset();
        return;
    }
    if (now >= *rejoin.next_try) {
        rejoin.next_try = now + rejoin_period;
        game.status_text = fmt::format("The connection dropped. Getting back in... ({} s)\n\nEsc: back",
                                       static_cast<long long>(std::lround(left)));
        (void)game.poll_connecting();
    }
}

}  // namespace

void GameState::start_connecting(LinkOutcome link, std::string player_name, JoinOrigin origin) {
    ClientConnection::drop(connection);

    std::optional<std::string> failure;
    if (auto* text = std::get_if<std::string>(&link)) {
        failure = *text;
    } else {
        std::unique_ptr<Transport> transport = std::move(std::get<std::unique_ptr<Transport>>(link));
        if (wants_sim_link(line_conditions))
            transport = std::make_unique<SimLink>(std::move(transport), line_conditions);
        const std::uint64_t token = rejoin.idle() ? 0 : rejoin.token;
        auto made = ClientConnection::make(std::move(transport), world, std::move(player_name), token);
        if (made) {
            if (const auto* character = std::get_if<origin::Character>(&origin); character)
                status_text = "Connecting...";
            else if (const auto* address = std::get_if<origin::Address>(&origin); address)
                status_text = fmt::format("Connecting to {}...", address->address);
            else
                status_text = "Connecting...";
            made->origin = std::move(origin);
            connection = std::move(*made);
            last_step = clock();
            if (reset_camera)
                reset_camera(world);
            return;
        }
        failure = made.error();
    }
    status_text = fmt::format("{}\n\nEsc: back", *failure);
    if (reset_camera)
        reset_camera(world);
}

bool GameState::poll_connecting() {
    if (!connection || std::holds_alternative<origin::Local>(connection->origin) || !connection->ended())
        return false;
    if (const auto* character = std::get_if<origin::Character>(&connection->origin)) {
        const std::int64_t id = character->id;
        ClientConnection::drop(connection);
        status_text = "Connecting...";
        if (request_play)
            request_play(id);
        return true;
    }
    auto address = std::get<origin::Address>(connection->origin);
    refuse_direct_join(std::move(address.address), std::move(address.player_name));
    return true;
}

void GameState::refuse_direct_join(std::string address, std::string player_name) {
    start_connecting(std::string("This game joins servers with an account only."), player_name,
                     origin::Address{std::move(address), player_name});
}

void GameState::follow_connection() {
    // A try that waits for its new connection (an account's pass) leaves the slot empty meanwhile.
    if (!connection) {
        if (!rejoin.idle())
            count_down(*this);
        return;
    }
    if (std::holds_alternative<origin::Local>(connection->origin))
        return;

    if (const auto* ended = std::get_if<phase::Ended>(&connection->phase))
        status_text = fmt::format("{}\n\nEnter: try again    Esc: back", ended->reason);

    if (auto* moving = std::get_if<phase::Moving>(&connection->phase)) {
        const Bytes pass = std::move(moving->pass);
        std::string name = connection->player_name;
        JoinOrigin next_origin = connection->origin;
        LinkOutcome link = connect ? connect(pass) : LinkOutcome{std::string("No way to reach another world.")};
        start_connecting(std::move(link), std::move(name), std::move(next_origin));
        if (connection)
            status_text = "Going to another world...";
        return;
    }

    if (connection->own_actor || (connection->ended() && !connection->lost)) {
        rejoin.next_try.reset();
        return;
    }
    if (!(connection->ended() && connection->lost))
        return;
    if (rejoin.idle()) {
        if (connection->token == 0)
            return;
        const auto now = clock();
        rejoin.token = connection->token;
        rejoin.start = now;
        rejoin.next_try = now;
    }
    count_down(*this);
}

}  // namespace korvale
