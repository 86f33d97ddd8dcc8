// The convoy on the bundled Dunes map, stepped headless as a host steps it, with a player riding
// along beside it so that it never sleeps: each vehicle keeps to its lane of the road.

#include "dunes_fixture.h"

#include "content/Code/AI/ConvoyRoute.h"
#include "grid/ground.h"

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>

namespace korvale {
namespace {

using content::ConvoyRoute;
using dunes_world::Dunes;

constexpr std::array<const char*, 3> members = {"Convoy_Tanker", "Convoy_Lead", "Convoy_Rear"};

// Where each member is on its lane (the default 2.5 m) and how far it strays from it: the lane is
// followed the way the members follow it, from the along-road position of the last look.
struct LaneWatch {
    const ConvoyRoute road = ConvoyRoute::build(2.5f);
    std::array<std::optional<float>, members.size()> along = {};
    std::array<float, members.size()> worst = {};  // m, the farthest off its lane so far
    std::array<Vec2, members.size()> worst_at = {};

    void look(Dunes& d) {
        for (std::size_t i = 0; i < members.size(); ++i) {
            const MotionSample m = d.world.actor_motion(d.actor(members[i]));
            along[i] = road.track(along[i], m.position.x, m.position.z, m.heading.x, m.heading.z);
            const content::RoadPoint p = road.point_at(*along[i]);
            const float off = glm::length(Vec2(p.x - m.position.x, p.z - m.position.z));
            if (off > worst[i]) {
                worst[i] = off;
                worst_at[i] = Vec2(m.position.x, m.position.z);
            }
        }
    }
};

// Keeps the player 30 m to the tanker's left, out of every member's lane and near enough that none
// of them sleeps, then steps a second.
void ride_along(Dunes& d) {
    const MotionSample tanker = d.world.actor_motion(d.actor("Convoy_Tanker"));
    Vec3 beside = tanker.position - math::pose_side(tanker) * 30.0f;
    beside.y = world::ground_height(*d.world.ground, beside.x, beside.z) + 0.1f;
    d.put_player_at(beside);
    d.run(1.0f);
}

AiDriver& driver_of(Dunes& d, std::string_view name) {
    auto* driver = std::get_if<AiDriver>(&d.actor(name).driver);
    EXPECT_NE(driver, nullptr) << name;  // the crewman at the wheel handed the vehicle his controller
    return *driver;
}

// Out of the town's yard the road turns west at (-128, -6) and climbs over a dune crest: the tanker
// takes the bend and the crest in its lane, like its escorts.
TEST(DunesConvoyRun, TheTankerTakesTheBendPastTheTownYardInItsLane) {
    Dunes d;
    driver_of(d, "Convoy_Tanker").fields.insert_or_assign("wait", PropValue(2.0f));
    LaneWatch lanes;
    for (int second = 0; second < 60; ++second) {
        ride_along(d);
        lanes.look(d);
    }
    ASSERT_GT(*lanes.along[0], 150.0f) << "the tanker is past the crest";
    ASSERT_LT(*lanes.along[0], 800.0f);
    for (std::size_t i = 0; i < members.size(); ++i) {
        SCOPED_TRACE(members[i]);
        EXPECT_LT(lanes.worst[i], 3.0f) << "at " << lanes.worst_at[i].x << ", " << lanes.worst_at[i].y;
    }
}

}  // namespace
}  // namespace korvale
