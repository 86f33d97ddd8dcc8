// The bundled dust and exhaust effects as they are drawn in the desert: pale against the sand they
// come off and low over the ground, not dark clouds in the sky.

#include "assets/map_asset.h"
#include "grid/ground.h"
#include "particles/particle_effect.h"
#include "particles/particles.h"
#include "renderer/particle_lists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace korvale {
namespace {

const std::filesystem::path bundled =
    std::filesystem::path(KORVALE_FIXTURES).parent_path().parent_path() / "content";

ParticleEffect read_bundled_effect(const std::string& name) {
    std::ifstream file(bundled / "Effects" / (name + ".particles.ron"), std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    const Result<ParticleEffect> effect = particles::read_effect(text.str());
    EXPECT_TRUE(effect.ok()) << name << ": " << effect.error();
    return effect.ok() ? effect.value() : ParticleEffect{};
}

float luma(Vec3 c) {
    return 0.299f * c.x + 0.587f * c.y + 0.114f * c.z;
}

// The built-in atlas's grey where it is seen, weighted by its alpha (about 0.88).
float atlas_grey() {
    const MeshImage& atlas = *particles::builtin_atlas();
    double grey = 0.0, weight = 0.0;
    for (std::size_t i = 0; i + 3 < atlas.pixels.size(); i += 4) {
        grey += double(atlas.pixels[i]) * atlas.pixels[i + 3];
        weight += 255.0 * atlas.pixels[i + 3];
    }
    return float(grey / weight);
}

// The colour a particle is drawn with at share `t` of its life: texel, authored colour, the tint it
// took from its source and the map's particle light.
Vec3 drawn_colour(const Emitter& e, float t, Vec3 tint, Vec3 light) {
    const Vec3 start(e.color_start[0], e.color_start[1], e.color_start[2]);
    const Vec3 end(e.color_end[0], e.color_end[1], e.color_end[2]);
    const float lit = std::clamp(e.lit, 0.0f, 1.0f);
    const Vec3 c = atlas_grey() * (start * (1.0f - t) + end * t) * tint * (light * lit + (1.0f - lit));
    return glm::clamp(c, Vec3(0.0f), Vec3(1.0f));
}

// The highest any particle of the effect gets above its source over `seconds`, the source moving
// along +Z at `speed` m/s under a desert wind of 9 m/s.
float highest_rise(const ParticleEffect& effect, float speed, float seconds) {
    std::uint32_t count = 0;
    ParticleSystem system = ParticleSystem::make(std::make_shared<ParticleEffect>(effect), count);
    const Particle::Context context{.camera = {}, .ground = nullptr, .wind = Vec3(5.2f, 0.0f, 7.4f)};
    float highest = 0.0f;
    for (int tick = 0; tick < int(seconds * 60.0f); ++tick) {
        SpawnSource source;
        source.placement[3] = glm::vec4(0.0f, 0.0f, speed * float(tick) / 60.0f, 1.0f);
        source.velocity = Vec3(0.0f, 0.0f, speed);
        std::uint32_t budget = max_live_particles;
        for (std::size_t e = 0; e < effect.emitters.size(); ++e) {
            const std::uint32_t n =
                particles::rate_count(system.accumulators[e], effect.emitters[e].rate, 1.0f, 1.0f);
            system.spawn(e, n, source, context, particle_tick, 1.0f, budget);
        }
        system.tick(context, &source);
        for (const auto& list : system.particles) {
            for (const Particle& p : list) highest = std::max(highest, p.position.y);
        }
    }
    return highest;
}

TEST(DustEffects, TheDustIsPalerThanTheSandItComesOffAndTheExhaustIsLightGrey) {
    const Result<MapAsset> map = MapAsset::load(bundled / "Maps/Dunes.map.ron");
    ASSERT_TRUE(map) << map.error();
    const grid::Ground ground = grid::Ground::for_map(*map, nullptr);
    const std::optional<grid::SurfaceSample> sand = ground.surface_at(0.0f, 0.0f);
    ASSERT_TRUE(sand);
    const Vec3 light = renderer::particle_light(map->environment);
    struct Case {
        const char* effect;
        Vec3 tint;        // what the source hands its particles
        float least_luma;  // brightness the particles keep all their life
    };
    const Case cases[] = {
        {"WheelDust", sand->colour, 1.05f * luma(sand->colour)},
        {"SlideDust", sand->colour, 1.05f * luma(sand->colour)},
        {"ExhaustSmoke", Vec3(1.0f), 0.55f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.effect);
        const ParticleEffect effect = read_bundled_effect(c.effect);
        ASSERT_FALSE(effect.emitters.empty());
        for (const Emitter& e : effect.emitters) {
            for (const float t : {0.0f, 0.5f, 1.0f}) {
                SCOPED_TRACE(t);
                EXPECT_GE(luma(drawn_colour(e, t, c.tint, light)), c.least_luma);
            }
        }
    }
}

TEST(DustEffects, DustAndExhaustStayLowBehindAVehicleInTheWind) {
    struct Case {
        const char* effect;
        float speed;    // m/s of the source
        float highest;  // metres above the source
    };
    const Case cases[] = {
        {"WheelDust", 15.0f, 1.5f},
        {"WheelDust", 3.0f, 1.5f},
        {"SlideDust", 2.0f, 1.5f},
        {"ExhaustSmoke", 0.0f, 3.0f},
        {"ExhaustSmoke", 15.0f, 3.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.effect << " at " << c.speed << " m/s");
        EXPECT_LT(highest_rise(read_bundled_effect(c.effect), c.speed, 6.0f), c.highest);
    }
}

}  // namespace
}  // namespace korvale
