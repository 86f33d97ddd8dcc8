// The local game through the in-process host: it joins within the warm-up, the line conditions pick
// the line and the host world's history, and keys held in the play step move the walker.

#include "app/local_game.h"

#include "assets/content_scan.h"
#include "game/host/host.h"
#include "game/world/world.h"
#include "mesh_asset/mesh_asset.h"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include <filesystem>

namespace korvale {
namespace {

const std::filesystem::path bundled_content = std::filesystem::path(KORVALE_FIXTURES) / ".." / ".." / "content";

Game dunes_game(LineConditions line = {}) {
    Game game;
    ContentReaders readers;
    readers.mesh = &mesh_asset::read_description;
    game.world().content = assets::scan_content(bundled_content, readers);
    EXPECT_TRUE(game.world().load_map(bundled_content / "Maps" / "Dunes.map.ron").ok());
    game.settings.network_sim = line;
    return game;
}

std::optional<Vec3> walker_position(const Game& game) {
    const std::optional<MotionSample> motion = game.world().player_motion(game.player_id);
    if (!motion) return std::nullopt;
    return motion->position;
}

TEST(LocalGame, TheInProcessLineJoinsWithinTheWarmUp) {
    Game game = dunes_game();
    game.state.status_text = "an old text";
    start_local(game);
    ASSERT_TRUE(game.state.connection.has_value());
    EXPECT_TRUE(game.state.connection->local);
    EXPECT_TRUE(game.state.connection->joined());
    ASSERT_NE(game.local_host(), nullptr);
    EXPECT_TRUE(game.local_host()->local);
    EXPECT_TRUE(game.state.status_text.empty());
    EXPECT_TRUE(game.world().happenings.empty());
}

TEST(LocalGame, LineConditionsPickTheLineAndTheHistory) {
    struct Case {
        const char* name;
        LineConditions line;
        float rewind_ms;
        float history_hz;
        bool simulated;
        float rewind_window;
        float history_period;
    };
    const World defaults;
    const Case cases[] = {
        {"no conditions", {0.0f, 0.0f, 0.0f}, 500.0f, 20.0f, false, defaults.rewind_window, defaults.history_period},
        {"negative counts as unset", {-5.0f, -1.0f, -0.5f}, 500.0f, 20.0f, false, defaults.rewind_window,
         defaults.history_period},
        {"a delay", {40.0f, 0.0f, 0.0f}, 500.0f, 20.0f, true, 0.5f, 1.0f / 20.0f},
        {"history 0 and a negative rewind", {0.0f, 0.0f, 0.1f}, -30.0f, 0.0f, true, 0.0f, 1.0f / 5.0f},
        {"history 5000", {0.0f, 5.0f, 0.0f}, 0.0f, 5000.0f, true, 0.0f, 1.0f / 1000.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Game game = dunes_game(c.line);
        game.settings.rewind_ms = c.rewind_ms;
        game.settings.history_hz = c.history_hz;
        start_local(game);
        ASSERT_TRUE(game.state.connection.has_value());
        EXPECT_EQ(game.state.connection->local, !c.simulated);
        ASSERT_NE(game.local_host(), nullptr);
        EXPECT_EQ(game.local_host()->local, !c.simulated);
        EXPECT_FLOAT_EQ(game.local_host()->world.rewind_window, c.rewind_window);
        EXPECT_FLOAT_EQ(game.local_host()->world.history_period, c.history_period);
    }
}

TEST(LocalGame, HoldingThrottleForTwoSecondsWalks) {
    Game game = dunes_game();
    start_local(game);
    ASSERT_TRUE(game.state.connection && game.state.connection->joined());
    const Input idle;
    for (int i = 0; i < 30; ++i) play::step(game, 1.0f / 60.0f, idle);
    const std::optional<KeyBindings> bindings = play::effective_bindings(game);
    ASSERT_TRUE(bindings.has_value());
    ASSERT_FALSE(bindings->throttle.empty());
    const std::optional<Vec3> start = walker_position(game);
    ASSERT_TRUE(start.has_value());

    Input held;
    held.keys_held.insert(bindings->throttle.front());
    for (int i = 0; i < 120; ++i) play::step(game, 1.0f / 60.0f, held);
    const std::optional<Vec3> end = walker_position(game);
    ASSERT_TRUE(end.has_value());
    const Vec3 moved = *end - *start;
    EXPECT_GE(glm::length(Vec2(moved.x, moved.z)), 2.0f) << "from " << start->x << ", " << start->z;

    // The host's copy of the walker follows the client's reports.
    const Host* host = game.local_host();
    ASSERT_NE(host, nullptr);
    const std::optional<MotionSample> there = host->world.player_motion(0);
    if (there) {
        const Vec3 apart = there->position - *end;
        RecordProperty("host_apart_m", std::to_string(glm::length(apart)));
    }
}

TEST(LocalGame, AnUnknownMapChangesNothing) {
    Game game = dunes_game();
    start_local(game);
    const std::filesystem::path map = game.world().map_path;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(carry_out_actions(game, {GameAction{GameAction::EnterWorld{"Nowhere"}}}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "no map 'Nowhere' in content/Maps\n");
    EXPECT_EQ(game.world().map_path, map);
    EXPECT_TRUE(game.state.connection.has_value());
}

TEST(LocalGame, QuitAsksTheLoopToEnd) {
    Game game = dunes_game();
    EXPECT_TRUE(carry_out_actions(game, {GameAction{GameAction::Quit{}}}));
}

}  // namespace
}  // namespace korvale
