#pragma once
// Building blocks for geometry made in code: the mesh vertex record and a builder that appends
// flat-shaded triangles and boxes, as mesh generators and modules that make a shape of their own use
// it. A finished builder is a mesh description: its vertices and indices become a mesh without
// texture, matcaps or skeleton.

#include "code/prop_value.h"
#include "math/mesh_vertex.h"
#include "math/vec.h"

#include <cstdint>
#include <vector>

namespace korvale {

struct MeshBuilder {
    std::vector<MeshVertex> vertices = {};
    std::vector<std::uint32_t> indices = {};  // three per triangle

    // Appends one vertex (uv 0, ao 1, shine 0, matcap slot 0); returns its index.
    std::uint32_t add_vertex(Vec3 position, Vec3 normal, Vec3 colour);
    // Appends the corners a, b, c as one triangle, indices in that order. Its normal is
    // normalise((b - a) x (c - a)), turned round when it points toward `inside` (a point inside the
    // shape being built), so that it faces away from it.
    void add_triangle(Vec3 a, Vec3 b, Vec3 c, Vec3 colour, Vec3 inside);
    // Appends a box of the given half extents placed by `placement`: 24 vertices and 12 triangles,
    // each face wound counter-clockwise seen from outside.
    void add_box(const Mat4& placement, Vec3 half_extents, Vec3 colour);
};

namespace code {

// The overrides that make a placed object draw variant `variant` of its generated mesh:
// "Mesh" -> "variant" -> the number.
ModuleFields mesh_variant_override(std::int32_t variant);

}  // namespace code
}  // namespace korvale
