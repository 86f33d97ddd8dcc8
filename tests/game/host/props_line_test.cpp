// The wind props over a simulated line: a network host and a client on the bundled Dunes map. The
// props tick on both sides; what the host's pumpjack and wind pump hold reaches the client's copies
// as module states.

#include "content/Code/Modules/Pumpjack.h"
#include "content/Code/Modules/WindTurbine.h"
#include "net_state/net_reader.h"
#include "net_state/net_writer.h"
#include "tests/support/dunes_line.h"
#include "tests/support/named_actors.h"

#include <gtest/gtest.h>

#include <cmath>

namespace korvale {
namespace {

using named_actors::module_named;

using Line = dunes_line::DunesLine;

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
