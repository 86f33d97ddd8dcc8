// Particle instances, batches and draw ranges, without a device.
#include "renderer/particle_lists.h"

#include "particles/particles.h"
#include "ui/media/ui_media.h"

#include <gtest/gtest.h>

#include <memory>

namespace korvale {
namespace {

struct Scene {
    Environment env;
    CullView view;
    UiMedia media{UiMedia::PathMap{}, UiMedia::PathMap{}};
    std::vector<ParticleSystem> systems;
    std::uint32_t made = 0;

    Scene() {
        env.sun_dir = {0, 1, 0};
        env.sun_color = {1, 1, 1};
        env.ambient = {0.2f, 0.2f, 0.2f};
        env.fog_start = 100.0f;
        env.fog_end = 500.0f;
        const Camera camera{.eye = {0, 0, 0}, .look_at = {0, 0, -1}, .fov = 60.0f};
        view = CullView::make(Camera::view_projection(camera, 16.0f / 9.0f, 600.0f), camera.eye, env, 60.0f, 360);
    }

    // A system of one emitter with particles at the given ages (lifetime 1 s), 10 m ahead.
    ParticleSystem& add(Emitter emitter, std::vector<float> ages, float draw_distance = 0.0f) {
        auto effect = std::make_shared<ParticleEffect>();
        effect->emitters = {emitter};
        effect->draw_distance = draw_distance;
        ParticleSystem s = ParticleSystem::make(effect, made);
        s.particles.assign(1, {});
        for (float age : ages) {
            Particle p;
            p.position = {0, 0, -10};
            p.age = age;
            p.lifetime = 1.0f;
            s.particles[0].push_back(p);
        }
        s.centre = {0, 0, -10};
        s.radius = 1.0f;
        systems.push_back(std::move(s));
        return systems.back();
    }
    ParticleLists build(float remainder = 0.0f) {
        return renderer::build_particle_lists(systems, view, env, remainder, media);
    }
};

Emitter plain_emitter() {
    Emitter e;
    e.fade_in = 0.0f;
    e.fade_out = 0.0f;
    e.opacity = 1.0f;
    e.size = {1.0f, 1.0f};
    e.lit = 0.0f;
    e.color_start = {1, 1, 1};
    e.color_end = {1, 1, 1};
    return e;
}

TEST(ParticleLists, FramesUvAndColour) {
    Scene s;
    Emitter e = plain_emitter();
    e.frames = {0, 0};
    s.add(e, {0.5f});
    Emitter life = plain_emitter();
    life.frames = {2, 2};
    life.frame_mode = "life";
    life.blend = "alpha";
    s.add(life, {1.0f, 0.3f});
    const ParticleLists l = s.build();
    ASSERT_EQ(l.ranges.size(), 2u);
    EXPECT_EQ(l.ranges[0].blend, ParticleBlend::dithered);
    EXPECT_EQ(l.instances[0].uv, glm::vec4(0, 0, 1, 1));  // (0, 0) frames: one frame, the whole texture
    EXPECT_EQ(l.instances[1].uv, glm::vec4(0.5f, 0.5f, 0.5f, 0.5f));  // t = 1: the last frame
    EXPECT_EQ(l.instances[2].uv, glm::vec4(0.5f, 0.0f, 0.5f, 0.5f));  // t = 0.3: frame 1
    EXPECT_EQ(l.instances[0].color, glm::vec4(1, 1, 1, 1));
    EXPECT_TRUE(l.ranges[0].image.atlas);  // no texture named: the built-in atlas
}

TEST(ParticleLists, FadeInAtTheStartIsNotDrawn) {
    Scene s;
    Emitter e = plain_emitter();
    e.fade_in = 0.1f;
    s.add(e, {0.0f, 0.05f});
    const ParticleLists l = s.build();
    ASSERT_EQ(l.instances.size(), 1u);
    EXPECT_NEAR(l.instances[0].color.a, 0.5f, 1e-6f);
}

TEST(ParticleLists, BatchesShareAcrossSystemsAndSortByBlend) {
    Scene s;
    Emitter add = plain_emitter();
    add.blend = "additive";
    add.texture = "missing";  // names no image: the atlas
    s.add(add, {0.5f});
    Emitter dith = plain_emitter();
    s.add(dith, {0.5f});
    s.add(add, {0.5f, 0.6f});
    const ParticleLists l = s.build();
    ASSERT_EQ(l.ranges.size(), 2u);
    EXPECT_EQ(l.ranges[0].blend, ParticleBlend::dithered);
    EXPECT_EQ(l.ranges[1].blend, ParticleBlend::additive);
    EXPECT_EQ(l.ranges[1].first, 1u);
    EXPECT_EQ(l.ranges[1].end, 4u);
}

TEST(ParticleLists, DrawDistanceAndTheFarLimitLeaveSystemsOutOfView) {
    Scene s;
    s.add(plain_emitter(), {0.5f}, 5.0f);  // 10 m away, drawn to 5 m
    s.add(plain_emitter(), {0.5f});
    s.systems.back().centre = {0, 0, -600};  // past the fog's end
    s.add(plain_emitter(), {0.5f}, 1000.0f);
    const ParticleLists l = s.build();
    EXPECT_FALSE(s.systems[0].in_view);
    EXPECT_FALSE(s.systems[1].in_view);
    EXPECT_TRUE(s.systems[2].in_view);
    EXPECT_EQ(l.instances.size(), 1u);
}

TEST(ParticleLists, NoSurvivorMakesNoRange) {
    Scene s;
    Emitter e = plain_emitter();
    e.opacity = 0.0f;
    s.add(e, {0.5f});
    const ParticleLists l = s.build();
    EXPECT_TRUE(l.instances.empty());
    EXPECT_TRUE(l.ranges.empty());
}

}  // namespace
}  // namespace korvale
