#pragma once
// An offscreen renderer for frame benchmarks on the machine's first Vulkan adapter, with a colour
// target of its size to draw into; none when the machine has no Vulkan driver.

#include "renderer/renderer.h"

#include <cstdint>
#include <optional>
#include <utility>

namespace korvale::offscreen {

inline std::optional<Renderer> make_renderer(std::uint32_t width, std::uint32_t height) {
    auto instance = gpu::Instance::create();
    if (!instance) return std::nullopt;
    auto adapter = instance->request_adapter();
    if (!adapter) return std::nullopt;
    auto device = adapter->request_device({.label = "device"});
    if (!device) return std::nullopt;
    renderer::GpuContext context;
    context.queue = device->queue();
    context.device = std::move(*device);
    context.adapter = std::move(*adapter);
    context.instance = std::move(*instance);
    auto made = Renderer::create(
        std::move(context), {.format = gpu::TextureFormat::rgba8unorm, .width = width, .height = height});
    if (!made) return std::nullopt;
    return std::move(*made);
}

struct Target {
    Renderer renderer;
    gpu::Texture surface;
    gpu::TextureView view;
};

inline std::optional<Target> make_target(std::uint32_t width, std::uint32_t height) {
    std::optional<Renderer> r = make_renderer(width, height);
    if (!r) return std::nullopt;
    auto surface = r->gpu.device.create_texture({.label = "surface",
                                                 .size = {width, height, 1},
                                                 .format = gpu::TextureFormat::rgba8unorm,
                                                 .usage = gpu::TextureUsage::render_attachment |
                                                          gpu::TextureUsage::copy_src});
    if (!surface) return std::nullopt;
    auto view = surface->create_view();
    if (!view) return std::nullopt;
    return Target{std::move(*r), std::move(*surface), std::move(*view)};
}

}  // namespace korvale::offscreen
