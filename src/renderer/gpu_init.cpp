/*
 * Takes a window from having no graphics to a configured surface, then keeps that surface's
 * configuration current. try_init_gpu walks the list from interface_order, remaking the window for
 * each entry, and fills a GpuContext from the first one that yields an adapter; init_gpu wraps it
 * and ends the process on an error. configure_surface has to come after that, because it uses the
 * context's surface, adapter and device. The configuration it returns is the one that
 * resize_surface and apply_vsync then edit in place, and all three reach the surface through
 * reconfigure_surface.
 */
#include "renderer/gpu_init.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "platform/window/window.h"

namespace korvale::renderer {

// The preference goes in first and the fixed list then adds what is missing, so OpenGl gives gl,
// vulkan, dx12, while Auto gives vulkan, dx12, gl.
std::vector<gpu::Backend> interface_order(GraphicsApi preference) {
    std::vector<gpu::Backend> order;
    switch (preference) {
        case GraphicsApi::Auto:
            break;
        case GraphicsApi::Dx12:
            order.push_back(gpu::Backend::dx12);
            break;
        case GraphicsApi::Vulkan:
            order.push_back(gpu::Backend::vulkan);
            break;
        case GraphicsApi::OpenGl:
            order.push_back(gpu::Backend::gl);
            break;
    }
    for (gpu::Backend b : {gpu::Backend::vulkan, gpu::Backend::dx12, gpu::Backend::gl}) {
        if (std::find(order.begin(), order.end(), b) == order.end()) order.push_back(b);
    }
    return order;
}

namespace {
window::Graphics window_graphics(gpu::Backend backend) {
    switch (backend) {
        case gpu::Backend::vulkan: return window::Graphics::vulkan;
        case gpu::Backend::gl: return window::Graphics::opengl;
        case gpu::Backend::dx12: return window::Graphics::none;
    }
    return window::Graphics::none;
}
}  // namespace

Result<GpuContext> try_init_gpu(window::Window& window, GraphicsApi preference, std::FILE* out, std::FILE* err) {
    GpuContext gpu;
    bool found = false;
    for (gpu::Backend backend : interface_order(preference)) {
        // A window made for another interface can't carry this one's surface (nor a GL context).
        const Status remade = window.remake(window_graphics(backend));
        // No debugging or validation flags: the program runs as players run it.
        auto instance = remade.failed() ? Result<gpu::Instance>(Error{remade->text})
                                        : gpu::Instance::create({.backend = backend});
        // Declared after the instance, so a failed round destroys the adapter and the surface
        // before the instance they came from, and all of them before the next round remakes the
        // window.
        std::optional<gpu::Surface> surface;
        std::optional<gpu::Adapter> adapter;
        if (instance) {
            auto s = instance.value().create_surface(window.native_handle());
            if (s) {
                surface = std::move(s.value());
                auto a = instance.value().request_adapter(
                    {.power_preference = gpu::PowerPreference::high_performance,
                     .force_fallback_adapter = false,
                     .compatible_surface = &*surface});
                if (a) adapter = std::move(a.value());
            }
        }
        // An adapter exists only when the remake, the instance and the surface all succeeded, so
        // this one test covers every failure above and makes the dereference of surface below
        // valid.
        if (!adapter) {
            fmt::print(err, "graphics API {} unavailable, trying the next one\n", gpu::backend_name(backend));
            continue;
        }
        gpu.instance = std::move(instance.value());
        gpu.surface = std::move(*surface);
        gpu.adapter = std::move(*adapter);
        found = true;
        break;
    }
    if (!found) return Error{"no suitable GPU adapter (tried Vulkan, DirectX 12 and OpenGL)"};

    const gpu::AdapterInfo& info = gpu.adapter.info();
    fmt::print(out, "GPU: {} ({})\n", info.name, gpu::backend_name(info.backend));
    // A redirected stream may be buffered; flushing here gets the line out even if the device
    // request below fails.
    std::fflush(out);

    auto device = gpu.adapter.request_device({.label = "device", .required_limits = gpu::Limits{}});
    if (!device) return Error{fmt::format("request device: {}", device.error())};
    gpu.device = std::move(device.value());
    gpu.queue = gpu.device.queue();
    return gpu;
}

GpuContext init_gpu(window::Window& window, GraphicsApi preference) {
    auto gpu = try_init_gpu(window, preference, stdout, stderr);
    if (!gpu) {
        fmt::print(stderr, "{}\n", gpu.error());
        std::exit(1);
    }
    return std::move(gpu.value());
}

// For an sRGB format followed by a non-sRGB one it returns the second; a list of only sRGB formats
// gives its first.
gpu::TextureFormat choose_surface_format(std::span<const gpu::TextureFormat> formats) {
    for (gpu::TextureFormat f : formats) {
        if (!gpu::is_srgb(f)) return f;
    }
    return formats.empty() ? gpu::TextureFormat::undefined : formats.front();
}

Result<gpu::SurfaceConfiguration> configure_surface(GpuContext& gpu, std::uint32_t width, std::uint32_t height,
                                                    gpu::PresentMode present_mode) {
    auto caps = gpu.surface.capabilities(gpu.adapter);
    if (!caps) return caps.take_error();
    if (caps.value().formats.empty()) return Error{"the surface offers no format"};
    // front() on an empty list is undefined behaviour, so the alpha mode taken below depends on
    // this check.
    if (caps.value().alpha_modes.empty()) return Error{"the surface offers no alpha mode"};
    gpu::SurfaceConfiguration config;
    config.usage = gpu::TextureUsage::render_attachment;
    config.format = choose_surface_format(caps.value().formats);
    config.width = std::max(width, 1u);
    config.height = std::max(height, 1u);
    config.present_mode = present_mode;
    config.desired_maximum_frame_latency = 2;
    config.alpha_mode = caps.value().alpha_modes.front();
    if (Status s = reconfigure_surface(gpu, config); s.failed()) return *s;
    return config;
}

Result<bool> resize_surface(GpuContext& gpu, gpu::SurfaceConfiguration& config, std::uint32_t width,
                            std::uint32_t height) {
    // Leaving before the configuration is touched keeps the last non-zero size in it, so a later
    // reconfigure_surface or apply_vsync still has a real size to use.
    if (width == 0 || height == 0) return false;
    config.width = width;
    config.height = height;
    if (Status s = reconfigure_surface(gpu, config); s.failed()) return *s;
    return true;
}

gpu::PresentMode vsync_mode(bool vsync) {
    return vsync ? gpu::PresentMode::auto_vsync : gpu::PresentMode::auto_no_vsync;
}

Status apply_vsync(GpuContext& gpu, gpu::SurfaceConfiguration& config, bool vsync) {
    const gpu::PresentMode mode = vsync_mode(vsync);
    // An unchanged mode costs no surface configuration, so this can be called repeatedly with the
    // same setting.
    if (mode == config.present_mode) return {};
    config.present_mode = mode;
    return reconfigure_surface(gpu, config);
}

Status reconfigure_surface(GpuContext& gpu, const gpu::SurfaceConfiguration& config) {
    return gpu.surface.configure(gpu.device, config);
}

}  // namespace korvale::renderer
