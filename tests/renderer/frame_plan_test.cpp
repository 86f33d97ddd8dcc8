// The frame's plan of passes and what an acquisition outcome leads to, without a device.
#include "renderer/frame.h"

#include <gtest/gtest.h>

namespace korvale {
namespace {

using renderer::PassKind;

std::vector<std::string> labels(const renderer::FramePlan& plan) {
    std::vector<std::string> out;
    for (const renderer::PlannedPass& p : plan.passes) out.push_back(p.label);
    return out;
}

TEST(FramePlan, PassesFollowWhatTheFrameDraws) {
    {
        SCOPED_TRACE("nothing but the world");
        const renderer::FramePlan plan = renderer::plan_frame(false, false, 0, {}, 0);
        EXPECT_EQ(labels(plan), (std::vector<std::string>{"scene_pass", "blit_pass"}));
        EXPECT_EQ(plan.passes[0].depth_store, gpu::StoreOp::discard);
        EXPECT_EQ(plan.passes[0].load, gpu::LoadOp::clear);
        EXPECT_EQ(plan.passes[1].target, renderer::PassTarget::surface);
    }
    {
        SCOPED_TRACE("particles keep the depth");
        const renderer::FramePlan plan = renderer::plan_frame(true, false, 0, {}, 0);
        EXPECT_EQ(labels(plan), (std::vector<std::string>{"scene_pass", "particle_pass", "blit_pass"}));
        EXPECT_EQ(plan.passes[0].depth_store, gpu::StoreOp::store);
        EXPECT_EQ(plan.passes[1].load, gpu::LoadOp::load);
    }
    {
        SCOPED_TRACE("interface quads in one call each, window quads last");
        const renderer::FramePlan plan = renderer::plan_frame(false, false, 5, {}, 3);
        EXPECT_EQ(labels(plan), (std::vector<std::string>{"scene_pass", "ui_quads_pass", "blit_pass", "ui_quads_pass"}));
        EXPECT_EQ(plan.passes[1].kind, PassKind::low_quads);
        EXPECT_EQ(plan.passes[1].end, 5u);
        EXPECT_EQ(plan.passes[3].kind, PassKind::window_quads);
        EXPECT_EQ(plan.passes[3].end, 3u);
    }
    {
        SCOPED_TRACE("masks first, one pass each; the blur keeps the depth and runs before the particles");
        const std::uint64_t masks[] = {0, 2};
        const renderer::FramePlan plan = renderer::plan_frame(true, true, 0, {}, 0, masks);
        EXPECT_EQ(labels(plan), (std::vector<std::string>{"shadow_mask_pass", "shadow_mask_pass", "scene_pass", "shadow_blur_pass",
                                                          "shadow_blur_pass", "particle_pass", "blit_pass"}));
        EXPECT_EQ(plan.passes[1].first, 2u);
        EXPECT_EQ(plan.passes[1].target, renderer::PassTarget::shadow_mask);
        EXPECT_EQ(plan.passes[2].depth_store, gpu::StoreOp::store);
        EXPECT_EQ(plan.passes[3].target, renderer::PassTarget::shadow_soft);
        EXPECT_EQ(plan.passes[4].target, renderer::PassTarget::low_color);
        EXPECT_EQ(plan.passes[4].load, gpu::LoadOp::load);
    }
}

TEST(FramePlan, InterfaceModelsFallAmongTheLowQuads) {
    struct Case {
        const char* name;
        std::vector<std::uint64_t> models;
        std::vector<std::pair<PassKind, std::uint64_t>> passes;  // kind and first (quads or model)
    };
    const std::uint64_t window = ~std::uint64_t(0);
    const Case cases[] = {
        {"one model in the middle", {4}, {{PassKind::low_quads, 0}, {PassKind::ui_model, 0}, {PassKind::low_quads, 4}}},
        {"a lower index draws right after the earlier model", {6, 2},
         {{PassKind::low_quads, 0}, {PassKind::ui_model, 0}, {PassKind::ui_model, 1}, {PassKind::low_quads, 6}}},
        {"a window-size screen's model after every low quad", {window}, {{PassKind::low_quads, 0}, {PassKind::ui_model, 0}}},
        {"a model before any quad", {0}, {{PassKind::ui_model, 0}, {PassKind::low_quads, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const renderer::FramePlan plan = renderer::plan_frame(false, false, 10, c.models, 2);
        ASSERT_EQ(plan.passes.size(), c.passes.size() + 3);  // scene first, blit and window quads last
        EXPECT_EQ(plan.passes.front().kind, PassKind::scene);
        EXPECT_EQ(plan.passes[plan.passes.size() - 2].kind, PassKind::blit);
        EXPECT_EQ(plan.passes.back().kind, PassKind::window_quads);
        for (std::size_t k = 0; k < c.passes.size(); ++k) {
            EXPECT_EQ(plan.passes[k + 1].kind, c.passes[k].first) << k;
            EXPECT_EQ(plan.passes[k + 1].first, c.passes[k].second) << k;
        }
    }
}

TEST(AcquireAction, DrawsReconfiguresOrReports) {
    struct Case {
        gpu::AcquireStatus status;
        renderer::AcquireAction action;
        const char* text;
    };
    const Case cases[] = {
        {gpu::AcquireStatus::good, renderer::AcquireAction::draw, "good"},
        {gpu::AcquireStatus::suboptimal, renderer::AcquireAction::draw, "suboptimal"},
        {gpu::AcquireStatus::outdated, renderer::AcquireAction::reconfigure, "outdated"},
        {gpu::AcquireStatus::lost, renderer::AcquireAction::reconfigure, "lost"},
        {gpu::AcquireStatus::timeout, renderer::AcquireAction::report, "timeout"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(renderer::acquire_action(c.status), c.action);
        EXPECT_EQ(renderer::acquire_status_text(c.status), c.text);
    }
}

}  // namespace
}  // namespace korvale
