// The sand sailer on the bundled Dunes map, played headless on a host's world under the map's own
// wind: its class builds from the bundled content without a warning, and the player gets on, sails a
// beam reach, gains speed, fills the booster and boosts.

#include "dunes_fixture.h"

#include "code/draw_record.h"
#include "code/ride_record.h"
#include "code/values.h"
#include "content/Code/Modules/SailMovement.h"
#include "tests/support/named_actors.h"

#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace korvale {
namespace {

constexpr float dt = 1.0f / 60.0f;
constexpr float pi = std::numbers::pi_v<float>;

using named_actors::actor_named;
using named_actors::module_of;

// Where the wind comes from, radians off the sailer's bow, positive from its left.
float wind_from(const content::SailMovement& s, float heading) {
    const Vec3 from = glm::conjugate(s.body().rotation) * -Vec3(std::sin(heading), 0.0f, std::cos(heading));
    return std::atan2(from.x, from.z);
}

// A player's hands on a beam reach: steers to keep the wind 100 degrees off the bow from the right.
Controls beam_reach(const content::SailMovement& s, float heading) {
    const float off = std::remainder(wind_from(s, heading) - (-100.0f * pi / 180.0f), 2.0f * pi);
    Controls c;
    c.steer = std::clamp(-2.0f * off, -1.0f, 1.0f);
    return c;
}

TEST(DunesSailer, TheClassBuildsFromTheBundledContentWithNoWarning) {
    World world = dunes_test::host_world(dunes_test::source_world(true));
    EXPECT_TRUE(world.content.problems.empty()) << world.content.problems.front();
    Actor* actor = actor_named(world, "sand sailer");
    ASSERT_NE(actor, nullptr);
    const content::SailMovement* s = module_of<content::SailMovement>(actor);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(s->rig());
    const content::SailRig& rig = *s->rig();
    EXPECT_TRUE(rig.boom && rig.belly && rig.vane && rig.rider && rig.flutter);
    ASSERT_TRUE(s->rider()) << "the rider graph binds on the seat clips' skeleton";
    EXPECT_EQ(s->rider()->player.state_count(), 3u);
    EXPECT_TRUE(s->seat().embark_clip && s->seat().drive_clip && s->seat().disembark_clip && s->seat().bail_clip);
    // the hull, float, mast and sail collide by spheres on their surfaces
    EXPECT_GT(s->spheres().size(), 50u);
    EXPECT_EQ(s->body().tuning.belly_depth, 0.35f);
}

TEST(DunesSailer, ThePlayerSailsABeamReachGainsSpeedAndBoosts) {
    World world = dunes_test::host_world(dunes_test::source_world(true));
    Actor* sailer = actor_named(world, "sand sailer");
    content::SailMovement* s = module_of<content::SailMovement>(sailer);
    ASSERT_NE(s, nullptr);
    Actor* walker = world.actors.get(world.players.at(0).actor);
    ASSERT_NE(walker, nullptr);

    auto step = [&](Controls c) {
        play::merge_controls(world.players, 0, c, false);
        world.step_actors(dt);
    };
    // Parked (nobody drives it, so the world holds its brake), it stays where it stands in the wind.
    const Vec3 parked = s->body().position;
    for (int i = 0; i < 120; ++i) step({});
    ASSERT_GT(world.shared_values.wind_speed, 3.0f);
    EXPECT_LT(glm::distance(parked, s->body().position), 0.3f);

    // The player walks up behind the net and gets on.
    const Mat4 at = *s->transform(1.0f);
    const Vec3 behind = Vec3(at * glm::vec4(0.95f, 0.0f, -3.0f, 1.0f));
    const Vec3 ground(behind.x, world::ground_height(*world.ground, behind.x, behind.z), behind.z);
    for (ActorModule& m : walker->modules) m.module->place_at(ground, 0.0f);
    Controls get_on;
    get_on.interact = 1;
    step(get_on);
    for (int i = 0; i < 90; ++i) step({});
    ASSERT_TRUE(walker->seat.has_value()) << "the player didn't get on";
    EXPECT_EQ(walker->seat->vehicle.index, sailer->index);
    ASSERT_NE(s->rider_pose(), nullptr);

    // On a beam reach it picks up speed and the wind fills the
    // booster.
    const Vec3 start = s->body().position;
    float fastest = 0.0f;
    for (int i = 0; i < 60 * 25; ++i) {
        step(beam_reach(*s, world.shared_values.wind_heading));
        fastest = std::max(fastest, s->forward_speed());
    }
    ASSERT_GT(world.shared_values.wind_speed, 3.0f);
    EXPECT_GT(fastest, 1.1f * world.shared_values.wind_speed) << "faster than the wind on a beam reach";
    EXPECT_GT(glm::distance(start, s->body().position), 100.0f);
    ASSERT_TRUE(s->body().boost_ready) << "the booster never charged";
    const float charge = s->body().charge;
    EXPECT_GT(charge, 0.1f);

    // It boosts: the booster burns, the HUD shows it and the flame is drawn.
    const float before = s->forward_speed();
    bool boosted = false;
    for (int i = 0; i < 60 && s->body().charge > 0.0f; ++i) {
        Controls c = beam_reach(*s, world.shared_values.wind_heading);
        c.action = 1.0f;
        step(c);
        if (s->body().boost > 0.0f) {
            boosted = true;
            NamedValues v;
            s->values(v);
            EXPECT_EQ(v.get("boosting"), 1.0f);
            std::vector<DrawRecord> flame;
            s->draw(1.0f, flame);
            EXPECT_EQ(flame.size(), 1u);
        }
    }
    EXPECT_TRUE(boosted);
    EXPECT_LT(s->body().charge, charge);
    EXPECT_GT(s->forward_speed(), before + 1.0f) << "the booster pushed it on";
}

}  // namespace
}  // namespace korvale
