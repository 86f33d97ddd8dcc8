/*
 * Builds the editor's marker pin from boxes given by centre and half size, with the foot of the
 * post at the origin and the ground at y = 0.
 */
#include "code/registry.h"
#include "content/Code/Meshes/prop_meshes.h"

namespace korvale::content {

// The same five boxes whatever the parameters and variant.
MeshBuilder marker_pin_mesh(const Params&, std::uint32_t) {
    using prop_mesh::translation;
    using prop_mesh::turn_y;
    const Vec3 pink(1.0f, 0.25f, 0.75f);
    MeshBuilder mesh;
    mesh.add_box(translation(Vec3(0.0f, 0.9f, 0.0f)), Vec3(0.03f, 0.9f, 0.03f), Vec3(0.9f, 0.85f, 0.8f));
    // Spans z = 0 to 0.36, so the flag hangs off one side of the post, and its top at 1.75 m stays
    // just below the post's 1.8 m.
    mesh.add_box(translation(Vec3(0.0f, 1.6f, 0.18f)), Vec3(0.01f, 0.15f, 0.18f), pink);
    // Lies on the ground from the post's axis to z = 0.7.
    mesh.add_box(translation(Vec3(0.0f, 0.02f, 0.35f)), Vec3(0.04f, 0.02f, 0.35f), pink);
    // The arrow's head: two bars, each turned about its own centre.
    for (const float s : {-1.0f, 1.0f}) {
        mesh.add_box(translation(Vec3(0.1f * s, 0.02f, 0.6f)) * turn_y(0.7f * s), Vec3(0.03f, 0.02f, 0.15f), pink);
    }
    return mesh;
}

void register_meshes_marker_pin(CodeRegistry& registry) {
    registry.add_mesh_generator(MeshGeneratorEntry{
        .params = {},
        .name = "MarkerPin",
        .description = "A marker's pin for the editor: a 1.8 m post, a flag and a ground arrow pointing +Z (the way "
                       "the spot faces).",
        .entry = marker_pin_mesh,
    });
}

}  // namespace korvale::content
