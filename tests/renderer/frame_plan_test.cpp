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
        const renderer::FramePlan plan = renderer::plan_frame(false, false, 0, 0);
        EXPECT_EQ(labels(plan), (std::vector<std::string>{"scene_pass", "blit_pass"}));
        EXPECT_EQ(plan.passes[0].depth_store, gpu::StoreOp::discard);
        EXPECT_EQ(plan.passes[0].load, gpu::LoadOp::clear);
        EXPECT_EQ(plan.passes[1].target, renderer::PassTarget::surface);
    }
    {
        SCOPED_TRACE("particles keep the depth");
        const renderer::FramePlan plan = renderer::plan_frame(true, false, 0, 0);
        EXPECT_EQ(labels(plan), (std::vector<std::string>{"scene_pass", "particle_pass", "blit_pass"}));
        EXPECT_EQ(plan.passes[0].depth_store, gpu::StoreOp::store);
        EXPECT_EQ(plan.passes[1].load, gpu::LoadOp::load);
    }
    {
        SCOPED_TRACE("interface quads in one call each, window quads last");
        const renderer::FramePlan plan = renderer::plan_frame(false, false, 5, 3);
        EXPECT_EQ(labels(plan), (std::vector<std::string>{"scene_pass", "ui_quads_pass", "blit_pass", "ui_quads_pass"}));
        EXPECT_EQ(plan.passes[1].kind, PassKind::low_quads);
        EXPECT_EQ(plan.passes[1].end, 5u);
        EXPECT_EQ(plan.passes[3].kind, PassKind::window_quads);
        EXPECT_EQ(plan.passes[3].end, 3u);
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
