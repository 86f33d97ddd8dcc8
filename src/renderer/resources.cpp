// The renderer's descriptors and size rules: vertex layouts, blends, samplers, the target size, the
// blur radius and growth.
#include "renderer/renderer.h"

#include <algorithm>
#include <cmath>

namespace korvale::renderer {
namespace {

using gpu::VertexAttribute;
using gpu::VertexFormat;

// Callers keep the offset aligned with the fields before it and the location unique among all the
// layouts that feed one pipeline.
VertexAttribute attr(VertexFormat format, std::uint64_t offset, std::uint32_t location) {
    return {.format = format, .offset = offset, .shader_location = location};
}

// A vertex attribute holds at most four floats, so a 4x4 matrix goes in as its four columns, 16
// bytes apart. They take bytes 0 to 63 and locations 5 to 8, which a vertex layout used alongside
// must leave free.
std::vector<VertexAttribute> model_columns() {
    return {attr(VertexFormat::float32x4, 0, 5), attr(VertexFormat::float32x4, 16, 6),
            attr(VertexFormat::float32x4, 32, 7), attr(VertexFormat::float32x4, 48, 8)};
}

}  // namespace

// The stride is the sum of the fields: 12 + 12 + 12 + 8 bytes, then three single floats at 44, 48
// and 52, which makes 56. Locations jump from 4 to 9 because the instance matrix holds 5 to 8.
gpu::VertexBufferLayout mesh_vertex_layout() {
    return {.array_stride = 56,
            .step_mode = gpu::VertexStepMode::vertex,
            .attributes = {attr(VertexFormat::float32x3, 0, 0), attr(VertexFormat::float32x3, 12, 1),
                           attr(VertexFormat::float32x3, 24, 2), attr(VertexFormat::float32x2, 36, 3),
                           attr(VertexFormat::float32, 44, 4), attr(VertexFormat::float32, 48, 9),
                           attr(VertexFormat::float32, 52, 10)}};
}

gpu::VertexBufferLayout mesh_instance_layout() {
    return {.array_stride = 64, .step_mode = gpu::VertexStepMode::instance, .attributes = model_columns()};
}

// The matrix fills the first 64 bytes, so the two extra vectors start at 64 and 80 and the stride
// is 96. Their locations, 11 and 12, follow the last one of the mesh vertex layout, so both
// layouts fit in one pipeline.
gpu::VertexBufferLayout ui_model_instance_layout() {
    std::vector<VertexAttribute> a = model_columns();
    a.push_back(attr(VertexFormat::float32x4, 64, 11));
    a.push_back(attr(VertexFormat::float32x4, 80, 12));
    return {.array_stride = 96, .step_mode = gpu::VertexStepMode::instance, .attributes = std::move(a)};
}

// Nine floats a vertex: 2 + 2 + 4 + 1, hence 36 bytes.
gpu::VertexBufferLayout ui_vertex_layout() {
    return {.array_stride = 36,
            .step_mode = gpu::VertexStepMode::vertex,
            .attributes = {attr(VertexFormat::float32x2, 0, 0), attr(VertexFormat::float32x2, 8, 1),
                           attr(VertexFormat::float32x4, 16, 2), attr(VertexFormat::float32, 32, 3)}};
}

// Also nine floats, but split 3 + 2 + 4: the stride equals that of the interface vertex while the
// offsets differ, so the two buffers are not interchangeable.
gpu::VertexBufferLayout decal_vertex_layout() {
    return {.array_stride = 36,
            .step_mode = gpu::VertexStepMode::vertex,
            .attributes = {attr(VertexFormat::float32x3, 0, 0), attr(VertexFormat::float32x2, 12, 1),
                           attr(VertexFormat::float32x4, 20, 2)}};
}

gpu::VertexBufferLayout volume_vertex_layout() {
    return {.array_stride = 12,
            .step_mode = gpu::VertexStepMode::vertex,
            .attributes = {attr(VertexFormat::float32x3, 0, 0)}};
}

gpu::VertexBufferLayout darken_vertex_layout() {
    return {.array_stride = 12,
            .step_mode = gpu::VertexStepMode::vertex,
            .attributes = {attr(VertexFormat::float32x2, 0, 0), attr(VertexFormat::float32, 8, 1)}};
}

// Five vectors of 16 bytes, stepped once per instance. They sit at locations 0 to 4, which the
// mesh vertex layout uses too, so the two cannot feed the same pipeline.
gpu::VertexBufferLayout particle_instance_layout() {
    return {.array_stride = 80,
            .step_mode = gpu::VertexStepMode::instance,
            .attributes = {attr(VertexFormat::float32x4, 0, 0), attr(VertexFormat::float32x4, 16, 1),
                           attr(VertexFormat::float32x4, 32, 2), attr(VertexFormat::float32x4, 48, 3),
                           attr(VertexFormat::float32x4, 64, 4)}};
}

// The height leads and the width follows from the window's shape: a height of 240 in a 1920 by
// 1080 window gives 426.67, rounded to 427. Each side is then capped on its own, so a cap of 256
// turns 427 by 240 into 256 by 240 and the shape changes.
TargetSize target_size(std::uint32_t window_width, std::uint32_t window_height, std::uint32_t render_height,
                       std::uint32_t max_side) {
    const std::uint32_t height = std::max(render_height, min_target_height);
    // A window height of 0 counts as 1, so there is no division by zero.
    const float w = std::round(static_cast<float>(height) * static_cast<float>(window_width) /
                               static_cast<float>(std::max(window_height, 1u)));
    std::uint32_t width = 0;
    // Converting a float outside the range of the integer type is undefined, so the limit is
    // tested first. It is 2^32, which a float holds exactly, unlike 2^32 - 1.
    if (w >= 4294967296.0f) {
        width = 0xFFFFFFFFu;
    } else if (w > 0.0f) {
        width = static_cast<std::uint32_t>(w);
    }
    // A window width of 0 leaves 0 here, and a texture needs at least one pixel a side.
    width = std::max(width, 1u);
    const std::uint32_t side = std::max(max_side, 1u);
    return {.width = std::min(width, side), .height = std::min(height, side)};
}

// Trilinear differs from the plain linear case in the mip filter alone: both blend texels within a
// level, but only Trilinear blends between two levels.
gpu::SamplerDesc texture_sampler_desc(TextureFilter filter) {
    const gpu::FilterMode main = filter == TextureFilter::Nearest ? gpu::FilterMode::nearest : gpu::FilterMode::linear;
    const gpu::FilterMode mip =
        filter == TextureFilter::Trilinear ? gpu::FilterMode::linear : gpu::FilterMode::nearest;
    return {.label = "texture_filter",
            .address_mode_u = gpu::AddressMode::clamp_to_edge,
            .address_mode_v = gpu::AddressMode::clamp_to_edge,
            .address_mode_w = gpu::AddressMode::clamp_to_edge,
            .mag_filter = main,
            .min_filter = main,
            .mipmap_filter = mip,
            .lod_min_clamp = 0.0f,
            .lod_max_clamp = 32.0f,
            .compare = gpu::CompareFunction::undefined,
            .max_anisotropy = 1};
}

// Coordinates outside 0 to 1 wrap in u and v, so a mesh can tile its texture. The choice of filter
// applies within a level; the nearest mip level is taken either way.
gpu::SamplerDesc mesh_sampler_desc(bool linear) {
    const gpu::FilterMode f = linear ? gpu::FilterMode::linear : gpu::FilterMode::nearest;
    return {.label = "mesh_sampler",
            .address_mode_u = gpu::AddressMode::repeat,
            .address_mode_v = gpu::AddressMode::repeat,
            .address_mode_w = gpu::AddressMode::clamp_to_edge,
            .mag_filter = f,
            .min_filter = f,
            .mipmap_filter = gpu::FilterMode::nearest,
            .lod_min_clamp = 0.0f,
            .lod_max_clamp = 32.0f,
            .compare = gpu::CompareFunction::undefined,
            .max_anisotropy = 1};
}

// Wraps in u but clamps in v, so a texture can repeat sideways without its top row bleeding into
// its bottom row.
gpu::SamplerDesc ui_smooth_sampler_desc() {
    return {.label = "ui_smooth",
            .address_mode_u = gpu::AddressMode::repeat,
            .address_mode_v = gpu::AddressMode::clamp_to_edge,
            .address_mode_w = gpu::AddressMode::clamp_to_edge,
            .mag_filter = gpu::FilterMode::linear,
            .min_filter = gpu::FilterMode::linear,
            .mipmap_filter = gpu::FilterMode::nearest,
            .lod_min_clamp = 0.0f,
            .lod_max_clamp = 32.0f,
            .compare = gpu::CompareFunction::undefined,
            .max_anisotropy = 1};
}

float blur_radius(std::uint32_t shadow_softness) {
    return static_cast<float>(std::min(shadow_softness, max_blur_radius));
}

// Rounds up to a power of two, so a buffer that grows little by little is seldom remade: 5 gives
// 8, 8 stays 8, and 0 gives 1.
std::uint64_t grown_capacity(std::uint64_t need) {
    if (need <= 1) return 1;
    // 2^63 is the highest power of two in 64 bits. Without this stop the shift below would reach 0
    // and the loop would never end.
    if (need > (std::uint64_t(1) << 63)) return std::uint64_t(1) << 63;
    std::uint64_t c = 1;
    while (c < need) c <<= 1;
    return c;
}

// An empty result means that blending is off and the source replaces the target.
std::optional<gpu::BlendState> blend_state(Blend blend) {
    using F = gpu::BlendFactor;
    using O = gpu::BlendOperation;
    const auto c = [](O op, F src, F dst) { return gpu::BlendComponent{.operation = op, .src_factor = src, .dst_factor = dst}; };
    switch (blend) {
        case Blend::opaque:
            return std::nullopt;
        // Colour is weighted by the source alpha, but alpha itself by one, so that coverage adds
        // up: 0.5 drawn over 0.5 gives 0.5 + 0.5 * 0.5 = 0.75.
        case Blend::alpha:
            return gpu::BlendState{.color = c(O::add, F::src_alpha, F::one_minus_src_alpha),
                                   .alpha = c(O::add, F::one, F::one_minus_src_alpha)};
        // The alpha factors zero and one leave the target's alpha as it was, while the colour is
        // added in proportion to the source alpha.
        case Blend::ui_additive:
            return gpu::BlendState{.color = c(O::add, F::src_alpha, F::one), .alpha = c(O::add, F::zero, F::one)};
        case Blend::additive:
            return gpu::BlendState{.color = c(O::add, F::one, F::one), .alpha = c(O::add, F::one, F::one)};
        // Each channel, alpha included, keeps the smaller of the source and target values.
        case Blend::least_light:
            return gpu::BlendState{.color = c(O::min, F::one, F::one), .alpha = c(O::min, F::one, F::one)};
        // The source colour plays no part: the target colour is multiplied by the alpha already
        // stored in the target, then the source alpha replaces that alpha. A colour of 0.8 with a
        // stored alpha of 0.5 becomes 0.4.
        case Blend::times_dst_alpha:
            return gpu::BlendState{.color = c(O::add, F::zero, F::dst_alpha), .alpha = c(O::add, F::one, F::zero)};
        // Multiplies the target colour by the source colour, so white changes nothing and black
        // blackens; the source alpha replaces the target's.
        case Blend::times_src:
            return gpu::BlendState{.color = c(O::add, F::zero, F::src), .alpha = c(O::add, F::one, F::zero)};
    }
    return std::nullopt;
}

}  // namespace korvale::renderer
