#pragma once
// Two players of a local game over simulated lines: the first is the local game's own client, the
// second joins its host over a `SimLink`; each keeps its own copy of the bundled Dunes map. The
// tests step all three a frame at a time and put the first player's actor where they need it.

#include "../game/host/dunes_fixture.h"

#include "app/local_game.h"
#include "app/local_link.h"
#include "game/host/host.h"
#include "game/watch/watch.h"
#include "udp/sim_link.h"

#include <gtest/gtest.h>

#include <memory>

namespace korvale::line_pair {

constexpr float frame = 1.0f / 60.0f;

struct Side {
    std::unique_ptr<World> world;
    ClientConnection connection;

    Actor* own() { return connection.own_actor ? world->actors.get(*connection.own_actor) : nullptr; }
};

struct LinePair {
    LocalLink link;
    std::shared_ptr<Host> host;
    Side first;
    Side second;
    double now = 0.0;

    // Both copies read with the animation graphs when `with_graphs` is set.
    LinePair(const LineConditions& line, bool with_graphs) {
        first.world = std::make_unique<World>(dunes_test::source_world(with_graphs));
        second.world = std::make_unique<World>(dunes_test::source_world(with_graphs));
        ProjectSettings settings;
        settings.network_sim = line;
        Result<LocalLine> made_line = simulated_line(*first.world, settings, link, [this] { return now; });
        EXPECT_TRUE(made_line.ok()) << made_line.error();
        if (!made_line.ok()) return;
        host = std::move(made_line->host);
        first.connection = std::move(made_line->connection);
        auto transport = std::make_unique<SimLink>(link.connect(), line, [this] { return now; });
        Result<ClientConnection> made = ClientConnection::make(std::move(transport), *second.world, "Second", 0);
        EXPECT_TRUE(made.ok()) << made.error();
        if (made.ok()) second.connection = std::move(made).value();
    }

    // Waits (10 s at most) until both players have their actors; answers whether they do.
    bool join() {
        for (int i = 0; i < 20 && !(first.connection.own_actor && second.connection.own_actor); ++i) frames(30);
        return first.own() && second.own();
    }

    // The first player's actor on the host.
    Actor* first_on_host() {
        const net_state::NetId id = std::get<phase::Joined>(first.connection.phase).player;
        for (const ActorHandle handle : host->world.live_actor_handles()) {
            Actor* a = host->world.actors.get(handle);
            if (host->world.objects[a->object].net_id == id) return a;
        }
        return nullptr;
    }
    // Puts the first player's actor at the point facing yaw, on the host and in its own copy.
    void place_first(Vec3 point, float yaw) {
        for (Actor* walker : {first_on_host(), first.own()}) {
            if (walker == nullptr) continue;
            for (ActorModule& m : walker->modules) m.module->place_at(point, yaw);
        }
    }

    // One frame of the host and both clients, the first player holding `first_controls`.
    void frame_with(const Controls& first_controls) {
        now += frame;
        play::merge_controls(first.world->players, 0, first_controls, false);
        play::merge_controls(second.world->players, 0, {}, false);
        host->handle_clients(frame, 60);
        for (Side* side : {&first, &second}) {
            Watch::update(side->connection, *side->world, frame, 60);
            side->connection.transport->update();
        }
    }
    // n frames; the interact press only in the first of them. What the game prints is dropped.
    void frames(int n, const Controls& first_controls = {}) {
        ::testing::internal::CaptureStderr();
        for (int i = 0; i < n; ++i) {
            Controls c = first_controls;
            if (i > 0) c.interact = 0;
            frame_with(c);
        }
        ::testing::internal::GetCapturedStderr();
    }
};

}  // namespace korvale::line_pair
