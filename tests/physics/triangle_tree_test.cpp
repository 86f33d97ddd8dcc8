#include "physics/triangle_tree.h"

#include <gtest/gtest.h>
#include <glm/geometric.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace korvale {
namespace {

// A triangle in the y = height plane facing up ((p1 - p0) x (p2 - p0) points to +Y).
Triangle flat(float x, float z, float size, float height = 0.0f) {
    return Triangle{{x, height, z}, {x, height, z + size}, {x + size, height, z}};
}

std::vector<Triangle> random_triangles(std::size_t count, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> place(-50.0f, 50.0f);
    std::uniform_real_distribution<float> spread(-2.0f, 2.0f);
    std::vector<Triangle> out;
    for (std::size_t i = 0; i < count; ++i) {
        const Vec3 c{place(rng), place(rng), place(rng)};
        out.push_back(Triangle{c + Vec3{spread(rng), spread(rng), spread(rng)},
                               c + Vec3{spread(rng), spread(rng), spread(rng)},
                               c + Vec3{spread(rng), spread(rng), spread(rng)}});
    }
    return out;
}

// Checks the shared node layout: every triangle lies in exactly one leaf, leaves hold 1 to 4, an
// inner node's left child follows it and its boxes bound its children.
void expect_layout(const TriangleTree& tree) {
    std::vector<int> covered(tree.triangles.size(), 0);
    struct Walk {
        const TriangleTree& tree;
        std::vector<int>& covered;
        std::uint32_t visit(std::uint32_t index) {  // returns the index after the subtree
            const TriangleNode& node = tree.nodes.at(index);
            if (node.is_leaf()) {
                EXPECT_LE(node.count, 4u);
                for (std::uint32_t i = node.first_or_right; i < node.first_or_right + node.count; ++i) {
                    ++covered.at(i);
                    for (const Vec3& p : {tree.triangles[i].p0, tree.triangles[i].p1, tree.triangles[i].p2}) {
                        EXPECT_TRUE(glm::all(glm::lessThanEqual(node.min, p)));
                        EXPECT_TRUE(glm::all(glm::lessThanEqual(p, node.max)));
                    }
                }
                return index + 1;
            }
            const std::uint32_t after_left = visit(index + 1);
            EXPECT_EQ(node.first_or_right, after_left);
            return visit(node.first_or_right);
        }
    };
    Walk walk{tree, covered};
    EXPECT_EQ(walk.visit(0), tree.nodes.size());
    for (int c : covered) EXPECT_EQ(c, 1);
}

TEST(TriangleTree, EmptyTreeHasNoNodesAndAnswersNothing) {
    const TriangleTree tree = TriangleTree::build({});
    EXPECT_TRUE(tree.nodes.empty());
    EXPECT_FALSE(tree.raycast({0, 1, 0}, {0, -1, 0}, 100.0f, false).hit);
    EXPECT_FALSE(tree.closest_point({0, 0, 0}, 100.0f).found);
}

TEST(TriangleTree, BuildSplitsAtTheMiddle) {
    struct Case {
        const char* name;
        std::vector<Triangle> triangles;
        std::vector<std::uint32_t> leaf_counts;  // in node order
    };
    const Case cases[] = {
        {"one triangle is one leaf", {flat(0, 0, 1)}, {1}},
        {"four stay a leaf", {flat(0, 0, 1), flat(2, 0, 1), flat(4, 0, 1), flat(6, 0, 1)}, {4}},
        {"five split into two and three",
         {flat(8, 0, 1), flat(0, 0, 1), flat(6, 0, 1), flat(2, 0, 1), flat(4, 0, 1)},
         {2, 3}},
        {"equal keys still split in halves",
         {flat(0, 0, 1), flat(0, 0, 1), flat(0, 0, 1), flat(0, 0, 1), flat(0, 0, 1), flat(0, 0, 1),
          flat(0, 0, 1), flat(0, 0, 1), flat(0, 0, 1), flat(0, 0, 1)},
         {2, 3, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TriangleTree tree = TriangleTree::build(c.triangles);
        std::vector<std::uint32_t> leaves;
        for (const TriangleNode& node : tree.nodes) {
            if (node.is_leaf()) leaves.push_back(node.count);
        }
        EXPECT_EQ(leaves, c.leaf_counts);
        expect_layout(tree);
    }
    // The five along x: the split is on x, so the left leaf holds the two smallest keys.
    const TriangleTree five = TriangleTree::build(cases[2].triangles);
    ASSERT_EQ(five.nodes.size(), 3u);
    EXPECT_EQ(five.nodes[0].first_or_right, 2u);
    EXPECT_EQ(five.nodes[1].max.x, 3.0f);
    EXPECT_EQ(five.nodes[2].min.x, 4.0f);
    EXPECT_EQ(five.nodes[0].min, Vec3(0, 0, 0));
    EXPECT_EQ(five.nodes[0].max, Vec3(9, 0, 1));
}

TEST(TriangleTree, SumKeyUsesTheTotalOrderOfFloats) {
    const auto at = [](float x) { return Triangle{{x, 0, 0}, {x, 0, 0}, {x, 0, 0}}; };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(TriangleTree::sum_key_less(at(-0.0f), at(0.0f), 0));
    EXPECT_FALSE(TriangleTree::sum_key_less(at(0.0f), at(-0.0f), 0));
    EXPECT_TRUE(TriangleTree::sum_key_less(at(-1.0f), at(0.5f), 0));
    EXPECT_TRUE(TriangleTree::sum_key_less(at(1e30f), at(nan), 0));
    EXPECT_TRUE(TriangleTree::sum_key_less(at(-nan), at(-1e30f), 0));
    EXPECT_FALSE(TriangleTree::sum_key_less(at(2.0f), at(1.0f), 0));
}

TEST(TriangleTree, RaycastAgainstOneTriangle) {
    // Corners (0,0,0), (0,0,2), (2,0,0): faces up.
    const TriangleTree tree = TriangleTree::build({flat(0, 0, 2)});
    struct Case {
        const char* name;
        Vec3 origin;
        Vec3 direction;
        float max_distance;
        bool cull;
        bool hit;
        float distance;
    };
    const Case cases[] = {
        {"straight down through the face", {0.5f, 3, 0.5f}, {0, -1, 0}, 10, false, true, 3.0f},
        {"direction length scales t", {0.5f, 3, 0.5f}, {0, -2, 0}, 10, false, true, 1.5f},
        {"on the edge u = 0", {0.0f, 1, 0.5f}, {0, -1, 0}, 10, false, true, 1.0f},
        {"on the edge u + v = 1", {1.0f, 1, 1.0f}, {0, -1, 0}, 10, false, true, 1.0f},
        {"just outside the hypotenuse", {1.01f, 1, 1.0f}, {0, -1, 0}, 10, false, false, 0},
        {"exactly at max distance", {0.5f, 3, 0.5f}, {0, -1, 0}, 3, false, true, 3.0f},
        {"beyond max distance", {0.5f, 3, 0.5f}, {0, -1, 0}, 2.9f, false, false, 0},
        {"behind the origin", {0.5f, -1, 0.5f}, {0, -1, 0}, 10, false, false, 0},
        {"parallel to the plane", {-1, 0, 0.5f}, {1, 0, 0}, 10, false, false, 0},
        {"from below without cull", {0.5f, -1, 0.5f}, {0, 1, 0}, 10, false, true, 1.0f},
        {"from below with cull passes", {0.5f, -1, 0.5f}, {0, 1, 0}, 10, true, false, 0},
        {"from above with cull", {0.5f, 1, 0.5f}, {0, -1, 0}, 10, true, true, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RayHit hit = tree.raycast(c.origin, c.direction, c.max_distance, c.cull);
        EXPECT_EQ(hit.hit, c.hit);
        if (c.hit) {
            EXPECT_FLOAT_EQ(hit.distance, c.distance);
            EXPECT_EQ(hit.normal, Vec3(0, 1, 0));  // whichever side was hit
        }
    }
}

TEST(TriangleTree, RaycastTakesTheNearestAndTheLastOfEqualDistances) {
    // Two stacked floors and a second triangle at the same height as the lower floor but wound the
    // other way: the ray from above meets the upper floor first.
    std::vector<Triangle> tris = {flat(0, 0, 2, 0.0f), flat(0, 0, 2, 1.0f)};
    const TriangleTree stacked = TriangleTree::build(tris);
    const RayHit down = stacked.raycast({0.5f, 5, 0.5f}, {0, -1, 0}, 100, false);
    ASSERT_TRUE(down.hit);
    EXPECT_FLOAT_EQ(down.distance, 4.0f);

    const Triangle up = flat(0, 0, 2);
    const Triangle flipped{up.p0, up.p2, up.p1};  // same plane, faces down
    const TriangleTree same = TriangleTree::build({up, flipped});
    const RayHit both = same.raycast({0.5f, 1, 0.5f}, {0, -1, 0}, 100, false);
    ASSERT_TRUE(both.hit);
    EXPECT_EQ(both.normal, Vec3(0, -1, 0));  // the later triangle at the same distance
}

TEST(TriangleTree, ClosestPointByRegion) {
    const TriangleTree tree = TriangleTree::build({flat(0, 0, 2)});
    struct Case {
        const char* name;
        Vec3 point;
        float radius;
        bool found;
        Vec3 nearest;
    };
    const Case cases[] = {
        {"above the face", {0.5f, 2, 0.5f}, 5, true, {0.5f, 0, 0.5f}},
        {"past corner p0", {-1, 0, -1}, 5, true, {0, 0, 0}},
        {"past corner p1", {0, 0, 3}, 5, true, {0, 0, 2}},
        {"past corner p2", {3, 0, 0}, 5, true, {2, 0, 0}},
        {"beside edge p0 p1", {-1, 0, 1}, 5, true, {0, 0, 1}},
        {"beside edge p0 p2", {1, 0, -1}, 5, true, {1, 0, 0}},
        {"beside edge p1 p2", {2, 0, 2}, 5, true, {1, 0, 1}},
        {"exactly at the radius", {0.5f, 2, 0.5f}, 2, false, {}},
        {"just inside the radius", {0.5f, 2, 0.5f}, 2.001f, true, {0.5f, 0, 0.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ClosestPoint got = tree.closest_point(c.point, c.radius);
        EXPECT_EQ(got.found, c.found);
        if (c.found) {
            EXPECT_NEAR(got.point.x, c.nearest.x, 1e-6f);
            EXPECT_NEAR(got.point.y, c.nearest.y, 1e-6f);
            EXPECT_NEAR(got.point.z, c.nearest.z, 1e-6f);
            EXPECT_EQ(got.normal, Vec3(0, 1, 0));
        }
    }
}

TEST(TriangleTree, DegenerateTrianglesHaveAZeroNormal) {
    struct Case {
        const char* name;
        Triangle triangle;
        Vec3 point;
        Vec3 nearest;
    };
    const Case cases[] = {
        {"a point", {Vec3(1.0f), Vec3(1.0f), Vec3(1.0f)}, {1, 2, 1}, Vec3(1.0f)},
        {"a segment", {{0, 0, 0}, {2, 0, 0}, {1, 0, 0}}, {1, 1, 0}, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ClosestPoint got = TriangleTree::build({c.triangle}).closest_point(c.point, 5.0f);
        ASSERT_TRUE(got.found);
        EXPECT_EQ(got.point, c.nearest);
        EXPECT_EQ(got.normal, Vec3(0.0f));
    }
}

// The pruned walks must agree with testing every triangle.
TEST(TriangleTree, QueriesAgreeWithBruteForce) {
    const std::vector<Triangle> source = random_triangles(2000, 7);
    const TriangleTree tree = TriangleTree::build(source);
    expect_layout(tree);

    std::mt19937 rng(11);
    std::uniform_real_distribution<float> place(-60.0f, 60.0f);
    int hits = 0;
    for (int q = 0; q < 300; ++q) {
        SCOPED_TRACE(q);
        const Vec3 origin{place(rng), place(rng), place(rng)};
        const Vec3 direction = glm::normalize(Vec3{place(rng), place(rng), place(rng)});
        float best = std::numeric_limits<float>::infinity();
        for (const Triangle& t : source) {
            const RayHit h = TriangleTree::build({t}).raycast(origin, direction, 200.0f, false);
            if (h.hit) best = std::min(best, h.distance);
        }
        const RayHit got = tree.raycast(origin, direction, 200.0f, false);
        EXPECT_EQ(got.hit, std::isfinite(best));
        if (got.hit) {
            ++hits;
            EXPECT_FLOAT_EQ(got.distance, best);
        }

        float nearest = std::numeric_limits<float>::infinity();
        for (const Triangle& t : source) {
            const ClosestPoint c = TriangleTree::build({t}).closest_point(origin, 10.0f);
            if (c.found) nearest = std::min(nearest, glm::distance(c.point, origin));
        }
        const ClosestPoint close = tree.closest_point(origin, 10.0f);
        EXPECT_EQ(close.found, std::isfinite(nearest));
        if (close.found) {
            EXPECT_FLOAT_EQ(glm::distance(close.point, origin), nearest);
        }
    }
    EXPECT_GT(hits, 20);  // the sample does exercise hits
}

}  // namespace
}  // namespace korvale
