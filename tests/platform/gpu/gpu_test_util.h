#pragma once
// A device on a real backend with its validation on, the backend the test's parameter: Vulkan (the
// validation layer) or OpenGL on the X display (a debug context whose high and medium messages and
// every glGetError are reported). Any validation message fails the test that caused it.

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/gpu/gpu.h"
#include "tests/platform/window/sdl_on_x.h"

namespace korvale::gpu::testing {

// A solid colour from a uniform block, positions from vertex buffer 0.
constexpr const char* solid_glsl = R"(#version 450
#ifdef KORVALE_VERTEX
layout(location = 0) in vec2 position;
void vs_main() { gl_Position = vec4(position, 0.0, 1.0); }
#endif
#ifdef KORVALE_FRAGMENT
layout(set = 0, binding = 0) uniform Params { vec4 color; } params;
layout(location = 0) out vec4 out_color;
void fs_main() { out_color = params.color; }
#endif
)";

// Keeps one instance, and with it the Vulkan driver, loaded until the process ends. Drivers keep
// process-wide tables that they free only on unload; were the driver unloaded when the tests' own
// instances go, the sanitizer's leak check at exit would see those tables as lost.
// An OpenGL instance kept so keeps the video system and the display connection open for the run.
inline void keep_driver_loaded(Backend backend = Backend::vulkan) {
    static const Instance* const kept = [] {
        auto instance = Instance::create();
        return instance.ok() ? new Instance(std::move(instance.value())) : nullptr;
    }();
    (void)kept;
    if (backend != Backend::gl) return;
    static const Instance* const kept_gl = [] {
        auto instance = Instance::create({.backend = Backend::gl});
        // The GL libraries are loaded by SDL and the GL dispatcher themselves and unloaded when the
        // video system stops (at exit in some tests): every library loaded now stays.
        dl_iterate_phdr(
            [](dl_phdr_info* info, std::size_t, void*) {
                if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0')
                    dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
                return 0;
            },
            nullptr);
        return instance.ok() ? new Instance(std::move(instance.value())) : nullptr;
    }();
    (void)kept_gl;
}

// The backends every GPU test runs on, named for the test's name.
inline const auto backends = ::testing::Values(Backend::vulkan, Backend::gl);
inline std::string backend_param_name(const ::testing::TestParamInfo<Backend>& info) {
    return std::string(backend_name(info.param));
}

// A device of one backend for a test: Vulkan unless a fixture answers another (`GpuTest` below runs
// each case on every backend).
class GpuFixture : public ::testing::Test {
protected:
    virtual Backend backend() const { return Backend::vulkan; }

    void SetUp() override {
        if (backend() == Backend::gl) {
            const Status display = display_test::use_x_display();
            ASSERT_FALSE(display.failed()) << display->text;
        }
        keep_driver_loaded(backend());
        InstanceDesc desc;
        desc.backend = backend();
        desc.validation = true;
        desc.on_validation_message = [this](std::string_view m) { messages_.emplace_back(m); };
        auto instance = Instance::create(desc);
        ASSERT_TRUE(instance.ok()) << instance.error();
        instance_ = std::move(instance.value());
        auto adapter = instance_.request_adapter({.power_preference = PowerPreference::high_performance});
        ASSERT_TRUE(adapter.ok()) << adapter.error();
        adapter_ = std::move(adapter.value());
        auto device = adapter_.request_device({.label = "device"});
        ASSERT_TRUE(device.ok()) << device.error();
        device_ = std::move(device.value());
        queue_ = device_.queue();
    }

    void TearDown() override {
        queue_ = {};
        device_ = {};
        adapter_ = {};
        instance_ = {};
        for (const std::string& m : messages_) ADD_FAILURE() << "validation: " << m;
    }

    Texture make_target(TextureFormat format, std::uint32_t w, std::uint32_t h,
                        const char* label = "target") {
        auto t = device_.create_texture({.label = label,
                                         .size = {w, h, 1},
                                         .format = format,
                                         .usage = TextureUsage::render_attachment | TextureUsage::copy_src |
                                                  TextureUsage::texture_binding});
        EXPECT_TRUE(t.ok()) << t.error();
        return t.ok() ? std::move(t.value()) : Texture();
    }

    TextureView view_of(const Texture& t, TextureViewDesc desc = {}) {
        auto v = t.create_view(desc);
        EXPECT_TRUE(v.ok()) << v.error();
        return v.ok() ? std::move(v.value()) : TextureView();
    }

    ShaderModule shader(const std::string& glsl, const char* label = "test_shader") {
        auto m = create_shader(device_, label, glsl);
        EXPECT_TRUE(m.ok()) << m.error();
        return m.ok() ? std::move(m.value()) : ShaderModule();
    }

    template <class T>
    Buffer buffer_of(const std::vector<T>& values, BufferUsage usage, const char* label = "data") {
        std::vector<std::uint8_t> bytes(values.size() * sizeof(T));
        std::memcpy(bytes.data(), values.data(), bytes.size());
        auto b = device_.create_buffer_init({.label = label, .usage = usage}, bytes);
        EXPECT_TRUE(b.ok()) << b.error();
        return b.ok() ? std::move(b.value()) : Buffer();
    }

    std::vector<std::uint8_t> read(const Texture& t) {
        auto bytes = device_.read_texture(t);
        EXPECT_TRUE(bytes.ok()) << bytes.error();
        return bytes.ok() ? bytes.value() : std::vector<std::uint8_t>{};
    }

    void submit(CommandEncoder& encoder) {
        auto commands = encoder.finish();
        ASSERT_TRUE(commands.ok()) << commands.error();
        Status s = queue_.submit(std::move(commands.value()));
        ASSERT_FALSE(s) << s->text;
    }

    std::vector<std::string> messages_;
    Instance instance_;
    Adapter adapter_;
    Device device_;
    Queue queue_;
};

// The fixture whose cases run on each backend of `backends`.
class GpuTest : public GpuFixture, public ::testing::WithParamInterface<Backend> {
protected:
    Backend backend() const override { return GetParam(); }
};

// The RGBA bytes of pixel (x, y) of a tightly packed rgba8 readback.
inline std::vector<int> rgba_at(const std::vector<std::uint8_t>& bytes, std::uint32_t width, std::uint32_t x,
                                std::uint32_t y) {
    const std::size_t i = (std::size_t(y) * width + x) * 4;
    if (i + 4 > bytes.size()) return {};
    return {bytes[i], bytes[i + 1], bytes[i + 2], bytes[i + 3]};
}

}  // namespace korvale::gpu::testing
