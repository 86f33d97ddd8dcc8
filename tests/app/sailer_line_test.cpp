// The bundled sand sailer over a simulated line: the first player gets on and sails it in the map's
// wind, predicting it in its own copy; the host takes the sailer's mover states and keeps it in step
// with the driver's copy, and the second player's copy sees it where the host has it.

#include "../game/host/dunes_fixture.h"

#include "anim_graph/anim_graph_asset.h"
#include "app/local_game.h"
#include "app/local_link.h"
#include "content/Code/Modules/SailMovement.h"
#include "game/host/host.h"
#include "game/watch/watch.h"
#include "tests/support/named_actors.h"
#include "udp/sim_link.h"

#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

namespace korvale {
namespace {

constexpr float frame = 1.0f / 60.0f;
constexpr float pi = std::numbers::pi_v<float>;
const LineConditions clean_line{.delay_ms = 30.0f};

// The bundled Dunes map loaded (not started), its animation graphs read too, as the game reads them.
World bundled_world() {
    World source;
    ContentReaders readers;
    readers.mesh = &mesh_asset::read_description;
    readers.anim_graph = &anim_graph::read_asset;
    source.content = assets::scan_content(dunes_test::bundled_content, readers);
    EXPECT_TRUE(source.content.problems.empty()) << source.content.problems.front();
    const Result<MeshData> drawable = source.load_map(dunes_test::bundled_content / "Maps" / "Dunes.map.ron");
    EXPECT_TRUE(drawable.ok()) << drawable.error();
    return source;
}

struct Side {
    std::unique_ptr<World> world = std::make_unique<World>(bundled_world());
    ClientConnection connection;

    Actor* own() { return connection.own_actor ? world->actors.get(*connection.own_actor) : nullptr; }
    content::SailMovement* sailer() { return named_actors::module_named<content::SailMovement>(*world, "sand sailer"); }
};

struct TwoSailors {
    LocalLink link;
    std::shared_ptr<Host> host;
    Side first;
    Side second;
    double now = 0.0;

    TwoSailors() {
        ProjectSettings settings;
        settings.network_sim = clean_line;
        Result<LocalLine> line = simulated_line(*first.world, settings, link, [this] { return now; });
        EXPECT_TRUE(line.ok()) << line.error();
        if (!line.ok()) return;
        host = std::move(line->host);
        first.connection = std::move(line->connection);
        auto transport = std::make_unique<SimLink>(link.connect(), clean_line, [this] { return now; });
        Result<ClientConnection> made = ClientConnection::make(std::move(transport), *second.world, "Second", 0);
        EXPECT_TRUE(made.ok()) << made.error();
        if (made.ok()) second.connection = std::move(made).value();
    }

    content::SailMovement* on_host() { return named_actors::module_named<content::SailMovement>(host->world, "sand sailer"); }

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

// A player's hands on a beam reach: the wind kept 100 degrees off the bow from the right.
Controls beam_reach(const content::SailMovement& s, float heading) {
    const Vec3 from = glm::conjugate(s.body().rotation) * -Vec3(std::sin(heading), 0.0f, std::cos(heading));
    const float off = std::remainder(std::atan2(from.x, from.z) + 100.0f * pi / 180.0f, 2.0f * pi);
    Controls c;
    c.steer = std::clamp(-2.0f * off, -1.0f, 1.0f);
    return c;
}

TEST(SailerLine, TheClientSailedSailerStaysInStepWithTheHostAndTheOtherPlayerSeesIt) {
    TwoSailors game;
    ASSERT_NE(game.host, nullptr);
    for (int i = 0; i < 20 && !(game.first.connection.own_actor && game.second.connection.own_actor); ++i)
        game.frames(30);
    ASSERT_TRUE(game.first.own() && game.second.own()) << "the players never had their actors";
    content::SailMovement* host_sailer = game.on_host();
    ASSERT_NE(host_sailer, nullptr);

    // The first player stands behind the sailer's net (on the host and in its own copy) and gets on.
    const Mat4 at = *host_sailer->transform(1.0f);
    const Vec3 behind = Vec3(at * glm::vec4(0.95f, 0.0f, -3.0f, 1.0f));
    const Vec3 ground(behind.x, world::ground_height(*game.host->world.ground, behind.x, behind.z), behind.z);
    const net_state::NetId first_id = std::get<phase::Joined>(game.first.connection.phase).player;
    Actor* host_walker = nullptr;
    for (const ActorHandle handle : game.host->world.live_actor_handles()) {
        Actor* a = game.host->world.actors.get(handle);
        if (game.host->world.objects[a->object].net_id == first_id) host_walker = a;
    }
    ASSERT_NE(host_walker, nullptr);
    for (Actor* walker : {host_walker, game.first.own()}) {
        for (ActorModule& m : walker->modules) m.module->place_at(ground, 0.0f);
    }
    Controls get_on;
    get_on.interact = 1;
    game.frames(1, get_on);
    game.frames(120);
    ASSERT_TRUE(host_walker->seat.has_value()) << "the player didn't get on";

    // It sails a beam reach for 12 s, steered in the driver's own copy under the host's wind; the
    // host follows the driver within what the line's delay and a few frames' speed carry it.
    content::SailMovement* driven = game.first.sailer();
    ASSERT_NE(driven, nullptr);
    const Vec3 start = host_sailer->body().position;
    float widest = 0.0f;
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 60 * 12; ++i) {
        game.frame_with(beam_reach(*driven, game.first.world->shared_values.wind_heading));
        if (i > 60) {
            const float speed = glm::length(driven->body().velocity);
            widest = std::max(widest, glm::distance(driven->body().position, host_sailer->body().position) / (1.0f + 0.2f * speed));
        }
    }
    ::testing::internal::GetCapturedStderr();
    EXPECT_GT(glm::distance(start, host_sailer->body().position), 40.0f) << "the host's sailer didn't sail";
    EXPECT_LT(widest, 1.0f) << "the host lost step with its driver";

    // Braked, the sail flies and it slows (on a dune face it may still slide); the line catches up and
    // the three copies agree, within what a few frames of its speed carry it.
    Controls brake;
    brake.brake = 1.0f;
    const float sailing = glm::length(host_sailer->body().velocity);
    game.frames(60 * 5, brake);
    game.frames(60);
    const float speed = glm::length(host_sailer->body().velocity);
    EXPECT_LT(speed, 0.5f * sailing);
    EXPECT_LT(glm::distance(driven->body().position, host_sailer->body().position), 0.5f + 0.1f * speed);
    content::SailMovement* seen = game.second.sailer();
    ASSERT_NE(seen, nullptr);
    MotionState host_motion, seen_motion;
    ASSERT_TRUE(host_sailer->motion_state(host_motion) && seen->motion_state(seen_motion));
    EXPECT_LT(glm::distance(seen_motion.position, host_motion.position), 0.5f + 0.25f * speed);
    EXPECT_NEAR(std::remainder(seen_motion.yaw - host_motion.yaw, 2.0f * pi), 0.0f, 0.05f);
}

}  // namespace
}  // namespace korvale
