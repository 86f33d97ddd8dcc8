// The wind props over a simulated line: a network host and a client on the bundled Dunes map. The
// props tick on both sides; what the host's pumpjack and wind pump hold reaches the client's copies
// as module states.

#include "app/local_game.h"
#include "app/local_link.h"
#include "assets/content_scan.h"
#include "content/Code/Modules/Pumpjack.h"
#include "content/Code/Modules/WindTurbine.h"
#include "game/client/connection.h"
#include "game/host/host.h"
#include "game/watch/watch.h"
#include "mesh_asset/mesh_asset.h"
#include "net_state/net_reader.h"
#include "net_state/net_writer.h"
#include "udp/sim_link.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace korvale {
namespace {

const std::filesystem::path bundled_content =
    std::filesystem::path(KORVALE_FIXTURES) / ".." / ".." / "content";

template <class Module>
Module* module_named(World& world, std::string_view name) {
    for (Actor& a : world.actors.actors()) {
        if (a.gone || a.object >= world.objects.size() || world.objects[a.object].name != name) continue;
        for (ActorModule& m : a.modules)
            if (m.module->type_id() == Module::id) return static_cast<Module*>(m.module.get());
    }
    return nullptr;
}

struct Line {
    LocalLink link;
    World client_world;
    std::shared_ptr<Host> host;
    ClientConnection connection;
    double now = 0.0;

    Line() {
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
    void frame() {
        constexpr float dt = 1.0f / 60.0f;
        now += dt;
        host->handle_clients(dt, 60);
        Watch::update(connection, client_world, dt, 60);
        connection.transport->update();
    }
};

// Puts the bytes of `values` into the module as a peer's full state.
template <class Module, std::size_t n>
void jump(Module& module, const std::array<float, n>& values) {
    net_state::NetWriter w;
    for (const float v : values) w.write_f32(v);
    net_state::NetReader r(w.bytes());
    ASSERT_TRUE(module.read_state(r).ok());
}

// Full states go out on first sight (the props have no compact bits); after that both sides tick the
// same props alike. A host whose props were jumped before the client came therefore shows up on the
// client jumped, not where the client's own copies started.
TEST(PropsLine, TheHostsPumpjackAndWindPumpReachTheClientAsModuleStates) {
    Line line;
    ASSERT_NE(line.host, nullptr);
    auto* host_jack = module_named<content::Pumpjack>(line.host->world, "pumpjack");
    auto* client_jack = module_named<content::Pumpjack>(line.client_world, "pumpjack");
    auto* host_pump = module_named<content::WindTurbine>(line.host->world, "wind pump");
    auto* client_pump = module_named<content::WindTurbine>(line.client_world, "wind pump");
    ASSERT_TRUE(host_jack && client_jack && host_pump && client_pump);

    // half a turn of the crank ahead, and the pump's head swung round
    const float ahead = host_jack->crank_angle() + 3.0f;
    jump(*host_jack, std::array{ahead, ahead});
    jump(*host_pump, std::array{2.5f, 1.0f, 0.0f, 2.5f, 1.0f});

    for (int i = 0; i < 600 && !line.connection.own_actor; ++i) line.frame();
    ASSERT_TRUE(line.connection.joined());
    for (int i = 0; i < 120; ++i) line.frame();
    // the client's crank runs a few steps behind the host's at most (the line's 40 ms and the frame)
    EXPECT_NEAR(client_jack->crank_angle(), host_jack->crank_angle(), 8.0f * host_jack->crank_speed() / 60.0f);
    EXPECT_GT(std::fabs(client_jack->crank_angle() - (ahead - 3.0f)), 2.0f);
    EXPECT_NEAR(std::remainder(client_pump->state().head_yaw - host_pump->state().head_yaw, 6.2831853f), 0.0f, 0.1f);
}

}  // namespace
}  // namespace korvale
