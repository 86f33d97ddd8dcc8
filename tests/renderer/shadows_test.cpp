// Shadow geometry on the CPU: light direction, blob and silhouette decals, the cache across
// frames, stencil volumes and their runs.
#include "renderer/shadows.h"

#include "grid/ground.h"
#include "occlusion/occlusion_buffer.h"
#include "renderer/frame_uniforms.h"
#include "renderer/scene.h"
#include "shadow/shadow_edges.h"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace korvale {
namespace {

// Flat ground at height y over [-half, half] on x and z, in 4 m squares.
std::shared_ptr<const grid::Ground> flat_ground(float y = 0.0f, float half = 40.0f) {
    MeshData mesh;
    for (float x = -half; x < half; x += 4.0f) {
        for (float z = -half; z < half; z += 4.0f) {
            const std::uint32_t b = std::uint32_t(mesh.vertices.size());
            for (const Vec3 p : {Vec3(x, y, z), Vec3(x + 4, y, z), Vec3(x, y, z + 4), Vec3(x + 4, y, z + 4)}) {
                mesh.vertices.push_back({.position = p, .normal = {0, 1, 0}, .color = {1, 1, 1}});
            }
            mesh.indices.insert(mesh.indices.end(), {b, b + 2, b + 1, b + 1, b + 2, b + 3});
        }
    }
    return std::make_shared<const grid::Ground>(grid::Ground::from_terrain_mesh(std::move(mesh), {}));
}

ShadowSettings settings(std::uint8_t method) {
    ShadowSettings s;
    s.method = method;
    s.darkness = 0.6f;
    s.fade_height = 10.0f;
    return s;
}

TEST(ShadowLight, TheSunNeverStandsLowerThanAQuarterAndDownIsStraightDown) {
    ShadowSettings sun = settings(1), down = settings(1);
    down.falls_straight_down = true;
    struct Case {
        Vec3 sun_dir;
        const ShadowSettings* s;
        Vec3 want;
    };
    const float s25 = std::sqrt(1.0f - 0.0625f);
    const Vec3 tilted = glm::normalize(Vec3(3, 4, 0));
    for (const Case& c : {Case{{1, 1, 0}, &down, {0, 1, 0}},
                          Case{{std::cos(glm::radians(88.0f)), std::sin(glm::radians(88.0f)), 0}, &sun, {0, 1, 0}},
                          Case{{0, 0, 0}, &sun, {0, 1, 0}},
                          Case{{0, 0.1f, 2}, &sun, {0, 0.25f, s25}},
                          Case{{0, -1, 0}, &sun, {s25, 0.25f, 0}},
                          Case{{3, 4, 0}, &sun, tilted}}) {
        const Vec3 l = shadow::light_direction(c.sun_dir, *c.s);
        EXPECT_NEAR(l.x, c.want.x, 1e-5f) << c.sun_dir.x << "," << c.sun_dir.y << "," << c.sun_dir.z;
        EXPECT_NEAR(l.y, c.want.y, 1e-5f);
        EXPECT_NEAR(l.z, c.want.z, 1e-5f);
    }
    // Straight above, the light camera looks down with +z up on the mask.
    const Mat4 m = shadow::light_matrix({0, 1, 0}, 1.0f, {0, 1, 0});
    const glm::vec4 top = m * glm::vec4(0, 1, 1.15f, 1);
    EXPECT_NEAR(top.y, 1.0f, 1e-5f);
    EXPECT_NEAR(top.x, 0.0f, 1e-5f);
}

TEST(ShadowBlob, ItShrinksToHalfAndFadesLinearlyUpToTheFadeHeight) {
    const auto ground = flat_ground();
    ShadowSettings s = settings(0);
    s.radius = 0.0f;
    s.softness = 0.0f;
    // A 4 m x 2 m box (unscaled): the footprint is 2 m.
    const shadow::CasterBounds b = shadow::caster_bounds(Mat4(1.0f), {-2, 0, -1}, {2, 1, 1});
    EXPECT_FLOAT_EQ(b.footprint, 2.0f);
    for (const float h : {0.0f, 0.25f, 0.5f, 0.9f}) {
        ShadowGeometry g;
        shadow::blob_decal(*ground, {0.3f, h * s.fade_height, 0.1f}, b.footprint, s, g);
        ASSERT_EQ(g.runs.size(), 1u);
        ASSERT_GT(g.decals.size(), 0u);
        const float r = (1.0f - 0.5f * h) * 2.0f;
        for (const DecalVertex& v : g.decals) {
            EXPECT_FLOAT_EQ(v.position.y, 0.04f);
            EXPECT_NEAR(v.uv.x, (v.position.x - 0.3f) / (2 * r) + 0.5f, 1e-5f);
            EXPECT_NEAR(v.uv.y, (v.position.z - 0.1f) / (2 * r) + 0.5f, 1e-5f);
            EXPECT_NEAR(v.params.x, (1.0f - h) * 0.6f, 1e-5f) << h;
            EXPECT_EQ(v.params.y, 0.0f);  // the hard disc
            EXPECT_EQ(v.params.z, 0.0f);
        }
        // The gathered triangles cover the disc's square.
        float lo = 1e9f, hi = -1e9f;
        for (const DecalVertex& v : g.decals) lo = std::min(lo, v.position.x), hi = std::max(hi, v.position.x);
        EXPECT_LE(lo, 0.3f - r);
        EXPECT_GE(hi, 0.3f + r);
    }
    // At the fade height, and with nothing below, no decal.
    for (const Vec3 p : {Vec3(0, 10, 0), Vec3(0, 11, 0), Vec3(500, 0, 0)}) {
        ShadowGeometry g;
        shadow::blob_decal(*ground, p, 2.0f, s, g);
        EXPECT_TRUE(g.decals.empty() && g.runs.empty()) << p.x << "," << p.y;
    }
}

TEST(ShadowSilhouette, GroundTowardsTheLightBeyondTheCasterGetsNoDarkness) {
    const auto ground = flat_ground();
    ShadowSettings s = settings(1);
    s.blur = 2.0f;
    s.resolution = 64;
    const Vec3 light = glm::normalize(Vec3(1, 1, 0));
    const Vec3 c(0, 1.5f, 0);
    const float radius = 1.0f, t = 1.15f;
    ShadowGeometry g;
    const std::vector<std::uint32_t> items = {4, 5};
    shadow::silhouette_decal(*ground, 9, c, radius, light, s, items, g);
    ASSERT_EQ(g.masks.size(), 1u);
    EXPECT_EQ(g.masks[0].caster, 9u);
    EXPECT_EQ(g.masks[0].items, (std::vector<std::uint64_t>{4, 5}));
    EXPECT_EQ(g.masks[0].resolution, 64u);
    ASSERT_EQ(g.runs.size(), 1u);
    EXPECT_EQ(g.runs[0].mask, std::optional<std::uint64_t>(0));
    int lit = 0, dark = 0;
    for (const DecalVertex& v : g.decals) {
        const Vec3 p = v.position - Vec3(0, 0.04f, 0);
        const float a = glm::dot(c - p, light);
        EXPECT_FLOAT_EQ(v.params.w, 2.0f / 64.0f);
        EXPECT_EQ(v.params.z, 1.0f);
        if (a <= -t) {
            EXPECT_EQ(v.params.x, 0.0f);
            ++lit;
        } else if (v.params.x > 0.0f) {
            ++dark;
        }
    }
    EXPECT_GT(lit, 0);
    EXPECT_GT(dark, 0);
    // With no items, no darkness, or no ground within reach: nothing.
    for (int k = 0; k < 3; ++k) {
        ShadowGeometry none;
        ShadowSettings t2 = s;
        if (k == 1) t2.darkness = 0.0f;
        shadow::silhouette_decal(*ground, 9, k == 2 ? Vec3(0, 30, 0) : c, radius, light, t2,
                                 k == 0 ? std::span<const std::uint32_t>{} : std::span<const std::uint32_t>(items), none);
        EXPECT_TRUE(none.masks.empty() && none.decals.empty()) << k;
    }
}

// A unit cube.
MeshData cube_mesh() {
    MeshData m;
    const Vec3 c[8] = {{-0.5f, 0, -0.5f}, {0.5f, 0, -0.5f}, {0.5f, 1, -0.5f}, {-0.5f, 1, -0.5f},
                       {-0.5f, 0, 0.5f},  {0.5f, 0, 0.5f},  {0.5f, 1, 0.5f},  {-0.5f, 1, 0.5f}};
    for (const Vec3& p : c) m.vertices.push_back({.position = p, .normal = {0, 1, 0}, .color = {1, 1, 1}});
    // Counter-clockwise seen from outside.
    m.indices = {4, 5, 6, 4, 6, 7, 1, 0, 3, 1, 3, 2, 0, 4, 7, 0, 7, 3, 5, 1, 2, 5, 2, 6, 3, 7, 6, 3, 6, 2, 0, 1, 5, 0, 5, 4};
    return m;
}

// What a stencil volume takes of a mesh: edges numbered by its own vertices.
struct StencilOf {
    MeshData mesh;
    renderer::StencilMesh stencil;
};
std::unique_ptr<const StencilOf> stencil_of(MeshData mesh) {
    auto out = std::make_unique<StencilOf>();
    out->mesh = std::move(mesh);
    std::vector<Vec3> positions;
    for (const MeshVertex& v : out->mesh.vertices) positions.push_back(v.position);
    out->stencil = {.edges = std::make_shared<const ShadowEdges>(ShadowEdges::build(positions, out->mesh.indices)),
                    .render_copy = true,
                    .vertices = out->mesh.vertices};
    return out;
}

// Scenes over flat ground with unit cubes (mesh slot 0) that cast shadows.
struct ShadowWorld : ::testing::Test {
    void SetUp() override {
        scene.ground = flat_ground();
        scene.environment.sun_dir = {0.3f, 1.0f, 0.2f};
        stencil_meshes.emplace(cube, cube_stencil->stencil);
    }
    struct Object {
        Mat4 placement{1.0f};
        ShadowSettings shadow;
    };
    void add(Vec3 at, ShadowSettings s) { objects.push_back({glm::translate(Mat4(1.0f), at), s}); }
    // One frame: every object a caster with its one record and one item.
    ShadowGeometry frame(Vec3 eye = {0, 5, 10}, std::vector<std::uint32_t> only = {}, const CullView* view = nullptr) {
        scene.records.clear();
        scene.casters.clear();
        scene.camera.eye = eye;
        items.object_items.assign(objects.size(), {});
        for (std::uint32_t i = 0; i < objects.size(); ++i) {
            if (!only.empty() && std::find(only.begin(), only.end(), i) == only.end()) continue;
            const std::uint64_t first = scene.records.size();
            scene.records.push_back({cube, objects[i].placement});
            scene.casters.push_back({.matrix = objects[i].placement, .object = i, .first_record = first,
                                     .end_record = first + 1, .settings = objects[i].shadow,
                                     .box_min = {-0.5f, 0, -0.5f}, .box_max = {0.5f, 1, 0.5f}});
            items.object_items[i] = {i};
        }
        scene.stencil_meshes = stencil_meshes;
        ShadowGeometry g;
        shadow::prepare(scene, items, cache, g, view);
        return g;
    }

    const std::uint32_t cube = 0;
    const std::unique_ptr<const StencilOf> cube_stencil = stencil_of(cube_mesh());
    shadow::StencilMeshes stencil_meshes;  // by slot
    renderer::Scene scene;
    DrawItems items;
    ShadowCache cache;
    std::vector<Object> objects;
};

TEST_F(ShadowWorld, AStaticSilhouetteIsCachedUntilItsCasterLeavesOrItsSettingsChange) {
    add({0, 0, 0}, settings(1));
    add({5, 0, 0}, settings(1));
    ShadowGeometry first = frame();
    ASSERT_EQ(first.masks.size(), 2u);
    EXPECT_FALSE(first.masks[0].cached);
    EXPECT_NE(first.masks[0].caster, first.masks[1].caster);
    EXPECT_EQ(first.runs[1].mask, std::optional<std::uint64_t>(1));
    ShadowGeometry second = frame();
    ASSERT_EQ(second.masks.size(), 2u);
    EXPECT_TRUE(second.masks[0].cached && second.masks[1].cached);
    EXPECT_EQ(second.decals.size(), first.decals.size());
    EXPECT_EQ(second.runs, first.runs);
    // Object 1 out of the list for a frame: its entry goes, and comes back rebuilt.
    (void)frame({0, 5, 10}, {0});
    EXPECT_EQ(cache.size(), 1u);
    ShadowGeometry back = frame();
    EXPECT_TRUE(back.masks[0].cached);
    EXPECT_FALSE(back.masks[1].cached);
    // A resolution change rebuilds.
    objects[0].shadow.resolution = 32;
    ShadowGeometry changed = frame();
    EXPECT_FALSE(changed.masks[0].cached);
    EXPECT_EQ(changed.masks[0].resolution, 32u);
    // A moved object rebuilds too.
    objects[1].placement = glm::translate(Mat4(1.0f), Vec3(6, 0, 0));
    EXPECT_FALSE(frame().masks[1].cached);
}

TEST_F(ShadowWorld, AFarStencilCasterFallsBackToASilhouetteWithItsOwnSettings) {
    ShadowSettings s = settings(2);
    s.darkness = 0.45f;
    s.fade_height = 7.0f;
    s.resolution = 48;
    s.blur = 3.0f;
    add({0, 0, 0}, s);
    const ShadowGeometry near = frame({0, 5, 10});
    EXPECT_TRUE(near.decals.empty());
    EXPECT_EQ(near.volume_runs.size(), 1u);
    EXPECT_EQ(cache.size(), 1u);
    const ShadowGeometry far = frame({0, 0.5f, 121});
    EXPECT_TRUE(far.volume_runs.empty());
    ASSERT_EQ(far.masks.size(), 1u);
    EXPECT_EQ(far.masks[0].resolution, 48u);
    EXPECT_FALSE(far.masks[0].cached);
    float darkest = 0.0f;
    for (const DecalVertex& v : far.decals) {
        darkest = std::max(darkest, v.params.x);
        EXPECT_FLOAT_EQ(v.params.w, 3.0f / 48.0f);
    }
    EXPECT_NEAR(darkest, 0.45f, 1e-5f);
    // A still caster keeps its silhouette: the next far frame holds the mask; back within reach the
    // volume is rebuilt, and beyond it again the silhouette.
    EXPECT_EQ(cache.size(), 1u);
    const ShadowGeometry again = frame({0, 0.5f, 121});
    ASSERT_EQ(again.masks.size(), 1u);
    EXPECT_TRUE(again.masks[0].cached);
    EXPECT_EQ(again.decals.size(), far.decals.size());
    EXPECT_TRUE(again.volume_runs.empty());
    const ShadowGeometry back = frame({0, 5, 10});
    EXPECT_TRUE(back.decals.empty() && back.masks.empty());
    EXPECT_EQ(back.volume_runs, near.volume_runs);
    const ShadowGeometry beyond = frame({0, 0.5f, 121});
    ASSERT_EQ(beyond.masks.size(), 1u);
    EXPECT_FALSE(beyond.masks[0].cached);
}

TEST_F(ShadowWorld, CachedBlobsAndVolumesAppendWithTheirOffsets) {
    add({0, 0, 0}, settings(0));
    add({3, 0, 0}, settings(2));
    add({-3, 0, 0}, settings(2));
    const ShadowGeometry a = frame();
    const ShadowGeometry b = frame();
    ASSERT_EQ(b.volume_runs.size(), 2u);
    EXPECT_EQ(b.volume_runs, a.volume_runs);
    EXPECT_EQ(b.volume_runs[1].first, b.volume_runs[0].end);
    EXPECT_EQ(b.volume_indices, a.volume_indices);
    const std::uint32_t half = std::uint32_t(b.volume_vertices.size() / 2);
    for (std::uint32_t k = b.volume_runs[1].first; k < b.volume_runs[1].end; ++k) EXPECT_GE(b.volume_indices[k], half);
    EXPECT_EQ(b.runs, a.runs);
    EXPECT_FALSE(b.runs[0].mask);
    EXPECT_EQ(shadow::volume_groups(b.volume_runs).size(), 1u);
}

// Looking from (0, 5, 10) at the origin, 60 degrees, square.
struct LookingAtTheOrigin {
    Mat4 view_proj = glm::perspectiveRH_ZO(glm::radians(60.0f), 1.0f, 0.3f, 500.0f) *
                     glm::lookAtRH(Vec3(0, 5, 10), Vec3(0, 0, 0), Vec3(0, 1, 0));
    CullView view = CullView::make(view_proj, {0, 5, 10}, {}, 60.0f, 256);
};

TEST(ShadowVolumeView, ABoxIsLeftOutOnlyWhenWhollyBeyondOneSideOrTheNearPlane) {
    const LookingAtTheOrigin look;
    struct Case {
        const char* what;
        Vec3 lo, hi;
        bool seen;
    };
    for (const Case c : {Case{"around the origin", {-1, 0, -1}, {1, 1, 1}, true},
                         Case{"behind the eye", {-2, 0, 12}, {2, 8, 20}, false},
                         Case{"far off to the left", {-200, 0, -20}, {-150, 5, -10}, false},
                         Case{"across the left side", {-200, 0, -20}, {0, 5, -10}, true},
                         Case{"above the view", {-5, 200, -5}, {5, 210, 5}, false},
                         Case{"beyond the fog and the far plane, still in the sides", {-5, 0, -2000}, {5, 5, -1900}, true},
                         Case{"around the eye", {-1, 4, 9}, {1, 6, 11}, true}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(shadow::volume_may_be_seen(look.view, c.lo, c.hi), c.seen);
    }
}

TEST(ShadowDecalView, RunsOutOfSightOrBehindTheGridAreLeftOutAndTheRestCloseUp) {
    const LookingAtTheOrigin look;
    // Three runs of one triangle each: at the origin (mask 0), behind the eye, off to the right.
    ShadowGeometry g;
    const auto triangle_at = [&](Vec3 at, std::optional<std::uint64_t> mask) {
        const std::uint32_t first = std::uint32_t(g.decals.size());
        for (const Vec3 d : {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 0, 1)}) g.decals.push_back({.position = at + d});
        g.runs.push_back({first, first + 3, mask});
    };
    triangle_at({0, 0, 0}, 0);
    triangle_at({0, 0, 15}, std::nullopt);
    triangle_at({80, 0, -5}, std::nullopt);
    g.masks.resize(1);
    ShadowGeometry seen = g;
    shadow::cull_decals(seen, look.view, nullptr);
    EXPECT_EQ(seen.runs, (std::vector<DecalRun>{{0, 3, 0}}));
    ASSERT_EQ(seen.decals.size(), 3u);
    EXPECT_EQ(seen.decals[1].position, Vec3(1, 0, 0));
    EXPECT_EQ(seen.masks.size(), 1u);
    {
        SCOPED_TRACE("the second run moved down to close the gap");
        ShadowGeometry two = g;
        two.decals[3].position = two.decals[4].position = two.decals[5].position = Vec3(0.5f, 0, -1);
        shadow::cull_decals(two, look.view, nullptr);
        EXPECT_EQ(two.runs, (std::vector<DecalRun>{{0, 3, 0}, {3, 6, std::nullopt}}));
    }
    {
        SCOPED_TRACE("behind a wall across the view");
        OcclusionBuffer grid = OcclusionBuffer::make(look.view_proj, 64, 64);
        const auto clip = [&](Vec3 p) { return look.view_proj * glm::vec4(p, 1.0f); };
        grid.draw_triangle(clip({-50, -50, 9}), clip({50, -50, 9}), clip({-50, 60, 9}));
        grid.draw_triangle(clip({50, -50, 9}), clip({50, 60, 9}), clip({-50, 60, 9}));
        ShadowGeometry hidden = g;
        shadow::cull_decals(hidden, look.view, &grid);
        EXPECT_TRUE(hidden.runs.empty());
        EXPECT_TRUE(hidden.decals.empty());
    }
}

TEST_F(ShadowWorld, AVolumeIsLeftOutWhenItCannotReachTheViewOrLiesBehindTheGrid) {
    const LookingAtTheOrigin look;
    add({0, 0, 0}, settings(2));    // in sight
    add({0, 0, 14}, settings(2));   // behind the eye
    add({60, 0, -5}, settings(2));  // off to the right
    // Whether any face of `g` uses a vertex of the cube behind the eye or of the one off to the right.
    const auto only_the_one_in_sight = [](const ShadowGeometry& g) {
        return std::none_of(g.volume_indices.begin(), g.volume_indices.end(),
                            [&](std::uint32_t k) { return g.volume_vertices[k].z > 12.0f || g.volume_vertices[k].x > 30.0f; });
    };
    {
        SCOPED_TRACE("a high sun: only the cube in sight");
        scene.environment.sun_dir = {0.0f, 1.0f, 0.05f};
        const ShadowGeometry g = frame({0, 5, 10}, {}, &look.view);
        ASSERT_EQ(g.volume_runs.size(), 1u);
        EXPECT_EQ(g.volume_runs[0].first, 0u);
        EXPECT_EQ(g.volume_runs[0].end, g.volume_indices.size());
        EXPECT_TRUE(only_the_one_in_sight(g));
        EXPECT_EQ(frame().volume_runs.size(), 3u) << "without a view every volume is kept";
    }
    {
        SCOPED_TRACE("a low sun behind the eye: the cube behind casts forward into the view");
        scene.environment.sun_dir = {0.0f, 0.3f, 1.0f};
        const ShadowGeometry g = frame({0, 5, 10}, {}, &look.view);
        EXPECT_EQ(g.volume_runs.size(), 2u);
        EXPECT_EQ(g.volume_runs.size(), frame({0, 5, 10}, {}, &look.view).volume_runs.size()) << "from the cache alike";
    }
    {
        SCOPED_TRACE("a wall across the whole view just in front of the eye hides every volume");
        scene.environment.sun_dir = {0.0f, 1.0f, 0.05f};
        scene.occlusion = OcclusionBuffer::make(look.view_proj, 64, 64);
        const auto clip = [&](Vec3 p) { return look.view_proj * glm::vec4(p, 1.0f); };
        const Vec3 a(-50, -50, 9), b(50, -50, 9), c(-50, 60, 9), d(50, 60, 9);
        scene.occlusion->draw_triangle(clip(a), clip(b), clip(c));
        scene.occlusion->draw_triangle(clip(b), clip(d), clip(c));
        EXPECT_TRUE(frame({0, 5, 10}, {}, &look.view).volume_runs.empty());
        scene.occlusion.reset();
        EXPECT_EQ(frame({0, 5, 10}, {}, &look.view).volume_runs.size(), 1u);
    }
}

TEST_F(ShadowWorld, VolumesCapEveryTriangleAndSideOnlySilhouetteAndOpenEdges) {
    ShadowSettings s = settings(2);
    s.length = 5.0f;
    {
        SCOPED_TRACE("a closed cube: caps for all twelve, two sides on each of the six silhouette edges");
        const Vec3 light = glm::normalize(Vec3(1, 2, 3));
        ShadowGeometry g;
        const DrawRecord record{cube, Mat4(1.0f)};
        shadow::stencil_volumes({&record, 1}, stencil_meshes, {}, light, s, g);
        EXPECT_EQ(g.volume_vertices.size(), 16u);
        EXPECT_EQ(g.volume_indices.size(), 12u * 6u + 6u * 2u * 6u);
        ASSERT_EQ(g.volume_runs.size(), 1u);
        EXPECT_EQ(g.volume_runs[0], (VolumeRun{0, 144, 0.6f}));
        // Near and far: 0.03 m and then the length away from the light.
        EXPECT_NEAR(glm::distance(g.volume_vertices[0], g.volume_vertices[1]), 5.0f, 1e-4f);
    }
    // One triangle in an open mesh, a triangle seen edge-on, darkness 0.
    MeshData one;
    for (const Vec3 p : {Vec3(0, 1, 0), Vec3(1, 1, 0), Vec3(0, 1, 1)}) one.vertices.push_back({.position = p});
    one.indices = {0, 1, 2};
    const std::uint32_t single = 1, upright = 2;
    const auto single_stencil = stencil_of(one);
    stencil_meshes.emplace(single, single_stencil->stencil);
    MeshData edge_on;
    for (const Vec3 p : {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0)}) edge_on.vertices.push_back({.position = p});
    edge_on.indices = {0, 1, 2};
    const auto upright_stencil = stencil_of(edge_on);
    stencil_meshes.emplace(upright, upright_stencil->stencil);
    struct Case {
        const char* what;
        std::uint32_t mesh;
        float darkness;
        std::size_t indices;
    };
    for (const Case c : {Case{"open triangle", single, 0.5f, 6 + 3 * 6}, Case{"edge-on", upright, 0.5f, 0},
                         Case{"no darkness", single, 0.0f, 0}, Case{"no mesh", 999, 0.5f, 0}}) {
        ShadowSettings t = s;
        t.darkness = c.darkness;
        ShadowGeometry g;
        const DrawRecord record{c.mesh, Mat4(1.0f)};
        shadow::stencil_volumes({&record, 1}, stencil_meshes, {}, {0, 1, 0}, t, g);
        EXPECT_EQ(g.volume_indices.size(), c.indices) << c.what;
        EXPECT_EQ(g.volume_runs.size(), c.indices ? 1u : 0u) << c.what;
    }
}

TEST_F(ShadowWorld, APartWhosePositionsFallShortIsSkippedAndOwnPartsUseTheRenderCopy) {
    // A mesh keeping its render copy: its edges are numbered by the copy's vertices.
    MeshData copy;
    for (const Vec3 p : {Vec3(0, 1, 0), Vec3(1, 1, 0), Vec3(0, 1, 1), Vec3(1, 1, 1)}) copy.vertices.push_back({.position = p});
    copy.indices = {0, 1, 2, 1, 3, 2};
    const auto kept = stencil_of(copy);
    const std::vector<Triangle> tris = {Triangle{{0, 1, 0}, {1, 1, 0}, {0, 1, 1}}};  // fewer corners than the copy's vertices
    renderer::StencilMesh mesh = kept->stencil;
    mesh.triangles = tris;
    const std::uint32_t slot = 7;
    stencil_meshes.emplace(slot, mesh);
    const ShadowSettings s = settings(2);
    {
        SCOPED_TRACE("an own part through the record's matrix");
        ShadowGeometry g;
        const DrawRecord record{slot, glm::translate(Mat4(1.0f), Vec3(10, 0, 0))};
        shadow::stencil_volumes({&record, 1}, stencil_meshes, {}, {0, 1, 0}, s, g);
        ASSERT_EQ(g.volume_vertices.size(), 8u);
        EXPECT_NEAR(g.volume_vertices[6].x, 11.0f, 1e-6f);
        EXPECT_NEAR(g.volume_vertices[6].y, 1.0f - 0.03f, 1e-6f);
        EXPECT_EQ(g.volume_runs.size(), 1u);
    }
    {
        SCOPED_TRACE("a skinned part with a short skin list");
        SkinnedPart short_part{0, slot, {Vec3(0, 1, 0), Vec3(1, 1, 0), Vec3(0, 1, 1)}};
        SkinnedPart whole{0, slot, {Vec3(0, 1, 0), Vec3(1, 1, 0), Vec3(0, 1, 1), Vec3(1, 1, 1)}};
        for (const SkinnedPart* p : {&short_part, &whole}) {
            ShadowGeometry g;
            const SkinnedPart* parts[] = {p};
            shadow::stencil_volumes({}, stencil_meshes, parts, {0, 1, 0}, s, g);
            EXPECT_EQ(g.volume_runs.size(), p == &whole ? 1u : 0u);
            EXPECT_EQ(g.volume_vertices.size(), p == &whole ? 8u : 0u);
        }
    }
}

TEST(ShadowRuns, EqualDarknessInARowSharesAGroupAndMasksSplitDecals) {
    using G = std::vector<std::pair<std::size_t, std::size_t>>;
    const auto groups = [](const std::vector<shadow::RunGroup>& g) {
        G out;
        for (const auto& x : g) out.push_back({x.first, x.end});
        return out;
    };
    EXPECT_EQ(groups(shadow::volume_groups(std::vector<VolumeRun>{{0, 6, 0.5f}, {6, 12, 0.5f}})), (G{{0, 2}}));
    EXPECT_EQ(groups(shadow::volume_groups(std::vector<VolumeRun>{{0, 6, 0.5f}, {6, 12, 0.6f}, {12, 18, 0.5f}})),
              (G{{0, 1}, {1, 2}, {2, 3}}));
    EXPECT_EQ(groups(shadow::decal_groups(std::vector<DecalRun>{
                  {0, 3, std::nullopt}, {3, 6, std::nullopt}, {6, 9, 0}, {9, 12, 1}, {12, 15, 1}})),
              (G{{0, 2}, {2, 3}, {3, 5}}));
    {
        SCOPED_TRACE("sorted by darkness, each run keeps its own indices and equals keep their order");
        ShadowGeometry g;
        g.volume_indices = {0, 1, 2, 10, 11, 12, 20, 21, 22, 23, 24, 25};
        g.volume_runs = {{0, 3, 0.6f}, {3, 6, 0.3f}, {6, 12, 0.6f}};
        shadow::sort_volumes(g);
        EXPECT_EQ(g.volume_indices, (std::vector<std::uint32_t>{10, 11, 12, 0, 1, 2, 20, 21, 22, 23, 24, 25}));
        EXPECT_EQ(g.volume_runs, (std::vector<VolumeRun>{{0, 3, 0.3f}, {3, 6, 0.6f}, {6, 12, 0.6f}}));
        EXPECT_EQ(groups(shadow::volume_groups(g.volume_runs)), (G{{0, 1}, {1, 3}}));
    }
    const std::vector<DarkenVertex> d = shadow::darken_triangles(std::vector<VolumeRun>{{0, 6, 0.5f}, {6, 9, 0.25f}});
    ASSERT_EQ(d.size(), 6u);
    EXPECT_EQ(d[4].position, glm::vec2(3, -1));
    EXPECT_EQ(d[4].darkness, 0.25f);
}

}  // namespace
}  // namespace korvale
