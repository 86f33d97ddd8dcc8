// The frame's uniform blocks and culling view, without a device.
#include "renderer/frame_uniforms.h"

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include <cmath>

namespace korvale {
namespace {

// Checks the numbers in the uniform blocks for the world and for the interface, and which spheres
// a CullView keeps, with matrix arithmetic alone. The world and culling tests share this
// environment; each call returns a fresh copy, so a test may change its fog or sun without
// touching the others. The sun direction has length 5, so it normalises to (0, 0.6, 0.8), and the
// fog end of 400 m doubles as the far limit of culling.
Environment desert() {
    Environment e;
    e.sun_dir = {0, 3, 4};
    e.sun_color = {1.0f, 0.9f, 0.8f};
    e.ambient = {0.3f, 0.3f, 0.35f};
    e.fog_color = {0.8f, 0.7f, 0.6f};
    e.sky_top = {0.2f, 0.4f, 0.9f};
    e.fog_start = 50.0f;
    e.fog_end = 400.0f;
    return e;
}

TEST(WorldGlobals, TakesTheMapTheCameraAndTheSettings) {
    const Camera camera{.eye = {1, 2, 3}, .look_at = {1, 2, -3}, .fov = 60.0f, .dither = 1};
    const Mat4 vp = Camera::view_projection(camera, 16.0f / 9.0f, 401.0f);
    const Globals g = renderer::world_globals(vp, camera, desert(), 0.75f);
    EXPECT_EQ(g.view_proj, vp);
    EXPECT_EQ(g.cam_pos, glm::vec4(1, 2, 3, 1));
    EXPECT_NEAR(g.sun_dir.y, 0.6f, 1e-6f);
    EXPECT_NEAR(g.sun_dir.z, 0.8f, 1e-6f);
    EXPECT_EQ(g.sun_dir.w, 1.0f);
    EXPECT_EQ(g.sun_color, glm::vec4(1.0f, 0.9f, 0.8f, 1.0f));
    EXPECT_EQ(g.sky_top, glm::vec4(0.2f, 0.4f, 0.9f, 1.0f));
    EXPECT_EQ(g.fog, glm::vec4(50.0f, 400.0f, 1.0f, 0.75f));
    // The stored inverse must undo the stored matrix; the tolerance leaves room for float rounding
    // in the inversion.
    const Mat4 identity = g.view_proj * g.inv_view_proj;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) EXPECT_NEAR(identity[c][r], c == r ? 1.0f : 0.0f, 1e-4f);
}

TEST(WorldGlobals, MendsAShortFogAndAZeroSun) {
    // Fog that starts where it ends is widened to 1 m, 100 to 101, and a sun without direction
    // points straight up. CullView gets the same raw environment and must arrive at the same 101.
    Environment e = desert();
    e.fog_start = 100.0f;
    e.fog_end = 100.0f;
    e.sun_dir = {0, 0, 0};
    const Camera camera{};
    const Globals g = renderer::world_globals(Mat4(1.0f), camera, e, 1.0f);
    EXPECT_EQ(g.fog.x, 100.0f);
    EXPECT_EQ(g.fog.y, 101.0f);
    EXPECT_EQ(g.fog.z, 0.0f);
    EXPECT_EQ(g.sun_dir, glm::vec4(0, 1, 0, 1));
    const CullView v = CullView::make(Mat4(1.0f), {}, e, 60.0f, 360);
    EXPECT_EQ(v.far_limit, 101.0f);
}

TEST(UiGlobals, MapsTheTargetOntoDepthZeroToOne) {
    struct Case {
        const char* name;
        std::uint32_t w, h;
        float fw, fh;
    };
    const Case cases[] = {{"a target", 640, 360, 640, 360}, {"a target of zero sides", 0, 0, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Globals g = renderer::ui_globals(c.w, c.h, true);
        const glm::vec4 top_left = g.view_proj * glm::vec4(0, 0, 0, 1);
        // The interface lies below y = 0, so the bottom right corner is (width, -height).
        // Components are compared without dividing by w, so the matrix must leave w at 1.
        const glm::vec4 bottom_right = g.view_proj * glm::vec4(c.fw, -c.fh, 0, 1);
        EXPECT_NEAR(top_left.x, -1.0f, 1e-6f);
        EXPECT_NEAR(top_left.y, 1.0f, 1e-6f);
        EXPECT_NEAR(top_left.z, 0.5f, 1e-6f);
        EXPECT_NEAR(bottom_right.x, 1.0f, 1e-6f);
        EXPECT_NEAR(bottom_right.y, -1.0f, 1e-6f);
        EXPECT_NEAR((g.view_proj * glm::vec4(0, 0, 4096, 1)).z, 0.0f, 1e-6f);  // towards the viewer
        EXPECT_EQ(g.cam_pos, glm::vec4(0.5f * c.fw, -0.5f * c.fh, 4096.0f, 1.0f));
        EXPECT_EQ(g.fog, glm::vec4(1.0e9f, 2.0e9f, 1.0f, 1.0f));
        EXPECT_EQ(g.sun_dir.w, 0.0f);
    }
}

TEST(CullView, SpheresInsideThePlanesAndTheFarLimit) {
    const Camera camera{.eye = {0, 0, 0}, .look_at = {0, 0, -1}, .fov = 90.0f};
    const Mat4 vp = Camera::view_projection(camera, 1.0f, 1000.0f);
    const CullView v = CullView::make(vp, camera.eye, desert(), camera.fov, 360);
    struct Case {
        const char* name;
        Vec3 centre;
        float radius;
        bool visible;
    };
    // The far limit of 400 m comes from the fog, well inside the 1000 m far plane. A sphere at 402
    // m reaches back to 401 with radius 1 and to 399.5 with radius 2.5.
    const Case cases[] = {
        {"ahead", {0, 0, -10}, 1, true},
        {"behind", {0, 0, 10}, 1, false},
        {"behind but reaching the near plane", {0, 0, 0.5f}, 1, true},
        {"far left", {-30, 0, -10}, 1, false},
        {"past the far limit", {0, 0, -402}, 1, false},
        {"reaching back into the far limit", {0, 0, -402}, 2.5f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(v.sphere_visible(c.centre, c.radius), c.visible);
    }
    // 90 degrees over 360 pixels: 180 pixels per metre at 1 m.
    EXPECT_NEAR(v.pixel_scale, 180.0f, 1e-3f);
    EXPECT_NEAR(v.projected_size({0, 0, -90}, 0.5f), 2.0f, 1e-5f);
    // At the eye the distance is held at 0.001 m, which keeps the size finite.
    EXPECT_NEAR(v.projected_size({0, 0, 0}, 0.5f), 180.0f / 0.001f, 1.0f);
}

}  // namespace
}  // namespace korvale
