#pragma once
// A renderer on the real Vulkan backend (validation layer on, any message fails the test) with a
// surface configuration of its own and no window: frames draw offscreen and are read back.

#include "renderer/renderer.h"

#include "tests/platform/gpu/gpu_test_util.h"

#include <gtest/gtest.h>

#include <optional>

namespace korvale::testing {

class FrameTest : public gpu::testing::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        if (HasFatalFailure()) return;
        renderer::GpuContext context;
        context.instance = std::move(instance_);
        context.adapter = std::move(adapter_);
        context.device = std::move(device_);
        context.queue = std::move(queue_);
        auto r = Renderer::create(std::move(context), {.format = gpu::TextureFormat::rgba8unorm, .width = width_, .height = height_});
        ASSERT_TRUE(r.ok()) << r.error();
        renderer_.emplace(std::move(r.value()));
    }
    void TearDown() override {
        renderer_.reset();
        GpuTest::TearDown();
    }

    Renderer& r() { return *renderer_; }
    gpu::Device& device() { return r().gpu.device; }

    std::uint32_t width_ = 640;
    std::uint32_t height_ = 360;
    std::optional<Renderer> renderer_;
};

}  // namespace korvale::testing
