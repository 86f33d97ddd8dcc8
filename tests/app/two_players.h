#pragma once
// Two players on a network host (each client over a simulated link with delay, jitter and loss): they
// walk among walkers of the host's own, stop, and each client's copy comes to agree with the host; one
// leaves and the other sees its actor go. The maker of `TwoPlayers` chooses the line under the
// simulated links; `walk_settle_and_leave` is the run.

#include "../game/host/dunes_fixture.h"

#include "game/host/host.h"
#include "game/sees/sees.h"
#include "game/watch/watch.h"
#include "game/world/sight.h"
#include "udp/sim_link.h"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace korvale::two_players {

constexpr float frame = 1.0f / 60.0f;
const LineConditions poor_line{.delay_ms = 100.0f, .jitter_ms = 100.0f, .loss = 0.2f};

inline Vec3 position_of(const World& world, const Actor& actor) {
    return Actor::motion(actor.modules, 1.0f, world.objects[actor.object].placement).position;
}

// One player's side: its world copy and its connection.
struct Side {
    std::unique_ptr<World> world = std::make_unique<World>(dunes_test::source_world());
    ClientConnection connection;
    bool left = false;

    net_state::NetId own_id() const { return std::get<phase::Joined>(connection.phase).player; }
    // The live, shown actor of the copy under that NetId.
    const Actor* actor(net_state::NetId id) const {
        for (const ActorHandle handle : world->live_actor_handles()) {
            const Actor* a = world->actors.get(handle);
            if (!a->hidden && world->objects[a->object].net_id == id) return a;
        }
        return nullptr;
    }
};

// A network host and two players joined to it; the line between them is the maker's.
struct TwoPlayers {
    std::shared_ptr<Host> host;
    Side first;
    Side second;
    double now = 0.0;
    std::deque<float> host_headings;  // the host's wind heading over the last second, newest last
    // Actors of the host's own that walk circles while `movers_walk` is set.
    std::vector<ActorHandle> movers;
    std::vector<Vec3> mover_centres;
    bool movers_walk = false;

    void frames(int n, const Controls& first_controls = {}, const Controls& second_controls = {}) {
        testing::internal::CaptureStderr();
        for (int i = 0; i < n; ++i) {
            now += frame;
            play::merge_controls(first.world->players, 0, first_controls, false);
            play::merge_controls(second.world->players, 0, second_controls, false);
            if (movers_walk) walk_movers();
            host->handle_clients(frame, 60);
            for (Side* side : {&first, &second}) {
                Watch::update(side->connection, *side->world, frame, 60);
                side->connection.transport->update();
            }
            host_headings.push_back(host->world.shared_values.wind_heading);
            if (host_headings.size() > 60) host_headings.pop_front();
        }
        testing::internal::GetCapturedStderr();
    }

    // Four walkers of the host's own, spawned around the first player's actor.
    void spawn_movers() {
        const Actor* own = nullptr;
        for (const ActorHandle handle : host->world.live_actor_handles()) {
            const Actor* a = host->world.actors.get(handle);
            if (host->world.objects[a->object].net_id == first.own_id()) own = a;
        }
        ASSERT_NE(own, nullptr);
        const Vec3 at = position_of(host->world, *own);
        for (int i = 0; i < 4; ++i) {
            MapObject object = MapObject::make();
            object.name = "mover" + std::to_string(i);
            object.class_name = "Walker";
            object.transform.location =
                at + Vec3(6.0f * static_cast<float>(i % 2 ? 1 : -1), 0.0f, 4.0f * static_cast<float>(i));
            testing::internal::CaptureStderr();
            const std::optional<ActorHandle> made = host->world.spawn(object, false, 0);
            testing::internal::GetCapturedStderr();
            ASSERT_TRUE(made.has_value()) << object.name;
            movers.push_back(*made);
            mover_centres.push_back(object.transform.location);
        }
    }
    // Each mover a step further along its circle of 3 m at 1.5 m/s.
    void walk_movers() {
        for (std::size_t i = 0; i < movers.size(); ++i) {
            Actor* actor = host->world.actors.get(movers[i]);
            if (actor == nullptr) continue;
            for (ActorModule& m : actor->modules) {
                MotionState state;
                if (!m.module || !m.module->motion_state(state)) continue;
                const float a = static_cast<float>(now) * 0.5f + static_cast<float>(i);
                state.position = mover_centres[i] + Vec3(3.0f * std::cos(a), 0.0f, 3.0f * std::sin(a));
                state.velocity = Vec3(-std::sin(a), 0.0f, std::cos(a)) * 1.5f;
                state.yaw = std::atan2(state.velocity.x, state.velocity.z);
                m.module->set_motion_state(state);
                break;
            }
        }
    }

    std::uint32_t player_of(const Side& side) const {
        for (const auto& [id, client] : host->clients)
            if (client.joined()) {
                const Actor* a = host->world.actors.get(host->world.players.at(client.player_id).actor);
                if (a != nullptr && host->world.objects[a->object].net_id == side.own_id())
                    return client.player_id;
            }
        return 0;
    }

    // What of the side's copy disagrees with the host, or empty: every actor it shows within the
    // error its weight lets the host leave unsent (at the lowest budget's threshold, plus the
    // position step of its precision), the own actor and the other player's at their host
    // placements, and the wind the host had within the last second.
    std::string disagreement(const Side& side, const Side& other) const {
        std::size_t movers_shown = 0;
        for (const ActorHandle handle : movers) {
            const Actor* a = host->world.actors.get(handle);
            if (a != nullptr && side.actor(host->world.objects[a->object].net_id) != nullptr) ++movers_shown;
        }
        if (movers_shown < movers.size())
            return fmt::format("{} of {} movers shown", movers_shown, movers.size());
        const std::uint32_t player_id = player_of(side);
        const std::optional<PlayerView> view = sight::player_view(host->world, player_id);
        if (!view) return "the player has no view";
        sees::Viewer viewer{.eye = view->eye + Vec3(0.0f, 1.5f, 0.0f), .zoom = view->zoom};
        bool other_shown = false;
        for (const ActorHandle handle : host->world.live_actor_handles()) {
            const Actor* there = host->world.actors.get(handle);
            const net_state::NetId id = host->world.objects[there->object].net_id;
            const Actor* here = side.actor(id);
            if (id == side.own_id() && side.connection.own_actor)
                here = side.world->actors.get(*side.connection.own_actor);
            if (here == nullptr) continue;
            const Vec3 host_position = position_of(host->world, *there);
            const float w = sees::importance(viewer, host_position);
            const bool own = id == side.own_id();
            const bool other_player = !other.left && id == other.own_id();
            other_shown = other_shown || other_player;
            const float tolerance = own ? 0.05f : 5.0f / w + 0.02f;
            const float error = glm::distance(position_of(*side.world, *here), host_position);
            if (!(error <= tolerance))
                return fmt::format("{:x}{} is {:.3f} m off (tolerance {:.3f} m)", id, own ? " (own)" : "",
                                   error, tolerance);
        }
        if (!other.left && !other_shown) return "the other player's actor isn't shown";
        float wind = std::numeric_limits<float>::infinity();
        for (const float heading : host_headings)
            wind = std::min(wind, std::abs(heading - side.world->shared_values.wind_heading));
        if (!(wind < 0.001f)) return fmt::format("the wind heading is {:.4f} rad off", wind);
        return {};
    }

    // Runs frames until both copies agree with the host, at most `limit` seconds; answers the last
    // disagreement when they never did.
    std::string settle(double limit) {
        std::string last;
        for (int i = 0; i < static_cast<int>(limit / frame); i += 30) {
            last = disagreement(first, second);
            if (last.empty() && !second.left) last = disagreement(second, first);
            if (last.empty()) return {};
            frames(30);
        }
        return last;
    }
};

// The run, with the game made: the players join, walk among the host's walkers and stop; both copies
// come to agree with the host; the second says Bye and the first sees its actor go.
inline void walk_settle_and_leave(TwoPlayers& game) {
    ASSERT_NE(game.host, nullptr);
    EXPECT_FALSE(game.host->local);
    for (int i = 0; i < 20 && !(game.first.connection.own_actor && game.second.connection.own_actor); ++i)
        game.frames(30);
    ASSERT_TRUE(game.first.connection.own_actor.has_value()) << "the first player never had its actor";
    ASSERT_TRUE(game.second.connection.own_actor.has_value()) << "the second player never had its actor";

    const Vec3 first_start =
        position_of(*game.first.world, *game.first.world->actors.get(*game.first.connection.own_actor));
    Controls ahead;
    ahead.throttle = 1.0f;
    Controls turning = ahead;
    turning.steer = 0.6f;
    game.spawn_movers();
    if (::testing::Test::HasFatalFailure()) return;
    const auto mover_positions = [&game] {
        std::vector<Vec3> at;
        for (const ActorHandle handle : game.movers)
            at.push_back(position_of(game.host->world, *game.host->world.actors.get(handle)));
        return at;
    };
    const std::vector<Vec3> movers_before = mover_positions();
    game.movers_walk = true;
    game.frames(120, ahead, turning);
    game.movers_walk = false;
    const std::vector<Vec3> movers_after = mover_positions();
    for (std::size_t i = 0; i < movers_after.size(); ++i)
        EXPECT_GT(glm::distance(movers_before[i], movers_after[i]), 1.0f) << "mover " << i << " did not move";
    const Vec3 first_walked =
        position_of(*game.first.world, *game.first.world->actors.get(*game.first.connection.own_actor));
    EXPECT_GT(glm::distance(first_start, first_walked), 1.0f) << "the walker did not walk";

    const std::string settled = game.settle(10.0);
    EXPECT_TRUE(settled.empty()) << settled;

    // The second player says Bye; the first sees its actor go.
    const net_state::NetId second_id = game.second.own_id();
    game.second.connection.transport->send(1, ClientMessage{.body = ClientMessage::Bye{}}.encode());
    game.second.left = true;
    bool gone = false;
    for (int i = 0; i < 20 && !gone; ++i) {
        game.frames(30);
        gone = game.first.actor(second_id) == nullptr;
    }
    EXPECT_TRUE(gone) << "the first player still sees the second's actor 10 s after it left";
    EXPECT_EQ(game.host->clients.size(), 1u);
}

}  // namespace korvale::two_players
