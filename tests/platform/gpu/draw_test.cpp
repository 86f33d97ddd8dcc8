// Drawing on each real backend: clears, a triangle, blending, stencil and dynamic offsets,
// each checked by reading the target back.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/platform/gpu/gpu_test_util.h"

namespace korvale::gpu::testing {
namespace {

// Per-vertex colours.
constexpr const char* coloured_glsl = R"(#version 450
#ifdef KORVALE_VERTEX
layout(location = 0) in vec2 position;
layout(location = 1) in vec4 color;
layout(location = 0) out vec4 v_color;
void vs_main() { v_color = color; gl_Position = vec4(position, 0.0, 1.0); }
#endif
#ifdef KORVALE_FRAGMENT
layout(location = 0) in vec4 v_color;
layout(location = 0) out vec4 out_color;
void fs_main() { out_color = v_color; }
#endif
)";

const std::vector<float> full_screen = {-1, -1, 3, -1, -1, 3};  // counter-clockwise

VertexBufferLayout positions_layout() {
    return {.array_stride = 8,
            .attributes = {{.format = VertexFormat::float32x2, .offset = 0, .shader_location = 0}}};
}

int to_byte(double v) {
    return int(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
}

void expect_rgba_near(const std::vector<int>& got, const std::vector<int>& want, int tolerance = 1) {
    ASSERT_EQ(got.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], tolerance) << "channel " << i;
}

class Draw : public GpuTest {
protected:
    // A bind group layout with one uniform block for the fragment stage, and its pipeline layout.
    void make_layouts(bool dynamic) {
        auto bgl = device_.create_bind_group_layout(
            {.label = "params_bgl",
             .entries = {
                 {.binding = 0,
                  .visibility = ShaderStage::fragment,
                  .buffer = BufferBindingLayout{.has_dynamic_offset = dynamic, .min_binding_size = 16}}}});
        ASSERT_TRUE(bgl.ok()) << bgl.error();
        bgl_ = std::move(bgl.value());
        auto layout =
            device_.create_pipeline_layout({.label = "params_layout", .bind_group_layouts = {&bgl_}});
        ASSERT_TRUE(layout.ok()) << layout.error();
        layout_ = std::move(layout.value());
    }

    BindGroup params(const Buffer& buffer, std::uint64_t size = whole_size, const char* label = "params") {
        auto g = device_.create_bind_group(
            {.label = label, .layout = &bgl_, .entries = {{.binding = 0, .buffer = &buffer, .size = size}}});
        EXPECT_TRUE(g.ok()) << g.error();
        return g.ok() ? std::move(g.value()) : BindGroup();
    }

    RenderPipeline solid_pipeline(TextureFormat format, std::optional<BlendState> blend,
                                  std::optional<DepthStencilState> depth = std::nullopt,
                                  ColorWrite mask = ColorWrite::all) {
        ShaderModule module = shader(solid_glsl, "solid");
        auto p = device_.create_render_pipeline(
            {.label = "solid",
             .layout = &layout_,
             .vertex_module = &module,
             .vertex_buffers = {positions_layout()},
             .depth_stencil = depth,
             .targets = {{.format = format, .blend = blend, .write_mask = mask}}});
        EXPECT_TRUE(p.ok()) << p.error();
        return p.ok() ? std::move(p.value()) : RenderPipeline();
    }

    BindGroupLayout bgl_;
    PipelineLayout layout_;
};

TEST_P(Draw, ClearAndReadBack) {
    struct Case {
        const char* name;
        TextureFormat format;
        Color clear;
        std::vector<std::uint8_t> texel;  // as stored
    };
    const Case cases[] = {
        {"rgba8unorm", TextureFormat::rgba8unorm, {1, 0, 0, 1}, {255, 0, 0, 255}},
        {"bgra8unorm keeps blue first", TextureFormat::bgra8unorm, {1, 0.5, 0, 1}, {0, 128, 255, 255}},
        {"r8unorm", TextureFormat::r8unorm, {0.25, 0, 0, 0}, {64}},
        {"sRGB encodes on store", TextureFormat::rgba8unorm_srgb, {0.5, 0, 1, 1}, {188, 0, 255, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Texture target = make_target(c.format, 4, 3);
        TextureView view = view_of(target);
        CommandEncoder encoder = device_.create_command_encoder({.label = "clear"});
        encoder.begin_render_pass(
            {.label = "clear_pass", .color_attachments = {{.view = &view, .clear_value = c.clear}}});
        submit(encoder);
        const std::vector<std::uint8_t> bytes = read(target);
        ASSERT_EQ(bytes.size(), 4u * 3u * c.texel.size());
        for (std::size_t i = 0; i < bytes.size(); ++i)
            EXPECT_NEAR(bytes[i], c.texel[i % c.texel.size()], 1) << "byte " << i;
    }
}

TEST_P(Draw, TriangleFacesAndPlacement) {
    // Two triangles covering the lower-left half: one counter-clockwise (green), one clockwise
    // (red) over the upper-right half. With back faces culled only the green one shows, and it shows
    // at the bottom: clip-space y points up.
    const std::vector<float> vertices = {
        -1, -1, 0, 1, 0, 1, 1, -1, 0, 1, 0, 1, -1, 1, 0, 1, 0, 1,  // ccw, green
        1,  1,  1, 0, 0, 1, 1, -1, 1, 0, 0, 1, -1, 1, 1, 0, 0, 1,  // cw, red
    };
    Buffer vbuf = buffer_of(vertices, BufferUsage::vertex, "vbuf");
    Texture target = make_target(TextureFormat::rgba8unorm, 8, 8);
    TextureView view = view_of(target);
    ShaderModule module = shader(coloured_glsl, "coloured");
    auto layout = device_.create_pipeline_layout({.label = "empty_layout"});
    ASSERT_TRUE(layout.ok()) << layout.error();
    auto pipeline = device_.create_render_pipeline(
        {.label = "triangle",
         .layout = &layout.value(),
         .vertex_module = &module,
         .vertex_buffers =
             {{.array_stride = 24,
               .attributes = {{.format = VertexFormat::float32x2, .offset = 0, .shader_location = 0},
                              {.format = VertexFormat::float32x4, .offset = 8, .shader_location = 1}}}},
         .primitive = {.cull_mode = CullMode::back},
         .targets = {{.format = TextureFormat::rgba8unorm}}});
    ASSERT_TRUE(pipeline.ok()) << pipeline.error();

    CommandEncoder encoder = device_.create_command_encoder();
    {
        RenderPass pass = encoder.begin_render_pass(
            {.label = "triangle_pass", .color_attachments = {{.view = &view, .clear_value = {0, 0, 1, 1}}}});
        pass.set_pipeline(pipeline.value());
        pass.set_vertex_buffer(0, vbuf);
        pass.draw(6);
    }
    submit(encoder);
    const auto bytes = read(target);
    struct Probe {
        const char* name;
        std::uint32_t x, y;
        std::vector<int> rgba;
    };
    const Probe probes[] = {
        {"bottom left is the front face", 1, 6, {0, 255, 0, 255}},
        {"top right is the culled back face", 6, 1, {0, 0, 255, 255}},
    };
    for (const Probe& p : probes) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(rgba_at(bytes, 8, p.x, p.y), p.rgba);
    }
}

TEST_P(Draw, ViewportPlacesIndexedDraws) {
    // A full-screen triangle drawn from 16-bit indices (with a base vertex) into a viewport over the
    // top-left quarter covers exactly that quarter.
    make_layouts(false);
    const std::vector<float> vertices = {9, 9, -1, -1, 3, -1, -1, 3};  // vertex 0 unused
    Buffer vbuf = buffer_of(vertices, BufferUsage::vertex, "vbuf");
    Buffer ibuf = buffer_of(std::vector<std::uint16_t>{0, 1, 2, 0}, BufferUsage::index, "ibuf");
    Buffer white = buffer_of(std::vector<float>{1, 1, 1, 1}, BufferUsage::uniform, "white");
    BindGroup group = params(white);
    RenderPipeline pipeline = solid_pipeline(TextureFormat::rgba8unorm, std::nullopt);
    Texture target = make_target(TextureFormat::rgba8unorm, 4, 4);
    TextureView view = view_of(target);
    CommandEncoder encoder = device_.create_command_encoder();
    {
        RenderPass pass =
            encoder.begin_render_pass({.color_attachments = {{.view = &view, .clear_value = {0, 0, 0, 1}}}});
        pass.set_pipeline(pipeline);
        pass.set_bind_group(0, group);
        pass.set_vertex_buffer(0, vbuf);
        pass.set_index_buffer(ibuf, IndexFormat::uint16);
        pass.set_viewport(0, 0, 2, 2, 0, 1);
        pass.draw_indexed(3, 1, 0, 1);
    }
    submit(encoder);
    const auto bytes = read(target);
    struct Probe {
        std::uint32_t x, y;
        int red;
    };
    for (const Probe& p :
         {Probe{0, 0, 255}, Probe{1, 1, 255}, Probe{2, 1, 0}, Probe{1, 2, 0}, Probe{3, 3, 0}}) {
        SCOPED_TRACE(::testing::Message() << p.x << ", " << p.y);
        EXPECT_EQ(rgba_at(bytes, 4, p.x, p.y)[0], p.red);
    }
}

TEST_P(Draw, EachBlendMode) {
    make_layouts(false);
    const double d[4] = {0.2, 0.4, 0.6, 0.5};                          // destination (the clear)
    const double s[4] = {0.8, 0.6, 0.2, 0.25};                         // source (the draw)
    auto q = [](double v) { return std::lround(v * 255.0) / 255.0; };  // as stored in 8 bits
    double D[4], S[4];
    for (int i = 0; i < 4; ++i) D[i] = q(d[i]), S[i] = q(s[i]);
    struct Case {
        const char* name;
        BlendState blend;
        std::vector<int> want;
    };
    using F = BlendFactor;
    using O = BlendOperation;
    const Case cases[] = {
        {"alpha blending",
         {{O::add, F::src_alpha, F::one_minus_src_alpha}, {O::add, F::one, F::one_minus_src_alpha}},
         {to_byte(S[0] * S[3] + D[0] * (1 - S[3])), to_byte(S[1] * S[3] + D[1] * (1 - S[3])),
          to_byte(S[2] * S[3] + D[2] * (1 - S[3])), to_byte(S[3] + D[3] * (1 - S[3]))}},
        {"interface additive",
         {{O::add, F::src_alpha, F::one}, {O::add, F::zero, F::one}},
         {to_byte(S[0] * S[3] + D[0]), to_byte(S[1] * S[3] + D[1]), to_byte(S[2] * S[3] + D[2]),
          to_byte(D[3])}},
        {"additive",
         {{O::add, F::one, F::one}, {O::add, F::one, F::one}},
         {to_byte(S[0] + D[0]), to_byte(S[1] + D[1]), to_byte(S[2] + D[2]), to_byte(S[3] + D[3])}},
        {"least light",
         {{O::min, F::one, F::one}, {O::min, F::one, F::one}},
         {to_byte(std::min(S[0], D[0])), to_byte(std::min(S[1], D[1])), to_byte(std::min(S[2], D[2])),
          to_byte(std::min(S[3], D[3]))}},
        {"times destination alpha",
         {{O::add, F::zero, F::dst_alpha}, {O::add, F::one, F::zero}},
         {to_byte(D[0] * D[3]), to_byte(D[1] * D[3]), to_byte(D[2] * D[3]), to_byte(S[3])}},
        {"times source",
         {{O::add, F::zero, F::src}, {O::add, F::one, F::zero}},
         {to_byte(D[0] * S[0]), to_byte(D[1] * S[1]), to_byte(D[2] * S[2]), to_byte(S[3])}},
    };
    Buffer positions = buffer_of(full_screen, BufferUsage::vertex, "positions");
    Buffer colour = buffer_of(std::vector<float>{float(s[0]), float(s[1]), float(s[2]), float(s[3])},
                              BufferUsage::uniform, "colour");
    BindGroup group = params(colour);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Texture target = make_target(TextureFormat::rgba8unorm, 2, 2);
        TextureView view = view_of(target);
        RenderPipeline pipeline = solid_pipeline(TextureFormat::rgba8unorm, c.blend);
        CommandEncoder encoder = device_.create_command_encoder();
        {
            RenderPass pass = encoder.begin_render_pass(
                {.color_attachments = {{.view = &view, .clear_value = {d[0], d[1], d[2], d[3]}}}});
            pass.set_pipeline(pipeline);
            pass.set_bind_group(0, group);
            pass.set_vertex_buffer(0, positions);
            pass.draw(3);
        }
        submit(encoder);
        expect_rgba_near(rgba_at(read(target), 2, 1, 1), c.want);
    }
}

TEST_P(Draw, StencilOperationsPerFace) {
    // A counter-clockwise triangle over everything increments the stencil (front faces); a clockwise
    // one over the right half decrements it again (back faces). Red is then drawn where the stencil
    // is not the reference 0: the left half only.
    make_layouts(false);
    const std::vector<float> right_half_cw = {0, -1, 0, 3, 4, -1};
    Buffer everything = buffer_of(full_screen, BufferUsage::vertex, "everything");
    Buffer right = buffer_of(right_half_cw, BufferUsage::vertex, "right");
    Buffer red = buffer_of(std::vector<float>{1, 0, 0, 1}, BufferUsage::uniform, "red");
    BindGroup group = params(red);

    DepthStencilState mark{.format = TextureFormat::depth24plus_stencil8,
                           .depth_compare = CompareFunction::always,
                           .stencil_front = {.pass_op = StencilOperation::increment_wrap},
                           .stencil_back = {.pass_op = StencilOperation::decrement_wrap},
                           .stencil_read_mask = 0xFF,
                           .stencil_write_mask = 0xFF};
    DepthStencilState show{.format = TextureFormat::depth24plus_stencil8,
                           .depth_compare = CompareFunction::always,
                           .stencil_front = {.compare = CompareFunction::not_equal},
                           .stencil_back = {.compare = CompareFunction::not_equal},
                           .stencil_read_mask = 0xFF,
                           .stencil_write_mask = 0};
    RenderPipeline marker = solid_pipeline(TextureFormat::rgba8unorm, std::nullopt, mark, ColorWrite::none);
    RenderPipeline shower = solid_pipeline(TextureFormat::rgba8unorm, std::nullopt, show);

    Texture target = make_target(TextureFormat::rgba8unorm, 8, 8);
    TextureView view = view_of(target);
    auto depth = device_.create_texture({.label = "depth",
                                         .size = {8, 8, 1},
                                         .format = TextureFormat::depth24plus_stencil8,
                                         .usage = TextureUsage::render_attachment});
    ASSERT_TRUE(depth.ok()) << depth.error();
    TextureView depth_view = view_of(depth.value());

    CommandEncoder encoder = device_.create_command_encoder();
    {
        RenderPass pass = encoder.begin_render_pass(
            {.color_attachments = {{.view = &view, .clear_value = {0, 0, 0, 1}}},
             .depth_stencil_attachment = RenderPassDepthStencilAttachment{
                 .view = &depth_view,
                 .depth_ops = Operations<float>{.store_op = StoreOp::discard, .clear_value = 1.0f},
                 .stencil_ops = Operations<std::uint32_t>{.store_op = StoreOp::discard, .clear_value = 0}}});
        pass.set_bind_group(0, group);
        pass.set_pipeline(marker);
        pass.set_vertex_buffer(0, everything);
        pass.draw(3);
        pass.set_vertex_buffer(0, right);
        pass.draw(3);
        pass.set_pipeline(shower);
        pass.set_stencil_reference(0);
        pass.set_vertex_buffer(0, everything);
        pass.draw(3);
    }
    submit(encoder);
    const auto bytes = read(target);
    EXPECT_EQ(rgba_at(bytes, 8, 1, 4), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(rgba_at(bytes, 8, 6, 4), (std::vector<int>{0, 0, 0, 255}));
}

TEST_P(Draw, DynamicOffsetsPickTheUniformSlot) {
    make_layouts(true);
    // Three 256-byte slots, each opening with a colour.
    std::vector<float> slots(3 * 64, 0.0f);
    const float colours[3][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
    for (int i = 0; i < 3; ++i) std::copy(colours[i], colours[i] + 4, slots.begin() + i * 64);
    Buffer buffer = buffer_of(slots, BufferUsage::uniform | BufferUsage::copy_dst, "slots");
    BindGroup group = params(buffer, 16, "slots_bg");
    Buffer positions = buffer_of(full_screen, BufferUsage::vertex, "positions");
    RenderPipeline pipeline = solid_pipeline(TextureFormat::rgba8unorm, std::nullopt);
    Texture target = make_target(TextureFormat::rgba8unorm, 9, 1);
    TextureView view = view_of(target);

    CommandEncoder encoder = device_.create_command_encoder();
    {
        RenderPass pass = encoder.begin_render_pass({.color_attachments = {{.view = &view}}});
        pass.set_pipeline(pipeline);
        pass.set_vertex_buffer(0, positions);
        for (std::uint32_t i = 0; i < 3; ++i) {
            const std::uint32_t offset = i * 256;
            pass.set_bind_group(0, group, {&offset, 1});
            pass.set_scissor_rect(i * 3, 0, 3, 1);
            pass.draw(3);
        }
    }
    submit(encoder);
    const auto bytes = read(target);
    for (std::uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const std::vector<int> want = {to_byte(colours[i][0]), to_byte(colours[i][1]), to_byte(colours[i][2]),
                                       255};
        EXPECT_EQ(rgba_at(bytes, 9, i * 3 + 1, 0), want);
    }

    struct Bad {
        const char* name;
        std::vector<std::uint32_t> offsets;
        const char* error;
    };
    const Bad bad[] = {
        {"unaligned", {128}, "set_bind_group: dynamic offset 128 is not a multiple of 256"},
        {"past the end",
         {768},
         "set_bind_group: dynamic offset 768 runs past the buffer of bind group slots_bg"},
        {"none given", {}, "set_bind_group: 0 dynamic offsets for bind group slots_bg, which has 1"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        CommandEncoder e = device_.create_command_encoder();
        {
            RenderPass pass = e.begin_render_pass({.color_attachments = {{.view = &view}}});
            pass.set_bind_group(0, group, b.offsets);
        }
        auto finished = e.finish();
        ASSERT_FALSE(finished.ok());
        EXPECT_EQ(finished.error(), b.error);
    }
}

TEST_P(Draw, QueueWritesLandBeforeTheNextSubmission) {
    // A colour written into the uniform buffer after the bind group is made, and a texture region
    // written through the queue, both show in the next submission.
    make_layouts(false);
    Buffer colour =
        buffer_of(std::vector<float>{0, 0, 0, 0}, BufferUsage::uniform | BufferUsage::copy_dst, "colour");
    BindGroup group = params(colour);
    const std::vector<float> green = {0, 1, 0, 1};
    Status w = queue_.write_buffer(colour, 0, {reinterpret_cast<const std::uint8_t*>(green.data()), 16});
    ASSERT_FALSE(w) << w->text;
    Buffer positions = buffer_of(full_screen, BufferUsage::vertex, "positions");
    RenderPipeline pipeline = solid_pipeline(TextureFormat::rgba8unorm, std::nullopt);
    Texture target = make_target(TextureFormat::rgba8unorm, 2, 2);
    TextureView view = view_of(target);
    CommandEncoder encoder = device_.create_command_encoder();
    {
        RenderPass pass = encoder.begin_render_pass({.color_attachments = {{.view = &view}}});
        pass.set_pipeline(pipeline);
        pass.set_bind_group(0, group);
        pass.set_vertex_buffer(0, positions);
        pass.draw(3);
    }
    submit(encoder);
    EXPECT_EQ(rgba_at(read(target), 2, 0, 0), (std::vector<int>{0, 255, 0, 255}));

    // 3 x 2 texels written with 12-byte rows into a 4 x 2 texture at x = 1.
    auto image = device_.create_texture({.label = "image",
                                         .size = {4, 2, 1},
                                         .format = TextureFormat::rgba8unorm,
                                         .usage = TextureUsage::copy_dst | TextureUsage::copy_src});
    ASSERT_TRUE(image.ok()) << image.error();
    std::vector<std::uint8_t> pixels(24);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = std::uint8_t(10 + i);
    Status t = queue_.write_texture({.texture = &image.value(), .origin = {1, 0, 0}}, pixels,
                                    {.bytes_per_row = 12, .rows_per_image = 2}, {3, 2, 1});
    ASSERT_FALSE(t) << t->text;
    const auto bytes = read(image.value());
    EXPECT_EQ(rgba_at(bytes, 4, 0, 0), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(rgba_at(bytes, 4, 1, 0), (std::vector<int>{10, 11, 12, 13}));
    EXPECT_EQ(rgba_at(bytes, 4, 3, 1), (std::vector<int>{30, 31, 32, 33}));
}

}  // namespace
}  // namespace korvale::gpu::testing

namespace korvale::gpu::testing {
namespace {

// Reads a depth-only view texel by texel, without a sampler, into the red channel.
constexpr const char* depth_fetch_glsl = R"(#version 450
#extension GL_EXT_samplerless_texture_functions : require
#ifdef KORVALE_VERTEX
void vs_main() {
    vec2 corner = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2));
    gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
#endif
#ifdef KORVALE_FRAGMENT
layout(set = 0, binding = 0) uniform texture2D depth;
layout(location = 0) out vec4 out_color;
void fs_main() { out_color = vec4(texelFetch(depth, ivec2(gl_FragCoord.xy), 0).r, 0.0, 0.0, 1.0); }
#endif
)";

// The adapter says which interface and driver it is, and offers at least WebGPU's default limits
// (the device above was opened with them).
TEST_P(GpuTest, TheAdapterNamesItsInterfaceAndDriver) {
    const AdapterInfo& info = adapter_.info();
    EXPECT_EQ(info.backend, GetParam());
    EXPECT_FALSE(info.name.empty());
    if (GetParam() == Backend::gl) {
        // Mesa's software renderer under Xvfb.
        EXPECT_THAT(info.name, ::testing::StartsWith("llvmpipe ("));
        EXPECT_EQ(info.device_type, DeviceType::cpu);
    }
    const Limits& have = adapter_.limits();
    const Limits defaults;
    EXPECT_GE(have.max_texture_dimension_2d, defaults.max_texture_dimension_2d);
    EXPECT_GE(have.max_uniform_buffer_binding_size, defaults.max_uniform_buffer_binding_size);
    EXPECT_LE(have.min_uniform_buffer_offset_alignment, defaults.min_uniform_buffer_offset_alignment);
    EXPECT_GE(have.max_sampled_textures_per_shader_stage, defaults.max_sampled_textures_per_shader_stage);
    EXPECT_EQ(device_.limits().min_uniform_buffer_offset_alignment, defaults.min_uniform_buffer_offset_alignment);
    // More than the adapter has is refused, naming the limit.
    Limits too_many;
    too_many.max_texture_dimension_2d = have.max_texture_dimension_2d + 1;
    auto refused = adapter_.request_device({.label = "greedy", .required_limits = too_many});
    ASSERT_FALSE(refused.ok());
    EXPECT_THAT(refused.error(), ::testing::HasSubstr("max_texture_dimension_2d"));
}

TEST_P(GpuTest, DepthOfAStencilTargetCanBeSampled) {
    auto depth =
        device_.create_texture({.label = "low_depth",
                                .size = {4, 4, 1},
                                .format = TextureFormat::depth24plus_stencil8,
                                .usage = TextureUsage::render_attachment | TextureUsage::texture_binding});
    ASSERT_TRUE(depth.ok()) << depth.error();
    TextureView attachment = view_of(depth.value());
    TextureView depth_only =
        view_of(depth.value(), {.label = "low_depth_view", .aspect = TextureAspect::depth_only});
    auto bgl = device_.create_bind_group_layout(
        {.label = "depth_bgl",
         .entries = {{.binding = 0,
                      .visibility = ShaderStage::fragment,
                      .texture = TextureBindingLayout{.sample_type = TextureSampleType::depth}}}});
    ASSERT_TRUE(bgl.ok()) << bgl.error();
    auto group = device_.create_bind_group({.label = "depth_bg",
                                            .layout = &bgl.value(),
                                            .entries = {{.binding = 0, .texture_view = &depth_only}}});
    ASSERT_TRUE(group.ok()) << group.error();
    auto layout =
        device_.create_pipeline_layout({.label = "depth_layout", .bind_group_layouts = {&bgl.value()}});
    ASSERT_TRUE(layout.ok()) << layout.error();
    ShaderModule module = shader(depth_fetch_glsl, "depth_fetch");
    auto pipeline = device_.create_render_pipeline({.label = "depth_fetch",
                                                    .layout = &layout.value(),
                                                    .vertex_module = &module,
                                                    .targets = {{.format = TextureFormat::rgba8unorm}}});
    ASSERT_TRUE(pipeline.ok()) << pipeline.error();
    Texture target = make_target(TextureFormat::rgba8unorm, 4, 4);
    TextureView target_view = view_of(target);

    CommandEncoder encoder = device_.create_command_encoder();
    encoder.begin_render_pass({.label = "depth_clear",
                               .depth_stencil_attachment = RenderPassDepthStencilAttachment{
                                   .view = &attachment,
                                   .depth_ops = Operations<float>{.clear_value = 0.25f},
                                   .stencil_ops = Operations<std::uint32_t>{.store_op = StoreOp::discard}}});
    {
        RenderPass pass =
            encoder.begin_render_pass({.label = "depth_read", .color_attachments = {{.view = &target_view}}});
        pass.set_pipeline(pipeline.value());
        pass.set_bind_group(0, group.value());
        pass.draw(3);
    }
    submit(encoder);
    const auto px = rgba_at(read(target), 4, 2, 2);
    ASSERT_EQ(px.size(), 4u);
    EXPECT_NEAR(px[0], 64, 1);
}

INSTANTIATE_TEST_SUITE_P(Backends, Draw, backends, backend_param_name);
INSTANTIATE_TEST_SUITE_P(Backends, GpuTest, backends, backend_param_name);

}  // namespace
}  // namespace korvale::gpu::testing
