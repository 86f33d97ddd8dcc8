// Whole frames into a real window under Xvfb, on Vulkan and on OpenGL (every renderer pipeline is
// built at start): a resize the frame has not been told of, the window handler's resize, and a
// surface that reports itself outdated.

#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdio>
#include <optional>

#include "assets/project_settings.h"
#include "platform/window/window.h"
#include "renderer/frame.h"
#include "renderer/gpu_init.h"
#include "tests/platform/gpu/gpu_test_util.h"
#include "tests/platform/window/sdl_on_x.h"

namespace korvale::renderer {
namespace {

class WindowFrame : public ::testing::TestWithParam<GraphicsApi> {
protected:
    void SetUp() override {
        const Status display = display_test::use_x_display();
        ASSERT_FALSE(display.failed()) << display->text;
        gpu::testing::keep_driver_loaded(gpu::Backend::gl);
        auto loop = window::EventLoop::create();
        ASSERT_TRUE(loop.ok()) << loop.error();
        loop_.emplace(std::move(loop.value()));
        auto w = window::Window::create({.title = "window_frame", .width = 320, .height = 180, .graphics = window::Graphics::vulkan});
        ASSERT_TRUE(w.ok()) << w.error();
        window_.emplace(std::move(w.value()));
        std::FILE* out = std::tmpfile();
        auto gpu = try_init_gpu(*window_, GetParam(), out, stderr);
        std::fclose(out);
        ASSERT_TRUE(gpu.ok()) << gpu.error();
        auto config = configure_surface(gpu.value(), window_->pixel_width(), window_->pixel_height());
        ASSERT_TRUE(config.ok()) << config.error();
        auto r = Renderer::create(std::move(gpu.value()), config.value());
        ASSERT_TRUE(r.ok()) << r.error();
        renderer_.emplace(std::move(r.value()));
        ASSERT_FALSE(renderer_->apply_settings(settings_).failed());
    }
    void TearDown() override {
        if (renderer_) (void)renderer_->gpu.queue.wait_idle();
        renderer_.reset();
        window_.reset();
        loop_.reset();
    }

    FrameOutcome frame() {
        renderer_->render_frame({.camera = {.eye = {0, 2, 0}, .look_at = {0, 2, -10}, .fov = 60.0f, .dither = 0}},
                                settings_);
        return renderer_->last_outcome;
    }

    ProjectSettings settings_;
    std::optional<window::EventLoop> loop_;
    std::optional<window::Window> window_;
    std::optional<Renderer> renderer_;
};

TEST_P(WindowFrame, AfterAResizeOneFrameMayDrawNothingAndTheNextDrawsNormally) {
    EXPECT_EQ(frame(), FrameOutcome::drawn);
    EXPECT_EQ(frame(), FrameOutcome::drawn);

    // The window grows before its handler has run: the frame draws at the old size or, told that the
    // surface is outdated, draws nothing and configures it again.
    SDL_SetWindowSize(static_cast<SDL_Window*>(window_->native_handle()), 400, 240);
    SDL_PumpEvents();
    const FrameOutcome first = frame();
    EXPECT_TRUE(first == FrameOutcome::drawn || first == FrameOutcome::reconfigured) << int(first);

    // The handler's resize: the surface and the targets at the new size, and frames draw again.
    ASSERT_FALSE(renderer_->resize(window_->pixel_width(), window_->pixel_height()).failed());
    EXPECT_EQ(renderer_->surface_config.width, window_->pixel_width());
    EXPECT_EQ(renderer_->targets.height, std::max<std::uint32_t>(settings_.render_height, 16));
    EXPECT_EQ(frame(), FrameOutcome::drawn);
    EXPECT_EQ(frame(), FrameOutcome::drawn);
}

TEST_P(WindowFrame, AnOutdatedSurfaceDrawsNothingThatFrameAndNormallyOnTheNext) {
    EXPECT_EQ(frame(), FrameOutcome::drawn);
    PreparedFrame prepared = prepare_frame(*renderer_, {}, settings_);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(finish_frame(*renderer_, prepared, gpu::SurfaceTexture{.status = gpu::AcquireStatus::outdated}),
              FrameOutcome::reconfigured);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(frame(), FrameOutcome::drawn);
    EXPECT_EQ(frame(), FrameOutcome::drawn);
}

INSTANTIATE_TEST_SUITE_P(Interfaces, WindowFrame, ::testing::Values(GraphicsApi::Vulkan, GraphicsApi::OpenGl),
                         [](const ::testing::TestParamInfo<GraphicsApi>& info) {
                             return info.param == GraphicsApi::Vulkan ? "Vulkan" : "OpenGl";
                         });

}  // namespace
}  // namespace korvale::renderer
