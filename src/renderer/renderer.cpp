// The renderer's start-up set, in its creation order, and the settings, resize and growth rules.
#include "renderer/renderer.h"

#include "grid/ground.h"
#include "renderer/map_batches.h"
#include "renderer/shaders.h"
#include "renderer/ui_models.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace korvale {
namespace {

using gpu::ShaderStage;

// Unwraps a creation result into a member. On success the value is moved into `out`; on failure
// `out` keeps what it held and the error gains `what` as a prefix, as in "globals_bgl: <reason>".
// Callers that replace a live object rely on this: the new one is made in full before the old one
// is overwritten.
template <class T>
Status put(Result<T> made, T& out, std::string_view what) {
    if (!made) return Error{fmt::format("{}: {}", what, made.error())};
    out = std::move(*made);
    return {};
}

// Visible to the fragment stage alone, so a vertex entry point cannot read a texture bound through
// this entry.
gpu::BindGroupLayoutEntry texture_entry(std::uint32_t binding, gpu::TextureSampleType type) {
    return {.binding = binding, .visibility = ShaderStage::fragment, .texture = gpu::TextureBindingLayout{.sample_type = type}};
}
gpu::BindGroupLayoutEntry sampler_entry(std::uint32_t binding) {
    return {.binding = binding, .visibility = ShaderStage::fragment, .sampler = gpu::SamplerBindingLayout{}};
}

// A depth-stencil state that leaves the stencil alone (compare always, keep, masks 0).
gpu::DepthStencilState depth(bool write, gpu::CompareFunction compare) {
    // The format has to equal that of the depth texture made in `create_render_targets`, since a
    // pipeline can only be used in a pass whose depth attachment has the same format. With both
    // stencil masks 0, a draw neither reads nor changes the counts the shadow volumes leave there.
    return {.format = renderer::low_depth_format,
            .depth_write_enabled = write,
            .depth_compare = compare,
            .stencil_read_mask = 0,
            .stencil_write_mask = 0};
}

// A stencil face that keeps the value where the stencil test fails.
gpu::StencilFaceState stencil_face(gpu::CompareFunction compare, gpu::StencilOperation depth_fail,
                                   gpu::StencilOperation pass) {
    // The order of the two operations matters at the call sites: first what happens where the
    // depth test fails, then where both tests pass.
    return {.compare = compare, .fail_op = gpu::StencilOperation::keep, .depth_fail_op = depth_fail, .pass_op = pass};
}

// `state` reading and writing the whole stencil byte through the two faces.
gpu::DepthStencilState stencilled(gpu::DepthStencilState state, gpu::StencilFaceState front, gpu::StencilFaceState back) {
    // `state` is a copy, so the depth format, write flag and compare chosen by `depth` stay as
    // they are. The masks have to be raised from the 0 that `depth` sets, or the operations of the
    // two faces would change no bit.
    state.stencil_front = front;
    state.stencil_back = back;
    state.stencil_read_mask = 0xFF;
    state.stencil_write_mask = 0xFF;
    return state;
}

// `mask` limits which channels a draw may write. The shadow passes narrow it to alpha or to
// nothing, the particles to colour without alpha.
gpu::ColorTargetState target(gpu::TextureFormat format, renderer::Blend blend, gpu::ColorWrite mask = gpu::ColorWrite::all) {
    return {.format = format, .blend = renderer::blend_state(blend), .write_mask = mask};
}

Result<gpu::ShaderModule> make_shader(gpu::Device& device, renderer::ShaderProgram program) {
    return gpu::create_shader(device, renderer::shader_label(program), renderer::shader_text(program));
}

// `copy_dst` is what lets the queue write into the buffer after creation; with `uniform` alone
// `write_buffer` would be rejected.
Result<gpu::Buffer> uniform_buffer(gpu::Device& device, std::string label, std::uint64_t size) {
    return device.create_buffer(
        {.label = std::move(label), .size = size, .usage = gpu::BufferUsage::uniform | gpu::BufferUsage::copy_dst});
}

// Binds the buffer at binding 0 with no offset or size given, which suits buffers that hold a
// single block. The model slots need a window of 64 bytes instead and build their own group.
Result<gpu::BindGroup> buffer_group(gpu::Device& device, std::string label, const gpu::BindGroupLayout& layout,
                                    const gpu::Buffer& buffer) {
    return device.create_bind_group(
        {.label = std::move(label), .layout = &layout, .entries = {{.binding = 0, .buffer = &buffer}}});
}

// The position in `groups` is the group index the shaders use, so {globals, mesh, sampler} makes
// them groups 0, 1 and 2. Reordering the list means changing the shader and the draw code with it.
Result<gpu::PipelineLayout> pipeline_layout(gpu::Device& device, std::string label,
                                            std::vector<const gpu::BindGroupLayout*> groups) {
    return device.create_pipeline_layout({.label = std::move(label), .bind_group_layouts = std::move(groups)});
}

}  // namespace

// `capacity` counts instances, not bytes: at 64 bytes each, room for 100 takes 6400 bytes. The
// lists kept beside the buffer are not filled here; `grow_instances` carries them over when it
// replaces a set.
Result<InstanceBuffer> InstanceBuffer::make(gpu::Device& device, std::uint64_t capacity) {
    InstanceBuffer out;
    auto b = device.create_buffer({.label = "instances",
                                   .size = capacity * 64,
                                   .usage = gpu::BufferUsage::vertex | gpu::BufferUsage::copy_dst});
    if (!b) return b.take_error();
    out.buffer = std::move(*b);
    out.capacity = capacity;
    return out;
}

Result<ModelSlots> ModelSlots::make(gpu::Device& device, const gpu::BindGroupLayout& model_bgl, std::uint64_t capacity) {
    ModelSlots out;
    // A dynamic offset must be a multiple of the device's alignment, so slots are spaced by the
    // larger of that and the 64 bytes of data. An alignment of 256 gives slots at 0, 256, 512; an
    // alignment of 32 gives 64, still a multiple of 32. The maximum is a multiple of both only
    // because both are powers of two, which `validate_start_up` checks for the device's value.
    out.slot_size = std::max<std::uint64_t>(64, device.limits().min_uniform_buffer_offset_alignment);
    auto b = uniform_buffer(device, "model_slots", capacity * out.slot_size);
    if (!b) return b.take_error();
    out.buffer = std::move(*b);
    // The group covers one slot, not the whole buffer: 64 bytes from offset 0. A draw for slot i
    // moves this window with the dynamic offset i * `slot_size`. The size matches the
    // `min_binding_size` of "model_bgl".
    auto g = device.create_bind_group({.label = "model_bg",
                                       .layout = &model_bgl,
                                       .entries = {{.binding = 0, .buffer = &out.buffer, .offset = 0, .size = 64}}});
    if (!g) return g.take_error();
    out.bind_group = std::move(*g);
    out.capacity = capacity;
    return out;
}

// Takes over the device and the surface settings before anything is created, because the creation
// steps read them from the members. If a step fails, the half-built renderer is dropped and the
// caller gets only the error.
Result<Renderer> Renderer::create(renderer::GpuContext gpu, gpu::SurfaceConfiguration surface, bool wait_after_present) {
    Renderer r;
    r.gpu = std::move(gpu);
    r.surface_config = std::move(surface);
    r.wait_after_present = wait_after_present;
    if (Status s = r.create_all(); s.failed()) return *s;
    return r;
}

namespace renderer {

// Checks what the later steps take for granted, before any GPU object is made, so an unsuitable
// device is reported in plain words and not as a failed pipeline.
Status validate_start_up(const gpu::Limits& limits, const gpu::SurfaceConfiguration& surface) {
    // The blit and two of the interface pipelines draw straight into the surface, so its format
    // has to be one with a colour texel size.
    if (gpu::texel_bytes(surface.format) == 0) {
        return Error{fmt::format("the surface format {} is not a colour format", gpu::format_name(surface.format))};
    }
    // Three is the largest number of groups in the pipeline layouts here, for example globals,
    // mesh and sampler in "scene_layout". A layout with a fourth group would need this limit
    // raised too.
    if (limits.max_bind_groups < 3) {
        return Error{fmt::format("the device allows {} bind groups, the renderer needs 3", limits.max_bind_groups)};
    }
    // `has_single_bit` is false for 0 as well, so a missing alignment is refused along with values
    // such as 48.
    if (!std::has_single_bit(limits.min_uniform_buffer_offset_alignment)) {
        return Error{fmt::format("the uniform offset alignment {} is not a power of two",
                                 limits.min_uniform_buffer_offset_alignment)};
    }
    return {};
}

}  // namespace renderer

// The order is a dependency order and the first failure ends it. Layouts come before the bind
// groups and pipelines built on them, and shaders before their pipelines. The stencil step uses
// the "shadow_layout" and shadow shader made by the shadow step.
Status Renderer::create_all() {
    if (Status s = renderer::validate_start_up(gpu.device.limits(), surface_config); s.failed()) return s;
    if (Status s = create_uniform_layouts(); s.failed()) return s;
    if (Status s = create_uniform_buffers(); s.failed()) return s;
    if (Status s = create_frame_shaders(); s.failed()) return s;
    if (Status s = create_texture_layouts(); s.failed()) return s;
    if (Status s = create_scene_pipelines(); s.failed()) return s;
    if (Status s = create_interface_pipelines(); s.failed()) return s;
    if (Status s = create_shadow_pipelines(); s.failed()) return s;
    if (Status s = create_stencil_pipelines(); s.failed()) return s;
    if (Status s = create_blur_pipelines(); s.failed()) return s;
    if (Status s = create_particle_pipelines(); s.failed()) return s;
    if (Status s = create_samplers(); s.failed()) return s;
    if (Status s = create_default_textures(); s.failed()) return s;
    // Has to follow the blur and sampler steps: the render targets bring bind groups that refer to
    // the blur layout, the radius buffer and the upscale sampler.
    if (Status s = create_frame_buffers(); s.failed()) return s;
    return {};
}

// The bind group layouts of the frame's uniforms: the globals, the model slots and the blit's.
Status Renderer::create_uniform_layouts() {
    using gpu::BufferBindingLayout;
    gpu::Device& device = gpu.device;
    if (Status s = put(device.create_bind_group_layout(
                           {.label = "globals_bgl",
                            .entries = {{.binding = 0,
                                         .visibility = ShaderStage::vertex | ShaderStage::fragment,
                                         .buffer = BufferBindingLayout{}}}}),
                       layouts.globals, "globals_bgl"); s.failed())
        return s;
    // The dynamic offset lets one bind group serve every model slot, with the slot chosen at draw
    // time. Only the vertex stage sees the data.
    if (Status s = put(device.create_bind_group_layout(
                           {.label = "model_bgl",
                            .entries = {{.binding = 0,
                                         .visibility = ShaderStage::vertex,
                                         .buffer = BufferBindingLayout{.has_dynamic_offset = true, .min_binding_size = 64}}}}),
                       layouts.model, "model_bgl"); s.failed())
        return s;
    // The texture is declared filterable because the upscale sampler may be bilinear, depending on
    // the texture filter setting.
    return put(device.create_bind_group_layout(
                   {.label = "blit_bgl",
                    .entries = {texture_entry(0, gpu::TextureSampleType::float_filterable), sampler_entry(1)}}),
               layouts.blit, "blit_bgl");
}

// The world's and the interface models' `Globals` with their bind groups.
Status Renderer::create_uniform_buffers() {
    // Both buffers are bound through the same layout, so a pipeline with globals at group 0
    // accepts either group. Keeping two buffers means the interface models' values do not
    // overwrite the world's within a frame.
    gpu::Device& device = gpu.device;
    if (Status s = put(uniform_buffer(device, "globals", sizeof(Globals)), globals, "globals"); s.failed()) return s;
    if (Status s = put(buffer_group(device, "globals_bg", layouts.globals, globals), globals_bg, "globals_bg"); s.failed()) return s;
    if (Status s = put(uniform_buffer(device, "ui_globals", sizeof(Globals)), ui_globals, "ui_globals"); s.failed()) return s;
    return put(buffer_group(device, "ui_globals_bg", layouts.globals, ui_globals), ui_globals_bg, "ui_globals_bg");
}

// The shader modules of the scene, the blit and the interface.
Status Renderer::create_frame_shaders() {
    using renderer::ShaderProgram;
    gpu::Device& device = gpu.device;
    // One module serves four pipelines: the scene, its ground, the interface models and the sky
    // each pick their own entry points from it.
    if (Status s = put(make_shader(device, ShaderProgram::scene), shaders.scene, "scene.wgsl"); s.failed()) return s;
    if (Status s = put(make_shader(device, ShaderProgram::blit), shaders.blit, "blit.wgsl"); s.failed()) return s;
    return put(make_shader(device, ShaderProgram::ui), shaders.ui, "ui.wgsl");
}

// The layouts of one texture, of a mesh's texture and matcaps, and of one sampler.
Status Renderer::create_texture_layouts() {
    using gpu::TextureSampleType;
    gpu::Device& device = gpu.device;
    if (Status s = put(device.create_bind_group_layout(
                           {.label = "texture_bgl", .entries = {texture_entry(0, TextureSampleType::float_filterable)}}),
                       layouts.texture, "texture_bgl"); s.failed())
        return s;
    // Two textures and no sampler. The sampler sits in a group of its own, so a change of texture
    // filter replaces a single sampler group and leaves the bind group of each mesh alone.
    if (Status s = put(device.create_bind_group_layout(
                           {.label = "mesh_bgl",
                            .entries = {texture_entry(0, TextureSampleType::float_filterable),
                                        texture_entry(1, TextureSampleType::float_filterable)}}),
                       layouts.mesh, "mesh_bgl"); s.failed())
        return s;
    return put(device.create_bind_group_layout({.label = "sampler_bgl", .entries = {sampler_entry(0)}}), layouts.sampler,
               "sampler_bgl");
}

// The scene, interface model, sky and blit pipelines with their layouts.
Status Renderer::create_scene_pipelines() {
    using renderer::Blend;
    gpu::Device& device = gpu.device;
    PipelineLayouts& pl = pipeline_layouts;
    // The scene, ground and interface model pipelines share this layout, so groups bound for one
    // stay valid when switching to another.
    if (Status s = put(pipeline_layout(device, "scene_layout", {&layouts.globals, &layouts.mesh, &layouts.sampler}), pl.scene,
                       "scene_layout"); s.failed())
        return s;
    if (Status s = put(pipeline_layout(device, "sky_layout", {&layouts.globals}), pl.sky, "sky_layout"); s.failed()) return s;
    if (Status s = put(pipeline_layout(device, "blit_layout", {&layouts.blit}), pl.blit, "blit_layout"); s.failed()) return s;

    const gpu::TextureFormat low = renderer::low_color_format;
    const gpu::CompareFunction less = gpu::CompareFunction::less;
    // Two vertex buffers: the mesh's vertices and the per-instance data. It writes depth with a
    // strict less, so of two surfaces at exactly the same depth the one drawn first stays.
    if (Status s = put(create_pipeline("scene", pl.scene, shaders.scene, "vs_main", "fs_main",
                                       {renderer::mesh_vertex_layout(), renderer::mesh_instance_layout()},
                                       depth(true, less), target(low, Blend::opaque)),
                       pipelines.scene, "scene"); s.failed())
        return s;
    // The ground of a height grid faces up everywhere: a side turned away from an eye above it lies
    // behind the slope that faces the eye, so it is culled unseen. Without a texture or shine it
    // shades as "scene" does with less carried per vertex. Its batches lie where they are drawn:
    // the instance buffer stays bound, unread.
    if (Status s = put(create_pipeline("scene_ground", pl.scene, shaders.scene, "vs_ground", "fs_ground",
                                       {renderer::mesh_vertex_layout()},
                                       depth(true, less), target(low, Blend::opaque), gpu::CullMode::back),
                       pipelines.scene_ground, "scene_ground"); s.failed())
        return s;
    // Blends by alpha but still writes depth, so a translucent part hides whatever is drawn behind
    // it afterwards. The order of the draws therefore shows in the result.
    if (Status s = put(create_pipeline("ui_model", pl.scene, shaders.scene, "vs_ui", "fs_ui",
                                       {renderer::mesh_vertex_layout(), renderer::ui_model_instance_layout()},
                                       depth(true, less), target(low, Blend::alpha)),
                       pipelines.ui_model, "ui_model"); s.failed())
        return s;
    // Leaves the depth buffer as it found it. With less_equal a sky fragment whose depth equals
    // the stored value still passes, where less would reject it. No vertex buffer is declared, so
    // `vs_sky` receives no attributes.
    if (Status s = put(create_pipeline("sky", pl.sky, shaders.scene, "vs_sky", "fs_sky", {},
                                       depth(false, gpu::CompareFunction::less_equal), target(low, Blend::opaque)),
                       pipelines.sky, "sky"); s.failed())
        return s;
    // Has no depth state, so its pass must have no depth attachment. The surface format is built
    // into this pipeline; neither the settings nor a resize rebuilds it, so
    // `surface_config.format` has to stay what it was at start-up.
    return put(create_pipeline("blit", pl.blit, shaders.blit, "vs_main", "fs_main", {}, std::nullopt,
                               target(surface_config.format, Blend::opaque)),
               pipelines.blit, "blit");
}

// The four interface pipelines: alpha and additive blending into the low-resolution target and into
// the surface.
Status Renderer::create_interface_pipelines() {
    using renderer::Blend;
    // The texture is group 0 and the sampler group 1 here, with no globals, unlike the scene
    // layouts where group 0 holds the globals.
    if (Status s = put(pipeline_layout(gpu.device, "ui_layout", {&layouts.texture, &layouts.sampler}), pipeline_layouts.ui,
                       "ui_layout"); s.failed())
        return s;
    const gpu::TextureFormat low = renderer::low_color_format;
    // The order fixes the meaning of an index into `pipelines.ui`: add 2 for the surface and 1 for
    // additive blending. Additive into the surface is thus 2 + 1 = 3. Draw code that picks by
    // index depends on this order.
    const std::array<std::pair<gpu::TextureFormat, Blend>, 4> ui_kinds = {
        {{low, Blend::alpha}, {low, Blend::ui_additive}, {surface_config.format, Blend::alpha},
         {surface_config.format, Blend::ui_additive}}};
    for (std::size_t i = 0; i < ui_kinds.size(); ++i) {
        if (Status s = put(create_ui_pipeline(ui_kinds[i].first, ui_kinds[i].second), pipelines.ui[i], "ui"); s.failed()) return s;
    }
    return {};
}

// The shadow shaders and layouts, the decal and the mask pipelines.
Status Renderer::create_shadow_pipelines() {
    using renderer::Blend;
    using renderer::ShaderProgram;
    gpu::Device& device = gpu.device;
    PipelineLayouts& pl = pipeline_layouts;
    const gpu::TextureFormat low = renderer::low_color_format;
    if (Status s = put(make_shader(device, ShaderProgram::shadow), shaders.shadow, "shadow.wgsl"); s.failed()) return s;
    if (Status s = put(make_shader(device, ShaderProgram::shadow_mask), shaders.shadow_mask, "shadow_mask.wgsl"); s.failed())
        return s;
    if (Status s = put(pipeline_layout(device, "decal_layout", {&layouts.globals, &layouts.texture, &layouts.sampler}),
                       pl.decal, "decal_layout"); s.failed())
        return s;
    // Group 0 is the model slot here, not the globals, so the mask draws take their uniform data
    // through a dynamic offset into `model_slots`.
    if (Status s = put(pipeline_layout(device, "mask_layout", {&layouts.model}), pl.mask, "mask_layout"); s.failed()) return s;
    if (Status s = put(pipeline_layout(device, "shadow_layout", {&layouts.globals}), pl.shadow, "shadow_layout"); s.failed())
        return s;
    // Writes only alpha, the channel that gathers the light left, so the colours stay untouched
    // until "shadow_apply" or the blur uses it. The less_equal compare lets a decal that lies
    // exactly at the depth of the ground pass, and without a depth write decals do not hide one
    // another.
    if (Status s = put(create_pipeline("shadow_decal", pl.decal, shaders.shadow, "vs_decal", "fs_decal",
                                       {renderer::decal_vertex_layout()}, depth(false, gpu::CompareFunction::less_equal),
                                       target(low, Blend::least_light, gpu::ColorWrite::alpha)),
                       pipelines.shadow_decal, "shadow_decal"); s.failed())
        return s;
    // Draws the same vertex and instance buffers as "scene", but into a one-channel target without
    // depth. Overlapping triangles simply overwrite each other, so their order decides nothing
    // when they write the same value.
    return put(create_pipeline("shadow_mask", pl.mask, shaders.shadow_mask, "vs_mask", "fs_mask",
                               {renderer::mesh_vertex_layout(), renderer::mesh_instance_layout()}, std::nullopt,
                               target(gpu::TextureFormat::r8unorm, Blend::opaque)),
               pipelines.shadow_mask, "shadow_mask");
}

// The volumes count depth failures into the stencil (decrement in front, increment behind), the
// darkening draws where the count is not zero and clears it, the apply multiplies by the light left.
Status Renderer::create_stencil_pipelines() {
    using renderer::Blend;
    const PipelineLayouts& pl = pipeline_layouts;
    const gpu::TextureFormat low = renderer::low_color_format;
    const gpu::CompareFunction always = gpu::CompareFunction::always;
    using Op = gpu::StencilOperation;
    // A volume face fails the depth test where it lies behind the visible surface. For a surface
    // inside a volume the front face passes and the back face fails, leaving 0 + 1 = 1. For a
    // surface in front of the whole volume both fail, -1 + 1 = 0; behind it both pass, 0. Wrapping
    // matters when the front comes first: 0 goes to 255 and back to 0, where a clamped count would
    // end at 1.
    const gpu::DepthStencilState volume = stencilled(depth(false, gpu::CompareFunction::less),
                                                     stencil_face(always, Op::decrement_wrap, Op::keep),
                                                     stencil_face(always, Op::increment_wrap, Op::keep));
    // Colour writes are off, so this draw changes nothing but the stencil. Both faces have to be
    // rasterised for the count to balance, so culling either side would break it.
    if (Status s = put(create_pipeline("shadow_volume", pl.shadow, shaders.shadow, "vs_volume", "fs_volume",
                                       {renderer::volume_vertex_layout()}, volume,
                                       target(low, Blend::opaque, gpu::ColorWrite::none)),
                       pipelines.shadow_volume, "shadow_volume"); s.failed())
        return s;
    // With a stencil reference of 0, the test passes where the count is not zero and then sets it
    // to zero. A pixel is thus darkened once even if the darkening geometry overlaps itself, and
    // the next volumes start from an empty count there.
    const gpu::StencilFaceState face = stencil_face(gpu::CompareFunction::not_equal, Op::keep, Op::zero);
    // The depth compare always passes, so only the stencil decides where darkening lands and the
    // depth-fail operation never comes into play.
    const gpu::DepthStencilState darken = stencilled(depth(false, always), face, face);
    if (Status s = put(create_pipeline("shadow_darken", pl.shadow, shaders.shadow, "vs_darken", "fs_darken",
                                       {renderer::darken_vertex_layout()}, darken,
                                       target(low, Blend::least_light, gpu::ColorWrite::alpha)),
                       pipelines.shadow_darken, "shadow_darken"); s.failed())
        return s;
    // Multiplies the stored colour by the alpha already in the target, so an alpha of 0.6 leaves
    // 60 percent of the colour. It must run after the decals and the darkening have put the light
    // into alpha. The stencil is ignored, as the masks from `depth` are 0.
    return put(create_pipeline("shadow_apply", pl.shadow, shaders.shadow, "vs_apply", "fs_apply", {}, depth(false, always),
                               target(low, Blend::times_dst_alpha)),
               pipelines.shadow_apply, "shadow_apply");
}

// The two blur passes: their layout, shader and pipelines, and the radius buffer they read.
Status Renderer::create_blur_pipelines() {
    using gpu::TextureSampleType;
    using renderer::Blend;
    gpu::Device& device = gpu.device;
    PipelineLayouts& pl = pipeline_layouts;
    // No sampler appears in this layout or in the globals, so the shader has to load single texels
    // by coordinate. That is why the colour source may be unfilterable. Binding 1 takes a depth
    // texture, which needs a view of the depth aspect alone.
    if (Status s = put(device.create_bind_group_layout(
                           {.label = "shadow_blur_bgl",
                            .entries = {texture_entry(0, TextureSampleType::float_unfilterable),
                                        texture_entry(1, TextureSampleType::depth),
                                        {.binding = 2, .visibility = ShaderStage::fragment, .buffer = gpu::BufferBindingLayout{}}}}),
                       layouts.shadow_blur, "shadow_blur_bgl"); s.failed())
        return s;
    if (Status s = put(make_shader(device, renderer::ShaderProgram::shadow_blur), shaders.shadow_blur, "shadow_blur.wgsl");
        s.failed())
        return s;
    // The globals are group 0 as in the scene, and the blur's own textures and radius are group 1.
    if (Status s = put(pipeline_layout(device, "shadow_blur_layout", {&layouts.globals, &layouts.shadow_blur}),
                       pl.shadow_blur, "shadow_blur_layout"); s.failed())
        return s;
    // The first pass reads the low-resolution colour target and writes the one-channel
    // "shadow_soft". The detour through a second texture is needed because a pass may not sample
    // the texture it is drawing into.
    if (Status s = put(create_pipeline("shadow_blur_across", pl.shadow_blur, shaders.shadow_blur, "vs_main", "fs_across",
                                       {}, std::nullopt, target(gpu::TextureFormat::r8unorm, Blend::opaque)),
                       pipelines.shadow_blur_across, "shadow_blur_across"); s.failed())
        return s;
    // The second pass reads "shadow_soft" and multiplies its result into the colour target, so the
    // shadow is softened and applied in one draw. Neither pass has a depth state, as both read the
    // depth buffer as a texture.
    if (Status s = put(create_pipeline("shadow_blur_down", pl.shadow_blur, shaders.shadow_blur, "vs_main", "fs_down", {},
                                       std::nullopt, target(renderer::low_color_format, Blend::times_src)),
                       pipelines.shadow_blur_down, "shadow_blur_down"); s.failed())
        return s;
    // A uniform of 16 bytes with the radius in the first four. `apply_settings` writes the whole
    // block, so its byte array and this size have to change together.
    return put(uniform_buffer(device, "shadow_blur_params", 16), shadow_blur_params, "shadow_blur_params");
}

// The particle shader, its layout and the dithered, alpha and additive pipelines.
Status Renderer::create_particle_pipelines() {
    using renderer::Blend;
    gpu::Device& device = gpu.device;
    if (Status s = put(make_shader(device, renderer::ShaderProgram::particles), shaders.particles, "particles.wgsl"); s.failed())
        return s;
    // Same groups in the same order as "decal_layout": globals, texture, sampler.
    if (Status s = put(pipeline_layout(device, "particle_layout", {&layouts.globals, &layouts.texture, &layouts.sampler}),
                       pipeline_layouts.particle, "particle_layout"); s.failed())
        return s;
    // The only particle pipeline that writes depth. Being opaque, its overlaps are settled by the
    // depth test, so these particles need no sorting.
    if (Status s = put(create_low_res_pipeline("particles_dithered", "fs_dithered", true, Blend::opaque),
                       pipelines.particles_dithered, "particles_dithered"); s.failed())
        return s;
    // Alpha particles test depth but do not write it, so they vanish behind the scene without
    // cutting holes into each other. Their overlaps depend on draw order.
    if (Status s = put(create_low_res_pipeline("particles_alpha", "fs_alpha", false, Blend::alpha),
                       pipelines.particles_alpha, "particles_alpha"); s.failed())
        return s;
    return put(create_low_res_pipeline("particles_additive", "fs_additive", false, Blend::additive),
               pipelines.particles_additive, "particles_additive");
}

// The fixed samplers with their bind groups (bilinear, nearest, the interface's smooth one) and the
// upscale sampler at the start-up filter.
Status Renderer::create_samplers() {
    gpu::Device& device = gpu.device;
    // A local, as are the other fixed samplers below: the renderer keeps only the bind group made
    // from it.
    gpu::Sampler linear;
    if (Status s = put(create_texture_sampler(device, TextureFilter::Bilinear), linear, "texture_filter"); s.failed()) return s;
    if (Status s = put(mesh_sampler_bind_group(device, layouts.sampler, linear), linear_sampler_bg, "mesh_sampler_bg"); s.failed())
        return s;
    // Kept as a member because `create_render_targets` binds it anew each time. `apply_settings`
    // rebuilds it only when the filter differs from `texture_filter`, so that member's starting
    // value has to agree with the Nearest used here.
    if (Status s = put(create_texture_sampler(device, TextureFilter::Nearest), upscale_sampler, "texture_filter"); s.failed())
        return s;
    gpu::Sampler nearest;
    // Made separately from the upscale sampler although it starts with the same filter: this one
    // stays nearest when the setting changes.
    if (Status s = put(create_texture_sampler(device, TextureFilter::Nearest), nearest, "texture_filter"); s.failed()) return s;
    if (Status s = put(mesh_sampler_bind_group(device, layouts.sampler, nearest), nearest_sampler_bg, "mesh_sampler_bg"); s.failed())
        return s;
    gpu::Sampler smooth;
    if (Status s = put(device.create_sampler(renderer::ui_smooth_sampler_desc()), smooth, "ui_smooth"); s.failed()) return s;
    return put(mesh_sampler_bind_group(device, layouts.sampler, smooth), ui_smooth_bg, "mesh_sampler_bg");
}

// The white texture, the white and black views with the default "mesh_bg", and the mesh sampler at
// the start-up filter.
Status Renderer::create_default_textures() {
    gpu::Device& device = gpu.device;
    // One opaque white RGBA texel. Each channel reads as 1.0, so multiplying by it leaves a colour
    // unchanged.
    const MeshImage white_pixel{.pixels = {255, 255, 255, 255}, .width = 1, .height = 1};
    if (Status s = put(mesh_texture_bind_group(device, gpu.queue, layouts.texture, white_pixel), default_texture_bg,
                       "mesh_texture_bg"); s.failed())
        return s;
    if (Status s = put(solid_texture(device, gpu.queue, 255), white, "white"); s.failed()) return s;
    if (Status s = put(solid_texture(device, gpu.queue, 0), black, "black"); s.failed()) return s;
    // White goes to binding 0, the texture, and black to binding 1, the matcaps. The layout
    // demands both bindings, so a mesh without its own images still needs this pair.
    if (Status s = put(mesh_bind_group(device, layouts.mesh, white, black), default_mesh_bg, "mesh_bg"); s.failed()) return s;
    gpu::Sampler mesh_sampler;
    // `false` asks for no linear filtering, in line with the Nearest upscale sampler at start-up.
    // `apply_settings` later changes the two together.
    if (Status s = put(create_mesh_sampler(device, false), mesh_sampler, "mesh_sampler"); s.failed()) return s;
    return put(mesh_sampler_bind_group(device, layouts.sampler, mesh_sampler), mesh_sampler_bg, "mesh_sampler_bg");
}

// The low-resolution targets at the default render height, the instance buffer and the model slots.
// The stream buffers start empty (see the members' initialisers).
Status Renderer::create_frame_buffers() {
    // Stored before the targets are built, since later calls of `resize` reuse it and
    // `apply_settings` compares against it to see whether the height changed.
    render_height = renderer::default_render_height;
    if (Status s = put(create_render_targets(surface_config.width, surface_config.height, render_height), targets,
                       "render targets"); s.failed())
        return s;
    if (Status s = put(InstanceBuffer::make(gpu.device, InstanceBuffer::initial_capacity), instances, "instances"); s.failed())
        return s;
    // Uses "model_bgl", the layout that "mask_layout" was built on, which keeps the group
    // compatible with the mask pipeline.
    return put(ModelSlots::make(gpu.device, layouts.model, ModelSlots::initial_capacity), model_slots, "model_slots");
}

// The single place where render pipelines are built. Both stages come from the same module, there
// is one colour target, and a missing `depth_stencil` means the pipeline fits only passes without
// a depth attachment.
Result<gpu::RenderPipeline> Renderer::create_pipeline(std::string_view label, const gpu::PipelineLayout& layout,
                                                      const gpu::ShaderModule& module, std::string_view vertex_entry,
                                                      std::string_view fragment_entry,
                                                      std::vector<gpu::VertexBufferLayout> vertex_buffers,
                                                      std::optional<gpu::DepthStencilState> depth_stencil,
                                                      gpu::ColorTargetState color_target, gpu::CullMode cull) {
    gpu::RenderPipelineDesc desc;
    desc.label = std::string(label);
    desc.layout = &layout;
    desc.vertex_module = &module;
    desc.vertex_entry = std::string(vertex_entry);
    desc.vertex_buffers = std::move(vertex_buffers);
    // Counter-clockwise triangles count as front faces. This decides which side "scene_ground"
    // culls and which stencil face the shadow volumes use, so flipping it would swap the volumes'
    // increments and decrements.
    desc.primitive = {.topology = gpu::PrimitiveTopology::triangle_list,
                      .front_face = gpu::FrontFace::ccw,
                      .cull_mode = cull};
    desc.depth_stencil = std::move(depth_stencil);
    // One sample per pixel, with no sample masked out. The attachments of a pass have to be
    // single-sampled to match.
    desc.multisample = {.count = 1, .mask = 0xFFFFFFFF, .alpha_to_coverage_enabled = false};
    desc.fragment_module = &module;
    desc.fragment_entry = std::string(fragment_entry);
    desc.targets = {std::move(color_target)};
    return gpu.device.create_render_pipeline(desc);
}

// Alpha is left out of the write mask because in this target it carries the light left for the
// shadows; a particle writing its own opacity there would be taken for shade. The strict less
// compare hides particles behind the scene.
Result<gpu::RenderPipeline> Renderer::create_low_res_pipeline(std::string_view label, std::string_view fragment_entry,
                                                              bool depth_write, renderer::Blend blend) {
    return create_pipeline(label, pipeline_layouts.particle, shaders.particles, "vs_main", fragment_entry,
                           {renderer::particle_instance_layout()}, depth(depth_write, gpu::CompareFunction::less),
                           target(renderer::low_color_format, blend,
                                  gpu::ColorWrite::red | gpu::ColorWrite::green | gpu::ColorWrite::blue));
}

// An sRGB target encodes the shader's output when it is stored and another format does not, so
// each case gets its own fragment entry. The choice follows the format passed in, which lets the
// low-resolution and the surface pipelines differ.
Result<gpu::RenderPipeline> Renderer::create_ui_pipeline(gpu::TextureFormat format, renderer::Blend blend) {
    return create_pipeline("ui", pipeline_layouts.ui, shaders.ui, "vs_main", gpu::is_srgb(format) ? "fs_srgb" : "fs_main",
                           {renderer::ui_vertex_layout()}, std::nullopt, target(format, blend));
}

Result<gpu::Sampler> Renderer::create_texture_sampler(gpu::Device& device, TextureFilter filter) {
    return device.create_sampler(renderer::texture_sampler_desc(filter));
}

Result<gpu::Sampler> Renderer::create_mesh_sampler(gpu::Device& device, bool linear) {
    return device.create_sampler(renderer::mesh_sampler_desc(linear));
}

// Fits any layout with one sampler at binding 0. The label is the same whichever sampler is
// passed, so debug output does not tell these groups apart.
Result<gpu::BindGroup> Renderer::mesh_sampler_bind_group(gpu::Device& device, const gpu::BindGroupLayout& layout,
                                                         const gpu::Sampler& sampler) {
    return device.create_bind_group(
        {.label = "mesh_sampler_bg", .layout = &layout, .entries = {{.binding = 0, .sampler = &sampler}}});
}

// Builds a complete new set and touches no member, so a caller that stores it through `put` keeps
// the old targets if any step fails. The bind groups inside refer to the current upscale sampler
// and radius buffer, so replacing either of those calls for a new set.
Result<RenderTargets> Renderer::create_render_targets(std::uint32_t window_width, std::uint32_t window_height,
                                                      std::uint32_t height) {
    gpu::Device& device = gpu.device;
    // The device's largest texture side is passed along with the window size and the wanted
    // height, and the result sizes all three textures. Equal sizes are needed for colour and depth
    // to be attached to the same pass.
    const renderer::TargetSize size =
        renderer::target_size(window_width, window_height, height, device.limits().max_texture_dimension_2d);
    RenderTargets t;
    t.width = size.width;
    t.height = size.height;
    const gpu::Extent3d extent{size.width, size.height, 1};
    using U = gpu::TextureUsage;
    // Besides being drawn into, this texture is sampled by the blit and the first blur pass, and
    // `copy_src` allows it to be copied out.
    if (Status s = put(device.create_texture({.label = "low_color",
                                              .size = extent,
                                              .format = renderer::low_color_format,
                                              .usage = U::copy_src | U::texture_binding | U::render_attachment}),
                       t.low_color_texture, "low_color"); s.failed())
        return *s;
    if (Status s = put(device.create_texture({.label = "low_depth",
                                              .size = extent,
                                              .format = renderer::low_depth_format,
                                              .usage = U::texture_binding | U::render_attachment}),
                       t.low_depth_texture, "low_depth"); s.failed())
        return *s;
    if (Status s = put(device.create_texture({.label = "shadow_soft",
                                              .size = extent,
                                              .format = gpu::TextureFormat::r8unorm,
                                              .usage = U::texture_binding | U::render_attachment}),
                       t.shadow_soft_texture, "shadow_soft"); s.failed())
        return *s;
    if (Status s = put(t.low_color_texture.create_view(), t.low_color, "low_color"); s.failed()) return *s;
    // Two views of one texture. The blur binds this one, since a binding of a depth-stencil
    // texture may expose only one aspect; the full view below serves as an attachment, where the
    // stencil is needed too.
    if (Status s = put(t.low_depth_texture.create_view({.aspect = gpu::TextureAspect::depth_only}), t.low_depth, "low_depth"); s.failed())
        return *s;
    if (Status s = put(t.low_depth_texture.create_view(), t.low_depth_stencil, "low_depth"); s.failed()) return *s;
    if (Status s = put(t.shadow_soft_texture.create_view(), t.shadow_soft, "shadow_soft"); s.failed()) return *s;
    // The sampler is fixed into the group at this point. A new `upscale_sampler` has no effect on
    // the blit until the targets are built again.
    if (Status s = put(device.create_bind_group({.label = "blit_bg",
                                                 .layout = &layouts.blit,
                                                 .entries = {{.binding = 0, .texture_view = &t.low_color},
                                                             {.binding = 1, .sampler = &upscale_sampler}}}),
                       t.blit_bg, "blit_bg"); s.failed())
        return *s;
    // The two blur groups share the depth view and the radius and differ only in their source. The
    // views in `t` have to exist before this is called.
    const auto blur_group = [&](const char* label, const gpu::TextureView& source) {
        return device.create_bind_group({.label = label,
                                         .layout = &layouts.shadow_blur,
                                         .entries = {{.binding = 0, .texture_view = &source},
                                                     {.binding = 1, .texture_view = &t.low_depth},
                                                     {.binding = 2, .buffer = &shadow_blur_params}}});
    };
    // The sources chain the passes: across reads the colour target and fills "shadow_soft", down
    // reads "shadow_soft". They have to be drawn in that order.
    if (Status s = put(blur_group("shadow_blur_across", t.low_color), t.shadow_blur_across, "shadow_blur_across"); s.failed())
        return *s;
    if (Status s = put(blur_group("shadow_blur_down", t.shadow_soft), t.shadow_blur_down, "shadow_blur_down"); s.failed()) return *s;
    return t;
}

// Compares each setting with the value in use and rebuilds only what depends on it; the present
// mode alone is applied on each call. The first failure returns at once, and the settings further
// down are then not reached.
Status Renderer::apply_settings(const ProjectSettings& settings) {
    if (settings.render_height != render_height) {
        render_height = settings.render_height;
        if (Status s = put(create_render_targets(surface_config.width, surface_config.height, render_height), targets,
                           "render targets"); s.failed())
            return s;
    }
    // Without a valid surface there is nothing to reconfigure, so the present mode is only noted
    // in the configuration.
    if (gpu.surface.is_valid()) {
        if (Status s = apply_vsync(gpu, surface_config, settings.vsync); s.failed()) return s;
    } else {
        surface_config.present_mode = renderer::vsync_mode(settings.vsync);
    }
    if (settings.texture_filter != texture_filter) {
        texture_filter = settings.texture_filter;
        // The upscale sampler has to be replaced before the targets are rebuilt at the end of this
        // block, because their blit group takes whichever sampler is current.
        if (Status s = put(create_texture_sampler(gpu.device, texture_filter), upscale_sampler, "texture_filter"); s.failed()) return s;
        gpu::Sampler mesh_sampler;
        // The mesh sampler knows only two states: each filter other than Nearest turns linear
        // filtering on.
        if (Status s = put(create_mesh_sampler(gpu.device, texture_filter != TextureFilter::Nearest), mesh_sampler,
                           "mesh_sampler"); s.failed())
            return s;
        if (Status s = put(mesh_sampler_bind_group(gpu.device, layouts.sampler, mesh_sampler), mesh_sampler_bg,
                           "mesh_sampler_bg"); s.failed())
            return s;
        // The size is unchanged here; the rebuild is for the blit group alone, which would
        // otherwise keep the old sampler.
        if (Status s = put(create_render_targets(surface_config.width, surface_config.height, render_height), targets,
                           "render targets"); s.failed())
            return s;
    }
    const float radius = renderer::blur_radius(settings.shadow_softness);
    // An exact comparison of floats is enough, as the same softness gives the same radius again
    // and the buffer write is skipped.
    if (radius != blur_radius) {
        blur_radius = radius;
        // The radius takes the first four bytes and the remaining twelve stay zero as padding.
        std::array<std::uint8_t, 16> bytes{};
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(radius);
        // Lays the bits out lowest byte first, the order the GPU reads, whatever the host's own
        // order. A radius of 1.5 has the bits 0x3FC00000 and is stored as 00 00 C0 3F.
        for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(bits >> (8 * i));
        if (Status s = gpu.queue.write_buffer(shadow_blur_params, 0, bytes); s.failed()) return s;
    }
    return {};
}

// Rebuilds the targets for a new window size at the current `render_height`. The pipelines stay,
// because they depend on formats and not on sizes.
Status Renderer::resize(std::uint32_t window_width, std::uint32_t window_height) {
    if (window_width == 0 || window_height == 0) return {};  // minimised: nothing changes
    // With no valid surface the size is recorded directly, so that a later `apply_settings` builds
    // its targets from the right dimensions.
    if (gpu.surface.is_valid()) {
        auto resized = resize_surface(gpu, surface_config, window_width, window_height);
        if (!resized) return resized.take_error();
    } else {
        surface_config.width = window_width;
        surface_config.height = window_height;
    }
    return put(create_render_targets(window_width, window_height, render_height), targets, "render targets");
}

// Makes room for at least `need` instances and never shrinks. The new buffer does not receive the
// old one's contents, so the instance data has to be uploaded again after a growth, and draws must
// bind the new buffer.
Status Renderer::grow_instances(std::uint64_t need) {
    if (need <= instances.capacity) return {};
    auto grown = InstanceBuffer::make(gpu.device, renderer::grown_capacity(need));
    if (!grown) return grown.take_error();
    // The two lists are moved across before the assignment below, which would otherwise discard
    // them with the old set.
    grown->matrices = std::move(instances.matrices);
    grown->by_item = std::move(instances.by_item);
    instances = std::move(*grown);
    return {};
}

// Replaces the buffer together with its bind group, so a reference to the old group must not be
// kept across this call. Old slot contents are not copied. If creation fails, the existing slots
// stay in place.
Status Renderer::grow_model_slots(std::uint64_t need) {
    if (need <= model_slots.capacity) return {};
    return put(ModelSlots::make(gpu.device, layouts.model, renderer::grown_capacity(need)), model_slots, "model_slots");
}

// Works in two stages: the first is given only the ground and no renderer, the second puts its
// result into this renderer and can fail.
Status Renderer::set_map(const grid::Ground& ground) {
    return client::upload_map(*this, client::prepare_map(ground));
}

// Stores or replaces the mesh of a slot. Writing slot 5 into a list of 2 grows it to 6 and leaves
// slots 2 to 4 empty, which `find_mesh` answers with null. Growing may move the elements, so
// pointers from `find_mesh` should not be held across this call.
void Renderer::set_gpu_mesh(std::uint32_t slot, GpuMesh mesh) {
    if (slot >= gpu_meshes.size()) gpu_meshes.resize(std::size_t(slot) + 1);
    gpu_meshes[slot] = std::move(mesh);
}

// Resolves a reference to a mesh in one of several stores and returns null when it no longer leads
// anywhere. The pointer aims into the renderer's own containers, so it holds only until that store
// changes.
const GpuMesh* Renderer::find_mesh(const renderer::MeshRef& ref) const {
    using Store = renderer::MeshRef::Store;
    switch (ref.store) {
        case Store::none:
            return nullptr;
        case Store::slot:
            // Two ways to be absent: the index is past the end, or the slot was created by growth
            // and never filled.
            return ref.index < gpu_meshes.size() && gpu_meshes[ref.index] ? &*gpu_meshes[ref.index] : nullptr;
        case Store::map_batch: {
            if (ref.index >= map_batches.size()) return nullptr;
            const MapMeshBatch& b = map_batches[ref.index];
            // Level 0 is the batch's own mesh and level n is `coarser[n - 1]`. With two coarser
            // meshes, levels 1 and 2 resolve and level 3 gives null; it does not fall back to the
            // coarsest.
            if (ref.level == 0) return &b.mesh;
            return ref.level <= b.coarser.size() ? &b.coarser[ref.level - 1].mesh : nullptr;
        }
        case Store::posed: {
            // Looks up by key with `find`, so asking for an instance that is not there adds no
            // entry.
            const auto found = skinned_instances.find(ref.posed);
            return found != skinned_instances.end() ? &found->second.mesh : nullptr;
        }
        case Store::map_forms:
            // There is a single such mesh, so the reference's index and level play no part.
            return map_forms ? &*map_forms : nullptr;
        case Store::ui_skinned:
            // The interface state may not exist yet, so it is tested before its list is indexed.
            return ui_model_state && ref.index < ui_model_state->skinned.size()
                       ? &ui_model_state->skinned[ref.index].second
                       : nullptr;
    }
    // Each case above returns, so this is reached only with a store value that has no case.
    return nullptr;
}

}  // namespace korvale
