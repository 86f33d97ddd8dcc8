#pragma once
// GPU start-up: the graphics interface, the window surface, the adapter, the device and queue, and
// the surface configuration the renderer keeps for the whole run.
//
// The interfaces are tried in a fixed order (the build's preference first, then Vulkan, Direct3D 12
// and OpenGL); the first that gives a surface and an adapter wins. Start-up does not return on
// failure: the program stops with a message, since nothing can be drawn without a device.

#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "assets/project_settings.h"  // GraphicsApi, the build settings' `graphics` key
#include "base/result.h"
#include "platform/gpu/gpu.h"

namespace korvale::window {
class Window;
}

namespace korvale::renderer {

// What start-up hands to the renderer, which owns it from then on.
struct GpuContext {
    gpu::Instance instance;  // limited to the interface that worked
    gpu::Surface surface;
    gpu::Adapter adapter;
    gpu::Device device;
    gpu::Queue queue;
};

// The interfaces to try, in order; each at most once.
std::vector<gpu::Backend> interface_order(GraphicsApi preference);

// Start-up without the stop: the failure's message instead. "GPU: {name} ({interface})" goes to `out`
// and every failed interface's line to `err`. Before each interface is tried the window is remade for
// it (a window serves one interface only), so it ends made for the one that worked; its native handle
// changes then.
Result<GpuContext> try_init_gpu(window::Window& window, GraphicsApi preference, std::FILE* out, std::FILE* err);

// Start-up for the program (stdout, stderr); on failure prints the message to stderr and exits.
GpuContext init_gpu(window::Window& window, GraphicsApi preference);

// The surface format to present with: the first format that is not sRGB, else the first one.
// `formats` must not be empty.
gpu::TextureFormat choose_surface_format(std::span<const gpu::TextureFormat> formats);

// Reads the surface's capabilities for the adapter and configures it: render-attachment usage, the
// chosen format, the size (each side raised to at least 1), `present_mode` (first-in-first-out unless
// told), frame latency 2, the first alpha mode the surface reports, no view formats. Returns the
// configuration to keep.
Result<gpu::SurfaceConfiguration> configure_surface(GpuContext& gpu, std::uint32_t width, std::uint32_t height,
                                                    gpu::PresentMode present_mode = gpu::PresentMode::fifo);

// The present mode that `apply_vsync` sets for `vsync`.
gpu::PresentMode vsync_mode(bool vsync);

// A resize of the window's inner size. Both sides non-zero: the kept configuration takes the size and
// the surface is configured again (true). A zero side (a minimised window) leaves everything as it
// is (false).
Result<bool> resize_surface(GpuContext& gpu, gpu::SurfaceConfiguration& config, std::uint32_t width,
                            std::uint32_t height);

// The "render settings" stage's present mode: automatic vertical sync when `vsync` is on, automatic
// no-sync when off; configures the surface again when the mode changes.
Status apply_vsync(GpuContext& gpu, gpu::SurfaceConfiguration& config, bool vsync);

// Configures the surface again with the kept configuration, as after an outdated or lost surface.
Status reconfigure_surface(GpuContext& gpu, const gpu::SurfaceConfiguration& config);

}  // namespace korvale::renderer
