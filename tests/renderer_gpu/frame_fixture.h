#pragma once
// A renderer on the real Vulkan backend (validation layer on, any message fails the test) with a
// surface configuration of its own and no window: frames draw into an offscreen target of the
// renderer's size and are read back.

#include "renderer/frame.h"
#include "renderer/renderer.h"
#include "renderer/scene.h"

#include "tests/platform/gpu/gpu_test_util.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace korvale::testing {

// One object of the scene with one record of mesh slot `slot` at `placement`, seen by the camera or
// there only for the shadow passes; its object index.
inline std::uint32_t add_object(renderer::Scene& scene, std::uint32_t slot, const Mat4& placement, bool seen = true) {
    const std::uint32_t object = std::uint32_t(scene.object_seen.size());
    scene.records.push_back({slot, placement});
    scene.record_object.push_back(object);
    scene.object_seen.push_back(seen ? 1 : 0);
    return object;
}

class FrameTest : public gpu::testing::GpuFixture {
protected:
    void SetUp() override {
        GpuFixture::SetUp();
        if (HasFatalFailure()) return;
        if (limits_) {
            device_ = {};
            auto device = adapter_.request_device({.label = "device", .required_limits = *limits_});
            ASSERT_TRUE(device.ok()) << device.error();
            device_ = std::move(device.value());
            queue_ = device_.queue();
        }
        renderer::GpuContext context;
        context.instance = std::move(instance_);
        context.adapter = std::move(adapter_);
        context.device = std::move(device_);
        context.queue = std::move(queue_);
        auto r = Renderer::create(std::move(context), {.format = gpu::TextureFormat::rgba8unorm, .width = width_, .height = height_});
        ASSERT_TRUE(r.ok()) << r.error();
        renderer_.emplace(std::move(r.value()));
        auto target = device().create_texture({.label = "surface",
                                               .size = {width_, height_, 1},
                                               .format = gpu::TextureFormat::rgba8unorm,
                                               .usage = gpu::TextureUsage::render_attachment | gpu::TextureUsage::copy_src});
        ASSERT_TRUE(target.ok()) << target.error();
        surface_ = std::move(target.value());
        auto view = surface_.create_view();
        ASSERT_TRUE(view.ok());
        surface_view_ = std::move(view.value());
    }
    void TearDown() override {
        surface_view_ = {};
        surface_ = {};
        renderer_.reset();
        GpuFixture::TearDown();
    }

    Renderer& r() { return *renderer_; }
    gpu::Device& device() { return r().gpu.device; }

    // Records the prepared frame into the target and reads its pixels back (zeros where that fails).
    std::vector<std::uint8_t> record_and_read(renderer::PreparedFrame& frame) {
        Status s = record_frame(r(), frame, surface_view_);
        EXPECT_FALSE(s) << s->text;
        auto bytes = device().read_texture(surface_);
        EXPECT_TRUE(bytes.ok()) << bytes.error();
        return bytes.ok() ? std::move(bytes.value()) : std::vector<std::uint8_t>(std::size_t(width_) * height_ * 4, 0);
    }

    // Where a world point lands on the target under the last frame's camera.
    std::array<std::uint32_t, 2> pixel_of(Vec3 p) const {
        const glm::vec4 c = renderer_->view_projection * glm::vec4(p, 1.0f);
        return {std::uint32_t((c.x / c.w * 0.5f + 0.5f) * float(width_)),
                std::uint32_t((0.5f - c.y / c.w * 0.5f) * float(height_))};
    }

    std::optional<gpu::Limits> limits_;  // set before `SetUp` for a device below the WebGPU defaults
    std::uint32_t width_ = 640;
    std::uint32_t height_ = 360;
    std::optional<Renderer> renderer_;
    gpu::Texture surface_;
    gpu::TextureView surface_view_;
};

}  // namespace korvale::testing
