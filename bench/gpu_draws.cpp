// Draw throughput of the GPU layer on the machine's Vulkan and OpenGL drivers, side by side (OpenGL
// needs an X display, e.g. under xvfb-run): 2,000 instanced draws of a small
// mesh into a 640 x 360 colour and depth-stencil target, with the bind-group and pipeline switches a
// frame makes (a globals group once, a mesh group every few draws, two pipelines, an instance range
// per draw).
//
// BM_Frame: whole frames (record, submit, wait for the GPU); its `fps` counter is frames per second.
// BM_Record: recording only; its `per_draw` counter is CPU time per recorded draw.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/gpu/gpu.h"

namespace korvale::gpu {
namespace {

constexpr std::uint32_t width = 640;
constexpr std::uint32_t height = 360;
constexpr std::uint32_t draws = 2000;
constexpr std::uint32_t instances_per_draw = 4;
constexpr std::uint32_t mesh_groups = 8;
constexpr std::uint32_t draws_per_mesh_group = 4;
constexpr std::uint32_t draws_per_pipeline = 250;

constexpr const char* scene_glsl = R"(#version 450
layout(set = 0, binding = 0) uniform Globals { mat4 view_proj; vec4 tint; } globals;
#ifdef KORVALE_VERTEX
layout(location = 0) in vec3 position;
layout(location = 1) in vec3 normal;
layout(location = 3) in vec2 uv;
layout(location = 5) in vec4 m0;
layout(location = 6) in vec4 m1;
layout(location = 7) in vec4 m2;
layout(location = 8) in vec4 m3;
layout(location = 0) out vec2 v_uv;
layout(location = 1) out float v_light;
void vs_main() {
    mat4 model = mat4(m0, m1, m2, m3);
    v_uv = uv;
    v_light = 0.5 + 0.5 * max(dot(normalize(mat3(model) * normal), vec3(0.3, 0.9, 0.3)), 0.0);
    gl_Position = globals.view_proj * model * vec4(position, 1.0);
}
#endif
#ifdef KORVALE_FRAGMENT
layout(set = 1, binding = 0) uniform texture2D mesh_texture;
layout(set = 2, binding = 0) uniform sampler mesh_sampler;
layout(location = 0) in vec2 v_uv;
layout(location = 1) in float v_light;
layout(location = 0) out vec4 out_color;
void fs_main() { out_color = vec4(texture(sampler2D(mesh_texture, mesh_sampler), v_uv).rgb * v_light, 1.0) * globals.tint; }
#endif
)";

template <class T>
std::span<const std::uint8_t> bytes_of(const std::vector<T>& v) {
    return {reinterpret_cast<const std::uint8_t*>(v.data()), v.size() * sizeof(T)};
}

template <class T>
T must(Result<T> r, const char* what) {
    if (!r.ok()) {
        fmt::print(stderr, "{}: {}\n", what, r.error());
        std::abort();
    }
    return std::move(r.value());
}

// A cube of 24 vertices in the 56-byte mesh vertex layout, 36 indices.
void make_cube(std::vector<float>& vertices, std::vector<std::uint32_t>& indices) {
    const float faces[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (std::uint32_t f = 0; f < 6; ++f) {
        const float* n = faces[f];
        const float u[3] = {n[1] + n[2], n[2] + n[0], n[0] + n[1]};  // any vector across the face
        const float v[3] = {n[1] * u[2] - n[2] * u[1], n[2] * u[0] - n[0] * u[2], n[0] * u[1] - n[1] * u[0]};
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (const auto& c : corners) {
            for (int i = 0; i < 3; ++i) vertices.push_back(0.5f * (n[i] + c[0] * u[i] + c[1] * v[i]));
            for (int i = 0; i < 3; ++i) vertices.push_back(n[i]);
            for (int i = 0; i < 3; ++i) vertices.push_back(1.0f);  // colour
            vertices.push_back(0.5f + 0.5f * c[0]);
            vertices.push_back(0.5f + 0.5f * c[1]);
            vertices.push_back(1.0f);  // ambient occlusion
            vertices.push_back(0.0f);  // shine
            vertices.push_back(0.0f);  // matcap slot
        }
        const std::uint32_t b = f * 4;
        for (std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) indices.push_back(b + i);
    }
}

struct Scene {
    Instance instance;
    Adapter adapter;
    Device device;
    Queue queue;
    Texture color;
    TextureView color_view;
    Texture depth;
    TextureView depth_view;
    Buffer vbuf, ibuf, instances, globals;
    BindGroup globals_bg, sampler_bg;
    std::vector<BindGroup> mesh_bgs;
    std::array<RenderPipeline, 2> pipelines;

    explicit Scene(Backend backend) {
        instance = must(Instance::create({.backend = backend}), "instance");
        adapter = must(instance.request_adapter({.power_preference = PowerPreference::high_performance}),
                       "adapter");
        device = must(adapter.request_device({.label = "device"}), "device");
        queue = device.queue();
        color =
            must(device.create_texture({.label = "low_color",
                                        .size = {width, height, 1},
                                        .format = TextureFormat::rgba8unorm,
                                        .usage = TextureUsage::render_attachment | TextureUsage::copy_src}),
                 "colour");
        color_view = must(color.create_view(), "colour view");
        depth = must(device.create_texture({.label = "low_depth",
                                            .size = {width, height, 1},
                                            .format = TextureFormat::depth24plus_stencil8,
                                            .usage = TextureUsage::render_attachment}),
                     "depth");
        depth_view = must(depth.create_view(), "depth view");

        std::vector<float> vertices;
        std::vector<std::uint32_t> indices;
        make_cube(vertices, indices);
        vbuf = must(
            device.create_buffer_init({.label = "vbuf", .usage = BufferUsage::vertex}, bytes_of(vertices)),
            "vbuf");
        ibuf =
            must(device.create_buffer_init({.label = "ibuf", .usage = BufferUsage::index}, bytes_of(indices)),
                 "ibuf");
        std::vector<float> matrices;
        for (std::uint32_t i = 0; i < draws * instances_per_draw; ++i) {
            const float x = float(i % 80) / 40.0f - 1.0f, y = float(i / 80 % 100) / 50.0f - 1.0f;
            const float m[16] = {0.02f, 0, 0, 0, 0, 0.02f, 0, 0, 0, 0, 0.02f, 0, x, y, 0.5f, 1};
            matrices.insert(matrices.end(), m, m + 16);
        }
        instances = must(device.create_buffer_init(
                             {.label = "instances", .usage = BufferUsage::vertex | BufferUsage::copy_dst},
                             bytes_of(matrices)),
                         "instances");
        const std::vector<float> globals_data = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 1, 1, 1};
        globals = must(device.create_buffer_init(
                           {.label = "globals", .usage = BufferUsage::uniform | BufferUsage::copy_dst},
                           bytes_of(globals_data)),
                       "globals");

        BindGroupLayout globals_bgl =
            must(device.create_bind_group_layout(
                     {.label = "globals_bgl",
                      .entries = {{.binding = 0,
                                   .visibility = ShaderStage::vertex | ShaderStage::fragment,
                                   .buffer = BufferBindingLayout{}}}}),
                 "globals_bgl");
        BindGroupLayout mesh_bgl =
            must(device.create_bind_group_layout({.label = "mesh_bgl",
                                                  .entries = {{.binding = 0,
                                                               .visibility = ShaderStage::fragment,
                                                               .texture = TextureBindingLayout{}}}}),
                 "mesh_bgl");
        BindGroupLayout sampler_bgl =
            must(device.create_bind_group_layout({.label = "sampler_bgl",
                                                  .entries = {{.binding = 0,
                                                               .visibility = ShaderStage::fragment,
                                                               .sampler = SamplerBindingLayout{}}}}),
                 "sampler_bgl");
        globals_bg = must(device.create_bind_group({.label = "globals_bg",
                                                    .layout = &globals_bgl,
                                                    .entries = {{.binding = 0, .buffer = &globals}}}),
                          "globals_bg");
        Sampler sampler = must(device.create_sampler({.label = "mesh_sampler"}), "sampler");
        sampler_bg = must(device.create_bind_group({.label = "mesh_sampler_bg",
                                                    .layout = &sampler_bgl,
                                                    .entries = {{.binding = 0, .sampler = &sampler}}}),
                          "sampler_bg");
        for (std::uint32_t i = 0; i < mesh_groups; ++i) {
            Texture t =
                must(device.create_texture({.label = "mesh_texture",
                                            .size = {4, 4, 1},
                                            .format = TextureFormat::rgba8unorm,
                                            .usage = TextureUsage::copy_dst | TextureUsage::texture_binding}),
                     "mesh texture");
            std::vector<std::uint8_t> texels(64, std::uint8_t(60 + 24 * i));
            if (Status s = queue.write_texture({.texture = &t}, texels, {.bytes_per_row = 16}, {4, 4, 1}); s.failed())
                std::abort();
            TextureView v = must(t.create_view(), "mesh view");
            mesh_bgs.push_back(
                must(device.create_bind_group({.label = "mesh_bg",
                                               .layout = &mesh_bgl,
                                               .entries = {{.binding = 0, .texture_view = &v}}}),
                     "mesh_bg"));
        }
        PipelineLayout layout = must(
            device.create_pipeline_layout(
                {.label = "scene_layout", .bind_group_layouts = {&globals_bgl, &mesh_bgl, &sampler_bgl}}),
            "layout");
        ShaderModule module =
            must(device.create_shader_module({.label = "scene", .glsl = scene_glsl}), "module");
        const VertexBufferLayout mesh_vertex{.array_stride = 56,
                                             .attributes = {{VertexFormat::float32x3, 0, 0},
                                                            {VertexFormat::float32x3, 12, 1},
                                                            {VertexFormat::float32x2, 36, 3}}};
        const VertexBufferLayout mesh_instance{.array_stride = 64,
                                               .step_mode = VertexStepMode::instance,
                                               .attributes = {{VertexFormat::float32x4, 0, 5},
                                                              {VertexFormat::float32x4, 16, 6},
                                                              {VertexFormat::float32x4, 32, 7},
                                                              {VertexFormat::float32x4, 48, 8}}};
        for (int i = 0; i < 2; ++i) {
            std::optional<BlendState> blend;
            if (i == 1)
                blend = BlendState{
                    {BlendOperation::add, BlendFactor::src_alpha, BlendFactor::one_minus_src_alpha},
                    {BlendOperation::add, BlendFactor::one, BlendFactor::one_minus_src_alpha}};
            pipelines[i] =
                must(device.create_render_pipeline(
                         {.label = i == 0 ? "scene" : "ui_model",
                          .layout = &layout,
                          .vertex_module = &module,
                          .vertex_buffers = {mesh_vertex, mesh_instance},
                          .depth_stencil = DepthStencilState{.format = TextureFormat::depth24plus_stencil8,
                                                             .depth_write_enabled = true,
                                                             .depth_compare = CompareFunction::less},
                          .targets = {{.format = TextureFormat::rgba8unorm, .blend = blend}}}),
                     "pipeline");
        }
        if (Status s = queue.wait_idle(); s.failed()) std::abort();
    }

    CommandBuffer record_frame() {
        CommandEncoder encoder = device.create_command_encoder({.label = "frame"});
        {
            RenderPass pass = encoder.begin_render_pass(
                {.label = "scene_pass",
                 .color_attachments = {{.view = &color_view, .clear_value = {0, 0, 0, 1}}},
                 .depth_stencil_attachment = RenderPassDepthStencilAttachment{
                     .view = &depth_view,
                     .depth_ops = Operations<float>{.store_op = StoreOp::discard, .clear_value = 1.0f},
                     .stencil_ops = Operations<std::uint32_t>{.store_op = StoreOp::discard}}});
            pass.set_bind_group(0, globals_bg);
            pass.set_bind_group(2, sampler_bg);
            pass.set_vertex_buffer(0, vbuf);
            pass.set_index_buffer(ibuf, IndexFormat::uint32);
            for (std::uint32_t d = 0; d < draws; ++d) {
                if (d % draws_per_pipeline == 0) pass.set_pipeline(pipelines[(d / draws_per_pipeline) % 2]);
                if (d % draws_per_mesh_group == 0)
                    pass.set_bind_group(1, mesh_bgs[(d / draws_per_mesh_group) % mesh_groups]);
                const std::uint64_t first = std::uint64_t(d) * instances_per_draw;
                pass.set_vertex_buffer(1, instances, first * 64, instances_per_draw * 64);
                pass.draw_indexed(36, instances_per_draw);
            }
        }
        auto commands = encoder.finish();
        if (!commands.ok()) {
            fmt::print(stderr, "frame: {}\n", commands.error());
            std::abort();
        }
        return std::move(commands.value());
    }
};

Scene& scene(Backend backend) {
    // Built once per backend, on first use by a benchmark.
    if (backend == Backend::gl) {
        static Scene gl(Backend::gl);
        return gl;
    }
    static Scene vulkan(Backend::vulkan);
    return vulkan;
}

void BM_Frame(benchmark::State& state, Backend backend) {
    Scene& s = scene(backend);
    for (auto _ : state) {
        if (Status st = s.queue.submit(s.record_frame()); st.failed()) state.SkipWithError(st->text.c_str());
        if (Status st = s.queue.wait_idle(); st.failed()) state.SkipWithError(st->text.c_str());
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_Frame, Vulkan, Backend::vulkan)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK_CAPTURE(BM_Frame, Gl, Backend::gl)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_Record(benchmark::State& state, Backend backend) {
    Scene& s = scene(backend);
    for (auto _ : state) benchmark::DoNotOptimize(s.record_frame());
    state.counters["per_draw"] = benchmark::Counter(
        double(draws), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK_CAPTURE(BM_Record, Vulkan, Backend::vulkan)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Record, Gl, Backend::gl)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korvale::gpu

