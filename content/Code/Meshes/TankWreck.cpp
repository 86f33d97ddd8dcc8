/*
 * Builds a tank wreck from overlapping boxes: hull, deck, two tracks, turret and barrel. Separate
 * hash channels of the variant pick the rust, the turret angle and the barrel's droop, so these
 * vary independently. The barrel is placed through the turret's matrix and therefore follows its
 * turn.
 */
#include "code/registry.h"
#include "content/Code/Meshes/prop_meshes.h"
#include "content/Code/content.h"

namespace korvale::content {

MeshBuilder tank_wreck_mesh(const Params& params, std::uint32_t v) {
    using prop_mesh::h;
    using prop_mesh::translation;
    // Rust is not clamped: rust 1 with spread 1 reaches past the rust colour, towards a deep red.
    const float t = number_param(params, "rust") + number_param(params, "rust_spread") * h(v, 1u);
    // t = 0 is plain paint and t = 1 plain rust; t = 2, the most the registered ranges allow,
    // gives (0.54, 0.18, 0.1), still above 0 in each channel.
    const Vec3 paint = Vec3(0.42f, 0.42f, 0.3f) * (1.0f - t) + Vec3(0.48f, 0.3f, 0.2f) * t;
    const Vec3 dark(0.22f, 0.19f, 0.17f);

    // Modelled about its own origin: the hull's underside at -0.6 m, the tracks down to -0.75 m.
    MeshBuilder mesh;
    mesh.add_box(Mat4(1.0f), Vec3(1.5f, 0.6f, 3.2f), paint);
    mesh.add_box(translation(Vec3(0.0f, 0.55f, -0.4f)), Vec3(1.2f, 0.15f, 2.2f), paint * 0.9f);
    for (const float s : {-1.0f, 1.0f}) {
        mesh.add_box(translation(Vec3(1.75f * s, -0.2f, 0.0f)), Vec3(0.35f, 0.55f, 3.4f), dark);
    }
    // Subtracting 0.5 centres the swing on straight ahead: the default 1.5 gives -0.75 to 0.75
    // radians.
    const Mat4 turret = translation(Vec3(0.0f, 1.05f, 0.2f)) *
                        prop_mesh::turn_y(number_param(params, "turret_swing") * (h(v, 2u) - 0.5f));
    mesh.add_box(turret, Vec3(1.0f, 0.4f, 1.2f), paint * 0.95f);
    const float droop = 0.15f + 0.25f * h(v, 3u);
    // Read right to left: the barrel is moved out along +Z, tipped down about the turret's centre,
    // then swung with the turret. It starts 1.0 m out, inside the turret's 1.2 m front, so no gap
    // opens at the joint.
    mesh.add_box(turret * prop_mesh::turn_x(droop) * translation(Vec3(0.0f, 0.05f, 2.6f)), Vec3(0.12f, 0.12f, 1.6f),
                 dark);
    return mesh;
}

void register_meshes_tank_wreck(CodeRegistry& registry) {
    registry.add_mesh_generator(MeshGeneratorEntry{
        .params =
            {
                {"rust", "Least amount of rust on the olive paint.", 0.3f, 0.0f, 1.0f},
                {"rust_spread", "How much more rust a variant can have.", 0.5f, 0.0f, 1.0f},
                {"turret_swing", "Range of turret angles across variants, radians.", 1.5f, 0.0f, 6.3f},
            },
        .name = "TankWreck",
        .description =
            "Tank wreck, about 3.5 m wide and 6.5 m long. Each variant has its own rust, turret angle and barrel droop.",
        .entry = tank_wreck_mesh,
    });
}

}  // namespace korvale::content
