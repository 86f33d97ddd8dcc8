// Every pipeline of the start-up set drawn once with the bindings the frame gives it, and a map's
// ground loaded, all with the validation layer watching.

#include "renderer/renderer.h"

#include "code/registry.h"
#include "grid/ground.h"
#include "particles/particles.h"
#include "tests/platform/gpu/gpu_test_util.h"

#include <gtest/gtest.h>

#include <cmath>

namespace korvale {
namespace {

using gpu::testing::rgba_at;

// The span borrows the vector's storage, so the vector has to outlive the call that reads it and
// must not be resized meanwhile.
template <class T>
std::span<const std::uint8_t> bytes_of(const std::vector<T>& v) {
    return {reinterpret_cast<const std::uint8_t*>(v.data()), v.size() * sizeof(T)};
}

// A plane that rises slowly along both axes, so the generated ground has a height that varies yet
// can be worked out by hand. The seed-like third argument and the parameters are ignored.
float gentle(float x, float z, std::uint32_t, const Params&) {
    return 0.01f * x + 0.02f * z;
}
Vec3 sand(const TerrainSample&, const Params&) {
    return {0.8f, 0.7f, 0.5f};
}

// Takes over the device that GpuFixture opens, builds a whole Renderer on it with a 64 x 32
// surface, and leaves small targets and filled globals ready for the tests.
class RendererPipelines : public gpu::testing::GpuFixture {
protected:
    void SetUp() override {
        GpuFixture::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so without this
        // check the code below would go on with handles that were not made.
        if (HasFatalFailure()) return;
        renderer::GpuContext context;
        // The four handles move out of the fixture into the renderer, so from here on the tests
        // reach the device and queue through r_().gpu.
        context.instance = std::move(instance_);
        context.adapter = std::move(adapter_);
        context.device = std::move(device_);
        context.queue = std::move(queue_);
        auto r = Renderer::create(std::move(context), {.format = gpu::TextureFormat::rgba8unorm, .width = 64, .height = 32});
        ASSERT_TRUE(r.ok()) << r.error();
        renderer_.emplace(std::move(r.value()));
        ProjectSettings settings;
        // With the 64 x 32 surface a render height of 16 gives 32 x 16 targets, the size the
        // drawing test asserts first.
        settings.render_height = 16;
        settings.shadow_softness = 2;
        ASSERT_FALSE(r_().apply_settings(settings));
        Globals g;
        // The third component switches dithering on, which the white-pixel count at the end of the
        // drawing test depends on.
        g.fog = {10.0f, 100.0f, 1.0f, 0.5f};
        g.cam_pos = {0, 0, -5, 1};
        g.inv_view_proj = Mat4(1.0f);
        ASSERT_FALSE(r_().gpu.queue.write_buffer(r_().globals, 0, {reinterpret_cast<const std::uint8_t*>(&g), sizeof(g)}));
    }
    void TearDown() override {
        // The renderer owns the device and everything made from it, so it is destroyed before the
        // base fixture takes down what is left.
        renderer_.reset();
        GpuFixture::TearDown();
    }
    Renderer& r_() { return *renderer_; }

    // Failure is reported with EXPECT because the ASSERT macros need a function that returns void.
    // The caller then gets an empty buffer and the test is already marked as failed.
    gpu::Buffer vertex_buffer(const std::vector<float>& values) {
        auto b = r_().gpu.device.create_buffer_init({.label = "test_vertices", .usage = gpu::BufferUsage::vertex},
                                                    bytes_of(values));
        EXPECT_TRUE(b.ok()) << b.error();
        return b.ok() ? std::move(b.value()) : gpu::Buffer();
    }

    // Finishes and submits the encoder, then waits for the queue to go idle, so the commands have
    // run on the GPU before the caller reads a texture. A failed ASSERT here leaves only this
    // helper, not the test that called it.
    void submit(gpu::CommandEncoder& encoder) {
        auto commands = encoder.finish();
        ASSERT_TRUE(commands.ok()) << commands.error();
        ASSERT_FALSE(r_().gpu.queue.submit(std::move(commands.value())));
        ASSERT_FALSE(r_().gpu.queue.wait_idle());
    }

    // Clears depth to 1, the far end, and the stencil count to 0. The attachment holds a pointer
    // into the renderer's current targets, so it must be used before those are replaced.
    gpu::RenderPassDepthStencilAttachment depth_attachment() {
        return {.view = &r_().targets.low_depth_stencil,
                .depth_ops = gpu::Operations<float>{.clear_value = 1.0f},
                .stencil_ops = gpu::Operations<std::uint32_t>{.clear_value = 0}};
    }

    std::optional<Renderer> renderer_;
};

TEST_F(RendererPipelines, EveryPipelineDraws) {
    Renderer& r = r_();
    // Half the surface in both directions; the pixel counts further down assume this ratio.
    ASSERT_EQ(r.targets.width, 32u);
    ASSERT_EQ(r.targets.height, 16u);
    const Mat4 identity{1.0f};
    ASSERT_FALSE(r.gpu.queue.write_buffer(r.instances.buffer, 0, {reinterpret_cast<const std::uint8_t*>(&identity), 64}));
    // The identity goes into the second slot, one slot_size into the buffer, so that the shadow
    // mask pass has to use a dynamic offset other than zero to find it.
    ASSERT_FALSE(r.gpu.queue.write_buffer(r.model_slots.buffer, r.model_slots.slot_size,
                                          {reinterpret_cast<const std::uint8_t*>(&identity), 64}));
    MeshData cube_like;
    MeshBuilder builder;
    builder.add_box(Mat4(1.0f), {0.5f, 0.5f, 0.1f}, {0.6f, 0.4f, 0.2f});
    cube_like.vertices = builder.vertices;
    cube_like.indices = builder.indices;
    auto mesh = GpuMesh::upload(r, cube_like);
    ASSERT_TRUE(mesh.ok()) << mesh.error();
    // Each instance is 24 floats: a 4 x 4 matrix in the first 16 and eight further values after
    // it.
    std::vector<float> ui_model_instance(24, 0.0f);
    // Steps of five hit elements 0, 5, 10 and 15, the diagonal.
    for (int i = 0; i < 4; ++i) ui_model_instance[i * 5] = 1.0f;  // the identity matrix
    ui_model_instance[23] = 1.0f;                                 // a glow ring
    gpu::Buffer ui_instances = vertex_buffer(ui_model_instance);
    // x, y, u, v, rgba, dither flag
    gpu::Buffer ui_quad = vertex_buffer({-1, -1, 0, 1, 1, 1, 1, 0.5f, 1, 1, -1, 1, 1, 1, 1, 1, 0.5f, 1, -1, 1, 0, 0, 1, 1, 1, 0.5f, 1});
    // position, uv, parameters (darkness, softness, blob, blur)
    gpu::Buffer decal = vertex_buffer({-1, -1, 0.5f, 0, 0, 1, 0.5f, 0, 0, 1, -1, 0.5f, 1, 0, 1, 0.5f, 1, 0.1f,
                                       -1, 1, 0.5f, 0, 1, 1, 0.5f, 1, 0.1f});
    gpu::Buffer volume = vertex_buffer({-1, -1, 0.5f, 1, -1, 0.5f, -1, 1, 0.5f});
    // The corners at 3 lie outside clip space, so this single triangle covers the whole target.
    gpu::Buffer darken = vertex_buffer({-1, -1, 0.7f, 3, -1, 0.7f, -1, 3, 0.7f});

    auto mask_texture = r.gpu.device.create_texture({.label = "mask",
                                                     .size = {32, 32, 1},
                                                     .format = gpu::TextureFormat::r8unorm,
                                                     .usage = gpu::TextureUsage::render_attachment | gpu::TextureUsage::texture_binding});
    ASSERT_TRUE(mask_texture.ok()) << mask_texture.error();
    auto mask_view = mask_texture->create_view();
    ASSERT_TRUE(mask_view.ok());
    // The texture plays the part of the window's surface: it takes the surface's size and format
    // so that the blit and the last interface pipelines fit it, and copy_src lets it be read back.
    auto surface = r.gpu.device.create_texture({.label = "surface",
                                                .size = {64, 32, 1},
                                                .format = r.surface_config.format,
                                                .usage = gpu::TextureUsage::render_attachment | gpu::TextureUsage::copy_src});
    ASSERT_TRUE(surface.ok()) << surface.error();
    auto surface_view = surface->create_view();
    ASSERT_TRUE(surface_view.ok());

    // All passes go into one encoder and run in the order recorded. Later passes read what earlier
    // ones wrote: the blur takes the light left by the scene pass, and the blit takes the finished
    // low-resolution frame.
    gpu::CommandEncoder encoder = r.gpu.device.create_command_encoder();
    {
        gpu::RenderPass pass = encoder.begin_render_pass({.label = "shadow_mask_pass",
                                                          .color_attachments = {{.view = &*mask_view}}});
        pass.set_pipeline(r.pipelines.shadow_mask);
        const std::uint32_t offset = std::uint32_t(r.model_slots.slot_size);
        // The dynamic offset selects the second model slot, where the identity matrix was written
        // above.
        pass.set_bind_group(0, r.model_slots.bind_group, std::span(&offset, 1));
        pass.set_vertex_buffer(0, mesh->vbuf);
        // Only the first 64 bytes are bound, which is exactly one instance matrix.
        pass.set_vertex_buffer(1, r.instances.buffer, 0, 64);
        pass.set_index_buffer(mesh->ibuf, gpu::IndexFormat::uint32);
        pass.draw_indexed(std::uint32_t(mesh->index_count));
        pass.end();
    }
    {
        gpu::RenderPass pass = encoder.begin_render_pass({.label = "scene_pass",
                                                          .color_attachments = {{.view = &r.targets.low_color}},
                                                          .depth_stencil_attachment = depth_attachment()});
        pass.set_pipeline(r.pipelines.sky);
        pass.set_bind_group(0, r.globals_bg);
        // No vertex buffer is bound yet; the sky makes its three vertices from the vertex index
        // alone.
        pass.draw(3);
        pass.set_pipeline(r.pipelines.scene);
        // The box has no images of its own, so the default group fills the texture bindings the
        // scene pipeline expects.
        pass.set_bind_group(1, r.default_mesh_bg);
        pass.set_bind_group(2, r.mesh_sampler_bg);
        pass.set_vertex_buffer(0, mesh->vbuf);
        pass.set_vertex_buffer(1, r.instances.buffer, 0, 64);
        pass.set_index_buffer(mesh->ibuf, gpu::IndexFormat::uint32);
        pass.draw_indexed(std::uint32_t(mesh->index_count));
        pass.set_pipeline(r.pipelines.ui_model);
        // The interface model pipeline takes its own globals in group 0. The mesh's vertex and
        // index buffers stay bound from the scene draw, and only the instance stream in slot 1 is
        // exchanged.
        pass.set_bind_group(0, r.ui_globals_bg);
        pass.set_vertex_buffer(1, ui_instances);
        pass.draw_indexed(std::uint32_t(mesh->index_count));
        // The normal globals have to come back here, since the shadow pipelines that follow read
        // them from group 0.
        pass.set_bind_group(0, r.globals_bg);
        pass.set_pipeline(r.pipelines.shadow_decal);
        pass.set_bind_group(1, r.default_texture_bg);
        pass.set_bind_group(2, r.linear_sampler_bg);
        pass.set_vertex_buffer(0, decal);
        pass.draw(3);
        pass.set_pipeline(r.pipelines.shadow_volume);
        pass.set_vertex_buffer(0, volume);
        pass.draw(3);
        pass.set_pipeline(r.pipelines.shadow_darken);
        // Darkening compares the stencil count with this reference, so pixels whose count is still
        // 0 are the ones outside any shadow volume.
        pass.set_stencil_reference(0);
        pass.set_vertex_buffer(0, darken);
        pass.draw(3);
        pass.set_pipeline(r.pipelines.shadow_apply);
        // Like the sky, this draw takes nothing from the vertex buffer left bound; it multiplies
        // the colour by the light held in alpha.
        pass.draw(3);
        pass.end();
    }
    {
        // The horizontal half of the blur writes to a texture of its own, because a pass cannot
        // sample the texture it is drawing into.
        gpu::RenderPass pass = encoder.begin_render_pass({.label = "shadow_blur_across",
                                                          .color_attachments = {{.view = &r.targets.shadow_soft}}});
        pass.set_pipeline(r.pipelines.shadow_blur_across);
        pass.set_bind_group(0, r.globals_bg);
        pass.set_bind_group(1, r.targets.shadow_blur_across);
        pass.draw(3);
        pass.end();
    }
    {
        // The vertical half reads that texture and multiplies the frame's colour by the result, so
        // the colour must be loaded; clearing it would lose the scene.
        gpu::RenderPass pass = encoder.begin_render_pass(
            {.label = "shadow_blur_down",
             .color_attachments = {{.view = &r.targets.low_color, .load_op = gpu::LoadOp::load}}});
        pass.set_pipeline(r.pipelines.shadow_blur_down);
        pass.set_bind_group(0, r.globals_bg);
        pass.set_bind_group(1, r.targets.shadow_blur_down);
        pass.draw(3);
        pass.set_pipeline(r.pipelines.ui[0]);
        // The interface pipelines have a layout of their own: the texture sits in group 0, where
        // the other pipelines keep the globals, and the sampler in group 1.
        pass.set_bind_group(0, r.default_texture_bg);
        pass.set_bind_group(1, r.nearest_sampler_bg);
        pass.set_vertex_buffer(0, ui_quad);
        pass.draw(3);
        pass.set_pipeline(r.pipelines.ui[1]);
        pass.draw(3);
        pass.end();
    }
    {
        gpu::RenderPass pass = encoder.begin_render_pass({.label = "blit_pass",
                                                          .color_attachments = {{.view = &*surface_view}}});
        pass.set_pipeline(r.pipelines.blit);
        pass.set_bind_group(0, r.targets.blit_bg);
        pass.draw(3);
        // The first two interface pipelines drew into the low-resolution frame; these last two
        // draw on the surface, after the blit so that it does not cover them.
        pass.set_pipeline(r.pipelines.ui[2]);
        pass.set_bind_group(0, r.default_texture_bg);
        pass.set_bind_group(1, r.ui_smooth_bg);
        pass.set_vertex_buffer(0, ui_quad);
        pass.draw(3);
        pass.set_pipeline(r.pipelines.ui[3]);
        pass.draw(3);
        pass.end();
    }
    submit(encoder);

    // The dithered interface triangle of alpha 0.5 covers the surface's lower left: there half of
    // the pixels are drawn solid white by the dither, more where the low-resolution frame's own
    // dithered triangle shows through the blit, never all.
    auto px = r.gpu.device.read_texture(*surface);
    ASSERT_TRUE(px.ok()) << px.error();
    int white = 0;
    // A block of 16 x 16, so 256 pixels, which lies wholly inside the triangle: its long edge runs
    // from the top left to the bottom right of the 64 x 32 surface and at row 16 has already
    // reached column 32.
    for (std::uint32_t y = 16; y < 32; ++y) {
        for (std::uint32_t x = 0; x < 16; ++x) white += rgba_at(*px, 64, x, y)[0] == 255 ? 1 : 0;
    }
    // Half of 256 is the least that an alpha of 0.5 can give, as the 4 x 4 dither pattern repeats
    // exactly four times each way.
    EXPECT_GE(white, 128);
    EXPECT_LT(white, 256);

}

// Loads a large map and then a small one into the same renderer, so that anything kept from the
// first load would show in the counts of the second.
TEST_F(RendererPipelines, AMapLoadReplacesBatchesAndGrid) {
    const TerrainGeneratorEntry gen{.name = "Gentle", .height = gentle, .colour = sand};
    const grid::Ground big = grid::Ground::from_generator(gen, MapAsset{.terrain_size = 300.0f});
    ASSERT_FALSE(r_().set_map(big));
    EXPECT_EQ(r_().map_batches.size(), 16u);  // -150..150 in 128 m squares: columns and rows -2..1
    ASSERT_TRUE(r_().occlusion.has_value());
    EXPECT_EQ(r_().occlusion->gx, 19u);
    // The batches' index counts must add up to the index count of the whole ground, which a
    // triangle lost or copied at the border between two squares would upset.
    std::uint64_t indices = 0;
    for (const MapMeshBatch& b : r_().map_batches) {
        indices += b.mesh.index_count;
        EXPECT_GT(b.radius, 0.0f);
    }
    EXPECT_EQ(indices, big.mesh.indices.size());

    const grid::Ground small = grid::Ground::from_generator(gen, MapAsset{.terrain_size = 40.0f});
    // The second load must leave 4 batches, not 16 + 4, and a grid sized for the small map in
    // place of the 19 columns of the large one.
    ASSERT_FALSE(r_().set_map(small));
    EXPECT_EQ(r_().map_batches.size(), 4u);  // -20..20 straddles the squares at 0
    EXPECT_EQ(r_().occlusion->gx, 3u);
}

TEST_F(RendererPipelines, TheParticleAtlasUploads) {
    // The built-in atlas goes through the same upload path as the textures of meshes, so it has to
    // meet the same demands on size and pixel count.
    auto group = Renderer::mesh_texture_bind_group(r_().gpu.device, r_().gpu.queue, r_().layouts.texture,
                                                   *particles::builtin_atlas());
    ASSERT_TRUE(group.ok()) << group.error();
}

}  // namespace
}  // namespace korvale
