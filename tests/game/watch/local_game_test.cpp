// A local host and a client world in one process: the client joins, adopts its own actor from the
// local mirror and ends up with the host's placements.

#include "app/local_game.h"
#include "app/local_link.h"
#include "assets/content_scan.h"
#include "behaviour_tree/behaviour_tree.h"
#include "assets/content_walk.h"
#include "protocol/fingerprint.h"
#include "game/client/connection.h"
#include "game/host/host.h"
#include "game/snapshot/world_state.h"
#include "game/watch/watch.h"
#include "input_commands/apply_command.h"
#include "mesh_asset/mesh_asset.h"
#include "udp/sim_link.h"

#include <gtest/gtest.h>

#include <set>

#include <cmath>
#include <deque>
#include <filesystem>
#include <limits>
#include <memory>

namespace korvale {
namespace {

const std::filesystem::path bundled_content =
    std::filesystem::path(KORVALE_FIXTURES) / ".." / ".." / "content";

World dunes_world() {
    World world;
    ContentReaders readers;
    readers.mesh = &mesh_asset::read_description;
    readers.behaviour_tree = &behaviour_tree::read_asset;
    world.content = assets::scan_content(bundled_content, readers);
    EXPECT_TRUE(world.load_map(bundled_content / "Maps" / "Dunes.map.ron").ok());
    return world;
}

// The in-process line of a local game, or with `line` the line the shell makes for those conditions:
// a network host and the client over a simulated link on the test's clock.
struct LocalGame {
    LocalLink link;
    World client_world;
    std::shared_ptr<Host> host;
    ClientConnection connection;
    double now = 0.0;

    explicit LocalGame(std::optional<LineConditions> line = std::nullopt, World world = dunes_world())
        : client_world(std::move(world)) {
        if (line) {
            ProjectSettings settings;
            settings.network_sim = *line;
            Result<LocalLine> made = simulated_line(client_world, settings, link, [this] { return now; });
            EXPECT_TRUE(made.ok()) << made.error();
            if (!made.ok()) return;
            host = std::move(made->host);
            connection = std::move(made->connection);
            return;
        }
        World host_world = world::build_session_world(client_world);
        host_world.start_map();
        host = std::make_shared<Host>(Host::make(std::move(host_world), link.host(), 0, true));
        connection = ClientConnection::start(link.connect(), client_world, "Player", 0, true, 0);
    }

    // The host's wind heading over the last three seconds of frames, newest last.
    std::deque<float> host_headings;

    void frame(float dt = 1.0f / 60.0f) {
        now += dt;
        host->handle_clients(dt, 60);
        Watch::update(connection, client_world, dt, 60);
        connection.transport->update();
        host_headings.push_back(host->world.shared_values.wind_heading);
        if (host_headings.size() > 180) host_headings.pop_front();
    }

    // How far the client's wind heading is from the nearest the host had within the last three
    // seconds: the world values travel every half second in an unreliable snapshot, so on a lossy line
    // a few in a row may be lost, and the line adds its delay.
    float wind_heading_error() const {
        float error = std::numeric_limits<float>::infinity();
        for (const float heading : host_headings)
            error = std::min(error, std::abs(heading - client_world.shared_values.wind_heading));
        return error;
    }
};

// The own actor is left out: it is the client's to move until its reports reach the host. The client
// shows what player 0 sees (the oil field's crew lies far out of its sight): over a line without delay
// exactly the host's set; over a delayed one a walker may just have crossed the edge of sight, so only
// that what it shows is the host's, in the host's place.
void expect_same_placements(const World& host, const World& client, std::optional<ActorHandle> own,
                            bool same_sight = true) {
    std::set<net_state::NetId> seen;
    snapshot::VisibleIds visible(host, 0);
    while (const std::optional<net_state::NetId> id = visible.next()) seen.insert(*id);
    std::map<net_state::NetId, Vec3> host_positions;
    std::size_t host_seen = 0;
    for (const ActorHandle handle : host.live_actor_handles()) {
        const Actor* actor = host.actors.get(handle);
        const net_state::NetId id = host.objects[actor->object].net_id;
        host_positions[id] = Vec3(host.objects[actor->object].placement[3]);
        if (seen.contains(id)) ++host_seen;
    }
    std::size_t shown = 0;
    for (const ActorHandle handle : client.live_actor_handles()) {
        const Actor* actor = client.actors.get(handle);
        if (actor->hidden || (own && *own == handle))
            continue;
        ++shown;
        const net_state::NetId id = client.objects[actor->object].net_id;
        ASSERT_TRUE(host_positions.contains(id)) << id;
        if (same_sight) {
            EXPECT_TRUE(seen.contains(id)) << id;
        }
        const Vec3 there = host_positions.at(id);
        const Vec3 here = Vec3(client.objects[actor->object].placement[3]);
        EXPECT_NEAR(glm::distance(there, here), 0.0f, 0.05f) << id;
    }
    if (same_sight) {
        EXPECT_EQ(shown + (own ? 1 : 0), host_seen);
    }
    EXPECT_GE(shown, 1u);
}

TEST(LocalGame, TheClientJoinsAdoptsItsActorAndMatchesTheHost) {
    LocalGame game;
    for (int i = 0; i < 120; ++i)
        game.frame();
    ASSERT_TRUE(game.connection.joined());
    ASSERT_TRUE(game.connection.own_actor.has_value());
    ASSERT_TRUE(game.client_world.players.contains(0));
    EXPECT_EQ(game.client_world.players.at(0).name, "Player");
    EXPECT_EQ(game.client_world.players.at(0).actor, *game.connection.own_actor);
    EXPECT_FALSE(game.connection.kept_byte_snapshots.empty());
    EXPECT_LE(game.connection.kept_byte_snapshots.size(), max_kept_byte_snapshots);
    EXPECT_NEAR(game.client_world.shared_values.wind_speed, game.host->world.shared_values.wind_speed, 0.1f);
    expect_same_placements(game.host->world, game.client_world, game.connection.own_actor);
}

const LineConditions lossy{100.0f, 0.0f, 0.2f};

TEST(LocalGame, TheClientJoinsThroughALossySimulatedLink) {
    LocalGame game(lossy);
    EXPECT_FALSE(game.connection.local);
    EXPECT_FALSE(game.host->local);
    for (int i = 0; i < 600; ++i)
        game.frame();
    ASSERT_TRUE(game.connection.joined());
    ASSERT_TRUE(game.connection.own_actor.has_value());
    for (int i = 0; i < 60; ++i)
        game.frame();
    expect_same_placements(game.host->world, game.client_world, game.connection.own_actor, game.connection.local);
}

// The own actor on both sides: where the client shows it and where the host has it.
std::pair<Vec3, Vec3> own_positions(LocalGame& game) {
    const net_state::NetId id = std::get<phase::Joined>(game.connection.phase).player;
    const Actor* client = game.client_world.actors.get(*game.connection.own_actor);
    const Vec3 here = Actor::motion(client->modules, 1.0f, game.client_world.objects[client->object].placement).position;
    Vec3 there(std::numeric_limits<float>::quiet_NaN());
    for (const ActorHandle handle : game.host->world.live_actor_handles()) {
        const Actor* actor = game.host->world.actors.get(handle);
        if (game.host->world.objects[actor->object].net_id == id)
            there = Actor::motion(actor->modules, 1.0f, game.host->world.objects[actor->object].placement).position;
    }
    return {here, there};
}

// The player walks for a second, then stops; once the link settles both sides agree on everything,
// the own actor included.
void walk_and_settle(LocalGame& game, int join_frames, int settle_frames) {
    for (int i = 0; i < join_frames; ++i)
        game.frame();
    ASSERT_TRUE(game.connection.own_actor.has_value());
    const Vec3 start = own_positions(game).first;
    Controls walk;
    walk.throttle = 1.0f;
    for (int i = 0; i < 60; ++i) {
        play::merge_controls(game.client_world.players, 0, walk, false);
        game.frame();
    }
    for (int i = 0; i < settle_frames; ++i) {
        play::merge_controls(game.client_world.players, 0, Controls{}, false);
        game.frame();
    }
    const auto [here, there] = own_positions(game);
    EXPECT_GT(glm::distance(start, here), 0.5f) << "the walker did not walk";
    EXPECT_NEAR(glm::distance(here, there), 0.0f, 0.05f);
    expect_same_placements(game.host->world, game.client_world, game.connection.own_actor, game.connection.local);
    EXPECT_LT(game.wind_heading_error(), 0.001f);
}

TEST(LocalGame, TheWalkerWalksAndBothSidesAgreeOverTheInProcessLink) {
    LocalGame game;
    walk_and_settle(game, 120, 120);
}

TEST(LocalGame, TheWalkerWalksAndBothSidesAgreeThroughALossySimulatedLink) {
    LocalGame game(lossy);
    walk_and_settle(game, 600, 300);
}

// The map seats player 0 in a vehicle's driver's seat from the start. The client copy seats it before
// it knows which actor is its own; adopting that actor keeps the driver state the seat handed to the
// vehicle, so the player's keys reach the vehicle and it drives as one got in with the interact key.
TEST(LocalGame, APlayerTheMapSeatsAtTheWheelDrivesTheVehicle) {
    struct Case {
        const char* vehicle;
        bool throttled;  // the truck speeds up under throttle; the sailer goes on the wind
    };
    for (const Case& c : {Case{"truck", true}, Case{"sand sailer", false}}) {
        SCOPED_TRACE(c.vehicle);
        World seated = dunes_world();
        for (MapObject& o : seated.map.objects)
            if (o.name == "player") o.rides_in = c.vehicle;
        LocalGame game(std::nullopt, std::move(seated));
        for (int i = 0; i < 120; ++i)
            game.frame();
        ASSERT_TRUE(game.connection.own_actor.has_value());
        World& client = game.client_world;
        const Actor* own = client.actors.get(*game.connection.own_actor);
        const std::optional<ActorHandle> vehicle = client.actor_of_object_named(c.vehicle);
        ASSERT_TRUE(own != nullptr && own->seat && vehicle);
        EXPECT_EQ(own->seat->vehicle, *vehicle);
        EXPECT_EQ(own->seat->seat_index, 0u);
        EXPECT_EQ(client.actors.get(*vehicle)->player_id(), 0u) << "the vehicle lost the player's driver state";
        EXPECT_NE(input::player_bindings(client, 0), nullptr) << "the player's keys reach nothing";

        // The convoy's drivers, seated by the map too, keep driving their vehicles.
        for (const char* convoy : {"Convoy_Tanker", "Convoy_Lead", "Convoy_Rear"}) {
            const std::optional<ActorHandle> h = game.host->world.actor_of_object_named(convoy);
            ASSERT_TRUE(h) << convoy;
            EXPECT_TRUE(std::holds_alternative<AiDriver>(game.host->world.actors.get(*h)->driver)) << convoy;
        }
        if (!c.throttled) continue;
        Controls go;
        go.throttle = 1.0f;
        for (int i = 0; i < 120; ++i) {
            play::merge_controls(client.players, 0, go, false);
            game.frame();
        }
        const std::optional<ActorHandle> there = game.host->world.actor_of_object_named(c.vehicle);
        ASSERT_TRUE(there);
        EXPECT_GT(game.host->world.actor_motion(*game.host->world.actors.get(*there)).speed, 3.0f);
        EXPECT_GT(client.actor_motion(*client.actors.get(*vehicle)).speed, 3.0f);
    }
}

}  // namespace
}  // namespace korvale
