#include "occlusion/occlusion.h"

#include "code/registry.h"
#include "grid/ground.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace korvale {
namespace {

constexpr float empty = Occlusion::empty_mark;

// Two triangles over [x0, x1] x [z0, z1] at height y, facing up (or down).
void add_quad(MeshData& mesh, float y, float x0, float z0, float x1, float z1, bool up = true) {
    const std::uint32_t b = std::uint32_t(mesh.vertices.size());
    for (const Vec3 p : {Vec3(x0, y, z0), Vec3(x1, y, z0), Vec3(x0, y, z1), Vec3(x1, y, z1)}) {
        mesh.vertices.push_back({.position = p, .normal = {0, 1, 0}, .color = {1, 1, 1}});
    }
    if (up) {
        mesh.indices.insert(mesh.indices.end(), {b, b + 2, b + 1, b + 1, b + 2, b + 3});
    } else {
        mesh.indices.insert(mesh.indices.end(), {b, b + 1, b + 2, b + 1, b + 3, b + 2});
    }
}

float sloped(float x, float, std::uint32_t, const Params&) {
    return 0.1f * x;
}
Vec3 white(const TerrainSample&, const Params&) {
    return {1, 1, 1};
}

TEST(Occlusion, FlatTerrainUpAndDown) {
    for (const bool up : {true, false}) {
        SCOPED_TRACE(up ? "facing up" : "facing down");
        MeshData mesh;
        add_quad(mesh, 0.0f, 0.0f, 0.0f, 48.0f, 32.0f, up);
        const Occlusion o = Occlusion::build(grid::Ground::from_terrain_mesh(mesh, {}));
        EXPECT_EQ(o.gx, 3u);
        EXPECT_EQ(o.gz, 2u);
        EXPECT_EQ(o.origin, Vec2(0.0f, 0.0f));
        ASSERT_EQ(o.corner_heights.size(), 4u * 3u);
        ASSERT_EQ(o.holes.size(), 6u);
        for (float h : o.corner_heights) EXPECT_EQ(h, up ? 0.0f : empty);
        for (std::uint8_t hole : o.holes) EXPECT_EQ(hole, up ? 0 : 1);
        EXPECT_EQ(o.blocks.size(), up ? 1u : 0u);
    }
}

TEST(Occlusion, AHundredMetreMapHasSevenColumnsAndTwoBlocksAcross) {
    const TerrainGeneratorEntry gen{.name = "Sloped", .height = sloped, .colour = white};
    const grid::Ground ground = grid::Ground::from_generator(gen, MapAsset{.terrain_size = 100.0f});
    ASSERT_EQ(ground.half_extent, 50.0f);
    const Occlusion o = Occlusion::build(ground);
    EXPECT_EQ(o.gx, 7u);
    EXPECT_EQ(o.gz, 7u);
    EXPECT_EQ(o.corner_heights.size(), 8u * 8u);
    ASSERT_EQ(o.blocks.size(), 4u);
    EXPECT_EQ(o.blocks[0].first_column, 0u);
    EXPECT_EQ(o.blocks[0].end_column, 4u);
    EXPECT_EQ(o.blocks[1].first_column, 4u);
    EXPECT_EQ(o.blocks[1].end_column, 7u);
    EXPECT_EQ(o.blocks[2].first_row, 4u);
    EXPECT_EQ(o.blocks[2].end_row, 7u);
    // Height x / 10: cell 0 spans x -50..-34, its lowest is the lowest grid corner under it.
    EXPECT_FLOAT_EQ(o.corner_heights[0], -5.0f);
    for (const OcclusionBlock& b : o.blocks) {
        EXPECT_FALSE(b.has_hole);
        EXPECT_LE(b.lowest, b.highest);
    }
    // Block 0: corners 0..4 on both axes, origin -50.
    const OcclusionBlock& b = o.blocks[0];
    const Vec3 c0 = o.corner(0, 0), c1 = o.corner(4, 4);
    EXPECT_FLOAT_EQ(b.centre.x, (c0.x + c1.x) / 2.0f);
    EXPECT_FLOAT_EQ(b.centre.y, (b.lowest + b.highest) / 2.0f);
    EXPECT_FLOAT_EQ(b.radius, (b.highest - b.lowest) / 2.0f + 0.75f * std::sqrt(2.0f) * 64.0f + 16.0f);
}

// Heights that test every rule of the walk: signed zeros side by side, a NaN, ground above and below
// the height limit, and steps that a cell's lowest must pick out.
float awkward(float x, float z, std::uint32_t, const Params&) {
    if (x == 14.0f && z == -6.0f) return std::numeric_limits<float>::quiet_NaN();
    if (x > 120.0f) return 1500.0f;
    if (z > 130.0f) return -2000.0f;
    if (std::fmod(std::fabs(x + z), 6.0f) < 2.0f) return (int(x) & 2) != 0 ? -0.0f : 0.0f;
    return 0.37f * x - 0.11f * z + 3.0f * std::sin(0.2f * x * z);
}

template <class T>
bool same_bytes(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

TEST(Occlusion, AnyNumberOfThreadsBuildsTheGridOfOne) {
    const TerrainGeneratorEntry gen{.name = "Awkward", .height = awkward, .colour = white};
    // 302 m: cells and bands of cells that end inside grid squares; 40 m: fewer cell rows than threads.
    for (const float size : {302.0f, 40.0f}) {
        const grid::Ground ground = grid::Ground::from_generator(gen, MapAsset{.terrain_size = size});
        const Occlusion one = Occlusion::build(ground, 1);
        for (const std::uint32_t workers : {2u, 3u, 7u, 0u}) {
            SCOPED_TRACE(testing::Message() << size << " m on " << workers << " threads");
            const Occlusion many = Occlusion::build(ground, workers);
            EXPECT_TRUE(same_bytes(many.corner_heights, one.corner_heights));
            EXPECT_EQ(many.holes, one.holes);
            EXPECT_EQ(many.blocks, one.blocks);
            EXPECT_EQ(std::pair(many.gx, many.gz), std::pair(one.gx, one.gz));
        }
    }
}

TEST(Occlusion, AGapUnderAProbeMakesAHole) {
    MeshData mesh;
    add_quad(mesh, 1.0f, 0.0f, 0.0f, 5.0f, 16.0f);   // the probes at x = 2 hit it
    add_quad(mesh, 2.0f, 7.0f, 0.0f, 32.0f, 16.0f);  // the probes at x = 6 fall into the gap
    const Occlusion o = Occlusion::build(grid::Ground::from_terrain_mesh(mesh, {}));
    ASSERT_EQ(o.gx, 2u);
    ASSERT_EQ(o.gz, 1u);
    EXPECT_EQ(o.holes, (std::vector<std::uint8_t>{1, 0}));
    // The hole gives nothing to its corners: the middle corners take cell 1's lowest only.
    EXPECT_EQ(o.corner_heights[0], empty);
    EXPECT_EQ(o.corner_heights[1], 2.0f);
    ASSERT_EQ(o.blocks.size(), 1u);
    EXPECT_TRUE(o.blocks[0].has_hole);
}

TEST(Occlusion, CellOfClampsAndTakesNaNAsZero) {
    Occlusion o;
    o.origin = {-50.0f, 10.0f};
    o.gx = 7;
    o.gz = 3;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        float x, z;
        Occlusion::Cell cell;
    };
    const Case cases[] = {
        {"inside", -20.0f, 30.0f, {1, 1}},
        {"on a cell edge", -34.0f, 26.0f, {1, 1}},
        {"before the origin", -500.0f, -5.0f, {0, 0}},
        {"past the end", 1e30f, 1e30f, {6, 2}},
        {"NaN", nan, nan, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(o.cell_of(c.x, c.z), c.cell);
    }
    EXPECT_EQ(o.corner(2, 1), Vec3(-18.0f, empty, 26.0f));  // no heights: the empty mark
}

TEST(Occlusion, StrayCoordinatesCannotGrowTheGrid) {
    MeshData mesh;
    add_quad(mesh, 0.0f, -1e9f, -1e9f, 1e9f, 1e9f);
    const Occlusion o = Occlusion::build(grid::Ground::from_terrain_mesh(mesh, {}));
    EXPECT_EQ(o.gx, Occlusion::max_cells_per_side);
    EXPECT_EQ(o.gz, Occlusion::max_cells_per_side);
}

}  // namespace
}  // namespace korvale
