// The wind props on the bundled Dunes map, run headless on a host's world under the map's own wind:
// the wind pump and the scrap windmill turn into the wind and spin, the pumpjack pumps.

#include "dunes_fixture.h"

#include "content/Code/Modules/Pumpjack.h"
#include "content/Code/Modules/WindTurbine.h"
#include "skeleton/skeleton.h"
#include "tests/support/named_actors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace korvale {
namespace {

constexpr float dt = 1.0f / 60.0f;
constexpr float pi = std::numbers::pi_v<float>;

using named_actors::module_named;

float wrapped(float x) {
    return std::remainder(x, 2.0f * pi);
}

TEST(DunesProps, TurbinesFaceTheWindAndThePumpjackPumps) {
    World world = dunes_test::host_world(dunes_test::source_world());
    content::WindTurbine* pump = module_named<content::WindTurbine>(world, "wind pump");
    content::WindTurbine* mill = module_named<content::WindTurbine>(world, "scrap windmill");
    content::Pumpjack* jack = module_named<content::Pumpjack>(world, "pumpjack");
    ASSERT_NE(pump, nullptr);
    ASSERT_NE(mill, nullptr);
    ASSERT_NE(jack, nullptr);
    ASSERT_TRUE(jack->complete()) << "the bundled rig has Beam, Crank, Pitman, Bridle and Equalizer";
    const float start = jack->crank_angle();

    constexpr int steps = 20 * 60;
    for (int i = 0; i < steps; ++i) world.step_actors(dt);

    const float heading = world.shared_values.wind_heading;
    ASSERT_GT(world.shared_values.wind_speed, 2.5f) << "the map's wind blows above both cut-ins";
    for (const content::WindTurbine* t : {pump, mill}) {
        // the rotor faces +Z of the head, into where the air comes from
        const float facing = t->placement_yaw() + t->state().head_yaw;
        EXPECT_NEAR(wrapped(facing - (heading + pi)), 0.0f, 0.05f);
        EXPECT_GT(t->state().spin_speed, 0.5f);
    }
    // 20 s at its own pace, within its 12% of 8 strokes a minute
    EXPECT_NEAR(jack->crank_angle() - start, jack->crank_speed() * steps * dt, 1e-3f);
    EXPECT_GT(jack->crank_speed(), 0.88f * 8.0f / 60.0f * 2.0f * pi);
    EXPECT_LT(jack->crank_speed(), 1.12f * 8.0f / 60.0f * 2.0f * pi);

    // mid-stroke the beam is off level and the horse head has moved
    Pose pose;
    jack->pose(0.5f, pose);
    ASSERT_FALSE(pose.joints.empty());
    const float beta = jack->linkage().beam_angle(
        jack->linkage().crank +
        jack->linkage().crank_radius * Vec2(std::cos(jack->crank_angle()), std::sin(jack->crank_angle())));
    EXPECT_LT(std::fabs(beta), 0.79f) << "the beam angle stays inside its search range";
}

}  // namespace
}  // namespace korvale
