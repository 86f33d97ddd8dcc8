// Skinning on the CPU: one blended matrix per vertex, then the position and normal through it.
#include "skeleton/skeleton.h"

#include <algorithm>
#include <cmath>

namespace korvale {

void Skeleton::skin_vertices(std::span<const VertexSkin> skin, std::span<const MeshVertex> vertices,
                             std::span<const Mat4> skin_matrices, std::vector<MeshVertex>& out) {
    out.clear();
    const std::size_t n = std::min(skin.size(), vertices.size());
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const VertexSkin& s = skin[i];
        Mat4 blend(0.0f);
        bool any = false;
        for (std::size_t k = 0; k < 4; ++k) {
            const float w = s.weights[k];
            if (!(w > 0.0f) || s.joints[k] >= skin_matrices.size()) continue;  // also NaN
            blend += skin_matrices[s.joints[k]] * w;
            any = true;
        }
        MeshVertex v = vertices[i];
        if (any && blend != Mat4(0.0f)) {
            v.position = Vec3(blend * glm::vec4(v.position, 1.0f));
            const Vec3 normal = Vec3(blend * glm::vec4(v.normal, 0.0f));
            const float length = std::sqrt(normal.x * normal.x + normal.y * normal.y + normal.z * normal.z);
            v.normal = length > 0.0f && std::isfinite(length) ? normal / length : Vec3(0.0f);
        }
        out.push_back(v);
    }
}

}  // namespace korvale
