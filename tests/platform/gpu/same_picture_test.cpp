// The same offscreen scene drawn on Vulkan and on OpenGL reads back as the same bytes: winding and
// culling, blending, per-face stencil, dynamic offsets, depth, a rendered target sampled again, and
// a texture upload. Each scene also checks a few pixels of its own, so that two backends agreeing
// on a wrong picture still fail.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/platform/gpu/gpu_test_util.h"

namespace korvale::gpu::testing {
namespace {

// Positions in, a colour from group 0's uniform block out; z from the third component.
constexpr const char* flat_glsl = R"(#version 450
#ifdef KORVALE_VERTEX
layout(location = 0) in vec3 position;
void vs_main() { gl_Position = vec4(position, 1.0); }
#endif
#ifdef KORVALE_FRAGMENT
layout(set = 0, binding = 0) uniform Params { vec4 color; } params;
layout(location = 0) out vec4 out_color;
void fs_main() { out_color = params.color; }
#endif
)";

// Covers the target and samples group 0's texture at the pixel's own place (nearest sampler).
constexpr const char* copy_glsl = R"(#version 450
#ifdef KORVALE_VERTEX
void vs_main() {
    vec2 corner = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2));
    gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
#endif
#ifdef KORVALE_FRAGMENT
layout(set = 0, binding = 0) uniform texture2D image;
layout(set = 0, binding = 1) uniform sampler image_sampler;
layout(set = 0, binding = 2) uniform Size { vec2 size; } target;
layout(location = 0) out vec4 out_color;
void fs_main() { out_color = texture(sampler2D(image, image_sampler), gl_FragCoord.xy / target.size); }
#endif
)";

// A counter-clockwise triangle on the left, a clockwise one on the right (WebGPU's y-up clip space).
const std::vector<float> two_triangles = {-1, -1, 0, -0.1f, -1, 0, -1, 1, 0,
                                          0.1f, -1, 0, 0.1f, 1,  0, 1,  -1, 0};
// One triangle larger than the clip square: the edge from (3, -1) to (-1, 3) passes outside (1,
// 1), so three vertices cover each pixel of a target with no diagonal seam. It winds
// counter-clockwise.
const std::vector<float> full_screen = {-1, -1, 0, 3, -1, 0, -1, 3, 0};

// One device on one backend with validation on, and what the scenes make with it.
struct Side {
    Backend backend = Backend::vulkan;
    // Filled by the callback that open() installs and turned into test failures by TearDown.
    std::vector<std::string> messages;
    // Members are destroyed in reverse order, so the queue, device and adapter go before the
    // instance that they came from, and messages outlives them all for a callback that still fires
    // during teardown. Keep this order.
    Instance instance;
    Adapter adapter;
    Device device;
    Queue queue;

    // Returns void because the ASSERT macros need it. A failed ASSERT leaves only this method,
    // with the later members still default-constructed, so the caller has to check
    // HasFatalFailure() before going on.
    void open(Backend b) {
        backend = b;
        InstanceDesc desc;
        desc.backend = b;
        desc.validation = true;
        // The callback holds this Side's address, so a Side must not be copied or moved once it is
        // open. The fixture keeps both as plain members for that reason.
        desc.on_validation_message = [this](std::string_view m) { messages.emplace_back(m); };
        auto i = Instance::create(desc);
        ASSERT_TRUE(i.ok()) << i.error();
        instance = std::move(i.value());
        auto a = instance.request_adapter();
        ASSERT_TRUE(a.ok()) << a.error();
        adapter = std::move(a.value());
        auto d = adapter.request_device({.label = "device"});
        ASSERT_TRUE(d.ok()) << d.error();
        device = std::move(d.value());
        queue = device.queue();
    }

    // Unwraps a Result inside methods that return a value, where ASSERT cannot be used. A failure
    // is recorded with the backend's name and a default-constructed T comes back, so the scene
    // runs on and later errors may only follow from the first one. T must be
    // default-constructible.
    template <class T>
    T ok(Result<T> r) {
        EXPECT_TRUE(r.ok()) << backend_name(backend) << ": " << r.error();
        return r.ok() ? std::move(r.value()) : T();
    }

    template <class T>
    Buffer buffer(const std::vector<T>& values, BufferUsage usage) {
        // Sizes are in bytes from here on: the nine floats of full_screen become 36 bytes. T has
        // to be trivially copyable for the memcpy.
        std::vector<std::uint8_t> bytes(values.size() * sizeof(T));
        std::memcpy(bytes.data(), values.data(), bytes.size());
        return ok(device.create_buffer_init({.label = "data", .usage = usage}, bytes));
    }

    // The default usage covers what a colour target goes through here: drawn to, read back by
    // read(), and sampled by sampled_copy(). Depth targets and uploaded images pass a narrower
    // usage of their own.
    Texture texture(TextureFormat format, std::uint32_t w, std::uint32_t h,
                    TextureUsage usage = TextureUsage::render_attachment | TextureUsage::copy_src |
                                         TextureUsage::texture_binding) {
        return ok(device.create_texture({.label = "target", .size = {w, h, 1}, .format = format, .usage = usage}));
    }

    // Group 0: one uniform block for the fragment stage, dynamic or not.
    BindGroupLayout uniform_layout(bool dynamic = false) {
        // The minimum of 16 bytes is the single vec4 in the flat program's Params block. Binding 0
        // and the fragment stage must match that shader's declaration.
        return ok(device.create_bind_group_layout(
            {.label = "params_bgl",
             .entries = {{.binding = 0,
                          .visibility = ShaderStage::fragment,
                          .buffer = BufferBindingLayout{.has_dynamic_offset = dynamic, .min_binding_size = 16}}}}));
    }

    // A dynamic layout needs an explicit size. The offset given at draw time is added to the bound
    // range, so a group bound to the whole of a 512-byte buffer would run past its end at offset
    // 256.
    BindGroup uniform_group(const BindGroupLayout& layout, const Buffer& buffer, std::uint64_t size = whole_size) {
        return ok(device.create_bind_group(
            {.label = "params", .layout = &layout, .entries = {{.binding = 0, .buffer = &buffer, .size = size}}}));
    }

    // The uniform buffer is a temporary that is gone when this returns, while the group is used in
    // later draws. Scenes therefore depend on the group keeping the underlying buffer alive.
    BindGroup colour(const BindGroupLayout& layout, std::vector<float> rgba) {
        return uniform_group(layout, buffer(rgba, BufferUsage::uniform));
    }

    // The optional arguments let a scene change just the state it tests. The layout and the shader
    // module are locals, so the returned pipeline has to work after both are destroyed. The one
    // module carries both vs_main and fs_main, and the stride of 12 is three packed floats, as in
    // the vertex lists above.
    RenderPipeline flat_pipeline(const BindGroupLayout& bgl, TextureFormat format, PrimitiveState primitive = {},
                                 std::optional<DepthStencilState> depth = std::nullopt,
                                 std::optional<BlendState> blend = std::nullopt,
                                 ColorWrite mask = ColorWrite::all) {
        PipelineLayout layout = ok(device.create_pipeline_layout({.label = "flat", .bind_group_layouts = {&bgl}}));
        ShaderModule module = ok(create_shader(device, "flat", flat_glsl));
        return ok(device.create_render_pipeline(
            {.label = "flat",
             .layout = &layout,
             .vertex_module = &module,
             .vertex_buffers = {{.array_stride = 12,
                                 .attributes = {{.format = VertexFormat::float32x3, .shader_location = 0}}}},
             .primitive = primitive,
             .depth_stencil = depth,
             .targets = {{.format = format, .blend = blend, .write_mask = mask}}}));
    }

    // Finishing the encoder ends its use, so a scene calls this once per encoder, and only after
    // its RenderPass has gone out of scope.
    void submit(CommandEncoder& encoder) {
        CommandBuffer commands = ok(encoder.finish());
        Status s = queue.submit(std::move(commands));
        // A Status tests true when it carries an error, hence EXPECT_FALSE. The text is read only
        // when the check fails.
        EXPECT_FALSE(s) << s->text;
    }

    // Rows arrive without padding: the upload test compares a 3 by 2 result directly with 24
    // packed bytes, and rgba_at is given just the width in pixels.
    std::vector<std::uint8_t> read(const Texture& t) { return ok(device.read_texture(t)); }
};

using Scene = std::function<std::vector<std::uint8_t>(Side&)>;

// Opens a fresh pair of devices for each test and keeps both alive through TearDown. A scene is a
// function of one Side, which lets agree() run identical code on each backend.
class SamePicture : public ::testing::Test {
protected:
    void SetUp() override {
        const Status display = display_test::use_x_display();
        ASSERT_FALSE(display.failed()) << display->text;
        keep_driver_loaded(Backend::gl);
        vulkan_.open(Backend::vulkan);
        // The ASSERTs in open() do not leave SetUp, so this stops before the second device is
        // opened. After a fatal failure here GoogleTest skips the test body but still runs
        // TearDown.
        if (HasFatalFailure()) return;
        gl_.open(Backend::gl);
    }
    void TearDown() override {
        // A validation message fails the test even when the pictures match, since a driver may
        // draw the expected pixels from an invalid call.
        for (Side* s : {&vulkan_, &gl_}) {
            for (const std::string& m : s->messages) ADD_FAILURE() << backend_name(s->backend) << " validation: " << m;
        }
    }

    // Draws the scene on both and returns the Vulkan picture once both agree byte for byte.
    std::vector<std::uint8_t> agree(const Scene& scene) {
        // The scene runs to completion on Vulkan, readback included, before it starts on OpenGL.
        // It must create all its resources from the Side it is given, because objects of one
        // device mean nothing to the other.
        const std::vector<std::uint8_t> v = scene(vulkan_);
        const std::vector<std::uint8_t> g = scene(gl_);
        // A size mismatch is recorded but does not stop the comparison, so the loop below is
        // bounded by the shorter picture.
        EXPECT_EQ(v.size(), g.size());
        std::size_t differ = 0, first = 0;
        for (std::size_t i = 0; i < std::min(v.size(), g.size()); ++i) {
            // The increment is reached only for differing bytes, and its old value is zero only
            // for the first of them, so one condition both counts the differences and remembers
            // where they begin.
            if (v[i] != g[i] && differ++ == 0) first = i;
        }
        // The message is evaluated only when the check fails, so the pictures are indexed only if
        // a difference was found, which also covers two empty results.
        EXPECT_EQ(differ, 0u) << "first difference at byte " << first << ": Vulkan " << int(v[first]) << ", Gl "
                              << int(g[first]);
        // The checks above are non-fatal, so this is returned after a mismatch too. Pixel checks
        // in the tests look at Vulkan's bytes and reach OpenGL's only through the equality.
        return v;
    }

    Side vulkan_;
    Side gl_;
};

TEST_F(SamePicture, BackFacesAreCulledByWinding) {
    const auto picture = agree([](Side& s) {
        Texture target = s.texture(TextureFormat::rgba8unorm, 8, 8);
        TextureView view = s.ok(target.create_view());
        BindGroupLayout bgl = s.uniform_layout();
        RenderPipeline p = s.flat_pipeline(bgl, TextureFormat::rgba8unorm,
                                           {.front_face = FrontFace::ccw, .cull_mode = CullMode::back});
        BindGroup red = s.colour(bgl, {1, 0, 0, 1});
        Buffer vertices = s.buffer(two_triangles, BufferUsage::vertex);
        CommandEncoder e = s.device.create_command_encoder();
        {
            // The inner braces destroy the pass before submit() finishes the encoder. The other
            // scenes follow the same pattern.
            RenderPass pass = e.begin_render_pass({.color_attachments = {{.view = &view, .clear_value = {0, 0, 0, 1}}}});
            pass.set_pipeline(p);
            pass.set_bind_group(0, red);
            pass.set_vertex_buffer(0, vertices);
            // Both triangles share one draw and one state, so winding is all that can separate
            // them.
            pass.draw(6);
        }
        s.submit(e);
        return s.read(target);
    });
    EXPECT_EQ(rgba_at(picture, 8, 0, 7), (std::vector<int>{255, 0, 0, 255}));  // the front face, bottom left
    // The centre of pixel (7, 7) is at (0.875, -0.875) in clip space. The right triangle reaches x
    // = 0.94 at that height, so the pixel would be red without culling.
    EXPECT_EQ(rgba_at(picture, 8, 7, 7), (std::vector<int>{0, 0, 0, 255}));    // the culled back face
}

TEST_F(SamePicture, EachBlendMode) {
    struct Case {
        const char* name;
        BlendState blend;
    };
    const BlendComponent over{BlendOperation::add, BlendFactor::src_alpha, BlendFactor::one_minus_src_alpha};
    // With the source and clear colours below, red works out as 0.6 * 0.5 + 0.2 * 0.5 = 0.4 for
    // "over". Green in "subtract" is 0.2 - 0.4, which clamps to 0, while "reverse subtract" gives
    // 0.2, so swapped operands would show. "destination" multiplies the two colours: 0.6 * 0.2 =
    // 0.12 in red.
    const Case cases[] = {
        {"over", {over, over}},
        {"add", {{BlendOperation::add, BlendFactor::one, BlendFactor::one}, {}}},
        {"subtract", {{BlendOperation::subtract, BlendFactor::one, BlendFactor::one}, {}}},
        {"reverse subtract", {{BlendOperation::reverse_subtract, BlendFactor::one, BlendFactor::one}, {}}},
        {"min", {{BlendOperation::min, BlendFactor::one, BlendFactor::one},
                 {BlendOperation::min, BlendFactor::one, BlendFactor::one}}},
        {"max", {{BlendOperation::max, BlendFactor::one, BlendFactor::one}, {}}},
        {"constant", {{BlendOperation::add, BlendFactor::constant, BlendFactor::one_minus_constant}, {}}},
        {"destination", {{BlendOperation::add, BlendFactor::dst, BlendFactor::zero}, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto picture = agree([&](Side& s) {
            Texture target = s.texture(TextureFormat::rgba8unorm, 4, 4);
            TextureView view = s.ok(target.create_view());
            BindGroupLayout bgl = s.uniform_layout();
            RenderPipeline p = s.flat_pipeline(bgl, TextureFormat::rgba8unorm, {}, std::nullopt, c.blend);
            BindGroup colour = s.colour(bgl, {0.6f, 0.2f, 0.4f, 0.5f});
            Buffer vertices = s.buffer(full_screen, BufferUsage::vertex);
            CommandEncoder e = s.device.create_command_encoder();
            {
                // The clear colour is the destination operand of the blend. Its channels differ
                // from each other and from the source, so a mixed-up channel or factor changes the
                // result.
                RenderPass pass = e.begin_render_pass(
                    {.color_attachments = {{.view = &view, .clear_value = {0.2, 0.4, 0.6, 0.8}}}});
                pass.set_pipeline(p);
                pass.set_bind_group(0, colour);
                // Set for each case, though only "constant" reads it: red becomes 0.6 * 0.25 + 0.2
                // * 0.75 = 0.3.
                pass.set_blend_constant({0.25, 0.5, 0.75, 1});
                pass.set_vertex_buffer(0, vertices);
                pass.draw(3);
            }
            s.submit(e);
            return s.read(target);
        });
        // Only this case has its own expected pixel. The smaller values are 0.2, 0.2, 0.4 and 0.5,
        // which are stored as 51, 51, 102 and 128. The other cases rely on the two backends
        // agreeing.
        if (std::string(c.name) == "min") {
            EXPECT_EQ(rgba_at(picture, 4, 1, 1), (std::vector<int>{51, 51, 102, 128}));
        }
    }
}

TEST_F(SamePicture, StencilOperationsDifferPerFace) {
    const auto picture = agree([](Side& s) {
        Texture target = s.texture(TextureFormat::rgba8unorm, 8, 8);
        TextureView view = s.ok(target.create_view());
        Texture depth = s.texture(TextureFormat::depth24plus_stencil8, 8, 8, TextureUsage::render_attachment);
        TextureView depth_view = s.ok(depth.create_view());
        BindGroupLayout bgl = s.uniform_layout();
        // Applied to a stencil cleared to 1, this leaves 2 under the front-facing left triangle, 0
        // under the back-facing right one and 1 elsewhere. Clearing to 0 would make zeroed and
        // untouched pixels look alike.
        DepthStencilState mark{.format = TextureFormat::depth24plus_stencil8,
                               .stencil_front = {.pass_op = StencilOperation::increment_clamp},
                               .stencil_back = {.pass_op = StencilOperation::zero}};
        DepthStencilState test = mark;
        // Replacing both face states whole drops the increment and zero operations copied from
        // mark. Both faces compare for equality, so the winding of the covering triangle does not
        // matter.
        test.stencil_front = {.compare = CompareFunction::equal};
        test.stencil_back = {.compare = CompareFunction::equal};
        // Colour writes are off so that marking changes the stencil alone, and any colour in the
        // picture comes from the testing draws.
        RenderPipeline marking = s.flat_pipeline(bgl, TextureFormat::rgba8unorm, {}, mark, std::nullopt, ColorWrite::none);
        RenderPipeline testing = s.flat_pipeline(bgl, TextureFormat::rgba8unorm, {}, test);
        BindGroup red = s.colour(bgl, {1, 0, 0, 1});
        BindGroup green = s.colour(bgl, {0, 1, 0, 1});
        Buffer triangles = s.buffer(two_triangles, BufferUsage::vertex);
        Buffer screen = s.buffer(full_screen, BufferUsage::vertex);
        CommandEncoder e = s.device.create_command_encoder();
        {
            RenderPass pass = e.begin_render_pass(
                {.color_attachments = {{.view = &view, .clear_value = {0, 0, 0, 1}}},
                 .depth_stencil_attachment = RenderPassDepthStencilAttachment{
                     .view = &depth_view,
                     .depth_ops = Operations<float>{.clear_value = 1.0f},
                     .stencil_ops = Operations<std::uint32_t>{.clear_value = 1}}});
            pass.set_pipeline(marking);
            pass.set_bind_group(0, red);
            pass.set_vertex_buffer(0, triangles);
            pass.draw(6);
            // The red group bound for marking stays bound across the pipeline change, since both
            // pipelines use the same group layout, and colours the first testing draw.
            pass.set_pipeline(testing);
            pass.set_vertex_buffer(0, screen);
            // The reference is pass state, not pipeline state, so one testing pipeline serves both
            // values.
            pass.set_stencil_reference(2);  // where the front face counted up
            pass.draw(3);
            pass.set_bind_group(0, green);
            pass.set_stencil_reference(0);  // where the back face zeroed
            pass.draw(3);
        }
        s.submit(e);
        return s.read(target);
    });
    EXPECT_EQ(rgba_at(picture, 8, 0, 7), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(rgba_at(picture, 8, 7, 7), (std::vector<int>{0, 255, 0, 255}));
    EXPECT_EQ(rgba_at(picture, 8, 3, 0), (std::vector<int>{0, 0, 0, 255}));  // neither face: stencil 1
}

TEST_F(SamePicture, DynamicOffsetsPickTheSlot) {
    const auto picture = agree([](Side& s) {
        Texture target = s.texture(TextureFormat::rgba8unorm, 8, 4);
        TextureView view = s.ok(target.create_view());
        BindGroupLayout bgl = s.uniform_layout(true);
        RenderPipeline p = s.flat_pipeline(bgl, TextureFormat::rgba8unorm);
        // 128 floats are 512 bytes, or two slots of 256. That spacing is WebGPU's default
        // alignment for dynamic uniform offsets, so packing the colours closer together could be
        // rejected.
        std::vector<float> slots(128, 0.0f);
        const float first[4] = {1, 0, 0, 1}, second[4] = {0, 0, 1, 1};
        std::copy(first, first + 4, slots.begin());
        std::copy(second, second + 4, slots.begin() + 64);  // 256 bytes on
        Buffer uniforms = s.buffer(slots, BufferUsage::uniform);
        BindGroup group = s.uniform_group(bgl, uniforms, 16);
        Buffer screen = s.buffer(full_screen, BufferUsage::vertex);
        CommandEncoder e = s.device.create_command_encoder();
        {
            RenderPass pass = e.begin_render_pass({.color_attachments = {{.view = &view}}});
            pass.set_pipeline(p);
            pass.set_vertex_buffer(0, screen);
            const std::uint32_t offsets[2] = {0, 256};
            for (std::uint32_t half = 0; half < 2; ++half) {
                // The span holds one offset because the layout has one dynamic binding. The same
                // group is bound both times, so only the offset can change the colour.
                pass.set_bind_group(0, group, std::span<const std::uint32_t>(&offsets[half], 1));
                // The triangle covers the whole target, and the scissor limits it to columns 0 to
                // 3 and then 4 to 7. Without it the second draw would paint over the first.
                pass.set_scissor_rect(half * 4, 0, 4, 4);
                pass.draw(3);
            }
        }
        s.submit(e);
        return s.read(target);
    });
    EXPECT_EQ(rgba_at(picture, 8, 0, 0), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(rgba_at(picture, 8, 7, 3), (std::vector<int>{0, 0, 255, 255}));
}

TEST_F(SamePicture, DepthCompareKeepsTheNearest) {
    const auto picture = agree([](Side& s) {
        Texture target = s.texture(TextureFormat::rgba8unorm, 4, 4);
        TextureView view = s.ok(target.create_view());
        Texture depth = s.texture(TextureFormat::depth32float, 4, 4, TextureUsage::render_attachment);
        TextureView depth_view = s.ok(depth.create_view());
        BindGroupLayout bgl = s.uniform_layout();
        // Both the comparison and the write are needed: without writes each draw would be compared
        // with the cleared 1.0 alone, and the second would cover the first.
        RenderPipeline p = s.flat_pipeline(
            bgl, TextureFormat::rgba8unorm, {},
            DepthStencilState{.format = TextureFormat::depth32float, .depth_write_enabled = true,
                              .depth_compare = CompareFunction::less});
        BindGroup red = s.colour(bgl, {1, 0, 0, 1});
        BindGroup green = s.colour(bgl, {0, 1, 0, 1});
        BindGroup blue = s.colour(bgl, {0, 0, 1, 1});
        // The top half at depth 0.5, then the whole target behind it at 0.75, then the left half
        // in front at 0.25.
        Buffer top = s.buffer(std::vector<float>{-1, 0, 0.5f, 3, 0, 0.5f, -1, 4, 0.5f}, BufferUsage::vertex);
        // Drawn second although it lies further back: 0.75 < 0.5 fails in the top half, so red
        // stays, while 0.75 < 1.0 passes below. Drawing from back to front would give the same
        // picture without a depth test.
        Buffer all = s.buffer(std::vector<float>{-1, -1, 0.75f, 3, -1, 0.75f, -1, 3, 0.75f}, BufferUsage::vertex);
        Buffer left = s.buffer(std::vector<float>{-1, -1, 0.25f, 0, -1, 0.25f, -1, 3, 0.25f, 0, -1, 0.25f, 0, 3,
                                                  0.25f, -1, 3, 0.25f},
                               BufferUsage::vertex);
        CommandEncoder e = s.device.create_command_encoder();
        {
            RenderPass pass = e.begin_render_pass(
                {.color_attachments = {{.view = &view, .clear_value = {0, 0, 0, 1}}},
                 .depth_stencil_attachment = RenderPassDepthStencilAttachment{
                     .view = &depth_view, .depth_ops = Operations<float>{.clear_value = 1.0f}}});
            pass.set_pipeline(p);
            pass.set_bind_group(0, red);
            pass.set_vertex_buffer(0, top);
            pass.draw(3);
            pass.set_bind_group(0, green);
            pass.set_vertex_buffer(0, all);
            pass.draw(3);
            pass.set_bind_group(0, blue);
            pass.set_vertex_buffer(0, left);
            pass.draw(6);
        }
        s.submit(e);
        return s.read(target);
    });
    EXPECT_EQ(rgba_at(picture, 4, 3, 0), (std::vector<int>{255, 0, 0, 255}));  // top right: the first
    EXPECT_EQ(rgba_at(picture, 4, 3, 3), (std::vector<int>{0, 255, 0, 255}));  // bottom right: behind
    EXPECT_EQ(rgba_at(picture, 4, 0, 0), (std::vector<int>{0, 0, 255, 255}));  // left: in front of all
}

// Draws `source` onto a target of its size through the copy program.
std::vector<std::uint8_t> sampled_copy(Side& s, const Texture& source, std::uint32_t w, std::uint32_t h) {
    // The source must have been created with texture_binding usage and, for an exact copy, be w by
    // h.
    TextureView source_view = s.ok(source.create_view());
    Texture target = s.texture(TextureFormat::rgba8unorm, w, h);
    TextureView view = s.ok(target.create_view());
    BindGroupLayout bgl = s.ok(s.device.create_bind_group_layout(
        {.label = "copy_bgl",
         .entries = {{.binding = 0, .visibility = ShaderStage::fragment, .texture = TextureBindingLayout{}},
                     {.binding = 1, .visibility = ShaderStage::fragment, .sampler = SamplerBindingLayout{}},
                     {.binding = 2, .visibility = ShaderStage::fragment, .buffer = BufferBindingLayout{}}}}));
    Sampler sampler = s.ok(s.device.create_sampler());
    // The shader reads only a vec2, and the two zeros pad the block to 16 bytes. Dividing the
    // fragment position by this size lands on texel centres: pixel (2, 1) of a 3 by 2 target
    // samples at (2.5 / 3, 1.5 / 2).
    Buffer size = s.buffer(std::vector<float>{float(w), float(h), 0, 0}, BufferUsage::uniform);
    BindGroup group = s.ok(s.device.create_bind_group({.label = "copy",
                                                       .layout = &bgl,
                                                       .entries = {{.binding = 0, .texture_view = &source_view},
                                                                   {.binding = 1, .sampler = &sampler},
                                                                   {.binding = 2, .buffer = &size}}}));
    PipelineLayout layout = s.ok(s.device.create_pipeline_layout({.label = "copy", .bind_group_layouts = {&bgl}}));
    ShaderModule module = s.ok(create_shader(s.device, "copy", copy_glsl));
    // No vertex buffers are declared, because the shader derives its corners from the vertex
    // index: 0, 1 and 2 give (-1, -1), (3, -1) and (-1, 3), the same triangle as full_screen.
    RenderPipeline p = s.ok(s.device.create_render_pipeline({.label = "copy",
                                                             .layout = &layout,
                                                             .vertex_module = &module,
                                                             .targets = {{.format = TextureFormat::rgba8unorm}}}));
    CommandEncoder e = s.device.create_command_encoder();
    {
        RenderPass pass = e.begin_render_pass({.color_attachments = {{.view = &view}}});
        pass.set_pipeline(p);
        pass.set_bind_group(0, group);
        pass.draw(3);
    }
    s.submit(e);
    return s.read(target);
}

TEST_F(SamePicture, ARenderedPatternSampledAgainKeepsItsRows) {
    const auto picture = agree([](Side& s) {
        Texture pattern = s.texture(TextureFormat::rgba8unorm, 8, 4);
        TextureView view = s.ok(pattern.create_view());
        BindGroupLayout bgl = s.uniform_layout();
        // The corner triangle below winds clockwise, so this relies on the default primitive state
        // not culling it.
        RenderPipeline p = s.flat_pipeline(bgl, TextureFormat::rgba8unorm);
        BindGroup red = s.colour(bgl, {1, 0, 0, 1});
        BindGroup green = s.colour(bgl, {0, 1, 0, 1});
        // A triangle in the top-left corner, and the bottom-right quarter through a viewport.
        Buffer corner = s.buffer(std::vector<float>{-1, 1, 0, 0, 1, 0, -1, 0, 0}, BufferUsage::vertex);
        Buffer screen = s.buffer(full_screen, BufferUsage::vertex);
        CommandEncoder e = s.device.create_command_encoder();
        {
            RenderPass pass = e.begin_render_pass({.color_attachments = {{.view = &view, .clear_value = {0, 0, 0, 1}}}});
            pass.set_pipeline(p);
            pass.set_bind_group(0, red);
            pass.set_vertex_buffer(0, corner);
            pass.draw(3);
            // Set after the corner draw, which needs the full target. From here the covering
            // triangle is clipped to columns 4 to 7 of rows 2 and 3.
            pass.set_viewport(4, 2, 4, 2, 0, 1);
            pass.set_bind_group(0, green);
            pass.set_vertex_buffer(0, screen);
            pass.draw(3);
        }
        s.submit(e);
        const std::vector<std::uint8_t> drawn = s.read(pattern);
        const std::vector<std::uint8_t> copied = sampled_copy(s, pattern, 8, 4);
        // Checked on each side separately, because two backends that both flipped the rows would
        // still agree. The pattern is not symmetric, so a vertical flip would move red to the
        // bottom left and green to the top right.
        EXPECT_EQ(copied, drawn) << backend_name(s.backend) << ": sampling moved the pattern";
        return copied;
    });
    EXPECT_EQ(rgba_at(picture, 8, 0, 0), (std::vector<int>{255, 0, 0, 255}));
    // Just outside the triangle's slanted edge, so this pixel shows that a triangle was drawn and
    // not the whole quarter.
    EXPECT_EQ(rgba_at(picture, 8, 3, 1), (std::vector<int>{0, 0, 0, 255}));
    EXPECT_EQ(rgba_at(picture, 8, 7, 3), (std::vector<int>{0, 255, 0, 255}));
    EXPECT_EQ(rgba_at(picture, 8, 3, 3), (std::vector<int>{0, 0, 0, 255}));
}

TEST_F(SamePicture, AThreeByTwoUploadArrivesRowByRow) {
    std::vector<std::uint8_t> texels(3 * 2 * 4);
    // The values run from 5 to 235, so none wraps in a byte and no two are equal. Any swapped row,
    // texel or channel shows up as a difference.
    for (std::size_t i = 0; i < texels.size(); ++i) texels[i] = std::uint8_t(10 * i + 5);
    const auto picture = agree([&](Side& s) {
        Texture image = s.texture(TextureFormat::rgba8unorm, 3, 2, TextureUsage::copy_dst | TextureUsage::texture_binding);
        // Each row is 3 texels of 4 bytes, so the second row starts at byte 12 with the value 125.
        Status w = s.queue.write_texture({.texture = &image}, texels, {.bytes_per_row = 12}, {3, 2, 1});
        EXPECT_FALSE(w) << w->text;
        // The image has no copy_src usage, so its content is observed by sampling it into a target
        // that can be read back.
        return sampled_copy(s, image, 3, 2);
    });
    // Exact equality holds because an 8-bit unorm value n is sampled as n / 255 and written back
    // as n.
    EXPECT_EQ(picture, texels);
}

}  // namespace
}  // namespace korvale::gpu::testing
