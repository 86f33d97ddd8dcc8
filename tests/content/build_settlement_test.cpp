#include "assets/map_asset.h"
#include "code/registry.h"
#include "content/Code/Tools/BuildSettlement.h"
#include "grid/ground.h"
#include "math/transform.h"

#include "tool_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <numbers>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace korvale {
namespace {

using content::SettlementBuild;
namespace stage = content::settlement;

// A level square over the town and its outskirts at height `level`.
grid::Ground flat_ground(float level = 2.0f) {
    MeshData mesh;
    for (const Vec2 p : {Vec2(-100, -250), Vec2(400, -250), Vec2(-100, 300), Vec2(400, 300)}) {
        mesh.vertices.push_back({.position = Vec3(p.x, level, p.y), .normal = {0, 1, 0}, .color = {1, 1, 1}});
    }
    mesh.indices = {0, 2, 1, 1, 2, 3};
    return grid::Ground::from_terrain_mesh(std::move(mesh), {});
}

// Level discs of `radius` on a 12 m grid over the town, the ground between them rising 0.3 m a metre
// away from them: a house stands level only on a disc.
grid::Ground disc_ground(float radius) {
    MeshData mesh;
    constexpr float step = 0.5f, x0 = 80.0f, z0 = -110.0f;
    constexpr std::uint32_t nx = 400, nz = 460;
    for (std::uint32_t j = 0; j <= nz; ++j) {
        for (std::uint32_t i = 0; i <= nx; ++i) {
            const float x = x0 + step * static_cast<float>(i), z = z0 + step * static_cast<float>(j);
            const float dx = x - 12.0f * std::round(x / 12.0f), dz = z - 12.0f * std::round(z / 12.0f);
            const float y = 0.3f * std::max(std::sqrt(dx * dx + dz * dz) - radius, 0.0f);
            mesh.vertices.push_back({.position = Vec3(x, y, z), .normal = {0, 1, 0}, .color = {1, 1, 1}});
        }
    }
    for (std::uint32_t j = 0; j < nz; ++j) {
        for (std::uint32_t i = 0; i < nx; ++i) {
            const std::uint32_t a = j * (nx + 1) + i, b = a + 1, c = a + nx + 1, d = c + 1;
            for (const std::uint32_t k : {a, c, b, b, c, d}) mesh.indices.push_back(k);
        }
    }
    return grid::Ground::from_terrain_mesh(std::move(mesh), {});
}

std::vector<MapObject> run(const grid::Ground& ground, const ParamValues& values,
                           std::uint32_t view_seed = 0) {
    return tool_fixture::run_tool("Build settlement", ground, values, view_seed);
}

using tool_fixture::counts_by_class;

std::vector<const MapObject*> of_class(const std::vector<MapObject>& objects, std::string_view class_name) {
    std::vector<const MapObject*> found;
    for (const MapObject& o : objects) {
        if (o.class_name == class_name) found.push_back(&o);
    }
    return found;
}

Vec2 xz(Vec3 p) {
    return Vec2(p.x, p.z);
}

float distance_to_line(Vec2 p, std::span<const Vec2> line) {
    float best = std::numeric_limits<float>::infinity();
    for (std::size_t i = 1; i < line.size(); ++i) {
        const Vec2 ab = line[i] - line[i - 1];
        const float t = std::clamp(glm::dot(p - line[i - 1], ab) / glm::dot(ab, ab), 0.0f, 1.0f);
        best = std::min(best, glm::length(p - (line[i - 1] + t * ab)));
    }
    return best;
}

TEST(BuildSettlement, TheFixedBuildingsComeFirstAndNamesCountTheOutput) {
    const grid::Ground ground = flat_ground();
    const std::vector<MapObject> out = run(ground, {});
    ASSERT_GT(out.size(), 200u);
    struct Case {
        std::size_t index;
        const char* name;
        float x, z, yaw;
    };
    const Case cases[] = {{0, "Bar_1", 162, 26, -90},
                          {1, "Shop_2", 116, 36, 165},
                          {2, "Palace_3", 171, -13, -90},
                          {3, "Caravanserai_4", 58, 58, 180}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(out[k.index].name, k.name);
        EXPECT_EQ(out[k.index].transform.location, Vec3(k.x, 2.0f, k.z));
        EXPECT_EQ(out[k.index].transform.rotation, Vec3(k.yaw, 0.0f, 0.0f));
    }
    std::set<std::string> names;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::string prefix = out[i].class_name == "Wire" ? "Wire" : out[i].class_name;
        EXPECT_EQ(out[i].name, prefix + "_" + std::to_string(i + 1));
        EXPECT_TRUE(names.insert(out[i].name).second) << out[i].name;
    }
}

TEST(BuildSettlement, GatesStandWhereStreetsZeroToTwoCrossTheWallAndNoWallPieceNearThem) {
    const grid::Ground ground = flat_ground();
    const std::vector<MapObject> out = run(ground, {});
    const std::vector<const MapObject*> gates = of_class(out, "BabGate");
    ASSERT_EQ(gates.size(), 3u);
    for (std::size_t s = 0; s < 3; ++s) {
        SCOPED_TRACE(s);
        const auto on_street = std::count_if(gates.begin(), gates.end(), [&](const MapObject* g) {
            return distance_to_line(xz(g->transform.location), content::town::street(s)) < 1e-3f &&
                   distance_to_line(xz(g->transform.location), content::town::wall()) < 1e-3f;
        });
        EXPECT_EQ(on_street, 1);
    }
    // Gates stand a quarter metre into the ground and look back down their street.
    const MapObject& west = **std::find_if(gates.begin(), gates.end(), [](const MapObject* g) {
        return distance_to_line(xz(g->transform.location), content::town::street(0)) < 1e-3f;
    });
    EXPECT_FLOAT_EQ(west.transform.location.y, 1.75f);
    const Vec2 back = glm::normalize(Vec2(70, 26) - Vec2(98, 10));
    EXPECT_NEAR(west.transform.rotation.x, std::atan2(back.x, back.y) * 180.0f / std::numbers::pi_v<float>,
                1e-3f);

    const std::vector<const MapObject*> walls = of_class(out, "KasbahWall");
    ASSERT_GT(walls.size(), 40u);
    for (const MapObject* w : walls) {
        for (const MapObject* g : gates)
            EXPECT_GT(glm::length(xz(w->transform.location - g->transform.location)), 12.0f) << w->name;
    }
    // Four towers on the wall's inner corners, none at its open ends.
    const std::vector<const MapObject*> towers = of_class(out, "KasbahTower");
    ASSERT_EQ(towers.size(), 5u);  // and the hilltop's watchtower
    for (std::size_t k = 1; k < 5; ++k)
        EXPECT_EQ(xz(towers[k - 1]->transform.location), content::town::wall()[k]);
}

TEST(BuildSettlement, WallPiecesAreAboutEightMetresAndScaledToFit) {
    const grid::Ground ground = flat_ground();
    const std::vector<MapObject> out = run(ground, {});
    // The south wall, 102 m from (190, -96) to (88, -96): 13 pieces of 102/13 m, less those by the gate
    // where street 1 leaves the town.
    std::vector<float> middles;
    for (const MapObject* w : of_class(out, "KasbahWall")) {
        if (w->transform.location.z != -96.0f) continue;
        SCOPED_TRACE(w->name);
        EXPECT_NEAR(w->transform.scale.x, 102.0f / 13.0f / 8.0f + 0.02f, 1e-5f);
        EXPECT_NEAR(std::fabs(w->transform.rotation.x), 180.0f,
                    1e-3f);  // its own x runs along the wall, westwards
        EXPECT_FLOAT_EQ(w->transform.location.y, 1.6f);
        middles.push_back(w->transform.location.x);
    }
    std::vector<float> expected;
    for (int i = 0; i < 13; ++i) {
        const float m = 190.0f - 102.0f * (static_cast<float>(i) + 0.5f) / 13.0f;
        if (std::fabs(m - 99.8f) > 12.0f) expected.push_back(m);
    }
    ASSERT_EQ(middles.size(), expected.size());
    for (std::size_t i = 0; i < middles.size(); ++i) EXPECT_NEAR(middles[i], expected[i], 1e-3f);
}

TEST(BuildSettlement, TheMarketRingFacesTheSquareAndIsTriedDensely) {
    const grid::Ground ground = flat_ground();
    // The square alone, without the streets that cut the ring in the town.
    SettlementBuild b(ground, 1);
    b.add_circle(content::town::market.x, content::town::market.y, 15.0f);
    const std::size_t first = 0;
    stage::place_market_ring(b);
    struct Edge {
        float from, to;  // radians round the square
    };
    std::vector<Edge> edges;
    for (std::size_t i = first; i < b.objects().size(); ++i) {
        const MapObject& house = b.objects()[i];
        SCOPED_TRACE(house.name);
        ASSERT_TRUE(SettlementBuild::is_house(house.class_name));
        const Vec2 half = SettlementBuild::house_half_size(house.class_name);
        const float hx = half.x * house.transform.scale.x, hz = half.y * house.transform.scale.z;
        const Vec2 from_centre = xz(house.transform.location) - content::town::market;
        const float r = hz + 15.4f;
        EXPECT_NEAR(glm::length(from_centre), r, 1e-3f);
        const float facing = std::atan2(-from_centre.x, -from_centre.y) * 180.0f / std::numbers::pi_v<float>;
        EXPECT_LE(std::fabs(house.transform.rotation.x - facing), 3.0f + 1e-3f);
        float angle = std::atan2(from_centre.y, from_centre.x);
        if (angle < 0.0f) angle += 2.0f * std::numbers::pi_v<float>;
        edges.push_back(Edge{angle - hx / r, angle + hx / r});
    }
    ASSERT_GT(edges.size(), 12u);
    // A house that doesn't fit moves the ring on by a metre only, so the houses stand side by side all
    // the way round, never overlapping and never more than a few metres apart.
    for (std::size_t i = 1; i < edges.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(edges[i].from, edges[i - 1].to - 0.011f);
        EXPECT_LT((edges[i].from - edges[i - 1].to) * 17.0f, 3.0f);
    }
    EXPECT_LT(edges.back().from, 2.0f * std::numbers::pi_v<float>);
}

// Where a street house stands along its street: the street, the segment, the side and the distance
// along the segment of its centre, when it projects inside one segment only at its setback (by a
// corner, where it may be near two, it is left out).
struct AlongStreet {
    std::size_t street, segment;
    int side;
    float at;
};

std::optional<AlongStreet> along_street(const MapObject& house) {
    const Vec2 c = xz(house.transform.location);
    const float hz = SettlementBuild::house_half_size(house.class_name).y * house.transform.scale.z;
    std::optional<AlongStreet> found;
    int matches = 0;
    for (std::size_t s = 0; s < 4; ++s) {
        const std::span<const Vec2> line = content::town::street(s);
        for (std::size_t i = 1; i < line.size(); ++i) {
            const Vec2 u = glm::normalize(line[i] - line[i - 1]);
            const float at = glm::dot(c - line[i - 1], u);
            const float across = u.x * (c.y - line[i - 1].y) - u.y * (c.x - line[i - 1].x);
            const float setback = std::fabs(across) - hz;
            if (at > 0.0f && at < glm::length(line[i] - line[i - 1]) && setback > 3.39f && setback < 3.91f) {
                found = AlongStreet{s, i, across > 0.0f ? 1 : -1, at};
                ++matches;
            }
        }
    }
    return matches == 1 ? found : std::nullopt;
}

TEST(BuildSettlement, StreetHousesStandInGroupsOfTwoToFourWithAnAlleyAfterEach) {
    const grid::Ground ground = flat_ground();
    int alleys = 0, runs_checked = 0;
    // Groups measured whole are few in one town (the segments are short), so over forty towns.
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        SettlementBuild b(ground, seed);
        stage::reserve_streets_and_spots(b);
        stage::place_street_houses(b);
        const std::vector<MapObject>& houses = b.objects();
        ASSERT_GT(houses.size(), 40u);
        // Between two houses side by side on one segment the street runs on by what the first took, 5 cm
        // less, and then by nothing (the same group), 1.5 m for each house refused, or an alley of 2.2 to
        // 4.7 m (perhaps with refusals after it).
        enum class Gap { none, refused, alley };
        int run = 1;
        bool run_known = false;  // the run started after a gap measured on one segment
        for (std::size_t k = 1; k < houses.size(); ++k) {
            const std::optional<AlongStreet> a = along_street(houses[k - 1]), c = along_street(houses[k]);
            if (!a || !c || a->street != c->street || a->segment != c->segment || a->side != c->side) {
                run = 1;
                run_known = false;
                continue;
            }
            const float hx_a = SettlementBuild::house_half_size(houses[k - 1].class_name).x *
                               houses[k - 1].transform.scale.x;
            const float hx_c =
                SettlementBuild::house_half_size(houses[k].class_name).x * houses[k].transform.scale.x;
            const float extra = (c->at - a->at) - hx_a - hx_c + 0.05f;
            SCOPED_TRACE(houses[k].name);
            ASSERT_GT(extra, -0.01f);
            const float refusals = extra / 1.5f;
            const Gap gap = extra < 0.01f                                        ? Gap::none
                            : std::fabs(refusals - std::round(refusals)) < 0.01f ? Gap::refused
                                                                                 : Gap::alley;
            if (gap == Gap::none) {
                EXPECT_LT(++run, 5);
                continue;
            }
            if (gap == Gap::alley) {
                ++alleys;
                EXPECT_GE(extra, 2.2f - 0.01f);
                // A whole group came before the alley: a refused house starts the count again.
                if (run_known) {
                    EXPECT_GE(run, 2);
                    ++runs_checked;
                }
            }
            run = 1;
            run_known = true;
        }
    }
    EXPECT_GT(alleys, 100);
    EXPECT_GT(runs_checked, 8);
}

TEST(BuildSettlement, TerraceRowsAreTwoHousesOrMoreAndLeftoversGoToTheYards) {
    struct Case {
        const char* name;
        grid::Ground ground;
        std::uint32_t rows;
        bool builds;
    };
    Case cases[] = {{"no rows asked", flat_ground(), 0, false},
                    {"level ground", flat_ground(), 60, true},
                    {"level discs with room for two houses", disc_ground(8.0f), 60, true},
                    {"level discs with room for one house only", disc_ground(2.5f), 60, false}};
    for (Case& k : cases) {
        SCOPED_TRACE(k.name);
        SettlementBuild b(k.ground, 1);
        stage::reserve_streets_and_spots(b);
        const std::vector<Vec2> leftover = stage::place_terrace_rows(b, k.rows);
        if (!k.builds) {
            EXPECT_TRUE(b.objects().empty());
            EXPECT_EQ(leftover.size(), 4320u);
            continue;
        }
        // Each row built takes its candidate out of the leftovers.
        EXPECT_GE(b.objects().size(), 2u * (4320u - leftover.size()));
        EXPECT_GT(leftover.size(), 4320u - k.rows - 1u);
        EXPECT_LT(leftover.size(), 4320u);
        for (const MapObject& house : b.objects())
            EXPECT_TRUE(SettlementBuild::is_house(house.class_name)) << house.name;
    }
}

TEST(BuildSettlement, OnlyTheFirstSixHundredLeftoversAreTriedForYardProps) {
    const grid::Ground ground = flat_ground();
    // Inside the town on a grid well clear of each other, so every hashed-in spot takes its prop.
    std::vector<Vec2> inside;
    for (float x = 100.0f; x < 180.0f && inside.size() < 1200; x += 7.0f) {
        for (float z = -85.0f; z < 105.0f && inside.size() < 1200; z += 7.0f) inside.emplace_back(x, z);
    }
    ASSERT_GE(inside.size(), 300u);
    std::vector<Vec2> late(600, Vec2(20.0f, -200.0f));  // outside the wall: never a yard
    late.insert(late.end(), inside.begin(), inside.end());

    SettlementBuild first(ground, 1), second(ground, 1);
    stage::place_yard_props(first, inside);
    stage::place_yard_props(second, late);
    std::map<std::string, int> counts = counts_by_class(first.objects());
    EXPECT_GT(counts["TireStack"] + counts["RustMachine"] + counts["FuelTank"], 0);
    // Yard props sink 10 cm; the tire stacks by the reserved spots, placed after them, 5 cm.
    for (const MapObject& o : first.objects()) {
        if (o.transform.location.y == 1.95f) continue;
        SCOPED_TRACE(o.name);
        EXPECT_FLOAT_EQ(o.transform.location.y, 1.9f);
        const auto found = std::find(inside.begin(), inside.end(), xz(o.transform.location));
        ASSERT_NE(found, inside.end());
        EXPECT_LT(found - inside.begin(), 600);
    }
    for (const MapObject& o : second.objects()) {
        EXPECT_EQ(o.class_name, "TireStack") << o.name;
        EXPECT_FLOAT_EQ(o.transform.location.y, 1.95f) << o.name;
    }
    EXPECT_LE(second.objects().size(), 4u);
}

Vec3 wire_end(const MapObject& wire) {
    return Vec3(wire.transform.to_mat4() * glm::vec4(0.0f, 0.0f, 1.0f, 1.0f));
}

TEST(BuildSettlement, WiresRunPoleToPoleAndDropToTheTwoNearestHouses) {
    const grid::Ground ground = flat_ground();
    // Without houses, each pole after the first takes two line wires from the one before it.
    SettlementBuild bare(ground, 1);
    stage::place_power_line(bare);
    std::vector<std::size_t> poles;
    for (std::size_t i = 0; i < bare.objects().size(); ++i) {
        if (bare.objects()[i].class_name == "WirePole") poles.push_back(i);
    }
    ASSERT_GT(poles.size(), 5u);
    EXPECT_EQ(poles[1], 1u);  // the first pole has no wires
    EXPECT_EQ(bare.objects().size(), poles.size() + 2 * (poles.size() - 1));
    for (std::size_t k = 1; k < poles.size(); ++k) {
        SCOPED_TRACE(k);
        for (int arm = 0; arm < 2; ++arm) {
            const MapObject& wire = bare.objects()[poles[k] + 1 + static_cast<std::size_t>(arm)];
            const Vec3 arm_point(arm == 0 ? -0.65f : 0.65f, 6.45f, 0.0f);
            const Vec3 from = bare.object_point(poles[k - 1], arm_point),
                       to = bare.object_point(poles[k], arm_point);
            EXPECT_EQ(wire.class_name, "Wire");
            EXPECT_NEAR(glm::length(wire.transform.location - from), 0.0f, 1e-4f);
            EXPECT_NEAR(wire.transform.scale.z, glm::length(to - from), 1e-4f);
            EXPECT_NEAR(glm::length(wire_end(wire) - to), 0.0f, 2e-3f);
        }
        const float lean_a = bare.objects()[poles[k]].transform.rotation.y;
        EXPECT_LE(std::fabs(lean_a), 5.0f);
    }

    // In the whole town, each pole's drops end on the attachment points of its two nearest houses.
    const std::vector<MapObject> out = run(ground, {});
    int drops = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i].class_name != "WirePole") continue;
        const Vec2 spot = xz(out[i].transform.location);
        std::vector<std::pair<float, std::size_t>> near;
        for (std::size_t j = 0; j < i; ++j) {
            const float d = glm::length(xz(out[j].transform.location) - spot);
            if (SettlementBuild::is_house(out[j].class_name) && d <= 14.0f) near.emplace_back(d, j);
        }
        std::stable_sort(near.begin(), near.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::size_t w = i + 1;
        while (w < out.size() && out[w].class_name == "Wire" &&
               glm::length(out[w].transform.location -
                           Vec3(out[i].transform.to_mat4() * glm::vec4(0, 6.95f, 0, 1))) > 1e-3f) {
            ++w;
        }
        for (std::size_t h = 0; h < std::min<std::size_t>(near.size(), 2); ++h, ++w) {
            SCOPED_TRACE(out[i].name);
            ASSERT_LT(w, out.size());
            const MapObject& house = out[near[h].second];
            const Vec3 attach = Vec3(house.transform.to_mat4() *
                                     glm::vec4(SettlementBuild::wire_point(house.class_name), 1.0f));
            EXPECT_NEAR(glm::length(wire_end(out[w]) - attach), 0.0f, 2e-3f) << out[w].name;
            ++drops;
        }
    }
    EXPECT_GT(drops, 4);
}

TEST(BuildSettlement, OnlyTheSeedParameterVariesTheTown) {
    const grid::Ground ground = flat_ground();
    const std::vector<MapObject> a = run(ground, {});
    EXPECT_EQ(a, run(ground, {}, 12345));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(a, run(ground, {{"seed", nan}, {"terrace_rows", nan}, {"brush", nan}, {"trees", nan}}));
    const std::vector<MapObject> b = run(ground, {{"seed", 2.0f}});
    // The fixed buildings, the wall and the hilltop tower stand where they did; the houses move.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(a[i], b[i]);
    EXPECT_EQ(of_class(a, "BabGate").size(), of_class(b, "BabGate").size());
    EXPECT_NE(counts_by_class(a), counts_by_class(b));
}

TEST(BuildSettlement, WithNoTreesOrBrushTheOutskirtsKeepPalmsBouldersAndRocks) {
    const grid::Ground ground = flat_ground();
    std::map<std::string, int> none = counts_by_class(run(ground, {{"trees", 0.0f}, {"brush", 0.0f}}));
    std::map<std::string, int> some = counts_by_class(run(ground, {{"trees", 30.0f}, {"brush", 100.0f}}));
    EXPECT_EQ(none["Acacia"] + none["DeadTree"] + none["DryBrush"], 0);
    EXPECT_GT(some["Acacia"], 0);
    EXPECT_GT(some["DeadTree"], 0);
    EXPECT_GT(some["DryBrush"], 50);
    EXPECT_EQ(none["SandstoneRock"], 3);
    EXPECT_GT(none["Boulder"], 0);
    EXPECT_LE(none["Boulder"], 14);
    EXPECT_GE(none["DatePalm"], 6);  // along street 0, besides those on the square
    EXPECT_EQ(none["ScrapWindmill"], 3);
    EXPECT_EQ(none["WindPump"], 1);
}

}  // namespace
}  // namespace korvale
