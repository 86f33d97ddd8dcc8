#include "shadow/shadow_edges.h"

#include <gtest/gtest.h>

#include <map>

namespace korvale {
namespace {

using Use = ShadowEdges::EdgeUse;

// A cube whose six faces each have their own four corners (split normals), wound outwards.
void split_cube(std::vector<Vec3>& positions, std::vector<std::uint32_t>& indices) {
    const Vec3 faces[6][4] = {
        {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}, {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}},
        {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}, {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}},
        {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}}, {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}},
    };
    for (const auto& f : faces) {
        const std::uint32_t b = std::uint32_t(positions.size());
        positions.insert(positions.end(), std::begin(f), std::end(f));
        indices.insert(indices.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
    }
}

TEST(ShadowEdges, TwoTrianglesShareAnEdgeOnceEachWay) {
    const std::vector<Vec3> p = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const ShadowEdges e = ShadowEdges::build(p, std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5});
    EXPECT_EQ(e.vertices, (std::vector<std::uint32_t>{0, 1, 2, 4}));
    ASSERT_EQ(e.triangles.size(), 2u);
    EXPECT_EQ(e.triangles[1], (std::array<std::uint32_t, 3>{1, 3, 2}));
    EXPECT_EQ(e.edges.size(), 5u);
    // The shared edge (1, 2): the first triangle runs it 1 -> 2, the second 2 -> 1.
    EXPECT_EQ(e.triangle_edges[0][1], (Use{1, true}));
    EXPECT_EQ(e.triangle_edges[1][2], (Use{1, false}));
    EXPECT_EQ(e.edges[1], (std::array<std::uint32_t, 2>{1, 2}));
}

TEST(ShadowEdges, DegenerateShortAndBrokenTrianglesAreLeftOut) {
    struct Case {
        const char* name;
        std::vector<Vec3> positions;
        std::vector<std::uint32_t> indices;
        std::size_t triangles;
        std::size_t edges;
    };
    const Case cases[] = {
        {"two corners weld", {{0, 0, 0}, {1, 0, 0}, {0, 0, 0}}, {0, 1, 2}, 0, 0},
        {"8 indices", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {0, 1, 2, 1, 3, 2, 0, 1}, 2, 5},
        {"a vertex that doesn't exist", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2, 0, 1, 7}, 1, 3},
        {"zero and minus zero differ", {{0, 0, 0}, {-0.0f, 0, 0}, {0, 1, 0}}, {0, 1, 2}, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ShadowEdges e = ShadowEdges::build(c.positions, c.indices);
        EXPECT_EQ(e.triangles.size(), c.triangles);
        EXPECT_EQ(e.triangle_edges.size(), c.triangles);
        EXPECT_EQ(e.edges.size(), c.edges);
    }
}

TEST(ShadowEdges, SplitCubeWeldsClosed) {
    std::vector<Vec3> p;
    std::vector<std::uint32_t> i;
    split_cube(p, i);
    const ShadowEdges e = ShadowEdges::build(p, i);
    EXPECT_EQ(e.vertices.size(), 8u);
    EXPECT_EQ(e.triangles.size(), 12u);
    EXPECT_EQ(e.edges.size(), 18u);
    // Closed and consistently wound: every edge is run once each way.
    std::map<std::uint32_t, std::pair<int, int>> runs;
    for (const auto& t : e.triangle_edges) {
        for (const Use& u : t) (u.forward ? runs[u.edge].first : runs[u.edge].second)++;
    }
    ASSERT_EQ(runs.size(), 18u);
    for (const auto& [edge, r] : runs) EXPECT_EQ(r, std::make_pair(1, 1)) << "edge " << edge;
}

}  // namespace
}  // namespace korvale
