// The convoy road: its shape on two lanes and the queries the convoy and the escort quest ask.

#include "content/Code/AI/ConvoyRoute.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvale::content {
namespace {

// The first outward corners of the road, east to west; the middle one turns by only a few degrees.
constexpr RoadPoint town_end{-128.0f, -5.9f};
constexpr RoadPoint p2{-189.3f, -17.0f};
constexpr RoadPoint p3{-229.5f, -14.7f};
constexpr RoadPoint p4{-269.3f, -20.1f};

float between(RoadPoint a, RoadPoint b) {
    return std::hypot(a.x - b.x, a.z - b.z);
}

RoadPoint lerp(RoadPoint a, RoadPoint b, float t) {
    return {a.x + (b.x - a.x) * t, a.z + (b.z - a.z) * t};
}

// Unit (x, z) of the heading from a to b.
RoadPoint direction(RoadPoint a, RoadPoint b) {
    const float l = between(a, b);
    return {(b.x - a.x) / l, (b.z - a.z) / l};
}

TEST(ConvoyRoad, TurnaroundCirclesFromTangentToTangent) {
    const RoadPoint approach{-869.1f, -38.4f};
    const RoadPoint centre{-905.0f, -44.0f};
    const auto points = convoy::turnaround(approach, centre);
    for (const RoadPoint& p : points) EXPECT_NEAR(between(p, centre), 16.0f, 1e-3f);
    // Both ends are tangent points: the radius there is square to the line from the approach.
    for (const RoadPoint& end : {points.front(), points.back()}) {
        const float dot =
            (end.x - centre.x) * (end.x - approach.x) + (end.z - centre.z) * (end.z - approach.z);
        EXPECT_NEAR(dot, 0.0f, 0.05f);
    }
    // Driving in along the first tangent, the circle turns the road back (round the far side).
    const RoadPoint mid = points[12];
    EXPECT_GT(between(mid, approach), between(points.front(), approach) + 16.0f);
}

TEST(ConvoyRoad, LaneZeroRunsThroughTheListedPoints) {
    const ConvoyRoute road = ConvoyRoute::build(0.0f);
    // A gentle corner is kept as it is; every corner stays within a metre of the road once rounded.
    EXPECT_LT(road.project(p3.x, p3.z).distance, 1e-3f);
    for (const RoadPoint& p : {town_end, p2, p3, p4, RoadPoint{-710.9f, 4.5f}, RoadPoint{-869.1f, -38.4f}}) {
        SCOPED_TRACE(testing::Message() << p.x << ", " << p.z);
        EXPECT_LT(road.project(p.x, p.z).distance, 1.0f);
    }
    // Out and back over the same points, the ends 741 m apart as the crow flies, and round two circles.
    EXPECT_GT(road.length, 2.0f * 741.0f + 2.0f * 16.0f * 3.14159f);
    EXPECT_LT(road.length, 2000.0f);
    EXPECT_EQ(road.lengths.size(), road.points.size() + 1);
    EXPECT_EQ(road.yards.size(), 2u);
}

TEST(ConvoyRoad, LanesAreCarriagewaysRightOfTravel) {
    const ConvoyRoute road = ConvoyRoute::build(2.5f);
    const RoadPoint middle = lerp(p2, p3, 0.5f);
    const RoadPoint west = direction(p2, p3);
    struct Case {
        const char* name;
        RoadPoint heading;
    };
    const Case cases[] = {{"outward", west}, {"return", {-west.x, -west.z}}};
    RoadPoint found[2];
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(cases[i].name);
        const RoadPoint h = cases[i].heading;
        const float s = road.project_facing(middle.x, middle.z, h.x, h.z);
        found[i] = road.point_at(s);
        // Right of the heading (hx, hz) is (-hz, hx).
        const float right = (found[i].x - middle.x) * -h.z + (found[i].z - middle.z) * h.x;
        EXPECT_NEAR(right, 2.5f, 0.05f);
        const float yaw = road.heading_at(s);
        EXPECT_GT(std::sin(yaw) * h.x + std::cos(yaw) * h.z, 0.99f);
    }
    EXPECT_NEAR(between(found[0], found[1]), 5.0f, 0.05f);
}

TEST(ConvoyRoad, AlongRoadPositionsWrap) {
    const ConvoyRoute road = ConvoyRoute::build(2.5f);
    const float L = road.length;
    for (const float s : {0.0f, 3.5f, 700.0f, L - 1.0f}) {
        SCOPED_TRACE(s);
        const RoadPoint a = road.point_at(s);
        const RoadPoint b = road.point_at(s + L);
        EXPECT_NEAR(a.x, b.x, 0.02f);
        EXPECT_NEAR(a.z, b.z, 0.02f);
    }
    const RoadPoint back = road.point_at(-10.0f);
    const RoadPoint same = road.point_at(L - 10.0f);
    EXPECT_NEAR(back.x, same.x, 0.02f);
    EXPECT_NEAR(back.z, same.z, 0.02f);
    EXPECT_NEAR(road.wrap(L - 10.0f), -10.0f, 1e-3f);
    EXPECT_NEAR(road.wrap(10.0f + 2.0f * L), 10.0f, 1e-2f);
}

TEST(ConvoyRoad, YardsAreTheTurnaroundTipsAndComeInTurn) {
    const ConvoyRoute road = ConvoyRoute::build(2.5f);
    // West tip: 18.5 m beyond the west centre, away from its approach; the east likewise.
    const RoadPoint west = road.point_at(road.yards[0]);
    const RoadPoint east = road.point_at(road.yards[1]);
    EXPECT_LT(west.x, -905.0f - 16.0f);
    EXPECT_GT(east.z, 40.0f + 12.0f);
    struct Case {
        const char* name;
        float s;
        std::uint64_t yard;
    };
    const Case cases[] = {
        {"just before the west", road.yards[0] - 1.0f, 0},
        {"just past the west", road.yards[0] + 1.0f, 1},
        {"just past the east", road.yards[1] + 1.0f, 0},
        {"at the east", road.yards[1], 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(road.next_yard(c.s), c.yard);
    }
}

TEST(ConvoyRoad, TrackKeepsItsCarriagewayWithin25Metres) {
    const ConvoyRoute road = ConvoyRoute::build(2.5f);
    const RoadPoint west = direction(p2, p3);
    const RoadPoint middle = lerp(p2, p3, 0.5f);
    const float outward = road.project_facing(middle.x, middle.z, west.x, west.z);
    const RoadPoint on_return = road.point_at(road.project_facing(middle.x, middle.z, -west.x, -west.z));
    // Standing on the return carriageway but coming from the outward one, still facing west.
    const float kept = road.track(outward, on_return.x, on_return.z, west.x, west.z);
    EXPECT_NEAR(road.wrap(kept - outward), 0.0f, 1.0f);
    // Facing east there without a previous position, it is on the return carriageway.
    const float fresh = road.track(std::nullopt, on_return.x, on_return.z, -west.x, -west.z);
    EXPECT_GT(std::abs(road.wrap(fresh - outward)), 100.0f);
    // 30 m off its carriageway the window no longer holds; the heading decides.
    const float far =
        road.track(outward, middle.x - west.z * 30.0f, middle.z + west.x * 30.0f, -west.x, -west.z);
    EXPECT_GT(std::abs(road.wrap(far - outward)), 100.0f);
}

TEST(ConvoyRoad, CornerSpeedLimitsBendsOnly) {
    const ConvoyRoute road = ConvoyRoute::build(0.0f);
    const RoadPoint west = direction(p2, p3);
    const RoadPoint start = lerp(p2, p3, 0.2f);
    const float s = road.project_facing(start.x, start.z, west.x, west.z);
    EXPECT_EQ(road.corner_speed(s, 1.0f, 1.5f), std::numeric_limits<float>::max());
    // In the 16 m turnaround: about sqrt(a r).
    const float bend = road.corner_speed(road.yards[0] - 5.0f, 1.0f, 1.5f);
    EXPECT_NEAR(bend, std::sqrt(1.5f * 16.0f), 0.5f);
    // From farther off the bend allows more, braking at 2.5 m/s² to meet it.
    EXPECT_GT(road.corner_speed(road.yards[0] - 60.0f, 1.0f, 1.5f), bend);
    EXPECT_LE(road.corner_speed(road.yards[0] - 60.0f, 80.0f, 1.5f),
              std::sqrt(5.0f * 60.0f + 1.5f * 16.0f) + 0.5f);
}

}  // namespace
}  // namespace korvale::content
