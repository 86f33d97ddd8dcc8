#pragma once
// The bundled Dunes map over a simulated line with a 40 ms delay: a network host and one client made as the
// shell makes them for line conditions, on the test's own clock.

#include "app/local_game.h"
#include "app/local_link.h"
#include "assets/content_scan.h"
#include "game/client/connection.h"
#include "game/host/host.h"
#include "game/watch/watch.h"
#include "mesh_asset/mesh_asset.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>

namespace korvale::dunes_line {

inline const std::filesystem::path bundled_content =
    std::filesystem::path(KORVALE_FIXTURES) / ".." / ".." / "content";

struct DunesLine {
    LocalLink link;
    World client_world;
    std::shared_ptr<Host> host;
    ClientConnection connection;
    double now = 0.0;

    DunesLine() {
        ContentReaders readers;
        readers.mesh = &mesh_asset::read_description;
        client_world.content = assets::scan_content(bundled_content, readers);
        EXPECT_TRUE(client_world.load_map(bundled_content / "Maps" / "Dunes.map.ron").ok());
        ProjectSettings settings;
        settings.network_sim = LineConditions{.delay_ms = 40.0f};
        Result<LocalLine> made = simulated_line(client_world, settings, link, [this] { return now; });
        EXPECT_TRUE(made.ok()) << made.error();
        if (!made.ok()) return;
        host = std::move(made->host);
        connection = std::move(made->connection);
    }

    // One frame of 1/60 s on both sides; with `controls`, player 0's controls for it.
    void frame(const std::optional<Controls>& controls = std::nullopt) {
        constexpr float dt = 1.0f / 60.0f;
        now += dt;
        if (controls) play::merge_controls(client_world.players, 0, *controls, false);
        host->handle_clients(dt, 60);
        Watch::update(connection, client_world, dt, 60);
        connection.transport->update();
    }
};

}  // namespace korvale::dunes_line
