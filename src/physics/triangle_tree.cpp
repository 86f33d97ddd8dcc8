/*
 * Builds a tree of bounding boxes over triangles and searches it for the nearest ray hit or the
 * closest surface point. Building reorders the triangles so that each leaf owns one unbroken run,
 * and lays the nodes out depth first, so a left child directly follows its parent and only the
 * right child's index is stored. Both searches depend on that layout. They walk it with a stack of
 * their own and leave the tree unchanged, skipping boxes that cannot beat the best answer so far.
 */
#include "physics/triangle_tree.h"

#include <glm/geometric.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>

namespace korvale {
namespace {

// A range of five or more is halved, so leaves hold two to four triangles unless the whole tree
// has just one.
constexpr std::uint32_t max_leaf_triangles = 4;

// A stack of node indices that lives on the call's stack for every tree we build (depth stays near
// log2 of the triangle count) and moves to the heap only past that.
class NodeStack {
public:
    void push(std::uint32_t node) {
        if (size_ < inline_.size()) {
            inline_[size_++] = node;
            return;
        }
        if (spill_.empty()) spill_.reserve(32);
        spill_.push_back(node);
    }
    bool empty() const { return size_ == 0 && spill_.empty(); }
    std::uint32_t pop() {
        // The heap part is used only while the inline part is full, so its entries are the newest
        // and must come off first to keep last-in, first-out order.
        if (!spill_.empty()) {
            const std::uint32_t node = spill_.back();
            spill_.pop_back();
            return node;
        }
        // The caller must check `empty()` first: popping with nothing stored would wrap the size
        // below zero.
        return inline_[--size_];
    }

private:
    std::array<std::uint32_t, 32> inline_;
    std::size_t size_ = 0;
    std::vector<std::uint32_t> spill_;
};

// Maps a float onto a signed integer whose order is the total order of floats.
std::int32_t total_order_key(float value) {
    std::int32_t bits = std::bit_cast<std::int32_t>(value);
    // For a negative float this flips all bits but the sign, so larger magnitudes sort lower;
    // positive ones are unchanged. NaN gets a fixed place as well, which keeps the comparison a
    // valid ordering for `nth_element`, where plain `<` on floats would not.
    bits ^= static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
    return bits;
}

float sum_key(const Triangle& t, int axis) {
    // Three times the centroid's coordinate, which sorts the same without a division.
    return t.p0[axis] + t.p1[axis] + t.p2[axis];
}

struct Builder {
    std::vector<Triangle>& triangles;
    std::vector<TriangleNode>& nodes;

    // Needs at least one triangle in start..end, because the box begins from the first one's
    // corner.
    void build_range(std::uint32_t start, std::uint32_t end) {
        Vec3 lo = triangles[start].p0;
        Vec3 hi = lo;
        for (std::uint32_t i = start; i < end; ++i) {
            for (const Vec3& p : {triangles[i].p0, triangles[i].p1, triangles[i].p2}) {
                lo = glm::min(lo, p);
                hi = glm::max(hi, p);
            }
        }
        // Kept as an index, not a reference: the recursive calls append nodes and may move the
        // array.
        const std::uint32_t index = static_cast<std::uint32_t>(nodes.size());
        // Entered as a leaf; if the range is split, the last two lines of the function turn it
        // into an inner node.
        nodes.push_back(TriangleNode{.min = lo, .max = hi, .first_or_right = start, .count = end - start});
        if (end - start <= max_leaf_triangles) return;

        const Vec3 extent = hi - lo;
        int axis = 2;
        if (extent.x >= extent.y && extent.x >= extent.z) {
            axis = 0;
        } else if (extent.y >= extent.z) {
            axis = 1;
        }
        // Splitting by count rather than by position always halves the range, even when all
        // centroids coincide, so depth stays logarithmic.
        const std::uint32_t mid = start + (end - start) / 2;
        std::nth_element(
            triangles.begin() + start, triangles.begin() + mid, triangles.begin() + end,
            [axis](const Triangle& a, const Triangle& b) { return TriangleTree::sum_key_less(a, b, axis); });
        build_range(start, mid);
        // The right child's index is known only once the left subtree is complete. For 10
        // triangles the root is node 0, the left half takes nodes 1 to 3, and the right child is
        // node 4.
        const std::uint32_t right = static_cast<std::uint32_t>(nodes.size());
        build_range(mid, end);
        nodes[index].first_or_right = right;
        nodes[index].count = 0;
    }
};

// (p1 - p0) x (p2 - p0) made unit; zero for a triangle with no area. Trees of steep triangles keep
// degenerate ones, and a NaN normal would send every contact with them down the "behind the surface"
// path.
Vec3 face_normal(const Triangle& t) {
    const Vec3 n = glm::cross(t.p1 - t.p0, t.p2 - t.p0);
    const float length = glm::length(n);
    if (!(length > 0.0f) || !std::isfinite(length)) return Vec3(0.0f);
    const Vec3 unit = n / length;
    return std::isfinite(unit.x) && std::isfinite(unit.y) && std::isfinite(unit.z) ? unit : Vec3(0.0f);
}

// Squared distance from p to the box (0 inside it).
float box_distance_squared(const TriangleNode& node, Vec3 p) {
    const Vec3 d = p - glm::clamp(p, node.min, node.max);
    return glm::dot(d, d);
}

// The point of triangle (a, b, c) nearest to p, by the Voronoi regions of its corners, edges and
// face.
Vec3 closest_on_triangle(Vec3 p, Vec3 a, Vec3 b, Vec3 c) {
    const Vec3 ab = b - a;
    const Vec3 ac = c - a;
    const Vec3 ap = p - a;
    const float d1 = glm::dot(ab, ap);
    const float d2 = glm::dot(ac, ap);
    // p lies behind a along both edges, so the corner itself is nearest.
    if (d1 <= 0.0f && d2 <= 0.0f) return a;

    const Vec3 bp = p - b;
    const float d3 = glm::dot(ab, bp);
    const float d4 = glm::dot(ac, bp);
    if (d3 >= 0.0f && d4 <= d3) return b;

    const float vc = d1 * d4 - d3 * d2;
    // vc is c's unscaled weight; at zero or below, p is past edge ab and is projected onto it.
    // With |ab| = 2 and p 0.5 along it, d1 = 1 and d3 = -3, giving 1 / 4 of the edge.
    if (vc <= 0.0f && d1 >= 0.0f && d3 <= 0.0f) return a + ab * (d1 / (d1 - d3));

    const Vec3 cp = p - c;
    const float d5 = glm::dot(ab, cp);
    const float d6 = glm::dot(ac, cp);
    if (d6 >= 0.0f && d5 <= d6) return c;

    const float vb = d5 * d2 - d1 * d6;
    if (vb <= 0.0f && d2 >= 0.0f && d6 <= 0.0f) return a + ac * (d2 / (d2 - d6));

    const float va = d3 * d6 - d5 * d4;
    if (va <= 0.0f && (d4 - d3) >= 0.0f && (d5 - d6) >= 0.0f) {
        return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
    }

    // p projects inside the face, so the three weights are scaled to add up to 1.
    const float denom = 1.0f / (va + vb + vc);
    return a + ab * (vb * denom) + ac * (vc * denom);
}

}  // namespace

bool TriangleTree::sum_key_less(const Triangle& a, const Triangle& b, int axis) {
    return total_order_key(sum_key(a, axis)) < total_order_key(sum_key(b, axis));
}

TriangleTree TriangleTree::build(std::vector<Triangle> triangles) {
    TriangleTree tree;
    tree.triangles = std::move(triangles);
    if (tree.triangles.empty()) return tree;
    // A starting size, not a limit: 10 triangles reserve 6 nodes and produce 7.
    tree.nodes.reserve(tree.triangles.size() / 2 + 1);
    Builder{tree.triangles, tree.nodes}.build_range(0, static_cast<std::uint32_t>(tree.triangles.size()));
    return tree;
}

RayHit TriangleTree::raycast(Vec3 origin, Vec3 direction, float max_distance, bool cull_back_faces) const {
    RayHit result;
    if (nodes.empty()) return result;
    // A zero component becomes an infinity, which leaves that slab unbounded for an origin
    // strictly between its planes and rules the box out for one strictly beyond them.
    const Vec3 inverse = 1.0f / direction;
    float best = max_distance;
    NodeStack stack;
    stack.push(0);
    while (!stack.empty()) {
        const TriangleNode& node = nodes[stack.pop()];
        const Vec3 t1 = (node.min - origin) * inverse;
        const Vec3 t2 = (node.max - origin) * inverse;
        const Vec3 lo = glm::min(t1, t2);
        const Vec3 hi = glm::max(t1, t2);
        const float near = std::max(std::max(lo.x, lo.y), lo.z);
        const float far = std::min(std::min(std::min(hi.x, hi.y), hi.z), best);
        // Raising near to 0 admits boxes around the origin; far is already capped by the best hit,
        // so boxes beginning beyond it are dropped.
        if (std::max(near, 0.0f) > far) continue;

        if (!node.is_leaf()) {
            const std::uint32_t self = static_cast<std::uint32_t>(&node - nodes.data());
            stack.push(node.first_or_right);
            stack.push(self + 1);
            continue;
        }
        for (std::uint32_t i = node.first_or_right; i < node.first_or_right + node.count; ++i) {
            const Triangle& tri = triangles[i];
            const Vec3 e1 = tri.p1 - tri.p0;
            const Vec3 e2 = tri.p2 - tri.p0;
            const Vec3 q = glm::cross(direction, e2);
            const float det = glm::dot(e1, q);
            // det is minus the dot product of the direction and the unscaled normal: positive on
            // the front face, negative on the back, near zero for a parallel ray or a triangle
            // without area.
            if (std::abs(det) < 1e-12f || (cull_back_faces && det < 0.0f)) continue;
            const Vec3 s = origin - tri.p0;
            const float u = glm::dot(s, q) / det;
            if (!(u >= 0.0f && u <= 1.0f)) continue;
            const Vec3 r = glm::cross(s, e1);
            const float v = glm::dot(direction, r) / det;
            if (!(v >= 0.0f && u + v <= 1.0f)) continue;
            const float t = glm::dot(e2, r) / det;
            if (!(t >= 0.0f && t <= best)) continue;
            // From here on only hits at this distance or nearer are accepted, so the last one
            // stored is the nearest.
            best = t;
            result = RayHit{.hit = true, .distance = t, .normal = face_normal(tri)};
        }
    }
    return result;
}

ClosestPoint TriangleTree::closest_point(Vec3 point, float radius) const {
    ClosestPoint result;
    if (nodes.empty()) return result;
    // Compared strictly, so a surface exactly at the radius is not found: with radius 2, best is 4
    // and a box 2 away is skipped.
    float best = radius * radius;
    NodeStack stack;
    stack.push(0);
    while (!stack.empty()) {
        const std::uint32_t index = stack.pop();
        const TriangleNode& node = nodes[index];
        if (best <= box_distance_squared(node, point)) continue;

        if (!node.is_leaf()) {
            const std::uint32_t left = index + 1;
            const std::uint32_t right = node.first_or_right;
            // The nearer child is pushed last and so visited first; it tends to shrink best early,
            // which lets the other child be skipped.
            if (box_distance_squared(nodes[left], point) < box_distance_squared(nodes[right], point)) {
                stack.push(right);
                stack.push(left);
            } else {
                stack.push(left);
                stack.push(right);
            }
            continue;
        }
        for (std::uint32_t i = node.first_or_right; i < node.first_or_right + node.count; ++i) {
            const Triangle& tri = triangles[i];
            const Vec3 nearest = closest_on_triangle(point, tri.p0, tri.p1, tri.p2);
            const Vec3 d = point - nearest;
            const float distance = glm::dot(d, d);
            if (distance < best) {
                best = distance;
                result = ClosestPoint{.found = true, .point = nearest, .normal = face_normal(tri)};
            }
        }
    }
    return result;
}

}  // namespace korvale
