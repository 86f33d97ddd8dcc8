/*
 * Checks two choices the graphics start-up makes from plain lists, the order of backends to try
 * and the surface format, without creating a device.
 */
#include <gtest/gtest.h>

#include "renderer/gpu_init.h"

namespace korvale::renderer {
namespace {

using gpu::Backend;
using gpu::TextureFormat;

// The preferred backend moves to the front and the others keep the order vulkan, dx12, gl; none is
// dropped, so the rest remain as fallbacks. Auto therefore gives the same list as Vulkan.
TEST(GpuInit, InterfaceOrderPutsThePreferenceFirst) {
    struct Case {
        const char* name;
        GraphicsApi preference;
        std::vector<Backend> order;
    };
    const Case cases[] = {
        {"Auto", GraphicsApi::Auto, {Backend::vulkan, Backend::dx12, Backend::gl}},
        {"Dx12", GraphicsApi::Dx12, {Backend::dx12, Backend::vulkan, Backend::gl}},
        {"Vulkan", GraphicsApi::Vulkan, {Backend::vulkan, Backend::dx12, Backend::gl}},
        {"OpenGl", GraphicsApi::OpenGl, {Backend::gl, Backend::vulkan, Backend::dx12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(interface_order(c.preference), c.order);
    }
}

// The order of the offered list decides between several linear formats. When every format is sRGB,
// the first one offered is taken.
TEST(GpuInit, SurfaceFormatIsTheFirstWithoutSrgb) {
    struct Case {
        const char* name;
        std::vector<TextureFormat> offered;
        TextureFormat chosen;
    };
    const Case cases[] = {
        {"sRGB first, then linear",
         {TextureFormat::rgba8unorm_srgb, TextureFormat::bgra8unorm},
         TextureFormat::bgra8unorm},
        {"only sRGB",
         {TextureFormat::bgra8unorm_srgb, TextureFormat::rgba8unorm_srgb},
         TextureFormat::bgra8unorm_srgb},
        {"first linear of several",
         {TextureFormat::bgra8unorm_srgb, TextureFormat::rgba8unorm, TextureFormat::bgra8unorm},
         TextureFormat::rgba8unorm},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(choose_surface_format(c.offered), c.chosen);
    }
}

}  // namespace
}  // namespace korvale::renderer
