#pragma once
// The interface quad pass: a list of `UiQuad`s drawn onto one colour target, two triangles a quad,
// consecutive quads with the same texture, blend and sampler in one draw, in list order so later
// quads cover earlier ones.
//
// The texture of a quad is looked up in the renderer's interface texture cache by the image's
// identity; a quad without a texture, or whose image has no entry, draws with the white texture (its
// colour alone shows). The cache is filled once per frame by `update_ui_textures` before any pass
// records: each image met in the frame's quad lists gets its bind group there, entries unused for
// `ui_texture_frames` frames go, and each entry keeps a share of its image so an identity is never
// reused while its entry lives. An image larger than the device's largest texture side gets no
// texture and one "ui: " line says why (once per image while it is met).

#include "renderer/renderer.h"
#include "ui/media/quad.h"

#include <cstdint>
#include <span>
#include <vector>

namespace korvale {
namespace renderer {

inline constexpr std::uint64_t ui_texture_frames = 300;

// One interface vertex, 36 bytes.
struct UiVertex {
    float x = 0, y = 0;  // clip space
    float u = 0, v = 0;
    float r = 1, g = 1, b = 1, a = 1;
    float dither = 0;  // 1 for a dithered quad
};
static_assert(sizeof(UiVertex) == 36);

// A run of consecutive quads drawn with one draw.
struct UiBatch {
    const BakedImage* texture = nullptr;  // identity only; none for a plain quad
    korvale::Blend blend = korvale::Blend::Normal;
    bool smooth = false;
    std::uint32_t first = 0;  // vertices
    std::uint32_t end = 0;
};

// The vertices and batches of a quad list on a target of w x h pixels (0 counts as 1).
void build_ui_vertices(std::span<const UiQuad> quads, std::uint32_t w, std::uint32_t h,
                       std::vector<UiVertex>& vertices, std::vector<UiBatch>& batches);

// The two pipelines of a target: `pipelines.ui` from 0 for the low-resolution target, from 2 for the
// window surface format.
enum class UiTargetKind : std::uint8_t { low_res = 0, window = 2 };

}  // namespace renderer

// Records one "ui_quads_pass" onto `target`: cleared to `clear` when given, else loaded; always
// stored. An empty list with no clear records nothing.
Status ui_quads_pass(Renderer& renderer, gpu::CommandEncoder& encoder, const gpu::TextureView& target,
                     std::uint32_t w, std::uint32_t h, std::span<const UiQuad> quads, renderer::UiTargetKind kind,
                     std::optional<gpu::Color> clear);

// The interface texture cache's frame update (see above) for this frame's quad lists.
void update_ui_textures(Renderer& renderer, std::span<const UiQuad> low, std::span<const UiQuad> window);

}  // namespace korvale
