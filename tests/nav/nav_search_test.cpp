#include "nav/nav_search.h"

#include "code/registry.h"

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>

#include <cmath>
#include <limits>
#include <map>
#include <set>

namespace korvale {
namespace {

float level_ground(float, float, std::uint32_t, const Params&) {
    return 0.0f;
}
float gentle(float x, float, std::uint32_t, const Params&) {
    return 0.2f * x;
}
float steep(float x, float, std::uint32_t, const Params&) {
    return 0.5f * x;
}
float faint(float x, float, std::uint32_t, const Params&) {
    return 0.05f * x;
}

grid::Ground generated(TerrainHeight height) {
    return grid::Ground::from_generator(TerrainGeneratorEntry{.name = "test", .height = height},
                                        MapAsset{.terrain_size = 400.0f});
}

Solid box_at(Vec3 centre, Vec3 half) {
    return Solid::new_box(glm::translate(Mat4(1.0f), centre), Vec3(0.0f), half).value();
}

TEST(Nav, Levels) {
    struct Case {
        float y;
        std::int32_t level;
    };
    const Case cases[] = {
        {0.0f, 0},         {0.7f, 0},    {0.75f, 1}, {0.8f, 1},
        {3.0f, 2},         {-0.75f, -1}, {-0.7f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0},
        {1e30f, INT32_MAX}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.y);
        EXPECT_EQ(nav::level(c.y), c.level);
    }
}

TEST(Nav, FootStepDropsClimbsAndWalls) {
    const grid::Ground flat = generated(level_ground);
    const grid::Ground gentle_slope = generated(gentle);
    const grid::Ground steep_slope = generated(steep);
    const std::vector<Solid> ledge_05 = {box_at({0, 0.25f, 0}, {2, 0.25f, 2})};
    const std::vector<Solid> ledge_06 = {box_at({0, 0.3f, 0}, {2, 0.3f, 2})};
    const std::vector<Solid> wall = {box_at({1.5f, 1, 0}, {0.1f, 1, 3})};
    struct Case {
        const char* name;
        const grid::Ground* ground;
        std::span<const Solid> solids;
        Vec3 from;
        float to_x;
        bool check_slopes;
        float max_slope;
        bool ok;
        float landing_y;
    };
    const Case cases[] = {
        {"open ground", &flat, {}, {0, 0, 0}, 3, true, 30, true, 0},
        {"a zero step stays put", &flat, {}, {0, 0, 0}, 0.0005f, true, 30, true, 0},
        {"off a 0.5 m ledge", &flat, ledge_05, {0, 0.5f, 0}, 3, false, 0, true, 0},
        {"off a 0.6 m ledge", &flat, ledge_06, {0, 0.6f, 0}, 3, false, 0, false, 0},
        {"into a wall", &flat, wall, {0, 0, 0}, 3, false, 0, false, 0},
        {"climbs of 0.08 m a sample are not checked", &gentle_slope, {}, {0, 0, 0}, 2, true, 5, true, 0.4f},
        {"a steep climb is checked", &steep_slope, {}, {0, 0, 0}, 2, true, 5, false, 0},
        {"the same climb under a larger limit", &steep_slope, {}, {0, 0, 0}, 2, true, 30, true, 1.0f},
        {"the same climb without the check", &steep_slope, {}, {0, 0, 0}, 2, false, 5, true, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const grid::SolidSet set = grid::SolidSet::all(*c.ground, c.solids, nullptr);
        const NavStep got = nav::foot_step_ok(set, c.from, c.to_x, c.from.z, c.check_slopes, c.max_slope);
        ASSERT_EQ(got.ok, c.ok);
        if (c.ok) {
            EXPECT_NEAR(got.landing.y, c.landing_y, 1e-4f);
        }
    }
}

TEST(Nav, VehicleStepClimbsAndRays) {
    const grid::Ground flat = generated(level_ground);
    const grid::Ground faint_slope = generated(faint);
    const grid::Ground steep_slope = generated(steep);
    const std::vector<Solid> block = {box_at({2, 1.0f, 0}, {0.2f, 0.4f, 0.2f})};
    const std::vector<Solid> low = {box_at({2, 0.3f, 0}, {0.2f, 0.3f, 0.2f})};
    struct Case {
        const char* name;
        const grid::Ground* ground;
        std::span<const Solid> solids;
        float max_slope;
        bool ok;
    };
    const Case cases[] = {
        {"flat ground with no climb allowed", &flat, {}, 0, true},
        {"max slope 0 allows no climb", &faint_slope, {}, 0, false},
        {"a faint rise under 35", &faint_slope, {}, 35, true},
        {"too steep for 20", &steep_slope, {}, 20, false},
        {"above 89 counts as 89", &steep_slope, {}, 500, true},
        {"a solid a metre up blocks", &flat, block, 35, false},
        {"a low solid is driven over", &flat, low, 35, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const grid::SolidSet set = grid::SolidSet::all(*c.ground, c.solids, nullptr);
        EXPECT_EQ(nav::vehicle_step_ok(set, {0, 0, 0}, 4, 0, c.max_slope, 1.4f).ok, c.ok);
    }
}

TEST(NavSearch, BudgetGoalAndGivingUp) {
    const grid::Ground flat = generated(level_ground);
    const grid::SolidSet set = grid::SolidSet::all(flat, {}, nullptr);
    auto distance_to = [](Vec3 target) {
        return [target](Vec3 p) { return glm::length(Vec3(p.x - target.x, 0, p.z - target.z)); };
    };
    {
        SCOPED_TRACE("a start at the goal");
        NavSearch search({5, 0, 5}, NavMode::on_foot(true, 40));
        const NavResult r = search.step(
            set, 1, [](Vec3) { return true; }, distance_to({}));
        EXPECT_EQ(r.status, NavStatus::found);
        EXPECT_TRUE(r.path.empty());
    }
    {
        SCOPED_TRACE("a budget of 0");
        NavSearch search({0, 0, 0}, NavMode::on_foot(true, 40));
        const NavResult r = search.step(
            set, 0, [](Vec3) { return true; }, distance_to({}));
        EXPECT_EQ(r.status, NavStatus::searching);
        EXPECT_EQ(search.expansions(), 0u);
    }
    {
        SCOPED_TRACE("a straight way, shortened 15 points at a time");
        NavSearch search({0, 0, 0}, NavMode::on_foot(true, 40));
        const Vec3 target{20, 0, 0};
        auto goal = [&](Vec3 p) { return distance_to(target)(p) < 0.5f; };
        NavResult r;
        int calls = 0;
        while ((r = search.step(set, 24, goal, distance_to(target))).status == NavStatus::searching) ++calls;
        EXPECT_EQ(r.status, NavStatus::found);
        EXPECT_GT(calls, 0);
        ASSERT_EQ(r.path.size(), 2u);
        EXPECT_NEAR(r.path[0].x, 15 * 0.8f, 1e-4f);
        EXPECT_NEAR(r.path[1].x, 20.0f, 1e-4f);
    }
    {
        SCOPED_TRACE("walled in: gives up at the closest node");
        const std::vector<Solid> pen = {
            box_at({3, 1, 0}, {0.2f, 2, 3.2f}), box_at({-3, 1, 0}, {0.2f, 2, 3.2f}),
            box_at({0, 1, 3}, {3.2f, 2, 0.2f}), box_at({0, 1, -3}, {3.2f, 2, 0.2f})};
        const grid::SolidSet walled = grid::SolidSet::all(flat, pen, nullptr);
        NavSearch search({0, 0, 0}, NavMode::on_foot(true, 40));
        const NavResult r = search.step(
            walled, 100000, [](Vec3) { return false; }, distance_to({50, 0, 0}));
        EXPECT_EQ(r.status, NavStatus::gave_up);
        ASSERT_FALSE(r.path.empty());
        EXPECT_EQ(r.path.back(), search.nodes()[search.best_node()].position);
        EXPECT_LT(r.path.back().x, 3.0f);
        EXPECT_LT(search.expansions(), 1500u);
    }
    {
        SCOPED_TRACE("open ground stops at the cap");
        NavSearch search({0, 0, 0}, NavMode::on_foot(false, 0));
        const NavResult r = search.step(
            set, 100000, [](Vec3) { return false; }, distance_to({500, 0, 0}));
        EXPECT_EQ(r.status, NavStatus::gave_up);
        EXPECT_EQ(search.expansions(), 1500u);
    }
}

TEST(NavSearch, AroundAWallWithStaleEntriesCounted) {
    const grid::Ground flat = generated(level_ground);
    const std::vector<Solid> wall = {box_at({5, 1, 0}, {0.2f, 2, 4})};
    const grid::SolidSet set = grid::SolidSet::all(flat, wall, nullptr);
    NavSearch search({0, 0, 0}, NavMode::on_foot(false, 0));
    const Vec3 target{10, 0, 0};
    auto h = [&](Vec3 p) { return glm::length(p - target); };
    std::uint64_t pops = 0;
    NavResult r;
    do {
        r = search.step(
            set, 1, [&](Vec3 p) { return h(p) < 0.5f; }, h);
        ++pops;
    } while (r.status == NavStatus::searching && pops < 10000);
    ASSERT_EQ(r.status, NavStatus::found);
    // Every pop took one call; the re-pointed nodes' old entries were popped too, without expanding.
    EXPECT_GT(pops, search.expansions() + 1);
    ASSERT_FALSE(r.path.empty());
    EXPECT_LT(h(r.path.back()), 0.5f);
    bool went_round = false;
    Vec3 from{0, 0, 0};
    for (const Vec3& p : r.path) {
        went_round = went_round || std::abs(p.z) > 4.0f;
        EXPECT_TRUE(world::line_of_sight(set, from + Vec3(0, 0.9f, 0), p + Vec3(0, 0.9f, 0)));
        from = p;
    }
    EXPECT_TRUE(went_round);
}

TEST(NavSearch, LevelsKeepBridgeAndGroundApart) {
    // A 20-degree ramp up to a deck 3 m above the ground; the ground goes on under both.
    const grid::Ground flat = generated(level_ground);
    const float angle = glm::radians(20.0f);
    const Vec3 up_normal(-std::sin(angle), std::cos(angle), 0.0f);
    const Vec3 ramp_centre = Vec3(4.12f, 1.5f, 0.0f) - up_normal * 0.1f;
    const Mat4 ramp = glm::rotate(glm::translate(Mat4(1.0f), ramp_centre), angle, Vec3(0, 0, 1));
    const std::vector<Solid> solids = {Solid::new_box(ramp, Vec3(0), {4.4f, 0.1f, 1.5f}).value(),
                                       box_at({11.1f, 2.9f, 0}, {2.9f, 0.1f, 1.5f})};
    const grid::SolidSet set = grid::SolidSet::all(flat, solids, nullptr);
    NavSearch search({-1, 0, 0}, NavMode::on_foot(false, 0));
    const NavResult r = search.step(
        set, 100000, [](Vec3) { return false; }, [](Vec3 p) { return glm::length(p - Vec3(12, 3, 0)); });
    EXPECT_EQ(r.status, NavStatus::gave_up);
    std::map<std::pair<std::int32_t, std::int32_t>, std::set<std::int32_t>> levels;
    for (const NavNode& n : search.nodes()) levels[{n.cell_x, n.cell_z}].insert(nav::level(n.position.y));
    const std::set<std::int32_t> both = {0, 2};
    EXPECT_EQ(levels[std::pair(16, 0)], both);  // x = 11.8 on the ground and on the deck
    EXPECT_NEAR(r.path.back().y, 3.0f, 1e-3f);
}

}  // namespace
}  // namespace korvale
