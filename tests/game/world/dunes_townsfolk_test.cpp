// The bundled Dunes map with its townsfolk, oil-field crew and convoy, stepped headless as a host
// steps it: the townsfolk walk their routes, sit, turn to a player who talks to them, and are caught
// up along their routes while asleep; the crew tends the tanker; the convoy leaves the town's yard.

#include "dunes_fixture.h"

#include "behaviour_tree/bt_runner.h"
#include "grid/ground.h"

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <iterator>
#include <numbers>
#include <optional>
#include <utility>

namespace korvale {
namespace {

using dunes_world::Dunes;

TEST(DunesTownsfolk, WalkTheirRoutesAndSitAtTheirMarkers) {
    Dunes d;
    d.put_player_at(Vec3(130, d.position("Townsfolk_MarketScavenger").y, 10));  // near, so nobody sleeps
    const Vec3 start = d.position("Townsfolk_MarketScavenger");
    const Vec3 stop_2 = d.marker("Spot_MarketScavenger_2").position;
    d.run(12.0f);
    const Vec3 now = d.position("Townsfolk_MarketScavenger");
    EXPECT_LT(glm::length(Vec2(now.x - stop_2.x, now.z - stop_2.z)), 1.0f) << now.x << ", " << now.z;
    EXPECT_GT(glm::length(now - start), 4.0f);
    EXPECT_EQ(d.note("Townsfolk_MarketScavenger", "marker"), "Spot_MarketScavenger_2");
    EXPECT_EQ(d.runner("Townsfolk_MarketScavenger").status(), "routine > busy");
    // The bar's regular starts at its seat and sits down.
    EXPECT_TRUE(ClassFields(d.runner("Townsfolk_Barfly").blackboard()).flag("sitting"));
}

// Among the town's houses the shop's regular goes in at its door to the shelf, and the bar's regular
// gets up from his seat and out at its door to look at the square.
TEST(DunesTownsfolk, GoInAndOutAtTheShopsAndTheBarsDoors) {
    Dunes d;
    d.put_player_at(Vec3(140, d.position("Townsfolk_Mechanic").y, 30));  // near, so nobody sleeps
    struct Visit {
        const char* who;
        const char* spot;
        float seconds;  // by when it is reached
    };
    const Visit visits[] = {{"Townsfolk_Mechanic", "Spot_Mechanic_8", 70.0f},
                            {"Townsfolk_Barfly", "Spot_Barfly_4", 150.0f}};
    bool reached[2] = {false, false};
    for (int second = 0; second < 150; ++second) {
        d.run(1.0f);
        for (std::size_t v = 0; v < 2; ++v) {
            const Vec3 at = d.position(visits[v].who), spot = d.marker(visits[v].spot).position;
            if (float(second) < visits[v].seconds && glm::length(Vec2(at.x - spot.x, at.z - spot.z)) < 1.0f) reached[v] = true;
        }
    }
    for (std::size_t v = 0; v < 2; ++v) EXPECT_TRUE(reached[v]) << visits[v].who << " at " << visits[v].spot;
}

// The bar's roof sitter is placed at its seat on the roof: it stands and sits there, and after its
// wait walks the roof to the stair, down it to the square and back up onto the roof.
TEST(DunesTownsfolk, TheRoofSitterSitsOnTheBarsRoofAndTakesTheStairDownAndUp) {
    Dunes d;
    d.put_player_at(Vec3(140, d.position("Townsfolk_Barfly").y, 30));  // near, so nobody sleeps
    const auto apart = [](Vec3 a, Vec3 b) { return glm::length(Vec2(a.x - b.x, a.z - b.z)); };
    const Vec3 seat = d.marker("Spot_RoofSitter_1").position;
    d.run(3.0f);
    Vec3 at = d.position("Townsfolk_RoofSitter");
    EXPECT_LT(apart(at, seat), 0.5f) << at.x << ", " << at.z;
    EXPECT_NEAR(at.y, seat.y, 0.3f);
    EXPECT_TRUE(ClassFields(d.runner("Townsfolk_RoofSitter").blackboard()).flag("sitting"));

    const Vec3 square = d.marker("Spot_RoofSitter_8").position;
    const Vec3 stair_top = d.marker("Spot_RoofSitter_11").position;
    bool down = false, up_again = false;
    for (int second = 0; second < 300 && !up_again; ++second) {
        d.run(1.0f);
        at = d.position("Townsfolk_RoofSitter");
        down = down || (apart(at, square) < 1.0f && std::fabs(at.y - square.y) < 0.5f);
        up_again = down && apart(at, stair_top) < 1.5f && std::fabs(at.y - stair_top.y) < 0.5f;
    }
    EXPECT_TRUE(down) << "never at the square, last at " << at.x << ", " << at.y << ", " << at.z;
    EXPECT_TRUE(up_again) << "never back at the stair's top, last at " << at.x << ", " << at.y << ", "
                          << at.z;
}

TEST(DunesTownsfolk, TurnToAPlayerWhoTalksToThem) {
    Dunes d;
    d.run(1.0f);
    const Vec3 warden = d.position("Townsfolk_GateWarden");
    d.put_player_at(warden + Vec3(1.2f, 0.0f, 0.6f));
    d.run(0.5f);
    Controls press;
    press.interact = 1;
    play::merge_controls(d.world.players, 0, press, false);
    d.run(0.2f);
    EXPECT_EQ(d.runner("Townsfolk_GateWarden").status(), "talking > FacePlayer");
    const Vec3 look = d.actor("Townsfolk_GateWarden").controls.aim_direction;
    const Vec3 to_player = d.world.actor_motion(*d.world.actors.get(d.world.players.at(0).actor)).position - d.position("Townsfolk_GateWarden");
    EXPECT_GT(glm::dot(glm::normalize(Vec2(look.x, look.z)), glm::normalize(Vec2(to_player.x, to_player.z))), 0.95f);
}

TEST(DunesTownsfolk, WithoutPlayersTheySleepAndAreCaughtUpAlongTheirRoutes) {
    Dunes d;
    d.world.remove_player(0);
    const Vec3 start = d.position("Townsfolk_Pilgrim");
    bool slept = false;
    for (int i = 0; i < 90; ++i) {
        d.run(1.0f);
        slept = slept || d.actor("Townsfolk_Pilgrim").asleep.has_value();
    }
    EXPECT_TRUE(slept);
    EXPECT_GT(glm::length(d.position("Townsfolk_Pilgrim") - start), 20.0f);
    EXPECT_NE(d.note("Townsfolk_Pilgrim", "marker"), "");
}

// A stand-in for the tanker: a figure on foot named Convoy_Tanker, moved by hand. The crew only read
// its name, place and speed.
TEST(DunesOilField, TheLookoutCallsTheTankerInAndTheCrewTendsItUntilItLeaves) {
    Dunes d;
    d.put_player_at(Vec3(-890, d.position("Worker_Lookout").y, -40));  // near, so nobody sleeps
    // The map's own tanker stands in the town's yard; the stand-in takes its name.
    const Actor* map_tanker = &d.actor("Convoy_Tanker");
    for (const ActorHandle h : d.world.live_actor_handles()) {
        if (d.world.actors.get(h) == map_tanker) d.world.despawn(h);
    }
    MapObject tanker{.name = "Convoy_Tanker", .class_name = "Walker"};
    tanker.transform.location = Vec3(-300, 0, 400);
    const std::optional<ActorHandle> handle = d.world.spawn(tanker, false, 0);
    ASSERT_TRUE(handle);
    const auto move_tanker = [&](Vec3 point) {
        point.y = world::ground_height(*d.world.ground, point.x, point.z);
        for (const ActorModule& module : d.world.actors.get(*handle)->modules) module.module->place_at(point, 0.0f);
    };
    move_tanker(Vec3(-300, 0, 400));
    d.run(5.0f);
    EXPECT_NE(d.runner("Worker_Greaser_1").status().substr(0, 4), "tank");
    EXPECT_EQ(d.runner("Worker_Lookout").status().substr(0, 5), "watch");

    move_tanker(Vec3(-905, 0, -44));  // in the loading yard
    d.run(1.0f);
    EXPECT_EQ(d.note("Worker_Greaser_1", "heard_from"), "Worker_Lookout");
    EXPECT_EQ(d.note("Worker_Roughneck_2", "heard_from"), "Worker_Lookout");
    d.run(60.0f);
    for (const char* worker : {"Worker_Greaser_1", "Worker_Greaser_2", "Worker_Roughneck_1", "Worker_Lookout"}) {
        SCOPED_TRACE(worker);
        EXPECT_EQ(d.runner(worker).status(), "tanker > tending");
        EXPECT_EQ(d.actor(worker).controls.activity.text(), "haul");
    }
    const Vec3 post = d.marker("ConvoySpot_Greaser_1_1").position;
    const Vec3 greaser = d.position("Worker_Greaser_1");
    EXPECT_LT(glm::length(Vec2(greaser.x - post.x, greaser.z - post.z)), 2.1f);

    move_tanker(Vec3(-300, 0, 400));  // gone again
    d.run(3.0f);
    EXPECT_EQ(d.runner("Worker_Greaser_1").status().substr(0, 4), "work");
    EXPECT_EQ(d.runner("Worker_Lookout").status().substr(0, 5), "watch");
}

// The greasers' rounds go past and to the oil field's pumpjacks themselves: Worker_Greaser_1 works a
// wrench at each of the first three of its round, standing beside that pumpjack's crank.
TEST(DunesOilField, AGreaserGoesRoundThePumpjacksWithItsWrench) {
    Dunes d;
    d.put_player_at(Vec3(-870, d.position("Worker_Greaser_1").y, -70));  // near, so nobody sleeps
    // The round's first three pumpjacks and their wrench stops (the even markers).
    const std::pair<const char*, const char*> visits[] = {{"Land_Pumpjack_9", "WorkSpot_Greaser_1_2"},
                                                          {"Land_Pumpjack_5", "WorkSpot_Greaser_1_4"},
                                                          {"Land_Pumpjack_11", "WorkSpot_Greaser_1_6"}};
    std::size_t next = 0;
    for (int i = 0; i < 150 * 60 && next < std::size(visits); ++i) {
        d.world.step_actors(1.0f / 60.0f);
        if (d.actor("Worker_Greaser_1").controls.activity.text() != "wrench") continue;
        const auto [jack, stop] = visits[next];
        SCOPED_TRACE(jack);
        const Vec3 at = d.position("Worker_Greaser_1");
        const Vec3 spot = d.marker(stop).position;
        EXPECT_LT(glm::length(Vec2(at.x - spot.x, at.z - spot.z)), 1.0f);
        const Vec3 pumpjack = d.world.actor_motion(d.actor(jack)).position;
        EXPECT_LT(glm::length(Vec2(at.x - pumpjack.x, at.z - pumpjack.z)), 5.0f);
        ++next;
        d.run(15.0f);  // its 14 s at this one
    }
    EXPECT_EQ(next, std::size(visits)) << "wrenches worked within 150 s";
}

// The convoy in the town's yard: the tanker stands its wait, then leads its escorts out along the
// road, the lead buggy about 28 m ahead of it and the rear one about 28 m behind.
TEST(DunesConvoy, LeavesTheTownYardWithItsEscortsAtTheirGaps) {
    Dunes d;
    const Vec3 start = d.position("Convoy_Tanker");
    auto* driver = std::get_if<AiDriver>(&d.actor("Convoy_Tanker").driver);
    ASSERT_NE(driver, nullptr);  // the crewman at the wheel handed the truck his controller
    driver->fields.insert_or_assign("wait", PropValue(2.0f));
    d.run(1.0f);
    EXPECT_EQ(driver->behaviour->status().substr(0, 7), "waiting");
    d.run(44.0f);
    const Vec3 tanker = d.position("Convoy_Tanker");
    EXPECT_GT(glm::length(tanker - start), 100.0f);
    const Vec3 heading = d.world.actor_motion(d.actor("Convoy_Tanker")).heading;
    for (const auto& [name, side] : {std::pair{"Convoy_Lead", 1.0f}, std::pair{"Convoy_Rear", -1.0f}}) {
        SCOPED_TRACE(name);
        const Vec3 escort = d.position(name);
        EXPECT_NEAR(glm::length(Vec2(escort.x - tanker.x, escort.z - tanker.z)), 28.0f, 8.0f);
        EXPECT_GT(side * glm::dot(escort - tanker, heading), 10.0f);
    }
}

// With no player near, the convoy sleeps and is caught up along the road.
TEST(DunesConvoy, WithoutPlayersItSleepsAndIsCaughtUpAlongTheRoad) {
    Dunes d;
    d.world.remove_player(0);
    const Vec3 start = d.position("Convoy_Tanker");
    auto* driver = std::get_if<AiDriver>(&d.actor("Convoy_Tanker").driver);
    ASSERT_NE(driver, nullptr);
    driver->fields.insert_or_assign("wait", PropValue(2.0f));
    bool slept = false;
    for (int i = 0; i < 90; ++i) {
        d.run(1.0f);
        slept = slept || d.actor("Convoy_Tanker").asleep.has_value();
    }
    EXPECT_TRUE(slept);
    const Vec3 tanker = d.position("Convoy_Tanker");
    EXPECT_GT(glm::length(tanker - start), 300.0f);
    EXPECT_LT(glm::length(d.position("Convoy_Lead") - tanker), 40.0f);
    EXPECT_LT(glm::length(d.position("Convoy_Rear") - tanker), 40.0f);
}

// A warden shot by a raider standing in the open fights back: the tree's fighting branch runs and it
// aims at the raider.
TEST(DunesWardens, AWardenHurtByARaiderFiresBack) {
    Dunes d;
    const Vec3 warden = d.position("Townsfolk_GateWarden");
    d.put_player_at(warden + Vec3(0, 0, -30));  // near, so nobody sleeps
    MapObject raider{.name = "Raider_1", .class_name = "Raider"};
    raider.transform.location = warden + Vec3(12, 0, 0);
    raider.transform.location.y = world::ground_height(*d.world.ground, raider.transform.location.x,
                                                       raider.transform.location.z);
    const std::optional<ActorHandle> handle = d.world.spawn(raider, false, 0);
    ASSERT_TRUE(handle);
    d.run(0.5f);
    Actor& hurt = d.actor("Townsfolk_GateWarden");
    const double now = d.world.shared_values.clock;
    hurt.last_hit = LastHit{.attacker = *handle, .time = now};
    hurt.threats = {ThreatEntry{.attacker = *handle, .time = now, .total = 10.0f, .by_player = 0}};
    // The raider may be down before the two seconds are out (the gate's ground is level), so the aim is
    // checked as the warden last fired.
    int fired = 0;
    std::optional<Controls> firing;
    Vec3 raider_then(0.0f);
    for (int i = 0; i < 120; ++i) {
        d.world.step_actors(1.0f / 60.0f);
        const Controls& c = d.actor("Townsfolk_GateWarden").controls;
        fired += c.fire;
        if (c.fire) {
            firing = c;
            raider_then = d.position("Raider_1");
        }
    }
    EXPECT_GT(fired, 0);
    EXPECT_EQ(d.runner("Townsfolk_GateWarden").status().substr(0, 8), "fighting");
    ASSERT_TRUE(firing.has_value());
    EXPECT_EQ(firing->aim, 1);
    ASSERT_TRUE(firing->aim_point.has_value());
    EXPECT_LT(glm::length(Vec2(firing->aim_point->x - raider_then.x, firing->aim_point->z - raider_then.z)), 2.0f);
}

// A raider buggy hunting the tanker standing in the town's yard closes in and circles it, its gunner
// firing at it; the lead buggy's gunner answers and wrecks it; its crew, thrown out, fights on foot.
TEST(DunesConvoy, ARaiderBuggyHuntsTheTankerAndTheLeadsGunnerAnswers) {
    Dunes d;
    const Vec3 tanker = d.position("Convoy_Tanker");
    d.put_player_at(tanker + Vec3(40, 0, 60));  // near, so nobody sleeps
    const auto place = [&](std::string name, std::string class_name, Vec3 at) {
        MapObject object{.name = std::move(name), .class_name = std::move(class_name)};
        at.y = world::ground_height(*d.world.ground, at.x, at.z) + 0.5f;
        object.transform.location = at;
        return object;
    };
    const Vec3 start = tanker + Vec3(-60, 0, 90);
    const std::optional<ActorHandle> buggy = d.world.spawn(place("RaiderA", "RaiderBuggy", start), false, 0);
    ASSERT_TRUE(buggy);
    MapObject driver = place("RaiderA_Driver", "Raider", start);
    MapObject gunner = place("RaiderA_Gunner", "Raider", start);
    gunner.driver_slot.insert_or_assign("driver", PropValue("RaiderGunner"));
    gunner.seat = "gunner";
    for (const MapObject* crew : {&driver, &gunner}) {
        const std::optional<ActorHandle> h = d.world.spawn(*crew, false, 0);
        ASSERT_TRUE(h);
        d.world.start_seated(h->index, h->generation, *crew, buggy);
    }
    float nearest = 1e9f;
    int raider_shots = 0;
    int lead_shots = 0;
    int fighting_on_foot = 0;
    // The bearing of the buggy from the tanker, swept (unwrapped) while it is within twice its 18 m
    // standoff and running: circling, it goes round one way (a good way before the lead's gunner
    // wrecks it).
    bool near = false;  // within 36 m at the last step, with its bearing then
    float bearing = 0.0f;
    float swept = 0.0f;
    for (int i = 0; i < 40 * 60; ++i) {
        d.world.step_actors(1.0f / 60.0f);
        const Vec3 off = d.position("RaiderA") - d.position("Convoy_Tanker");
        nearest = std::min(nearest, glm::length(off));
        if (glm::length(Vec2(off.x, off.z)) < 36.0f && !modules::is_down(d.actor("RaiderA").modules)) {
            const float now = std::atan2(off.x, off.z);
            if (near) swept += std::remainder(now - bearing, 2.0f * std::numbers::pi_v<float>);
            bearing = now;
            near = true;
        } else {
            near = false;
        }
        raider_shots += d.actor("RaiderA_Gunner").controls.fire;
        lead_shots += d.actor("Convoy_Lead_Gunner").controls.fire;
        for (const char* crew : {"RaiderA_Driver", "RaiderA_Gunner"}) {
            const Actor& a = d.actor(crew);
            if (!a.seat && !modules::is_down(a.modules) && a.controls.aim != 0) ++fighting_on_foot;
        }
    }
    EXPECT_LT(nearest, 40.0f);
    EXPECT_GT(std::abs(swept), 1.0f) << "round the standing tanker, radians";
    EXPECT_GT(raider_shots, 0);
    EXPECT_GT(lead_shots, 0);
    EXPECT_TRUE(modules::is_down(d.actor("RaiderA").modules));
    EXPECT_GT(fighting_on_foot, 0);
}

}  // namespace
}  // namespace korvale
