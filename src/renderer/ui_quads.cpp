// The interface quad pass and the interface texture cache.
#include "renderer/ui_quads.h"

#include "ui/media/image.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

namespace korvale {
namespace renderer {

void build_ui_vertices(std::span<const UiQuad> quads, std::uint32_t w, std::uint32_t h,
                       std::vector<UiVertex>& vertices, std::vector<UiBatch>& batches) {
    vertices.clear();
    batches.clear();
    vertices.reserve(quads.size() * 6);
    const float fw = float(std::max<std::uint32_t>(w, 1));
    const float fh = float(std::max<std::uint32_t>(h, 1));
    for (const UiQuad& q : quads) {
        const auto corner = [&](float x, float y, float u, float v) {
            const std::array<float, 2> p = q.transform.transform_point({x, y});
            return UiVertex{.x = p[0] / fw * 2.0f - 1.0f,
                            .y = 1.0f - p[1] / fh * 2.0f,
                            .u = u,
                            .v = v,
                            .r = q.color[0],
                            .g = q.color[1],
                            .b = q.color[2],
                            .a = q.color[3],
                            .dither = q.dither ? 1.0f : 0.0f};
        };
        const UiVertex tl = corner(q.rect[0], q.rect[1], q.uv[0], q.uv[1]);
        const UiVertex tr = corner(q.rect[2], q.rect[1], q.uv[2], q.uv[1]);
        const UiVertex br = corner(q.rect[2], q.rect[3], q.uv[2], q.uv[3]);
        const UiVertex bl = corner(q.rect[0], q.rect[3], q.uv[0], q.uv[3]);
        const auto first = std::uint32_t(vertices.size());
        vertices.insert(vertices.end(), {tl, tr, br, tl, br, bl});
        const BakedImage* texture = q.texture.get();
        if (!batches.empty() && batches.back().texture == texture && batches.back().blend == q.blend &&
            batches.back().smooth == q.smooth) {
            batches.back().end += 6;
        } else {
            batches.push_back({.texture = texture, .blend = q.blend, .smooth = q.smooth, .first = first, .end = first + 6});
        }
    }
}

}  // namespace renderer

Status ui_quads_pass(Renderer& r, gpu::CommandEncoder& encoder, const gpu::TextureView& target, std::uint32_t w,
                     std::uint32_t h, std::span<const UiQuad> quads, renderer::UiTargetKind kind,
                     std::optional<gpu::Color> clear) {
    if (quads.empty() && !clear) return {};
    std::vector<renderer::UiVertex> vertices;
    std::vector<renderer::UiBatch> batches;
    renderer::build_ui_vertices(quads, w, h, vertices, batches);
    std::optional<gpu::Buffer> buffer;
    if (!vertices.empty()) {
        auto made = r.gpu.device.create_buffer_init(
            {.label = "ui_quads", .size = vertices.size() * sizeof(renderer::UiVertex), .usage = gpu::BufferUsage::vertex},
            {reinterpret_cast<const std::uint8_t*>(vertices.data()), vertices.size() * sizeof(renderer::UiVertex)});
        if (!made) return Error{"ui_quads: " + made.error()};
        buffer = std::move(*made);
    }
    ++r.frame_counts.passes;
    gpu::RenderPass pass = encoder.begin_render_pass(
        {.label = "ui_quads_pass",
         .color_attachments = {{.view = &target,
                                .load_op = clear ? gpu::LoadOp::clear : gpu::LoadOp::load,
                                .store_op = gpu::StoreOp::store,
                                .clear_value = clear.value_or(gpu::Color{})}}});
    if (buffer) {
        pass.set_vertex_buffer(0, *buffer);
        const std::size_t base = std::size_t(kind);
        for (const renderer::UiBatch& b : batches) {
            pass.set_bind_group(1, b.smooth ? r.ui_smooth_bg : r.nearest_sampler_bg);
            pass.set_pipeline(r.pipelines.ui[base + (b.blend == Blend::Additive ? 1 : 0)]);
            const auto found = b.texture ? r.ui_textures.find(b.texture) : r.ui_textures.end();
            pass.set_bind_group(0, found != r.ui_textures.end() ? found->second.bind_group : r.default_texture_bg);
            pass.draw(b.end - b.first, 1, b.first, 0);
            r.frame_counts.draw(b.end - b.first);
        }
    }
    pass.end();
    return {};
}

void update_ui_textures(Renderer& r, std::span<const UiQuad> low, std::span<const UiQuad> window) {
    const std::uint64_t now = r.frame_counter;
    const std::uint32_t max_side = r.gpu.device.limits().max_texture_dimension_2d;
    const auto meet = [&](const UiQuad& q) {
        if (!q.texture) return;
        const void* key = q.texture.get();
        if (auto found = r.ui_textures.find(key); found != r.ui_textures.end()) {
            found->second.last_use = now;
            return;
        }
        const BakedImage& image = *q.texture;
        if (image.width > max_side || image.height > max_side) {
            auto [it, fresh] = r.ui_texture_refusals.try_emplace(key, now);
            if (fresh) {
                std::fprintf(stderr, "ui: an image of %u x %u is larger than the largest texture side %u\n",
                             unsigned(image.width), unsigned(image.height), unsigned(max_side));
            }
            it->second = now;
            return;
        }
        const MeshImage pixels{.pixels = image.pixels, .width = image.width, .height = image.height};
        auto group = Renderer::mesh_texture_bind_group(r.gpu.device, r.gpu.queue, r.layouts.texture, pixels);
        if (!group) {
            std::fprintf(stderr, "ui: %s\n", group.error().c_str());
            return;
        }
        r.ui_textures.emplace(key, Renderer::CachedTexture{.image = q.texture, .bind_group = std::move(*group), .last_use = now});
    };
    for (const UiQuad& q : low) meet(q);
    for (const UiQuad& q : window) meet(q);
    std::erase_if(r.ui_textures, [&](const auto& e) { return now - e.second.last_use >= renderer::ui_texture_frames; });
    std::erase_if(r.ui_texture_refusals, [&](const auto& e) { return now - e.second >= renderer::ui_texture_frames; });
}

}  // namespace korvale
