#pragma once
// The map's ground cut into 128 m squares that the frame can cull one by one.
//
// Each triangle (indices taken three at a time, a trailing one or two ignored) goes to the square
// under the mean of its corners: (floor(mean x / 128), floor(mean z / 128)) as 32-bit whole numbers,
// saturating, NaN as 0. A square's batch copies each vertex it uses once (a vertex used by two
// squares is in both), carries its own copy of the mesh's texture and no matcaps. A triangle naming
// a vertex that doesn't exist is left out. Batches come in square order, x first, then z.

#include "mesh_asset/mesh_data.h"
#include "renderer/renderer.h"

#include <cstdint>
#include <vector>

namespace korvale::client {

inline constexpr float map_batch_size = 128.0f;  // metres

struct MapMeshCell {
    std::int32_t x = 0;
    std::int32_t z = 0;
    MeshData mesh;
};

// The split alone, without a device.
std::vector<MapMeshCell> split_map_mesh(const MeshData& ground_mesh);

// The split, uploaded, each batch with its sphere around its vertices' bounds.
Result<std::vector<MapMeshBatch>> build_map_mesh_batches(Renderer& renderer, const MeshData& ground_mesh);

}  // namespace korvale::client
