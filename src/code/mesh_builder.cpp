/*
 * Appends flat-shaded geometry to a growing vertex and index list. Triangles and boxes both go
 * through `add_vertex`, and their indices are offset from the vertex count, so shapes can be added
 * in any order. Corners are not shared between faces, because each face needs its own normal.
 */
#include "code/mesh_builder.h"

#include <glm/geometric.hpp>

namespace korvale {

std::uint32_t MeshBuilder::add_vertex(Vec3 position, Vec3 normal, Vec3 colour) {
    const auto index = static_cast<std::uint32_t>(vertices.size());
    vertices.push_back(MeshVertex{.position = position, .normal = normal, .color = colour});
    return index;
}

void MeshBuilder::add_triangle(Vec3 a, Vec3 b, Vec3 c, Vec3 colour, Vec3 inside) {
    // The corners must not lie on one line: the cross product would be zero and has no direction
    // to normalise.
    Vec3 n = glm::normalize(glm::cross(b - a, c - a));
    const Vec3 centroid = (a + b + c) / 3.0f;
    if (glm::dot(centroid - inside, n) < 0.0f) n = -n;
    const std::uint32_t i = add_vertex(a, n, colour);
    add_vertex(b, n, colour);
    add_vertex(c, n, colour);
    indices.insert(indices.end(), {i, i + 1, i + 2});
}

void MeshBuilder::add_box(const Mat4& placement, Vec3 half_extents, Vec3 colour) {
    struct Face {
        Vec3 n, u, v;
    };
    static constexpr Face faces[] = {
        {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
        {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
        {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
    };
    for (const Face& f : faces) {
        // In each row u x v = n, so this corner order runs counter-clockwise seen from outside.
        const Vec3 corners[4] = {f.n - f.u - f.v, f.n + f.u - f.v, f.n + f.u + f.v, f.n - f.u + f.v};
        // With w = 0 the placement's translation leaves the normal alone.
        const Vec3 normal = glm::normalize(Vec3(placement * glm::vec4(f.n, 0.0f)));
        const std::uint32_t t = static_cast<std::uint32_t>(vertices.size());
        for (const Vec3& corner : corners) {
            add_vertex(Vec3(placement * glm::vec4(corner * half_extents, 1.0f)), normal, colour);
        }
        indices.insert(indices.end(), {t, t + 1, t + 2, t, t + 2, t + 3});
    }
}

namespace code {

ModuleFields mesh_variant_override(std::int32_t variant) {
    ModuleFields overrides;
    overrides["Mesh"]["variant"] = PropValue(static_cast<float>(variant));
    return overrides;
}

}  // namespace code
}  // namespace korvale
