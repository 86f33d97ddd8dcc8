#include "content/Code/Maps/Dunes.h"
#include "code/registry.h"
#include "code/values.h"
#include "content/Code/AI/ConvoyRoute.h"
#include "content/Code/Maps/dunes_road.h"
#include "content/Code/Terrain/Dunes.h"
#include "assets/map_asset.h"
#include "grid/ground.h"
#include "math/noise.h"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace korvale {
namespace {

const MapScriptEntry& wind_entry() {
    const MapScriptEntry* entry = code::registry().find_map_script("Dunes");
    EXPECT_NE(entry, nullptr);
    return *entry;
}
const TerrainGeneratorEntry& terrain_entry() {
    const TerrainGeneratorEntry* entry = code::registry().find_terrain_generator("Dunes");
    EXPECT_NE(entry, nullptr);
    return *entry;
}

struct WindRun {
    SharedValues shared;
    std::unique_ptr<MapScript> script;
};

WindRun start_wind(const ParamValues& values) {
    WindRun run;
    run.script = wind_entry().entry(Params(wind_entry().params, values), run.shared);
    return run;
}

// Steps the way the world does: the clock first, then the script.
void step_wind(WindRun& run, float dt, std::uint32_t seed) {
    run.shared.clock += dt;
    run.script->tick(MapScriptTick{.dt = dt, .seed = seed}, run.shared);
}

constexpr float degrees = 0.017453292f;

TEST(DunesContent, RegisteredInOrderWithNoMessage) {
    const CodeRegistry& registry = code::registry();
    EXPECT_TRUE(registry.messages().empty());
    ASSERT_EQ(registry.map_scripts().size(), 1u);
    EXPECT_EQ(registry.map_scripts()[0].name, "Dunes");
    EXPECT_EQ(registry.map_scripts()[0].source, "Code/Maps/Dunes");
    ASSERT_EQ(registry.terrain_generators().size(), 2u);
    EXPECT_EQ(registry.terrain_generators()[0].name, "Flat");
    EXPECT_EQ(registry.terrain_generators()[1].name, "Dunes");
    EXPECT_EQ(registry.terrain_generators()[1].source, "Code/Terrain/Dunes");
    EXPECT_EQ(wind_entry().params.size(), 7u);
    EXPECT_EQ(terrain_entry().params.size(), 9u);
}

TEST(DunesWind, StartsAtTimeZeroWithNoGust) {
    WindRun run = start_wind({});
    const float n = 2.0f * math::value_noise(0.0f, 17.3f) - 1.0f;
    EXPECT_FLOAT_EQ(run.shared.wind_heading, (35.0f + 70.0f * n) * degrees);
    const float s = 2.0f * math::value_noise(0.0f, 41.9f) - 1.0f;
    EXPECT_FLOAT_EQ(run.shared.wind_speed, 9.0f + 5.0f * s);
    EXPECT_EQ(run.shared.values.get("gust"), 0.0f);
    EXPECT_EQ(run.shared.values.count("gust"), 1u);
}

TEST(DunesWind, LimitsHoldOverALongRun) {
    struct Case {
        const char* what;
        ParamValues values;
        float min_speed, max_speed;  // allowed speed range
        float max_heading_off;       // degrees from wind_heading
    };
    const std::vector<Case> cases = {
        {"no swell, no gusts: the speed stays", {{"swell", 0}, {"gusts", 0}}, 9.0f, 9.0f, 70.0f},
        {"no veer: only the flick of 8 degrees", {{"veer", 0}}, 0.0f, 1000.0f, 8.0f},
        {"a huge swell never goes below zero", {{"swell", 30}, {"wind_speed", 1}}, 0.0f, 1000.0f, 70.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WindRun run = start_wind(c.values);
        const float base = c.values.count("wind_heading") ? c.values.at("wind_heading") : 35.0f;
        bool saw_gust = false;
        for (int i = 0; i < 6000; ++i) {
            step_wind(run, 0.1f, 3);
            const float gust = run.shared.values.get("gust");
            ASSERT_GE(gust, 0.0f);
            ASSERT_LE(gust, 1.0f);
            saw_gust = saw_gust || gust > 0.01f;
            ASSERT_GE(run.shared.wind_speed, c.min_speed);
            ASSERT_LE(run.shared.wind_speed, c.max_speed + 1e-4f);
            ASSERT_LE(std::fabs(run.shared.wind_heading / degrees - base), c.max_heading_off + 1e-3f);
        }
        EXPECT_TRUE(saw_gust);
    }
}

TEST(DunesWind, LongStepNeverOvershootsTheGust) {
    WindRun run = start_wind({});
    for (int i = 0; i < 200; ++i) {
        step_wind(run, 50.0f, 9);
        const float gust = run.shared.values.get("gust");
        ASSERT_GE(gust, 0.0f);
        ASSERT_LE(gust, 1.0f);
    }
}

std::vector<float> headings(std::uint32_t seed, int steps) {
    WindRun run = start_wind({});
    std::vector<float> out;
    for (int i = 0; i < steps; ++i) {
        step_wind(run, 1.0f / 60.0f, seed);
        out.push_back(run.shared.wind_heading);
        out.push_back(run.shared.wind_speed);
    }
    return out;
}

TEST(DunesWind, SeedsGiveTheirOwnRepeatableWind) {
    EXPECT_EQ(headings(0, 300), headings(0, 300));
    EXPECT_NE(headings(0, 300), headings(1, 300));
    // Large seeds stay apart (the offset is taken below 100,000 before it is scaled).
    EXPECT_NE(headings(3'000'000'000u, 300), headings(3'000'000'001u, 300));
    // Below that the offset is exactly the seed times 7.31.
    EXPECT_EQ(content::dunes_seed_offset(12345), 12345.0f * 7.31f);
}

TEST(DunesWind, ParametersAreClampedAndNotANumberTakesTheDefault) {
    const ParamValues zero_change = {{"change_time", 0.0f}};
    content::DunesWind wind = content::DunesWind::from_params(Params(wind_entry().params, zero_change));
    EXPECT_EQ(wind.change_time, 1.0f);
    const ParamValues nan_heading = {{"wind_heading", std::numeric_limits<float>::quiet_NaN()}};
    wind = content::DunesWind::from_params(Params(wind_entry().params, nan_heading));
    EXPECT_EQ(wind.wind_heading, 35.0f);
}

TEST(DunesWind, HeadingPassesHalfATurnUnwrapped) {
    WindRun run = start_wind({{"wind_heading", 180}, {"veer", 70}});
    float largest = 0.0f;
    for (int i = 0; i < 3000; ++i) {
        step_wind(run, 1.0f, 5);
        largest = std::max(largest, run.shared.wind_heading / degrees);
    }
    EXPECT_GT(largest, 180.0f);
}

float height_at(float x, float z, std::uint32_t seed, const ParamValues& values) {
    return terrain_entry().height(x, z, seed, Params(terrain_entry().params, values));
}

TEST(DunesTerrain, PanAroundTheCentre) {
    // Without relief the height is (0.2 + 0.8 k) times the dunes; an edge at 0..1 m leaves them whole.
    const ParamValues panned = {{"relief", 0}};
    const ParamValues whole = {{"relief", 0}, {"flat_radius", 0}, {"blend_radius", 1}};
    for (float d : {2.0f, 10.0f, 24.0f}) {
        EXPECT_NEAR(height_at(d, 0.0f, 7, panned), 0.2f * height_at(d, 0.0f, 7, whole), 1e-5f) << d;
    }
    for (float d : {90.0f, 150.0f, 400.0f}) {
        EXPECT_EQ(height_at(d, 0.0f, 7, panned), height_at(d, 0.0f, 7, whole)) << d;
    }
    // flat_radius beyond blend_radius: the edge runs from flat_radius to flat_radius + 1 m.
    const ParamValues wide = {{"relief", 0}, {"flat_radius", 200}, {"blend_radius", 50}};
    EXPECT_NEAR(height_at(199.0f, 0.0f, 7, wide), 0.2f * height_at(199.0f, 0.0f, 7, whole), 1e-5f);
    EXPECT_EQ(height_at(201.0f, 0.0f, 7, wide), height_at(201.0f, 0.0f, 7, whole));
}

TEST(DunesTerrain, NoDunesLeavesReliefAndRipples) {
    const ParamValues none = {{"dune_height", 0}, {"relief", 0}};
    for (float x = -300.0f; x <= 300.0f; x += 37.0f) {
        EXPECT_LE(std::fabs(height_at(x, 0.3f * x, 11, none)), 0.05f + 1e-6f) << x;
    }
}

// The steepest ground (degrees) at a point, from the heights half a metre either side.
float steepness_at(float x, float z, std::uint32_t seed, const ParamValues& values) {
    const auto h = [&](float px, float pz) { return height_at(px, pz, seed, values); };
    const float gx = h(x + 0.5f, z) - h(x - 0.5f, z);
    const float gz = h(x, z + 0.5f) - h(x, z - 0.5f);
    return std::atan(std::sqrt(gx * gx + gz * gz)) / degrees;
}

TEST(DunesTerrain, TheRoadIsGradedThroughTheDunes) {
    // The bundled map's seed: its dunes cross the convoy's carriageways at up to 46 degrees, more than
    // a loaded truck climbs (30). Graded, the steepest ground under either lane stays gentle.
    constexpr std::uint32_t seed = 1;
    const ParamValues open = {{"plateau_radius", 28}, {"plateau_blend", 40}};
    ParamValues graded = open;
    graded.insert_or_assign("road_width", 14.0f);
    struct Case {
        const char* ground;
        const ParamValues* values;
        float at_least, at_most;  // degrees, the steepest point under the lanes
    };
    const Case cases[] = {{"open dunes", &open, 40.0f, 90.0f}, {"graded road", &graded, 0.0f, 18.0f}};
    const content::ConvoyRoute lanes = content::ConvoyRoute::build(2.5f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ground);
        float steepest = 0.0f;
        for (float s = 0.0f; s < lanes.length; s += 1.0f) {
            const content::RoadPoint p = lanes.point_at(s);
            steepest = std::max(steepest, steepness_at(p.x, p.z, seed, *c.values));
        }
        EXPECT_GE(steepest, c.at_least);
        EXPECT_LE(steepest, c.at_most);
    }
    // Past its 30 m slope the ground is the open dunes bit for bit; so is every point without a road.
    for (const Vec2 p :
         {Vec2(-300.0f, 40.0f), Vec2(-640.0f, -80.0f), Vec2(-905.0f, -100.0f), Vec2(200.0f, 300.0f)}) {
        SCOPED_TRACE(std::to_string(p.x) + ", " + std::to_string(p.y));
        ASSERT_GT(content::dunes_road::distance(p), 37.0f);
        EXPECT_EQ(height_at(p.x, p.y, seed, graded), height_at(p.x, p.y, seed, open));
    }
    EXPECT_EQ(height_at(-150.0f, -16.0f, seed, {{"road_width", 0}}), height_at(-150.0f, -16.0f, seed, {}));
}

TEST(DunesTerrain, PlateauIsExactlyLevel) {
    const ParamValues plateau = {{"plateau_x", 100}, {"plateau_z", -50}, {"plateau_radius", 40}};
    const float level = height_at(100.0f, -50.0f, 42, plateau);
    for (float dx = -39.0f; dx <= 39.0f; dx += 3.0f) {
        for (float dz = -27.0f; dz <= 27.0f; dz += 3.0f) {
            if (dx * dx + dz * dz >= 39.9f * 39.9f) continue;
            ASSERT_EQ(height_at(100.0f + dx, -50.0f + dz, 42, plateau), level) << dx << " " << dz;
        }
    }
    // The level is the relief alone at the centre, whatever the dunes do there.
    EXPECT_EQ(
        level,
        height_at(100.0f, -50.0f, 42,
                  {{"plateau_x", 100}, {"plateau_z", -50}, {"plateau_radius", 40}, {"dune_height", 100}}));
    // Radius 0 is no plateau whatever the rest says.
    EXPECT_EQ(height_at(5.0f, 5.0f, 42, {{"plateau_x", 5}, {"plateau_z", 5}, {"plateau_blend", 100}}),
              height_at(5.0f, 5.0f, 42, {}));
}

TEST(DunesTerrain, PlateauMeetsTheLevelAndTheDunesBitForBit) {
    // On the plateau exactly its level; past its slope exactly the ground without a plateau (a blend
    // written as level + (dunes - level) x 1 lands an ulp off the dunes at about a quarter of them).
    const ParamValues plateau = {
        {"plateau_x", 60}, {"plateau_z", -20}, {"plateau_radius", 28}, {"plateau_blend", 40}};
    const ParamValues none = {{"plateau_x", 60}, {"plateau_z", -20}};
    const float level = height_at(60.0f, -20.0f, 5, plateau);
    struct Case {
        const char* where;
        float near, far;  // m from the plateau's centre
        bool on_plateau;
    };
    const Case cases[] = {{"on the plateau", 0.0f, 27.9f, true}, {"past the slope", 68.05f, 420.0f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        int differing = 0;
        std::string first;
        for (int ring = 0; ring < 60; ++ring) {
            const float d = c.near + (c.far - c.near) * float(ring) / 59.0f;
            for (int step = 0; step < 90; ++step) {
                const float a = 0.0698132f * float(step) + 0.013f * float(ring);
                const float x = 60.0f + d * std::cos(a);
                const float z = -20.0f + d * std::sin(a);
                const float want = c.on_plateau ? level : height_at(x, z, 5, none);
                const float got = height_at(x, z, 5, plateau);
                if (std::bit_cast<std::uint32_t>(got) == std::bit_cast<std::uint32_t>(want)) continue;
                if (differing++ == 0) first = std::to_string(x) + ", " + std::to_string(z);
            }
        }
        EXPECT_EQ(differing, 0) << "first at " << first;
    }
}

TEST(DunesTerrain, GroundOnManyThreadsIsTheOneThreadGroundOfTheGeneratorsHeights) {
    const MapAsset map{.generator = "Dunes",
                       .seed = 7,
                       .terrain_params = {{"plateau_x", 30}, {"plateau_z", -10}, {"plateau_radius", 28}},
                       .terrain_size = 256.0f};
    const grid::Ground alone = grid::Ground::from_generator(terrain_entry(), map, 1);
    const grid::Ground shared = grid::Ground::from_generator(terrain_entry(), map, 0);
    const auto same_bytes = [](const auto& a, const auto& b) {
        return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0;
    };
    EXPECT_TRUE(same_bytes(shared.heights, alone.heights));
    EXPECT_TRUE(same_bytes(shared.mesh.vertices, alone.mesh.vertices));
    EXPECT_TRUE(same_bytes(shared.surface_cells, alone.surface_cells));
    // The ground is sampled through the generator's shape: the same bits as its per-point height.
    const std::uint64_t n = alone.grid_size;
    int differing = 0;
    for (std::uint64_t iz = 0; iz < n; ++iz) {
        for (std::uint64_t ix = 0; ix < n; ++ix) {
            const float want = height_at(2.0f * float(ix) - alone.half_extent,
                                         2.0f * float(iz) - alone.half_extent, 7, map.terrain_params);
            differing += std::bit_cast<std::uint32_t>(alone.heights[ix + iz * n]) !=
                         std::bit_cast<std::uint32_t>(want);
        }
    }
    EXPECT_EQ(differing, 0);
}

// The height as the formula reads, point by point with the plain noise: what every faster way of
// working it out must give to the bit.
float formula_height(float x, float z, std::uint32_t seed, const Params& params) {
    const float dune_height = params.get("dune_height"), relief = params.get("relief");
    const float flat_radius = params.get("flat_radius"), blend_radius = params.get("blend_radius");
    const float plateau_x = params.get("plateau_x"), plateau_z = params.get("plateau_z");
    const float plateau_radius = params.get("plateau_radius"), plateau_blend = params.get("plateau_blend");
    const float road_width = params.get("road_width");
    const float s = static_cast<float>(seed % 1000u) * 173.3f;
    const auto relief_at = [&](float px, float pz) {
        return relief * (math::fbm(0.003f * (px + s), 0.003f * (pz + 0.7f * s), 3) - 0.5f);
    };
    const float sx = x + s, sz = z + 0.7f * s;
    const float w = (math::fbm(0.006f * sx, 0.006f * sz, 3) - 0.5f) * 140.0f;
    const float r = std::pow(1.0f - std::fabs(std::sin(0.035f * (0.8f * sx + 0.6f * sz + w))), 1.7f);
    const float m = math::fbm(0.01f * sx + 7.0f, 0.01f * sz, 2);
    const float dunes = dune_height * r * (m + 0.4f);
    const float q = 0.05f * std::sin(0.9f * (0.9f * sx + 0.5f * sz + 0.1f * w));
    const float k = math::smoothstep(flat_radius, std::max(blend_radius, flat_radius + 1.0f), std::sqrt(x * x + z * z));
    // The graded road keeps a fifth of the dunes, easing back to all of them over 30 m past its edge;
    // past the road's box by that much (its turnaround circles included) the dunes are whole.
    const auto grade = [&] {
        namespace road = content::dunes_road;
        if (!(road_width > 0.0f)) return 1.0f;
        Vec2 lo = road::track_a, hi = road::track_a;
        for (const Vec2 point : road::road) lo = glm::min(lo, point), hi = glm::max(hi, point);
        for (const Vec2 c : road::turnaround_centres)
            lo = glm::min(lo, c - Vec2(road::turnaround_radius)), hi = glm::max(hi, c + Vec2(road::turnaround_radius));
        const float edge = road_width / 2.0f, reach = edge + 30.0f;
        if (x < lo.x - reach || x > hi.x + reach || z < lo.y - reach || z > hi.y + reach) return 1.0f;
        return math::smoothstep(edge, reach, road::distance(Vec2(x, z)));
    };
    const float graded = grade();
    const float h = (0.2f + 0.8f * std::min(k, graded)) * (q + dunes) + relief_at(x, z);
    if (!(plateau_radius > 0.0f)) return h;
    const float p = relief_at(plateau_x, plateau_z);
    const float dx = x - plateau_x, dz = z - plateau_z;
    const float v = math::smoothstep(plateau_radius, plateau_radius + plateau_blend, std::sqrt(dx * dx + dz * dz));
    if (v <= 0.0f) return p;
    if (v >= 1.0f) return h;
    return p + (h - p) * v;
}

// The same bits, or both not a number: which of two NaN operands a sum or product passes on (and so
// its sign) is the compiler's choice of operand order, not the formula's.
bool same_bits(float a, float b) {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b) || (std::isnan(a) && std::isnan(b));
}

// The ground build asks the generator's shape for whole rows of points at once; each answer is the
// formula's at that point, whatever the run's length, the parameters, the seed or the point.
TEST(DunesTerrain, RowsOfHeightsAreTheFormulaBitForBit) {
    const TerrainGeneratorEntry& entry = terrain_entry();
    ASSERT_NE(entry.shape, nullptr);
    std::uint32_t state = 12345u;
    const auto next = [&state] {  // xorshift: the same cases on every run
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    const auto uniform = [&](float lo, float hi) { return lo + (hi - lo) * float(next() >> 8) * 0x1p-24f; };
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Points off the usual ground too: signed zeros, lattice lines, beyond the lattice's i32 range,
    // infinities and NaN.
    const float odd[] = {0.0f, -0.0f, 1e-30f, -1e-30f, 166.0f, -333.5f, 8388608.0f, -8388609.0f, 3e9f, -3e9f,
                         1e20f, inf, -inf, nan};
    int differing = 0;
    std::string first;
    for (int round = 0; round < 40; ++round) {
        ParamValues values;
        for (const NumberParam& param : entry.params) {
            // Mostly in range; now and then beyond it, so the clamp is taken.
            const float span = param.maximum - param.minimum;
            values[std::string(param.name)] = uniform(param.minimum - 0.1f * span, param.maximum + 0.1f * span);
        }
        if (round % 4 == 0) values["plateau_radius"] = 0.0f;
        const std::uint32_t seed = round == 0 ? 0u : next();
        const Params params(entry.params, values);
        const std::unique_ptr<TerrainShape> shape = entry.shape(seed, params);
        const std::size_t count = 1 + next() % 11;  // runs of 1 to 11: whole lanes and tails
        for (int run = 0; run < 60; ++run) {
            std::vector<float> x(count), z(count), got(count);
            for (std::size_t k = 0; k < count; ++k) {
                x[k] = next() % 9 == 0 ? odd[next() % std::size(odd)] : uniform(-1400.0f, 1400.0f);
                z[k] = next() % 9 == 0 ? odd[next() % std::size(odd)] : uniform(-1400.0f, 1400.0f);
            }
            shape->heights(x, z, got);
            for (std::size_t k = 0; k < count; ++k) {
                const float want = formula_height(x[k], z[k], seed, params);
                if (same_bits(got[k], want) && same_bits(shape->height(x[k], z[k]), want)) continue;
                if (differing++ == 0) first = std::to_string(x[k]) + ", " + std::to_string(z[k]) + " seed " + std::to_string(seed);
            }
        }
    }
    EXPECT_EQ(differing, 0) << "first at " << first;
}

// The bundled desert's whole ground as the game builds it: every vertex's height and normal are the
// formula's, the normal from four more of its heights half a metre off.
TEST(DunesTerrain, TheBundledDesertGroundIsTheFormulasToTheBit) {
    Result<MapAsset> map = MapAsset::load(std::filesystem::path(KORVALE_FIXTURES).parent_path().parent_path() / "content/Maps/Dunes.map.ron");
    ASSERT_TRUE(map.ok()) << map.error();
    const grid::Ground ground = grid::Ground::from_generator(terrain_entry(), map.value());
    const Params params(terrain_entry().params, map.value().terrain_params);
    const std::uint32_t seed = map.value().seed;
    const std::uint64_t n = ground.grid_size;
    ASSERT_EQ(n, 1301u);
    int differing = 0;
    std::string first;
    for (std::uint64_t iz = 0; iz < n; ++iz) {
        for (std::uint64_t ix = iz % 3; ix < n; ix += 3) {  // a third of the vertices, every row and column
            const float x = 2.0f * float(ix) - ground.half_extent, z = 2.0f * float(iz) - ground.half_extent;
            const auto h = [&](float px, float pz) { return formula_height(px, pz, seed, params); };
            const Vec3 normal = glm::normalize(Vec3(h(x - 0.5f, z) - h(x + 0.5f, z), 1.0f, h(x, z - 0.5f) - h(x, z + 0.5f)));
            const MeshVertex& v = ground.mesh.vertices[ix + iz * n];
            const bool same = same_bits(ground.heights[ix + iz * n], h(x, z)) && same_bits(v.position.y, h(x, z)) &&
                              same_bits(v.normal.x, normal.x) && same_bits(v.normal.y, normal.y) &&
                              same_bits(v.normal.z, normal.z);
            if (!same && differing++ == 0) first = std::to_string(x) + ", " + std::to_string(z);
        }
    }
    EXPECT_EQ(differing, 0) << "first at " << first;
}

TEST(DunesTerrain, SeedsEqualModuloAThousandGiveOneTerrain) {
    for (float x : {-200.0f, 0.0f, 13.5f, 333.0f}) {
        EXPECT_EQ(height_at(x, 2.0f * x, 17, {}), height_at(x, 2.0f * x, 1017, {}));
        EXPECT_EQ(height_at(x, 2.0f * x, 17, {}), height_at(x, 2.0f * x, 4'000'000'017u, {}));
    }
    EXPECT_NE(height_at(333.0f, 20.0f, 17, {}), height_at(333.0f, 20.0f, 18, {}));
}

TEST(DunesTerrain, NotANumberTakesTheDefault) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const char* name : {"dune_height", "relief", "flat_radius", "blend_radius", "plateau_radius"}) {
        const float h = height_at(120.0f, 40.0f, 3, {{name, nan}});
        EXPECT_EQ(h, height_at(120.0f, 40.0f, 3, {})) << name;
    }
}

TEST(DunesTerrain, Colour) {
    const Params params(terrain_entry().params);
    struct Case {
        TerrainSample sample;
        float rock;  // share of the rock colour
    };
    for (const Case& c : {Case{{.x = 3, .z = 4, .height = 2, .normal = {0, 1, 0}}, 0.0f},
                          Case{{.x = 3, .z = 4, .height = 2, .normal = {1, 0, 0}}, 0.6f}}) {
        const Vec3 colour = terrain_entry().colour(c.sample, params);
        const float a = std::clamp(0.5f + 0.025f * c.sample.height +
                                       0.5f * (math::fbm(0.05f * c.sample.x, 0.05f * c.sample.z, 2) - 0.5f),
                                   0.0f, 1.0f);
        const Vec3 sand = Vec3(0.7f, 0.5f, 0.33f) * (1.0f - a) + Vec3(0.95f, 0.8f, 0.58f) * a;
        const Vec3 want = sand * (1.0f - c.rock) + Vec3(0.8f, 0.52f, 0.34f) * c.rock;
        EXPECT_NEAR(colour.x, want.x, 1e-6f);
        EXPECT_NEAR(colour.y, want.y, 1e-6f);
        EXPECT_NEAR(colour.z, want.z, 1e-6f);
    }
}

}  // namespace
}  // namespace korvale
