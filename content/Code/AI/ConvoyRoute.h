#pragma once
// The convoy's road on the Dunes map: one closed loop from the town's loading yard at the east end to
// the oil field's at the west end, out along one carriageway and back along the other, each side
// joined by a 16 m turnaround circle round its yard. The control points are built in (they match
// the map's road).
//
// Along-road positions `s` are metres from the start of the loop and are folded into [0, L) for the
// loop length L wherever they are used, so any finite s (negative, or beyond L) names a point. A
// built road is immutable; a member keeps the one built for its lane and rebuilds on a lane change.
// Headings follow the world: 0 = +Z, pi/2 = +X.

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace korvale::content {

struct RoadPoint {
    float x = 0.0f;
    float z = 0.0f;

    bool operator==(const RoadPoint&) const = default;
};

struct RoadProjection {
    float s = 0.0f;         // along-road position of the nearest point
    float distance = 0.0f;  // metres from it in the x-z plane
};

struct ConvoyRoute {
    std::vector<RoadPoint> points = {};  // the loop's corners in driving order; the last joins the first
    std::vector<float> lengths = {};     // one more than points: lengths[0] = 0, then running sums
    std::vector<float> yards = {};  // along-road positions: [0] the west (oil field), [1] the east (town)
    float length = 0.0f;            // L, the loop length in metres

    // The loop `lane` metres right of the road's middle in the direction of travel, with its corners
    // rounded to about 14 m where the segments allow.
    static ConvoyRoute build(float lane);

    RoadPoint point_at(float s) const;
    float heading_at(float s) const;  // yaw of the road through s (from 1 m behind to 1 m ahead)
    // The nearest point of the road; with a window (from, to) only segments whose nearest point lies
    // from..to along the road. (0, largest f32) when no segment qualifies.
    RoadProjection project(float x, float z, std::optional<std::pair<float, float>> window = {}) const;
    // The nearest point, a segment running against the heading (hx, hz) counting up to 40 m farther.
    float project_facing(float x, float z, float hx, float hz) const;
    // Follows the carriageway it was on at `previous` (a window 15 m back to 40 m ahead) while that
    // stays within 25 m; otherwise, and without a previous position, `project_facing`.
    float track(std::optional<float> previous, float x, float z, float hx, float hz) const;
    // The yard reached first driving on from s.
    std::uint64_t next_yard(float s) const;
    // The top speed at s such that braking at 2.5 m/s² meets every bend within `lookahead` metres at
    // the speed its sideways acceleration `accel` allows; the largest f32 with no bend.
    float corner_speed(float s, float lookahead, float accel) const;

    // s folded into [0, L).
    float fold(float s) const;
    // s folded into (-L/2, L/2]: the signed along-road difference the short way round.
    float wrap(float s) const;
};

namespace convoy {

constexpr float turnaround_radius = 16.0f;  // m

// The 25 points of a turnaround circle about `centre`, from the tangent point facing the approach
// round to the other tangent point, for a road that comes in from `approach`.
std::array<RoadPoint, 25> turnaround(RoadPoint approach, RoadPoint centre);

}  // namespace convoy
}  // namespace korvale::content
