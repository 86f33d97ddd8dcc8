// The frame render's order: CPU steps and queue writes, the plan, recording, submit and present.
#include "renderer/frame.h"

#include "renderer/ui_quads.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>

namespace korvale {
namespace {

template <class T>
std::span<const std::uint8_t> bytes_of(const T& value) {
    return {reinterpret_cast<const std::uint8_t*>(&value), sizeof(T)};
}
template <class T>
std::span<const std::uint8_t> bytes_of_list(const std::vector<T>& list) {
    return {reinterpret_cast<const std::uint8_t*>(list.data()), list.size() * sizeof(T)};
}

void report(const Status& s) {
    if (s.failed()) std::fprintf(stderr, "render: %s\n", s->text.c_str());
}

}  // namespace

namespace renderer {

AcquireAction acquire_action(gpu::AcquireStatus status) {
    switch (status) {
        case gpu::AcquireStatus::good:
        case gpu::AcquireStatus::suboptimal: return AcquireAction::draw;
        case gpu::AcquireStatus::outdated:
        case gpu::AcquireStatus::lost: return AcquireAction::reconfigure;
        case gpu::AcquireStatus::timeout: return AcquireAction::report;
    }
    return AcquireAction::report;
}

std::string_view acquire_status_text(gpu::AcquireStatus status) {
    switch (status) {
        case gpu::AcquireStatus::good: return "good";
        case gpu::AcquireStatus::suboptimal: return "suboptimal";
        case gpu::AcquireStatus::timeout: return "timeout";
        case gpu::AcquireStatus::outdated: return "outdated";
        case gpu::AcquireStatus::lost: return "lost";
    }
    return "unknown";
}

UiFrameSource ui_frame_source(const Mat4& view_projection, const FrameView& view, const Camera& camera,
                              double scale_factor) {
    UiFrameSource source;
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 4; ++k) source.view_projection[std::size_t(c * 4 + k)] = view_projection[c][k];
    source.window_size = {view.window_width, view.window_height};
    source.scale_factor = scale_factor;
    source.low_size = {view.low_width, view.low_height};
    const Vec3 forward = camera.look_at - camera.eye;
    source.camera_forward = {forward.x, forward.y, forward.z};
    return source;
}

UiFrameSource ui_frame_source(const Renderer& r, const Camera& camera, double scale_factor) {
    return ui_frame_source(r.view_projection, frame_view(r), camera, scale_factor);
}

std::vector<float> take_grid_cells(Renderer& r) {
    return std::exchange(r.spare_grid_cells, {});
}

FrameView frame_view(const Renderer& r) {
    return {.low_width = r.targets.width,
            .low_height = r.targets.height,
            .window_width = r.surface_config.width,
            .window_height = r.surface_config.height,
            .map_occlusion = r.occlusion ? &*r.occlusion : nullptr,
            .seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - r.started).count()};
}

FramePlan plan_frame(bool particles, bool shadows_blurred, std::size_t low_quads, std::span<const std::uint64_t> model_quads,
                     std::size_t window_quads, std::span<const std::uint64_t> masks) {
    FramePlan plan;
    for (const std::uint64_t m : masks) {
        plan.passes.push_back({.kind = PassKind::shadow_mask, .label = "shadow_mask_pass", .target = PassTarget::shadow_mask,
                               .load = gpu::LoadOp::clear, .first = m, .end = m + 1});
    }
    const bool depth_read = particles || shadows_blurred;
    plan.passes.push_back({.kind = PassKind::scene,
                           .label = "scene_pass",
                           .target = PassTarget::low_color,
                           .load = gpu::LoadOp::clear,
                           .has_depth = true,
                           .depth_store = depth_read ? gpu::StoreOp::store : gpu::StoreOp::discard});
    if (shadows_blurred) {
        plan.passes.push_back({.kind = PassKind::shadow_blur, .label = "shadow_blur_pass", .target = PassTarget::shadow_soft});
        plan.passes.push_back({.kind = PassKind::shadow_blur, .label = "shadow_blur_pass", .target = PassTarget::low_color});
    }
    if (particles) {
        plan.passes.push_back({.kind = PassKind::particles, .label = "particle_pass", .target = PassTarget::low_color,
                               .has_depth = true});
    }
    std::uint64_t u = 0;
    const std::uint64_t q = low_quads;
    for (std::size_t k = 0; k < model_quads.size(); ++k) {
        const std::uint64_t v = std::clamp<std::uint64_t>(model_quads[k], u, q);
        if (v > u) {
            plan.passes.push_back({.kind = PassKind::low_quads, .label = "ui_quads_pass", .target = PassTarget::low_color,
                                   .first = u, .end = v});
        }
        plan.passes.push_back({.kind = PassKind::ui_model, .label = "ui_model_pass", .target = PassTarget::low_color,
                               .has_depth = true, .first = k, .end = k + 1});
        u = v;
    }
    if (q > u) {
        plan.passes.push_back({.kind = PassKind::low_quads, .label = "ui_quads_pass", .target = PassTarget::low_color,
                               .first = u, .end = q});
    }
    plan.passes.push_back({.kind = PassKind::blit, .label = "blit_pass", .target = PassTarget::surface, .load = gpu::LoadOp::clear});
    if (window_quads > 0) {
        plan.passes.push_back({.kind = PassKind::window_quads, .label = "ui_quads_pass", .target = PassTarget::surface,
                               .first = 0, .end = window_quads});
    }
    return plan;
}

void ProblemLog::begin_frame() {
    said_ = std::exchange(this_frame_, {});
}

void ProblemLog::note(std::string_view what, const Status& status) {
    if (!status.failed()) return;
    const bool fresh = this_frame_.emplace(what).second;
    if (fresh && !said_.contains(what)) std::fprintf(stderr, "render: %s\n", status->text.c_str());
}

}  // namespace renderer

namespace {

// The interface models' parts and instances, before the frame's mesh uploads.
void prepare_interface_models(Renderer& r, const renderer::Scene& scene, renderer::PreparedFrame& out) {
    if (out.model_draws.empty()) return;
    if (!r.ui_model_state) r.ui_model_state = std::make_shared<UiModelState>();
    std::vector<UiModelInstance> instances;
    out.models = renderer::prepare_ui_models(r, *r.ui_model_state, out.model_draws, scene.model_meshes, instances);
    if (out.models.empty()) return;
    const Globals ui = renderer::ui_globals(r.targets.width, r.targets.height, scene.camera.dither != 0);
    report(r.gpu.queue.write_buffer(r.ui_globals, 0, bytes_of(ui)));
    report(r.ui_models.write(r.gpu.device, r.gpu.queue, bytes_of_list(instances)));
}

// The meshes that arrived since the last frame, each into its slot of the GPU mesh table.
void upload_meshes(Renderer& r, std::span<const MeshUpload> uploads) {
    for (const MeshUpload& u : uploads) {
        if (!u.render) continue;
        if (u.slot >= r.gpu_meshes.size()) r.gpu_meshes.resize(std::size_t(u.slot) + 1);
        auto made = GpuMesh::upload(r, u.render->vertices, u.render->indices,
                                    u.render->texture ? &*u.render->texture : nullptr,
                                    u.render->matcaps ? &*u.render->matcaps : nullptr);
        if (made) r.gpu_meshes[u.slot] = std::move(*made);
        else std::fprintf(stderr, "render: mesh %u: %s\n", unsigned(u.slot), made.error().c_str());
    }
}

// A texture for every particle image in use, found again by the image's identity; ones unused for
// 300 frames go.
void update_particle_textures(Renderer& r, const ParticleLists& particles) {
    for (const ParticleDrawRange& range : particles.ranges) {
        const void* key = range.image.id();
        if (auto found = r.particle_textures.find(key); found != r.particle_textures.end()) {
            found->second.last_use = r.frame_counter;
            continue;
        }
        MeshImage pixels;
        std::shared_ptr<const void> keep;
        if (range.image.baked) {
            pixels = {.pixels = range.image.baked->pixels, .width = range.image.baked->width, .height = range.image.baked->height};
            keep = range.image.baked;
        } else {
            pixels = *range.image.atlas;
            keep = range.image.atlas;
        }
        auto group = Renderer::mesh_texture_bind_group(r.gpu.device, r.gpu.queue, r.layouts.texture, pixels);
        if (!group) continue;
        r.particle_textures.emplace(key, Renderer::CachedTexture{std::move(keep), std::move(*group), r.frame_counter});
    }
    std::erase_if(r.particle_textures, [&](const auto& e) { return r.frame_counter - e.second.last_use >= 300; });
}

// The shadow masks' textures and the shadow streams; the masks to be drawn this frame.
std::vector<std::uint64_t> write_shadows(Renderer& r, const ShadowGeometry& shadows) {
    ShadowState& state = *r.shadow_state;
    report(shadow::update_masks(r, state, shadows.masks));
    std::vector<std::uint64_t> masks_drawn;
    for (std::uint64_t i = 0; i < shadows.masks.size(); ++i) {
        if (shadow::mask_needs_drawing(state, shadows.masks[i])) masks_drawn.push_back(i);
    }
    report(r.shadow_decals.write(r.gpu.device, r.gpu.queue, bytes_of_list(shadows.decals)));
    report(r.shadow_volume_verts.write(r.gpu.device, r.gpu.queue, bytes_of_list(shadows.volume_vertices)));
    report(r.shadow_volume_indices.write(r.gpu.device, r.gpu.queue, bytes_of_list(shadows.volume_indices)));
    report(r.shadow_darken.write(r.gpu.device, r.gpu.queue, bytes_of_list(shadow::darken_triangles(shadows.volume_runs))));
    return masks_drawn;
}

// The passes of what the frame holds.
renderer::FramePlan plan_prepared(const Renderer& r, renderer::PreparedFrame& out, std::span<const std::uint64_t> masks_drawn) {
    const bool particles = !out.particles.ranges.empty() && r.particle_stream.slice().has_value();
    std::vector<std::uint64_t> model_quads;
    for (const UiModelPart& m : out.models) model_quads.push_back(m.quad_index);
    const bool blurred = r.blur_radius != 0.0f && out.shadows.has_shadows();
    out.shadow_apply = !blurred && out.shadows.has_shadows();
    return renderer::plan_frame(particles, blurred, out.low_quads.size(), model_quads, out.window_quads.size(), masks_drawn);
}

}  // namespace

renderer::PreparedFrame prepare_frame(Renderer& r, renderer::Scene scene, const ProjectSettings& settings) {
    renderer::PreparedFrame out;
    r.problems.begin_frame();
    out.particles = std::move(scene.particles);
    out.low_quads = std::move(scene.low_quads);
    out.window_quads = std::move(scene.window_quads);
    out.model_draws = std::move(scene.model_draws);
    const float aspect = float(r.targets.width) / float(std::max<std::uint32_t>(r.targets.height, 1));
    r.view_projection = Camera::view_projection(scene.camera, aspect, scene.far_plane);
    prepare_interface_models(r, scene, out);
    upload_meshes(r, scene.mesh_uploads);
    const Globals globals = renderer::world_globals(r.view_projection, scene.camera, scene.environment, settings.ao_strength);
    const CullView view =
        CullView::make(r.view_projection, scene.camera.eye, scene.environment, scene.camera.fov, r.targets.height);
    out.world = renderer::build_draw_items(r, scene, view);
    if (!r.shadow_state) r.shadow_state = std::make_shared<ShadowState>();
    shadow::prepare(scene, out.world, r.shadow_state->cache, out.shadows, &view);
    report(r.gpu.queue.write_buffer(r.globals, 0, bytes_of(globals)));
    r.problems.note("instances", renderer::upload_instances(r, out.world));
    r.problems.note("ground_indices", r.ground_indices.write(r.gpu.device, r.gpu.queue, bytes_of_list(out.world.ground_indices)));
    r.frame_counter += 1;
    update_particle_textures(r, out.particles);
    report(r.particle_stream.write(r.gpu.device, r.gpu.queue, bytes_of_list(out.particles.instances)));
    const std::vector<std::uint64_t> masks_drawn = write_shadows(r, out.shadows);
    update_ui_textures(r, out.low_quads, out.window_quads);
    out.plan = plan_prepared(r, out, masks_drawn);
    if (scene.occlusion) r.spare_grid_cells = std::move(*scene.occlusion).take_cells();
    return out;
}

namespace {

// The sky on the far plane where no mesh wrote depth: behind the meshes, so that the pixels they
// cover are shaded once.
void draw_sky(Renderer& r, gpu::RenderPass& pass) {
    pass.set_pipeline(r.pipelines.sky);
    pass.set_bind_group(0, r.globals_bg);
    pass.draw(3, 1, 0, 0);
    r.frame_counts.draw(3);
}

// Whether the batch draws a ground batch that faces up everywhere (the shared forms are a ground
// batch's forms).
bool faces_up(const Renderer& r, const renderer::MeshRef& mesh) {
    using Store = renderer::MeshRef::Store;
    if (mesh.store == Store::map_forms) return !r.map_batches.empty() && r.map_batches.front().faces_up;
    return mesh.store == Store::map_batch && mesh.index < r.map_batches.size() && r.map_batches[mesh.index].faces_up;
}

// The world's batches. The instances are bound once and each draw starts at its own; ground batches
// sample no texture, so they keep whatever mesh bind group is in force rather than each binding its
// own (a software driver pays for every binding it is handed).
void draw_meshes(Renderer& r, gpu::RenderPass& pass) {
    if (r.draw_batches.empty()) return;
    const gpu::RenderPipeline* in_force = nullptr;
    const gpu::BindGroup* group_in_force = nullptr;
    const gpu::Buffer* indices_in_force = nullptr;
    const std::optional<GrowBuffer::Slice> ground_slice = r.ground_indices.slice();
    const GrowBuffer::Slice all = r.instances.slice(0, r.instances.matrices.size());
    pass.set_vertex_buffer(1, *all.buffer, all.offset, all.size);
    for (const Renderer::DrawBatch& b : r.draw_batches) {
        const GpuMesh* mesh = r.find_mesh(b.mesh);
        if (b.end_instance <= b.first_instance || !mesh) continue;
        // A run of the frame's ground indices, or of the mesh's own; the mesh whole when the run
        // does not fit what it indexes (the frame's indices could not be written).
        const std::uint64_t end = std::uint64_t(b.first_index) + b.index_count;
        const bool from_frame = b.frame_indices && ground_slice && end * 4 <= ground_slice->size;
        const bool run = b.index_count > 0 && (from_frame || (!b.frame_indices && end <= mesh->index_count));
        const std::uint32_t count = run ? b.index_count : std::uint32_t(mesh->index_count);
        if (count == 0) continue;
        const bool ground = faces_up(r, b.mesh);
        const gpu::RenderPipeline* pipeline = ground ? &r.pipelines.scene_ground : &r.pipelines.scene;
        if (pipeline != in_force) {
            pass.set_pipeline(*pipeline);
            if (!in_force) {
                pass.set_bind_group(0, r.globals_bg);
                pass.set_bind_group(2, r.mesh_sampler_bg);
            }
            in_force = pipeline;
        }
        const gpu::BindGroup* group = mesh->bind_group ? &*mesh->bind_group : &r.default_mesh_bg;
        if (!(ground && group_in_force) && group != group_in_force) {
            pass.set_bind_group(1, *group);
            group_in_force = group;
        }
        pass.set_vertex_buffer(0, mesh->vbuf);
        const gpu::Buffer* indices = from_frame ? ground_slice->buffer : &mesh->ibuf;
        if (indices != indices_in_force) {
            pass.set_index_buffer(*indices, gpu::IndexFormat::uint32);
            indices_in_force = indices;
        }
        pass.draw_indexed(count, b.end_instance - b.first_instance, run ? b.first_index : 0, 0, b.first_instance);
        r.frame_counts.draw(count, b.end_instance - b.first_instance);
    }
}

void draw_particles(Renderer& r, const ParticleLists& lists, gpu::RenderPass& pass) {
    const std::optional<GrowBuffer::Slice> s = r.particle_stream.slice();
    if (!s) return;
    pass.set_bind_group(0, r.globals_bg);
    pass.set_bind_group(2, r.mesh_sampler_bg);
    pass.set_vertex_buffer(0, *s->buffer, s->offset, s->size);
    for (const ParticleDrawRange& range : lists.ranges) {
        switch (range.blend) {
            case ParticleBlend::dithered: pass.set_pipeline(r.pipelines.particles_dithered); break;
            case ParticleBlend::alpha: pass.set_pipeline(r.pipelines.particles_alpha); break;
            case ParticleBlend::additive: pass.set_pipeline(r.pipelines.particles_additive); break;
        }
        const auto found = r.particle_textures.find(range.image.id());
        pass.set_bind_group(1, found != r.particle_textures.end() ? found->second.bind_group : r.default_texture_bg);
        pass.draw(6, range.end - range.first, 0, range.first);
        r.frame_counts.draw(6, range.end - range.first);
    }
}

// The scene pass: the world's batches, the sky behind them, then the shadows' decals, volumes and apply.
void scene_pass(Renderer& r, gpu::CommandEncoder& encoder, const renderer::PreparedFrame& frame,
                const renderer::PlannedPass& p) {
    ++r.frame_counts.passes;
    gpu::RenderPass pass = encoder.begin_render_pass(
        {.label = p.label,
         .color_attachments = {{.view = &r.targets.low_color, .load_op = gpu::LoadOp::clear,
                                .store_op = gpu::StoreOp::store, .clear_value = {0, 0, 0, 1}}},
         .depth_stencil_attachment = gpu::RenderPassDepthStencilAttachment{
             .view = &r.targets.low_depth_stencil,
             .depth_ops = gpu::Operations<float>{gpu::LoadOp::clear, p.depth_store, 1.0f},
             .stencil_ops = gpu::Operations<std::uint32_t>{gpu::LoadOp::clear, gpu::StoreOp::discard, 0}}});
    draw_meshes(r, pass);
    draw_sky(r, pass);
    if (r.shadow_state) shadow::draw_decals(r, *r.shadow_state, pass, frame.shadows);
    shadow::draw_volumes(r, pass, frame.shadows);
    if (frame.shadow_apply) shadow::draw_apply(r, pass);
    pass.end();
}

void particle_pass(Renderer& r, gpu::CommandEncoder& encoder, const renderer::PreparedFrame& frame,
                   const renderer::PlannedPass& p) {
    ++r.frame_counts.passes;
    gpu::RenderPass pass = encoder.begin_render_pass(
        {.label = p.label,
         .color_attachments = {{.view = &r.targets.low_color, .load_op = gpu::LoadOp::load, .store_op = gpu::StoreOp::store}},
         .depth_stencil_attachment = gpu::RenderPassDepthStencilAttachment{
             .view = &r.targets.low_depth_stencil,
             .depth_ops = gpu::Operations<float>{gpu::LoadOp::load, gpu::StoreOp::discard, 1.0f},
             .stencil_ops = std::nullopt}});
    draw_particles(r, frame.particles, pass);
    pass.end();
}

// One interface model over the low-resolution frame, with a depth target of its own.
void ui_model_pass(Renderer& r, gpu::CommandEncoder& encoder, const renderer::PreparedFrame& frame,
                   const renderer::PlannedPass& p) {
    const UiModelPart& m = frame.models[p.first];
    const std::optional<GrowBuffer::Slice> s = r.ui_models.slice();
    const GpuMesh* mesh = r.find_mesh(m.mesh);
    if (!s || !mesh || m.end <= m.first) return;
    ++r.frame_counts.passes;
    gpu::RenderPass pass = encoder.begin_render_pass(
        {.label = p.label,
         .color_attachments = {{.view = &r.targets.low_color, .load_op = gpu::LoadOp::load, .store_op = gpu::StoreOp::store}},
         .depth_stencil_attachment = gpu::RenderPassDepthStencilAttachment{
             .view = &r.targets.low_depth_stencil,
             .depth_ops = gpu::Operations<float>{gpu::LoadOp::clear, gpu::StoreOp::discard, 1.0f},
             .stencil_ops = gpu::Operations<std::uint32_t>{gpu::LoadOp::clear, gpu::StoreOp::discard, 0}}});
    pass.set_pipeline(r.pipelines.ui_model);
    pass.set_bind_group(0, r.ui_globals_bg);
    pass.set_bind_group(1, mesh->bind_group ? *mesh->bind_group : r.default_mesh_bg);
    pass.set_bind_group(2, r.mesh_sampler_bg);
    pass.set_vertex_buffer(0, mesh->vbuf);
    pass.set_vertex_buffer(1, *s->buffer, std::uint64_t(m.first) * sizeof(UiModelInstance),
                           std::uint64_t(m.end - m.first) * sizeof(UiModelInstance));
    pass.set_index_buffer(mesh->ibuf, gpu::IndexFormat::uint32);
    pass.draw_indexed(std::uint32_t(mesh->index_count), m.end - m.first, 0, 0, 0);
    r.frame_counts.draw(mesh->index_count, m.end - m.first);
    pass.end();
}

void blit_pass(Renderer& r, gpu::CommandEncoder& encoder, const renderer::PlannedPass& p, const gpu::TextureView& surface) {
    ++r.frame_counts.passes;
    gpu::RenderPass pass = encoder.begin_render_pass(
        {.label = p.label,
         .color_attachments = {{.view = &surface, .load_op = gpu::LoadOp::clear, .store_op = gpu::StoreOp::store,
                                .clear_value = {0, 0, 0, 1}}}});
    pass.set_pipeline(r.pipelines.blit);
    pass.set_bind_group(0, r.targets.blit_bg);
    pass.draw(3, 1, 0, 0);
    r.frame_counts.draw(3);
    pass.end();
}

}  // namespace

Status record_frame(Renderer& r, const renderer::PreparedFrame& frame, const gpu::TextureView& surface) {
    using renderer::PassKind;
    gpu::CommandEncoder encoder = r.gpu.device.create_command_encoder({.label = "frame"});
    r.frame_counts = {};
    for (const renderer::PlannedPass& p : frame.plan.passes) {
        switch (p.kind) {
            case PassKind::scene: scene_pass(r, encoder, frame, p); break;
            case PassKind::shadow_mask:
                if (r.shadow_state) shadow::mask_pass(r, *r.shadow_state, encoder, frame.shadows.masks, p.first, frame.world);
                break;
            case PassKind::shadow_blur: shadow::blur_pass(r, encoder, p.target == renderer::PassTarget::shadow_soft ? 0 : 1); break;
            case PassKind::particles: particle_pass(r, encoder, frame, p); break;
            case PassKind::low_quads: {
                // A pass whose quads cannot be drawn leaves them out; the rest of the frame still draws.
                const std::span<const UiQuad> quads(frame.low_quads.data() + p.first, p.end - p.first);
                r.problems.note("ui_quads", ui_quads_pass(r, encoder, r.targets.low_color, r.targets.width,
                                                          r.targets.height, quads,
                                                          renderer::UiTargetKind::low_res, std::nullopt));
                break;
            }
            case PassKind::ui_model: ui_model_pass(r, encoder, frame, p); break;
            case PassKind::blit: blit_pass(r, encoder, p, surface); break;
            case PassKind::window_quads: {
                const std::span<const UiQuad> quads(frame.window_quads.data() + p.first, p.end - p.first);
                r.problems.note("ui_quads", ui_quads_pass(r, encoder, surface, r.surface_config.width,
                                                          r.surface_config.height, quads,
                                                          renderer::UiTargetKind::window, std::nullopt));
                break;
            }
        }
    }
    auto commands = encoder.finish();
    if (!commands) return commands.take_error();
    return r.gpu.queue.submit(std::move(*commands));
}

renderer::FrameOutcome finish_frame(Renderer& r, const renderer::PreparedFrame& frame,
                                    Result<gpu::SurfaceTexture> acquired) {
    using renderer::FrameOutcome;
    const auto ended = [&](FrameOutcome outcome) { return r.last_outcome = outcome; };
    if (!acquired) {
        std::fprintf(stderr, "surface error: %s\n", acquired.error().c_str());
        return ended(FrameOutcome::reported);
    }
    switch (renderer::acquire_action(acquired->status)) {
        case renderer::AcquireAction::draw: break;
        case renderer::AcquireAction::reconfigure:
            (void)renderer::reconfigure_surface(r.gpu, r.surface_config);
            return ended(FrameOutcome::reconfigured);
        case renderer::AcquireAction::report:
            std::fprintf(stderr, "surface error: %s\n", std::string(renderer::acquire_status_text(acquired->status)).c_str());
            return ended(FrameOutcome::reported);
    }
    auto view = acquired->texture.create_view();
    if (!view) {
        std::fprintf(stderr, "surface error: %s\n", view.error().c_str());
        return ended(FrameOutcome::reported);
    }
    report(record_frame(r, frame, *view));
    report(r.gpu.surface.present());
    if (r.wait_after_present) {
        const auto start = std::chrono::steady_clock::now();
        report(r.gpu.queue.wait_idle());
        r.last_wait_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    return ended(FrameOutcome::drawn);
}

void Renderer::render_frame(renderer::Scene scene, const ProjectSettings& settings) {
    renderer::PreparedFrame frame = prepare_frame(*this, std::move(scene), settings);
    if (!gpu.surface.is_valid()) {
        last_outcome = renderer::FrameOutcome::no_surface;
        return;
    }
    (void)finish_frame(*this, frame, gpu.surface.acquire());
}

}  // namespace korvale
