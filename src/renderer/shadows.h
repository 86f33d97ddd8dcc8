#pragma once
// Shadows of world objects with a Shadow module, made once a frame on the CPU: blob and silhouette
// decals (copies of the terrain triangles under an object, darkening only the ground), the
// silhouette masks they sample (the object drawn from the light into a small texture), and
// stencil volumes (the object's triangles extruded away from the light, counted with the depth-fail
// rule). Objects that never move keep their shadow in a cache by object index, rebuilt only when
// their records, settings or the light change; an entry whose object was not looked up in a frame
// is dropped.
//
// Every darkening writes the light it leaves into the alpha of "low_color", keeping the least; the
// apply draw or the blur then multiplies the colour by it.
//
// Rules:
// - the light never stands lower than L.y = 0.25 (about 14.5 degrees); straight down above L.y 0.999;
// - a stencil caster further than 120 m from the eye is drawn as a silhouette, kept in the cache like
//   any other when it does not move;
// - a stencil part whose edges name a vertex its positions don't cover is skipped whole: an own
//   part takes its positions from the source its edges were built from (the render copy, when the
//   mesh keeps one, else the collision triangle corners);
// - no shadow without ground below for blobs and silhouettes; nothing is reported.

#include "code/draw_record.h"
#include "math/vec.h"
#include "renderer/draw_items.h"  // DrawItems, SkinnedPart
#include "shadow/shadow_settings.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace korvale {

class OcclusionBuffer;
namespace grid {
class Ground;
}  // namespace grid
namespace renderer {
struct Scene;
struct StencilMesh;
}  // namespace renderer

struct DecalVertex {
    Vec3 position{0.0f};     // world space
    glm::vec2 uv{0.0f};
    glm::vec4 params{0.0f};  // darkness here, blob softness, 0 blob / 1 silhouette, blur in uv units
};
static_assert(sizeof(DecalVertex) == 36);

struct DecalRun {
    std::uint32_t first = 0;
    std::uint32_t end = 0;                  // exclusive
    std::optional<std::uint64_t> mask = {};  // a `MaskRequest` of the same geometry

    bool operator==(const DecalRun&) const = default;
};

struct MaskRequest {
    Mat4 light{1.0f};  // projection x view of the light camera
    std::uint64_t caster = 0;  // the object index
    std::vector<std::uint64_t> items = {};  // the object's draw items this frame
    std::uint32_t resolution = 128;
    bool cached = false;  // the mask texture already holds this outline
};

struct VolumeRun {
    std::uint32_t first = 0;  // indices
    std::uint32_t end = 0;    // exclusive
    float darkness = 0.0f;

    bool operator==(const VolumeRun&) const = default;
};

struct DarkenVertex {
    glm::vec2 position{0.0f};  // clip space
    float darkness = 0.0f;
};
static_assert(sizeof(DarkenVertex) == 12);

struct ShadowGeometry {
    std::vector<DecalVertex> decals = {};
    std::vector<DecalRun> runs = {};
    std::vector<MaskRequest> masks = {};
    std::vector<Vec3> volume_vertices = {};
    std::vector<std::uint32_t> volume_indices = {};
    std::vector<VolumeRun> volume_runs = {};

    // Another geometry's lists after these ones, its indices, runs and mask numbers moved along.
    // `cached` is the flag its mask request gets.
    void append(const ShadowGeometry& other, bool cached);
    bool has_shadows() const { return !decals.empty() || !volume_runs.empty(); }
};

struct ShadowCacheEntry {
    std::vector<DrawRecord> records = {};
    ShadowGeometry geometry = {};
    ShadowSettings settings = {};
    Vec3 light{0.0f};
    bool silhouette = false;  // a stencil caster's silhouette (beyond the reach) rather than its volume
};
using ShadowCache = std::unordered_map<std::uint32_t, ShadowCacheEntry>;

namespace shadow {

inline constexpr float stencil_reach = 120.0f;  // metres from the eye
inline constexpr float lowest_light_y = 0.25f;
inline constexpr float decal_lift = 0.04f;     // metres above the ground
inline constexpr float near_cap_offset = 0.03f;  // metres away from the light

// L, pointing from the ground towards the light.
Vec3 light_direction(Vec3 sun_dir, const ShadowSettings& settings);

struct CasterBounds {
    Vec3 centre{0.0f};
    float radius = 0.0f;
    float footprint = 0.0f;
    Vec3 origin{0.0f};
};
CasterBounds caster_bounds(const Mat4& m, Vec3 box_min, Vec3 box_max);

// Calls `emit` with the corners of every terrain triangle under [x0, x1] x [z0, z1].
void gather_ground(const grid::Ground& ground, float x0, float x1, float z0, float z1,
                   const std::function<void(Vec3, Vec3, Vec3)>& emit);

void blob_decal(const grid::Ground& ground, Vec3 origin, float footprint, const ShadowSettings& settings,
                ShadowGeometry& out);
void silhouette_decal(const grid::Ground& ground, std::uint64_t caster, Vec3 centre, float radius, Vec3 light,
                      const ShadowSettings& settings, std::span<const std::uint32_t> items,
                      ShadowGeometry& out);

// The light camera of a silhouette: orthographic, 1.15 radii each way, from 2.3 radii up the light.
Mat4 light_matrix(Vec3 centre, float radius, Vec3 light);

// The volume of one caster from its own parts (records) and its skinned parts, with the meshes of
// `meshes` (by slot; a part whose slot is missing casts nothing).
using StencilMeshes = std::unordered_map<std::uint32_t, renderer::StencilMesh>;
void stencil_volumes(std::span<const DrawRecord> records, const StencilMeshes& meshes,
                     std::span<const SkinnedPart* const> skinned, Vec3 light, const ShadowSettings& settings,
                     ShadowGeometry& out);

std::vector<DarkenVertex> darken_triangles(std::span<const VolumeRun> runs);

// Groups of consecutive runs drawn as one: [first run, end run).
struct RunGroup {
    std::size_t first = 0;
    std::size_t end = 0;
};
std::vector<RunGroup> decal_groups(std::span<const DecalRun> runs);
std::vector<RunGroup> volume_groups(std::span<const VolumeRun> runs);

// Whether a volume whose vertices lie in [lo, hi] can touch the stencil of `view`: false only when
// the whole box is outside one of its side or near planes, where every triangle of it is clipped
// away (and so leaves every count as it was).
bool volume_may_be_seen(const CullView& view, Vec3 lo, Vec3 hi);

// The volume runs in order of darkness (equal ones keeping their order), each run's indices moved
// with it, so that runs of one darkness share a group. The darkening keeps the least light, so the
// order of the groups leaves the picture as it was.
void sort_volumes(ShadowGeometry& geometry);

// Leaves out the decal runs whose vertices' box `view` cannot see or `grid` (when given) hides, the
// kept ones' vertices moved together in order. Decals test depth and write none, so a run wholly
// outside or wholly behind what is drawn changes no pixel. The mask requests stay as they are.
void cull_decals(ShadowGeometry& geometry, const CullView& view, const OcclusionBuffer* grid);

// The whole preparation of a frame: every caster of the scene in order, through `cache`, into
// `out`, with the scene's ground, sun and eye; `items` holds each object's draw items and the
// frame's skinned parts. With `view`, a caster's volume that cannot touch it, and decals it cannot
// show, are left out; the volumes come sorted by darkness.
void prepare(const renderer::Scene& scene, const DrawItems& items, ShadowCache& cache, ShadowGeometry& out,
             const CullView* view = nullptr);

}  // namespace shadow
}  // namespace korvale

namespace korvale {

// A silhouette mask texture of one caster, kept across frames.
struct MaskTexture {
    gpu::Texture texture;
    gpu::TextureView view;
    gpu::BindGroup bind_group;  // "shadow_mask_bg": the view at binding 0 of the texture layout
    std::uint32_t resolution = 0;
    bool needs_drawing = true;
};

// What the renderer keeps of shadows across frames.
struct ShadowState {
    ShadowCache cache;
    std::unordered_map<std::uint64_t, MaskTexture> masks;  // by caster id
};

namespace shadow {

// With the frame's uploads: model slots for the requests' light matrices, and a mask texture per request
// (kept when its resolution holds, drawn again unless the request is cached).
Status update_masks(Renderer& renderer, ShadowState& state, std::span<const MaskRequest> requests);
// Whether request `index` has a texture that must be drawn this frame.
bool mask_needs_drawing(const ShadowState& state, const MaskRequest& request);
// One "shadow_mask_pass" for request `index`: the caster's draw items from the light.
void mask_pass(Renderer& renderer, const ShadowState& state, gpu::CommandEncoder& encoder,
               std::span<const MaskRequest> requests, std::uint64_t index, const DrawItems& items);
// Inside the open scene pass, in this order.
void draw_decals(Renderer& renderer, const ShadowState& state, gpu::RenderPass& pass, const ShadowGeometry& geometry);
void draw_volumes(Renderer& renderer, gpu::RenderPass& pass, const ShadowGeometry& geometry);
void draw_apply(Renderer& renderer, gpu::RenderPass& pass);
// One of the two "shadow_blur_pass"es: across into "shadow_soft" (step 0), down into "low_color" (1).
void blur_pass(Renderer& renderer, gpu::CommandEncoder& encoder, int step);

}  // namespace shadow
}  // namespace korvale
