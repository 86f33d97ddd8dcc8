#pragma once
// The world's draw items of a frame: which GPU mesh each of the scene's records and poses draws with
// and at which matrix, the skinned copies of posed meshes, and how the items are packed into the
// instance buffer as one instanced draw per mesh.
//
// Rules:
// - draw items come in this order: the map's batches (inside the view up to the far plane and not
//   hidden by the scene's occlusion grid, each in the coarsest form whose difference from the full
//   ground stays below a pixel, a full mesh only in the rows the view meets, a coarser form with
//   each edge at the finer level of its own and the neighbour's across it, or its own beside a
//   neighbour not drawn; the forms held in the map's shared buffer all in one item after the
//   other batches), the seen objects' items, the shadow-only items; the
//   scene pass draws the first `seen_count`, the shadow passes draw the rest as well;
// - a pose is skinned and its copy's vertices written only when its skin matrices changed (every
//   frame skinned, still written only on change, when its object casts a stencil shadow);
// - the skinned-copy cache keeps each entry's last use and drops entries unused for 300 frames,
//   so GPU memory does not grow with every actor that ever came into view;
// - a record whose mesh slot has no GPU mesh, or a pose whose mesh has no skinned render copy, is
//   not drawn.

#include "assets/map_asset.h"  // Environment
#include "math/vec.h"
#include "renderer/frame_uniforms.h"
#include "renderer/renderer.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace korvale {

struct DrawItem {
    renderer::MeshRef mesh = {};  // a mesh that was there when the item was made
    Mat4 matrix{1.0f};
    // The run of the mesh's indices that the scene pass draws; a count of 0 draws them all. With
    // `frame_indices` the run is of the frame's ground indices instead (over the mesh's vertices).
    std::uint32_t first_index = 0;
    std::uint32_t index_count = 0;
    bool frame_indices = false;
};

// The world positions of one posed mesh of an object with a stencil shadow.
struct SkinnedPart {
    std::uint32_t object = 0;
    std::uint32_t mesh = 0;  // slot
    std::vector<Vec3> positions = {};
};

struct DrawItems {
    std::vector<DrawItem> items;
    std::vector<std::vector<std::uint32_t>> object_items;  // per object: its draw item indices
    std::vector<SkinnedPart> skinned_parts;  // of objects with a stencil shadow, in skinning order
    std::uint64_t seen_count = 0;            // items drawn by the scene pass: the first ones
    // The coarser ground forms of this frame, each with its edges as coarse as its neighbours allow.
    std::vector<std::uint32_t> ground_indices;
};

namespace renderer {

struct Scene;

inline constexpr std::uint64_t skinned_instance_frames = 300;

// How far a map batch's coarser form may lie off the full ground, and how wide its spacing may be,
// in pixels of the low-resolution target at the nearest point of the batch's box.
inline constexpr float map_level_error_pixels = 4.0f;
inline constexpr float map_level_spacing_pixels = 16.0f;

// The share of a surface's own colour left through the fog at `distance` metres, as the scene shader
// fogs it: 1 up to the fog start, 0.1 at the fog end, 0.03 at three times the fog end.
float fog_clear(float distance, const Environment& environment);

// The coarsest form of `batch` (0 the full mesh) that keeps within both limits as seen by `view`, its
// height error weighed by what the fog leaves of it.
std::uint32_t map_batch_level(const MapMeshBatch& batch, const CullView& view,
                              const Environment& environment);

struct IndexRun {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};

// The indices of a height-grid batch's full mesh (`index_count` of them) that `view` can see. That
// mesh holds the batch's grid squares row by row along z, x inner, two triangles a square, so the
// rows whose slab of the batch's box meets the view are one run. All of them when the count is not
// that of whole rows of the box (or the batch has no coarser forms: not a grid's); none when no slab
// is seen.
std::optional<IndexRun> seen_rows(const MapMeshBatch& batch, std::uint64_t index_count, const CullView& view);

// Skinning (with the uploads of changed copies), the map's batches and the draw items of the scene,
// culled by `view` (whose far limit the batches widen to the scene's far plane).
DrawItems build_draw_items(Renderer& renderer, const Scene& scene, const CullView& view);

// The upload of the instance buffer: grown to the next power of two when too small, seen items
// grouped by mesh in order of first appearance (one `DrawBatch` each, drawing the index run of its
// first item: only a map batch's item, never two of one mesh, has a run), then the shadow-only items;
// one queue write of every matrix. When the buffer cannot grow the frame has no batches and no
// instances (nothing of the world is drawn rather than last frame's batches) and the error is returned.
Status upload_instances(Renderer& renderer, const DrawItems& items);

}  // namespace renderer
}  // namespace korvale
