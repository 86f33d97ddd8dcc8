// The GPU side of shadows: mask textures and their passes, the decal, volume, darkening and apply
// draws of the scene pass, and the two blur passes.
#include "renderer/shadows.h"

#include <cstring>
#include <unordered_set>

namespace korvale::shadow {

// Run this before the frame's mask passes: it uploads one light matrix per request and settles
// which textures must be drawn. Textures are kept by caster across frames, so a still caster's
// mask can be reused.
Status update_masks(Renderer& r, ShadowState& state, std::span<const MaskRequest> requests) {
    const std::uint64_t n = requests.size();
    if (Status s = r.grow_model_slots(n); s.failed()) return s;
    const std::uint64_t slot = r.model_slots.slot_size;
    // Matrices lie a whole slot apart, not packed, because mask_pass selects one by the byte
    // offset index * slot_size.
    std::vector<std::uint8_t> staging(n * slot, 0);
    for (std::uint64_t i = 0; i < n; ++i) std::memcpy(staging.data() + i * slot, &requests[i].light, sizeof(Mat4));
    std::unordered_set<std::uint64_t> wanted;
    for (const MaskRequest& request : requests) {
        wanted.insert(request.caster);
        auto found = state.masks.find(request.caster);
        // A texture of the right size is kept. Its content still holds for a cached request;
        // otherwise the geometry was rebuilt and the mask must be drawn again.
        if (found != state.masks.end() && found->second.resolution == request.resolution) {
            found->second.needs_drawing = !request.cached;
            continue;
        }
        // A resolution of 0 gets a texture of one pixel, but the requested 0 is what is stored
        // below, so the comparison above still matches in the next frame.
        const std::uint32_t side = std::max<std::uint32_t>(request.resolution, 1);
        auto texture = r.gpu.device.create_texture({.label = "shadow_mask",
                                                    .size = {side, side, 1},
                                                    .format = gpu::TextureFormat::r8unorm,
                                                    .usage = gpu::TextureUsage::render_attachment |
                                                             gpu::TextureUsage::texture_binding});
        if (!texture) return texture.take_error();
        auto view = texture->create_view();
        if (!view) return view.take_error();
        auto group = r.gpu.device.create_bind_group(
            {.label = "shadow_mask_bg", .layout = &r.layouts.texture, .entries = {{.binding = 0, .texture_view = &*view}}});
        if (!group) return group.take_error();
        // A new texture has no content yet, so it is marked for drawing even when the request says
        // cached. This also replaces a texture of another resolution.
        state.masks.insert_or_assign(request.caster, MaskTexture{std::move(*texture), std::move(*view), std::move(*group),
                                                                 request.resolution, true});
    }
    // Casters that made no request this frame lose their textures.
    std::erase_if(state.masks, [&](const auto& e) { return !wanted.contains(e.first); });
    if (n == 0) return {};
    return r.gpu.queue.write_buffer(r.model_slots.buffer, 0, staging);
}

bool mask_needs_drawing(const ShadowState& state, const MaskRequest& request) {
    const auto found = state.masks.find(request.caster);
    return found != state.masks.end() && found->second.needs_drawing;
}

// `requests` must be the list given to update_masks, in the same order, because `index` also picks
// the light matrix in the model slots.
void mask_pass(Renderer& r, const ShadowState& state, gpu::CommandEncoder& encoder, std::span<const MaskRequest> requests,
               std::uint64_t index, const DrawItems& lists) {
    if (index >= requests.size()) return;
    const MaskRequest& request = requests[index];
    const auto found = state.masks.find(request.caster);
    if (found == state.masks.end() || !found->second.needs_drawing) return;
    ++r.frame_counts.passes;
    // The mask starts at 0, so only what the caster's meshes cover differs from the background.
    gpu::RenderPass pass = encoder.begin_render_pass(
        {.label = "shadow_mask_pass",
         .color_attachments = {{.view = &found->second.view, .load_op = gpu::LoadOp::clear,
                                .store_op = gpu::StoreOp::store, .clear_value = {0, 0, 0, 1}}}});
    pass.set_pipeline(r.pipelines.shadow_mask);
    const std::uint32_t offset = std::uint32_t(index * r.model_slots.slot_size);
    pass.set_bind_group(0, r.model_slots.bind_group, std::span<const std::uint32_t>(&offset, 1));
    for (const std::uint64_t k : request.items) {
        // Item numbers beyond either list are skipped rather than read out of range.
        if (k >= lists.items.size() || k >= r.instances.by_item.size()) continue;
        const GpuMesh* mesh = r.find_mesh(lists.items[k].mesh);
        if (!mesh || mesh->index_count == 0) continue;
        // The slice holds just this item's instance and is bound by offset, so the draw starts at
        // instance 0.
        const std::uint32_t instance = r.instances.by_item[k];
        const GrowBuffer::Slice s = r.instances.slice(instance, std::uint64_t(instance) + 1);
        pass.set_vertex_buffer(0, mesh->vbuf);
        pass.set_vertex_buffer(1, *s.buffer, s.offset, s.size);
        pass.set_index_buffer(mesh->ibuf, gpu::IndexFormat::uint32);
        pass.draw_indexed(std::uint32_t(mesh->index_count), 1, 0, 0, 0);
        r.frame_counts.draw(mesh->index_count);
    }
    pass.end();
}

// Neighbouring runs that share a mask go out as one draw, which saves bind group changes.
void draw_decals(Renderer& r, const ShadowState& state, gpu::RenderPass& pass, const ShadowGeometry& g) {
    const std::optional<GrowBuffer::Slice> s = r.shadow_decals.slice();
    if (!s || g.runs.empty()) return;
    pass.set_pipeline(r.pipelines.shadow_decal);
    pass.set_bind_group(0, r.globals_bg);
    pass.set_bind_group(2, r.linear_sampler_bg);
    pass.set_vertex_buffer(0, *s->buffer, s->offset, s->size);
    for (const RunGroup& group : decal_groups(g.runs)) {
        const DecalRun& first = g.runs[group.first];
        // A blob run has no mask, yet the pipeline still needs a texture in this group, so the
        // default one stands in. It also serves when the caster's mask is not found.
        const gpu::BindGroup* mask = &r.default_texture_bg;
        if (first.mask && *first.mask < g.masks.size()) {
            const auto found = state.masks.find(g.masks[*first.mask].caster);
            if (found != state.masks.end()) mask = &found->second.bind_group;
        }
        pass.set_bind_group(1, *mask);
        // The runs of a group follow each other without gaps, so one range covers them all.
        const std::uint32_t end = g.runs[group.end - 1].end;
        if (end > first.first) {
            pass.draw(end - first.first, 1, first.first, 0);
            r.frame_counts.draw(end - first.first);
        }
    }
}

// Each group draws its volumes and then one screen-covering triangle with the group's darkness.
// The two steps alternate because a triangle carries a single darkness value.
void draw_volumes(Renderer& r, gpu::RenderPass& pass, const ShadowGeometry& g) {
    const std::optional<GrowBuffer::Slice> verts = r.shadow_volume_verts.slice();
    const std::optional<GrowBuffer::Slice> indices = r.shadow_volume_indices.slice();
    const std::optional<GrowBuffer::Slice> darken = r.shadow_darken.slice();
    if (!verts || !indices || !darken) return;
    pass.set_stencil_reference(0);
    for (const RunGroup& group : volume_groups(g.volume_runs)) {
        const VolumeRun& first = g.volume_runs[group.first];
        const std::uint32_t end = g.volume_runs[group.end - 1].end;
        pass.set_pipeline(r.pipelines.shadow_volume);
        pass.set_bind_group(0, r.globals_bg);
        pass.set_vertex_buffer(0, *verts->buffer, verts->offset, verts->size);
        pass.set_index_buffer(*indices->buffer, gpu::IndexFormat::uint32, indices->offset, indices->size);
        pass.draw_indexed(end - first.first, 1, first.first, 0, 0);
        r.frame_counts.draw(end - first.first);
        pass.set_pipeline(r.pipelines.shadow_darken);
        pass.set_bind_group(0, r.globals_bg);
        pass.set_vertex_buffer(0, *darken->buffer, darken->offset, darken->size);
        // The darkening buffer holds three vertices per run, not per group. A group starting at
        // run 2 therefore uses vertices 6 to 8, and the triangles of its other runs stay undrawn.
        pass.draw(3, 1, std::uint32_t(group.first * 3), 0);
        r.frame_counts.draw(3);
    }
}

// Binds no vertex buffer of its own: the three vertices are told apart by their index.
void draw_apply(Renderer& r, gpu::RenderPass& pass) {
    pass.set_pipeline(r.pipelines.shadow_apply);
    pass.set_bind_group(0, r.globals_bg);
    pass.draw(3, 1, 0, 0);
    r.frame_counts.draw(3);
}

// Step 0 draws into shadow_soft and any other step into low_color. Each step is a pass of its own,
// since a texture cannot be sampled while it is the colour target.
void blur_pass(Renderer& r, gpu::CommandEncoder& encoder, int step) {
    const bool across = step == 0;
    ++r.frame_counts.passes;
    gpu::RenderPass pass = encoder.begin_render_pass(
        {.label = "shadow_blur_pass",
         .color_attachments = {{.view = across ? &r.targets.shadow_soft : &r.targets.low_color,
                                .load_op = gpu::LoadOp::load, .store_op = gpu::StoreOp::store}}});
    pass.set_pipeline(across ? r.pipelines.shadow_blur_across : r.pipelines.shadow_blur_down);
    pass.set_bind_group(0, r.globals_bg);
    pass.set_bind_group(1, across ? r.targets.shadow_blur_across : r.targets.shadow_blur_down);
    pass.draw(3, 1, 0, 0);
    r.frame_counts.draw(3);
    pass.end();
}

}  // namespace korvale::shadow
