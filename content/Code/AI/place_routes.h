#pragma once
// What the two placement tools share: spots on the map's ground, stops of a looping route, and the
// "Marker" objects a route becomes.

#include "code/content_code.h"
#include "math/vec.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvale {
struct MapObject;
namespace grid {
class Ground;
}
}  // namespace korvale

namespace korvale::content::places {

inline constexpr float radians_per_degree = 0.017453292f;
inline constexpr float degrees_per_radian = 57.29578f;

// A point of the map worked out from its ground (which may be absent: height 0).
using Spot = std::function<Vec3(const grid::Ground* ground)>;

// One stop of a route: where, what it faces (the next stop when none), and what it does there (an
// empty action walks past).
struct Stop {
    Spot spot = {};
    std::optional<Spot> facing = {};
    std::string action = {};
    float wait = 0.0f;  // seconds
};

// The ground's height at (x, z); 0 without a ground.
float height_at(const grid::Ground* ground, float x, float z);
// (x, z) standing on the ground.
Spot ground_point(float x, float z);
// Degrees of the yaw that looks from `from` to `to`.
float yaw_towards(Vec3 from, Vec3 to);

// A "Marker" object at `point` turned by `yaw` degrees, with its Marker fields set: next when not
// empty, action and wait when the action is not empty, and the radius.
MapObject marker(std::string name, Vec3 point, float yaw, std::string_view next, std::string_view action,
                 float wait, float radius);

// The markers of a looping route named `prefix` + 1, 2, ...: each names the next (the last the first),
// faces its facing spot or the next stop, and has radius 0.35 where it does something, 1.0 where it is
// walked past.
std::vector<MapObject> route_markers(const grid::Ground* ground, std::string_view prefix,
                                     const std::vector<Stop>& stops);

}  // namespace korvale::content::places
