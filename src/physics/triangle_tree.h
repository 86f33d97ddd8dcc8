#pragma once
// The bounding-volume tree over a list of triangles that every mesh collision goes through: the
// terrain mesh of a map, the mesh colliders of objects and the short-lived trees of steep triangles
// that vehicles build each tick.
//
// Layout (fixed: the walks here and in `for_each_in` follow it):
// - `triangles` is reordered by the build so that every leaf's triangles are contiguous;
// - node 0 is the root; there are no nodes when there are no triangles;
// - an inner node's left child is the node right after it (index + 1) and its right child follows
//   the whole left subtree (`first_or_right`); a leaf holds 1 to 4 triangles from `first_or_right`.
//
// A tree is immutable once built and is shared without locks (by `std::shared_ptr<const
// TriangleTree>`) between the ground, solids and the mesh cache.

#include "math/vec.h"
#include "physics/ray_hit.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace korvale {

// Three corner points in the tree's own frame. Its face normal is (p1 - p0) x (p2 - p0).
struct Triangle {
    Vec3 p0{0.0f};
    Vec3 p1{0.0f};
    Vec3 p2{0.0f};

    bool operator==(const Triangle&) const = default;
};
static_assert(sizeof(Triangle) == 36);

struct TriangleNode {
    Vec3 min{0.0f};                    // smallest x, y, z over all corners of the node's triangles
    Vec3 max{0.0f};                    // largest x, y, z over all corners of the node's triangles
    std::uint32_t first_or_right = 0;  // a leaf: its first triangle; an inner node: its right child
    std::uint32_t count = 0;           // a leaf: 1 to 4 triangles; an inner node: 0

    bool is_leaf() const { return count != 0; }
};
static_assert(sizeof(TriangleNode) == 32);

// The answer of `TriangleTree::closest_point`.
struct ClosestPoint {
    bool found = false;
    Vec3 point{0.0f};   // the nearest point of any triangle
    Vec3 normal{0.0f};  // that triangle's unit normal (p1 - p0) x (p2 - p0); zero when it has no area
};

struct TriangleTree {
    std::vector<Triangle> triangles = {};
    std::vector<TriangleNode> nodes = {};

    // Builds the tree over the triangles, taking the list. Each range is split at its middle on the
    // longest axis of its box (x wins ties, then y), by selection around the median triangle of the
    // range ordered by `sum_key_less`; ranges of at most 4 triangles become leaves.
    static TriangleTree build(std::vector<Triangle> triangles);

    // Orders triangles by p0 + p1 + p2 on `axis` (0 x, 1 y, 2 z), in the total order of floats
    // (-NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN).
    static bool sum_key_less(const Triangle& a, const Triangle& b, int axis);

    // The nearest hit with t in [0, max_distance], t in units of the direction's length. With
    // `cull_back_faces` a triangle is passed through from the side opposite to (p1 - p0) x (p2 - p0).
    // The normal is that cross product made unit, whichever side was hit. Of hits at the same
    // distance the last tested wins.
    RayHit raycast(Vec3 origin, Vec3 direction, float max_distance, bool cull_back_faces) const;

    // The nearest point of any triangle strictly closer to `point` than `radius`.
    ClosestPoint closest_point(Vec3 point, float radius) const;

    // Calls `visit(triangle)` for each triangle of every leaf that `misses(node.min, node.max)` does
    // not rule out, left subtrees first. The caller tests each triangle itself; a tree whose child
    // or triangle indices run past its lists (a damaged one) is walked only as far as they reach.
    template <class Misses, class Visit>
    void for_each_in(const Misses& misses, const Visit& visit) const {
        std::vector<std::uint32_t> stack;
        stack.reserve(32);
        if (!nodes.empty()) stack.push_back(0);
        while (!stack.empty()) {
            const std::uint32_t at = stack.back();
            stack.pop_back();
            if (at >= nodes.size()) continue;
            const TriangleNode& node = nodes[at];
            if (misses(node.min, node.max)) continue;
            if (!node.is_leaf()) {
                stack.push_back(node.first_or_right);
                stack.push_back(at + 1);
                continue;
            }
            const std::uint64_t end =
                std::min<std::uint64_t>(std::uint64_t(node.first_or_right) + node.count, triangles.size());
            for (std::uint64_t t = node.first_or_right; t < end; ++t) visit(triangles[t]);
        }
    }
};

}  // namespace korvale
