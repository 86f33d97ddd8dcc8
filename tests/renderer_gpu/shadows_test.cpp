// Shadows drawn by whole frames at 640 x 360 on lavapipe with the validation layer on: stencil
// volumes, blob and silhouette decals, the mask cache and the blur, checked pixel by pixel against
// the same frame drawn without the shadow.
#include "renderer/frame.h"

#include "grid/ground.h"
#include "shadow/shadow_edges.h"
#include "tests/renderer_gpu/frame_fixture.h"

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cmath>

namespace korvale {
namespace {

using gpu::testing::rgba_at;

MeshData cube_mesh(Vec3 colour) {
    MeshData m;
    // Per face four corners with its own normal, counter-clockwise seen from outside.
    const struct {
        Vec3 n, u, v;
    } faces[6] = {{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}}, {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},
                  {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}}};
    for (const auto& f : faces) {
        const std::uint32_t b = std::uint32_t(m.vertices.size());
        const Vec3 centre = Vec3(0, 0.5f, 0) + 0.5f * f.n;
        for (const auto& [su, sv] : {std::pair{-1.f, -1.f}, std::pair{1.f, -1.f}, std::pair{1.f, 1.f}, std::pair{-1.f, 1.f}}) {
            m.vertices.push_back({.position = centre + 0.5f * su * f.u + 0.5f * sv * f.v, .normal = f.n, .color = colour});
        }
        m.indices.insert(m.indices.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
    }
    return m;
}

MeshData ground_mesh(float half, Vec3 colour) {
    MeshData m;
    for (float x = -half; x < half; x += 4.0f) {
        for (float z = -half; z < half; z += 4.0f) {
            const std::uint32_t b = std::uint32_t(m.vertices.size());
            for (const Vec3 p : {Vec3(x, 0, z), Vec3(x + 4, 0, z), Vec3(x, 0, z + 4), Vec3(x + 4, 0, z + 4)}) {
                m.vertices.push_back({.position = p, .normal = {0, 1, 0}, .color = colour});
            }
            m.indices.insert(m.indices.end(), {b, b + 2, b + 1, b + 1, b + 2, b + 3});
        }
    }
    return m;
}

class ShadowFrames : public testing::FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        if (HasFatalFailure()) return;
        Environment& e = environment_;
        e.sun_dir = glm::normalize(Vec3(1, 1, -0.5f));
        e.sun_color = {0.6f, 0.6f, 0.6f};
        e.ambient = {0.5f, 0.5f, 0.5f};
        e.fog_color = {0.9f, 0.8f, 0.6f};
        e.sky_top = {0.2f, 0.4f, 0.8f};
        e.fog_start = 200.0f;
        e.fog_end = 300.0f;
        settings_.ao_strength = 0.0f;
        settings_.shadow_softness = 0;
        const MeshData ground = ground_mesh(24.0f, {0.8f, 0.7f, 0.5f});
        ground_ = std::make_shared<const grid::Ground>(grid::Ground::from_terrain_mesh(ground, {}));
        auto gm = GpuMesh::upload(r(), ground);
        ASSERT_TRUE(gm.ok()) << gm.error();
        r().map_batches.push_back({.mesh = std::move(gm.value()), .centre = {0, 0, 0}, .radius = 40.0f});
        auto cm = GpuMesh::upload(r(), cube_);
        ASSERT_TRUE(cm.ok()) << cm.error();
        r().set_gpu_mesh(cube_slot_, std::move(cm.value()));
        std::vector<Vec3> positions;
        for (const MeshVertex& v : cube_.vertices) positions.push_back(v.position);
        cube_stencil_ = {.edges = std::make_shared<const ShadowEdges>(ShadowEdges::build(positions, cube_.indices)),
                         .render_copy = true,
                         .vertices = cube_.vertices};
    }
    // An object whose shadow is drawn: a unit box on the ground at `at`.
    std::size_t add(Vec3 at, ShadowSettings s, bool with_mesh = true) {
        objects_.push_back({glm::translate(Mat4(1.0f), at), s, with_mesh});
        return objects_.size() - 1;
    }
    // The frame's scene: every object seen and a caster, as the game hands them over in view.
    renderer::Scene scene(Vec3 eye, Vec3 at, bool dither, bool in_view) const {
        renderer::Scene s{.camera = {.eye = eye, .look_at = at, .fov = 60.0f, .dither = std::uint8_t(dither ? 1 : 0)},
                          .far_plane = environment_.fog_end + 1.0f,
                          .environment = environment_,
                          .ground = ground_};
        s.stencil_meshes.emplace(cube_slot_, cube_stencil_);
        s.particles = particles_;
        for (std::uint32_t i = 0; in_view && i < objects_.size(); ++i) {
            const Object& o = objects_[i];
            const std::uint64_t first = s.records.size();
            if (o.with_mesh) s.records.push_back({cube_slot_, o.placement});
            s.record_object.resize(s.records.size(), i);
            s.object_seen.push_back(1);
            s.casters.push_back({.matrix = o.placement, .object = i, .first_record = first, .end_record = s.records.size(),
                                 .settings = o.shadow, .box_min = {-0.5f, 0, -0.5f}, .box_max = {0.5f, 1, 0.5f}});
        }
        return s;
    }

    struct Drawn {
        renderer::PreparedFrame frame;
        std::vector<std::uint8_t> pixels;
        std::vector<std::string> labels;
    };
    Drawn draw(bool dither = false, Vec3 eye = {-5, 5, 8}, Vec3 at = {0, 0.5f, 0}, bool in_view = true) {
        EXPECT_FALSE(r().apply_settings(settings_)) << "settings";
        Drawn d;
        d.frame = prepare_frame(r(), scene(eye, at, dither, in_view), settings_);
        for (const auto& p : d.frame.plan.passes) d.labels.push_back(p.label);
        d.pixels = record_and_read(d.frame);
        return d;
    }

    // Per channel, shadowed over lit at a world point.
    std::vector<float> ratio(const Drawn& shadowed, const Drawn& lit, Vec3 p) const {
        const auto at = pixel_of(p);
        return ratio_at(shadowed, lit, at[0], at[1]);
    }
    static std::vector<float> ratio_at(const Drawn& shadowed, const Drawn& lit, std::uint32_t x, std::uint32_t y) {
        const auto a = rgba_at(shadowed.pixels, 640, x, y), b = rgba_at(lit.pixels, 640, x, y);
        return {float(a[0]) / float(std::max(b[0], 1)), float(a[1]) / float(std::max(b[1], 1)), float(a[2]) / float(std::max(b[2], 1))};
    }
    static bool count(const std::vector<std::string>& labels, const char* label, std::size_t n) {
        return std::size_t(std::count(labels.begin(), labels.end(), label)) == n;
    }

    ShadowSettings stencil(float darkness) {
        ShadowSettings s;
        s.method = 2;
        s.darkness = darkness;
        s.length = 20.0f;
        return s;
    }

    struct Object {
        Mat4 placement{1.0f};
        ShadowSettings shadow;
        bool with_mesh = true;
    };
    Environment environment_;
    ParticleLists particles_;  // drawn by every frame as given
    std::shared_ptr<const grid::Ground> ground_;
    const MeshData cube_ = cube_mesh({0.3f, 0.6f, 0.9f});
    const std::uint32_t cube_slot_ = 1;
    renderer::StencilMesh cube_stencil_;
    std::vector<Object> objects_;
    ProjectSettings settings_;
};

// The ground in the cube's shadow, lit ground on both sides, the cube's own face away from the sun.
const Vec3 in_shadow(-1.2f, 0, 0.6f), lit_behind(-1.2f, 0, -1.5f), lit_sunward(1.6f, 0, 0.2f);
const Vec3 dark_face(-0.5f, 0.5f, 0.1f), lit_top(0.1f, 1.0f, -0.1f);

TEST_F(ShadowFrames, AStencilShadowMultipliesByExactlyOneMinusItsDarkness) {
    const std::size_t box = add({0, 0, 0}, stencil(0.0f));
    const Drawn lit = draw();
    EXPECT_TRUE(lit.frame.shadows.volume_runs.empty());
    EXPECT_EQ(lit.labels, (std::vector<std::string>{"scene_pass", "blit_pass"}));
    objects_[box].shadow = stencil(0.5f);
    const Drawn dark = draw();
    ASSERT_EQ(dark.frame.shadows.volume_runs.size(), 1u);
    EXPECT_TRUE(dark.frame.shadow_apply);
    EXPECT_EQ(dark.labels, (std::vector<std::string>{"scene_pass", "blit_pass"}));
    const float light = 128.0f / 255.0f;  // 1 - 0.5 in the alpha byte
    for (const Vec3 p : {in_shadow, dark_face}) {
        const auto at = pixel_of(p);
        const auto a = rgba_at(dark.pixels, 640, at[0], at[1]), b = rgba_at(lit.pixels, 640, at[0], at[1]);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[std::size_t(k)], float(b[std::size_t(k)]) * light, 1.0f) << p.x << "," << p.z << " " << k;
    }
    for (const Vec3 p : {lit_behind, lit_sunward, lit_top}) {
        const auto at = pixel_of(p);
        EXPECT_EQ(rgba_at(dark.pixels, 640, at[0], at[1]), rgba_at(lit.pixels, 640, at[0], at[1])) << p.x << "," << p.z;
    }
    // Every pixel is either untouched or darkened by the one factor.
    int darkened = 0;
    for (std::uint32_t y = 0; y < 360; y += 3) {
        for (std::uint32_t x = 0; x < 640; x += 3) {
            const auto a = rgba_at(dark.pixels, 640, x, y), b = rgba_at(lit.pixels, 640, x, y);
            if (a == b) continue;
            ++darkened;
            for (int k = 0; k < 3; ++k) ASSERT_NEAR(a[std::size_t(k)], float(b[std::size_t(k)]) * light, 1.0f) << x << "," << y;
        }
    }
    EXPECT_GT(darkened, 50);
}

TEST_F(ShadowFrames, WithTheDitherTheShadowLiesOnFifteenthSteps) {
    const std::size_t box = add({0, 0, 0}, stencil(0.0f));
    const Drawn lit = draw(true);
    objects_[box].shadow = stencil(0.4f);
    const Drawn dark = draw(true);
    const auto at = pixel_of(in_shadow);
    int checked = 0;
    for (std::uint32_t y = at[1] - 2; y <= at[1] + 2; ++y) {
        for (std::uint32_t x = at[0] - 2; x <= at[0] + 2; ++x) {
            const auto a = rgba_at(dark.pixels, 640, x, y), b = rgba_at(lit.pixels, 640, x, y);
            if (b[0] < 60) continue;
            const float steps = float(a[0]) / float(b[0]) * 15.0f;
            EXPECT_NEAR(steps, std::round(steps), 0.35f) << x << "," << y;
            EXPECT_TRUE(std::round(steps) == 9.0f || std::round(steps) == 8.0f || std::round(steps) == 10.0f) << steps;
            ++checked;
        }
    }
    EXPECT_GT(checked, 10);
}

TEST_F(ShadowFrames, ABlobDarkensUnderItsObjectAndNotPastItsRadius) {
    ShadowSettings s;
    s.method = 0;
    s.darkness = 0.0f;
    s.radius = 1.0f;
    s.softness = 0.0f;
    const std::size_t blob = add({0, 0, 0}, s, false);
    const Vec3 eye(0, 8, 6), look(0, 0, 0);
    const Drawn lit = draw(false, eye, look);
    objects_[blob].shadow.darkness = 0.5f;
    const Drawn dark = draw(false, eye, look);
    EXPECT_EQ(dark.frame.shadows.runs.size(), 1u);
    for (const Vec3 p : {Vec3(0, 0, 0), Vec3(0.7f, 0, 0), Vec3(0, 0, -0.8f)}) {
        for (float v : ratio(dark, lit, p)) EXPECT_NEAR(v, 128.0f / 255.0f, 0.02f) << p.x << "," << p.z;
    }
    for (const Vec3 p : {Vec3(1.2f, 0, 0), Vec3(0, 0, 1.3f), Vec3(-1.1f, 0, -0.5f)}) {
        for (float v : ratio(dark, lit, p)) EXPECT_EQ(v, 1.0f) << p.x << "," << p.z;
    }
}

TEST_F(ShadowFrames, AStaticSilhouetteMaskIsDrawnOnceAndReusedUntilItsCasterLeaves) {
    ShadowSettings s;
    s.method = 1;
    s.darkness = 0.5f;
    s.resolution = 64;
    const std::size_t first = add({0, 0, 0}, s);
    add({6, 0, -3}, s);
    ShadowState& state = [&]() -> ShadowState& {
        (void)draw();
        return *r().shadow_state;
    }();
    EXPECT_EQ(state.masks.size(), 2u);  // two objects, two masks
    // The first frame above drew both masks; the next draws none and still darkens with them.
    objects_[first].shadow.darkness = 0.0f;
    const Drawn lit = draw();
    objects_[first].shadow.darkness = 0.5f;
    const Drawn one = draw();
    EXPECT_TRUE(count(one.labels, "shadow_mask_pass", 1));  // the changed settings rebuilt the first
    const Drawn two = draw();
    EXPECT_TRUE(count(two.labels, "shadow_mask_pass", 0));
    for (const Drawn* d : {&one, &two}) {
        for (float v : ratio(*d, lit, in_shadow)) EXPECT_LT(v, 0.6f);
        for (float v : ratio(*d, lit, lit_behind)) EXPECT_EQ(v, 1.0f);
    }
    // Looking away, where the game hands over no casters: no entries, no masks; looking back draws
    // both again.
    (void)draw(false, {-5, 5, 8}, {-10, 5, 30}, false);
    EXPECT_TRUE(state.masks.empty());
    EXPECT_TRUE(state.cache.empty());
    const Drawn back = draw();
    EXPECT_TRUE(count(back.labels, "shadow_mask_pass", 2));
    EXPECT_EQ(back.labels.front(), "shadow_mask_pass");
    // A new resolution: a new texture, drawn in the same frame.
    objects_[first].shadow.resolution = 32;
    const Drawn resized = draw();
    EXPECT_TRUE(count(resized.labels, "shadow_mask_pass", 1));
    EXPECT_EQ(state.masks.at(first).resolution, 32u);
    for (float v : ratio(resized, lit, in_shadow)) EXPECT_LT(v, 0.6f);
}

TEST_F(ShadowFrames, SoftnessBlursTheShadowsEdgeButNotAcrossTheCaster) {
    const std::size_t box = add({0, 0, 0}, stencil(0.0f));
    const Drawn lit = draw();
    objects_[box].shadow = stencil(0.5f);
    const Drawn hard = draw();
    settings_.shadow_softness = 4;
    const Drawn soft = draw();
    EXPECT_EQ(r().blur_radius, 4.0f);
    EXPECT_FALSE(soft.frame.shadow_apply);
    EXPECT_EQ(soft.labels, (std::vector<std::string>{"scene_pass", "shadow_blur_pass", "shadow_blur_pass", "blit_pass"}));
    // Along the row through the shadow on the ground, the hard frame has only the two levels and
    // the soft one has values between.
    const auto row = pixel_of(in_shadow);
    int between_hard = 0, between_soft = 0;
    for (std::uint32_t x = 0; x < 640; ++x) {
        const float h = ratio_at(hard, lit, x, row[1])[0], s = ratio_at(soft, lit, x, row[1])[0];
        between_hard += h > 0.56f && h < 0.95f ? 1 : 0;
        between_soft += s > 0.56f && s < 0.95f ? 1 : 0;
    }
    EXPECT_EQ(between_hard, 0);
    EXPECT_GE(between_soft, 2);
    // The cube's dark face beside lit ground far behind it keeps its hard value.
    const auto face = pixel_of({-0.5f, 0.5f, -0.42f});
    const auto a = rgba_at(soft.pixels, 640, face[0] + 1, face[1]), b = rgba_at(hard.pixels, 640, face[0] + 1, face[1]);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[std::size_t(k)], b[std::size_t(k)], 1);
    // Softness 20 blurs with the largest radius; no shadows at all run no blur and no apply.
    settings_.shadow_softness = 20;
    (void)draw();
    EXPECT_EQ(r().blur_radius, 8.0f);
    objects_[box].shadow = stencil(0.0f);
    const Drawn none = draw();
    EXPECT_FALSE(none.frame.shadow_apply);
    EXPECT_EQ(none.labels, (std::vector<std::string>{"scene_pass", "blit_pass"}));
}

// Particles come after the shadows and are lit already: a light one over the sky or in front of a
// shadowed patch keeps its colour whether the shadow is applied hard or blurred, and the fog takes
// a far one towards the fog's colour, never darker.
TEST_F(ShadowFrames, ALightParticleOverTheSkyOrAShadowKeepsItsColour) {
    add({0, 0, 0}, stencil(0.6f));
    const Vec3 eye(-5, 5, 8), at(0, 0.5f, 0);
    const Vec3 sand(0.93f, 0.86f, 0.72f);
    // Just above the horizon past the box, where the top rows show sky.
    const Vec3 skyward = glm::normalize(Vec3(at.x - eye.x, 0.0f, at.z - eye.z) + Vec3(0, 0.035f, 0));
    const Vec3 aside = glm::normalize(Vec3(skyward.z, 0.0f, -skyward.x));  // so no two overlap
    struct Case {
        const char* name;
        Vec3 position;
        float size;
    };
    const Case cases[] = {
        {"over the sky", eye + 100.0f * skyward, 8.0f},
        {"in front of the shadow", eye + 0.3f * (in_shadow - eye), 0.4f},
        {"far in the fog over the sky", eye + 260.0f * skyward + 60.0f * aside, 20.0f},
    };
    // The fog's share: smooth from its start (200 m) to its end (300 m).
    const auto fogged = [&](Vec3 p) {
        const float t = std::clamp((glm::distance(p, eye) - 200.0f) / 100.0f, 0.0f, 1.0f);
        return glm::mix(sand, environment_.fog_color, t * t * (3.0f - 2.0f * t));
    };
    const auto white = std::make_shared<const MeshImage>(MeshImage{.pixels = {255, 255, 255, 255}, .width = 1, .height = 1});
    for (const ParticleBlend blend : {ParticleBlend::dithered, ParticleBlend::alpha}) {
        particles_ = {};
        for (const Case& c : cases) {
            particles_.instances.push_back({.pos_size = glm::vec4(c.position, c.size),
                                            .axis_rot = glm::vec4(0.0f),
                                            .color = glm::vec4(sand, 1.0f),
                                            .uv = {0, 0, 1, 1},
                                            .seed = glm::vec4(0.0f)});
        }
        particles_.ranges.push_back({.image = {.baked = {}, .atlas = white},
                                     .first = 0,
                                     .end = std::uint32_t(particles_.instances.size()),
                                     .blend = blend});
        for (const int softness : {0, 4}) {
            settings_.shadow_softness = softness;
            const Drawn d = draw(false, eye, at);
            ASSERT_TRUE(count(d.labels, "particle_pass", 1));
            ASSERT_TRUE(count(d.labels, "shadow_blur_pass", softness > 0 ? 2 : 0));
            for (const Case& c : cases) {
                SCOPED_TRACE(::testing::Message() << c.name << (blend == ParticleBlend::alpha ? ", blended" : ", dithered")
                                                << ", softness " << softness);
                const auto p = pixel_of(c.position);
                const auto got = rgba_at(d.pixels, 640, p[0], p[1]);
                const Vec3 want = fogged(c.position);
                for (std::size_t k = 0; k < 3; ++k) {
                    EXPECT_NEAR(got[k], std::lround(want[int(k)] * 255.0f), 1) << "channel " << k;
                }
            }
        }
    }
}

}  // namespace
}  // namespace korvale
