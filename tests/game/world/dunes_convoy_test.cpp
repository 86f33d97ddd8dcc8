// The convoy on the bundled Dunes map, stepped headless as a host steps it, with a player riding
// along beside it so that it never sleeps: each vehicle keeps to its lane of the road.

#include "dunes_fixture.h"

#include "content/Code/AI/ConvoyRoute.h"
#include "grid/ground.h"

#include <gtest/gtest.h>
#include <glm/geometric.hpp>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// The whole run with short yard waits: out of the town's yard, along the road to the oil field's
// yard, a wait there, and back to stand in the town's yard again, each member in its lane all the
// way and the escorts about 28 m ahead of and behind the tanker along the road.
TEST(DunesConvoyRun, ToTheOilFieldAndBackInItsLanesAtItsGapsWaitingInEachYard) {
    Dunes d;
    AiDriver& tanker = driver_of(d, "Convoy_Tanker");
    tanker.fields.insert_or_assign("wait", PropValue(3.0f));
    LaneWatch lanes;
    const ConvoyRoute& road = lanes.road;
    // The yards the tanker stood in, in order, by index (0 the oil field's, 1 the town's).
    std::vector<std::size_t> stood_in;
    bool waiting_before = false;
    // m, how far each escort was from its 28 m on the open road (200 m and more from both yards):
    // out of a yard the rear one comes round the turnaround circle at its corner speed and catches up
    // over the next 150 m or so, and into one the lead one slows in the circle first.
    std::vector<float> gap_errors;
    float worst_gap = 0.0f;
    std::string worst_gap_at;
    const auto nearest_yard = [&](float s) {
        const float west = std::abs(road.wrap(s - road.yards[0]));
        const float east = std::abs(road.wrap(s - road.yards[1]));
        return std::pair{west < east ? std::size_t{0} : std::size_t{1}, std::min(west, east)};
    };
    // Out, a wait, back and a wait take about 220 s with 3 s waits; a towed load may slow it.
    for (int second = 0; second < 420 && stood_in.size() < 3; ++second) {
        ride_along(d);
        lanes.look(d);
        const bool waiting = tanker.behaviour->status().starts_with("waiting");
        if (waiting && !waiting_before) {
            const auto [yard, off] = nearest_yard(*lanes.along[0]);
            EXPECT_LT(off, 3.0f) << "waiting " << off << " m along the road from yard " << yard;
            stood_in.push_back(yard);
        }
        waiting_before = waiting;
        if (nearest_yard(*lanes.along[0]).second < 200.0f) continue;
        for (const auto& [index, gap] :
             {std::pair{std::size_t{1}, 28.0f}, std::pair{std::size_t{2}, -28.0f}}) {
            const float error = std::abs(road.wrap(*lanes.along[index] - *lanes.along[0]) - gap);
            gap_errors.push_back(error);
            if (error > worst_gap) {
                worst_gap = error;
                worst_gap_at = std::string(members[index]) + " at " + std::to_string(second) + " s";
            }
        }
    }
    EXPECT_EQ(stood_in, (std::vector<std::size_t>{1, 0, 1}))
        << "the town's yard, the oil field's, the town's";
    for (std::size_t i = 0; i < members.size(); ++i) {
        SCOPED_TRACE(members[i]);
        EXPECT_LT(lanes.worst[i], 3.0f) << "at " << lanes.worst_at[i].x << ", " << lanes.worst_at[i].y;
    }
    ASSERT_GT(gap_errors.size(), 60u) << "a minute and more on the open road";
    std::nth_element(gap_errors.begin(), gap_errors.begin() + gap_errors.size() / 2, gap_errors.end());
    EXPECT_LT(gap_errors[gap_errors.size() / 2], 4.0f) << "the median";
    EXPECT_LT(worst_gap, 15.0f) << worst_gap_at;
}

}  // namespace
}  // namespace korvale
