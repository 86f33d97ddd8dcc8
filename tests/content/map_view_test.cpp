// The held map's paper and folds, through the runtime with a fixture chart.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "../assets/temp_dir.h"
#include "screens_fixture.h"

namespace korvale {
namespace {

using namespace screens_test;

// A baked chart image of w x h pixels in the test's own folder (the tests run side by side).
std::filesystem::path write_chart(const testing::TempDir& dir, std::uint32_t w, std::uint32_t h) {
    std::string bytes = "KIMG";
    for (const std::uint32_t v : {w, h})
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    bytes.append(std::size_t{w} * h * 4, '\xff');
    return dir.write("Chart.kimg", bytes);
}

class MapViewTest : public ScreensTest {
protected:
    MapViewTest()
        : chart_media({{"Chart", write_chart(scratch, 8, 4)}}, {}) {
        runtime = UiRuntime(&chart_media, [](std::string_view name) { return code::find_ui_script(name); });
        runtime.frame.chart_image = "Chart";
        map = open("MapView");
    }
    // One frame with the wheel turned by `wheel` with the mouse at (fx, fy) of the held paper.
    void step(float dt, float wheel = 0, float fx = 0.25f, float fy = 0.75f) {
        runtime.frame.wheel = wheel;
        if (const auto paper = at(map).element_layout("HeldPaper"))
            runtime.frame.mouse = std::array<float, 2>{paper->rect.x + fx * paper->rect.w, paper->rect.y + fy * paper->rect.h};
        (void)frame(map, dt);
        std::vector<GameAction> actions;
        runtime.process_commands({}, defs, shared, actions);
        lay_out();
        runtime.frame.wheel = 0;
    }
    std::array<float, 4> placed(const char* name) {
        const Element& e = element(map, name);
        return {e.anchor_min[0], e.anchor_min[1], e.anchor_max[0], e.anchor_max[1]};
    }
    Fractions crop(const char* name) { return std::get<ImageProps>(element(map, name).kind).crop; }

    testing::TempDir scratch;
    UiMedia chart_media;
    std::size_t map = 0;
};

void expect_near(const std::array<float, 4>& got, const std::array<float, 4>& want) {
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1e-4f) << "at " << i;
}

TEST_F(MapViewTest, WithoutAChartOnlyTheZoomIsPublished) {
    runtime.frame.chart_image.clear();
    at(map).set_value("zoomed", 1);
    const Element before = element(map, "HeldQ");
    step(0.1f, 1);
    EXPECT_EQ(shared.values.get("map_zoomed"), 1.0f);
    EXPECT_EQ(element(map, "HeldQ"), before);
    EXPECT_EQ(at(map).value("layers"), 0.0f);
    (void)press(map, "Open");
    EXPECT_EQ(at(map).value("zoomed"), 0.0f);
}

TEST_F(MapViewTest, ThePaperKeepsTheChartsShapeInASquareSheet) {
    step(0.016f);
    expect_near(placed("HeldPaper"), {0, 0.25f, 1, 0.75f});
    expect_near(placed("HeldQ"), {0, 0, 1, 1});
    EXPECT_FALSE(element(map, "HeldFX").visible);
    (void)press(map, "Open");  // full screen: that sheet is laid out from the next frame on
    step(0.016f);
    step(0.016f);
    expect_near(placed("FullPaper"), {0, 0.25f, 1, 0.75f});
    EXPECT_EQ(shared.values.get("map_zoomed"), 1.0f);
}

TEST_F(MapViewTest, AFoldTurnsTheOtherHalvesUnderThenOpensTheQuarter) {
    step(0.016f);
    step(0.0f, 1);  // wheel up over the lower-left quarter
    EXPECT_EQ(at(map).value("qx0"), 0.0f);
    EXPECT_EQ(at(map).value("qy0"), 1.0f);
    step(0.1f);
    EXPECT_TRUE(element(map, "HeldFX").visible);
    expect_near(placed("HeldFX"), {0.5f, 0, 0.5f + 0.5f * std::cos(3.14159265f / 4), 1});  // turned 45 degrees
    expect_near(crop("HeldFX"), {0.5f, 0, 1, 1});  // the right half
    EXPECT_NEAR(element(map, "HeldFX").color[0], 1 - 0.55f * std::sin(3.14159265f / 4), 1e-4f);
    step(0.0f, 1);  // during the fold: ignored
    EXPECT_EQ(at(map).value("layers"), 1.0f);
    step(0.1f);
    EXPECT_FALSE(element(map, "HeldFX").visible);  // folded flat under
    step(0.3f);
    EXPECT_EQ(at(map).value("fold"), 1.0f);
    expect_near(placed("HeldQ"), {0, 0, 1, 1});
    expect_near(crop("HeldQ"), {0, 0.5f, 0.5f, 1});  // the lower-left quarter fills the paper
    expect_near(crop("FullQ"), {0, 0.5f, 0.5f, 1});
}

TEST_F(MapViewTest, WheelDownDuringAFoldRunsItBack) {
    step(0.016f);
    step(0.0f, 1);
    step(0.2f);
    step(0.0f, -1);
    EXPECT_EQ(at(map).value("fold_to"), 0.0f);
    for (int i = 0; i < 5; ++i) step(0.1f);
    EXPECT_EQ(at(map).value("layers"), 0.0f);
    expect_near(placed("HeldQ"), {0, 0, 1, 1});
    expect_near(crop("HeldQ"), {0, 0, 1, 1});
}

TEST_F(MapViewTest, ThreeFoldsShowAnEighthAndAFourthIsRefused) {
    step(0.016f);
    const std::array<std::array<float, 2>, 3> at_mouse = {{{0.75f, 0.25f}, {0.25f, 0.75f}, {0.75f, 0.75f}}};
    for (const auto& [fx, fy] : at_mouse) {
        step(0.0f, 1, fx, fy);
        step(0.5f);
    }
    EXPECT_EQ(at(map).value("layers"), 3.0f);
    step(0.0f, 1);
    EXPECT_EQ(at(map).value("layers"), 3.0f);
    EXPECT_EQ(at(map).value("fold"), 1.0f);
    // Right top, then its left bottom, then that one's right bottom.
    expect_near(crop("HeldQ"), {0.625f, 0.375f, 0.75f, 0.5f});
    // Unfolding the last fold shows the quarter of the quarter again.
    step(0.0f, -1);
    step(0.5f);
    step(0.016f);
    EXPECT_EQ(at(map).value("layers"), 2.0f);
    expect_near(crop("HeldQ"), {0.5f, 0.25f, 0.75f, 0.5f});
}

}  // namespace
}  // namespace korvale
