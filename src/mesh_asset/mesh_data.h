#pragma once
// A loaded mesh: what `mesh_asset::load_mesh` makes from a baked file or a mesh generator, what the
// mesh cache builds its slots from and what the ground builder uses for a terrain mesh.

#include "code/mesh_builder.h"  // MeshVertex: also the vertex buffer layout, uploaded unchanged
#include "skeleton/skeleton.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace korvale {

struct MeshImage {
    std::vector<std::uint8_t> pixels = {};  // RGBA, 4 bytes a pixel, rows in file order
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(const MeshImage&) const = default;
};

struct MeshData {
    std::vector<MeshVertex> vertices = {};
    std::vector<std::uint32_t> indices = {};  // three per triangle, each below the vertex count
    std::optional<MeshImage> texture = {};
    std::optional<MeshImage> matcaps = {};
    std::optional<Skeleton> skeleton = {};  // its skin has one record per vertex
};

}  // namespace korvale
