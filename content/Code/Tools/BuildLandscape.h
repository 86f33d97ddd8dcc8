#pragma once
// The landscape tool's working state: one seeded random sequence, the objects placed so far and the
// circles they cover, and the site tests against the Dunes map's fixed features (map area, town,
// keep-clear spots, the track, the road and everything placed before).

#include "assets/map_asset.h"
#include "code/content_code.h"
#include "math/transform.h"
#include "math/vec.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace korvale {
class CodeRegistry;
}

namespace korvale::content {

// Metres: how much ground an object of the class covers at scale 1 (1 for any other class).
float landscape_footprint(std::string_view class_name);

std::vector<MapObject> build_landscape(const ToolView& view, const Params& params);

class LandscapeBuild {
public:
    struct Along {
        Vec2 point;      // x, z
        Vec2 direction;  // unit, x and z
    };

    LandscapeBuild(const grid::Ground& ground, std::uint32_t seed);

    // 0..1: the hash of the seed and the counter, counted up first.
    float next_random();
    // Angle then distance drawn; even over the disc's area.
    Vec2 disc_point(float cx, float cz, float radius);
    // x then z drawn, over the map's area.
    Vec2 map_point();
    // A point in one of the riverbeds (within 80% of its half width), or beside one (1 to 12 m past
    // either bank).
    Vec2 riverbed_point(bool beside);
    // The point `distance` along the polyline and its segment's direction; past the end, its last point.
    static Along along(std::span<const Vec2> line, float distance);
    // Rise over run from the ground's heights 2 m apart, halved.
    float slope(float x, float z) const;
    // Whether a circle of radius r stands clear of the fixed features and everything placed, with
    // `clearance` more from the road and the track.
    bool site_free(float x, float z, float r, float clearance) const;

    // Places an object on the lowest ground under its footprint, sunk by `sink`, and records its circle.
    void place(std::string_view class_name, float x, float z, float yaw, Vec3 scale, float sink, ModuleFields overrides);
    // Draws the yaw and the height's stretch, then places an object of `size`.
    bool place_drawn(std::string_view class_name, Vec2 at, float size, float sink);
    // Up to 20 map points; the first free one gets the object.
    void place_anywhere(std::string_view class_name, float clearance, float size, float sink_factor);

    // Appends an object named "Land_<class>_<n>", n counting that class in the output.
    void append(std::string_view class_name, Transform transform, ModuleFields overrides);
    void add_circle(float x, float z, float radius) { circles_.push_back(Circle{x, z, radius}); }

    std::vector<MapObject> take();

private:
    struct Circle {
        float x, z, radius;
    };
    struct Bed {
        std::vector<Vec2> points;
        float width;
        float length;
    };

    const grid::Ground* ground_;
    std::uint32_t seed_;
    std::uint32_t counter_ = 0;
    std::vector<MapObject> out_ = {};
    std::vector<Circle> circles_ = {};
    std::vector<Bed> beds_ = {};
};

void register_tools_build_landscape(CodeRegistry& registry);  // Code/Tools/BuildLandscape

}  // namespace korvale::content
