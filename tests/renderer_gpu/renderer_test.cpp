// The renderer's start-up set on the real Vulkan backend with the validation layer on, and draws
// through its pipelines where a fault would hide, each checked against the formula worked out here.

#include "renderer/renderer.h"

#include "tests/platform/gpu/gpu_test_util.h"

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace korvale {
namespace {

using gpu::testing::rgba_at;

// The 4 x 4 ordered dither matrix, row by row, holding each rank from 0 to 15 once. It has to
// agree with the pattern the shaders use, or the expected pixels below shift.
const float bayer[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};

// Turns a pixel's rank into an offset centred on zero. Rank 0 gives 0.5 / 16 - 0.5 = -0.46875 and
// rank 15 gives +0.46875, so adding it before a floor moves a value by less than half a step
// either way.
float dither_offset(std::uint32_t x, std::uint32_t y) {
    return (bayer[(y % 4) * 4 + (x % 4)] + 0.5f) / 16.0f - 0.5f;
}

// The byte an 8-bit normalised target holds for v: clamped to 0..1, then rounded to the nearest.
// 0.5 becomes 127.5 and rounds up to 128, the value several tests expect from a grey clear.
int byte_of(float v) {
    return int(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

// A view of the object's own bytes, without a copy. The object must be laid out as the shader
// expects and must live until the write call returns.
template <class T>
std::span<const std::uint8_t> bytes_of(const T& value) {
    return {reinterpret_cast<const std::uint8_t*>(&value), sizeof(T)};
}

// Globals that make a mesh's light exactly its vertex colour for a normal of +Y, without fog.
Globals plain_globals(bool dither) {
    // The view matrix keeps its default, and the tests give positions directly in clip
    // coordinates, which relies on that default leaving them unchanged.
    Globals g;
    g.ambient = {1, 1, 1, 0};
    g.sun_dir = {0, 1, 0, 0};
    // Fog begins at 1000, far beyond the quads in most tests, so it adds nothing. The third
    // component is the dither switch.
    g.fog = {1000.0f, 2000.0f, dither ? 1.0f : 0.0f, 0.0f};
    return g;
}

// A quad covering the whole target at clip depth 0.5, uv (0, 0) at the top left.
MeshData screen_quad(Vec3 colour, Vec3 normal = {0, 1, 0}, float shine = 0.0f, float matcap = 0.0f) {
    MeshData m;
    const Vec3 corners[4] = {{-1, -1, 0.5f}, {1, -1, 0.5f}, {1, 1, 0.5f}, {-1, 1, 0.5f}};
    // Clip space has +y at the top while image rows count downwards, so the two lower corners take
    // v = 1 and the upper ones v = 0.
    const Vec2 uvs[4] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    for (int i = 0; i < 4; ++i) {
        m.vertices.push_back(
            {.position = corners[i], .normal = normal, .color = colour, .uv = uvs[i], .shine = shine, .matcap = matcap});
    }
    // Two triangles that share the diagonal from corner 0 to corner 2.
    m.indices = {0, 1, 2, 0, 2, 3};
    return m;
}

// Holds a Renderer made for a 1600 x 900 window, with helpers that swap in tiny targets, fill the
// uniforms and draw. A test usually calls use_targets first, then writes globals, records a pass
// through begin, submits it with finish and reads low_color_texture back.
class RendererTest : public gpu::testing::GpuFixture {
protected:
    void SetUp() override {
        GpuFixture::SetUp();
        // The base's fatal assertions end only the base's SetUp, so the failure has to be looked
        // for here before its handles are moved.
        if (HasFatalFailure()) return;
        renderer::GpuContext context;
        context.instance = std::move(instance_);
        context.adapter = std::move(adapter_);
        context.device = std::move(device_);
        context.queue = std::move(queue_);
        auto r = Renderer::create(std::move(context),
                                  {.format = gpu::TextureFormat::rgba8unorm, .width = 1600, .height = 900});
        ASSERT_TRUE(r.ok()) << r.error();
        renderer_.emplace(std::move(r.value()));
    }
    void TearDown() override {
        // The renderer took over the device, so its objects go before the base fixture tears down
        // the rest.
        renderer_.reset();
        GpuFixture::TearDown();
    }

    Renderer& r() { return *renderer_; }
    gpu::Device& device() { return r().gpu.device; }

    // Passing the height twice makes the render height equal to the window height, so one target
    // pixel is one window pixel. Heights under 16 are raised to 16 and the width grows in
    // proportion. Only the targets are replaced; the surface keeps its 1600 x 900, which
    // apply_settings and resize go back to.
    void use_targets(std::uint32_t width, std::uint32_t height) {
        auto t = r().create_render_targets(width, height, height);
        ASSERT_TRUE(t.ok()) << t.error();
        r().targets = std::move(t.value());
    }

    void write_globals(const Globals& g) {
        ASSERT_FALSE(r().gpu.queue.write_buffer(r().globals, 0, bytes_of(g)));
    }

    // Puts the identity matrix in instance 0, the one slot the draws here bind, so mesh positions
    // reach the shader as given.
    void write_identity_instance() {
        const Mat4 identity{1.0f};
        ASSERT_FALSE(r().gpu.queue.write_buffer(r().instances.buffer, 0, bytes_of(identity)));
    }

    // Starts a pass on the low-resolution frame with colour, depth and stencil all cleared, so
    // nothing from an earlier draw or loop turn carries over. The clear alpha matters: the frame's
    // alpha channel holds the light, with 1 as fully lit.
    gpu::RenderPass begin(gpu::CommandEncoder& encoder, gpu::Color clear) {
        return encoder.begin_render_pass(
            {.label = "test_pass",
             .color_attachments = {{.view = &r().targets.low_color, .clear_value = clear}},
             .depth_stencil_attachment = gpu::RenderPassDepthStencilAttachment{
                 .view = &r().targets.low_depth_stencil,
                 .depth_ops = gpu::Operations<float>{.clear_value = 1.0f},
                 .stencil_ops = gpu::Operations<std::uint32_t>{.clear_value = 0}}});
    }

    // Submits without waiting for the queue; the callers go on to read the target back. An ASSERT
    // that fails here returns from this helper only.
    void finish(gpu::CommandEncoder& encoder) {
        auto commands = encoder.finish();
        ASSERT_TRUE(commands.ok()) << commands.error();
        ASSERT_FALSE(r().gpu.queue.submit(std::move(commands.value())));
    }

    // Draws `mesh` through the "scene" pipeline into the low-resolution frame and reads it back.
    std::vector<std::uint8_t> draw_scene(const MeshData& mesh, const Globals& g) {
        write_globals(g);
        write_identity_instance();
        auto gm = GpuMesh::upload(r(), mesh);
        EXPECT_TRUE(gm.ok()) << gm.error();
        // This helper returns a value, so it cannot use ASSERT. It hands back an empty vector
        // instead, which callers check before they look at pixels.
        if (!gm.ok()) return {};
        gpu::CommandEncoder encoder = device().create_command_encoder();
        {
            gpu::RenderPass pass = begin(encoder, {0, 0, 0, 1});
            pass.set_pipeline(r().pipelines.scene);
            pass.set_bind_group(0, r().globals_bg);
            // A mesh uploaded without usable images has no bind group of its own and draws with
            // the default one.
            pass.set_bind_group(1, gm->bind_group ? *gm->bind_group : r().default_mesh_bg);
            pass.set_bind_group(2, r().mesh_sampler_bg);
            pass.set_vertex_buffer(0, gm->vbuf);
            pass.set_vertex_buffer(1, r().instances.buffer, 0, 64);
            pass.set_index_buffer(gm->ibuf, gpu::IndexFormat::uint32);
            pass.draw_indexed(std::uint32_t(gm->index_count));
            pass.end();
        }
        finish(encoder);
        auto bytes = device().read_texture(r().targets.low_color_texture);
        EXPECT_TRUE(bytes.ok()) << bytes.error();
        return bytes.ok() ? bytes.value() : std::vector<std::uint8_t>{};
    }

    std::optional<Renderer> renderer_;
};

TEST_F(RendererTest, StartUpMakesEveryObject) {
    // The width follows the window's shape: 1600 * 360 / 900 = 640.
    EXPECT_EQ(r().targets.width, 640u);  // render height 360 in a 1600 x 900 window
    EXPECT_EQ(r().targets.height, 360u);
    EXPECT_EQ(r().instances.capacity, 1024u);
    EXPECT_EQ(r().model_slots.capacity, 16u);
    EXPECT_GE(r().model_slots.slot_size, 64u);
    // Slots are selected with dynamic offsets, which the device accepts only at multiples of this
    // alignment, so a slot may be larger than the 64-byte matrix it has to hold.
    EXPECT_EQ(r().model_slots.slot_size % device().limits().min_uniform_buffer_offset_alignment, 0u);
    // These stream buffers start with no GPU buffer at all and get one at the first write that has
    // bytes.
    for (const GrowBuffer* b : {&r().particle_stream, &r().shadow_decals, &r().shadow_volume_verts,
                                &r().shadow_volume_indices, &r().shadow_darken, &r().ui_models}) {
        EXPECT_FALSE(b->buffer.has_value()) << b->label;
        EXPECT_EQ(b->capacity, 0u);
    }
    // An index buffer needs its own usage flag; with the vertex usage of the other streams the
    // indexed volume draw would be rejected.
    EXPECT_EQ(r().shadow_volume_indices.usage, gpu::BufferUsage::index);
    for (const auto& p : r().pipelines.ui) EXPECT_TRUE(p.is_valid());
    EXPECT_TRUE(r().pipelines.particles_additive.is_valid());
}

TEST_F(RendererTest, SettingsRemakeOnlyWhatChanged) {
    // Objects are told apart by the address of their implementation: an equal address means the
    // object was kept, a different one that it was made anew.
    const void* targets_before = r().targets.low_color_texture.impl().get();
    const void* upscale_before = r().upscale_sampler.impl().get();
    const void* mesh_sampler_before = r().mesh_sampler_bg.impl().get();
    // Default settings are what the renderer started with, so applying them must leave the targets
    // and samplers alone.
    ASSERT_FALSE(r().apply_settings(ProjectSettings{}));
    EXPECT_EQ(r().targets.low_color_texture.impl().get(), targets_before);
    EXPECT_EQ(r().upscale_sampler.impl().get(), upscale_before);
    EXPECT_EQ(r().mesh_sampler_bg.impl().get(), mesh_sampler_before);
    EXPECT_EQ(r().blur_radius, 0.0f);

    ProjectSettings trilinear;
    trilinear.texture_filter = TextureFilter::Trilinear;
    // Changed together with the filter, so this step covers the targets and both samplers at once.
    // The softness of 20 is above the limit and ends as a blur radius of 8.
    trilinear.shadow_softness = 20;
    ASSERT_FALSE(r().apply_settings(trilinear));
    EXPECT_NE(r().targets.low_color_texture.impl().get(), targets_before);
    EXPECT_NE(r().upscale_sampler.impl().get(), upscale_before);
    EXPECT_NE(r().mesh_sampler_bg.impl().get(), mesh_sampler_before);
    EXPECT_EQ(r().blur_radius, 8.0f);

    ProjectSettings low;
    // Below the smallest height, so the targets come out 16 rows high.
    low.render_height = 10;
    ASSERT_FALSE(r().apply_settings(low));
    EXPECT_EQ(r().targets.height, 16u);
    // A window of 1 x 1000 at 16 rows would be 0.016 pixels wide; the width is held at 1, since a
    // texture cannot have a side of zero.
    ASSERT_FALSE(r().resize(1, 1000));
    EXPECT_EQ(r().targets.width, 1u);
    EXPECT_EQ(r().targets.height, 16u);

    // One more than the 1024 instances at start-up, the smallest request that forces growth, and
    // the capacity doubles. The model slots below do the same from 16 to 32.
    ASSERT_FALSE(r().grow_instances(1025));
    EXPECT_EQ(r().instances.capacity, 2048u);
    ASSERT_FALSE(r().grow_model_slots(17));
    EXPECT_EQ(r().model_slots.capacity, 32u);
}

// Draws one flat grey with the switch off and on, and compares every pixel with the formula, so
// both the levels and the position of the pattern are checked.
TEST_F(RendererTest, SceneColoursAreDitheredOnlyWhenAsked) {
    use_targets(16, 16);
    const float c = 0.3f;
    for (bool dither : {false, true}) {
        SCOPED_TRACE(dither ? "dither on" : "dither off");
        const std::vector<std::uint8_t> px = draw_scene(screen_quad({c, c, c}), plain_globals(dither));
        ASSERT_EQ(px.size(), 16u * 16u * 4u);
        for (std::uint32_t y = 0; y < 16; ++y) {
            for (std::uint32_t x = 0; x < 16; ++x) {
                // Dithering cuts each channel to 31 steps. 0.3 * 31 + 0.5 is 9.8, and the offset
                // moves it between 9.33 and 10.27, so ranks 11 to 15 give level 10 (byte 82) and
                // the other eleven pixels of each 4 x 4 block give level 9 (byte 74).
                const float want = dither ? std::floor(c * 31.0f + 0.5f + dither_offset(x, y)) / 31.0f : c;
                const auto got = rgba_at(px, 16, x, y);
                ASSERT_NEAR(got[0], byte_of(want), 1) << x << "," << y;
                // A quad that is drawn writes full light to alpha, dithered or not.
                ASSERT_EQ(got[3], 255);
            }
        }
    }
}

TEST_F(RendererTest, TexelsBelowHalfAlphaAreCut) {
    use_targets(16, 16);
    MeshData quad = screen_quad({1, 1, 1});
    // Left texel alpha 128 (just above 0.5), right texel 125 (0.49).
    quad.texture = MeshImage{.pixels = {200, 100, 50, 128, 200, 100, 50, 125}, .width = 2, .height = 1};
    const auto px = draw_scene(quad, plain_globals(false));
    ASSERT_FALSE(px.empty());
    // Columns 2 and 13 lie well inside the left and right halves, away from the seam between the
    // texels at column 8. The kept texel's own alpha of 128 does not reach the frame, which gets
    // 255.
    EXPECT_EQ(rgba_at(px, 16, 2, 8), (std::vector<int>{200, 100, 50, 255}));
    // The right half was discarded, so the clear colour is still there.
    EXPECT_EQ(rgba_at(px, 16, 13, 8), (std::vector<int>{0, 0, 0, 255}));
}

TEST_F(RendererTest, MatcapsShowOnlyWithShine) {
    use_targets(16, 16);
    Globals g = plain_globals(false);
    // The camera sits on the -z side, where the quad's normal of -z points straight at it.
    g.cam_pos = {0, 0, -50, 0};
    // One pixel per quarter: slot 0 red, 1 green, 2 blue, 3 white.
    const MeshImage matcaps{.pixels = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255},
                            .width = 2,
                            .height = 2};
    struct Case {
        const char* name;
        float shine;
        float slot;
        std::vector<int> centre;
    };
    // The normal faces the camera, so the lookup point is the middle of the slot's quarter. With
    // shine 0 the vertex colour times the light (ambient x 0.775 for a sideways normal) shows.
    const int lit = byte_of(0.5f * 0.775f);
    const Case cases[] = {
        {"shine 1, slot 1", 1.0f, 1.0f, {0, 255, 0, 255}},
        {"shine 1, slot 5 acts as 3", 1.0f, 5.0f, {255, 255, 255, 255}},
        {"shine 1, slot -2 acts as 0", 1.0f, -2.0f, {255, 0, 0, 255}},
        {"shine 0, slot 3", 0.0f, 3.0f, {lit, lit, lit, 255}},
    };
    // The slots outside 0..3 check the clamping: 5 must land on the last quarter and -2 on the
    // first, not wrap round or read a neighbour.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The vertex colour is mid grey, which none of the four matcap colours resembles, so a
        // blend of the two would be visible in every case.
        MeshData quad = screen_quad({0.5f, 0.5f, 0.5f}, {0, 0, -1}, c.shine, c.slot);
        quad.matcaps = matcaps;  // only matcaps: the white texture stands in
        const auto px = draw_scene(quad, g);
        ASSERT_FALSE(px.empty());
        const auto got = rgba_at(px, 16, 8, 8);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], c.centre[i], 1) << "channel " << i;
    }
}

// Draws a black quad under white fog, so the red channel reads out the share of fog directly.
TEST_F(RendererTest, FogReachesNineTenthsAtItsEnd) {
    use_targets(16, 16);
    struct Case {
        const char* name;
        float distance;
        float haze;
    };
    const Case cases[] = {{"at the fog end", 100.0f, 0.9f}, {"at three times the fog end", 300.0f, 0.97f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Globals g = plain_globals(false);
        // Fog runs from 0 to 100 with dithering off, so the second case lies at three times the
        // end and shows that the haze goes on growing slowly instead of stopping there.
        g.fog = {0.0f, 100.0f, 0.0f, 0.0f};
        g.fog_color = {1, 1, 1, 0};
        g.sky_top = {1, 1, 1, 0};  // the sky is the fog colour: the haze is plain
        // The quad lies at z = 0.5, so moving the camera back to 0.5 - distance puts the middle of
        // the quad exactly that far away; for 100 the camera is at -99.5.
        g.cam_pos = {0, 0, 0.5f - c.distance, 0};
        const auto px = draw_scene(screen_quad({0, 0, 0}), g);
        ASSERT_FALSE(px.empty());
        EXPECT_NEAR(rgba_at(px, 16, 8, 8)[0], byte_of(c.haze), 1);
    }
}

TEST_F(RendererTest, ImagesUploadRowByRow) {
    // A 3 x 2 image drawn texel for texel onto a 3 x 2 frame gives the image back.
    use_targets(3, 2);
    ASSERT_EQ(r().targets.width, 16u * 3u / 2u);  // at least 16 rows: 24 x 16
    // Asks for that same size directly, so each texel of the 3 x 2 image covers a block of 8 x 8
    // pixels.
    use_targets(24, 16);
    MeshData quad = screen_quad({1, 1, 1});
    MeshImage image{.width = 3, .height = 2};
    for (int i = 0; i < 6; ++i) {
        // The three channels change at different rates and in different directions, so swapped
        // rows, columns or channels give a wrong colour. Texel 4, for example, is 160, 95, 68.
        image.pixels.insert(image.pixels.end(), {std::uint8_t(40 * i), std::uint8_t(255 - 40 * i), std::uint8_t(17 * i), 255});
    }
    quad.texture = image;
    const auto px = draw_scene(quad, plain_globals(false));
    ASSERT_FALSE(px.empty());
    for (int ty = 0; ty < 2; ++ty) {
        for (int tx = 0; tx < 3; ++tx) {
            SCOPED_TRACE(testing::Message() << tx << "," << ty);
            const std::uint8_t* t = &image.pixels[(ty * 3 + tx) * 4];
            // The + 4 samples the middle of the texel's 8 x 8 block, as far as possible from its
            // neighbours.
            EXPECT_EQ(rgba_at(px, 24, tx * 8 + 4, ty * 8 + 4), (std::vector<int>{t[0], t[1], t[2], 255}));
        }
    }

    // Images without pixels are refused, and meshes upload them as absent.
    EXPECT_FALSE(Renderer::upload_image(device(), r().gpu.queue, MeshImage{.width = 0, .height = 4}).ok());
    // One pixel needs four bytes and this image has three, so the upload must refuse it instead of
    // reading past the end.
    EXPECT_FALSE(Renderer::upload_image(device(), r().gpu.queue, MeshImage{.pixels = {1, 2, 3}, .width = 1, .height = 1}).ok());
    MeshData empty_image = screen_quad({1, 1, 1});
    empty_image.texture = MeshImage{.width = 0, .height = 0};
    // The mesh itself still uploads; only its bind group is left out, which sends a draw to the
    // default textures.
    auto gm = GpuMesh::upload(r(), empty_image);
    ASSERT_TRUE(gm.ok()) << gm.error();
    EXPECT_FALSE(gm->bind_group.has_value());
}

// Alpha carries light through the frame until shadow_apply uses it up, so the particle pipelines
// must not write it. The first half checks that for three pipelines, the second checks the
// multiplication.
TEST_F(RendererTest, ParticlesLeaveAlphaAndApplyMultipliesByIt) {
    use_targets(16, 16);
    Globals g = plain_globals(false);
    g.cam_pos = {0, 0, -10, 0};
    write_globals(g);
    // One big particle in the middle of clip space, white, opaque, frame = the whole white texture.
    const float instance[20] = {0, 0, 0.5f, 4.0f, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0};
    auto buffer = device().create_buffer_init({.label = "particles", .usage = gpu::BufferUsage::vertex},
                                              {reinterpret_cast<const std::uint8_t*>(instance), sizeof(instance)});
    ASSERT_TRUE(buffer.ok()) << buffer.error();
    for (const gpu::RenderPipeline* p :
         {&r().pipelines.particles_dithered, &r().pipelines.particles_alpha, &r().pipelines.particles_additive}) {
        gpu::CommandEncoder encoder = device().create_command_encoder();
        {
            // 64 is an alpha that no particle output here would produce by itself, since the
            // particle is fully opaque.
            gpu::RenderPass pass = begin(encoder, {0.2, 0.2, 0.2, 64.0 / 255.0});
            pass.set_pipeline(*p);
            pass.set_bind_group(0, r().globals_bg);
            pass.set_bind_group(1, r().default_texture_bg);
            pass.set_bind_group(2, r().nearest_sampler_bg);
            pass.set_vertex_buffer(0, *buffer);
            // The buffer holds one record for each particle; the six corners of its two triangles
            // come from the vertex index.
            pass.draw(6, 1);
            pass.end();
        }
        finish(encoder);
        auto px = device().read_texture(r().targets.low_color_texture);
        ASSERT_TRUE(px.ok()) << px.error();
        const auto centre = rgba_at(*px, 16, 8, 8);
        // White reaches 255 in all three modes: it replaces the grey when dithered or blended at
        // full alpha, and the additive sum is above 1 and is clamped.
        EXPECT_EQ(centre[0], 255);
        EXPECT_EQ(centre[3], 64);
    }

    gpu::CommandEncoder encoder = device().create_command_encoder();
    {
        // Clearing does the work of a scene here: a colour with about half light in alpha is all
        // that shadow_apply needs.
        gpu::RenderPass pass = begin(encoder, {200.0 / 255.0, 100.0 / 255.0, 50.0 / 255.0, 128.0 / 255.0});
        pass.set_pipeline(r().pipelines.shadow_apply);
        pass.set_bind_group(0, r().globals_bg);
        pass.draw(3);
        pass.end();
    }
    finish(encoder);
    auto px = device().read_texture(r().targets.low_color_texture);
    ASSERT_TRUE(px.ok()) << px.error();
    const auto got = rgba_at(*px, 16, 5, 5);
    const float a = 128.0f / 255.0f;
    // 200 * 128 / 255 is 100.4, so about byte 100; the other two channels come to 50 and 25.
    EXPECT_NEAR(got[0], byte_of(200.0f / 255.0f * a), 1);
    EXPECT_NEAR(got[1], byte_of(100.0f / 255.0f * a), 1);
    EXPECT_NEAR(got[2], byte_of(50.0f / 255.0f * a), 1);
    // Alpha goes back to full light once the colour has taken it in, so the light is not applied a
    // second time by whatever follows.
    EXPECT_EQ(got[3], 255);
}

TEST_F(RendererTest, ShadowsDarkenWhereTheVolumesCount) {
    use_targets(16, 16);
    // Left half: a volume quad behind the cleared depth (0.2), so its faces fail the depth test
    // and change the stencil; the darkening then shows there only, and clears the count.
    const std::vector<float> volume = {-1, -1, 0.5f, 0, -1, 0.5f, 0, 1, 0.5f, -1, -1, 0.5f, 0, 1, 0.5f, -1, 1, 0.5f};
    // One oversized triangle covers the whole target. The third value of each vertex is the
    // strength of the darkening, so 0.3 leaves 0.7 of the light.
    const std::vector<float> darken = {-1, -1, 0.3f, 3, -1, 0.3f, -1, 3, 0.3f};
    auto make = [&](const std::vector<float>& v) {
        auto b = device().create_buffer_init({.label = "test_vertices", .usage = gpu::BufferUsage::vertex},
                                             {reinterpret_cast<const std::uint8_t*>(v.data()), v.size() * 4});
        EXPECT_TRUE(b.ok()) << b.error();
        return std::move(b.value());
    };
    gpu::Buffer volume_buffer = make(volume);
    gpu::Buffer darken_buffer = make(darken);
    for (bool dither : {false, true}) {
        SCOPED_TRACE(dither ? "dither on" : "dither off");
        write_globals(plain_globals(dither));
        gpu::CommandEncoder encoder = device().create_command_encoder();
        {
            // The pass is written out because begin clears depth to 1, and there the volume at 0.5
            // would pass the depth test and leave no count.
            gpu::RenderPass pass = encoder.begin_render_pass(
                {.label = "test_pass",
                 .color_attachments = {{.view = &r().targets.low_color, .clear_value = {0.5, 0.5, 0.5, 1.0}}},
                 .depth_stencil_attachment = gpu::RenderPassDepthStencilAttachment{
                     .view = &r().targets.low_depth_stencil,
                     .depth_ops = gpu::Operations<float>{.clear_value = 0.2f},
                     .stencil_ops = gpu::Operations<std::uint32_t>{.clear_value = 0}}});
            pass.set_bind_group(0, r().globals_bg);
            // The volumes must be drawn first: the darkening draws only where they left a count in
            // the stencil.
            pass.set_pipeline(r().pipelines.shadow_volume);
            pass.set_vertex_buffer(0, volume_buffer);
            pass.draw(6);
            pass.set_pipeline(r().pipelines.shadow_darken);
            pass.set_vertex_buffer(0, darken_buffer);
            pass.draw(3);
            pass.draw(3);  // the count was cleared: the second darkening finds nothing
            pass.end();
        }
        finish(encoder);
        auto px = device().read_texture(r().targets.low_color_texture);
        ASSERT_TRUE(px.ok()) << px.error();
        for (std::uint32_t y = 0; y < 16; ++y) {
            for (std::uint32_t x = 0; x < 16; ++x) {
                const auto got = rgba_at(*px, 16, x, y);
                ASSERT_EQ(got[0], 128);  // volumes and darkening write no colour
                // Dithering cuts the amount to 15 steps. 0.3 * 15 + 0.5 is 5.0, so offsets below
                // zero give 4 / 15 and the rest 5 / 15: half of the pixels end at byte 187 and
                // half at 170, where the plain case gives about 179.
                const float amount =
                    dither ? std::clamp(std::floor(0.3f * 15.0f + 0.5f + dither_offset(x, y)) / 15.0f, 0.0f, 1.0f) : 0.3f;
                // The volume ends at clip x = 0, which is column 8; beyond it the light must be
                // untouched.
                ASSERT_NEAR(got[3], x < 8 ? byte_of(1.0f - amount) : 255, 1) << x << "," << y;
            }
        }
    }
}

// Uses a real perspective camera, unlike the clip-space tests, to check that the shader turns the
// particle towards the camera with the top of its image up.
TEST_F(RendererTest, ARoundParticleFacesTheCameraUpright) {
    use_targets(16, 16);
    Globals g = plain_globals(false);
    g.cam_pos = {0, 0, -5, 1};
    // A 90 degree view from 5 units away shows 10 units over 16 pixels, or 1.6 pixels a unit. The
    // ZO form maps depth to 0..1, the range used throughout.
    g.view_proj = glm::perspectiveRH_ZO(glm::radians(90.0f), 1.0f, 0.1f, 100.0f) *
                  glm::lookAtRH(Vec3(0, 0, -5), Vec3(0, 0, 0), Vec3(0, 1, 0));
    write_globals(g);
    // Top texel red, bottom green; the particle's frame is the whole image.
    auto texture = Renderer::mesh_texture_bind_group(
        device(), r().gpu.queue, r().layouts.texture,
        MeshImage{.pixels = {255, 0, 0, 255, 0, 255, 0, 255}, .width = 1, .height = 2});
    ASSERT_TRUE(texture.ok()) << texture.error();
    const float instance[20] = {0, 0, 0, 6.0f, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0};
    auto buffer = device().create_buffer_init({.label = "particles", .usage = gpu::BufferUsage::vertex},
                                              {reinterpret_cast<const std::uint8_t*>(instance), sizeof(instance)});
    ASSERT_TRUE(buffer.ok()) << buffer.error();
    gpu::CommandEncoder encoder = device().create_command_encoder();
    {
        gpu::RenderPass pass = begin(encoder, {0, 0, 0, 1});
        pass.set_pipeline(r().pipelines.particles_dithered);
        pass.set_bind_group(0, r().globals_bg);
        pass.set_bind_group(1, *texture);
        // Nearest sampling keeps the two texels from mixing, which lets the colours below be
        // compared exactly.
        pass.set_bind_group(2, r().nearest_sampler_bg);
        pass.set_vertex_buffer(0, *buffer);
        pass.draw(6, 1);
        pass.end();
    }
    finish(encoder);
    auto px = device().read_texture(r().targets.low_color_texture);
    ASSERT_TRUE(px.ok()) << px.error();
    // Rows 4 and 11 lie about 2.2 units above and below the middle, within the particle and clear
    // of the line where the texels meet. An upside-down particle would swap the two colours.
    EXPECT_EQ(rgba_at(*px, 16, 8, 4), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(rgba_at(*px, 16, 8, 11), (std::vector<int>{0, 255, 0, 255}));
}

TEST_F(RendererTest, BlobDecalsDarkenTheMiddleAndKeepTheLeastLight) {
    use_targets(16, 16);
    write_globals(plain_globals(false));
    // A full-target quad: uv 0..1, darkness 0.8, softness 0.5, a blob.
    std::vector<float> v;
    const float corners[4][4] = {{-1, -1, 0, 1}, {1, -1, 1, 1}, {1, 1, 1, 0}, {-1, 1, 0, 0}};
    // The corners are written out as six vertices because the draw uses no index buffer. Each has
    // nine floats: position, uv and the four parameters.
    for (int i : {0, 1, 2, 0, 2, 3}) v.insert(v.end(), {corners[i][0], corners[i][1], 0.5f, corners[i][2], corners[i][3], 0.8f, 0.5f, 0, 0});
    auto buffer = device().create_buffer_init({.label = "shadow_decals", .usage = gpu::BufferUsage::vertex},
                                              {reinterpret_cast<const std::uint8_t*>(v.data()), v.size() * 4});
    ASSERT_TRUE(buffer.ok()) << buffer.error();
    gpu::CommandEncoder encoder = device().create_command_encoder();
    {
        gpu::RenderPass pass = begin(encoder, {0.5, 0.5, 0.5, 0.5});  // a shadow already leaves 0.5 light
        pass.set_pipeline(r().pipelines.shadow_decal);
        pass.set_bind_group(0, r().globals_bg);
        pass.set_bind_group(1, r().default_texture_bg);
        pass.set_bind_group(2, r().linear_sampler_bg);
        pass.set_vertex_buffer(0, *buffer);
        pass.draw(6);
        pass.end();
    }
    finish(encoder);
    auto px = device().read_texture(r().targets.low_color_texture);
    ASSERT_TRUE(px.ok()) << px.error();
    for (std::uint32_t y = 0; y < 16; ++y) {
        for (std::uint32_t x = 0; x < 16; ++x) {
            // Maps the pixel's centre to -1..1 on both axes, so the distance from the middle is 0
            // at the centre and 1 at the middle of each edge.
            const float u = (float(x) + 0.5f) / 16.0f * 2.0f - 1.0f;
            const float w = (float(y) + 0.5f) / 16.0f * 2.0f - 1.0f;
            // With softness 0.5 the shadow is at full strength out to radius 0.5 and fades to
            // nothing at radius 1 along a smoothstep.
            const float t = std::clamp((std::sqrt(u * u + w * w) - 0.5f) / 0.5f, 0.0f, 1.0f);
            const float amount = 1.0f - t * t * (3.0f - 2.0f * t);
            const auto got = rgba_at(*px, 16, x, y);
            ASSERT_EQ(got[0], 128) << x << "," << y;  // alpha only
            // The lesser of the two lights wins; they are not multiplied. In the middle 1 - 0.8 =
            // 0.2 beats the 0.5 already there, giving byte 51, where a product would give 0.1. At
            // the corners the decal leaves full light and the old 0.5 stays.
            ASSERT_NEAR(got[3], byte_of(std::min(1.0f - amount * 0.8f, 0.5f)), 1) << x << "," << y;
        }
    }
}

// Lays a hard edge between no light and full light down the middle, runs both blur passes and
// compares one row with a Gaussian summed here.
TEST_F(RendererTest, TheBlurSpreadsTheFramesLightAcrossAndIntoItsColour) {
    use_targets(16, 16);
    ProjectSettings soft;
    soft.render_height = 16;
    soft.shadow_softness = 2;
    // Sets the blur radius to 2, and also remakes the targets in the proportions of the 1600 x 900
    // window, which is why they are replaced once more afterwards.
    ASSERT_FALSE(r().apply_settings(soft));
    use_targets(16, 16);  // the window here is the test's, not the surface's
    Globals g = plain_globals(false);
    g.cam_pos = {0, 0, -1000, 1};  // every surface at about one distance: only the Gaussian weighs
    // The right half is a lit quad (light 1 in alpha), the left half keeps the cleared alpha 0.
    MeshData right = screen_quad({0.6f, 0.6f, 0.6f});
    // Pulls the two left corners to the middle and leaves the right ones at 1, so the quad covers
    // columns 8 to 15.
    for (MeshVertex& v : right.vertices) v.position.x = v.position.x < 0.0f ? 0.0f : 1.0f;
    write_globals(g);
    write_identity_instance();
    auto mesh = GpuMesh::upload(r(), right);
    ASSERT_TRUE(mesh.ok()) << mesh.error();
    gpu::CommandEncoder encoder = device().create_command_encoder();
    {
        // The clear gives the left half its own colour, 0.8, and an alpha of 0, so both the colour
        // and the light differ across the edge.
        gpu::RenderPass pass = begin(encoder, {0.8, 0.8, 0.8, 0.0});
        pass.set_pipeline(r().pipelines.scene);
        pass.set_bind_group(0, r().globals_bg);
        pass.set_bind_group(1, r().default_mesh_bg);
        pass.set_bind_group(2, r().mesh_sampler_bg);
        pass.set_vertex_buffer(0, mesh->vbuf);
        pass.set_vertex_buffer(1, r().instances.buffer, 0, 64);
        pass.set_index_buffer(mesh->ibuf, gpu::IndexFormat::uint32);
        pass.draw_indexed(std::uint32_t(mesh->index_count));
        pass.end();
    }
    {
        gpu::RenderPass pass = encoder.begin_render_pass({.label = "shadow_blur_across",
                                                          .color_attachments = {{.view = &r().targets.shadow_soft}}});
        pass.set_pipeline(r().pipelines.shadow_blur_across);
        pass.set_bind_group(0, r().globals_bg);
        pass.set_bind_group(1, r().targets.shadow_blur_across);
        pass.draw(3);
        pass.end();
    }
    {
        // The frame is loaded, not cleared, because this pass multiplies the colour already in it
        // by the blurred light.
        gpu::RenderPass pass = encoder.begin_render_pass(
            {.label = "shadow_blur_down",
             .color_attachments = {{.view = &r().targets.low_color, .load_op = gpu::LoadOp::load}}});
        pass.set_pipeline(r().pipelines.shadow_blur_down);
        pass.set_bind_group(0, r().globals_bg);
        pass.set_bind_group(1, r().targets.shadow_blur_down);
        pass.draw(3);
        pass.end();
    }
    finish(encoder);
    auto px = device().read_texture(r().targets.low_color_texture);
    ASSERT_TRUE(px.ok()) << px.error();
    // One row is enough: every row is alike, so the vertical pass averages equal values and
    // changes nothing.
    for (int x = 0; x < 16; ++x) {
        float sum = 0.0f, weights = 0.0f;
        for (int k = -2; k <= 2; ++k) {
            // Samples past the border repeat the edge pixel, so the light does not fall off at the
            // sides of the frame.
            const int q = std::clamp(x + k, 0, 15);
            const float w = std::exp(-float(k * k) / 2.0f);  // sigma 1
            sum += (q >= 8 ? 1.0f : 0.0f) * w;
            weights += w;
        }
        // At column 7 the two lit samples weigh 0.607 + 0.135 out of 2.484, a light of 0.299 or
        // byte 76, and 0.8 times that is byte 61. At column 8 the light is byte 179 and the result
        // 107.
        const float light = float(byte_of(sum / weights)) / 255.0f;  // kept in an r8unorm target
        const float before = x >= 8 ? 0.6f : 0.8f;
        SCOPED_TRACE(x);
        // The light and the final colour are each rounded to 8 bits, hence a tolerance of 2 where
        // other tests allow 1.
        EXPECT_NEAR(rgba_at(*px, 16, x, 8)[0], byte_of(before * light), 2);
    }
}

}  // namespace
}  // namespace korvale
