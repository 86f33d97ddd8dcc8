#pragma once
// The map's ground cut into 128 m squares that the frame can cull one by one.
//
// Each triangle (indices taken three at a time, a trailing one or two ignored) goes to the square
// under the mean of its corners: (floor(mean x / 128), floor(mean z / 128)) as 32-bit whole numbers,
// saturating, NaN as 0. A square's batch copies each vertex it uses once (a vertex used by two
// squares is in both), carries its own copy of the mesh's texture and no matcaps. A triangle naming
// a vertex that doesn't exist is left out. Batches come in square order, x first, then z.
//
// A ground sampled on a height grid (its draw mesh the grid's vertices row by row, two triangles a
// grid square) also gives each square coarser forms: level k keeps every 2^k-th grid point inside
// the square, while the squares along its edges are fans round their middle through every grid
// point of the edge, so a square of any level meets its neighbours of any level along the very same
// segments and no crack can open between them. Each form carries the most that any grid height of
// the square lies off it, so the frame can take the coarsest form whose error it cannot see. Levels
// go on while the spacing is at most half the square's wider side. A terrain-mesh ground has none.

#include "grid/ground.h"
#include "mesh_asset/mesh_data.h"
#include "mesh_asset/mesh_render.h"  // MeshBounds
#include "occlusion/occlusion.h"
#include "renderer/renderer.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace korvale::client {

inline constexpr float map_batch_size = 128.0f;  // metres

struct MapMeshCell {
    std::int32_t x = 0;
    std::int32_t z = 0;
    MeshData mesh;
};

// One coarser form of a square, before upload.
struct MapLevelMesh {
    MeshData mesh;  // its indices: the parts' inner ones, then each edge's at every grid point
    float error = 0.0f;  // metres
    MapFormParts parts;
};

// The coarser forms of one square of a height-grid ground, coarsest last; none for a square the grid
// does not reach or a ground without a height grid (or whose draw mesh is not the grid's).
std::vector<MapLevelMesh> coarser_levels(const grid::Ground& ground, std::int32_t cell_x,
                                         std::int32_t cell_z);

// The split alone, without a device.
std::vector<MapMeshCell> split_map_mesh(const MeshData& ground_mesh);

// The split, uploaded, each batch with its sphere and box around its vertices' bounds.
Result<std::vector<MapMeshBatch>> build_map_mesh_batches(Renderer& renderer, const MeshData& ground_mesh);
// Each batch of a height-grid ground with its coarser forms uploaded (the square found from the
// batch's centre); nothing for other grounds.
Status add_coarser_levels(Renderer& renderer, const grid::Ground& ground, std::vector<MapMeshBatch>& batches);

// Everything of a map's render data that needs no device: the split (the same squares, vertices and
// indices as `split_map_mesh`), each square's coarser forms in the split's order (as `coarser_levels`
// gives them) and the occlusion grid. Made on all cores, the same whatever their number, so that a
// loading thread can make it while the device starts.
struct PreparedMap {
    // One of the meshes: square `cell`'s own (form 0) or its coarser form `form` - 1.
    struct MeshAt {
        std::uint32_t cell = 0;
        std::uint32_t form = 0;
        bool operator==(const MeshAt&) const = default;
    };

    // A coarser form drawn with its square's own vertices: its indices and parts numbered as those.
    struct FormOnSquare {
        std::vector<std::uint32_t> indices;
        MapFormParts parts;
    };

    std::vector<MapMeshCell> cells;
    std::vector<MeshBounds> bounds;                 // per cell, of its own mesh's vertices
    std::vector<std::vector<MapLevelMesh>> levels;  // per cell
    // Per cell and form, the form on its square's vertices when each of its vertices is one of them
    // to the byte and neither carries an image (a form's points are grid points of the square, all
    // but a middle off the grid); the upload gives such a form no vertex buffer of its own.
    std::vector<std::vector<std::optional<FormOnSquare>>> on_square;
    // Per cell, for its own mesh and then each coarser form: the first mesh in that order (cells, then
    // forms) with the very same index list as uploaded (a form on its square's vertices with those
    // indices), itself when none before has it. Squares of one shape have
    // one list, and the upload gives them one index buffer.
    std::vector<std::vector<MeshAt>> same_indices;
    // The coarser forms' vertices for `Renderer::map_forms`, gathered square by square, and per cell
    // and form its parts numbered as those; none for a form that stays with its batch.
    std::vector<MeshVertex> shared_vertices;
    std::vector<std::vector<std::optional<MapFormParts>>> shared_parts;
    bool faces_up = false;                          // a height-grid ground without a texture
    Occlusion occlusion;
};
PreparedMap prepare_map(const grid::Ground& ground);

// The prepared map uploaded into the renderer's batches and occlusion grid, replacing the old ones
// whole; on an error the renderer keeps what it had.
Status upload_map(Renderer& renderer, PreparedMap prepared);

}  // namespace korvale::client
