#pragma once
// The scene of a frame: everything the renderer draws, handed over whole each frame by the game side
// (which builds it from its world) and drawn exactly as given. The renderer reads nothing of the
// game: a record names a mesh-cache slot, an object is an index into the game's object list, and
// the game's choices (what is seen, what casts a shadow and how) arrive as values.
//
// Rules:
// - records come object by object; an object's records and poses are drawn by the scene pass when
//   it is seen (`object_seen`), else only by the shadow passes;
// - a pose is drawn from a private skinned copy of its mesh's render copy, one per (object, pose
//   index, slot), skinned again only when its skin matrices change;
// - a caster's records are its own records [first, end) of `records`; its stencil volumes take the
//   meshes of `stencil_meshes` (a record whose slot is not there casts no volume);
// - meshes of `mesh_uploads` reach the GPU before the frame's draws are made, and after its
//   interface models are prepared, so a model whose mesh arrives in this frame is drawn from the next;
// - `model_meshes` holds one entry per `model_draws` entry; a draw without one draws nothing.
// An empty scene draws the sky of a black environment.

#include "assets/map_asset.h"  // Environment
#include "code/draw_record.h"
#include "math/vec.h"
#include "mesh_asset/mesh_render.h"
#include "occlusion/occlusion_buffer.h"
#include "physics/triangle_tree.h"
#include "renderer/frame_uniforms.h"
#include "renderer/particle_lists.h"
#include "renderer/ui_models.h"
#include "renderer/ui_quads.h"
#include "shadow/shadow_edges.h"
#include "shadow/shadow_settings.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace korvale {

namespace grid {
class Ground;
}  // namespace grid
struct Occlusion;

namespace renderer {

// One posed mesh of an object: the `pose_index`-th pose of object `object`, of the mesh in `mesh`.
struct ScenePose {
    std::uint64_t pose_index = 0;  // within its object
    std::uint32_t object = 0;
    std::uint32_t mesh = 0;  // slot
    Mat4 matrix{1.0f};       // where the posed mesh stands
    std::vector<Mat4> skin_matrices = {};
    std::shared_ptr<const MeshRender> render = {};  // the slot's render copy; none or unskinned: not drawn
    bool stencil = false;  // its object casts a stencil shadow: the posed positions are wanted every frame
};

// An object whose shadow is drawn this frame.
struct SceneCaster {
    Mat4 matrix{1.0f};  // the object's transform
    std::uint32_t object = 0;
    std::uint64_t first_record = 0;  // its own records
    std::uint64_t end_record = 0;
    ShadowSettings settings = {};
    Vec3 box_min{0.0f};  // its local bounds
    Vec3 box_max{0.0f};
    bool moves = false;  // an actor: its shadow is never cached
};

// What a stencil volume needs of one mesh: its shadow edges and the positions they number, in the
// mesh's own space. `edges` shares the mesh that holds all three, so the spans stay good while it lives.
struct StencilMesh {
    std::shared_ptr<const ShadowEdges> edges = {};
    bool render_copy = false;                   // the edges number the render copy's vertices
    std::span<const MeshVertex> vertices = {};  // the render copy's
    std::span<const Triangle> triangles = {};   // otherwise: the collision triangles, three corners each
};

struct Scene {
    // The camera and the light.
    Camera camera = {};
    float far_plane = 1.0f;  // of the world view, metres
    Environment environment = {};
    std::shared_ptr<const grid::Ground> ground = {};  // under blob and silhouette shadows; none: no map

    std::vector<MeshUpload> mesh_uploads = {};

    // The world.
    std::vector<DrawRecord> records = {};
    std::vector<std::uint32_t> record_object = {};  // per record
    std::vector<std::uint8_t> object_seen = {};     // per object of the game's list: 1 seen
    std::vector<ScenePose> poses = {};              // object by object, in pose order
    std::vector<SceneCaster> casters = {};
    std::unordered_map<std::uint32_t, StencilMesh> stencil_meshes = {};  // by slot
    std::optional<OcclusionBuffer> occlusion = {};  // the frame's grid; none hides nothing
    ParticleLists particles = {};

    // The interface.
    UiQuadList low_quads = {};
    UiQuadList window_quads = {};
    std::vector<UiModelDraw> model_draws = {};
    std::vector<UiModelMeshes> model_meshes = {};
};

// The renderer's side of a frame the game builds a scene for.
struct FrameView {
    std::uint32_t low_width = 1;  // the low-resolution target
    std::uint32_t low_height = 1;
    std::uint32_t window_width = 1;  // the surface
    std::uint32_t window_height = 1;
    const Occlusion* map_occlusion = nullptr;  // the map's occlusion grid; none without a map
    double seconds = 0.0;  // since the renderer started: the clock of interface model clips

    // Width over height of the low-resolution target, as the world view-projection takes it.
    float aspect() const { return float(low_width) / float(low_height > 0 ? low_height : 1); }
};

FrameView frame_view(const Renderer& renderer);

// The storage of the last frame's occlusion grid, taken for the next one (empty when none is kept).
std::vector<float> take_grid_cells(Renderer& renderer);

}  // namespace renderer
}  // namespace korvale
