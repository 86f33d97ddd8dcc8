/*
 * Runs the landscape tool over simple made-up ground and checks what it places, where and in what
 * order. The ground is a plane of a chosen slope, which goes to the tool through the shared
 * fixture along with parameters and a view seed; the tests then read the returned object list by
 * class, name and transform. Tests of one kind of object start from settings with every count at
 * zero and raise only the count they need. The oil workers' table is held against a default run,
 * so a change to the tool's random draws can break it. The last two tests call the builder
 * directly, without running the tool.
 */
#include "assets/map_asset.h"
#include "code/registry.h"
#include "content/Code/AI/OilWorkers.h"
#include "content/Code/Tools/BuildLandscape.h"
#include "grid/ground.h"

#include "tool_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace korvale {
namespace {

// Ground over the whole map area rising `grade` metres a metre towards +X: its slope is `grade`.
grid::Ground graded_ground(float grade) {
    MeshData mesh;
    for (const Vec2 p : {Vec2(-1500, -900), Vec2(700, -900), Vec2(-1500, 900), Vec2(700, 900)}) {
        // The stored normal points straight up whatever the grade, so the slope shows only in the
        // heights: a grade of 0.2 puts the west edge at -300 m and the east edge at 140 m.
        mesh.vertices.push_back({.position = Vec3(p.x, grade * p.x, p.y), .normal = {0, 1, 0}, .color = {1, 1, 1}});
    }
    mesh.indices = {0, 2, 1, 1, 2, 3};
    return grid::Ground::from_terrain_mesh(std::move(mesh), {});
}

std::vector<MapObject> run(const grid::Ground& ground, const ParamValues& values, std::uint32_t view_seed = 0) {
    return tool_fixture::run_tool("Build landscape", ground, values, view_seed);
}

using tool_fixture::counts_by_class;

const ParamValues no_counts = {{"pumpjacks", 0.0f}, {"wrecks", 0.0f}, {"rocks", 0.0f}, {"dead_trees", 0.0f},
                               {"brush", 0.0f}};

TEST(BuildLandscape, WithNoCountsOnlyTheFixedBuildingsDomesStonesAndTownRocksCome) {
    const grid::Ground ground = graded_ground(0.0f);
    const std::vector<MapObject> out = run(ground, no_counts);
    std::map<std::string, int> counts = counts_by_class(out);
    EXPECT_EQ(counts["Caravanserai"], 1);
    EXPECT_EQ(counts["GiantFuelTank"], 4);
    EXPECT_GT(counts["BoulderPile"], 0);
    EXPECT_GT(counts["GraniteBoulder"], 0);
    EXPECT_GT(counts["Stones"], 0);
    EXPECT_LE(counts["Stones"], 60);
    // These classes come only from the counts set to zero or, for spires, from steep ground.
    // Looking up a class that is absent adds it with a count of 0, so the map can't be const.
    for (const char* none : {"Pumpjack", "CarWreck", "TankWreck", "DeadTree", "DryBrush", "RockSpire"}) {
        EXPECT_EQ(counts[none], 0) << none;
    }
    // The first objects are the caravanserai, then the four tanks in their order.
    ASSERT_GE(out.size(), 5u);
    EXPECT_EQ(out[0].name, "Land_Caravanserai_1");
    EXPECT_EQ(out[0].transform.location.x, -910.0f);
    EXPECT_EQ(out[0].transform.rotation.x, 160.0f);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[1 + i].name, "Land_GiantFuelTank_" + std::to_string(i + 1));
    EXPECT_NEAR(out[1].transform.location.x, -1005.0f, 1e-3f);
    EXPECT_NEAR(out[1].transform.location.z, -90.0f, 1e-3f);
    // Names count their class: each class's objects run 1, 2, 3 ... in output order.
    std::map<std::string, int> seen;
    for (const MapObject& o : out) EXPECT_EQ(o.name, "Land_" + o.class_name + "_" + std::to_string(++seen[o.class_name]));
}

TEST(BuildLandscape, LedgesAndSpiresOnlyOnSteepEnoughGround) {
    struct Case {
        float grade;
        bool ledges, spires;
    };
    // The plane has one slope everywhere, so a slope test passes at every spot or at none. The
    // cases bracket the limits: spires begin somewhere above 0.1 and up to 0.2, ledges somewhere
    // above 0.2 and up to 0.4.
    const Case cases[] = {{0.0f, false, false}, {0.1f, false, false}, {0.2f, false, true}, {0.4f, true, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.grade);
        const grid::Ground ground = graded_ground(k.grade);
        ParamValues values = no_counts;
        values["rocks"] = 60.0f;
        // The rocks round the town take ledges too, without a slope test: count those beyond their ring.
        int ledges = 0;
        for (const MapObject& o : run(ground, values)) {
            const float from_town = glm::length(Vec2(o.transform.location.x, o.transform.location.z) - Vec2(140.0f, 20.0f));
            ledges += o.class_name == "RockLedge" && from_town > 370.0f;
        }
        // The same ground, values and view seed give the same list, so this second run counts the
        // objects the loop above has seen. Spires need no distance filter, as the flat case
        // expects none anywhere.
        std::map<std::string, int> counts = counts_by_class(run(ground, values));
        EXPECT_EQ(ledges > 0, k.ledges);
        EXPECT_EQ(counts["RockSpire"] > 0, k.spires);
        EXPECT_GT(counts["RockChunk"], 0);
    }
}

TEST(BuildLandscape, PumpjacksStandInTheFieldFacingAlongIt) {
    const grid::Ground ground = graded_ground(0.0f);
    for (const float asked : {9.0f, 40.0f}) {
        SCOPED_TRACE(asked);
        ParamValues values = no_counts;
        values["pumpjacks"] = asked;
        int n = 0;
        for (const MapObject& o : run(ground, values)) {
            if (o.class_name != "Pumpjack") continue;
            EXPECT_EQ(o.name, "Land_Pumpjack_" + std::to_string(++n));
            EXPECT_LT(glm::length(Vec2(o.transform.location.x, o.transform.location.z) - Vec2(-940.0f, -70.0f)), 114.0f);
            const float yaw = o.transform.rotation.x;
            // Yaw stays within 30 degrees of 0 or of 180, so a pumpjack may face either way along
            // the field but not across it.
            EXPECT_TRUE((yaw >= -30.0f && yaw <= 30.0f) || (yaw >= 150.0f && yaw <= 210.0f)) << yaw;
        }
        EXPECT_GT(n, 0);
        // The count asked for is a ceiling, not a promise: fewer may be placed, but at least one
        // must be.
        EXPECT_LE(n, static_cast<int>(asked));
    }
}

// The oil crew's rounds are laid out beside the pumpjacks of one run of this tool: the default
// settings with view seed 0. Each pumpjack the greasers visit lands there under its name.
TEST(BuildLandscape, TheOilCrewsPumpjacksAreTheDefaultRunsWithViewSeedZero) {
    const grid::Ground ground = graded_ground(0.0f);
    std::map<std::string, const MapObject*> by_name;
    const std::vector<MapObject> out = run(ground, {}, 0);
    // The map points into the list, so the list has to outlive it and must not be changed while it
    // is in use.
    for (const MapObject& o : out) by_name[o.name] = &o;
    EXPECT_EQ(counts_by_class(out)["Pumpjack"], 12);
    for (const content::OilFieldPumpjack& jack : content::oil_field_pumpjacks()) {
        SCOPED_TRACE(jack.name);
        const auto found = by_name.find(jack.name);
        ASSERT_NE(found, by_name.end());
        EXPECT_EQ(found->second->class_name, "Pumpjack");
        // To the table's eight digits (two of its numbers are an ulp off the floats the tool computes).
        const Transform& t = found->second->transform;
        EXPECT_NEAR(t.location.x, jack.x, 1e-4f);
        EXPECT_NEAR(t.location.z, jack.z, 1e-4f);
        EXPECT_NEAR(t.rotation.x, jack.yaw, 1e-4f);
        EXPECT_EQ(Vec2(t.rotation.y, t.rotation.z), Vec2(0.0f));
        EXPECT_EQ(found->second->transform.scale, Vec3(1.0f));  // one size: no scale is drawn
    }
    // Another view seed lays them elsewhere.
    for (const MapObject& o : run(ground, {}, 1)) {
        if (o.name == "Land_Pumpjack_1") {
            // The table is read by position here, so this check depends on the table's order,
            // unlike the lookup by name above.
            EXPECT_NE(o.transform.location.x, content::oil_field_pumpjacks()[7].x);
        }
    }
}

TEST(BuildLandscape, TheSeedMovesEverythingButTheFixedBuildings) {
    const grid::Ground ground = graded_ground(0.0f);
    const std::vector<MapObject> a = run(ground, {{"seed", 4.0f}});
    const std::vector<MapObject> b = run(ground, {{"seed", 5.0f}});
    std::map<std::string, Vec3> where;
    for (const MapObject& o : a) where[o.name] = o.transform.location;
    int compared = 0;
    for (const MapObject& o : b) {
        const auto found = where.find(o.name);
        if (found == where.end()) continue;
        ++compared;
        const bool fixed = o.class_name == "Caravanserai" || o.class_name == "GiantFuelTank";
        // This checks both directions at once: a fixed building must be in the same place under
        // both seeds, and anything else sharing a name must have moved. Names found in one run
        // only were skipped above, as the seeds may place different numbers of a class.
        EXPECT_EQ(found->second == o.transform.location, fixed) << o.name;
    }
    // Guards against the loop passing because hardly any names matched.
    EXPECT_GT(compared, 100);
    // The same parameters and view seed give the same list; a seed that is not a number is the default.
    EXPECT_EQ(run(ground, {}).size(), run(ground, {{"seed", std::numeric_limits<float>::quiet_NaN()}}).size());
    // The fixed buildings fill indexes 0 to 4, so index 10 is an object the seed can move.
    EXPECT_NE(run(ground, {}, 1)[10].transform, run(ground, {}, 0)[10].transform);
}

TEST(BuildLandscape, RoadWrecksSinkByKindAndTankWrecksTakeTheirVariant) {
    const grid::Ground ground = graded_ground(0.0f);
    ParamValues values = no_counts;
    values["wrecks"] = 40.0f;
    int cars = 0, tanks = 0;
    for (const MapObject& o : run(ground, values)) {
        SCOPED_TRACE(o.name);
        if (o.class_name == "CarWreck") {
            ++cars;
            // The ground is level at height 0, so the object's height is minus the depth it is
            // sunk: 0.1 m for a car and 0.6 m for a tank.
            EXPECT_NEAR(o.transform.location.y, -0.1f, 1e-5f);
            EXPECT_TRUE(o.overrides.empty());
        } else if (o.class_name == "TankWreck") {
            ++tanks;
            EXPECT_NEAR(o.transform.location.y, -0.6f, 1e-5f);
            const float variant = o.overrides.at("Mesh").at("variant").as_number();
            EXPECT_GE(variant, 0.0f);
            EXPECT_LE(variant, 4.0f);
        }
    }
    EXPECT_GT(cars, tanks);  // seven in ten are cars
    EXPECT_GT(tanks, 0);
}

TEST(BuildLandscape, SiteFreeRefusesTheFixedFeatures) {
    const grid::Ground ground = graded_ground(0.0f);
    content::LandscapeBuild b(ground, 1);
    b.add_circle(-300.0f, 300.0f, 10.0f);
    struct Case {
        const char* what;
        // The site's radius is r, and c is extra room it needs from a road. Against the circle of
        // radius 10 only r is added: a site of radius 2 is refused 11 m from its centre but free
        // at 12.1 m, although c is 1. The two road cases at (-428, -35) differ in c alone.
        float x, z, r, c;
        bool free;
    };
    // The ground mesh reaches to -1500 in x and 900 in z, so the two edge cases are refused by the
    // builder's own limits, not for want of ground.
    const Case cases[] = {
        {"open desert", -300.0f, 200.0f, 2.0f, 1.0f, true},
        {"off the west edge", -1249.0f, 200.0f, 2.0f, 1.0f, false},
        {"across the north edge", -300.0f, 649.0f, 2.0f, 1.0f, false},
        {"in the town", 150.0f, 0.0f, 1.0f, 1.0f, false},
        {"just outside the town's east side", 278.0f, 300.0f, 2.0f, 1.0f, true},
        {"in the keep-clear ring at (10, -16)", 10.0f, -60.0f, 5.0f, 1.0f, false},
        {"by the riverbed crossing keep-clear (-102, 40)", -102.0f, 66.0f, 1.0f, 1.0f, false},
        {"just outside it", -102.0f, 69.5f, 1.0f, 1.0f, true},
        {"within 76 m of (-560, 420)", -560.0f, 490.0f, 0.5f, 0.0f, false},
        {"on the road", -428.0f, -51.0f, 1.0f, 0.0f, false},
        {"a road's clearance away", -428.0f, -35.0f, 1.0f, 8.0f, false},
        {"clear of the road", -428.0f, -35.0f, 1.0f, 2.0f, true},
        {"on a placed circle", -300.0f, 289.0f, 2.0f, 1.0f, false},
        {"just off a placed circle", -300.0f, 287.9f, 2.0f, 1.0f, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(b.site_free(k.x, k.z, k.r, k.c), k.free);
    }
}

TEST(BuildLandscape, AlongWalksThePolylineAndStopsAtItsEnd) {
    const std::vector<Vec2> line = {{0, 0}, {10, 0}, {10, 5}};
    struct Case {
        float distance;
        Vec2 point, direction;
    };
    // The line is 15 m long. At 12 m, the first segment takes 10 and the remaining 2 run up the
    // second, giving (10, 2). At 99 m the walk stops at the last point and keeps the last
    // segment's direction, so callers get a usable direction there too.
    const Case cases[] = {{0.0f, {0, 0}, {1, 0}}, {4.0f, {4, 0}, {1, 0}}, {12.0f, {10, 2}, {0, 1}}, {99.0f, {10, 5}, {0, 1}}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.distance);
        const content::LandscapeBuild::Along at = content::LandscapeBuild::along(line, k.distance);
        EXPECT_EQ(at.point, k.point);
        EXPECT_EQ(at.direction, k.direction);
    }
}

}  // namespace
}  // namespace korvale
