#pragma once
// The settlement tool's working state: the objects placed so far (named by their place in the list),
// the circles of ground they and the reserved spaces cover, the ground, and the hashes of the seed
// that every choice comes from. The town's plan (streets, wall, outline, market) is fixed in metres
// on the Dunes map; only the houses' kinds, sizes, turns and the scatter vary with the seed.

#include "assets/map_asset.h"
#include "code/content_code.h"
#include "math/vec.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace korvale {
class CodeRegistry;
}

namespace korvale::content {

std::vector<MapObject> build_settlement(const ToolView& view, const Params& params);

// The town's fixed lines, x and z in metres.
namespace town {
inline constexpr std::size_t street_count = 5;
std::span<const Vec2> street(std::size_t i);
std::span<const Vec2> wall();
inline constexpr Vec2 market{140.0f, 20.0f};
}  // namespace town

class SettlementBuild {
public:
    struct Along {
        Vec2 point;      // x, z
        Vec2 direction;  // unit, x and z
    };
    struct Circle {
        float x, z, radius;
    };

    // `seed_number` is the tool's seed cut to a whole number; it is spread over 32 bits (wrapping).
    SettlementBuild(const grid::Ground& ground, std::uint32_t seed_number);

    // 0..1, the same for the same seed and numbers; each choice has its own `b`.
    float hash_at(std::uint32_t a, std::uint32_t b) const;
    float height(float x, float z) const;

    // Appends an object named "<class>_<n>", n its 1-based place in the output; answers its index.
    std::size_t add(std::string_view class_name, float x, float z, float y, float yaw_degrees, Vec3 scale);
    std::size_t add_on_ground(std::string_view class_name, float x, float z, float yaw_degrees, Vec3 scale,
                              float sink);
    // Appends a "Wire_<n>" whose +Z runs from `from` and whose z scale is the distance to `to`.
    std::size_t add_wire(Vec3 from, Vec3 to);

    static Vec2 local_to_world(float cx, float cz, float yaw_degrees, float lx, float lz);
    // The point `distance` along the polyline (a negative distance is 0) and its segment's direction;
    // past the end, the last point and the last segment's direction.
    static Along along(std::span<const Vec2> line, float distance);
    static float length_of(std::span<const Vec2> line);

    // A row of circles along (dx, dz) covering a half length e with circles of radius f.
    void add_row(float cx, float cz, float dx, float dz, float e, float f);
    void add_circle(float x, float z, float radius) { circles_.push_back(Circle{x, z, radius}); }
    // Whether each circle of that row stays more than `margin` clear of every occupied circle.
    bool row_free(float cx, float cz, float dx, float dz, float e, float f, float margin) const;
    bool circle_free(float x, float z, float r) const;
    // Lowest and highest ground over nine points of a box of half sizes hx along (ux, uz) and hz across.
    std::pair<float, float> ground_range(float cx, float cz, float ux, float uz, float hx, float hz) const;

    // Inside the wall and the closing line, and west of the cliff.
    static bool inside_town(float x, float z);
    static float cliff_x(float z);
    static float street_distance(float x, float z);
    // A gate, arch or sabat across a street heading (dx, dz): on the lowest ground under it, its sides
    // occupied but the 3 m either side of the street's middle left open.
    void place_across(std::string_view class_name, float x, float z, float dx, float dz, float width,
                      float depth);

    static std::string_view pick_house(float r);
    // Half sizes along the house's own x and z at scale 1.
    static Vec2 house_half_size(std::string_view kind);
    static bool is_house(std::string_view class_name);
    // Where a wire meets a house, in its own axes.
    static Vec3 wire_point(std::string_view kind);

    std::uint32_t group_size(std::uint32_t a) const;
    // A point on an arc west of the town, from hashes b and b + 1.
    Vec2 arc_point(std::uint32_t i, std::uint32_t b) const;
    float lean(std::uint32_t a, std::uint32_t b) const;
    Vec3 object_point(std::size_t index, Vec3 local) const;
    // Houses already placed within 14 m, as (horizontal distance, index), in output order.
    std::vector<std::pair<float, std::size_t>> houses_near(float x, float z) const;

    const std::vector<MapObject>& objects() const { return out_; }
    std::vector<MapObject>& objects() { return out_; }
    const std::vector<Circle>& circles() const { return circles_; }
    std::vector<MapObject> take() { return std::move(out_); }

private:
    const grid::Ground* ground_;
    std::uint32_t seed_;
    std::vector<MapObject> out_ = {};
    std::vector<Circle> circles_ = {};
};

// The run's stages in the order the tool runs them, each adding to the same state; later stages keep
// clear of the circles earlier ones occupied.
namespace settlement {
void reserve_streets_and_spots(SettlementBuild& b);
void place_fixed_buildings(SettlementBuild& b);
void place_wall(SettlementBuild& b);  // gates first, then the wall pieces and corner towers
void place_arches(SettlementBuild& b);
void place_market_ring(SettlementBuild& b);
void place_market_furniture(SettlementBuild& b);
void place_street_houses(SettlementBuild& b);
// Up to `rows` rows of two or more houses; answers the candidate spots that started none, in order.
std::vector<Vec2> place_terrace_rows(SettlementBuild& b, std::uint32_t rows);
void place_yard_props(SettlementBuild& b, std::span<const Vec2> leftover);
void place_hilltop(SettlementBuild& b);
void place_power_line(SettlementBuild& b);
void place_outskirts(SettlementBuild& b, std::uint32_t trees, std::uint32_t brush);
}  // namespace settlement

void register_tools_build_settlement(CodeRegistry& registry);  // Code/Tools/BuildSettlement

}  // namespace korvale::content
