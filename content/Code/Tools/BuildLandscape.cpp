/*
 * Scatters the desert's objects over the Dunes ground and returns them as map objects.
 * `build_landscape` makes one `LandscapeBuild` and hands it to the placing functions in turn; they
 * draw sizes and spots from its random sequence, test most spots with `site_free`, and place what
 * fits. The steps share two pieces of state, the draw counter and the circles of what already
 * stands, so an earlier step decides both the numbers and the room left to a later one. Adding,
 * removing or reordering a draw therefore moves what comes after it. The same seed, parameters and
 * ground give the same layout.
 */
#include "content/Code/Tools/BuildLandscape.h"

#include "assets/map_asset.h"
#include "code/mesh_builder.h"
#include "code/registry.h"
#include "content/Code/Maps/dunes_road.h"
#include "content/Code/Tools/riverbeds.h"
#include "content/Code/Tools/tools.h"
#include "content/Code/content.h"
#include "grid/ground.h"
#include "math/noise.h"
#include "math/saturate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>
#include <numbers>

namespace korvale::content {
namespace {

constexpr float two_pi = 2.0f * std::numbers::pi_v<float>;
// Yaws are kept in degrees while the standard trigonometry works in radians: multiply an atan2
// result by this, or divide a yaw by it (160 degrees become about 2.79).
constexpr float degrees_per_radian = 180.0f / std::numbers::pi_v<float>;

using dunes_road::distance_to_segment;
using dunes_road::road;
using dunes_road::track_a;
using dunes_road::track_b;

struct Dome {
    float x, z, radius;
};
// Centre x, centre z and radius in metres. These only steer where `dome_boulders` scatters its
// rocks; nothing in this tool builds the domes.
constexpr Dome domes[] = {
    {-420, -230, 36}, {-640, 210, 44}, {-760, -300, 30}, {-1120, 160, 50}, {-260, 330, 34},
    {-540, -470, 40}, {380, -420, 38}, {-1040, -330, 34}, {-180, -520, 30},
};

// An empty or one-point line has no segment and gives 0.
float polyline_length(std::span<const Vec2> line) {
    float length = 0.0f;
    for (std::size_t i = 1; i < line.size(); ++i) length += glm::length(line[i] - line[i - 1]);
    return length;
}

// Copies the points into `Vec2`, whose y holds the map's z, so that the polyline helpers can walk
// a riverbed as they walk the road.
std::vector<Vec2> bed_points(const riverbeds::Riverbed& bed) {
    std::vector<Vec2> points;
    for (const riverbeds::Point& p : bed.points) points.emplace_back(p.x, p.z);
    return points;
}

}  // namespace

float landscape_footprint(std::string_view class_name) {
    struct Footprint {
        std::string_view name;
        float radius;
    };
    // Several callers pass `place_tried` these radii as literals (5.5 for BoulderPile, 3 for
    // GraniteBoulder, 1.2 for RockChunk, 2 for Stones, 1.5 for DeadTree, 0.8 for DryBrush). Change
    // both together, or the radius tested differs from the one `place` records.
    static constexpr Footprint table[] = {
        {"Caravanserai", 21.0f}, {"GiantFuelTank", 14.0f}, {"Pumpjack", 5.5f},   {"CarWreck", 2.6f},
        {"TankWreck", 4.0f},     {"BoulderPile", 5.5f},    {"GraniteBoulder", 3.0f}, {"RockLedge", 6.0f},
        {"RockSpire", 2.5f},     {"RockChunk", 1.2f},      {"Stones", 2.0f},     {"DeadTree", 1.5f},
        {"DryBrush", 0.8f},
    };
    for (const Footprint& f : table) {
        if (f.name == class_name) return f.radius;
    }
    return 1.0f;
}

// Keeps a pointer to the ground without owning it, so the ground must outlive the build. Each
// bed's length is worked out once here because `riverbed_point` scales a draw by it on each call.
LandscapeBuild::LandscapeBuild(const grid::Ground& ground, std::uint32_t seed) : ground_(&ground), seed_(seed) {
    for (const riverbeds::Riverbed& bed : riverbeds::beds) {
        beds_.push_back(Bed{.points = bed_points(bed), .width = bed.width, .length = 0.0f});
        beds_.back().length = polyline_length(beds_.back().points);
    }
}

float LandscapeBuild::next_random() {
    ++counter_;
    return math::hash2(seed_, counter_);
}

// The square root evens out the density: half the radius holds a quarter of the area, and a draw
// of 0.25 gives just that half. Angle and distance are drawn in separate statements because C++
// leaves the order of calls within one argument list open, which could swap the two draws.
Vec2 LandscapeBuild::disc_point(float cx, float cz, float radius) {
    const float angle = two_pi * next_random();
    const float distance = std::sqrt(next_random()) * radius;
    return Vec2(cx + std::cos(angle) * distance, cz + std::sin(angle) * distance);
}

// Covers x from -1250 to 470 and z from -650 to 650, the same bounds `site_free` tests; change
// them together.
Vec2 LandscapeBuild::map_point() {
    const float x = 1720.0f * next_random() - 1250.0f;
    const float z = 1300.0f * next_random() - 650.0f;
    return Vec2(x, z);
}

// Uses up the distance segment by segment. With segments of 10 m and 20 m and a distance of 15,
// the first leaves 5, and the point lies 5 / 20, a quarter, along the second.
LandscapeBuild::Along LandscapeBuild::along(std::span<const Vec2> line, float distance) {
    Vec2 direction(0.0f, 1.0f);
    for (std::size_t i = 1; i < line.size(); ++i) {
        const Vec2 step = line[i] - line[i - 1];
        const float length = glm::length(step);
        // A repeated point makes a segment without a direction; skipping it avoids a division by
        // zero and keeps the direction found before.
        if (length <= 0.0f) continue;
        direction = step / length;
        if (length >= distance) return Along{line[i - 1] + step * (distance / length), direction};
        distance -= length;
    }
    return Along{line.empty() ? Vec2(0.0f) : line.back(), direction};
}

Vec2 LandscapeBuild::riverbed_point(bool beside) {
    // Needs at least three beds. The remainder catches a draw of exactly 1, which would otherwise
    // give index 3.
    const Bed& bed = beds_[math::saturate_to_u32(3.0f * next_random()) % 3u];
    const Along at = along(bed.points, next_random() * bed.length);
    // m is the signed offset across the bed from its centre line. For a bed 10 m wide, h is 5: a
    // point inside gets -4 to 4, a point beside it 6 to 17 on either side.
    const float h = bed.width / 2.0f;
    float m = 0.0f;
    if (beside) {
        m = h + 1.0f + 11.0f * next_random();
        if (next_random() < 0.5f) m = -m;
    } else {
        m = 0.8f * (2.0f * h * next_random() - h);
    }
    // (-direction.y, direction.x) is the direction turned a quarter, so m is measured square to
    // the bed.
    return Vec2(at.point.x - at.direction.y * m, at.point.y + at.direction.x * m);
}

// The two differences are rises over 2 m along z and x, and halving the length of their vector
// gives the gradient. A rise of 0.6 m along x alone gives 0.3.
float LandscapeBuild::slope(float x, float z) const {
    const float h0 = world::ground_height(*ground_, x, z);
    const float hz = world::ground_height(*ground_, x, z + 2.0f);
    const float hx = world::ground_height(*ground_, x + 2.0f, z);
    return 0.5f * std::sqrt((hz - h0) * (hz - h0) + (hx - h0) * (hx - h0));
}

// Features grow by r so that the object's whole circle stays outside, not just its centre. A
// caller may pass a larger r than the object covers to keep extra room round it.
bool LandscapeBuild::site_free(float x, float z, float r, float c) const {
    // Written as a negated test so that a NaN coordinate is refused as well.
    if (!(-1250.0f + r < x && x < 470.0f - r && -650.0f + r < z && z < 650.0f - r)) return false;
    if (40.0f - r < x && x < 275.0f + r && -125.0f - r < z && z < 145.0f + r) return false;  // the town
    const Vec2 p(x, z);
    if (glm::length(p - Vec2(58.0f, 58.0f)) <= 26.0f + r) return false;
    if (glm::length(p - Vec2(10.0f, -16.0f)) <= 40.0f + r) return false;
    if (glm::length(p - Vec2(-102.0f, 40.0f)) < 28.0f + r) return false;
    if (glm::length(p - Vec2(-905.0f, -44.0f)) < 28.0f + r) return false;
    if (glm::length(p - Vec2(-560.0f, 420.0f)) < 76.0f) return false;
    // Measured from the centre line: 6 m are kept besides the clearance and the radius. A boulder
    // pile of size 1 with clearance 3 must lie 3 + 6 + 5.5 = 14.5 m away.
    if (distance_to_segment(p, track_a, track_b) < c + 6.0f + r) return false;
    for (std::size_t i = 1; i < road.size(); ++i) {
        if (distance_to_segment(p, road[i - 1], road[i]) <= c + 6.0f + r) return false;
    }
    for (const Circle& placed : circles_) {
        if (glm::length(p - Vec2(placed.x, placed.z)) <= placed.radius + r) return false;
    }
    return true;
}

void LandscapeBuild::place(std::string_view class_name, float x, float z, float yaw, Vec3 scale, float sink,
                           ModuleFields overrides) {
    // The larger horizontal scale gives a circle that covers a stretched object too. `place`
    // itself tests nothing; callers ask `site_free` first, except for the fixed tanks.
    const float radius = landscape_footprint(class_name) * std::max(scale.x, scale.z);
    // The lowest ground under the footprint, so no edge hangs in the air.
    const float reach = 0.7f * radius;
    float ground = world::ground_height(*ground_, x, z);
    for (const Vec2 d : {Vec2(reach, 0.0f), Vec2(-reach, 0.0f), Vec2(0.0f, reach), Vec2(0.0f, -reach)}) {
        ground = std::min(ground, world::ground_height(*ground_, x + d.x, z + d.y));
    }
    circles_.push_back(Circle{x, z, radius});
    append(class_name, Transform{.location = Vec3(x, ground - sink, z), .rotation = Vec3(yaw, 0.0f, 0.0f), .scale = scale},
           std::move(overrides));
}

// Records no circle, so a caller that skips `place` must call `add_circle` itself or later objects
// may overlap this one. Counting the class in the output numbers its objects from 1 without gaps,
// at the cost of a pass over the whole output for each append.
void LandscapeBuild::append(std::string_view class_name, Transform transform, ModuleFields overrides) {
    const auto n = std::count_if(out_.begin(), out_.end(), [&](const MapObject& o) { return o.class_name == class_name; });
    out_.push_back(MapObject{
        .name = fmt::format("Land_{}_{}", class_name, n + 1),
        .class_name = std::string(class_name),
        .transform = transform,
        .overrides = std::move(overrides),
    });
}

bool LandscapeBuild::place_drawn(std::string_view class_name, Vec2 at, float size, float sink) {
    const float yaw = 360.0f * next_random();
    // Only the height is stretched, to between 0.8 and 1.1 of the size. x and z keep the size, so
    // the recorded radius equals the footprint times size that callers test.
    const Vec3 scale(size, size * (0.8f + 0.3f * next_random()), size);
    place(class_name, at.x, at.y, yaw, scale, sink, {});
    return true;
}

void LandscapeBuild::place_anywhere(std::string_view class_name, float clearance, float size, float sink_factor) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        const Vec2 p = map_point();
        if (site_free(p.x, p.y, landscape_footprint(class_name) * size, clearance)) {
            place_drawn(class_name, p, size, size * sink_factor);
            return;
        }
    }
}

// Leaves the output empty but keeps the circles and the counter, so call it last.
std::vector<MapObject> LandscapeBuild::take() {
    return std::move(out_);
}

namespace {

// Caravanserai and fuel tanks: the oil field's fixed buildings.
void fixed_buildings(LandscapeBuild& b, const grid::Ground& ground) {
    const float yaw = 160.0f;
    const float x = -910.0f, z = 10.0f;
    const float rad = yaw / degrees_per_radian;
    // The caravanserai stands at the ground's height 15.5 m from its centre in the direction of
    // its yaw, here about (-904.7, -4.6), not on the lowest ground as `place` would put it. Hence
    // `append` with a circle added by hand.
    const float height = world::ground_height(ground, x + std::sin(rad) * 15.5f, z + std::cos(rad) * 15.5f);
    b.add_circle(x, z, landscape_footprint("Caravanserai"));
    b.append("Caravanserai", Transform{.location = Vec3(x, height, z), .rotation = Vec3(yaw, 0.0f, 0.0f)}, {});

    constexpr Vec2 offsets[4] = {{-55.0f, -30.0f}, {-55.0f, -65.0f}, {-22.0f, -78.0f}, {-88.0f, -48.0f}};
    for (int i = 0; i < 4; ++i) {
        const Vec2 o = offsets[i];
        const float tank_yaw = 4.0f * static_cast<float>(i) + std::atan2(o.y, -o.x) * degrees_per_radian;
        b.place("GiantFuelTank", -950.0f + o.x, -60.0f + o.y, tank_yaw, Vec3(1.0f), 0.0f, {});
    }
}

// The 2000 attempts are shared by all the pumpjacks, so a full field ends with fewer than `count`
// instead of looping on.
void pumpjacks(LandscapeBuild& b, std::uint32_t count) {
    std::uint32_t placed = 0;
    for (int attempt = 0; attempt < 2000 && placed < count; ++attempt) {
        const Vec2 p = b.disc_point(-940.0f, -70.0f, 114.0f);
        // The 8 m extra are only tested, not recorded: two pumpjacks' centres end up more than
        // 13.5 + 5.5 = 19 m apart.
        if (!b.site_free(p.x, p.y, landscape_footprint("Pumpjack") + 8.0f, 6.0f)) continue;
        // Its own yaw, along the field or turned round, and no drawn scale: a pumpjack is built to one
        // size (the oil crew's rounds are laid out beside these very pumpjacks).
        float yaw = 60.0f * b.next_random() - 30.0f;
        if (b.next_random() >= 0.5f) yaw += 180.0f;
        b.place("Pumpjack", p.x, p.y, yaw, Vec3(1.0f), 0.0f, {});
        ++placed;
    }
}

void road_wrecks(LandscapeBuild& b, std::uint32_t count) {
    const float length = polyline_length(road);
    for (std::uint32_t l = 0; l < count; ++l) {
        // Each wreck has its own equal stretch of road and lies in the middle 60% of it, so wrecks
        // never bunch up. With 10 wrecks, the first falls between 2% and 8% of the length. A count
        // of 0 never reaches the division.
        const float distance = (static_cast<float>(l) + 0.2f + 0.6f * b.next_random()) * length / static_cast<float>(count);
        const LandscapeBuild::Along at = LandscapeBuild::along(road, distance);
        const float side = b.next_random() >= 0.5f ? -1.0f : 1.0f;
        const float offset = 8.0f + 5.0f * b.next_random();
        const bool car = b.next_random() < 0.7f;
        const std::string_view kind = car ? "CarWreck" : "TankWreck";
        const Vec2 spot(at.point.x - side * at.direction.y * offset, at.point.y + side * at.direction.x * offset);
        // A stretch whose spot is refused stays without a wreck; there is no second try. On top of
        // the offset drawn, a car must lie more than 1 + 6 + 2.6 = 9.6 m from the road's centre
        // line, a tank more than 11.
        if (!b.site_free(spot.x, spot.y, landscape_footprint(kind), 1.0f)) continue;
        float yaw = std::atan2(at.direction.x, at.direction.y) * degrees_per_radian + 100.0f * b.next_random() - 50.0f;
        if (b.next_random() < 0.3f) yaw += 180.0f;
        b.place(kind, spot.x, spot.y, yaw, Vec3(1.0f), car ? 0.1f : 0.6f,
                car ? ModuleFields{} : code::mesh_variant_override(static_cast<std::int32_t>(l % 5u)));
    }
}

// Up to `tries` points from `where`; the first free one is placed with the usual yaw and scale draws.
template <typename Where>
void place_tried(LandscapeBuild& b, std::string_view class_name, int tries, float size, float test_radius,
                 float clearance, float sink, Where where) {
    for (int attempt = 0; attempt < tries; ++attempt) {
        const Vec2 p = where();
        if (b.site_free(p.x, p.y, test_radius, clearance)) {
            b.place_drawn(class_name, p, size, sink);
            return;
        }
    }
}

void dome_boulders(LandscapeBuild& b) {
    for (const Dome& d : domes) {
        // Gives 2 to 4 piles, drawn within three quarters of the radius; the boulders below number
        // 3 to 6 and may lie up to 1.2 radii out, past the dome's edge.
        const std::uint32_t piles = math::saturate_to_u32(3.0f * b.next_random()) + 2u;
        for (std::uint32_t i = 0; i < piles; ++i) {
            const float s = 0.8f + 0.7f * b.next_random();
            place_tried(b, "BoulderPile", 20, s, 5.5f * s, 3.0f, 0.4f * s,
                        [&] { return b.disc_point(d.x, d.z, 0.75f * d.radius); });
        }
        const std::uint32_t boulders = math::saturate_to_u32(4.0f * b.next_random()) + 3u;
        for (std::uint32_t i = 0; i < boulders; ++i) {
            const float s = 0.6f + 0.7f * b.next_random();
            place_tried(b, "GraniteBoulder", 20, s, 3.0f * s, 3.0f, 0.3f * s,
                        [&] { return b.disc_point(d.x, d.z, 1.2f * d.radius); });
        }
    }
}

// A ledge or spire on a point steeper than `least_slope`.
void steep_rock(LandscapeBuild& b, std::string_view class_name, float least_slope, float size, float sink) {
    for (int attempt = 0; attempt < 30; ++attempt) {
        const Vec2 p = b.map_point();
        // The negated comparison also refuses a NaN slope. A refused point still uses up one of
        // the 30 attempts, so flat ground can leave the rock out.
        if (!(b.slope(p.x, p.y) > least_slope)) continue;
        if (b.site_free(p.x, p.y, landscape_footprint(class_name) * size, 4.0f)) {
            b.place_drawn(class_name, p, size, sink);
            return;
        }
    }
}

void rock_formations(LandscapeBuild& b, std::uint32_t count) {
    for (std::uint32_t l = 0; l < count; ++l) {
        const float size = 0.6f + 0.8f * b.next_random();
        // Six turns give two ledges, a spire, a cluster of chunks, a boulder and a patch of
        // stones. With 220 turns, 36 full rounds and 4 more make 74 ledges, 37 spires and 37
        // clusters tried. The cluster leaves `size` unused and draws one per chunk.
        switch (l % 6u) {
            case 0:
            case 1: steep_rock(b, "RockLedge", 0.25f, size, 0.5f * size); break;
            case 2: steep_rock(b, "RockSpire", 0.15f, size, 0.3f * size); break;
            case 3: {
                // The centre itself is not tested; each chunk is, so a cluster at the edge of a
                // kept-clear area can come out partly filled.
                const Vec2 centre = b.map_point();
                const std::uint32_t chunks = math::saturate_to_u32(4.0f * b.next_random()) + 3u;
                for (std::uint32_t k = 0; k < chunks; ++k) {
                    const float s = 0.5f + 0.9f * b.next_random();
                    place_tried(b, "RockChunk", 6, s, 1.2f * s, 2.0f, 0.3f * s,
                                [&] { return b.disc_point(centre.x, centre.y, 9.0f); });
                }
                break;
            }
            case 4: b.place_anywhere("GraniteBoulder", 3.0f, size, 0.3f); break;
            default: b.place_anywhere("Stones", 0.5f, size, 0.05f); break;
        }
    }
}

void town_rocks(LandscapeBuild& b) {
    static constexpr std::string_view kinds[5] = {"BoulderPile", "GraniteBoulder", "RockLedge", "RockChunk",
                                                  "GraniteBoulder"};
    for (std::uint32_t i = 0; i < 40; ++i) {
        const std::string_view kind = kinds[i % 5u];
        const float s = 0.7f + 0.6f * b.next_random();
        place_tried(b, kind, 30, s, landscape_footprint(kind) * s, 3.0f, 0.4f * s, [&] {
            const float angle = two_pi * b.next_random();
            // The distance is drawn without a square root, so the rocks lie denser towards the
            // inner edge of the ring. Points that fall in the town's box or beyond the map are
            // refused by `site_free` and drawn again.
            const float distance = 150.0f + 210.0f * b.next_random();
            return Vec2(140.0f + std::cos(angle) * distance, 20.0f + std::sin(angle) * distance);
        });
    }
}

std::uint32_t count_param(const Params& params, std::string_view name) {
    return math::saturate_to_u32(number_param(params, name));
}

}  // namespace

std::vector<MapObject> build_landscape(const ToolView& view, const Params& params) {
    if (!view.ground) return {};
    // Unsigned arithmetic wraps, so large seeds are fine. A seed parameter of 1 with a map seed of
    // 5 gives 7924.
    const std::uint32_t seed = count_param(params, "seed") * 7919u + view.seed;
    LandscapeBuild b(*view.ground, seed);
    fixed_buildings(b, *view.ground);
    pumpjacks(b, count_param(params, "pumpjacks"));
    road_wrecks(b, count_param(params, "wrecks"));
    dome_boulders(b);
    rock_formations(b, count_param(params, "rocks"));
    for (int i = 0; i < 60; ++i) {
        const float s = 0.7f + 0.8f * b.next_random();
        place_tried(b, "Stones", 10, s, 2.0f * s, 0.5f, 0.05f * s, [&] { return b.riverbed_point(false); });
    }
    const std::uint32_t trees = count_param(params, "dead_trees");
    for (std::uint32_t i = 0; i < trees; ++i) {
        const float s = 0.7f + 0.6f * b.next_random();
        // Every third tree may stand anywhere and the others beside a riverbed: of 45, 15 and 30.
        // The counts are upper limits, as a tree with no free spot in 20 tries is left out.
        place_tried(b, "DeadTree", 20, s, 1.5f * s, 2.0f, 0.1f * s,
                    [&] { return i % 3u == 0 ? b.map_point() : b.riverbed_point(true); });
    }
    const std::uint32_t brush = count_param(params, "brush");
    for (std::uint32_t i = 0; i < brush; ++i) {
        const float s = 0.6f + 0.8f * b.next_random();
        place_tried(b, "DryBrush", 10, s, 0.8f * s, 0.5f, 0.05f * s,
                    [&] { return i % 2u == 0 ? b.riverbed_point(true) : b.map_point(); });
    }
    town_rocks(b);
    return b.take();
}

void register_tools_build_landscape(CodeRegistry& registry) {
    // The names must match the strings `build_landscape` reads. The numbers after each description
    // are the default, the least and the greatest value.
    registry.add_editor_tool({
        .params =
            {
                {"seed", "Varies where everything lies.", 1.0f, 0.0f, 9999.0f},
                {"pumpjacks", "How many pumpjacks in the oil field.", 12.0f, 0.0f, 40.0f},
                {"wrecks", "How many wrecks beside the road.", 10.0f, 0.0f, 40.0f},
                {"rocks", "How many rock formations over the desert (besides those on the domes).", 220.0f, 0.0f,
                 1000.0f},
                {"dead_trees", "How many dead trees.", 45.0f, 0.0f, 300.0f},
                {"brush", "How many tufts of dry brush.", 140.0f, 0.0f, 1000.0f},
            },
        .name = "Build landscape",
        .description =
            "Adds the desert between the town and the oil field on the Dunes terrain (art/Terrain/terrain.py): the "
            "oil field's caravanserai, giant fuel tanks and pumpjacks, wrecks beside the road, boulder piles on the "
            "granite domes, sandstone ledges, spires and clods, stones in the riverbeds, dead trees and dry brush, "
            "and rocks round the town.",
        .entry = build_landscape,
    });
}

}  // namespace korvale::content
