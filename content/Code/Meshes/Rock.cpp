/*
 * Builds a rock by moving the corners of an icosahedron in or out along their own directions.
 * Hashes of the variant set each corner's radius, the overall shade and each face's tint. Faces
 * pick their corners from one shared table, so neighbouring faces meet without gaps whatever the
 * radii.
 */
#include "code/registry.h"
#include "content/Code/Meshes/prop_meshes.h"
#include "content/Code/content.h"

#include <glm/geometric.hpp>

namespace korvale::content {

MeshBuilder rock_mesh(const Params& params, std::uint32_t v) {
    using prop_mesh::h;
    // Channel 18 is clear of the corners' channels 0 to 11, so the shade does not follow any
    // corner's radius.
    const float shade = 0.85f + 0.3f * h(v, 18u);
    const Vec3 base =
        Vec3(number_param(params, "red"), number_param(params, "green"), number_param(params, "blue")) * shade;
    const float lumpiness = number_param(params, "lumpiness");

    // An icosahedron whose corners each sit at their own distance from the centre.
    constexpr float phi = 1.618034f;
    static constexpr Vec3 directions[12] = {
        {-1, phi, 0}, {1, phi, 0}, {-1, -phi, 0}, {1, -phi, 0}, {0, -1, phi}, {0, 1, phi},
        {0, -1, -phi}, {0, 1, -phi}, {phi, 0, -1}, {phi, 0, 1}, {-phi, 0, -1}, {-phi, 0, 1},
    };
    Vec3 corner[12];
    for (std::uint32_t i = 0; i < 12; ++i) {
        // The radius runs from 1 - lumpiness / 2 to 1 + lumpiness / 2: 0.7 to 1.3 at the default
        // 0.6, 0.25 to 1.75 at the limit 1.5. From 2 upwards a corner could reach or cross the
        // centre and fold the rock through itself.
        corner[i] = glm::normalize(directions[i]) * (1.0f - 0.5f * lumpiness + lumpiness * h(v, i));
    }
    static constexpr int faces[20][3] = {
        {0, 11, 5}, {0, 5, 1}, {0, 1, 7},  {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
        {11, 10, 2}, {10, 7, 6}, {7, 1, 8}, {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
        {3, 8, 9},  {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1},
    };
    MeshBuilder mesh;
    for (std::uint32_t j = 0; j < 20; ++j) {
        // Shade and tint together scale the base by up to about 1.32 and nothing here clamps, so a
        // bright base can pass 1.
        mesh.add_triangle(corner[faces[j][0]], corner[faces[j][1]], corner[faces[j][2]],
                          base * (0.85f + 0.3f * h(v + 99u, j)), Vec3(0.0f));
    }
    return mesh;
}

void register_meshes_rock(CodeRegistry& registry) {
    registry.add_mesh_generator(MeshGeneratorEntry{
        .params =
            {
                {"red", "Base colour.", 0.55f, 0.0f, 1.0f},
                {"green", "Base colour.", 0.4f, 0.0f, 1.0f},
                {"blue", "Base colour.", 0.3f, 0.0f, 1.0f},
                {"lumpiness", "How much the radius varies around the rock (0 = a smooth ball).", 0.6f, 0.0f, 1.5f},
            },
        .name = "Rock",
        .description = "Lumpy low-poly rock, about 1 m in radius. Each variant is a different shape and shade.",
        .entry = rock_mesh,
    });
}

}  // namespace korvale::content
