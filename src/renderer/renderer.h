#pragma once
// The renderer's lasting GPU objects: everything the client draws with, made once at start-up in a
// fixed order (vertex layouts, `Globals`, bind group layouts, uniform buffers, shader modules,
// pipeline layouts, pipelines, samplers, default textures, the low-resolution targets, the instance
// buffer, the model slots and the frame's stream buffers), then changed only where the rules below
// say so.
//
// The world is drawn into a small colour target of fixed height (the low-resolution frame,
// rgba8unorm, with a depth24plus-stencil8 depth target) and scaled up to the window at the end of a
// frame. Every pipeline drawing into it uses those two formats.
//
// What is replaced, and when (a replaced object is dropped once nothing refers to it):
// - `RenderTargets`: on a resize, a change of render height and a change of texture filter;
// - the upscale sampler and the mesh sampler bind group: on a change of texture filter;
// - `InstanceBuffer` and `ModelSlots`: when a frame needs more room (`grow`), to the smallest power
//   of two not below the need;
// - the GPU mesh table: one optional `GpuMesh` per mesh-cache slot, an upload replacing the slot's
//   previous one (the table never holds more entries than the cache has slots);
// - the map's batches and occlusion grid: replaced whole on a map change.
//
// Both sides of the targets are clamped to the device's largest 2D texture side, so no render
// height or window size can make target creation fail.
// Main thread only.

#include "assets/project_settings.h"  // TextureFilter and the render settings
#include "base/result.h"
#include "math/vec.h"
#include "mesh_asset/mesh_data.h"
#include "occlusion/occlusion.h"
#include "platform/gpu/gpu.h"
#include "renderer/gpu_init.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace korvale {

namespace grid {
class Ground;
}  // namespace grid
struct BakedImage;
struct ShadowState;
struct UiModelState;

// The per-frame uniform block of the world's shaders (std140, 240 bytes).
struct Globals {
    Mat4 view_proj{1.0f};
    Mat4 inv_view_proj{1.0f};
    glm::vec4 cam_pos{0.0f};    // xyz
    glm::vec4 sun_dir{0.0f};    // xyz, towards the sun, unit length
    glm::vec4 sun_color{0.0f};  // rgb
    glm::vec4 ambient{0.0f};    // rgb
    glm::vec4 fog_color{0.0f};  // rgb; the sky's colour at the horizon too
    glm::vec4 sky_top{0.0f};    // rgb
    glm::vec4 fog{0.0f};        // fog start, fog end, 1 with the colour dither on, ao strength
};
static_assert(sizeof(Globals) == 240);
static_assert(offsetof(Globals, view_proj) == 0 && offsetof(Globals, inv_view_proj) == 64);
static_assert(offsetof(Globals, cam_pos) == 128 && offsetof(Globals, sun_dir) == 144);
static_assert(offsetof(Globals, sun_color) == 160 && offsetof(Globals, ambient) == 176);
static_assert(offsetof(Globals, fog_color) == 192 && offsetof(Globals, sky_top) == 208);
static_assert(offsetof(Globals, fog) == 224);

// One mesh's GPU copies (see `GpuMesh::upload`).
class Renderer;
struct GpuMesh {
    gpu::Buffer vbuf;                          // vertex count x 56 bytes; vertex and copy destination
    gpu::Buffer ibuf;                          // u32 indices; index
    std::optional<gpu::BindGroup> bind_group;  // "mesh_bg": only with a texture or matcaps image
    std::uint64_t index_count = 0;

    // The GPU copies of a loaded mesh; the missing image of a textured or matcapped mesh is the
    // renderer's white texture or black matcaps, and a mesh with neither draws with the default
    // "mesh_bg". An image with a zero side counts as absent.
    static Result<GpuMesh> upload(Renderer& renderer, const MeshData& mesh);
    // The same from the parts of a mesh (the mesh cache's render copy holds them apart).
    static Result<GpuMesh> upload(Renderer& renderer, std::span<const MeshVertex> vertices,
                                  std::span<const std::uint32_t> indices, const MeshImage* texture,
                                  const MeshImage* matcaps);
    // The same, drawing with the index buffer of `same_indices`, a mesh whose index list is this
    // mesh's: the buffer is shared, not copied.
    static Result<GpuMesh> upload(Renderer& renderer, const MeshData& mesh, const GpuMesh& same_indices);
    // A mesh drawn with the vertex buffer of `same_vertices`, a mesh without images, and `indices`:
    // the index buffer of `same_indices` when given, a mesh whose index list is `indices`.
    static Result<GpuMesh> upload_on(Renderer& renderer, const GpuMesh& same_vertices,
                                     std::span<const std::uint32_t> indices, const GpuMesh* same_indices);
};

namespace renderer {

struct Scene;

// One posed instance of a skinned mesh of the world: which pose of which object, and its mesh slot.
struct SkinnedKey {
    std::uint64_t pose_index = 0;  // within its object
    std::uint32_t object = 0;
    std::uint32_t mesh = 0;  // slot
    auto operator<=>(const SkinnedKey&) const = default;
};

// Which GPU mesh a draw uses, named by where the renderer keeps it rather than by its address. The
// places move while a frame is prepared: the interface models are prepared before the frame's mesh
// uploads grow the mesh table, skinned copies are made as they are met and a map change replaces the
// batches. So draw lists hold these and the passes look them up (`Renderer::find_mesh`) as they
// record; one whose mesh has gone meanwhile finds none and is not drawn.
struct MeshRef {
    enum class Store : std::uint8_t {
        none,
        slot,        // `index`: a mesh-cache slot of the GPU mesh table
        map_batch,   // `index`: one of the map's batches
        posed,       // `posed`: the world's skinned instance of that key
        ui_skinned,  // `index`: the skinned copy of that position in `Renderer::ui_model_state`
        map_forms,   // the map's shared coarser forms (`Renderer::map_forms`)
    };
    Store store = Store::none;
    std::uint32_t index = 0;
    SkinnedKey posed = {};
    std::uint32_t level = 0;  // `map_batch`: 0 the batch's own mesh, k its k-th coarser form

    static MeshRef of_slot(std::uint32_t slot) { return {.store = Store::slot, .index = slot}; }
    static MeshRef of_map_batch(std::uint32_t batch, std::uint32_t level = 0) {
        return {.store = Store::map_batch, .index = batch, .level = level};
    }
    static MeshRef of_posed(SkinnedKey key) { return {.store = Store::posed, .posed = key}; }
    static MeshRef of_ui_skinned(std::uint32_t k) { return {.store = Store::ui_skinned, .index = k}; }
    static MeshRef of_map_forms() { return {.store = Store::map_forms}; }
    auto operator<=>(const MeshRef&) const = default;
};

}  // namespace renderer

// A coarser form's indices by part: `inner` holds every triangle off the square's four edges; `edges`
// per edge (x low, z high, x high, z low) the triangles along it with the edge's points every 2^e
// grid points, e = 0 (every grid point, as the full mesh has them) up to the form's level. A square
// meets its neighbour without a crack where both draw the shared edge at the same e: the finer form's
// level at most. Empty for a form that has none (its mesh's indices are drawn whole).
struct MapFormParts {
    std::vector<std::uint32_t> inner = {};
    std::array<std::vector<std::vector<std::uint32_t>>, 4> edges = {};

    bool empty() const { return edges[0].empty(); }
    // `inner`, then each edge at its `edge_levels` entry (clamped to the coarsest there is).
    void append(const std::array<std::uint32_t, 4>& edge_levels, std::vector<std::uint32_t>& out) const;
};

// A coarser form of a map batch: the square's ground at a wider spacing inside; the mesh keeps its
// edges at the full spacing so that it meets a neighbour of any form without a crack, and its parts
// let a frame draw an edge as coarse as the neighbour across it allows.
struct MapBatchLevel {
    GpuMesh mesh;
    float error = 0.0f;  // metres: the most any height of the full mesh lies off this form
    MapFormParts parts = {};
    // The same parts numbered as the vertices of `Renderer::map_forms`, which holds this form's
    // vertices too; empty when it does not. A frame draws every form shown from there in one draw.
    MapFormParts shared = {};
};

// One 128 m square of the map's ground, with its bounding sphere, and for a height-grid ground its
// coarser forms (each twice the spacing of the one before) with its box, by which the frame picks one.
struct MapMeshBatch {
    GpuMesh mesh;
    Vec3 centre{0.0f};
    float radius = 0.0f;
    std::vector<MapBatchLevel> coarser = {};
    Vec3 box_min{0.0f};
    Vec3 box_max{0.0f};
    // Every triangle turns counter-clockwise seen from above and the ground has no texture (nor
    // shine): drawn with "scene_ground", which culls back faces.
    bool faces_up = false;
};

namespace renderer {

// Vertex buffer layouts of the pipelines.
gpu::VertexBufferLayout mesh_vertex_layout();        // `MeshVertex`, 56 bytes, locations 0-4, 9, 10
gpu::VertexBufferLayout mesh_instance_layout();      // 64 bytes per instance, locations 5-8
gpu::VertexBufferLayout ui_model_instance_layout();  // 96 bytes per instance, 5-8, 11 look, 12 glow
gpu::VertexBufferLayout ui_vertex_layout();          // 36 bytes
gpu::VertexBufferLayout decal_vertex_layout();       // 36 bytes
gpu::VertexBufferLayout volume_vertex_layout();      // 12 bytes
gpu::VertexBufferLayout darken_vertex_layout();      // 12 bytes
gpu::VertexBufferLayout particle_instance_layout();  // 80 bytes per instance, locations 0-4

inline constexpr gpu::TextureFormat low_color_format = gpu::TextureFormat::rgba8unorm;
inline constexpr gpu::TextureFormat low_depth_format = gpu::TextureFormat::depth24plus_stencil8;
inline constexpr std::uint32_t default_render_height = 360;
inline constexpr std::uint32_t min_target_height = 16;
inline constexpr std::uint32_t max_blur_radius = 8;

struct TargetSize {
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    bool operator==(const TargetSize&) const = default;
};
// height = max(render height, 16); width = round(height x window width / max(window height, 1)) in
// 32-bit floats, saturating, at least 1; both then at most `max_side`.
TargetSize target_size(std::uint32_t window_width, std::uint32_t window_height, std::uint32_t render_height,
                       std::uint32_t max_side);

// The samplers' descriptors.
gpu::SamplerDesc texture_sampler_desc(TextureFilter filter);  // "texture_filter"
gpu::SamplerDesc mesh_sampler_desc(bool linear);              // "mesh_sampler"
gpu::SamplerDesc ui_smooth_sampler_desc();                    // "ui_smooth"

// The blur radius in low-resolution pixels for a `shadow_softness`.
float blur_radius(std::uint32_t shadow_softness);

// The smallest power of two not below `need` (1 for 0); saturates at 2^63.
std::uint64_t grown_capacity(std::uint64_t need);

}  // namespace renderer

// A buffer rewritten every frame from the start, replaced by a larger one only when this frame's
// data no longer fits. Made empty at start-up; the frame render writes and binds it.
struct GrowBuffer {
    std::string label = {};
    gpu::BufferUsage usage = gpu::BufferUsage::none;
    std::optional<gpu::Buffer> buffer = {};  // none before the first non-empty write
    std::uint64_t capacity = 0;              // bytes
    std::uint64_t used = 0;                  // bytes of this frame's data

    // This frame's bytes: the used length becomes their count; with none nothing else happens (the
    // buffer stays, `slice` gives none). A buffer too small (or none) is replaced by one of the next
    // power of two with the usage plus copy destination; then one queue write at offset 0.
    Status write(gpu::Device& device, gpu::Queue& queue, std::span<const std::uint8_t> bytes);

    struct Slice {
        const gpu::Buffer* buffer = nullptr;
        std::uint64_t offset = 0;  // bytes
        std::uint64_t size = 0;    // bytes
    };
    // The used part [0, used) for binding; none without a buffer or with nothing used.
    std::optional<Slice> slice() const;
};

namespace renderer {

// What the last recorded frame handed the driver: render passes begun, draws and the triangles they
// submit (instances included; before the driver's clipping). Benchmarks and the frame's tests read it.
struct FrameCounts {
    std::uint64_t passes = 0;
    std::uint64_t draws = 0;
    std::uint64_t triangles = 0;

    // One draw of a triangle list of `vertices` vertices (or indices) and `instances` instances.
    void draw(std::uint64_t vertices, std::uint64_t instances = 1) {
        ++draws;
        triangles += vertices / 3 * instances;
    }
};

// Failures of the frame's GPU work that may recur every frame, printed as "render: {}" when they
// start and again only after a frame without them, so a lasting one does not flood standard error at
// the frame rate.
class ProblemLog {
public:
    // Starts a frame: what the frame before reported becomes what has been said.
    void begin_frame();
    // A failed `status` of the step `what` (a short name: "instances", "ui_quads"); success says nothing.
    void note(std::string_view what, const Status& status);

private:
    std::set<std::string, std::less<>> said_;
    std::set<std::string, std::less<>> this_frame_;
};

}  // namespace renderer

// The "instances" vertex buffer: one model matrix (64 bytes) per instance.
struct InstanceBuffer {
    gpu::Buffer buffer;
    std::uint64_t capacity = 0;  // instances
    std::vector<Mat4> matrices = {};         // this frame's instances, staged for the write
    std::vector<std::uint32_t> by_item = {};  // this frame's instance of each draw item

    static constexpr std::uint64_t initial_capacity = 1024;
    static Result<InstanceBuffer> make(gpu::Device& device, std::uint64_t capacity);
    // The bytes [first x 64, end x 64) holding instances [first, end).
    GrowBuffer::Slice slice(std::uint64_t first, std::uint64_t end) const;
};

// The "model_slots" uniform buffer: per-draw 4 x 4 matrices addressed by dynamic offsets through one
// bind group, each slot padded to the device's uniform offset alignment and never below 64 bytes.
struct ModelSlots {
    gpu::Buffer buffer;
    gpu::BindGroup bind_group;  // "model_bg": 64 bytes from offset 0, moved by the dynamic offset
    std::uint64_t capacity = 0;  // slots
    std::uint64_t slot_size = 64;  // bytes

    static constexpr std::uint64_t initial_capacity = 16;
    static Result<ModelSlots> make(gpu::Device& device, const gpu::BindGroupLayout& model_bgl,
                                   std::uint64_t capacity);
};

// The low-resolution targets and what binds them.
struct RenderTargets {
    gpu::TextureView low_color;
    gpu::TextureView low_depth;  // depth aspect only
    gpu::BindGroup blit_bg;      // low_color with the upscale sampler
    gpu::TextureView shadow_soft;
    gpu::BindGroup shadow_blur_across;  // low_color, the depth view, "shadow_blur_params"
    gpu::BindGroup shadow_blur_down;    // shadow_soft, the depth view, the same buffer
    gpu::Texture low_depth_texture;
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    // Kept for draws into the targets and for readback.
    gpu::Texture low_color_texture;
    gpu::Texture shadow_soft_texture;
    gpu::TextureView low_depth_stencil;  // both aspects, for render passes
};

struct BindGroupLayouts {
    gpu::BindGroupLayout globals;      // "globals_bgl"
    gpu::BindGroupLayout model;        // "model_bgl"
    gpu::BindGroupLayout blit;         // "blit_bgl"
    gpu::BindGroupLayout texture;      // "texture_bgl"
    gpu::BindGroupLayout mesh;         // "mesh_bgl"
    gpu::BindGroupLayout sampler;      // "sampler_bgl"
    gpu::BindGroupLayout shadow_blur;  // "shadow_blur_bgl"
};

struct PipelineLayouts {
    gpu::PipelineLayout scene, sky, blit, ui, decal, mask, shadow, shadow_blur, particle;
};

struct Pipelines {
    gpu::RenderPipeline scene, ui_model, sky, blit;
    gpu::RenderPipeline scene_ground;  // "scene" culling back faces, for a plain ground of a height grid
    // Low target with alpha blending, low with interface additive, surface format with alpha
    // blending, surface format with interface additive.
    std::array<gpu::RenderPipeline, 4> ui;
    gpu::RenderPipeline shadow_decal, shadow_mask, shadow_volume, shadow_darken, shadow_apply;
    gpu::RenderPipeline shadow_blur_across, shadow_blur_down;
    gpu::RenderPipeline particles_dithered, particles_alpha, particles_additive;
};

struct ShaderModules {
    gpu::ShaderModule scene, blit, ui, shadow, shadow_mask, shadow_blur, particles;
};

// The blends of the pipelines.
namespace renderer {
enum class Blend : std::uint8_t {
    opaque,
    alpha,            // colour: src x src alpha + dst x (1 - src alpha); alpha: src + dst x (1 - src alpha)
    ui_additive,      // colour: src x src alpha + dst; alpha: dst
    additive,         // src + dst
    least_light,      // min(src, dst)
    times_dst_alpha,  // colour: dst x dst alpha; alpha: src
    times_src,        // colour: dst x src; alpha: src
};
std::optional<gpu::BlendState> blend_state(Blend blend);

// What start-up needs of the device and the surface, checked before anything is made: a colour
// surface format ("the surface format {} is not a colour format"), three bind groups a pipeline
// ("the device allows {} bind groups, the renderer needs 3") and a uniform offset alignment that is a
// power of two ("the uniform offset alignment {} is not a power of two"), in that order.
Status validate_start_up(const gpu::Limits& limits, const gpu::SurfaceConfiguration& surface);

// How a frame ended: drawn and presented; nothing drawn and the surface configured again (outdated
// or lost); nothing drawn and a surface error printed; nothing drawn for want of a surface.
enum class FrameOutcome : std::uint8_t { drawn, reconfigured, reported, no_surface };
}  // namespace renderer

class Renderer {
public:
    // Makes every lasting object for a surface of `surface.format` at `surface`'s size. A context
    // without a surface (offscreen) is allowed: `apply_settings` then changes no present mode.
    static Result<Renderer> create(renderer::GpuContext gpu, gpu::SurfaceConfiguration surface,
                                   bool wait_after_present = false);

    // The "render settings" stage: render height (targets again), vsync (the present mode), the
    // texture filter (upscale sampler, mesh sampler bind group, targets again) and the blur radius,
    // in that order; each only when it differs from what is in force.
    Status apply_settings(const ProjectSettings& settings);
    // A resize of the window: the targets again at the render height in force.
    Status resize(std::uint32_t window_width, std::uint32_t window_height);

    // Room for at least `instances` instances and `slots` model slots.
    Status grow_instances(std::uint64_t instances);
    Status grow_model_slots(std::uint64_t slots);

    // A new map: its ground's batches (from the ground's draw mesh) and occlusion grid replace the
    // old ones whole.
    Status set_map(const grid::Ground& ground);

    // Puts a GPU mesh into slot `slot` of the table (growing it with empty entries).
    void set_gpu_mesh(std::uint32_t slot, GpuMesh mesh);
    // The GPU mesh a draw names, as the renderer holds it now; none when it is not (or no longer)
    // there. The address is good until the renderer's meshes next change.
    const GpuMesh* find_mesh(const renderer::MeshRef& ref) const;

    // One frame of `scene` (frame.h): every problem goes to standard error.
    void render_frame(renderer::Scene scene, const ProjectSettings& settings);

    // The pieces the Part's interfaces name.
    Result<gpu::RenderPipeline> create_pipeline(std::string_view label, const gpu::PipelineLayout& layout,
                                                const gpu::ShaderModule& module, std::string_view vertex_entry,
                                                std::string_view fragment_entry,
                                                std::vector<gpu::VertexBufferLayout> vertex_buffers,
                                                std::optional<gpu::DepthStencilState> depth_stencil,
                                                gpu::ColorTargetState target, gpu::CullMode cull = gpu::CullMode::none);
    Result<gpu::RenderPipeline> create_low_res_pipeline(std::string_view label, std::string_view fragment_entry,
                                                        bool depth_write, renderer::Blend blend);
    Result<gpu::RenderPipeline> create_ui_pipeline(gpu::TextureFormat format, renderer::Blend blend);
    static Result<gpu::Sampler> create_texture_sampler(gpu::Device& device, TextureFilter filter);
    static Result<gpu::Sampler> create_mesh_sampler(gpu::Device& device, bool linear);
    static Result<gpu::BindGroup> mesh_sampler_bind_group(gpu::Device& device, const gpu::BindGroupLayout& layout,
                                                          const gpu::Sampler& sampler);
    // The view of a 1 x 1 texture of (v, v, v, 255).
    static Result<gpu::TextureView> solid_texture(gpu::Device& device, gpu::Queue& queue, std::uint8_t v);
    // Uploads an image and returns its "mesh_texture_bg" on "texture_bgl".
    static Result<gpu::BindGroup> mesh_texture_bind_group(gpu::Device& device, gpu::Queue& queue,
                                                          const gpu::BindGroupLayout& layout, const MeshImage& image);
    // A new "mesh_texture" holding the image (its sides raised to 1; an image with a zero side or
    // too few pixels is refused) and its default view.
    static Result<gpu::TextureView> upload_image(gpu::Device& device, gpu::Queue& queue, const MeshImage& image);
    static Result<gpu::BindGroup> mesh_bind_group(gpu::Device& device, const gpu::BindGroupLayout& layout,
                                                  const gpu::TextureView& texture, const gpu::TextureView& matcaps);
    Result<RenderTargets> create_render_targets(std::uint32_t window_width, std::uint32_t window_height,
                                                std::uint32_t render_height);

    renderer::GpuContext gpu;
    gpu::SurfaceConfiguration surface_config;
    bool wait_after_present = false;

    BindGroupLayouts layouts;
    gpu::Buffer globals;             // "globals", 240 bytes
    gpu::BindGroup globals_bg;       // "globals_bg"
    gpu::Buffer ui_globals;          // "ui_globals", 240 bytes
    gpu::BindGroup ui_globals_bg;    // "ui_globals_bg"
    gpu::Buffer shadow_blur_params;  // 16 bytes: radius, 0, 0, 0
    ShaderModules shaders;
    PipelineLayouts pipeline_layouts;
    Pipelines pipelines;

    gpu::BindGroup linear_sampler_bg;   // "texture_filter" of Bilinear (also the mask sampler)
    gpu::BindGroup nearest_sampler_bg;  // "texture_filter" of Nearest
    gpu::BindGroup ui_smooth_bg;        // "ui_smooth"
    gpu::BindGroup mesh_sampler_bg;     // "mesh_sampler", its flag following the texture filter
    gpu::Sampler upscale_sampler;       // "texture_filter" following the texture filter

    gpu::BindGroup default_texture_bg;  // "mesh_texture_bg" of one white pixel on "texture_bgl"
    gpu::TextureView white;
    gpu::TextureView black;
    gpu::BindGroup default_mesh_bg;  // "mesh_bg" of (white, black)

    RenderTargets targets;
    InstanceBuffer instances;
    ModelSlots model_slots;
    GrowBuffer particle_stream{"particles", gpu::BufferUsage::vertex};
    GrowBuffer ground_indices{"ground_indices", gpu::BufferUsage::index};  // this frame's coarser ground forms
    GrowBuffer shadow_decals{"shadow_decals", gpu::BufferUsage::vertex};
    GrowBuffer shadow_volume_verts{"shadow_volume_verts", gpu::BufferUsage::vertex};
    GrowBuffer shadow_volume_indices{"shadow_volume_indices", gpu::BufferUsage::index};
    GrowBuffer shadow_darken{"shadow_darken", gpu::BufferUsage::vertex};
    GrowBuffer ui_models{"ui_models", gpu::BufferUsage::vertex};

    std::vector<std::optional<GpuMesh>> gpu_meshes;  // by mesh-cache slot
    std::vector<MapMeshBatch> map_batches;           // the map's ground in 128 m squares
    // The vertices of the map batches' coarser forms from `client::shared_form_level` up, in one
    // vertex buffer (its index count 0: only the frame's ground indices draw it); replaced with them.
    std::optional<GpuMesh> map_forms;
    std::optional<Occlusion> occlusion;              // the map's occlusion grid
    std::vector<float> spare_grid_cells;             // the last frame's occlusion grid storage

    // What is in force.
    std::uint32_t render_height = renderer::default_render_height;
    TextureFilter texture_filter = TextureFilter::Nearest;
    float blur_radius = 0.0f;

    // --- kept across frames by the frame render ---
    // A texture made from a shared image, found by the image's identity; the entry keeps a share of
    // the image so the identity is not reused while it lives.
    struct CachedTexture {
        std::shared_ptr<const void> image;
        gpu::BindGroup bind_group;
        std::uint64_t last_use = 0;  // frame counter
    };
    std::uint64_t frame_counter = 0;  // raised once a frame, before the particle textures
    Mat4 view_projection{1.0f};       // this frame's world view-projection
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();  // clip time of interface models
    double last_wait_ms = 0.0;         // the wait after the last present, with the switch on
    renderer::FrameOutcome last_outcome = renderer::FrameOutcome::no_surface;  // of the last frame
    renderer::ProblemLog problems;  // the frame's recurring failures, said once
    renderer::FrameCounts frame_counts;  // of the last recorded frame
    std::unordered_map<const void*, CachedTexture> ui_textures;        // interface images
    std::unordered_map<const void*, CachedTexture> particle_textures;  // particle images
    std::unordered_map<const void*, std::uint64_t> ui_texture_refusals;  // too-large images, reported

    // One posed instance of a skinned mesh: its own vertex buffer and the skin matrices last written.
    using SkinnedKey = renderer::SkinnedKey;
    struct SkinnedInstance {
        GpuMesh mesh;
        std::vector<Mat4> skin_matrices;
        std::uint64_t last_use = 0;  // frame counter
    };
    std::map<SkinnedKey, SkinnedInstance> skinned_instances;  // entries unused for 300 frames go
    // The scene pass's instanced draws: one per GPU mesh among the seen items.
    // Empty after a frame whose instances could not be written, so no batch outlives its frame.
    struct DrawBatch {
        std::uint64_t first_item = 0;
        std::uint32_t first_instance = 0;
        std::uint32_t end_instance = 0;
        renderer::MeshRef mesh = {};
        std::uint32_t first_index = 0;  // the run of the mesh's indices drawn; a count of 0: all
        std::uint32_t index_count = 0;
        bool frame_indices = false;  // the run is of `ground_indices`
    };
    std::vector<DrawBatch> draw_batches;
    std::shared_ptr<UiModelState> ui_model_state;  // made on the first frame with interface models
    std::shared_ptr<ShadowState> shadow_state;     // the shadow cache and mask textures; made on the first frame

private:
    // Start-up: the checks, then one step per group of lasting objects, in creation order.
    Status create_all();
    Status create_uniform_layouts();
    Status create_uniform_buffers();
    Status create_frame_shaders();
    Status create_texture_layouts();
    Status create_scene_pipelines();
    Status create_interface_pipelines();
    Status create_shadow_pipelines();
    Status create_stencil_pipelines();
    Status create_blur_pipelines();
    Status create_particle_pipelines();
    Status create_samplers();
    Status create_default_textures();
    Status create_frame_buffers();
};

}  // namespace korvale
