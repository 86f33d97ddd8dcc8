// A window surface under Xvfb on each backend, with its validation on.

#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <functional>
#include <string>

#include "platform/gpu/gpu.h"
#include "tests/platform/gpu/gpu_test_util.h"
#include "tests/platform/window/sdl_on_x.h"

namespace korvale::gpu {
namespace {

using testing::keep_driver_loaded;

class SurfaceTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        keep_driver_loaded(GetParam());
        // The video subsystem opens once for the whole run, on X11 only and once the display takes a
        // connection: on a busy machine it may not at the first try, and SDL would then quietly take
        // its offscreen driver, which makes no Vulkan surfaces.
        struct Video {
            Status display = korvale::display_test::use_x_display();
            int status = display.failed() ? -1 : SDL_InitSubSystem(SDL_INIT_VIDEO);
            std::string error = display.failed() ? display->text : status != 0 ? SDL_GetError() : "";
            ~Video() { SDL_Quit(); }  // at exit, so that what SDL holds is released before the leak check
        };
        static const Video video;
        ASSERT_EQ(video.status, 0) << video.error;
        window_ = SDL_CreateWindow("surface", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 160, 90,
                                   (GetParam() == Backend::gl ? SDL_WINDOW_OPENGL : SDL_WINDOW_VULKAN) |
                                       SDL_WINDOW_RESIZABLE);
        ASSERT_NE(window_, nullptr) << SDL_GetError();
        InstanceDesc desc;
        desc.backend = GetParam();
        desc.validation = true;
        desc.on_validation_message = [this](std::string_view m) { messages_.emplace_back(m); };
        auto instance = Instance::create(desc);
        ASSERT_TRUE(instance.ok()) << instance.error();
        instance_ = std::move(instance.value());
        auto surface = instance_.create_surface(window_);
        ASSERT_TRUE(surface.ok()) << surface.error();
        surface_ = std::move(surface.value());
        auto adapter = instance_.request_adapter({.compatible_surface = &surface_});
        ASSERT_TRUE(adapter.ok()) << adapter.error();
        adapter_ = std::move(adapter.value());
        auto device = adapter_.request_device();
        ASSERT_TRUE(device.ok()) << device.error();
        device_ = std::move(device.value());
        queue_ = device_.queue();
    }

    void TearDown() override {
        queue_ = {};
        surface_ = {};
        device_ = {};
        adapter_ = {};
        instance_ = {};
        if (window_) SDL_DestroyWindow(window_);
        for (const std::string& m : messages_) ADD_FAILURE() << "validation: " << m;
    }

    SurfaceConfiguration config_for(std::uint32_t w, std::uint32_t h) {
        auto caps = surface_.capabilities(adapter_);
        EXPECT_TRUE(caps.ok()) << caps.error();
        SurfaceConfiguration c;
        if (!caps.ok()) return c;
        c.format = caps.value().formats.front();
        c.width = w;
        c.height = h;
        return c;
    }

    // Acquires, clears the frame to `colour` and presents; returns the acquired texture's size.
    std::pair<std::uint32_t, std::uint32_t> draw_frame(const Color& colour) {
        auto frame = surface_.acquire();
        EXPECT_TRUE(frame.ok()) << frame.error();
        if (!frame.ok()) return {0, 0};
        const AcquireStatus status = frame.value().status;
        EXPECT_TRUE(status == AcquireStatus::good || status == AcquireStatus::suboptimal) << int(status);
        if (status != AcquireStatus::good && status != AcquireStatus::suboptimal) return {0, 0};
        Texture& texture = frame.value().texture;
        auto view = texture.create_view();
        EXPECT_TRUE(view.ok()) << view.error();
        CommandEncoder encoder = device_.create_command_encoder({.label = "frame"});
        encoder.begin_render_pass(
            {.label = "clear", .color_attachments = {{.view = &view.value(), .clear_value = colour}}});
        auto commands = encoder.finish();
        EXPECT_TRUE(commands.ok()) << commands.error();
        Status s = queue_.submit(std::move(commands.value()));
        EXPECT_FALSE(s) << s->text;
        Status p = surface_.present();
        EXPECT_FALSE(p) << p->text;
        return {texture.width(), texture.height()};
    }

    std::vector<std::string> messages_;
    SDL_Window* window_ = nullptr;
    Instance instance_;
    Surface surface_;
    Adapter adapter_;
    Device device_;
    Queue queue_;
};

TEST_P(SurfaceTest, CapabilitiesListSrgbFirst) {
    auto caps = surface_.capabilities(adapter_);
    ASSERT_TRUE(caps.ok()) << caps.error();
    const auto& formats = caps.value().formats;
    ASSERT_FALSE(formats.empty());
    const auto first_linear =
        std::find_if(formats.begin(), formats.end(), [](TextureFormat f) { return !is_srgb(f); });
    EXPECT_TRUE(std::all_of(first_linear, formats.end(), [](TextureFormat f) { return !is_srgb(f); }));
    EXPECT_FALSE(caps.value().alpha_modes.empty());
    EXPECT_NE(
        std::find(caps.value().present_modes.begin(), caps.value().present_modes.end(), PresentMode::fifo),
        caps.value().present_modes.end());
    EXPECT_TRUE(has_all(caps.value().usages, TextureUsage::render_attachment));
}

TEST_P(SurfaceTest, PresentsFramesAndFollowsAResize) {
    Status s = surface_.configure(device_, config_for(160, 90));
    ASSERT_FALSE(s) << s->text;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(draw_frame({0, 0, 1, 1}), (std::pair<std::uint32_t, std::uint32_t>{160, 90}));

    SDL_SetWindowSize(window_, 120, 80);
    SDL_PumpEvents();
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(window_, &w, &h);
    // The old size may now be reported outdated or suboptimal; configuring with the new one mends it.
    s = surface_.configure(device_, config_for(std::uint32_t(w), std::uint32_t(h)));
    ASSERT_FALSE(s) << s->text;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(draw_frame({1, 0, 0, 1}),
                  (std::pair<std::uint32_t, std::uint32_t>{std::uint32_t(w), std::uint32_t(h)}));
    Status idle = queue_.wait_idle();
    EXPECT_FALSE(idle) << idle->text;
}

TEST_P(SurfaceTest, MisuseIsAnError) {
    struct Case {
        const char* name;
        std::function<Status()> call;
        const char* error;
    };
    const Case cases[] = {
        {"acquire before configure",
         [&]() -> Status {
             auto f = surface_.acquire();
             return f.ok() ? Status{} : Status(f.take_error());
         },
         "acquire: the surface is not configured"},
        {"present with nothing acquired", [&] { return surface_.present(); },
         "present: no surface texture was acquired"},
        {"a format the surface lacks",
         [&] {
             SurfaceConfiguration c = config_for(16, 16);
             c.format = TextureFormat::rgba16float;
             return surface_.configure(device_, c);
         },
         "configure: the surface offers no rgba16float format"},
        {"no area", [&] { return surface_.configure(device_, config_for(0, 16)); },
         "configure: size 0 x 16 is outside 1 to 8192"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Status s = c.call();
        ASSERT_TRUE(s.has_value());
        EXPECT_EQ(s->text, c.error);
    }
    // A frame presented cannot take more work.
    ASSERT_FALSE(surface_.configure(device_, config_for(160, 90)));
    auto frame = surface_.acquire();
    ASSERT_TRUE(frame.ok()) << frame.error();
    auto view = frame.value().texture.create_view();
    ASSERT_TRUE(view.ok()) << view.error();
    CommandEncoder encoder = device_.create_command_encoder({.label = "late"});
    encoder.begin_render_pass({.color_attachments = {{.view = &view.value()}}});
    auto commands = encoder.finish();
    ASSERT_TRUE(commands.ok()) << commands.error();
    ASSERT_FALSE(surface_.present());
    Status late = queue_.submit(std::move(commands.value()));
    ASSERT_TRUE(late.has_value());
    EXPECT_EQ(late->text, "submit: command buffer late draws into a surface texture already presented");

    // Nor can a pass be begun on it.
    CommandEncoder after = device_.create_command_encoder();
    after.begin_render_pass({.label = "after", .color_attachments = {{.view = &view.value()}}});
    auto failed = after.finish();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "render pass after: the surface texture was already presented");
}

TEST_P(SurfaceTest, QueueWritesReachAFrameWhileItIsHeld) {
    auto caps = surface_.capabilities(adapter_);
    ASSERT_TRUE(caps.ok()) << caps.error();
    if (!has_all(caps.value().usages, TextureUsage::copy_dst)) GTEST_SKIP() << "no copy-destination frames";
    SurfaceConfiguration config = config_for(160, 90);
    config.usage = TextureUsage::render_attachment | TextureUsage::copy_dst;
    ASSERT_FALSE(surface_.configure(device_, config));
    const std::vector<std::uint8_t> texels(16 * 4, 200);
    auto frame = surface_.acquire();
    ASSERT_TRUE(frame.ok()) << frame.error();
    const TexelCopyTexture destination{.texture = &frame.value().texture};
    // A frame just acquired takes a write before any pass has touched it.
    Status written = queue_.write_texture(destination, texels, {.bytes_per_row = 16 * 4}, {16, 1, 1});
    ASSERT_FALSE(written) << written->text;
    ASSERT_FALSE(queue_.submit(std::span<CommandBuffer>{}));
    ASSERT_FALSE(surface_.present());
    Status late = queue_.write_texture(destination, texels, {.bytes_per_row = 16 * 4}, {16, 1, 1});
    ASSERT_TRUE(late.has_value());
    EXPECT_EQ(late->text, "write_texture: texture surface: the surface texture was already presented");
    Status idle = queue_.wait_idle();
    EXPECT_FALSE(idle) << idle->text;
}

TEST_P(SurfaceTest, TexturesOfADroppedSurfaceTakeNoMoreWork) {
    // The frame's texture, a view of it and work recorded into it outlive the surface: each later
    // use is refused instead of asking the surface that is gone.
    ASSERT_FALSE(surface_.configure(device_, config_for(160, 90)));
    auto frame = surface_.acquire();
    ASSERT_TRUE(frame.ok()) << frame.error();
    Texture texture = std::move(frame.value().texture);
    auto view = texture.create_view();
    ASSERT_TRUE(view.ok()) << view.error();
    CommandEncoder encoder = device_.create_command_encoder({.label = "orphan"});
    encoder.begin_render_pass({.color_attachments = {{.view = &view.value()}}});
    auto commands = encoder.finish();
    ASSERT_TRUE(commands.ok()) << commands.error();
    surface_ = {};

    Status late = queue_.submit(std::move(commands.value()));
    ASSERT_TRUE(late.has_value());
    EXPECT_EQ(late->text, "submit: command buffer orphan draws into a surface texture already presented");
    CommandEncoder after = device_.create_command_encoder();
    after.begin_render_pass({.label = "after", .color_attachments = {{.view = &view.value()}}});
    auto failed = after.finish();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "render pass after: the surface texture was already presented");
    auto again = texture.create_view({.label = "again"});
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(
        again.error(),
        "texture view again: the surface texture is gone (its surface was configured again or dropped)");
}

INSTANTIATE_TEST_SUITE_P(Backends, SurfaceTest, testing::backends, testing::backend_param_name);

}  // namespace
}  // namespace korvale::gpu
