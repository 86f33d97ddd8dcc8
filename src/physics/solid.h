#pragma once
// Solids: the colliders everything moves against and casts rays at.
//
// A `Solid` is a box, a sphere or a triangle mesh placed in the world by a column-major affine
// matrix. The static colliders of a map's objects are solids, and so are the hit shapes that modules
// report for actors every step. Three exact tests are built on them:
// - `bounding_sphere`, used by the coarse grid and every quick rejection;
// - `sphere_contact`, with which movement pushes wheels, bodies and hulls out of the world;
// - `raycast`, used by the ground probes, the scene casts, shooting and the path search.
//
// Normals that come from a solid's own frame are brought to the world by the transpose of its
// to-local matrix (the inverse transpose of to-world) and made unit; when that gives no finite unit
// vector the normal is straight up.
//
// A placement that cannot be inverted (a zero scale on some axis) would fill the to-local matrix
// with infinities and every answer with NaN, so the box and mesh constructors refuse it; the caller
// skips that collider and reports the text.
//
// Below the solids: the routines that turn meshes into collision data (the non-degenerate triangles
// of a mesh, steep triangles near a body, pushes of spheres out of a tree, the small cells a list of
// triangles touches). The three tests allocate nothing beyond the tree's query stack.

#include "base/result.h"
#include "math/vec.h"
#include "physics/ray_hit.h"
#include "physics/triangle_tree.h"

#include <glm/geometric.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

namespace korvale {

enum class SolidShape : std::uint32_t { box = 0, sphere = 1, mesh = 2 };

struct Sphere {
    Vec3 centre{0.0f};
    float radius = 0.0f;  // metres

    bool operator==(const Sphere&) const = default;
};

// The answer of `Solid::sphere_contact`. When `hit` is false the other fields carry nothing.
struct Contact {
    bool hit = false;
    Vec3 normal{0.0f};   // unit, out of the solid toward the sphere
    float depth = 0.0f;  // moving the sphere by normal x depth separates them
};

struct Solid {
    SolidShape shape = SolidShape::sphere;
    // box: the box's centre in its own frame (an offset from to-world's origin); sphere: its world
    // position; mesh: unused.
    Vec3 centre{0.0f};
    Vec3 half_extents{0.0f};                             // box only: half sizes along its own axes
    float radius = 0.0f;                                 // sphere only, metres
    Mat4 to_world{1.0f};                                 // box and mesh: places the own frame in the world
    Mat4 to_local{1.0f};                                 // box and mesh: the inverse of to_world
    std::shared_ptr<const TriangleTree> triangles = {};  // mesh only, in its own frame; never null
    // Box and mesh: the bounding sphere in the world, worked out once by `new_box` and `new_mesh`
    // (the fields above are not changed afterwards); a sphere is its own.
    Sphere bounds = {};

    // Fails with "its placement can't be inverted (a zero scale)" when to_world has no finite inverse.
    static Result<Solid> new_box(const Mat4& to_world, Vec3 centre, Vec3 half_extents);
    // As new_box; a null tree is taken as an empty one.
    static Result<Solid> new_mesh(const Mat4& to_world, std::shared_ptr<const TriangleTree> triangles);
    static Solid new_sphere(Vec3 centre, float radius);

    Sphere bounding_sphere() const { return shape == SolidShape::sphere ? Sphere{centre, radius} : bounds; }
    // (radius + R)^2 > |centre - C|^2 for the bounding sphere (C, R): strictly.
    bool may_touch_sphere(Vec3 centre, float radius) const;
    Contact sphere_contact(Vec3 centre, float radius) const;
    // With `outside_only` a ray that starts inside a box or a sphere does not hit it, and mesh
    // triangles are hit only on their front faces.
    RayHit raycast(Vec3 origin, Vec3 direction, float max_distance, bool outside_only) const;
    // `raycast` with the normal left zero, for a caller that needs only whether and where.
    RayHit ray_distance(Vec3 origin, Vec3 direction, float max_distance, bool outside_only) const;
};

// The pushes that move a set of spheres (in a body's frame) out of a triangle tree, one sphere at a
// time: each sphere's centre is placed by `placement` (its radius is not scaled) and the nearest
// triangle point within the radius pushes it by (centre - point) / e x (radius - e). Spheres that
// touch nothing, or whose centre lies on the surface, yield nothing. The spheres and the tree are
// borrowed and must outlive the iterator.
class SpherePushes {
public:
    SpherePushes(std::span<const Sphere> spheres, const Mat4& placement, const TriangleTree& triangles)
        : spheres_(spheres), placement_(placement), triangles_(&triangles) {}

    // The next push, or none when every sphere has been walked.
    std::optional<Vec3> next();

private:
    std::span<const Sphere> spheres_;
    Mat4 placement_;
    const TriangleTree* triangles_;
    std::size_t at_ = 0;
};

namespace collision {

// Appends `triangle` to `list` when it is steep: limit > |n.y| for its unit normal n (zero when it
// has none, so a degenerate triangle counts as steep whenever the limit is above 0).
void push_steep_triangle(float limit, std::vector<Triangle>& list, const Triangle& triangle);

}  // namespace collision

namespace physics {

// Walks a mesh's index list in triples (a trailing one or two indices are ignored). `Vertex` is a
// `Vec3` position or a record with a `position` member. Both spans are borrowed.
template <class Vertex>
struct MeshTriangleCursor {
    std::span<const Vertex> vertices = {};
    std::span<const std::uint32_t> indices = {};
    std::size_t at = 0;  // the next triple's first index
};

// (p1 - p0) x (p2 - p0) has a squared length above this for a triangle of non-zero area.
inline constexpr float min_solid_area_squared = 1e-12f;

// The next triangle of the cursor with a non-zero area, or none at the end. A triple that names a
// vertex past the vertex list is skipped like a degenerate one.
template <class Vertex>
std::optional<Triangle> next_solid_triangle(MeshTriangleCursor<Vertex>& cursor) {
    auto position = [&](std::uint32_t index) -> const Vec3& {
        if constexpr (std::is_same_v<Vertex, Vec3>) {
            return cursor.vertices[index];
        } else {
            return cursor.vertices[index].position;
        }
    };
    while (cursor.at + 3 <= cursor.indices.size()) {
        const std::uint32_t a = cursor.indices[cursor.at];
        const std::uint32_t b = cursor.indices[cursor.at + 1];
        const std::uint32_t c = cursor.indices[cursor.at + 2];
        cursor.at += 3;
        const std::size_t n = cursor.vertices.size();
        if (a >= n || b >= n || c >= n) continue;
        const Triangle t{position(a), position(b), position(c)};
        const Vec3 cross = glm::cross(t.p1 - t.p0, t.p2 - t.p0);
        if (glm::dot(cross, cross) > min_solid_area_squared) return t;
    }
    return std::nullopt;
}

// Every non-degenerate triangle of a mesh, in index order, in a tree.
template <class Vertex>
TriangleTree build_solid_tree(std::span<const Vertex> vertices, std::span<const std::uint32_t> indices) {
    MeshTriangleCursor<Vertex> cursor{vertices, indices, 0};
    std::vector<Triangle> list;
    while (const std::optional<Triangle> t = next_solid_triangle(cursor)) list.push_back(*t);
    return TriangleTree::build(std::move(list));
}

// The cells of edge `cell_size` that a list of triangles touches, in first-seen order: each
// triangle's three corners, then a lattice of points spread over its face so that no cell it passes
// through is missed. A cell is (floor(x / s), floor(y / s), floor(z / s)), saturated to i32. The
// lattice has at most 1024 steps along an edge, so a triangle with a stray far corner stays cheap
// (its lattice then thins out).
std::vector<std::array<std::int32_t, 3>> triangle_cells(std::span<const Triangle> triangles, float cell_size);

// The same walk answering, for each of those cells in the same order, the first point met in it (a
// corner or a lattice point, on the triangle): where a body puts a collision sphere per cell so that
// each sphere sits on the surface rather than at a cell's centre.
std::vector<Vec3> triangle_cell_points(std::span<const Triangle> triangles, float cell_size);

}  // namespace physics
}  // namespace korvale
