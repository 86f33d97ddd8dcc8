// GPU start-up against a real window (under Xvfb) on the Vulkan and OpenGL backends.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/window/window.h"
#include "renderer/gpu_init.h"
#include "tests/platform/gpu/gpu_test_util.h"
#include "tests/platform/window/sdl_on_x.h"

namespace korvale::renderer {
namespace {

// Runs GPU start-up on a live window and checks which backend answers, the exact text it prints
// and how the surface follows size and vsync changes. The fixture opens the event loop, then the
// window, and closes them in reverse. Start-up writes to temporary files that are read back from
// their beginning. An environment variable makes chosen backends unavailable; it outlives a test
// within the process, so teardown clears it.
std::string read_all(std::FILE* f) {
    // The text was written through this same handle, so its position is after the last byte.
    // Reading from there would return nothing, and a stream needs a positioning call between
    // writing and reading.
    std::rewind(f);
    std::string s;
    char buf[512];
    // Appends exactly the bytes read, so a short last block adds no stale characters: 600 bytes
    // arrive as 512 and then 88. The next read returns 0 and ends the loop.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
    return s;
}

using gpu::testing::keep_driver_loaded;

class InitGpu : public ::testing::Test {
protected:
    void SetUp() override {
        const Status display = display_test::use_x_display();
        ASSERT_FALSE(display.failed()) << display->text;
        keep_driver_loaded(gpu::Backend::gl);
        auto loop = window::EventLoop::create();
        ASSERT_TRUE(loop.ok()) << loop.error();
        loop_.emplace(std::move(loop.value()));
        auto w = window::Window::create({.title = "init_gpu", .width = 320, .height = 180, .graphics = window::Graphics::vulkan});
        ASSERT_TRUE(w.ok()) << w.error();
        window_.emplace(std::move(w.value()));
        out_ = std::tmpfile();
        err_ = std::tmpfile();
    }
    // Googletest runs this even when an assertion in SetUp stopped it half way, so the streams may
    // still be null and the optionals empty. The window goes before the loop it was created after.
    void TearDown() override {
        // Left set to "Vulkan,Gl", as the last fallback case leaves it, the variable would keep a
        // later test in the same process from starting any backend.
        unsetenv("KORVALE_GPU_UNAVAILABLE");
        if (out_) std::fclose(out_);
        if (err_) std::fclose(err_);
        window_.reset();
        loop_.reset();
    }

    // Returns void because the ASSERT macros need it. A failed assertion inside leaves only this
    // method, so the caller has to check for it.
    void configure_and_follow(GraphicsApi api);

    std::optional<window::EventLoop> loop_;
    std::optional<window::Window> window_;
    std::FILE* out_ = nullptr;
    std::FILE* err_ = nullptr;
};

TEST_F(InitGpu, FallsBackThroughTheInterfaces) {
    struct Case {
        const char* name;
        GraphicsApi preference;
        const char* unavailable;  // KORVALE_GPU_UNAVAILABLE, or none
        // The whole text expected on the error stream. An interface that is passed over adds one
        // line, so this also fixes the order of the attempts; it is empty when the first one
        // answers.
        const char* err;
        const char* error;  // the failure, or none
        // Rows answered by Vulkan leave this default. The row that expects a failure never reads
        // it.
        gpu::Backend backend = gpu::Backend::vulkan;  // the one that answers
    };
    // Dx12 is passed over wherever it is reached, without being named in the variable. With Auto
    // and Vulkan disabled, the Vulkan line comes first, then the Dx12 line, and then OpenGL
    // answers silently.
    const Case cases[] = {
        {"Auto tries only Vulkan", GraphicsApi::Auto, nullptr, "", nullptr},
        {"Dx12 falls back to Vulkan", GraphicsApi::Dx12, nullptr,
         "graphics API Dx12 unavailable, trying the next one\n", nullptr},
        {"Auto without Vulkan falls back to OpenGL", GraphicsApi::Auto, "Vulkan",
         "graphics API Vulkan unavailable, trying the next one\n"
         "graphics API Dx12 unavailable, trying the next one\n",
         nullptr, gpu::Backend::gl},
        {"OpenGl goes first", GraphicsApi::OpenGl, nullptr, "", nullptr, gpu::Backend::gl},
        {"Vulkan after OpenGL", GraphicsApi::Vulkan, nullptr, "", nullptr},
        {"nothing answers", GraphicsApi::Auto, "Vulkan,Gl",
         "graphics API Vulkan unavailable, trying the next one\n"
         "graphics API Dx12 unavailable, trying the next one\n"
         "graphics API Gl unavailable, trying the next one\n",
         "no suitable GPU adapter (tried Vulkan, DirectX 12 and OpenGL)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New streams for each case, since the comparison is against the complete text and earlier
        // output would add to it.
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        if (c.unavailable) {
            setenv("KORVALE_GPU_UNAVAILABLE", c.unavailable, 1);
        } else {
            // The rows share one process. Without this, the "Vulkan" set by the third row would
            // still hold in the fifth, which expects Vulkan to answer.
            unsetenv("KORVALE_GPU_UNAVAILABLE");
        }
        // Each case starts on a window made for another interface: start-up remakes it.
        const Status other = window_->remake(window::Graphics::opengl);
        ASSERT_FALSE(other.failed()) << other->text;
        auto gpu = try_init_gpu(*window_, c.preference, out, err);
        EXPECT_EQ(read_all(err), c.err);
        if (c.error) {
            ASSERT_FALSE(gpu.ok());
            EXPECT_EQ(gpu.error(), c.error);
            // The adapter line belongs to a successful start, so a failed one must leave the
            // output stream empty.
            EXPECT_EQ(read_all(out), "");
        } else {
            ASSERT_TRUE(gpu.ok()) << gpu.error();
            EXPECT_EQ(gpu.value().adapter.info().backend, c.backend);
            // The window must end up made for the backend that answered, whatever it was made for
            // at the start of the case.
            EXPECT_EQ(window_->graphics(),
                      c.backend == gpu::Backend::gl ? window::Graphics::opengl : window::Graphics::vulkan);
            EXPECT_EQ(read_all(out), "GPU: " + gpu.value().adapter.info().name + " (" +
                                         std::string(gpu::backend_name(c.backend)) + ")\n");
            // llvmpipe is Mesa's software rasteriser, so these checks tie the OpenGL rows to a
            // software driver: a hardware one fails both the name and the device type.
            if (c.backend == gpu::Backend::gl) {
                EXPECT_THAT(gpu.value().adapter.info().name, ::testing::StartsWith("llvmpipe ("));
                EXPECT_EQ(gpu.value().adapter.info().device_type, gpu::DeviceType::cpu);
            }
            EXPECT_TRUE(gpu.value().device.is_valid());
            // Compared for equality on both backends, so a device that reports a higher limit
            // fails as well.
            EXPECT_EQ(gpu.value().device.limits().max_texture_dimension_2d, 8192u);
            EXPECT_EQ(gpu.value().device.limits().min_uniform_buffer_offset_alignment, 256u);
        }
        std::fclose(out);
        std::fclose(err);
    }
}

TEST_F(InitGpu, StopsWhenNoInterfaceAnswers) {
    // The child runs afresh rather than forked, so it never shares this process's display connection.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs only in the child, which repeats SetUp and has its own window, so the
    // parent's environment stays as it was. The pattern is a regular expression matched against
    // the child's error output, hence the escaped parentheses.
    EXPECT_EXIT(
        {
            setenv("KORVALE_GPU_UNAVAILABLE", "Vulkan,Gl", 1);
            (void)init_gpu(*window_, GraphicsApi::Vulkan);
        },
        ::testing::ExitedWithCode(1), "no suitable GPU adapter \\(tried Vulkan, DirectX 12 and OpenGL\\)");
}

// Start-up on `api`, then the surface through a minimise, a resize and both vsync settings.
void InitGpu::configure_and_follow(GraphicsApi api) {
    auto started = try_init_gpu(*window_, api, out_, err_);
    ASSERT_TRUE(started.ok()) << started.error();
    GpuContext& gpu = started.value();
    auto config = configure_surface(gpu, window_->pixel_width(), window_->pixel_height());
    ASSERT_TRUE(config.ok()) << config.error();
    // A reference, so that the changes resize_surface and apply_vsync make to the configuration
    // show up in the checks below.
    gpu::SurfaceConfiguration& c = config.value();
    EXPECT_FALSE(gpu::is_srgb(c.format)) << gpu::format_name(c.format);
    EXPECT_EQ(c.width, window_->pixel_width());
    EXPECT_EQ(c.height, window_->pixel_height());
    // No mode was passed to configure_surface, so this is its default.
    EXPECT_EQ(c.present_mode, gpu::PresentMode::fifo);
    EXPECT_EQ(c.desired_maximum_frame_latency, 2u);
    EXPECT_EQ(c.usage, gpu::TextureUsage::render_attachment);
    EXPECT_TRUE(c.view_formats.empty());

    // Minimised: nothing changes.
    auto minimised = resize_surface(gpu, c, 320, 0);
    ASSERT_TRUE(minimised.ok()) << minimised.error();
    // False means the surface was not configured again. Only the zero height passed in stands for
    // the minimise; the window itself keeps its size, which the configuration must still match.
    EXPECT_FALSE(minimised.value());
    EXPECT_EQ(c.height, window_->pixel_height());

    // Restored at a new size: configured with it, and frames come at that size.
    SDL_SetWindowSize(static_cast<SDL_Window*>(window_->native_handle()), 200, 100);
    // Lets SDL take in the events of the resize before the new pixel size is read.
    SDL_PumpEvents();
    auto restored = resize_surface(gpu, c, window_->pixel_width(), window_->pixel_height());
    ASSERT_TRUE(restored.ok()) << restored.error();
    EXPECT_TRUE(restored.value());
    auto frame = gpu.surface.acquire();
    ASSERT_TRUE(frame.ok()) << frame.error();
    ASSERT_TRUE(frame.value().status == gpu::AcquireStatus::good ||
                frame.value().status == gpu::AcquireStatus::suboptimal);
    EXPECT_EQ(frame.value().texture.width(), c.width);
    EXPECT_EQ(frame.value().texture.height(), c.height);
    // The acquired frame is presented before the present mode changes, so none is outstanding at
    // that point.
    Status presented = gpu.surface.present();
    // A Status tests true when it holds an error, so ASSERT_FALSE here asserts success.
    ASSERT_FALSE(presented) << presented->text;

    Status vsync = apply_vsync(gpu, c, true);
    ASSERT_FALSE(vsync) << vsync->text;
    // The mode was fifo until now; turning vsync on still replaces it.
    EXPECT_EQ(c.present_mode, gpu::PresentMode::auto_vsync);
    Status no_vsync = apply_vsync(gpu, c, false);
    ASSERT_FALSE(no_vsync) << no_vsync->text;
    EXPECT_EQ(c.present_mode, gpu::PresentMode::auto_no_vsync);

    // Configured from the start with the mode the settings want: frames come, and the settings find
    // the mode already set.
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "vsync" : "no vsync");
        auto fresh = configure_surface(gpu, window_->pixel_width(), window_->pixel_height(), vsync_mode(on));
        ASSERT_TRUE(fresh.ok()) << fresh.error();
        EXPECT_EQ(fresh.value().present_mode, on ? gpu::PresentMode::auto_vsync : gpu::PresentMode::auto_no_vsync);
        auto drawn = gpu.surface.acquire();
        ASSERT_TRUE(drawn.ok()) << drawn.error();
        EXPECT_EQ(drawn.value().texture.width(), fresh.value().width);
        Status shown = gpu.surface.present();
        ASSERT_FALSE(shown) << shown->text;
        // Asks for the mode that is already set, which must succeed and leave it unchanged.
        Status again = apply_vsync(gpu, fresh.value(), on);
        ASSERT_FALSE(again) << again->text;
        EXPECT_EQ(fresh.value().present_mode, vsync_mode(on));
    }
}

TEST_F(InitGpu, ConfiguresAndFollowsResizesAndVsync) {
    for (const GraphicsApi api : {GraphicsApi::Vulkan, GraphicsApi::OpenGl}) {
        SCOPED_TRACE(api == GraphicsApi::Vulkan ? "Vulkan" : "OpenGl");
        // The Vulkan round leaves the window at 200 by 100. Without this reset the OpenGL round
        // would be configured at that size, and its later resize would change nothing.
        SDL_SetWindowSize(static_cast<SDL_Window*>(window_->native_handle()), 320, 180);
        SDL_PumpEvents();
        configure_and_follow(api);
        // An assertion that fails in the helper returns only from the helper; without this the
        // next interface would run on a window in an unknown state.
        if (HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace korvale::renderer
