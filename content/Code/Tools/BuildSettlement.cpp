/*
 * Builds a walled town as a list of map objects, drawing its variation from a seeded hash so that
 * the same ground and parameters give the same layout. The steps run in a fixed order on one
 * shared builder, which holds the growing object list and a list of circles marking occupied
 * ground. Streets, the market and the fixed buildings claim their circles first. Later steps test
 * a candidate spot against those circles, the town boundary and the slope before they place
 * anything. The power line comes after the houses because it searches the object list for roofs to
 * connect.
 */
#include "content/Code/Tools/BuildSettlement.h"

#include "content/Code/Tools/BuildLandscape.h"

#include "assets/map_asset.h"
#include "code/registry.h"
#include "content/Code/content.h"
#include "grid/ground.h"
#include "math/noise.h"
#include "math/saturate.h"
#include "math/segment.h"
#include "math/transform.h"

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

namespace korvale::content {
namespace {

constexpr float pi = std::numbers::pi_v<float>;
constexpr float two_pi = 2.0f * pi;
constexpr float degrees_per_radian = 180.0f / pi;

// Five streets, all meeting at the market; street 0 starts at the convoy road's end by the west gate.
constexpr std::array<Vec2, 5> street_0 = {{{40, 10}, {70, 26}, {98, 10}, {120, 24}, {140, 20}}};
// Streets 0 to 2 are listed from outside the wall inwards, ending at (140, 20). find_gates relies
// on that order when it reverses a street segment to get a gate's outward direction.
constexpr std::array<Vec2, 5> street_1 = {{{98, -100}, {114, -64}, {100, -38}, {126, -14}, {140, 20}}};
constexpr std::array<Vec2, 5> street_2 = {{{96, 128}, {120, 98}, {104, 70}, {130, 46}, {140, 20}}};
constexpr std::array<Vec2, 5> street_3 = {{{140, 20}, {158, 4}, {150, -22}, {166, -38}, {178, -50}}};
// Starts at (178, -50), where street 3 ends. Its circles and arches are made like those of the
// other streets, but the house loop stops before it.
constexpr std::array<Vec2, 4> street_4 = {{{178, -50}, {196, -62}, {214, -48}, {215, -3}}};
// Open towards the cliff on the east.
constexpr std::array<Vec2, 6> wall_line = {
    {{190, -96}, {88, -96}, {84, -40}, {84, 40}, {88, 112}, {186, 112}}};
// The first six points repeat wall_line, so the two must be changed together. The last two close
// the polygon at x = 260, well past the cliff, and inside_town then cuts the area back to the
// cliff edge.
constexpr std::array<Vec2, 8> outline = {
    {{190, -96}, {88, -96}, {84, -40}, {84, 40}, {88, 112}, {186, 112}, {260, 112}, {260, -96}}};

// Open spots claimed as circles before any building is placed, so the later free-ground tests keep
// houses off them.
struct Reserved {
    float x, z, radius;
};
constexpr std::array<Reserved, 4> reserved = {{{56, 32, 9}, {119, -48, 8}, {99, 88, 8}, {124, 2, 8}}};

// Footprints in the building's own axes, metres.
struct FixedBuilding {
    // The yaw is in degrees and the z1 side is the door side. The origin need not be the middle of
    // the footprint: the Bar reaches from -6.25 to 7.45 along x, so its middle lies at 0.6.
    std::string_view class_name;
    float x, z, yaw, x0, x1, z0, z1;
};
constexpr std::array<FixedBuilding, 4> fixed_buildings = {{
    {"Bar", 162, 26, -90, -6.25f, 7.45f, -4.75f, 6.2f},
    {"Shop", 116, 36, 165, -4.25f, 4.25f, -3.75f, 5.6f},
    {"Palace", 171, -13, -90, -11, 11, -9, 9},
    {"Caravanserai", 58, 58, 180, -14.2f, 14.2f, -14.2f, 14.5f},
}};

// The half sizes are for an unscaled house, with half.y measured along the local z axis. The wire
// point is in the house's own axes too, so it moves with the house's scale and turn.
struct HouseKind {
    std::string_view name;
    Vec2 half;
    float weight;  // out of 82, in pick order
    Vec3 wire_point;
};
// The weights add up to the 82 that pick_house multiplies by, so a changed weight needs that
// number changed as well. The overhang house has weight 0 and is never picked by chance;
// place_street_houses asks for it by name.
constexpr std::array<HouseKind, 6> house_kinds = {{
    {"MudHouse", {3.0f, 3.0f}, 26, {0, 3.7f, 0}},
    {"TallHouse", {2.2f, 2.5f}, 18, {0, 6.6f, 0}},
    {"LongHouse", {4.5f, 2.8f}, 12, {-2, 3, 0}},
    {"SmallHut", {1.75f, 1.8f}, 12, {0, 2.4f, 0}},
    {"ScrapShack", {2.0f, 1.6f}, 14, {0, 2.6f, 0}},
    {"OverhangHouse", {3.0f, 3.0f}, 0, {-3, 6.2f, 0}},
}};

// Pole points in the pole's own axes: the two cross-arm ends, then the top.
constexpr Vec3 pole_arm_a{-0.65f, 6.45f, 0.0f};
constexpr Vec3 pole_arm_b{0.65f, 6.45f, 0.0f};
constexpr Vec3 pole_top{0.0f, 6.95f, 0.0f};

const HouseKind* find_kind(std::string_view name) {
    for (const HouseKind& k : house_kinds) {
        if (k.name == name) return &k;
    }
    return nullptr;
}

using math::distance_to_segment;

// A zero vector gives (0, 1) instead of a division by zero, so callers always get a usable
// direction.
Vec2 unit(Vec2 v) {
    const float length = glm::length(v);
    return length > 0.0f ? v / length : Vec2(0.0f, 1.0f);
}

std::uint32_t count_param(const Params& params, std::string_view name) {
    return math::saturate_to_u32(number_param(params, name));
}

// Yaw is measured from the +z axis towards +x, so (0, 1) gives 0 and (1, 0) gives 90. This matches
// the turn used by local_to_world.
float degrees_of(float x, float z) {
    return std::atan2(x, z) * degrees_per_radian;
}

}  // namespace

namespace town {
// An index of 4 or more gives the last street, so callers must stay below street_count themselves.
std::span<const Vec2> street(std::size_t i) {
    switch (i) {
        case 0:
            return street_0;
        case 1:
            return street_1;
        case 2:
            return street_2;
        case 3:
            return street_3;
        default:
            return street_4;
    }
}
std::span<const Vec2> wall() {
    return wall_line;
}
}  // namespace town

// Only the address of the ground is kept, so the ground must outlive the builder. The multiplier
// moves neighbouring seeds 7919 keys apart, and unsigned overflow simply wraps.
SettlementBuild::SettlementBuild(const grid::Ground& ground, std::uint32_t seed_number)
    : ground_(&ground), seed_(seed_number * 7919u) {}

// The first number picks the item and the second the purpose, such as size or turn. Reusing a
// purpose number for the same items would tie two properties together, and changing one reshuffles
// whatever depends on it. Callers treat the result as a fraction from 0 to 1.
float SettlementBuild::hash_at(std::uint32_t a, std::uint32_t b) const {
    return math::hash2(seed_ + a, b);
}

float SettlementBuild::height(float x, float z) const {
    return world::ground_height(*ground_, x, z);
}

// The height comes after both ground coordinates, unlike in the stored location. The name takes
// its number from the length of the whole list, so the first two objects are Bar_1 and Shop_2. The
// returned index stays valid as the list grows, which a reference would not.
std::size_t SettlementBuild::add(std::string_view class_name, float x, float z, float y, float yaw_degrees,
                                 Vec3 scale) {
    out_.push_back(MapObject{
        .name = fmt::format("{}_{}", class_name, out_.size() + 1),
        .class_name = std::string(class_name),
        .transform = {.location = Vec3(x, y, z), .rotation = Vec3(yaw_degrees, 0.0f, 0.0f), .scale = scale},
    });
    return out_.size() - 1;
}

// The sink pushes the object below the ground height at its centre, which hides gaps under its
// edges on uneven ground.
std::size_t SettlementBuild::add_on_ground(std::string_view class_name, float x, float z, float yaw_degrees,
                                           Vec3 scale, float sink) {
    return add(class_name, x, z, height(x, z) - sink, yaw_degrees, scale);
}

// The wire starts at one end and is stretched along its own z axis by the distance, after a yaw
// and a pitch aim it at the other end. A difference of (3, 4, 0) gives yaw 90, pitch about 53 and
// a z scale of 5.
std::size_t SettlementBuild::add_wire(Vec3 from, Vec3 to) {
    const Vec3 d = to - from;
    const float horizontal = std::sqrt(d.x * d.x + d.z * d.z);
    out_.push_back(MapObject{
        .name = fmt::format("Wire_{}", out_.size() + 1),
        .class_name = "Wire",
        .transform = {.location = from,
                      .rotation =
                          Vec3(degrees_of(d.x, d.z), std::atan2(d.y, horizontal) * degrees_per_radian, 0.0f),
                      .scale = Vec3(1.0f, 1.0f, glm::length(d))},
    });
    return out_.size() - 1;
}

// Turns a point from a building's own axes into the world. With yaw 90 the local point (0, 1)
// lands at (cx + 1, cz), so local +z is the way the building faces.
Vec2 SettlementBuild::local_to_world(float cx, float cz, float yaw_degrees, float lx, float lz) {
    const float yaw = yaw_degrees / degrees_per_radian;
    const float c = std::cos(yaw), s = std::sin(yaw);
    return Vec2(cx + lx * c + lz * s, cz - lx * s + lz * c);
}

// Negative distances are clamped to the start of the line before the landscape helper walks it.
SettlementBuild::Along SettlementBuild::along(std::span<const Vec2> line, float distance) {
    const LandscapeBuild::Along at = LandscapeBuild::along(line, std::max(distance, 0.0f));
    return Along{at.point, at.direction};
}

float SettlementBuild::length_of(std::span<const Vec2> line) {
    float length = 0.0f;
    for (std::size_t i = 1; i < line.size(); ++i) length += glm::length(line[i] - line[i - 1]);
    return length;
}

namespace {
// The circles of a row: n = max(ceil(e / f), 1) + 1 centres spread over the half length less one radius.
template <typename Each>
void each_row_circle(float cx, float cz, float dx, float dz, float e, float f, Each each) {
    const std::uint32_t n = std::max(math::saturate_to_u32(std::ceil(e / f)), 1u);
    const float o = std::max(e - f, 0.0f);
    const float r = std::min(e, f);
    for (std::uint32_t i = 0; i <= n; ++i) {
        const float k = o * (2.0f * static_cast<float>(i) / static_cast<float>(n) - 1.0f);
        if (!each(cx + dx * k, cz + dz * k, r)) return;
    }
}
}  // namespace

void SettlementBuild::add_row(float cx, float cz, float dx, float dz, float e, float f) {
    each_row_circle(cx, cz, dx, dz, e, f, [&](float x, float z, float r) {
        add_circle(x, z, r);
        return true;
    });
}

// Tests the same circles that add_row would record, so a row is checked and claimed by one
// geometry. Contact at exactly the margin counts as taken, and the first hit ends both loops.
bool SettlementBuild::row_free(float cx, float cz, float dx, float dz, float e, float f, float margin) const {
    bool free = true;
    each_row_circle(cx, cz, dx, dz, e, f, [&](float x, float z, float r) {
        for (const Circle& c : circles_) {
            if (glm::length(Vec2(x - c.x, z - c.z)) <= r + c.radius + margin) {
                free = false;
                break;
            }
        }
        return free;
    });
    return free;
}

// Keeps more than 0.3 m between the new circle and each recorded one. With nothing recorded, every
// spot is free.
bool SettlementBuild::circle_free(float x, float z, float r) const {
    return std::all_of(circles_.begin(), circles_.end(), [&](const Circle& c) {
        return glm::length(Vec2(x - c.x, z - c.z)) > c.radius + r + 0.3f;
    });
}

// Samples a three by three grid at 0.9 of the half sizes, where u must be a unit vector along hx
// and the second axis is u turned a quarter. Bumps between the samples go unnoticed. Callers use
// the low end for a floor and the spread to judge the slope.
std::pair<float, float> SettlementBuild::ground_range(float cx, float cz, float ux, float uz, float hx,
                                                      float hz) const {
    float lowest = height(cx, cz), highest = lowest;
    for (int i = -1; i <= 1; ++i) {
        for (int j = -1; j <= 1; ++j) {
            const float a = 0.9f * static_cast<float>(i) * hx, b = 0.9f * static_cast<float>(j) * hz;
            const float g = height(cx + a * ux - b * uz, cz + a * uz + b * ux);
            lowest = std::min(lowest, g);
            highest = std::max(highest, g);
        }
    }
    return {lowest, highest};
}

// A wavy edge around x = 188. The two sines add at most 6 and 3, so it stays between 179 and 197.
float SettlementBuild::cliff_x(float z) {
    return 6.0f * std::sin(z / 23.0f) + 188.0f + 3.0f * std::sin(z / 7.3f);
}

// Counts how many outline edges lie to the +x side of the point; an odd count means inside.
// Treating one end of each edge as open counts a shared corner once and skips edges of constant z,
// which would divide by zero. The cliff then limits the east: at z = 0 it stands at 188, so x must
// be below 187.5.
bool SettlementBuild::inside_town(float x, float z) {
    bool inside = false;
    for (std::size_t i = 0, j = outline.size() - 1; i < outline.size(); j = i++) {
        const Vec2 a = outline[i], b = outline[j];
        if ((a.y > z) != (b.y > z) && x < (b.x - a.x) * (z - a.y) / (b.y - a.y) + a.x) inside = !inside;
    }
    return inside && x < cliff_x(z) - 0.5f;
}

// Measures to the centre line of the nearest street, so callers add the street's half width to
// their own limits.
float SettlementBuild::street_distance(float x, float z) {
    float best = std::numeric_limits<float>::infinity();
    for (std::size_t s = 0; s < town::street_count; ++s) {
        const std::span<const Vec2> line = town::street(s);
        for (std::size_t i = 1; i < line.size(); ++i)
            best = std::min(best, distance_to_segment(Vec2(x, z), line[i - 1], line[i]));
    }
    return best;
}

// Sets a gate or arch over a street whose unit direction is (dx, dz). Here width is the reach from
// the centre to the outer end and depth is half the thickness. A gate with width 8.7 gets h =
// 2.85, so its two rows cover 3 to 8.7 m on either side and leave the middle to the street. The
// width must be more than 3.
void SettlementBuild::place_across(std::string_view class_name, float x, float z, float dx, float dz,
                                   float width, float depth) {
    // The lowest of three heights along the passage, sunk a further 0.25, keeps the feet in the
    // ground on a sloping street.
    const float y = std::min(
        {height(x - depth * dx, z - depth * dz), height(x, z), height(x + depth * dx, z + depth * dz)});
    add(class_name, x, z, y - 0.25f, degrees_of(dx, dz), Vec3(1.0f));
    const float h = (width - 3.0f) / 2.0f;
    for (const float s : {-1.0f, 1.0f})
        add_row(x - s * dz * (3.0f + h), z + s * dx * (3.0f + h), -dz, dx, h, depth);
}

// Walks the weights and takes off each one it passes. For r = 0.5 the start is 41; MudHouse takes
// 26 and leaves 15, which is under TallHouse's 18, so TallHouse is returned. If r is 1 no weight
// exceeds the rest, and the last line supplies the answer.
std::string_view SettlementBuild::pick_house(float r) {
    float left = r * 82.0f;
    for (const HouseKind& k : house_kinds) {
        if (k.weight > left) return k.name;
        left -= k.weight;
    }
    return "ScrapShack";
}

Vec2 SettlementBuild::house_half_size(std::string_view kind) {
    const HouseKind* k = find_kind(kind);
    return k ? k->half : Vec2(2.0f, 2.0f);
}

bool SettlementBuild::is_house(std::string_view class_name) {
    return find_kind(class_name) != nullptr;
}

Vec3 SettlementBuild::wire_point(std::string_view kind) {
    const HouseKind* k = find_kind(kind);
    return k ? k->wire_point : Vec3(0.0f, 3.0f, 0.0f);
}

// Gives at least two houses, so an alley never follows a single house.
std::uint32_t SettlementBuild::group_size(std::uint32_t a) const {
    return math::saturate_to_u32(3.0f * hash_at(a, 20)) + 2u;
}

// Scatters points on an arc of 234 degrees centred on the west of the market, away from the cliff.
// The distance runs from 95 to 155, squeezed to three quarters along x. It uses purpose numbers b
// and b + 1, so callers must keep both free: trees pass 60 and go on at 62.
Vec2 SettlementBuild::arc_point(std::uint32_t i, std::uint32_t b) const {
    const float angle = (hash_at(i, b) - 0.5f) * 1.3f * pi + pi;
    const float d = 95.0f + 60.0f * hash_at(i, b + 1u);
    return Vec2(town::market.x + std::cos(angle) * d * 0.75f, town::market.y + std::sin(angle) * d);
}

float SettlementBuild::lean(std::uint32_t a, std::uint32_t b) const {
    return 10.0f * (hash_at(a, b) - 0.5f);
}

// Applies the object's whole transform, so a point on a leaning pole or a stretched house comes
// out where the model shows it. Set the rotation before calling.
Vec3 SettlementBuild::object_point(std::size_t index, Vec3 local) const {
    return Vec3(out_[index].transform.to_mat4() * glm::vec4(local, 1.0f));
}

// Scans the whole object list and returns distance and index pairs in list order, not sorted by
// distance. Only classes in house_kinds count, so poles, wires and the fixed buildings are passed
// over.
std::vector<std::pair<float, std::size_t>> SettlementBuild::houses_near(float x, float z) const {
    std::vector<std::pair<float, std::size_t>> near;
    for (std::size_t i = 0; i < out_.size(); ++i) {
        if (!is_house(out_[i].class_name)) continue;
        const Vec3 at = out_[i].transform.location;
        const float d = glm::length(Vec2(at.x - x, at.z - z));
        if (d <= 14.0f) near.emplace_back(d, i);
    }
    return near;
}

namespace {
struct Gate {
    Vec2 point;
    Vec2 direction;
};

// Where streets 0 to 2 cross the wall (the other two stay inside it).
std::vector<Gate> find_gates() {
    std::vector<Gate> gates;
    for (std::size_t k = 1; k < wall_line.size(); ++k) {
        const Vec2 a = wall_line[k - 1], ab = wall_line[k] - a;
        for (std::size_t s = 0; s < 3; ++s) {
            const std::span<const Vec2> line = town::street(s);
            for (std::size_t i = 1; i < line.size(); ++i) {
                const Vec2 p = line[i - 1], pq = line[i] - p;
                const float cross = ab.x * pq.y - ab.y * pq.x;
                if (std::fabs(cross) < 1e-6f) continue;
                const Vec2 ap = p - a;
                const float t = (ap.x * pq.y - ap.y * pq.x) / cross;
                const float u = (ap.x * ab.y - ap.y * ab.x) / cross;
                if (t >= 0.0f && t <= 1.0f && u >= 0.0f && u <= 1.0f)
                    gates.push_back(Gate{a + t * ab, unit(-pq)});
            }
        }
    }
    return gates;
}

struct HouseShape {
    std::string_view kind;
    Vec3 scale;
    float hx, hz;
};

// The height scale leaves the footprint alone: only the x and z scales change the half sizes used
// in the placement tests.
HouseShape house_shape(std::string_view kind, Vec3 scale) {
    const Vec2 half = SettlementBuild::house_half_size(kind);
    return HouseShape{kind, scale, half.x * scale.x, half.y * scale.z};
}

struct Spot {
    float key;
    Vec2 at;
};
}  // namespace

namespace settlement {

// --- The town plan: reserved ground, fixed buildings, wall and gates, arches, the market. ---

void reserve_streets_and_spots(SettlementBuild& b) {
    for (std::size_t s = 0; s < town::street_count; ++s) {
        const std::span<const Vec2> line = town::street(s);
        const float length = SettlementBuild::length_of(line);
        for (float d = 0.0f; d <= length; d += 2.0f) {
            const Vec2 p = SettlementBuild::along(line, d).point;
            b.add_circle(p.x, p.y, 3.0f);
        }
    }
    for (const Reserved& r : reserved) b.add_circle(r.x, r.z, r.radius);
    b.add_circle(town::market.x, town::market.y, 15.0f);
}

// These stand at set positions without any free-ground test, so they must be placed before
// whatever has to make way for them.
void place_fixed_buildings(SettlementBuild& b) {
    for (const FixedBuilding& f : fixed_buildings) {
        // The floor is the ground a metre in front of the door side.
        const Vec2 front = SettlementBuild::local_to_world(f.x, f.z, f.yaw, 0.0f, f.z1 + 1.0f);
        b.add(f.class_name, f.x, f.z, b.height(front.x, front.y), f.yaw, Vec3(1.0f));
        // The claimed rectangle is the footprint plus 1 m on each side, filled with circles of
        // radius 1.5. The Bar's half width becomes 7.85, giving five columns with centres from
        // -6.35 to 6.35.
        const float hw = (f.x1 - f.x0) / 2.0f + 1.0f, hd = (f.z1 - f.z0) / 2.0f + 1.0f;
        const std::uint32_t nx = math::saturate_to_u32(std::ceil(hw / 2.0f));
        const std::uint32_t nz = math::saturate_to_u32(std::ceil(hd / 2.0f));
        const Vec2 centre =
            SettlementBuild::local_to_world(f.x, f.z, f.yaw, (f.x0 + f.x1) / 2.0f, (f.z0 + f.z1) / 2.0f);
        const float yaw = f.yaw / degrees_per_radian;
        // These are the world directions of the building's local x and z axes, in the same turn as
        // local_to_world. The grid has to use them to lie under the turned building.
        const Vec2 ax(std::cos(yaw), -std::sin(yaw)), az(std::sin(yaw), std::cos(yaw));
        for (std::uint32_t i = 0; i <= nx; ++i) {
            for (std::uint32_t j = 0; j <= nz; ++j) {
                const float a =
                    1.5f - hw + static_cast<float>(i) * (2.0f * hw - 3.0f) / static_cast<float>(nx);
                const float c =
                    1.5f - hd + static_cast<float>(j) * (2.0f * hd - 3.0f) / static_cast<float>(nz);
                const Vec2 p = centre + a * ax + c * az;
                b.add_circle(p.x, p.y, 1.5f);
            }
        }
    }
}

// The gates are found first because wall panels near them are left out.
void place_wall(SettlementBuild& b) {
    const std::vector<Gate> gates = find_gates();
    for (const Gate& g : gates)
        b.place_across("BabGate", g.point.x, g.point.y, g.direction.x, g.direction.y, 8.7f, 2.1f);
    for (std::uint32_t k = 0; k + 1 < wall_line.size(); ++k) {
        const Vec2 a = wall_line[k], ab = wall_line[k + 1] - a;
        const Vec2 d = unit(ab);
        // Turns a panel's local x axis along the wall. A wall running towards +z gives -90.
        const float along_wall = std::atan2(-d.y, d.x) * degrees_per_radian;
        // The wall side is cut into a whole number of panels near 8 m long. The first side is 102
        // m long, which rounds to 13 panels of about 7.85 m.
        const std::uint32_t n = std::max(math::saturate_to_u32(std::round(glm::length(ab) / 8.0f)), 1u);
        for (std::uint32_t i = 0; i < n; ++i) {
            const Vec2 p0 = a + ab * (static_cast<float>(i) / static_cast<float>(n));
            const Vec2 p1 = a + ab * (static_cast<float>(i + 1) / static_cast<float>(n));
            const Vec2 m = (p0 + p1) * 0.5f;
            // Panels are about 8 m long, so one centred just over 12 m away ends about 8 m from
            // the gate, within the 8.7 m that the gate's own arms reach.
            const bool at_gate = std::any_of(
                gates.begin(), gates.end(), [&](const Gate& g) { return glm::length(m - g.point) <= 12.0f; });
            if (at_gate) continue;
            const float y = std::min({b.height(p0.x, p0.y), b.height(m.x, m.y), b.height(p1.x, p1.y)}) - 0.4f;
            // The x scale fits the panel to its share of the side, and the extra 0.02 makes
            // neighbours overlap slightly so that no seam shows.
            b.add("KasbahWall", m.x, m.y, y, along_wall,
                  Vec3(glm::length(p1 - p0) / 8.0f + 0.02f, 1.0f, 1.0f));
            b.add_row(m.x, m.y, d.x, d.y, 4.0f, 1.0f);
        }
        // Towers stand at the corners between two wall sides. The wall's two open ends by the
        // cliff get none.
        if (k >= 1) {
            b.add_on_ground("KasbahTower", a.x, a.y, 20.0f * b.hash_at(k, 1) + along_wall,
                            Vec3(1.0f, 0.9f + 0.3f * b.hash_at(k, 2), 1.0f), 0.4f);
            b.add_circle(a.x, a.y, 3.6f);
        }
    }
}

// Each entry gives a street and a fraction of its length from its first point. The arches are
// placed without a free-ground test and before the houses, so that the houses make way for their
// piers.
void place_arches(SettlementBuild& b) {
    struct Arch {
        std::size_t street;
        float fraction;
        bool sabat;  // a covered passage; otherwise an arch
    };
    static constexpr Arch arches[] = {{0, 0.84f, false}, {0, 0.94f, true}, {1, 0.6f, true},
                                      {1, 0.86f, false}, {2, 0.7f, true},  {2, 0.9f, false},
                                      {3, 0.3f, false},  {3, 0.62f, true}, {4, 0.2f, false},
                                      {4, 0.42f, false}, {4, 0.66f, false}};
    for (const Arch& a : arches) {
        const std::span<const Vec2> line = town::street(a.street);
        const SettlementBuild::Along at =
            SettlementBuild::along(line, a.fraction * SettlementBuild::length_of(line));
        if (a.sabat) {
            b.place_across("Sabat", at.point.x, at.point.y, at.direction.x, at.direction.y, 8.6f, 3.0f);
        } else {
            b.place_across("BabArch", at.point.x, at.point.y, at.direction.x, at.direction.y, 4.8f, 1.5f);
        }
    }
}

void place_market_ring(SettlementBuild& b) {
    float a = 0.0f;
    // The counter advances on each try, so a house that does not fit is followed by another kind
    // and size. The angle grows on both paths, which ends the loop after one round.
    for (std::uint32_t i = 0; a < two_pi; ++i) {
        const HouseShape h = house_shape(SettlementBuild::pick_house(b.hash_at(i, 3)),
                                         Vec3(0.9f + 0.25f * b.hash_at(i, 4), 0.95f + 0.45f * b.hash_at(i, 5),
                                              0.9f + 0.2f * b.hash_at(i, 6)));
        // The square is claimed to 15 m, so a house centred 15.4 m plus its half depth away clears
        // it by 0.4 m, more than the 0.05 margin. Where streets enter, their own circles block the
        // ring and leave openings.
        const float r = h.hz + 15.4f;
        // The angle marks where the house begins, so its centre lies half a house width further
        // round.
        const float angle = a + h.hx / r;
        const Vec2 c = town::market + r * Vec2(std::cos(angle), std::sin(angle));
        const Vec2 d = unit(town::market - c);
        const Vec2 w(-d.y, d.x);
        if (SettlementBuild::inside_town(c.x, c.y) && b.row_free(c.x, c.y, w.x, w.y, h.hx, h.hz, 0.05f)) {
            const float y = b.ground_range(c.x, c.y, w.x, w.y, h.hx, h.hz).first - 0.2f;
            b.add(h.kind, c.x, c.y, y, degrees_of(d.x, d.y) + 6.0f * (b.hash_at(i, 7) - 0.5f), h.scale);
            b.add_row(c.x, c.y, w.x, w.y, h.hx, h.hz);
            a += 2.0f * h.hx / r - 0.01f;
        } else {
            // Moves about one metre round the ring before the next try.
            a += 1.0f / r;
        }
    }
}

// Nothing here is recorded as a circle, since the market's own circle already holds this ground.
// The stalls and palms are tested against the street lines instead, to keep the ways through
// clear.
void place_market_furniture(SettlementBuild& b) {
    for (std::uint32_t i = 0; i < 8; ++i) {
        const float angle = 0.2f + static_cast<float>(i) * two_pi / 8.0f;
        const Vec2 p = town::market + 10.0f * Vec2(std::cos(angle), std::sin(angle));
        if (!(SettlementBuild::street_distance(p.x, p.y) > 4.0f)) continue;
        const float yaw =
            degrees_of(town::market.x - p.x, town::market.y - p.y) + 20.0f * (b.hash_at(i, 8) - 0.5f);
        b.add_on_ground("MarketStall", p.x, p.y, yaw, Vec3(1.0f), 0.05f);
    }
    b.add_on_ground("WindPump", 144.0f, 16.5f, 30.0f, Vec3(1.0f), 0.1f);
    for (std::uint32_t i = 0; i < 4; ++i) {
        const float angle = 0.6f + 1.6f * static_cast<float>(i);
        const Vec2 p =
            town::market + (5.0f + 2.0f * b.hash_at(i, 9)) * Vec2(std::cos(angle), std::sin(angle));
        if (!(SettlementBuild::street_distance(p.x, p.y) > 3.5f)) continue;
        b.add_on_ground("DatePalm", p.x, p.y, 360.0f * b.hash_at(i, 10),
                        Vec3(0.85f + 0.3f * b.hash_at(i, 11)), 0.1f);
    }
}

// --- Houses, terraces, yards, the hilltop and the power line. ---

void place_street_houses(SettlementBuild& b) {
    for (std::uint32_t s = 0; s < 4; ++s) {
        const std::span<const Vec2> line = town::street(s);
        const float length = SettlementBuild::length_of(line);
        for (const float side : {-1.0f, 1.0f}) {
            // Each side gets its own block of 500 hash keys. The longest street is about 141 m and
            // a step is at least 1.5 m, so a side uses fewer than 100 and the blocks never meet.
            std::uint32_t e = 1000u * s + (side > 0.0f ? 500u : 0u);
            std::uint32_t group = b.group_size(e);
            std::uint32_t placed = 0;
            float t = 0.0f;
            while (t < length) {
                ++e;
                const bool overhang = b.hash_at(e, 21) < 0.12f;
                const HouseShape h =
                    overhang
                        ? house_shape("OverhangHouse", Vec3(1.0f))
                        : house_shape(SettlementBuild::pick_house(b.hash_at(e, 22)),
                                      Vec3(0.85f + 0.35f * b.hash_at(e, 23), 0.9f + 0.4f * b.hash_at(e, 24),
                                           0.85f + 0.35f * b.hash_at(e, 25)));
                const SettlementBuild::Along at = SettlementBuild::along(line, t + h.hx);
                const Vec2 d = at.direction;
                const Vec2 n = side * Vec2(-d.y, d.x);
                // The front wall stands at least 3.4 m from the centre line, outside the 3 m
                // street circles and the 0.05 margin. The random part keeps the fronts from
                // forming one straight line.
                const float setback = h.hz + 3.4f + (overhang ? 0.0f : 0.5f * b.hash_at(e, 26));
                const Vec2 c = at.point + setback * n;
                bool fits = true;
                for (const float i : {-1.0f, 1.0f}) {
                    for (const float j : {-1.0f, 1.0f}) {
                        const Vec2 corner = c + i * h.hx * d + j * h.hz * n;
                        fits = fits && SettlementBuild::inside_town(corner.x, corner.y);
                    }
                }
                float y = 0.0f;
                if (fits) {
                    const auto [lo, hi] = b.ground_range(c.x, c.y, d.x, d.y, h.hx, h.hz);
                    const Vec2 f = c - 0.9f * h.hz * n;
                    const float front = b.height(f.x, f.y);
                    // The floor follows the ground at the front, but at most 0.8 above the lowest
                    // sample, then sinks 0.2. With a low of 10 and a front of 11 it becomes 10.8 -
                    // 0.2 = 10.6. A front at 12.5 would be 1.9 above that floor, so the house is
                    // refused, as it is when the highest ground comes 2.6 or more above the floor.
                    y = std::clamp(front, lo, lo + 0.8f) - 0.2f;
                    fits = front - y < 1.6f && hi < y + 2.6f &&
                           b.row_free(c.x, c.y, d.x, d.y, h.hx, h.hz, 0.05f);
                }
                if (!fits) {
                    // A gap interrupts the group, so the count starts again while the group's size
                    // is kept.
                    t += 1.5f;
                    placed = 0;
                    continue;
                }
                // Facing the street; an overhang house turned along it.
                const float yaw =
                    (overhang ? std::atan2(n.y, -n.x) * degrees_per_radian : degrees_of(-n.x, -n.y)) +
                    6.0f * (b.hash_at(e, 27) - 0.5f);
                b.add(h.kind, c.x, c.y, y, yaw, h.scale);
                b.add_row(c.x, c.y, d.x, d.y, h.hx, h.hz);
                t += 2.0f * h.hx - 0.05f;
                if (++placed >= group) {
                    t += 2.2f + 2.5f * b.hash_at(e, 28);  // an alley
                    group = b.group_size(e);
                    placed = 0;
                }
            }
        }
    }
}

// The terrace candidates in key order; those that start no row are handed back for yard props.
std::vector<Vec2> place_terrace_rows(SettlementBuild& b, std::uint32_t wanted) {
    std::vector<Spot> spots;
    for (std::uint32_t i = 0; i < 48; ++i) {
        for (std::uint32_t j = 0; j < 90; ++j) {
            // The factor 97 exceeds the 90 values of j, so no two grid points share a hash key.
            const std::uint32_t k = 97u * i + j;
            spots.push_back(
                Spot{b.hash_at(k, 32),
                     Vec2(94.0f + 2.0f * static_cast<float>(i) + 1.5f * (b.hash_at(k, 30) - 0.5f),
                          -92.0f + 2.3f * static_cast<float>(j) + 1.5f * (b.hash_at(k, 31) - 0.5f))});
        }
    }
    // Sorting by a random key spreads the rows over the town instead of filling it from one
    // corner. The stable sort keeps equal keys in grid order, so the result is repeatable.
    std::stable_sort(spots.begin(), spots.end(), [](const Spot& a, const Spot& c) { return a.key < c.key; });

    std::vector<Vec2> leftover;
    std::uint32_t rows = 0;
    struct Member {
        HouseShape shape;
        Vec2 at;
        float y;
    };
    for (std::uint32_t m = 0; m < spots.size(); ++m) {
        const Vec2 spot = spots[m].at;
        // Once enough rows stand, the remaining spots go straight to the leftovers. With zero rows
        // wanted, all of them do.
        if (rows >= wanted) {
            leftover.push_back(spot);
            continue;
        }
        // Each spot has eight keys to itself, more than the houses in a row, so neighbouring spots
        // do not share random values.
        const std::uint32_t e = 20000u + 8u * m;
        const float theta = 50.0f * (b.hash_at(e, 33) - 0.5f) / degrees_per_radian;
        // The row runs along u and its houses stand back along v. With no turn, u is (0, -1) and v
        // is (1, 0), so the houses face -x, and the turn adds up to 25 degrees either way.
        const Vec2 u(std::sin(theta), -std::cos(theta)), v(std::cos(theta), std::sin(theta));
        const std::uint32_t length = math::saturate_to_u32(3.0f * b.hash_at(e, 34)) + 2u;
        std::vector<Member> row;
        float t = 0.0f;
        for (std::uint32_t r = 0; r < length; ++r) {
            const std::uint32_t f = e + r;
            const HouseShape h =
                house_shape(SettlementBuild::pick_house(b.hash_at(f, 35)),
                            Vec3(0.85f + 0.35f * b.hash_at(f, 36), 0.9f + 0.35f * b.hash_at(f, 37),
                                 0.85f + 0.35f * b.hash_at(f, 38)));
            const Vec2 c = spot + (t + h.hx) * u + (h.hz + 0.6f * b.hash_at(f, 39)) * v;
            const auto [lo, hi] = b.ground_range(c.x, c.y, u.x, u.y, h.hx, h.hz);
            const Vec2 end_a = c + h.hx * u, end_b = c - h.hx * u;
            // The first house that fails ends the row there. Members are not yet recorded as
            // circles, so they cannot block each other, while the 1.8 margin keeps the row clear
            // of everything placed earlier.
            if (hi - lo > 0.35f || !SettlementBuild::inside_town(end_a.x, end_a.y) ||
                !SettlementBuild::inside_town(end_b.x, end_b.y) ||
                !b.row_free(c.x, c.y, u.x, u.y, h.hx, h.hz, 1.8f)) {
                break;
            }
            row.push_back(Member{h, c, lo});
            t += 2.0f * h.hx - 0.05f;
        }
        // A lone house on a terrace looks dropped there: rows are two houses or more.
        if (row.size() < 2) {
            leftover.push_back(spot);
            continue;
        }
        // Only an accepted row is added and claimed, so an abandoned one leaves no trace in the
        // objects or circles.
        for (std::uint32_t r = 0; r < row.size(); ++r) {
            const Member& h = row[r];
            b.add(h.shape.kind, h.at.x, h.at.y, h.y - 0.2f,
                  degrees_of(-v.x, -v.y) + 5.0f * (b.hash_at(e + r, 40) - 0.5f), h.shape.scale);
            b.add_row(h.at.x, h.at.y, u.x, u.y, h.shape.hx, h.shape.hz);
        }
        ++rows;
    }
    return leftover;
}

void place_yard_props(SettlementBuild& b, std::span<const Vec2> leftover) {
    struct Prop {
        std::string_view class_name;
        float radius;
    };
    static constexpr Prop props[3] = {{"TireStack", 1.6f}, {"RustMachine", 2.2f}, {"FuelTank", 3.0f}};
    // The leftovers arrive in shuffled order, so taking the first 600 still samples the whole
    // area. About one in ten passes the chance test below, before the ground tests.
    const std::uint32_t tried = std::min<std::uint32_t>(600u, static_cast<std::uint32_t>(leftover.size()));
    for (std::uint32_t k = 0; k < tried; ++k) {
        const Vec2 p = leftover[k];
        if (!(b.hash_at(k, 41) <= 0.1f) || !SettlementBuild::inside_town(p.x, p.y)) continue;
        // The remainder keeps the index within the three props even if the hash reaches 1, where 3
        // becomes 0.
        const Prop& prop = props[math::saturate_to_u32(3.0f * b.hash_at(k, 42)) % 3u];
        if (!b.circle_free(p.x, p.y, prop.radius)) continue;
        const auto [lo, hi] = b.ground_range(p.x, p.y, 1.0f, 0.0f, prop.radius, prop.radius);
        if (!(hi - lo < 0.3f)) continue;
        b.add_on_ground(prop.class_name, p.x, p.y, 360.0f * b.hash_at(k, 43), Vec3(1.0f), 0.1f);
        b.add_circle(p.x, p.y, prop.radius);
    }
    for (std::uint32_t i = 0; i < reserved.size(); ++i) {
        const Reserved& r = reserved[i];
        const float angle = two_pi * b.hash_at(i, 44);
        const Vec2 p = Vec2(r.x, r.z) + (r.radius + 1.0f) * Vec2(std::cos(angle), std::sin(angle));
        if (b.circle_free(p.x, p.y, 1.6f))
            b.add_on_ground("TireStack", p.x, p.y, 360.0f * b.hash_at(i, 45), Vec3(1.0f), 0.05f);
    }
}

// These stand at set places beyond the cliff edge, outside the area that inside_town accepts, so
// no placement test is made. The three houses are turned to the tower, plus 12 degrees.
void place_hilltop(SettlementBuild& b) {
    const Vec2 tower(215.0f, 10.0f);
    b.add_on_ground("KasbahTower", tower.x, tower.y, -90.0f, Vec3(1.1f, 1.35f, 1.1f), 0.3f);
    for (const Vec2 o : {Vec2(-8, -7), Vec2(-8, 8), Vec2(6, 9)}) {
        b.add_on_ground("MudHouse", tower.x + o.x, tower.y + o.y, degrees_of(-o.x, -o.y) + 12.0f, Vec3(1.0f),
                        0.2f);
    }
    const Vec2 mills[3] = {{226, -6}, {231, 14}, {222, 30}};
    for (std::uint32_t i = 0; i < 3; ++i) {
        b.add_on_ground("ScrapWindmill", mills[i].x, mills[i].y, 360.0f * b.hash_at(i, 46),
                        Vec3(0.95f + 0.2f * b.hash_at(i, 47)), 0.1f);
    }
}

void place_power_line(SettlementBuild& b) {
    // Repeats the last part of street 0 from (98, 10) and the whole of street 3, so moving those
    // streets means moving this route as well.
    static constexpr Vec2 route[] = {{98, 10},   {120, 24},  {140, 20}, {158, 4},
                                     {150, -22}, {166, -38}, {178, -50}};
    std::uint32_t k = 0;
    std::size_t previous = 0;
    for (std::size_t s = 1; s < std::size(route); ++s) {
        const Vec2 a = route[s - 1], ab = route[s] - a;
        const Vec2 u = unit(ab);
        // Poles stand at most 20 m apart and each stretch leaves out its end point, which the next
        // stretch begins with. The first stretch is about 26 m long and gets two poles 13 m apart.
        // The route's final point gets none.
        const std::uint32_t n = math::saturate_to_u32(std::ceil(glm::length(ab) / 20.0f));
        for (std::uint32_t i = 0; i < n; ++i, ++k) {
            const Vec2 spot =
                a + ab * (static_cast<float>(i) / static_cast<float>(n)) + 3.2f * Vec2(-u.y, u.x);
            const std::size_t pole =
                b.add_on_ground("WirePole", spot.x, spot.y, degrees_of(ab.x, ab.y), Vec3(1.0f), 0.0f);
            // The lean has to be set before any wire is attached, because object_point reads the
            // finished transform. The object is looked up by index each time, since adding wires
            // may move the list in memory.
            b.objects()[pole].transform.rotation.y = b.lean(k, 50);
            b.objects()[pole].transform.rotation.z = b.lean(k, 51);
            // The pole count runs on across stretches, so wires also join round the bends. The
            // first pole has nothing before it, and previous is not meaningful yet.
            if (k > 0) {
                b.add_wire(b.object_point(previous, pole_arm_a), b.object_point(pole, pole_arm_a));
                b.add_wire(b.object_point(previous, pole_arm_b), b.object_point(pole, pole_arm_b));
            }
            std::vector<std::pair<float, std::size_t>> near = b.houses_near(spot.x, spot.y);
            std::stable_sort(near.begin(), near.end(),
                             [](const auto& x, const auto& y) { return x.first < y.first; });
            // The pole top is wired to the two nearest houses within 14 m, or to fewer if there
            // are not that many.
            for (std::size_t h = 0; h < std::min<std::size_t>(near.size(), 2); ++h) {
                const std::size_t house = near[h].second;
                b.add_wire(b.object_point(pole, pole_top),
                           b.object_point(house, SettlementBuild::wire_point(b.objects()[house].class_name)));
            }
            previous = pole;
        }
    }
}

// --- The desert outside the wall. ---

void place_outskirts(SettlementBuild& b, std::uint32_t trees, std::uint32_t brush) {
    for (std::uint32_t i = 0; i < 6; ++i) {
        // Six palms line the first 8 to 38 m of street 0, on alternating sides.
        const Vec2 p = SettlementBuild::along(street_0, 8.0f + 6.0f * static_cast<float>(i)).point;
        const float z = p.y + 2.0f * b.hash_at(i, 52) + (i % 2u == 0 ? 5.5f : -5.5f);
        b.add_on_ground("DatePalm", p.x, z, 360.0f * b.hash_at(i, 53), Vec3(0.8f + 0.4f * b.hash_at(i, 54)),
                        0.1f);
    }
    for (std::uint32_t i = 0; i < trees; ++i) {
        const Vec2 p = b.arc_point(i, 60);
        if (SettlementBuild::inside_town(p.x, p.y) || !b.circle_free(p.x, p.y, 2.0f)) continue;
        b.add_on_ground(i % 3u == 2u ? "DeadTree" : "Acacia", p.x, p.y, 360.0f * b.hash_at(i, 62),
                        Vec3(0.8f + 0.5f * b.hash_at(i, 63)), 0.15f);
    }
    for (std::uint32_t i = 0; i < brush; ++i) {
        // The extra shift of up to 15 m each way blurs the arc's edge, and may carry a tuft into
        // the town or onto a street, so both are tested afterwards.
        const Vec2 p = b.arc_point(i, 70) + 30.0f * Vec2(b.hash_at(i, 72) - 0.5f, b.hash_at(i, 73) - 0.5f);
        if (SettlementBuild::inside_town(p.x, p.y) || !(SettlementBuild::street_distance(p.x, p.y) > 4.0f) ||
            !b.circle_free(p.x, p.y, 0.5f)) {
            continue;
        }
        b.add_on_ground("DryBrush", p.x, p.y, 360.0f * b.hash_at(i, 74), Vec3(0.7f + 0.8f * b.hash_at(i, 75)),
                        0.05f);
    }
    for (std::uint32_t i = 0; i < 14; ++i) {
        const float z = 180.0f * b.hash_at(i, 80) - 80.0f;
        // Puts the boulder 1.5 to 3.5 m to the town side of the cliff edge. Its sink grows with
        // its scale, so large and small ones are buried in the same proportion.
        const float x = SettlementBuild::cliff_x(z) - 1.5f - 2.0f * b.hash_at(i, 81);
        if (!b.circle_free(x, z, 1.5f)) continue;
        const float s = 0.8f + 1.4f * b.hash_at(i, 82);
        b.add_on_ground("Boulder", x, z, 360.0f * b.hash_at(i, 83), Vec3(s), 0.2f * s);
    }
    const Vec2 rocks[3] = {{55, -60}, {50, 95}, {250, -110}};
    for (std::uint32_t i = 0; i < 3; ++i) {
        b.add_on_ground("SandstoneRock", rocks[i].x, rocks[i].y, 360.0f * b.hash_at(i, 84),
                        Vec3(1.2f + 0.4f * b.hash_at(i, 85)), 0.5f);
    }
}

}  // namespace settlement

// Without a ground there are no heights to build on, and the result is empty. Each call starts a
// new builder, so nothing carries over between runs.
std::vector<MapObject> build_settlement(const ToolView& view, const Params& params) {
    if (!view.ground) return {};
    // Only the seed parameter varies the town; the view's seed is left alone so the town stays put.
    SettlementBuild b(*view.ground,
                      static_cast<std::uint32_t>(math::saturate_to_i32(number_param(params, "seed"))));
    using namespace settlement;
    // The order below decides who gets the ground: each step yields to circles recorded before it.
    // Moving a step changes the layout even with the same seed.
    reserve_streets_and_spots(b);
    place_fixed_buildings(b);
    place_wall(b);
    place_arches(b);
    place_market_ring(b);
    place_market_furniture(b);
    place_street_houses(b);
    // The terrace step runs first as the argument, and its temporary list lives until the yard
    // step returns, so the span stays valid.
    place_yard_props(b, place_terrace_rows(b, count_param(params, "terrace_rows")));
    place_hilltop(b);
    place_power_line(b);
    place_outskirts(b, count_param(params, "trees"), count_param(params, "brush"));
    return b.take();
}

// The parameter names must match the strings that build_settlement looks up.
void register_tools_build_settlement(CodeRegistry& registry) {
    registry.add_editor_tool({
        .params =
            {
                {"terrace_rows", "How many rows of houses stand on the terraces away from the streets.",
                 10.0f, 0.0f, 60.0f},
                {"seed", "Varies the houses, their sizes and turns, and the scatter outside.", 1.0f, 0.0f,
                 9999.0f},
                {"brush", "How many tufts of dry brush outside the wall.", 60.0f, 0.0f, 300.0f},
                {"trees", "How many acacias and dead trees outside the wall.", 14.0f, 0.0f, 60.0f},
            },
        .name = "Build settlement",
        .description = "Adds the walled town on the Dunes hillside (its terrain mesh, "
                       "art/Terrain/terrain.py): the wall and its "
                       "gates, the bar, shop, palace and caravanserai on their level ground, houses along "
                       "the streets and round "
                       "the market, arches and sabats over the streets and up the canyon, a few rows on the "
                       "terraces, the "
                       "hilltop watchtower and windmills, wires, and the desert outside.",
        .entry = build_settlement,
    });
}

}  // namespace korvale::content
