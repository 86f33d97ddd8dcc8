// Misuse comes back as an error with a short text, and objects live as long as the GPU needs them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "tests/platform/gpu/gpu_test_util.h"

namespace korvale::gpu::testing {
namespace {

// Samples group 0's texture with its sampler across a 2 x 1 target.
constexpr const char* textured_glsl = R"(#version 450
#ifdef KORVALE_VERTEX
void vs_main() {
    vec2 corner = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2));
    gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
#endif
#ifdef KORVALE_FRAGMENT
layout(set = 0, binding = 0) uniform texture2D image;
layout(set = 0, binding = 1) uniform sampler image_sampler;
layout(location = 0) out vec4 out_color;
void fs_main() { out_color = texture(sampler2D(image, image_sampler), gl_FragCoord.xy / vec2(2.0, 1.0)); }
#endif
)";

// Every case here has to be refused by the library itself: TearDown turns each validation message
// into a failure, so misuse that reached the driver and made its validation speak would fail the
// test even with the right error text. The fixture adds the parts of one working pipeline, which a
// case then spoils in one place.
class Misuse : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone. Without this check
        // the lines below would go on with an empty device_.
        if (HasFatalFailure()) return;
        // Binding 0 matches the Params block of solid_glsl, and is visible to the fragment stage
        // alone because fs_main is what reads it. The interface test below relies on that narrow
        // visibility.
        auto bgl = device_.create_bind_group_layout(
            {.label = "params_bgl",
             .entries = {
                 {.binding = 0, .visibility = ShaderStage::fragment, .buffer = BufferBindingLayout{}}}});
        ASSERT_TRUE(bgl.ok()) << bgl.error();
        bgl_ = std::move(bgl.value());
        auto layout =
            device_.create_pipeline_layout({.label = "params_layout", .bind_group_layouts = {&bgl_}});
        ASSERT_TRUE(layout.ok()) << layout.error();
        layout_ = std::move(layout.value());
        // One module carries both entries, vs_main and fs_main. solid_desc names it just as the
        // vertex module, yet the errors expected for fs_main name shader solid too, so the
        // fragment stage takes its code from it as well.
        module_ = shader(solid_glsl, "solid");
    }

    // Gives a fresh, valid description by value, so a case can change one field without touching
    // the next case. It holds pointers to layout_ and module_, so it must not outlive the fixture.
    // The stride of 8 is exactly one float32x2, two floats of 4 bytes, which leaves no room for an
    // attribute at any offset but 0.
    RenderPipelineDesc solid_desc(TextureFormat format = TextureFormat::rgba8unorm) {
        return {.label = "solid",
                .layout = &layout_,
                .vertex_module = &module_,
                .vertex_buffers = {{.array_stride = 8,
                                    .attributes = {{.format = VertexFormat::float32x2,
                                                    .offset = 0,
                                                    .shader_location = 0}}}},
                .targets = {{.format = format}}};
    }

    // These three handles are still held when TearDown drops device_, since members go with the
    // fixture object, after TearDown has run.
    BindGroupLayout bgl_;
    PipelineLayout layout_;
    ShaderModule module_;
};

// A table of single mistakes, each compared with the full error text. The objects made first are
// shared by the cases through reference captures, so they must stay alive until the loop at the
// end has run.
TEST_P(Misuse, CreationErrors) {
    Buffer vertices = buffer_of(std::vector<float>{0, 0, 1, 0, 0, 1}, BufferUsage::vertex, "vb");
    // Made by hand because make_target always adds copy_src usage, which this texture goes
    // without. If creation fails, the lambda answers an empty Texture.
    Texture depth = [&] {
        auto t = device_.create_texture(
            {.label = "depth",
             .size = {4, 4, 1},
             .format = TextureFormat::depth24plus_stencil8,
             .usage = TextureUsage::render_attachment | TextureUsage::texture_binding});
        return t.ok() ? std::move(t.value()) : Texture();
    }();
    // The default view description names no aspect, so this view takes in both depth and stencil.
    // The bind group case below needs exactly that.
    TextureView depth_view = view_of(depth);
    // The layout asks for a depth texture, so the view's format is not what the bind group case
    // trips over; the missing choice of aspect is.
    auto depth_bgl = device_.create_bind_group_layout(
        {.label = "depth_bgl",
         .entries = {{.binding = 0,
                      .visibility = ShaderStage::fragment,
                      .texture = TextureBindingLayout{.sample_type = TextureSampleType::depth}}}});
    ASSERT_TRUE(depth_bgl.ok()) << depth_bgl.error();

    // Generic, since each create call returns a result of another type. Success becomes a text
    // that equals none of the expected errors, so a creation that wrongly works shows up as a
    // plain mismatch.
    auto error_of = [](const auto& result) {
        return result.ok() ? std::string("(it worked)") : result.error();
    };
    // The call is stored and run in the loop, inside the trace that names the case, not while the
    // table is being built.
    struct Case {
        const char* name;
        std::function<std::string()> make;
        const char* error;
    };
    const Case cases[] = {
        {"buffer without usage", [&] { return error_of(device_.create_buffer({.label = "b", .size = 16})); },
         "buffer b: no usage"},
        {"buffer above the limit",
         [&] {
             // 256u << 20 is 268435456, the limit itself. Adding 4 gives 268435460, just past it
             // and still a multiple of 4, so size is the sole thing wrong.
             return error_of(device_.create_buffer(
                 {.label = "big", .size = (256u << 20) + 4, .usage = BufferUsage::vertex}));
         },
         "buffer big: size 268435460 is above the limit of 268435456"},
        {"texture without area",
         [&] {
             // One zero side is enough: the height of 4 is in range, and the message prints both
             // sides.
             return error_of(device_.create_texture({.label = "t",
                                                     .size = {0, 4, 1},
                                                     .format = TextureFormat::rgba8unorm,
                                                     .usage = TextureUsage::copy_dst}));
         },
         "texture t: size 0 x 4 is outside 1 to 8192"},
        {"too many mip levels",
         [&] {
             // A 4 x 4 texture halves to 2 x 2 and then 1 x 1, which makes 3 levels, so 4 is the
             // smallest count that is too many.
             return error_of(device_.create_texture({.label = "t",
                                                     .size = {4, 4, 1},
                                                     .mip_level_count = 4,
                                                     .format = TextureFormat::rgba8unorm,
                                                     .usage = TextureUsage::copy_dst}));
         },
         "texture t: 4 mip levels, the size allows 1 to 3"},
        {"view mip levels that would wrap past zero",
         [&] {
             // The texture has levels 0 to 2. In 32 bits, base 1 plus a count of 4294967295 wraps
             // to 0, which a plain "base + count <= 3" would let through; the check must not
             // depend on that sum.
             auto t = device_.create_texture({.label = "t",
                                              .size = {4, 4, 1},
                                              .mip_level_count = 3,
                                              .format = TextureFormat::rgba8unorm,
                                              .usage = TextureUsage::texture_binding});
             // Should the texture itself fail, its own error is returned and the comparison shows
             // it, rather than value() being called on a failed result.
             if (!t.ok()) return t.error();
             return error_of(
                 t.value().create_view({.label = "v", .base_mip_level = 1, .mip_level_count = ~0u}));
         },
         "texture view v: the mip levels run past the texture's"},
        {"a binding twice",
         [&] {
             // The two entries are of different kinds, a buffer and a sampler, so it is the
             // repeated number alone that is refused.
             return error_of(device_.create_bind_group_layout(
                 {.label = "l",
                  .entries = {{.binding = 0, .buffer = BufferBindingLayout{}},
                              {.binding = 0, .sampler = SamplerBindingLayout{}}}}));
         },
         "bind group layout l: binding 0 comes twice"},
        {"a vertex buffer bound as uniform",
         [&] {
             // bgl_ wants a uniform buffer at binding 0, and vb was made with vertex usage alone.
             // The message names the buffer by its label, which is why the labels in these tests
             // matter.
             return error_of(device_.create_bind_group(
                 {.label = "g", .layout = &bgl_, .entries = {{.binding = 0, .buffer = &vertices}}}));
         },
         "bind group g: binding 0: buffer vb lacks uniform usage"},
        {"a depth-stencil view with both aspects",
         [&] {
             return error_of(
                 device_.create_bind_group({.label = "g",
                                            .layout = &depth_bgl.value(),
                                            .entries = {{.binding = 0, .texture_view = &depth_view}}}));
         },
         "bind group g: binding 0: a depth-stencil view must select one aspect"},
        {"too many dynamic uniform buffers",
         [&] {
             // The group layout with nine dynamic buffers is expected to be accepted; the limit of
             // 8 is applied when the pipeline layout is made. If the first step refused, the text
             // would start with another object's name and the case would fail.
             BindGroupLayoutDesc d{.label = "many"};
             for (std::uint32_t i = 0; i < 9; ++i)
                 d.entries.push_back({.binding = i,
                                      .visibility = ShaderStage::vertex,
                                      .buffer = BufferBindingLayout{.has_dynamic_offset = true}});
             auto many = device_.create_bind_group_layout(d);
             if (!many.ok()) return many.error();
             return error_of(
                 device_.create_pipeline_layout({.label = "p", .bind_group_layouts = {&many.value()}}));
         },
         "pipeline layout p: 9 dynamic uniform buffers, above the limit of 8"},
        {"min blending with other factors",
         [&] {
             // One of the two factors is already one, so this shows that a single other factor is
             // enough for the refusal. The second component of the blend state stays at its
             // defaults.
             RenderPipelineDesc d = solid_desc();
             d.targets[0].blend =
                 BlendState{{BlendOperation::min, BlendFactor::src_alpha, BlendFactor::one}, {}};
             return error_of(device_.create_render_pipeline(d));
         },
         "render pipeline solid: target 0: min and max blending need both factors one"},
        {"stencil operations without stencil",
         [&] {
             // depth32float is a valid depth format without stencil bits. One operation on the
             // front face is enough to be refused; the back face is left alone.
             RenderPipelineDesc d = solid_desc();
             d.depth_stencil = DepthStencilState{.format = TextureFormat::depth32float,
                                                 .stencil_front = {.pass_op = StencilOperation::replace}};
             return error_of(device_.create_render_pipeline(d));
         },
         "render pipeline solid: stencil operations on depth32float, which has no stencil"},
        {"an attribute past the stride",
         [&] {
             // The attribute takes 8 bytes, so from offset 4 it ends at 12, past the stride of 8.
             RenderPipelineDesc d = solid_desc();
             d.vertex_buffers[0].attributes[0].offset = 4;
             return error_of(device_.create_render_pipeline(d));
         },
         "render pipeline solid: vertex location 0: offset 4 + 8 bytes runs past the stride 8"},
        {"an attribute offset that would wrap past zero",
         [&] {
             // The offset is 2^64 - 4. Adding the attribute's 8 bytes wraps to 4, which is below
             // the stride of 8, so a check on the plain sum would accept it. The message prints
             // the offset unwrapped.
             RenderPipelineDesc d = solid_desc();
             d.vertex_buffers[0].attributes[0].offset = ~std::uint64_t(0) - 3;
             return error_of(device_.create_render_pipeline(d));
         },
         "render pipeline solid: vertex location 0: offset 18446744073709551612 + 8 bytes runs past the "
         "stride 8"},
        {"a write mask beyond the four channels",
         [&] {
             // The four channels fill bits 0 to 3, so 0x10 is the first bit beyond them. Red is
             // 0x1, which gives the 0x11 in the message: the whole mask is printed, not just the
             // stray bit.
             RenderPipelineDesc d = solid_desc();
             d.targets[0].write_mask = ColorWrite(0x10) | ColorWrite::red;
             return error_of(device_.create_render_pipeline(d));
         },
         "render pipeline solid: target 0: write mask 0x11 has bits beyond red, green, blue and alpha"},
        {"a writable storage buffer seen by the vertex stage",
         [&] {
             // Fragment visibility is asked for as well, so the case shows that the vertex bit
             // alone decides, whatever other stages are named with it.
             return error_of(device_.create_bind_group_layout(
                 {.label = "s",
                  .entries = {{.binding = 0,
                               .visibility = ShaderStage::vertex | ShaderStage::fragment,
                               .buffer = BufferBindingLayout{.type = BufferBindingType::storage}}}}));
         },
         "bind group layout s: binding 0: a writable storage buffer can't be visible to the vertex stage"},
    };
    // EXPECT rather than ASSERT, so one wrong text does not hide the cases after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.make(), c.error);
    }
}

// Declares the block for both stages; only the fragment stage reads it.
constexpr const char* shared_block_glsl = R"(#version 450
layout(set = 0, binding = 0) uniform Params { vec4 color; } params;
#ifdef KORVALE_VERTEX
layout(location = 0) in vec2 position;
void vs_main() { gl_Position = vec4(position, 0.0, 1.0); }
#endif
#ifdef KORVALE_FRAGMENT
layout(location = 0) out vec4 out_color;
void fs_main() { out_color = params.color; }
#endif
)";

// Pipeline creation compares what each shader entry uses with the vertex attributes and the
// pipeline layout. Each case takes the valid description and changes one side of that match.
TEST_P(Misuse, ShaderInterfaceMustMatchThePipeline) {
    // Same binding number and type as bgl_, with the visibility turned from fragment to vertex.
    // The binding is therefore found, and the stage is what fails.
    auto vertex_only = device_.create_bind_group_layout(
        {.label = "vertex_only",
         .entries = {{.binding = 0, .visibility = ShaderStage::vertex, .buffer = BufferBindingLayout{}}}});
    ASSERT_TRUE(vertex_only.ok()) << vertex_only.error();
    auto vertex_layout = device_.create_pipeline_layout({.bind_group_layouts = {&vertex_only.value()}});
    ASSERT_TRUE(vertex_layout.ok()) << vertex_layout.error();
    // A pipeline layout with no groups at all is valid in itself; it becomes an error once a
    // shader reads group 0.
    auto empty_layout = device_.create_pipeline_layout({});
    ASSERT_TRUE(empty_layout.ok()) << empty_layout.error();
    // Used with layout_, whose binding is visible to the fragment stage alone. The vertex stage
    // declares the block without reading it, so the pipeline must be made: what counts is what a
    // stage uses, not what its text declares.
    ShaderModule shared = shader(shared_block_glsl, "shared");

    struct Case {
        const char* name;
        std::function<void(RenderPipelineDesc&)> change;
        const char* error;  // nullptr: the pipeline is made
    };
    // The first case changes nothing and must succeed. It shows that the base description is good,
    // so the failures further down come from their own change.
    const Case cases[] = {
        {"a matching pipeline", [](RenderPipelineDesc&) {}, nullptr},
        {"a block declared for both stages, read by one",
         [&](RenderPipelineDesc& d) { d.vertex_module = &shared; }, nullptr},
        {"an input no attribute feeds", [](RenderPipelineDesc& d) { d.vertex_buffers.clear(); },
         "render pipeline solid: shader solid: vs_main: vertex location 0 has no vertex attribute"},
        {"a binding the layout lacks", [&](RenderPipelineDesc& d) { d.layout = &empty_layout.value(); },
         "render pipeline solid: shader solid: fs_main: group 0 binding 0 is not in the pipeline layout"},
        {"a binding the stage can't see", [&](RenderPipelineDesc& d) { d.layout = &vertex_layout.value(); },
         "render pipeline solid: shader solid: fs_main: group 0 binding 0 is not visible to the fragment "
         "stage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case; with one shared description, the cleared vertex buffers or a
        // swapped layout would carry over into the next case.
        RenderPipelineDesc d = solid_desc();
        c.change(d);
        auto p = device_.create_render_pipeline(d);
        if (c.error == nullptr) {
            EXPECT_TRUE(p.ok()) << p.error();
        } else {
            // ASSERT, because error() is read next and there is an error text to compare only when
            // creation failed. It ends the whole test, so later cases are not run.
            ASSERT_FALSE(p.ok());
            EXPECT_EQ(p.error(), c.error);
        }
    }
}

// Shader text is not judged when the module is made. Its mistakes surface at pipeline creation,
// with a message that leads from the pipeline's label to the shader's label to the entry.
TEST_P(Misuse, ShaderErrorsNameTheShaderAndEntry) {
    // The start of the message is compared exactly and the rest by one telling word, because what
    // follows the prefix can be the shader compiler's own wording.
    struct Case {
        const char* name;
        const char* glsl;
        const char* entry;
        const char* prefix;
        const char* mentions;
    };
    const Case cases[] = {
        {"a syntax error", "#version 450\nvoid vs_main() { gl_Position = ; }\n", "vs_main",
         "render pipeline broken: shader bad: vs_main: ", "ERROR"},
        {"an entry the text lacks", solid_glsl, "vs_nothing",
         "render pipeline broken: shader bad: vs_nothing: ", "entry point"},
        {"an entry that is not a name", solid_glsl, "vs main",
         "render pipeline broken: shader bad: vs main: ", "'vs main' is not an entry point name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // shader() expects this call to succeed, also for the text with the syntax error. A module
        // that refused bad text at once would fail the test here.
        ShaderModule bad = shader(c.glsl, "bad");
        RenderPipelineDesc d = solid_desc();
        d.label = "broken";
        d.vertex_module = &bad;
        // The entry name is the mistake in the second and third cases, whose GLSL is good. "vs
        // main" is turned away for its space, as a name that can't be an entry, while "vs_nothing"
        // is a proper name that the text does not define.
        d.vertex_entry = c.entry;
        auto p = device_.create_render_pipeline(d);
        ASSERT_FALSE(p.ok());
        EXPECT_THAT(p.error(), ::testing::StartsWith(c.prefix));
        EXPECT_THAT(p.error(), ::testing::HasSubstr(c.mentions));
    }
}

// Recording calls return no error themselves. The encoder remembers the first one and hands it
// back from finish, which is where each case looks for it.
TEST_P(Misuse, RecordingErrorsComeBackFromFinish) {
    // Three corners of a triangle larger than the target, so it covers every pixel. Six floats
    // make 24 bytes, or 3 vertices at the stride of 8, and the draw cases count against that
    // number.
    Buffer vertices = buffer_of(std::vector<float>{-1, -1, 3, -1, -1, 3}, BufferUsage::vertex, "vb");
    // Three 32-bit indices make the 12 bytes that the index case runs past.
    Buffer indices = buffer_of(std::vector<std::uint32_t>{0, 1, 2}, BufferUsage::index, "ib");
    Buffer colour = buffer_of(std::vector<float>{1, 0, 0, 1}, BufferUsage::uniform, "colour");
    auto group = device_.create_bind_group(
        {.label = "params", .layout = &bgl_, .entries = {{.binding = 0, .buffer = &colour}}});
    ASSERT_TRUE(group.ok()) << group.error();
    auto pipeline = device_.create_render_pipeline(solid_desc());
    ASSERT_TRUE(pipeline.ok()) << pipeline.error();
    Texture target = make_target(TextureFormat::rgba8unorm, 4, 4);
    // Its r8unorm format differs from the rgba8unorm the pipeline was made for, which gives one
    // case a pass that the pipeline can't be set in.
    Texture mask = make_target(TextureFormat::r8unorm, 4, 4, "mask");
    TextureView view = view_of(target);
    TextureView mask_view = view_of(mask);

    // The target is part of the case because a pass takes its attachments when it begins, before
    // record is called.
    struct Case {
        const char* name;
        const TextureView* target;
        std::function<void(RenderPass&)> record;
        const char* error;
    };
    // Several cases set up everything except the thing under test, so that no other check speaks
    // first. In the scissor case, x 2 plus width 3 reaches 5 on a target 4 wide, while y 0 plus
    // height 1 fits.
    const Case cases[] = {
        {"draw without a pipeline", &view, [](RenderPass& p) { p.draw(3); }, "draw: no pipeline set"},
        {"a missing bind group", &view,
         [&](RenderPass& p) {
             p.set_pipeline(pipeline.value());
             p.set_vertex_buffer(0, vertices);
             p.draw(3);
         },
         "draw: pipeline solid needs bind group 0"},
        {"more vertices than the buffer holds", &view,
         [&](RenderPass& p) {
             // Four vertices of 8 bytes need 32 bytes and the buffer holds 24. Pipeline and group
             // are set first, since a draw without them stops at those errors instead.
             p.set_pipeline(pipeline.value());
             p.set_bind_group(0, group.value());
             p.set_vertex_buffer(0, vertices);
             p.draw(4);
         },
         "draw: vertex buffer 0 holds 24 bytes, too few for the vertices asked for"},
        {"indexed without indices", &view,
         [&](RenderPass& p) {
             p.set_pipeline(pipeline.value());
             p.set_bind_group(0, group.value());
             p.set_vertex_buffer(0, vertices);
             p.draw_indexed(3);
         },
         "draw_indexed: no index buffer set"},
        {"indices past the end", &view,
         [&](RenderPass& p) {
             // Four indices of 4 bytes need 16 bytes and 12 are bound. The "0 to 4" in the message
             // has its end excluded: it is the first index and the first plus the count.
             p.set_pipeline(pipeline.value());
             p.set_bind_group(0, group.value());
             p.set_vertex_buffer(0, vertices);
             p.set_index_buffer(indices, IndexFormat::uint32);
             p.draw_indexed(4);
         },
         "draw_indexed: indices 0 to 4 run past the 12 bytes bound"},
        {"a pipeline for another format", &mask_view,
         [&](RenderPass& p) { p.set_pipeline(pipeline.value()); },
         "set_pipeline: pipeline solid's targets do not match pass p's attachments"},
        {"a scissor outside the target", &view, [&](RenderPass& p) { p.set_scissor_rect(2, 0, 3, 1); },
         "set_scissor_rect: 3 x 1 at (2, 0) is not inside the 4 x 4 attachments"},
        {"an index buffer without index usage", &view,
         [&](RenderPass& p) { p.set_index_buffer(vertices, IndexFormat::uint16); },
         "set_index_buffer: buffer vb lacks index usage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new encoder for each case, because an encoder that has met an error keeps it.
        CommandEncoder encoder = device_.create_command_encoder();
        {
            // The block ends the pass: its destructor must run before finish, or the encoder would
            // still have a pass open, as the last part of this test shows.
            RenderPass pass =
                encoder.begin_render_pass({.label = "p", .color_attachments = {{.view = c.target}}});
            // In the scissor case no pipeline is set, so the draw after it would be an error of
            // its own. That the scissor text still comes back shows that the first error is kept
            // and not overwritten.
            c.record(pass);
            pass.draw(3);  // ignored after the first error
        }
        auto finished = encoder.finish();
        ASSERT_FALSE(finished.ok());
        EXPECT_EQ(finished.error(), c.error);
    }

    CommandEncoder open = device_.create_command_encoder({.label = "open"});
    // Left alive on purpose while finish is called. Being declared after the encoder, it is also
    // destroyed before it when the test ends.
    RenderPass pass = open.begin_render_pass({.color_attachments = {{.view = &view}}});
    auto finished = open.finish();
    ASSERT_FALSE(finished.ok());
    EXPECT_EQ(finished.error(), "encoder open: finish: a pass is still open");
}

// Queue calls report at once through their Status, unlike recording. Each case is valid except for
// one argument, so the text shows which check refused it.
TEST_P(Misuse, QueueErrors) {
    // Four floats are 16 bytes, the size that the past-the-end case counts against. It has
    // copy-destination usage, which the buffer after it lacks.
    Buffer uniform =
        buffer_of(std::vector<float>{0, 0, 0, 0}, BufferUsage::uniform | BufferUsage::copy_dst, "u");
    Buffer fixed = buffer_of(std::vector<float>{0, 0, 0, 0}, BufferUsage::uniform, "fixed");
    auto image = device_.create_texture({.label = "img",
                                         .size = {4, 4, 1},
                                         .format = TextureFormat::rgba8unorm,
                                         .usage = TextureUsage::copy_dst});
    ASSERT_TRUE(image.ok()) << image.error();
    // Exactly one full image: 4 rows of 4 texels at 4 bytes each. The value 7 carries no meaning,
    // since nothing is read back.
    const std::vector<std::uint8_t> bytes(64, 7);
    struct Case {
        const char* name;
        std::function<Status()> call;
        const char* error;
    };
    const Case cases[] = {
        {"no copy-destination usage",
         [&] {
             return queue_.write_buffer(fixed, 0, {bytes.data(), 4});
         },
         "write_buffer: buffer fixed lacks copy-destination usage"},
        {"unaligned",
         [&] {
             // The offset is the fault, the size of 4 being fine. The message states the rule for
             // both, so it reads the same whichever one breaks it.
             return queue_.write_buffer(uniform, 2, {bytes.data(), 4});
         },
         "write_buffer: offset 2 and size 4 must be multiples of 4"},
        {"past the end",
         [&] {
             // Offset and size are both multiples of 4, so the alignment check passes and the
             // range check is reached: 12 + 8 is 20, past 16.
             return queue_.write_buffer(uniform, 12, {bytes.data(), 8});
         },
         "write_buffer: 8 bytes at 12 run past buffer u's 16 bytes"},
        {"too little texel data",
         [&] {
             // Three full rows of 16 bytes plus the last row's 4 texels of 4 bytes make 64. The
             // span given is 60 long, one texel short.
             return queue_.write_texture({.texture = &image.value()}, {bytes.data(), 60},
                                         {.bytes_per_row = 16}, {4, 4, 1});
         },
         "write_texture: texture img: the copy needs 64 bytes, the data has 60"},
        {"outside the texture",
         [&] {
             // Starting at x 2, four texels end at 6 on a level 4 wide. The 16 bytes needed are
             // well within the 64 given, so the data is not at fault.
             return queue_.write_texture({.texture = &image.value(), .origin = {2, 0, 0}}, bytes,
                                         {.bytes_per_row = 16}, {4, 1, 1});
         },
         "write_texture: texture img: 4 x 1 at (2, 0) runs outside the 4 x 4 level"},
        {"a data offset that would wrap past zero",
         [&] {
             // The offset is 2^64 - 9. Adding the 64 bytes of the copy would wrap to 55, less than
             // the 64 bytes at hand, and the copy would seem to fit. The expected text holds the
             // largest 64-bit value instead: the sum stops there rather than wrapping.
             return queue_.write_texture({.texture = &image.value()}, bytes,
                                         {.offset = ~std::uint64_t(0) - 8, .bytes_per_row = 16}, {4, 4, 1});
         },
         "write_texture: texture img: the copy needs 18446744073709551615 bytes, the data has 64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Status s = c.call();
        // A Status holds a value when the call failed, so this must hold before the text is read
        // through it.
        ASSERT_TRUE(s.has_value());
        EXPECT_EQ(s->text, c.error);
    }

    // An empty encoder still gives a command buffer that can be submitted. The buffer takes its
    // label from the encoder, which is how the error can name it.
    CommandEncoder encoder = device_.create_command_encoder({.label = "twice"});
    auto commands = encoder.finish();
    ASSERT_TRUE(commands.ok()) << commands.error();
    std::vector<CommandBuffer> list;
    list.push_back(std::move(commands.value()));
    // False means that no error came back. The list is passed as it stands and keeps its handle,
    // so the next call presents the very same command buffer, now spent.
    ASSERT_FALSE(queue_.submit(list));
    Status again = queue_.submit(list);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->text, "submit: command buffer twice was already submitted");
}

TEST_P(Misuse, PassAndBindingRulesOfTheirOwn) {
    // A device whose storage offsets align to 512 while uniform ones keep 256: each dynamic offset
    // is checked against its own binding's alignment.
    Limits limits;
    limits.min_storage_buffer_offset_alignment = 512;
    // A larger alignment than the default is a request that the device then enforces: 256 is
    // refused for storage below, although the uniform binding accepts it.
    auto strict = adapter_.request_device({.label = "strict", .required_limits = limits});
    ASSERT_TRUE(strict.ok()) << strict.error();
    Device& d = strict.value();
    auto data = d.create_buffer(
        {.label = "data", .size = 2048, .usage = BufferUsage::uniform | BufferUsage::storage});
    ASSERT_TRUE(data.ok()) << data.error();
    // Dynamic offsets are given in binding order, so the first of each pair in the table goes to
    // the uniform buffer and the second to the storage buffer.
    auto bgl = d.create_bind_group_layout(
        {.label = "dyn",
         .entries = {{.binding = 0,
                      .visibility = ShaderStage::fragment,
                      .buffer = BufferBindingLayout{.has_dynamic_offset = true}},
                     {.binding = 1,
                      .visibility = ShaderStage::fragment,
                      .buffer = BufferBindingLayout{.type = BufferBindingType::read_only_storage,
                                                    .has_dynamic_offset = true}}}});
    ASSERT_TRUE(bgl.ok()) << bgl.error();
    // Each binding is a window of 16 bytes. The furthest one, at offset 512, ends at 528 of 2048,
    // so the range can't be the reason for a refusal.
    auto group = d.create_bind_group({.label = "dyn",
                                      .layout = &bgl.value(),
                                      .entries = {{.binding = 0, .buffer = &data.value(), .size = 16},
                                                  {.binding = 1, .buffer = &data.value(), .size = 16}}});
    ASSERT_TRUE(group.ok()) << group.error();
    auto target = d.create_texture({.label = "target",
                                    .size = {4, 4, 1},
                                    .format = TextureFormat::rgba8unorm,
                                    .usage = TextureUsage::render_attachment});
    ASSERT_TRUE(target.ok()) << target.error();
    auto view = target.value().create_view();
    ASSERT_TRUE(view.ok()) << view.error();
    // A second view of the same texture. The attachment check has to compare the textures, as the
    // two views are different objects.
    auto other_view = target.value().create_view({.label = "again"});
    ASSERT_TRUE(other_view.ok()) << other_view.error();

    struct Case {
        const char* name;
        std::vector<RenderPassColorAttachment> colours;
        std::vector<std::uint32_t> offsets;
        const char* error;  // nullptr: recorded without error
    };
    // 256 is a multiple of 256 and 512 of 512, so the first case passes. In the second, 256 leaves
    // a remainder of 256 against 512. The third uses zero offsets, which suit any alignment, so
    // the attachments alone are wrong.
    const Case cases[] = {
        {"each offset on its own alignment", {{.view = &view.value()}}, {256, 512}, nullptr},
        {"a storage offset on the uniform alignment only",
         {{.view = &view.value()}},
         {256, 256},
         "set_bind_group: dynamic offset 256 is not a multiple of 512"},
        {"one texture attached twice",
         {{.view = &view.value()}, {.view = &other_view.value()}},
         {0, 0},
         "render pass p: texture target is attached twice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CommandEncoder encoder = d.create_command_encoder();
        {
            RenderPass pass = encoder.begin_render_pass({.label = "p", .color_attachments = c.colours});
            // Neither a pipeline nor a draw is needed, as offsets are checked when the group is
            // set. In the last case the pass has already failed by now, and that earlier error is
            // the one expected.
            pass.set_bind_group(0, group.value(), c.offsets);
        }
        auto finished = encoder.finish();
        if (c.error == nullptr) {
            EXPECT_TRUE(finished.ok()) << finished.error();
        } else {
            ASSERT_FALSE(finished.ok());
            EXPECT_EQ(finished.error(), c.error);
        }
    }
}

TEST_P(Misuse, EveryDynamicOffsetOfAGroupReachesTheDraw) {
    // Twelve dynamic bindings in one group, the most a pipeline layout takes: binding 0's offset
    // picks the colour, so the draw shows whether all twelve offsets were handed on.
    std::vector<float> values(128, 0.0f);
    for (int i = 0; i < 4; ++i) values[i] = i == 0 || i == 3 ? 1.0f : 0.0f;      // red at 0
    // Float 64 lies at byte 256, and 65 and 67 are the green and alpha of the vec4 there. The 128
    // floats make 512 bytes, so the window from 256 to 272 fits.
    for (int i = 64; i < 68; ++i) values[i] = i == 65 || i == 67 ? 1.0f : 0.0f;  // green at 256
    Buffer data = buffer_of(values, BufferUsage::uniform | BufferUsage::storage, "data");
    Buffer vertices = buffer_of(std::vector<float>{-1, -1, 3, -1, -1, 3}, BufferUsage::vertex, "vb");
    BindGroupLayoutDesc bgl_desc{.label = "twelve"};
    BindGroupDesc group_desc{.label = "twelve"};
    // Eight uniform buffers, which is the limit for dynamic ones that CreationErrors runs into,
    // and four read-only storage buffers. They share one buffer, which therefore needs both
    // usages.
    for (std::uint32_t i = 0; i < 12; ++i) {
        bgl_desc.entries.push_back(
            {.binding = i,
             .visibility = ShaderStage::fragment,
             .buffer = BufferBindingLayout{
                 .type = i < 8 ? BufferBindingType::uniform : BufferBindingType::read_only_storage,
                 .has_dynamic_offset = true}});
        group_desc.entries.push_back({.binding = i, .buffer = &data, .size = 16});
    }
    auto bgl = device_.create_bind_group_layout(bgl_desc);
    ASSERT_TRUE(bgl.ok()) << bgl.error();
    // Set only now because the layout is built from the same loop as the entries and did not exist
    // until the call above.
    group_desc.layout = &bgl.value();
    auto group = device_.create_bind_group(group_desc);
    ASSERT_TRUE(group.ok()) << group.error();
    auto layout = device_.create_pipeline_layout({.bind_group_layouts = {&bgl.value()}});
    ASSERT_TRUE(layout.ok()) << layout.error();
    RenderPipelineDesc d = solid_desc();
    // The layout offers twelve bindings and solid_glsl reads just binding 0, which is allowed: a
    // layout may hold more than the shader uses.
    d.layout = &layout.value();
    auto pipeline = device_.create_render_pipeline(d);
    ASSERT_TRUE(pipeline.ok()) << pipeline.error();
    Texture target = make_target(TextureFormat::rgba8unorm, 2, 2);
    TextureView view = view_of(target);

    std::vector<std::uint32_t> offsets(12, 0);
    // Binding 0 moves to the green value while the others stay at 0. Were this offset lost or
    // handed to another binding, the draw would come out red.
    offsets[0] = 256;
    CommandEncoder encoder = device_.create_command_encoder();
    {
        RenderPass pass = encoder.begin_render_pass({.color_attachments = {{.view = &view}}});
        pass.set_pipeline(pipeline.value());
        pass.set_bind_group(0, group.value(), offsets);
        pass.set_vertex_buffer(0, vertices);
        pass.draw(3);
    }
    submit(encoder);
    // 1.0 is stored as 255 in rgba8unorm, so green is 0, 255, 0, 255. The triangle covers the
    // whole 2 x 2 target, so any pixel would do.
    EXPECT_EQ(rgba_at(read(target), 2, 0, 0), (std::vector<int>{0, 255, 0, 255}));

    // A command buffer named twice in one submission runs once or not at all: here, not at all.
    CommandEncoder twice = device_.create_command_encoder({.label = "twice"});
    auto commands = twice.finish();
    ASSERT_TRUE(commands.ok()) << commands.error();
    std::vector<CommandBuffer> list;
    list.push_back(std::move(commands.value()));
    // A second handle on the same recorded commands, made from the first one's impl(), so the list
    // has two entries for one command buffer.
    list.push_back(CommandBuffer(list.front().impl()));
    Status s = queue_.submit(list);
    ASSERT_TRUE(s.has_value());
    // The text differs from that of an already submitted buffer, so the repetition is found within
    // the list itself.
    EXPECT_EQ(s->text, "submit: command buffer twice comes twice");
}

TEST_P(Misuse, DevicesOfferNoMoreSlotsThanAPassRecords) {
    struct Case {
        const char* name;
        Limits limits;
        const char* error;
    };
    // Each starts from the defaults and raises one limit by one above what the adapter offers, 8
    // to 9 and 4 to 5, so the message can name just that limit.
    Limits vertex_buffers, bind_groups;
    vertex_buffers.max_vertex_buffers = 9;
    bind_groups.max_bind_groups = 5;
    const Case cases[] = {
        {"nine vertex buffers", vertex_buffers,
         "the adapter's max_vertex_buffers is 8, the request asks for 9"},
        {"five bind groups", bind_groups, "the adapter's max_bind_groups is 4, the request asks for 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Asking for too much fails the request; the limit is not quietly lowered to what the
        // adapter has.
        auto device = adapter_.request_device({.required_limits = c.limits});
        ASSERT_FALSE(device.ok());
        EXPECT_EQ(device.error(), c.error);
    }
}

TEST_P(Misuse, HandlesOfADeviceThatIsGoneFitNoOtherDevice) {
    // The buffer outlives its device; devices opened later, wherever they land in memory, refuse it.
    Buffer orphan;
    {
        // Lives in this block alone, so its handle is dropped at the closing brace while orphan
        // holds on to the buffer.
        auto gone = adapter_.request_device({.label = "gone"});
        ASSERT_TRUE(gone.ok()) << gone.error();
        // The usages cover both later attempts, uniform for the bind group and copy_dst for the
        // write, so neither can be refused for a missing usage.
        auto b = gone.value().create_buffer(
            {.label = "orphan", .size = 16, .usage = BufferUsage::uniform | BufferUsage::copy_dst});
        ASSERT_TRUE(b.ok()) << b.error();
        orphan = std::move(b.value());
    }
    // Opened after the first device is gone, so it may be given the same address. A check that
    // compared bare device addresses could then take orphan for its own.
    auto later = adapter_.request_device({.label = "later"});
    ASSERT_TRUE(later.ok()) << later.error();
    const std::vector<std::uint8_t> bytes(16, 1);
    for (Device* d : {&device_, &later.value()}) {
        SCOPED_TRACE(d == &device_ ? "the test's device" : "a device opened later");
        // Made on the device being tried, so that the buffer is the sole foreign object in the
        // bind group.
        auto bgl = d->create_bind_group_layout(
            {.label = "u",
             .entries = {
                 {.binding = 0, .visibility = ShaderStage::fragment, .buffer = BufferBindingLayout{}}}});
        ASSERT_TRUE(bgl.ok()) << bgl.error();
        auto group = d->create_bind_group(
            {.label = "g", .layout = &bgl.value(), .entries = {{.binding = 0, .buffer = &orphan}}});
        ASSERT_FALSE(group.ok());
        EXPECT_EQ(group.error(), "bind group g: binding 0: the buffer is empty or of another device");
        // 16 bytes at offset 0 fill the buffer exactly and are aligned, which leaves ownership as
        // the one thing to refuse.
        Status s = d->queue().write_buffer(orphan, 0, bytes);
        ASSERT_TRUE(s.has_value());
        EXPECT_EQ(s->text, "write_buffer: the buffer is empty or of another device");
    }
}

TEST_P(Misuse, ObjectsOutliveTheirHandlesWhileInUse) {
    // Texture, view, sampler and buffers are dropped by the caller before the GPU has used them;
    // the bind group and the submission keep them, and the validation layer sees nothing freed early.
    Texture target = make_target(TextureFormat::rgba8unorm, 2, 1);
    TextureView target_view = view_of(target);
    // Declared outside the block so that these two survive it. The image, its view, the sampler,
    // the layouts and the shader module all lose their handles at its end.
    BindGroup group;
    RenderPipeline pipeline;
    {
        auto image =
            device_.create_texture({.label = "image",
                                    .size = {2, 1, 1},
                                    .format = TextureFormat::rgba8unorm,
                                    .usage = TextureUsage::copy_dst | TextureUsage::texture_binding});
        ASSERT_TRUE(image.ok()) << image.error();
        // Two texels of one row, red and then green, which makes the 8 bytes per row given to the
        // write.
        const std::vector<std::uint8_t> texels = {255, 0, 0, 255, 0, 255, 0, 255};
        ASSERT_FALSE(
            queue_.write_texture({.texture = &image.value()}, texels, {.bytes_per_row = 8}, {2, 1, 1}));
        TextureView image_view = view_of(image.value());
        auto sampler = device_.create_sampler({.label = "nearest"});
        ASSERT_TRUE(sampler.ok()) << sampler.error();
        auto bgl = device_.create_bind_group_layout(
            {.label = "texture_bgl",
             .entries = {
                 {.binding = 0, .visibility = ShaderStage::fragment, .texture = TextureBindingLayout{}},
                 {.binding = 1, .visibility = ShaderStage::fragment, .sampler = SamplerBindingLayout{}}}});
        ASSERT_TRUE(bgl.ok()) << bgl.error();
        auto g = device_.create_bind_group({.label = "texture_bg",
                                            .layout = &bgl.value(),
                                            .entries = {{.binding = 0, .texture_view = &image_view},
                                                        {.binding = 1, .sampler = &sampler.value()}}});
        ASSERT_TRUE(g.ok()) << g.error();
        group = std::move(g.value());
        auto layout =
            device_.create_pipeline_layout({.label = "texture_layout", .bind_group_layouts = {&bgl.value()}});
        ASSERT_TRUE(layout.ok()) << layout.error();
        ShaderModule module = shader(textured_glsl, "textured");
        // No vertex buffers: the shader builds its corners from the vertex index. Indices 0, 1 and
        // 2 give (-1, -1), (3, -1) and (-1, 3), a triangle that covers the target.
        auto p = device_.create_render_pipeline({.label = "textured",
                                                 .layout = &layout.value(),
                                                 .vertex_module = &module,
                                                 .targets = {{.format = TextureFormat::rgba8unorm}}});
        ASSERT_TRUE(p.ok()) << p.error();
        pipeline = std::move(p.value());
    }
    CommandEncoder encoder = device_.create_command_encoder();
    {
        RenderPass pass = encoder.begin_render_pass({.color_attachments = {{.view = &target_view}}});
        pass.set_pipeline(pipeline);
        pass.set_bind_group(0, group);
        pass.draw(3);
    }
    // Dropped after recording and before finish, so from here on the encoder, and then the command
    // buffer made from it, must keep the pipeline and the group alive, and through the group the
    // texture, view and sampler.
    pipeline = {};
    group = {};
    submit(encoder);
    const auto bytes = read(target);
    // Pixel centres lie at x 0.5 and 1.5. Divided by 2 they sample at 0.25 and 0.75, the centres
    // of the two texels, so each pixel shows one texel unmixed.
    EXPECT_EQ(rgba_at(bytes, 2, 0, 0), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(rgba_at(bytes, 2, 1, 0), (std::vector<int>{0, 255, 0, 255}));
}

}  // namespace
}  // namespace korvale::gpu::testing

namespace korvale::gpu::testing {
namespace {

// A plain test without the fixture, since it needs instances that fail to answer. It therefore
// prepares the display and the kept drivers itself, in the order that SetUp uses.
TEST(Backends, ThoseThatCannotAnswerSaySo) {
    struct Case {
        const char* name;
        Backend backend;
        const char* unavailable;  // KORVALE_GPU_UNAVAILABLE, or none
        const char* error;
    };
    // In both lists the backend asked for comes second, so the variable must be read past its
    // first comma for these cases to pass.
    const Case cases[] = {
        {"Dx12 off Windows", Backend::dx12, nullptr, "Dx12 is only available on Windows"},
        {"Gl made unavailable", Backend::gl, "Vulkan,Gl", "no adapter answered"},
        {"Vulkan made unavailable", Backend::vulkan, "Gl,Vulkan", "no adapter answered"},
    };
    const Status display = display_test::use_x_display();
    ASSERT_FALSE(display.failed()) << display->text;
    // Called before the loop sets the variable, so that instances first made here are not affected
    // by it.
    keep_driver_loaded(Backend::gl);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Must be set before the instance is created. The 1 replaces a value that is already
        // there.
        if (c.unavailable) setenv("KORVALE_GPU_UNAVAILABLE", c.unavailable, 1);
        auto instance = Instance::create({.backend = c.backend});
        std::string error = instance.ok() ? "" : instance.error();
        // A refusal can come at either of two steps, from creating the instance or from asking it
        // for an adapter. The case passes with the right text from either one.
        if (instance.ok()) {
            auto adapter = instance.value().request_adapter();
            error = adapter.ok() ? "(it answered)" : adapter.error();
            // Asked while the variable is still set: listing the adapters has to agree with the
            // request and find none.
            EXPECT_TRUE(instance.value().enumerate_adapters().empty());
        }
        // The environment belongs to the whole process, so a value left behind would hide backends
        // from later cases and tests. The checks before this are EXPECTs, which don't return, so
        // this line is reached even when they fail.
        unsetenv("KORVALE_GPU_UNAVAILABLE");
        EXPECT_EQ(error, c.error);
    }
}

// Runs each TEST_P above once for Vulkan and once for OpenGL, with the same expected texts, so the
// error wording must not depend on the backend.
INSTANTIATE_TEST_SUITE_P(Backends, Misuse, backends, backend_param_name);

}  // namespace
}  // namespace korvale::gpu::testing
