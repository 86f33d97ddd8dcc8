#pragma once
// The mesh vertex record: what meshes are built of, what skinning poses and what the GPU reads as the
// mesh vertex buffer, byte for byte.

#include "math/vec.h"

namespace korvale {

// One vertex of a mesh: 56 bytes of 32-bit fields.
struct MeshVertex {
    Vec3 position{0.0f};
    Vec3 normal{0.0f};
    Vec3 color{0.0f};  // r, g, b in 0..1
    Vec2 uv{0.0f};
    float ao = 1.0f;  // ambient occlusion
    float shine = 0.0f;
    float matcap = 0.0f;  // matcap slot 0..3, a float because the list is the vertex buffer as it is

    bool operator==(const MeshVertex&) const = default;
};
static_assert(sizeof(MeshVertex) == 56);

}  // namespace korvale
