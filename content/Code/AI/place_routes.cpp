// The placement tools' routes and markers.

#include "content/Code/AI/place_routes.h"

#include "assets/map_asset.h"
#include "grid/ground.h"

#include <cmath>

namespace korvale::content::places {

float height_at(const grid::Ground* ground, float x, float z) {
    return ground != nullptr ? world::ground_height(*ground, x, z) : 0.0f;
}

Spot ground_point(float x, float z) {
    // The coordinates are captured by value and the height is looked up when the spot is called,
    // not when the route table is built.
    return [=](const grid::Ground* ground) { return Vec3(x, height_at(ground, x, z), z); };
}

// The x difference comes first, so yaw 0 looks along +Z and 90 along +X: from (0, 0) to (1, 0)
// gives 90. Two points at the same place give 0.
float yaw_towards(Vec3 from, Vec3 to) { return std::atan2(to.x - from.x, to.z - from.z) * degrees_per_radian; }

MapObject marker(std::string name, Vec3 point, float yaw, std::string_view next, std::string_view action,
                 float wait, float radius) {
    MapObject object{.name = std::move(name), .class_name = "Marker"};
    object.transform.location = point;
    // The rotation's first component is the yaw, in degrees.
    object.transform.rotation = Vec3(yaw, 0.0f, 0.0f);
    FieldValues& fields = object.overrides["Marker"];
    if (!next.empty()) fields.insert_or_assign("next", PropValue(next));
    if (!action.empty()) {
        fields.insert_or_assign("action", PropValue(action));
        fields.insert_or_assign("wait", PropValue(wait));
    }
    fields.insert_or_assign("radius", PropValue(radius));
    return object;
}

std::vector<MapObject> route_markers(const grid::Ground* ground, std::string_view prefix,
                                     const std::vector<Stop>& stops) {
    std::vector<MapObject> out;
    const std::string base(prefix);
    for (std::size_t i = 0; i < stops.size(); ++i) {
        const Stop& stop = stops[i];
        // Wraps the last stop to the first: with 6 stops, index 5 leads to 0. A route of one stop
        // names itself. An empty list never enters the loop, so the remainder by zero is not
        // reached.
        const std::size_t next = (i + 1) % stops.size();
        const Vec3 point = stop.spot(ground);
        const Vec3 target = stop.facing ? (*stop.facing)(ground) : stops[next].spot(ground);
        // Names count from 1 while the indices count from 0, hence the + 1 on both the marker's
        // own name and the next one's.
        out.push_back(marker(base + std::to_string(i + 1), point, yaw_towards(point, target),
                             base + std::to_string(next + 1), stop.action, stop.wait,
                             stop.action.empty() ? 1.0f : 0.35f));
    }
    return out;
}

}  // namespace korvale::content::places
