// OpenGL window surface: frames are offscreen textures, shown by a flipped blit to the window's
// default framebuffer and a buffer swap.

#include <SDL.h>
#include <fmt/format.h>

#include "platform/gpu/gl/gl_local.h"

namespace korvale::gpu::gl {
namespace {

// Shows rendered frames in an SDL window through one offscreen texture that is reused frame after
// frame. configure makes the texture and picks a swap interval, acquire hands the texture out and
// sets holding_, and present blits it to the window, swaps and clears holding_. The calls
// therefore run configure, acquire, present: a second acquire or a configure in between fails
// while a frame is held. The context is borrowed from the instance, so the constructor, the
// destructor and a completed present each put it back on the hidden window.
class SurfaceGl final : public SurfaceCore {
public:
    SurfaceGl(std::shared_ptr<Context> ctx, SDL_Window* window) : ctx_(std::move(ctx)), window_(window) {
        // Which swap intervals the window takes: 0 (immediate) and -1 (adaptive, relaxed FIFO).
        SDL_GL_MakeCurrent(window_, static_cast<SDL_GLContext>(ctx_->context));
        // SDL returns 0 when an interval is accepted and sets it on the current context, which is
        // why the window is made current before these probes.
        immediate_ = SDL_GL_SetSwapInterval(0) == 0;
        adaptive_ = SDL_GL_SetSwapInterval(-1) == 0;
        // The probes leave the last accepted interval in force, so plain vsync is put back.
        SDL_GL_SetSwapInterval(1);
        interval_ = 1;
        ctx_->use_hidden();
    }
    ~SurfaceGl() override {
        // The user may still own the frame through a Texture handle, so the texture is marked
        // rather than deleted here.
        if (texture_) texture_->detached = true;
        ctx_->use_hidden();
    }

    Result<SurfaceCapabilities> capabilities(const AdapterCore&) const override {
        SurfaceCapabilities out;
        out.formats = {TextureFormat::rgba8unorm_srgb, TextureFormat::bgra8unorm_srgb, TextureFormat::rgba8unorm,
                       TextureFormat::bgra8unorm};
        out.present_modes.push_back(PresentMode::fifo);
        if (adaptive_) out.present_modes.push_back(PresentMode::fifo_relaxed);
        if (immediate_) out.present_modes.push_back(PresentMode::immediate);
        out.alpha_modes = {CompositeAlphaMode::opaque};
        out.usages = TextureUsage::render_attachment | TextureUsage::copy_src | TextureUsage::copy_dst |
                     TextureUsage::texture_binding;
        return out;
    }

    Status configure(DeviceCore& device, const SurfaceConfiguration& config) override {
        // A list that only repeats the surface's own format asks for nothing extra and passes; an
        // sRGB twin gets through the front end's check but is refused here.
        if (!config.view_formats.empty() &&
            !(config.view_formats.size() == 1 && config.view_formats[0] == config.format))
            return Error{"configure: view formats on a surface are not supported"};
        if (device_ != nullptr && device_ != &device) return Error{"configure: the surface belongs to another device"};
        if (holding_) return Error{"configure: a surface texture is still held; present it first"};
        if (config.width == 0 || config.height == 0) return Error{"configure: the window has no area"};
        device_ = &device;
        // The weak pointer lets present notice that the device has died, which the raw device_
        // can't tell.
        device_life_ = device.weak_from_this();
        TextureDesc desc;
        desc.label = "surface";
        desc.size = {config.width, config.height, 1};
        desc.format = config.format;
        desc.usage = config.usage | TextureUsage::copy_src;
        auto made = device.create_texture(desc);
        if (!made) return Error{fmt::format("configure: {}", made.error())};
        // The old frame is marked only once the new texture exists, so a failed creation leaves
        // the previous configuration usable.
        if (texture_) texture_->detached = true;
        texture_ = std::static_pointer_cast<TextureGl>(made.value());
        // The texture is created with copy_src added, but its description reports only the
        // configured usage, so the front end's usage checks go by what the caller asked for.
        texture_->desc.usage = config.usage;
        texture_->surface = this;
        texture_->surface_life = weak_from_this();
        switch (config.present_mode) {
            case PresentMode::immediate:
            case PresentMode::mailbox: interval_ = 0; break;
            case PresentMode::fifo_relaxed: interval_ = -1; break;
            default: interval_ = 1; break;
        }
        // The interval can only be set with the window current, so present applies it on its next
        // run.
        interval_set_ = false;
        return {};
    }

    Result<SurfaceTexture> acquire() override {
        if (!texture_) return Error{"acquire: the surface is not configured"};
        if (holding_) return Error{"acquire: the last surface texture has not been presented"};
        SurfaceTexture out;
        int w = 0, h = 0;
        SDL_GL_GetDrawableSize(window_, &w, &h);
        // A window without area, such as a minimized one, gives no texture and leaves holding_
        // unset, so no present is due.
        if (w <= 0 || h <= 0) {
            out.status = AcquireStatus::outdated;
            return out;
        }
        out.status = std::uint32_t(w) == texture_->desc.size.width && std::uint32_t(h) == texture_->desc.size.height
                         ? AcquireStatus::good
                         : AcquireStatus::suboptimal;
        holding_ = true;
        out.texture = Texture(std::shared_ptr<TextureImpl>(texture_));
        return out;
    }

    Status present() override {
        if (!holding_) return Error{"present: no surface texture was acquired"};
        // Cleared before anything can fail, so an error below doesn't block the next acquire or
        // configure.
        holding_ = false;
        if (device_life_.expired()) return Error{"present: the device is gone"};
        const Functions& f = ctx_->f;
        if (SDL_GL_MakeCurrent(window_, static_cast<SDL_GLContext>(ctx_->context)) != 0)
            return Error{fmt::format("present: {}", SDL_GetError())};
        if (!interval_set_) {
            SDL_GL_SetSwapInterval(interval_);
            interval_set_ = true;
        }
        GLuint fbo = 0;
        f.CreateFramebuffers(1, &fbo);
        f.NamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, texture_->texture, 0);
        f.NamedFramebufferReadBuffer(fbo, GL_COLOR_ATTACHMENT0);
        int w = 0, h = 0;
        SDL_GL_GetDrawableSize(window_, &w, &h);
        const GLint tw = GLint(texture_->desc.size.width), th = GLint(texture_->desc.size.height);
        // The frame's bytes as they are, rows turned over: the window counts rows from the bottom.
        f.Disable(GL_SCISSOR_TEST);
        f.Disable(GL_FRAMEBUFFER_SRGB);
        // The destination runs from y = h down to 0: for a 720-row window, texture row 0 lands at
        // the top edge, y = 720. A frame of another size is stretched to the window. Framebuffer
        // sRGB is off so that the blit doesn't convert the stored values.
        f.BlitNamedFramebuffer(fbo, 0, 0, 0, tw, th, 0, h, w, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        f.Enable(GL_FRAMEBUFFER_SRGB);
        f.Enable(GL_SCISSOR_TEST);
        f.DeleteFramebuffers(1, &fbo);
        ctx_->check("present");
        SDL_GL_SwapWindow(window_);
        ctx_->use_hidden();
        return {};
    }

    bool holds(const TextureImpl& texture) const override { return holding_ && texture_.get() == &texture; }

private:
    std::shared_ptr<Context> ctx_;
    SDL_Window* window_;
    const DeviceCore* device_ = nullptr;
    std::weak_ptr<const DeviceCore> device_life_;
    std::shared_ptr<TextureGl> texture_;
    bool holding_ = false;
    bool immediate_ = false;
    bool adaptive_ = false;
    int interval_ = 1;
    bool interval_set_ = false;
};

}  // namespace

Result<std::shared_ptr<SurfaceCore>> create_surface_gl(const std::shared_ptr<Context>& ctx, void* window) {
    auto* sdl_window = static_cast<SDL_Window*>(window);
    if ((SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_OPENGL) == 0)
        return Error{"create_surface: the window was not made for OpenGL"};
    return std::shared_ptr<SurfaceCore>(std::make_shared<SurfaceGl>(ctx, sdl_window));
}

}  // namespace korvale::gpu::gl
