#pragma once
// Low-poly prop meshes built in code: a campfire, the editor's marker pin, rocks and tank wrecks.
// Each generator is a pure function of its parameters and the variant, so a scatter of the same prop
// draws a different-looking one per variant and every machine builds the same bytes.

#include "code/content_code.h"
#include "code/mesh_builder.h"
#include "math/noise.h"
#include "math/vec.h"

#include <cmath>
#include <cstdint>

namespace korvale {
class CodeRegistry;
}

namespace korvale::content {

MeshBuilder campfire_mesh(const Params& params, std::uint32_t variant);
MeshBuilder marker_pin_mesh(const Params& params, std::uint32_t variant);
MeshBuilder rock_mesh(const Params& params, std::uint32_t variant);
MeshBuilder tank_wreck_mesh(const Params& params, std::uint32_t variant);

void register_meshes_campfire(CodeRegistry& registry);    // Code/Meshes/Campfire
void register_meshes_marker_pin(CodeRegistry& registry);  // Code/Meshes/MarkerPin
void register_meshes_rock(CodeRegistry& registry);        // Code/Meshes/Rock
void register_meshes_tank_wreck(CodeRegistry& registry);  // Code/Meshes/TankWreck

namespace prop_mesh {

// The generators' hash: 0..1 from two u32, the arguments already wrapped by the caller.
inline float h(std::uint32_t a, std::uint32_t b) {
    return math::hash2(a, b);
}

// A turn by `a` radians about +Y, taking +Z towards +X for positive a.
inline Mat4 turn_y(float a) {
    const float c = std::cos(a), s = std::sin(a);
    Mat4 m(1.0f);
    m[0] = glm::vec4(c, 0.0f, -s, 0.0f);
    m[2] = glm::vec4(s, 0.0f, c, 0.0f);
    return m;
}

// A turn by `a` radians about +X, taking +Z to (0, -sin a, cos a).
inline Mat4 turn_x(float a) {
    const float c = std::cos(a), s = std::sin(a);
    Mat4 m(1.0f);
    m[1] = glm::vec4(0.0f, c, s, 0.0f);
    m[2] = glm::vec4(0.0f, -s, c, 0.0f);
    return m;
}

inline Mat4 translation(Vec3 t) {
    Mat4 m(1.0f);
    m[3] = glm::vec4(t, 1.0f);
    return m;
}

}  // namespace prop_mesh
}  // namespace korvale::content
