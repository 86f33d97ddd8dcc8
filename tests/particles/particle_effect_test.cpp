#include "particles/particle_effect.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace korvale {
namespace {

TEST(ParticleEffectFile, DefaultsAndKeys) {
    struct Case {
        const char* name;
        const char* text;
        ParticleEffect want;
    };
    ParticleEffect none;
    none.emitters.clear();
    ParticleEffect misspelt;  // colour_start is not a key: skipped
    ParticleEffect frames;
    frames.emitters[0].frames = {0, 0};
    frames.emitters[0].blend = "Additive";
    ParticleEffect full;
    full.description = "campfire";
    full.draw_distance = 500.0f;
    full.lod_distance = 0.0f;
    Emitter a;
    a.name = "flames";
    a.enabled = false;
    a.rate = 30.0f;
    a.burst = 4;
    a.lifetime = {0.5f, 1.0f};
    a.extent = {1.0f, 2.0f, 3.0f};
    a.collide = true;
    full.emitters = {a, Emitter{}};
    const Case cases[] = {
        {"empty structure", "()", ParticleEffect{}},
        {"named record", "ParticleEffect()", ParticleEffect{}},
        {"empty emitter list", "(emitters: [])", none},
        {"misspelt key", "(emitters: [(colour_start: (1, 1, 1))])", misspelt},
        {"frames 0 x 0 and a capital blend", "(emitters: [(frames: (0, 0), blend: \"Additive\")])", frames},
        {"several keys",
         "(description: \"campfire\", draw_distance: 500, lod_distance: 0.0, emitters: [\n"
         "  Emitter(name: \"flames\", enabled: false, rate: 30, burst: 4, lifetime: (0.5, 1.0),\n"
         "          extent: (1, 2, 3), collide: true, unknown: [1, 2]),\n"
         "  (),\n"
         "])",
         full},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<ParticleEffect> got = particles::read_effect(c.text);
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_EQ(got.value(), c.want);
    }
    EXPECT_EQ(ParticleEffect{}.emitters.size(), 1u);
    EXPECT_EQ(ParticleEffect{}.emitters[0].name, "Puffs");
    EXPECT_EQ(Emitter::make_default(), Emitter{});
}

TEST(ParticleEffectFile, ErrorsSayWhere) {
    struct Case {
        const char* name;
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"a key given twice", "(lod_distance: 1, lod_distance: 2)", "1:19: duplicate field 'lod_distance'"},
        {"an emitter key given twice", "(emitters: [(rate: 1, rate: 2)])", "1:23: duplicate field 'rate'"},
        {"a triple of two numbers", "(emitters: [(offset: (1, 2))])", "1:22: expected a tuple of 3 elements"},
        {"a negative whole number", "(emitters: [(max: -1)])", nullptr},
        {"frames of three", "(emitters: [(frames: (1, 2, 3))])", nullptr},
        {"a text for a number", "(lod_distance: \"far\")", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<ParticleEffect> got = particles::read_effect(c.text);
        ASSERT_FALSE(got.ok());
        if (c.error) {
            EXPECT_EQ(got.error(), c.error);
        }
    }
}

TEST(ParticleEffectFile, FieldNamesAndTextures) {
    EXPECT_EQ(Emitter::field_from_name("name"), 0u);
    EXPECT_EQ(Emitter::field_from_name("bounce"), 35u);
    EXPECT_EQ(Emitter::field_from_name("Bounce"), std::nullopt);
    EXPECT_EQ(ParticleEffect::field_from_name("emitters"), 3u);
    EXPECT_EQ(ParticleEffect::field_from_name("colour_start"), std::nullopt);

    ParticleEffect effect;
    effect.emitters.resize(3);
    effect.emitters[0].texture = "  smoke \t";
    effect.emitters[1].texture = "   ";
    effect.emitters[2].texture = "spark";
    EXPECT_EQ(particles::effect_textures(effect), (std::vector<std::string>{"smoke", "spark"}));
}

}  // namespace
}  // namespace korvale

namespace korvale {
namespace {

TEST(ParticleEffectFile, TheBundledEffectsRead) {
    const std::string path = std::string(KORVALE_FIXTURES) + "/../../content/Effects/SlideDust.particles.ron";
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr) << path;
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), f)) > 0;) text.append(buffer, n);
    std::fclose(f);
    const Result<ParticleEffect> effect = particles::read_effect(text);
    ASSERT_TRUE(effect.ok()) << effect.error();
    ASSERT_EQ(effect.value().emitters.size(), 1u);
    EXPECT_EQ(effect.value().emitters[0].name, "Dust");
    EXPECT_EQ(effect.value().emitters[0].burst, 12u);
    EXPECT_FLOAT_EQ(effect.value().lod_distance, 40.0f);
}

}  // namespace
}  // namespace korvale
