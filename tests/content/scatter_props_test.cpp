/*
 * Runs the registered "Scatter props" editor tool on a sloping test ground and checks the rocks
 * and tank wrecks it returns. The tests go through run(), which looks the tool up by name and
 * hands it the ground, a seed and the two counts. To know where clusters should land, the fixture
 * repeats the placement arithmetic: a cluster's centre comes from hashing its number, and the
 * first number is the seed times 7919. Undoing that product lets a test start at the cluster it
 * wants.
 */
#include "assets/map_asset.h"
#include "code/registry.h"
#include "content/Code/Tools/tools.h"
#include "grid/ground.h"
#include "math/noise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace korvale {
namespace {

// A 1,000 m square rising 5 cm a metre towards +X, so heights differ from place to place.
grid::Ground sloped_ground() {
    MeshData mesh;
    for (const Vec2 p : {Vec2(-500, -500), Vec2(500, -500), Vec2(-500, 500), Vec2(500, 500)}) {
        // Height depends on x alone: -22 m at x = -500, 3 m in the middle, 28 m at x = 500.
        mesh.vertices.push_back({.position = Vec3(p.x, 3.0f + 0.05f * p.x, p.y), .normal = {0, 1, 0}, .color = {1, 1, 1}});
    }
    mesh.indices = {0, 2, 1, 1, 2, 3};
    return grid::Ground::from_terrain_mesh(std::move(mesh), {});
}

class ScatterProps : public ::testing::Test {
protected:
    std::vector<MapObject> run(std::uint32_t seed, float clusters, float wrecks) const {
        const EditorToolEntry* tool = code::registry().find_editor_tool("Scatter props");
        EXPECT_NE(tool, nullptr);
        // EXPECT_NE only records the failure and goes on, and ASSERT can't be used in a function
        // that returns a value, so this return keeps the null pointer from being used.
        if (!tool) return {};
        const ParamValues values = {{"rock_clusters", clusters}, {"wrecks", wrecks}};
        return tool->entry(ToolView{.ground = &ground_, .seed = seed}, Params(tool->params, values));
    }
    float ground_at(Vec3 p) const { return world::ground_height(ground_, p.x, p.z); }

    static float variant(const MapObject& object) { return object.overrides.at("Mesh").at("variant").as_number(); }

    // The seed whose base number, seed x 7919 wrapping, is `base`: 7919 is odd, so it has an inverse.
    static std::uint32_t seed_for_base(std::uint32_t base) {
        std::uint32_t inverse = 7919u;
        // Newton's step for an inverse modulo 2^32. An odd number is its own inverse modulo 8, so
        // the start has 3 right bits and each round doubles them: 6, 12, 24, 48. Four rounds cover
        // the 32 bits.
        for (int i = 0; i < 5; ++i) inverse *= 2u - 7919u * inverse;
        return base * inverse;
    }
    // The centre of cluster j on this ground (500 m either way, spread 0.9).
    static Vec2 cluster_centre(std::uint32_t j) {
        // Must stay equal to the tool's own formula, or the tests pick the wrong clusters. A hash
        // of 0.75 gives 900 x 0.25 = 225 m.
        return Vec2(1000.0f * 0.9f * (math::hash2(j, 11) - 0.5f), 1000.0f * 0.9f * (math::hash2(j, 12) - 0.5f));
    }

    grid::Ground ground_ = sloped_ground();
};

TEST_F(ScatterProps, ZeroCountsGiveNothingAndNotANumberTakesTheDefault) {
    EXPECT_TRUE(run(5, 0.0f, 0.0f).empty());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<MapObject> defaults = run(5, nan, nan);
    std::size_t wrecks = 0;
    for (const MapObject& o : defaults) wrecks += o.class_name == "TankWreck";
    EXPECT_EQ(wrecks, 3u);
    EXPECT_GT(defaults.size(), wrecks);
}

TEST_F(ScatterProps, TheFirstWreckStandsNearTheStartForAnySeed) {
    for (const std::uint32_t seed : {0u, 1u, 77u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(seed);
        const std::vector<MapObject> out = run(seed, 0.0f, 1.9f);  // cut to 1
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].name, "TankWreck_1");
        EXPECT_EQ(out[0].class_name, "TankWreck");
        EXPECT_EQ(out[0].transform.location.x, 18.0f);
        EXPECT_EQ(out[0].transform.location.z, 38.0f);
        EXPECT_EQ(variant(out[0]), 0.0f);
    }
    // The later wrecks move with the seed; their sink and lean don't.
    const std::vector<MapObject> a = run(1, 0.0f, 4.0f), b = run(2, 0.0f, 4.0f);
    ASSERT_EQ(a.size(), 4u);
    ASSERT_EQ(b.size(), 4u);
    for (std::size_t l = 0; l < 4; ++l) {
        SCOPED_TRACE(l);
        EXPECT_EQ(a[l].name, "TankWreck_" + std::to_string(l + 1));
        const float sink = ground_at(a[l].transform.location) - a[l].transform.location.y;
        EXPECT_GE(sink, 0.5f - 1e-3f);
        EXPECT_LE(sink, 1.1f + 1e-3f);
        EXPECT_EQ(a[l].transform.rotation, b[l].transform.rotation);
        EXPECT_NEAR(a[l].transform.rotation.y, -0.6f * a[l].transform.rotation.z, 1e-4f);
        // The first wreck has a fixed place, so only the later ones can differ between seeds.
        if (l > 0) {
            EXPECT_NE(a[l].transform.location.x, b[l].transform.location.x);
        }
    }
}

TEST_F(ScatterProps, RocksSitAQuarterUpNumberedAcrossClustersWithTheirOwnVariants) {
    const std::vector<MapObject> out = run(3, 40.0f, 0.0f);
    // At least 30 of the 40 clusters must remain after those near the middle are skipped, with two
    // rocks or more each.
    ASSERT_GE(out.size(), 2u * 30u);
    std::set<float> variants;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const MapObject& rock = out[i];
        SCOPED_TRACE(rock.name);
        EXPECT_EQ(rock.name, "Rock_" + std::to_string(i + 1));
        EXPECT_EQ(rock.class_name, "Rock");
        const Transform& t = rock.transform;
        EXPECT_NEAR(t.location.y - ground_at(t.location), 0.25f * t.scale.y, 1e-3f);
        EXPECT_EQ(t.scale.x, t.scale.z);
        EXPECT_GE(t.scale.x, 1.0f);
        EXPECT_LE(t.scale.x, 5.0f);
        // A centre is at least 30 m out and a rock may lie up to 7 m from it along x and along z,
        // so no rock comes nearer than 30 - 9.9 = 20.1 m.
        EXPECT_GT(std::hypot(t.location.x, t.location.z), 30.0f - 7.0f * std::sqrt(2.0f));
        variants.insert(variant(rock));
    }
    // The set drops duplicates, so equal sizes mean that no two rocks share a variant.
    EXPECT_EQ(variants.size(), out.size());
}

TEST_F(ScatterProps, AClusterNearTheMiddleIsSkipped) {
    // Find a base number whose first cluster lands within 30 m of the origin.
    std::uint32_t j = 0;
    while (glm::length(cluster_centre(j)) >= 30.0f) ++j;
    ASSERT_LT(glm::length(cluster_centre(j)), 30.0f);
    EXPECT_TRUE(run(seed_for_base(j), 1.0f, 0.0f).empty());
    // Its neighbour's cluster still comes.
    std::uint32_t far = j + 1;
    while (glm::length(cluster_centre(far)) < 30.0f) ++far;
    EXPECT_FALSE(run(seed_for_base(far), 1.0f, 0.0f).empty());
}

TEST_F(ScatterProps, ClustersAcrossTheSignedWrapAreAllPlaced) {
    // From two below the largest signed number the clusters run on past the wrap; each seed's first
    // clusters are the same whichever count is asked for.
    struct Case {
        const char* what;
        std::uint32_t base;
    };
    const Case cases[] = {
        {"just below the wrap", 0x7FFFFFFDu},
        {"at the unsigned wrap", 0xFFFFFFFEu},
        {"an ordinary seed", 7919u * 12u},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::size_t clusters_far_out = 0;
        for (std::uint32_t c = 0; c < 8; ++c) clusters_far_out += glm::length(cluster_centre(k.base + c)) >= 30.0f;
        const std::vector<MapObject> few = run(seed_for_base(k.base), 2.0f, 0.0f);
        const std::vector<MapObject> all = run(seed_for_base(k.base), 8.0f, 0.0f);
        // A placed cluster has two to six rocks: with 7 of the 8 far enough out, the total lies
        // between 14 and 42.
        EXPECT_GE(all.size(), 2u * clusters_far_out);
        EXPECT_LE(all.size(), 6u * clusters_far_out);
        ASSERT_LE(few.size(), all.size());
        for (std::size_t i = 0; i < few.size(); ++i) EXPECT_EQ(few[i].transform, all[i].transform);
    }
}

}  // namespace
}  // namespace korvale
