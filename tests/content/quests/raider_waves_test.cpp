/*
 * Checks where the raider waves stand, what they are made of, when they come, and how they are
 * counted and cleared away. The placement tests call the point functions directly and measure the
 * results against the riverbed and the field. The others step an escort, moving the tanker to the
 * places that set off a wave and reading the spawns and despawns of the last step. The scene turns
 * spawns into objects after the step that asked for them, so a new buggy can be marked or wrecked
 * from the following step on.
 */
#include "content/Code/AI/ConvoyRoute.h"
#include "content/Code/Quests/ConvoyEscort.h"
#include "content/Code/Tools/riverbeds.h"

#include "tests/content/quests/escort_scene.h"

#include <gtest/gtest.h>

#include <cmath>

namespace korvale {
namespace {

using content::escort::EscortMember;
using content::escort::SpawnPoint;
using escort_test::EscortScene;
using escort_test::field;
using escort_test::yard;

constexpr float to_radians = 0.017453292f;

// How far along the convoy's riverbed a point lies from the riverbed's first point, and the index of
// the segment it lies on (metres; the point must lie on the riverbed).
std::pair<float, std::size_t> along_riverbed(float x, float z) {
    const auto& bed = content::riverbeds::bed_1;
    float walked = 0.0f;
    for (std::size_t j = 0; j + 1 < std::size(bed); ++j) {
        // l is the segment's length, t the point's distance from its start as a share of l, and
        // off the distance to its line, from the cross product. Halfway along a 20 m segment, t is
        // 0.5 and adds 10 m to the length walked.
        const float l = std::hypot(bed[j + 1].x - bed[j].x, bed[j + 1].z - bed[j].z);
        const float t = std::hypot(x - bed[j].x, z - bed[j].z) / l;
        const float off = std::abs((bed[j + 1].x - bed[j].x) * (z - bed[j].z) - (bed[j + 1].z - bed[j].z) * (x - bed[j].x)) / l;
        // The small slack on t lets a point at the segment's end match despite rounding, and a
        // corner shared by two segments goes to the earlier one.
        if (t <= 1.0f + 1e-4f && off < 0.05f) return {walked + t * l, j};
        walked += l;
    }
    // This records a failure without ending the test, so the value returned must still hold an
    // index that callers can use.
    ADD_FAILURE() << "(" << x << ", " << z << ") is not on the riverbed";
    return {0.0f, 0};
}

// Where the riverbed crosses the road, as a length along the riverbed.
float crossing_along() {
    const content::ConvoyRoute road = content::ConvoyRoute::build(2.5f);
    const auto& bed = content::riverbeds::bed_1;
    std::size_t c = 0;
    for (std::size_t i = 1; i < std::size(bed); ++i) {
        // The crossing is taken as the riverbed's own point nearest to the road, not as a computed
        // intersection, so it lies on the bed as along_riverbed() requires.
        if (road.project(bed[i].x, bed[i].z).distance < road.project(bed[c].x, bed[c].z).distance) c = i;
    }
    return along_riverbed(bed[c].x, bed[c].z).first;
}

TEST(RaiderWaves, RiverbedWavesStandAlongTheBedFromTheCrossingFacingTheRoad) {
    const float crossing = crossing_along();
    struct Case {
        const char* name;
        bool homeward;
        float direction;  // +1: along the stored order (southwards), -1 against it
    };
    for (const Case c : {Case{"outward", false, 1.0f}, Case{"homeward", true, -1.0f}}) {
        SCOPED_TRACE(c.name);
        const std::vector<SpawnPoint> points = content::escort::riverbed_points(c.homeward, 3);
        ASSERT_EQ(points.size(), 3u);
        for (std::size_t k = 0; k < points.size(); ++k) {
            SCOPED_TRACE(k);
            const auto [along, segment] = along_riverbed(points[k].x, points[k].z);
            // The points lie 230, 246 and 262 m from the crossing. Homeward they come before it in
            // the stored order, so the difference is negative until direction turns it round.
            EXPECT_NEAR((along - crossing) * c.direction, 230.0f + 16.0f * static_cast<float>(k), 0.05f);
            // Facing back along its segment, towards the crossing.
            const auto& bed = content::riverbeds::bed_1;
            // The segment turned to point away from the crossing. A heading h looks along (sin h,
            // cos h) in x and z, so a normalised dot product of -1 means facing straight back.
            const float dx = (bed[segment + 1].x - bed[segment].x) * c.direction;
            const float dz = (bed[segment + 1].z - bed[segment].z) * c.direction;
            const float h = points[k].heading * to_radians;
            EXPECT_NEAR((std::sin(h) * dx + std::cos(h) * dz) / std::hypot(dx, dz), -1.0f, 1e-4f);
            // The bed runs north to south: outward raiders stand south of the road facing north.
            EXPECT_GT(std::cos(h) * c.direction, 0.5f);
        }
    }
    // Past the bed's end there are fewer points.
    EXPECT_LT(content::escort::riverbed_points(true, 200).size(), 200u);
}

TEST(RaiderWaves, TheStationWaveLinesTheRoadToTheFieldFrom260Metres) {
    const std::vector<SpawnPoint> points = content::escort::station_points(10);
    ASSERT_EQ(points.size(), 10u);
    // Measured in a straight line to the field. The first point is the nearest one, and the others
    // queue up behind it.
    const float first = std::hypot(points[0].x - field.x, points[0].z - field.z);
    EXPECT_GE(first, 260.0f);
    EXPECT_LT(first, 262.0f);
    for (std::size_t k = 1; k < points.size(); ++k) {
        SCOPED_TRACE(k);
        const float dx = points[k - 1].x - points[k].x;
        const float dz = points[k - 1].z - points[k].z;
        EXPECT_NEAR(std::hypot(dx, dz), 16.0f, 0.5f);  // 16 m along the road, nearly straight here
        // Facing the way of travel: towards the buggy ahead of it, on to the field.
        const float h = points[k].heading * to_radians;
        // The cosine of the angle to the buggy ahead: 0.95 allows about 18 degrees for bends in
        // the road.
        EXPECT_GT((std::sin(h) * dx + std::cos(h) * dz) / std::hypot(dx, dz), 0.95f);
        EXPECT_GT(std::hypot(points[k].x - field.x, points[k].z - field.z), first);
    }
}

TEST(RaiderWaves, PreyNamesTheEscortsAndTheMembersOwnVehicles) {
    struct Case {
        const char* name;
        std::vector<std::optional<std::string>> vehicles;
        const char* prey;
    };
    // The two escorts come first, then the members' vehicles in member order. Members on foot or
    // aboard a convoy vehicle add nothing, and a vehicle shared by two members is listed twice.
    const Case cases[] = {
        {"on foot", {std::nullopt}, "Convoy_Lead, Convoy_Rear"},
        {"own vehicle", {"V"}, "Convoy_Lead, Convoy_Rear, V"},
        {"two in one", {"V", "V"}, "Convoy_Lead, Convoy_Rear, V, V"},
        {"on the convoy", {"Convoy_Rear", "W", std::nullopt}, "Convoy_Lead, Convoy_Rear, W"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<EscortMember> members;
        for (const auto& v : c.vehicles) members.push_back(EscortMember{.name = "m", .vehicle = v});
        EXPECT_EQ(content::escort::prey_text(members), c.prey);
    }
    // These are the beginnings of the names that the three waves give their buggies and crews, as
    // in StationRaider_1_Driver.
    EXPECT_EQ(content::escort::friends_text(), "Raider_, StationRaider_, HomeRaider_");
}

// An escort of one member in its own buggy "V", stepped to just before the riverbed.
struct WaveScene : EscortScene {
    WaveScene() {
        convoy();
        rider("ann", yard);
        set_out();
        // Seated after the start, so the step below is the one that records "V" as the member's
        // vehicle. The scene has no such object; the name is enough for the prey list.
        riders[0].seat = std::pair{"V", "driver"};
        step();
    }
    void to(Vec3 at, float speed = 8.0f) {
        move_tanker(at, speed);
        // The player travels with the tanker, so no test here runs into the warning for being left
        // behind.
        riders[0].position = at;
        step();
    }
};

TEST(RaiderWaves, ARiverbedWaveComesWithinSixtyMetresOfTheRiverbed) {
    // East of the riverbed point (-438.3, 40.9), which stays the nearest one out to these distances.
    struct Case {
        float east;
        std::uint64_t waves;
    };
    // Half a metre to either side of the 60 m limit.
    for (const Case c : {Case{59.5f, 1}, Case{60.5f, 0}}) {
        SCOPED_TRACE(c.east);
        WaveScene s;
        s.to(Vec3(-438.3f + c.east, 0.0f, 40.9f));
        EXPECT_EQ(s.script.waves(), c.waves);
    }
}

TEST(RaiderWaves, TheFirstWaveSpawnsItsCrewsAndBuggiesWithPreyAndFriends) {
    WaveScene s;
    s.object("Raider_10_Gunner", "Raider", yard);  // a previous escort's leftovers
    s.object("Raider_2", "RaiderBuggy", yard);
    s.to(Vec3(-430.0f, 0.0f, 30.0f));
    EXPECT_EQ(s.script.waves(), 1u);
    // Names from an earlier escort would clash with the new ones. Raider_2 comes first though it
    // was added last, so the order is not that of the scene. The scene applies despawns before
    // spawns, which lets the new Raider_2 survive.
    EXPECT_EQ(s.last.despawns, (std::vector<std::string>{"Raider_2", "Raider_10_Gunner"}));

    const std::vector<SpawnPoint> points = content::escort::riverbed_points(false, 3);
    // Three raiders with three objects each, in the order driver, gunner, buggy: the second raider
    // has entries 3, 4 and 5.
    ASSERT_EQ(s.last.spawns.size(), 9u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const std::string buggy = "Raider_" + std::to_string(i + 1);
        const MapObject& driver = s.last.spawns[3 * i];
        const MapObject& gunner = s.last.spawns[3 * i + 1];
        const MapObject& vehicle = s.last.spawns[3 * i + 2];
        Transform placed;
        // Raised 0.4 m above the reported ground, so 3.4 here.
        placed.location = Vec3(points[i].x, escort_test::ground + 0.4f, points[i].z);
        placed.rotation = Vec3(points[i].heading, 0.0f, 0.0f);

        // The whole object is compared, so a field set beyond the ones below fails the test as
        // well.
        MapObject want_vehicle = MapObject::make();
        want_vehicle.name = buggy;
        want_vehicle.class_name = "RaiderBuggy";
        want_vehicle.transform = placed;
        EXPECT_EQ(vehicle, want_vehicle);

        MapObject want_driver = MapObject::make();
        want_driver.name = buggy + "_Driver";
        want_driver.class_name = "Raider";
        want_driver.transform = placed;
        want_driver.driver_slot = {{"driver", PropValue("RaiderDriver")}};
        want_driver.driver_fields = {{"prey", PropValue("Convoy_Lead, Convoy_Rear, V")},
                                     {"friends", PropValue("Raider_, StationRaider_, HomeRaider_")}};
        want_driver.rides_in = buggy;
        want_driver.seat = "driver";
        EXPECT_EQ(driver, want_driver);

        // The gunner differs from the driver in name, controller and seat; prey, friends, place
        // and buggy are the same.
        MapObject want_gunner = want_driver;
        want_gunner.name = buggy + "_Gunner";
        want_gunner.driver_slot = {{"driver", PropValue("RaiderGunner")}};
        want_gunner.seat = "gunner";
        EXPECT_EQ(gunner, want_gunner);
    }
    // The new buggies are marked from the next step on.
    s.step();
    std::vector<std::string> marked;
    for (const PlacedMark& m : s.seen("ann").marks) marked.push_back(m.object + ": " + m.label);
    EXPECT_EQ(marked, (std::vector<std::string>{"Convoy_Tanker: Protect the truck", "Raider_1: Raider",
                                                "Raider_2: Raider", "Raider_3: Raider"}));
}

TEST(RaiderWaves, StationAndHomewardWavesComeInTheirStages) {
    WaveScene s;
    s.to(Vec3(-430.0f, 0.0f, 30.0f));
    ASSERT_EQ(s.script.waves(), 1u);
    s.to(field + Vec3(0.0f, 0.0f, 10.0f), 0.0f);
    ASSERT_EQ(s.script.stage(), 1);
    s.dt = 0.5f;
    s.steps(49);  // 24.6 s of filling (0.1 s on arriving): not yet
    EXPECT_EQ(s.script.waves(), 1u);
    // 120 s of filling less 24.6 s leaves 95.4 s, rounded up to 96 s.
    EXPECT_EQ(s.seen("ann").progress.note_text, "TANK FULL IN 1:36");
    // This step brings the filling to 25.1 s, and the station wave comes with it.
    s.step();
    ASSERT_EQ(s.script.waves(), 2u);
    ASSERT_EQ(s.last.spawns.size(), 9u);
    EXPECT_EQ(s.last.spawns[0].name, "StationRaider_1_Driver");
    EXPECT_EQ(s.last.spawns[8].name, "StationRaider_3");
    const SpawnPoint first = content::escort::station_points(3)[0];
    EXPECT_EQ(s.last.spawns[2].transform.location.x, first.x);

    s.dt = 0.1f;
    s.to(field + Vec3(60.0f, 0.0f, 0.0f));
    ASSERT_EQ(s.script.stage(), 2);
    // The same spot that set off the first wave. In stage 2 it brings the homeward group, placed
    // on the other side of the road.
    s.to(Vec3(-430.0f, 0.0f, 30.0f));
    ASSERT_EQ(s.script.waves(), 3u);
    EXPECT_EQ(s.last.spawns[2].name, "HomeRaider_1");
    EXPECT_GT(s.last.spawns[2].transform.location.z, 40.0f);  // north of the road
    s.steps(5);
    EXPECT_EQ(s.script.waves(), 3u);  // never a fourth
}

TEST(RaiderWaves, AWreckedBuggyCountsOnceAStepAfterItGoesDownAndItsCrewNever) {
    WaveScene s;
    s.to(Vec3(-430.0f, 0.0f, 30.0f));
    ASSERT_EQ(s.script.waves(), 1u);
    // Sets the state without the report, to show that the count goes by the downed list and not by
    // the buggy's condition.
    s.find("Raider_1")->down = true;  // down, but not yet reported
    s.wreck("Raider_2_Driver");
    s.wreck("Raider_3_Gunner");
    s.step();
    EXPECT_EQ(s.seen("ann").progress.goals.at("raiders"), 0u);
    s.downed.push_back(QuestDowned{.name = "Raider_1", .class_name = "RaiderBuggy"});
    // A convoy vehicle in the same list must not be counted as a raider.
    s.downed.push_back(QuestDowned{.name = "Convoy_Lead", .class_name = "GunBuggy"});
    s.step();
    EXPECT_EQ(s.seen("ann").progress.goals.at("raiders"), 1u);
    s.step();
    EXPECT_EQ(s.seen("ann").progress.goals.at("raiders"), 1u);
    std::vector<std::string> marked;
    for (const PlacedMark& m : s.seen("ann").marks) marked.push_back(m.object);
    // The buggies that lost a driver or a gunner stay marked, since they are not wrecked
    // themselves.
    EXPECT_EQ(marked, (std::vector<std::string>{"Convoy_Tanker", "Raider_2", "Raider_3"}));
}

TEST(RaiderWaves, LeftoversGoWhenNoPlayerIsNearAndWrecksAfterFortySeconds) {
    EscortScene s;
    s.rider("ann", yard);
    s.dt = 1.0f;
    s.object("Raider_1", "RaiderBuggy", yard + Vec3(0.0f, 0.0f, 150.0f)).down = true;  // a wreck near
    s.object("HomeRaider_2", "RaiderBuggy", yard + Vec3(0.0f, 0.0f, 161.0f)).down = true;  // a wreck far
    s.object("StationRaider_10_Driver", "Raider", yard + Vec3(0.0f, 0.0f, -100.0f));  // alive, near
    // Group numbers go up to 10, the largest wave, so this name belongs to no group and stays
    // however far away it is.
    s.object("Raider_11", "RaiderBuggy", yard + Vec3(0.0f, 0.0f, 900.0f));  // no group index
    s.step();
    // The wreck at 161 m goes at once for want of a player near it, while the one at 150 m is
    // still close enough to stay.
    EXPECT_EQ(s.last.despawns, std::vector<std::string>{"HomeRaider_2"});
    s.steps(39);  // 40 s of leftovers
    // This sees the 40th step alone. That the wreck had not gone earlier follows from the next
    // step, which still finds it to remove.
    EXPECT_TRUE(s.last.despawns.empty());
    s.step();
    EXPECT_EQ(s.last.despawns, std::vector<std::string>{"Raider_1"});
    s.steps(20);
    EXPECT_TRUE(s.last.despawns.empty());
    // The check above covers just the last of the 20 steps, so the living raider is looked up as
    // well: time alone does not remove it.
    ASSERT_NE(s.find("StationRaider_10_Driver"), nullptr);
    s.riders[0].position = yard + Vec3(0.0f, 0.0f, 70.0f);  // 170 m from it
    s.step();
    EXPECT_EQ(s.last.despawns, std::vector<std::string>{"StationRaider_10_Driver"});
    // Raider_11 is still in the scene but does not count as a raider left.
    EXPECT_TRUE(s.stop());
    EXPECT_NE(s.find("Raider_11"), nullptr);
}

}  // namespace
}  // namespace korvale
