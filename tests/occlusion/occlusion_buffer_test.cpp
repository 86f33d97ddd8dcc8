#include "occlusion/occlusion_buffer.h"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

namespace korvale {
namespace {

// Looking down -z from the origin, 90 degrees, square: a point's column is (x / -z x 0.5 + 0.5) x W.
Mat4 camera() {
    return glm::perspectiveRH_ZO(glm::radians(90.0f), 1.0f, 0.1f, 1000.0f);
}

// A clip-space point of NDC (x, y) at clip w.
glm::vec4 at(float x, float y, float w) {
    return {x * w, y * w, 0.0f, w};
}

// Two triangles over the NDC rectangle, at clip w.
void rect(OcclusionBuffer& g, float x0, float y0, float x1, float y1, float w) {
    g.draw_triangle(at(x0, y0, w), at(x1, y0, w), at(x1, y1, w));
    g.draw_triangle(at(x0, y0, w), at(x1, y1, w), at(x0, y1, w));
}

TEST(OcclusionBuffer, GridIsHalfTheTargetWithEightCellsAtLeast) {
    struct Case {
        std::uint32_t low_width, low_height, width, height;
    };
    for (const Case c : {Case{16, 16, 8, 8}, Case{17, 18, 8, 9}, Case{18, 16, 9, 8}, Case{640, 360, 320, 180}, Case{1, 0, 8, 8}}) {
        const OcclusionBuffer g = OcclusionBuffer::make(Mat4(1.0f), c.low_width, c.low_height);
        EXPECT_EQ(g.width(), c.width) << c.low_width;
        EXPECT_EQ(g.height(), c.height) << c.low_height;
        EXPECT_EQ(g.depths().size(), std::size_t(c.width) * c.height);
    }
}

TEST(OcclusionBuffer, AGridMadeInAnEarlierGridsCellsStartsEmpty) {
    struct Case {
        std::uint32_t low_width, low_height;  // of the grid made from the earlier one's cells
    };
    for (const Case c : {Case{16, 16}, Case{40, 30}, Case{10, 12}}) {
        SCOPED_TRACE(testing::Message() << c.low_width << "x" << c.low_height);
        OcclusionBuffer earlier = OcclusionBuffer::make(camera(), 32, 24);
        rect(earlier, -1.0f, -1.0f, 1.0f, 1.0f, 2.0f);
        ASSERT_EQ(earlier.depth_at(3, 3), 0.5f);
        const OcclusionBuffer g = OcclusionBuffer::make(camera(), c.low_width, c.low_height, std::move(earlier).take_cells());
        ASSERT_EQ(g.depths().size(), std::size_t(g.width()) * g.height());
        for (float d : g.depths()) ASSERT_EQ(d, 0.0f);
    }
}

TEST(OcclusionBuffer, CellsWhoseCentresLieInsideTakeTheNearestDepth) {
    OcclusionBuffer g = OcclusionBuffer::make(camera(), 16, 16);
    rect(g, -1.0f, -1.0f, 0.0f, 1.0f, 4.0f);  // the left half: columns 0..3 (centres 0.5..3.5), 1/w 0.25
    rect(g, -1.0f, -1.0f, 1.0f, 1.0f, 8.0f);  // the whole grid further away
    for (std::uint32_t j = 0; j < 8; ++j) {
        for (std::uint32_t i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(g.depth_at(i, j), i < 4 ? 0.25f : 0.125f) << i << "," << j;
    }
    // Either winding draws; a sliver draws nothing.
    OcclusionBuffer h = OcclusionBuffer::make(camera(), 16, 16);
    h.draw_triangle(at(-1, -1, 1), at(-1, 1, 1), at(1, 1, 1));
    EXPECT_GT(h.depth_at(0, 0), 0.0f);
    OcclusionBuffer s = OcclusionBuffer::make(camera(), 16, 16);
    s.draw_triangle(at(-1, -1, 1), at(0, 0, 1), at(1, 1, 1));
    for (float d : s.depths()) EXPECT_EQ(d, 0.0f);
}

// Rows are rasterised several cells at a time; each cell must still be what the one-cell rule gives:
// the triangle covers the centre when no barycentric weight is negative, and keeps the larger 1/w.
TEST(OcclusionBuffer, EveryCellFollowsTheOneCellRuleBitForBit) {
    struct Case {
        const char* name;
        glm::vec4 a, b, c;
    };
    const Case cases[] = {
        {"wide thin sliver", at(-0.95f, 0.10f, 3.0f), at(0.97f, 0.13f, 7.0f), at(0.20f, 0.31f, 2.0f)},
        {"tall, other winding", at(0.02f, -0.99f, 5.0f), at(0.11f, 0.98f, 1.5f), at(-0.07f, 0.40f, 9.0f)},
        {"past every edge", at(-3.0f, -2.0f, 4.0f), at(2.5f, -1.5f, 6.0f), at(0.1f, 3.0f, 2.5f)},
        {"a few cells", at(0.31f, 0.27f, 2.0f), at(0.52f, 0.29f, 2.2f), at(0.40f, 0.47f, 1.8f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 75 x 47 cells, so rows end off a multiple of four; a nearer square first to be kept or beaten.
        OcclusionBuffer g = OcclusionBuffer::make(camera(), 150, 94);
        rect(g, -0.3f, -0.3f, 0.5f, 0.4f, 4.0f);
        std::vector<float> want = g.depths();
        g.draw_triangle(c.a, c.b, c.c);
        const float W = float(g.width()), H = float(g.height());
        const auto map = [&](const glm::vec4& v) {
            return Vec3((v.x / v.w * 0.5f + 0.5f) * W, (0.5f - v.y / v.w * 0.5f) * H, 1.0f / v.w);
        };
        const Vec3 p0 = map(c.a), p1 = map(c.b), p2 = map(c.c);
        const float inv = 1.0f / ((p1.x - p0.x) * (p2.y - p0.y) - (p2.x - p0.x) * (p1.y - p0.y));
        int covered = 0;
        for (std::uint32_t j = 0; j < g.height(); ++j) {
            for (std::uint32_t i = 0; i < g.width(); ++i) {
                const float x = float(i) + 0.5f, y = float(j) + 0.5f;
                const float l0 = ((p1.x - x) * (p2.y - y) - (p2.x - x) * (p1.y - y)) * inv;
                const float l1 = ((p2.x - x) * (p0.y - y) - (p0.x - x) * (p2.y - y)) * inv;
                const float l2 = ((p0.x - x) * (p1.y - y) - (p1.x - x) * (p0.y - y)) * inv;
                if (l0 < 0.0f || l1 < 0.0f || l2 < 0.0f) continue;
                ++covered;
                const float d = l0 * p0.z + l1 * p1.z + l2 * p2.z;
                float& cell = want[j * g.width() + i];
                if (d > cell) cell = d;
            }
        }
        EXPECT_GT(covered, 0);
        for (std::uint32_t j = 0; j < g.height(); ++j) {
            for (std::uint32_t i = 0; i < g.width(); ++i)
                ASSERT_EQ(g.depth_at(i, j), want[j * g.width() + i]) << "cell " << i << "," << j;
        }
    }
}

TEST(OcclusionBuffer, TheNearPlaneCutGivesOneOrTwoTriangles) {
    struct Case {
        float w0, w1, w2;
        std::size_t triangles;
    };
    for (const Case c : {Case{1, 1, 1, 1}, Case{1, -1, -1, 1}, Case{1, 1, -1, 2}, Case{-1, 1, 1, 2}, Case{0.05f, -1, -2, 0},
                         Case{-1, -1, -1, 0}}) {
        const auto fan = occlusion::clip_near(at(0, 0, c.w0), at(1, 0, c.w1), at(0, 1, c.w2));
        EXPECT_EQ(fan.size(), c.triangles) << c.w0 << " " << c.w1 << " " << c.w2;
        for (const auto& t : fan) {
            for (const glm::vec4& v : t) EXPECT_GE(v.w, OcclusionBuffer::near_w - 1e-6f);
        }
    }
    // A triangle reaching behind the camera still fills what lies in front.
    OcclusionBuffer g = OcclusionBuffer::make(camera(), 16, 16);
    g.draw_triangle({-10, -10, 0, 10}, {10, -10, 0, 10}, {0, 30, 0, -10});
    EXPECT_GT(g.depth_at(4, 6), 0.0f);
    EXPECT_GT(g.depth_at(4, 1), 0.0f);
    // All three beyond one side: dropped.
    OcclusionBuffer off = OcclusionBuffer::make(camera(), 16, 16);
    off.draw_triangle(at(1.5f, -1, 1), at(3, -1, 1), at(2, 1, 1));
    for (float d : off.depths()) EXPECT_EQ(d, 0.0f);
}

TEST(OcclusionBuffer, HiddenOnlyBehindANearerOccluderAndNeverAtTheCamera) {
    OcclusionBuffer g = OcclusionBuffer::make(camera(), 16, 16);
    rect(g, -1, -1, 1, 1, 10.0f);  // a wall 10 m away over the whole view
    const Mat4 id(1.0f);
    EXPECT_TRUE(g.box_hidden(id, {-1, -1, -21}, {1, 1, -20}, 1));
    EXPECT_TRUE(g.sphere_hidden({0, 0, -30}, 2.0f));
    // Exactly as far as the wall: not hidden (the wall must be nearer by a tenth of a per cent).
    EXPECT_FALSE(g.box_hidden(id, {-1, -1, -10}, {1, 1, -10}, 0));
    EXPECT_TRUE(g.box_hidden(id, {-1, -1, -10.5f}, {1, 1, -10.02f}, 0));
    // A corner at w <= 0.05 reaches the camera plane.
    EXPECT_FALSE(g.box_hidden(id, {-1, -1, -30}, {1, 1, -0.04f}, 0));
    // In front of the wall, or off the grid altogether.
    EXPECT_FALSE(g.box_hidden(id, {-1, -1, -6}, {1, 1, -5}, 0));
    EXPECT_FALSE(g.box_hidden(id, {200, -1, -21}, {210, 1, -20}, 0));
    // The model matrix moves the box.
    EXPECT_FALSE(g.box_hidden(glm::translate(id, Vec3(0, 0, 15)), {-1, -1, -21}, {1, 1, -20}, 0));
}

TEST(OcclusionBuffer, AOneCellGapBesideTheBoxShowsItThroughTheMargin) {
    OcclusionBuffer g = OcclusionBuffer::make(camera(), 16, 16);
    rect(g, -1, -1, 0.25f, 1, 5.0f);  // columns 0..4
    rect(g, 0.5f, -1, 1, 1, 5.0f);    // columns 6..7: column 5 is empty
    for (std::uint32_t j = 0; j < 8; ++j) {
        EXPECT_GT(g.depth_at(4, j), 0.0f);
        EXPECT_EQ(g.depth_at(5, j), 0.0f);
    }
    // Columns 2..4 at 20 to 21 m.
    const Vec3 lo(-0.45f * 20.0f, -0.2f * 20.0f, -21.0f), hi(0.2f * 20.0f, 0.2f * 20.0f, -20.0f);
    EXPECT_TRUE(g.box_hidden(Mat4(1.0f), lo, hi, 0));
    EXPECT_FALSE(g.box_hidden(Mat4(1.0f), lo, hi, 1));
}

}  // namespace
}  // namespace korvale
