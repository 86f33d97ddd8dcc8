// Interface vertices and batches, without a device.
#include "renderer/ui_quads.h"

#include <gtest/gtest.h>

namespace korvale {
namespace {

// Turns quads into six clip-space vertices each and groups neighbours that share texture,
// smoothing and blend into batches, replacing whatever the output vectors held before.
TEST(UiVertices, AWholeTargetQuadSpansClipSpace) {
    UiQuad q;
    q.rect = {0, 0, 640, 360};
    std::vector<renderer::UiVertex> v;
    std::vector<renderer::UiBatch> b;
    renderer::build_ui_vertices(std::vector<UiQuad>{q}, 640, 360, v, b);
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(v[0].x, -1.0f);
    EXPECT_EQ(v[0].y, 1.0f);
    EXPECT_EQ(v[2].x, 1.0f);
    EXPECT_EQ(v[2].y, -1.0f);
    renderer::build_ui_vertices(std::vector<UiQuad>{q}, 0, 0, v, b);  // a zero size counts as 1
    // The right edge at 640 over a width of 1 gives 640 * 2 - 1 = 1279.
    EXPECT_EQ(v[2].x, 1279.0f);
}

TEST(UiVertices, OnlyConsecutiveQuadsShareABatch) {
    auto font = std::make_shared<BakedImage>();
    UiQuad text;
    text.texture = font;
    UiQuad plain;
    UiQuad smooth = text;
    smooth.smooth = true;
    UiQuad additive = text;
    additive.blend = Blend::Additive;
    std::vector<renderer::UiVertex> v;
    std::vector<renderer::UiBatch> b;
    // The first two quads join into 12 vertices. The plain one separates the fourth from them
    // although its state is the same, then smoothing and blend each start a batch.
    renderer::build_ui_vertices(std::vector<UiQuad>{text, text, plain, text, smooth, additive}, 64, 64, v, b);
    ASSERT_EQ(b.size(), 5u);
    EXPECT_EQ(b[0].end - b[0].first, 12u);
    EXPECT_EQ(b[1].texture, nullptr);
    EXPECT_EQ(b[2].texture, font.get());
    EXPECT_TRUE(b[3].smooth);
    EXPECT_EQ(b[4].blend, Blend::Additive);
    EXPECT_EQ(b[4].end, 36u);
}

}  // namespace
}  // namespace korvale
