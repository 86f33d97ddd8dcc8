/*
 * Checks the values modules hand over for presentation: sound and effect commands, effect
 * placement, damage popups, and the small stores for named numbers and remembered values. Most
 * tests walk a table of inputs with results worked out by hand, including zero, negative, empty
 * and non-finite ones. The commands are appended to a caller's vector and read back by kind number
 * and by variant type, so both have to agree.
 */
#include "code/outputs.h"

#include "code/values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace korvale {
namespace {

TEST(ModuleOutput, SoundsAreAppendedOnlyWhenTheyCanBeHeard) {
    struct Case {
        const char* what;
        bool held;
        const char* name;
        float volume;
        bool appended;
    };
    // Volume decides only for one-shots, which need more than 0. A held sound stays in the list at
    // volume 0, and an empty name is what keeps it out.
    const Case cases[] = {
        {"one-shot at volume 1", false, "crash", 1.0f, true},
        {"one-shot at volume 0", false, "crash", 0.0f, false},
        {"one-shot at a negative volume", false, "crash", -0.5f, false},
        {"held at volume 0", true, "ski_loop", 0.0f, true},
        {"held without a name", true, "", 1.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ModuleOutput> out;
        const SoundCue cue{.placed = 1, .point = Vec3(1.0f, 2.0f, 3.0f), .volume = c.volume, .range = 70.0f};
        if (c.held) {
            ModuleOutput::hold_sound(out, 2, c.name, cue);
        } else {
            ModuleOutput::play_sound(out, c.name, cue);
        }
        // Stops the test if the count is off, because out[0] is read below.
        ASSERT_EQ(out.size(), c.appended ? 1u : 0u);
        if (!c.appended) continue;
        // The numbers are fixed by command: 0 keyed effect, 1 burst effect, 2 one-shot sound, 3
        // held sound. Reordering the commands would break whatever relies on them.
        EXPECT_EQ(out[0].kind(), c.held ? 3u : 2u);
        if (c.held) {
            const auto& sound = std::get<ModuleOutput::HeldSound>(out[0].command());
            EXPECT_EQ(sound.key, 2u);
            EXPECT_EQ(sound.name, c.name);
        } else {
            const auto& sound = std::get<ModuleOutput::Sound>(out[0].command());
            EXPECT_EQ(sound.name, c.name);
            EXPECT_EQ(sound.cue.range, 70.0f);
        }
    }
    std::vector<ModuleOutput> out;
    // Unlike sounds, effects are appended even with a null effect pointer, so whoever reads the
    // list has to expect one.
    ModuleOutput::keyed_effect(out, 4, nullptr, EffectSpawn{});
    ModuleOutput::burst_effect(out, nullptr, EffectSpawn{});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].kind(), 0u);
    EXPECT_EQ(std::get<ModuleOutput::KeyedEffect>(out[0].command()).key, 4u);
    EXPECT_EQ(out[1].kind(), 1u);
}

TEST(EffectSpawn, FaceTurnsPlusYOntoTheDirectionAndKeepsTheRest) {
    const float max_float = std::numeric_limits<float>::max();
    const float tiny_float = std::numeric_limits<float>::denorm_min();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        Vec3 direction;
        Vec3 up;
    };
    // Only the direction counts, not its length: (3, 0, 0) and (1e30, 0, 0) both give +X. Squaring
    // 1e30 overflows a float and squaring 1e-30 gives 0, so the vector has to be scaled before its
    // length is taken.
    const Case cases[] = {
        {"zero: straight up", Vec3(0.0f), Vec3(0.0f, 1.0f, 0.0f)},
        {"straight down", Vec3(0.0f, -5.0f, 0.0f), Vec3(0.0f, -1.0f, 0.0f)},
        {"sideways", Vec3(3.0f, 0.0f, 0.0f), Vec3(1.0f, 0.0f, 0.0f)},
        {"slanted", Vec3(0.0f, 1.0f, 1.0f), Vec3(0.0f, std::sqrt(0.5f), std::sqrt(0.5f))},
        // Squared lengths that overflow or vanish in float.
        {"huge sideways", Vec3(1e30f, 0.0f, 0.0f), Vec3(1.0f, 0.0f, 0.0f)},
        {"largest float down", Vec3(0.0f, -max_float, 0.0f), Vec3(0.0f, -1.0f, 0.0f)},
        {"huge slanted", Vec3(0.0f, 3e38f, 3e38f), Vec3(0.0f, std::sqrt(0.5f), std::sqrt(0.5f))},
        {"tiny sideways", Vec3(1e-30f, 0.0f, 0.0f), Vec3(1.0f, 0.0f, 0.0f)},
        {"subnormal backwards", Vec3(0.0f, 0.0f, -tiny_float), Vec3(0.0f, 0.0f, -1.0f)},
        {"tiny slanted", Vec3(-1e-30f, 0.0f, 1e-30f), Vec3(-std::sqrt(0.5f), 0.0f, std::sqrt(0.5f))},
        // Not finite: straight up.
        {"NaN", Vec3(nan, 1.0f, 0.0f), Vec3(0.0f, 1.0f, 0.0f)},
        {"all NaN", Vec3(nan), Vec3(0.0f, 1.0f, 0.0f)},
        {"infinite", Vec3(inf, 0.0f, 0.0f), Vec3(0.0f, 1.0f, 0.0f)},
        {"minus infinity down", Vec3(0.0f, -inf, 0.0f), Vec3(0.0f, 1.0f, 0.0f)},
    };
    EffectSpawn spawn;
    spawn.transform = Mat4(1.0f);
    // Column 3 is the position, which turning must leave alone; an identity matrix alone would not
    // show it being reset to the origin.
    spawn.transform[3] = glm::vec4(4.0f, 5.0f, 6.0f, 1.0f);
    spawn.velocity = Vec3(1.0f, 0.0f, 0.0f);
    spawn.intensity = 0.25f;
    spawn.tint = Vec3(0.5f, 0.4f, 0.3f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const EffectSpawn turned = spawn.face(c.direction);
        // Column 1 is where the transform sends +Y, so it must equal the wanted direction.
        const Vec3 up = Vec3(turned.transform[1]);
        EXPECT_NEAR(up.x, c.up.x, 1e-5f);
        EXPECT_NEAR(up.y, c.up.y, 1e-5f);
        EXPECT_NEAR(up.z, c.up.z, 1e-5f);
        EXPECT_EQ(turned.transform[3], spawn.transform[3]);
        EXPECT_NEAR(glm::length(Vec3(turned.transform[0])), 1.0f, 1e-5f);  // a pure rotation
        EXPECT_EQ(turned.velocity, spawn.velocity);
        EXPECT_EQ(turned.intensity, spawn.intensity);
        EXPECT_EQ(turned.tint, spawn.tint);
    }
}

TEST(NamedEvents, YieldsOnlyEventsOfTheNameInOrder) {
    const net_state::Word hit = net_state::NameInterner::intern("shot_hit");
    const std::vector<TickEvent> events = {
        {.name = hit, .amount = 1.0f},
        {.name = net_state::NameInterner::intern("slide"), .amount = 2.0f},
        {.name = hit, .amount = 3.0f},
    };
    // The search is given plain text while the events carry interned words, so the two must lead
    // to the same name.
    NamedEvents named(events, "shot_hit");
    const TickEvent* first = named.next();
    const TickEvent* second = named.next();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->amount, 1.0f);
    EXPECT_EQ(second->amount, 3.0f);
    EXPECT_EQ(named.next(), nullptr);
    // "shot" is only the start of "shot_hit"; names must match as a whole.
    NamedEvents none(events, "shot");
    EXPECT_EQ(none.next(), nullptr);
}

TEST(NamedValues, SetReplacesAndGetDefaultsToZero) {
    NamedValues values;
    // A name that was never set reads as 0, so callers can't tell it from one that was set to 0.
    EXPECT_EQ(values.get("speed"), 0.0f);
    values.set("speed", 3.0f);
    values.set("speed", 7.5f);
    values.set("fuel", 0.5f);
    EXPECT_EQ(values.size(), 2u);
    EXPECT_EQ(values.get("speed"), 7.5f);
    EXPECT_EQ(values.begin()->first, "fuel");  // name order
    SharedValues shared;
    shared.set_number("gust", 0.25f);
    EXPECT_EQ(shared.values.get("gust"), 0.25f);
}

TEST(ScreenPopup, DamageNumberValues) {
    struct Case {
        const char* what;
        ReceivedHit hit;
        float reference;
        float damage, strength, killed, roll;
    };
    // Damage is the harm, raised to at least 1. Strength is the amount over the reference, not the
    // harm: 5 / 50 is 0.1 although the harm is 12. Without a reference it is 1. Roll is the
    // fractional part of serial * 0.618034, so serial 2 gives 1.236068 and then 0.236068.
    const Case cases[] = {
        {"small harm shows 1", {.amount = 10.0f, .harm = 0.4f, .serial = 0}, 20.0f, 1.0f, 0.5f, 0.0f, 0.0f},
        {"no reference", {.amount = 30.0f, .harm = 30.0f, .serial = 1}, 0.0f, 30.0f, 1.0f, 0.0f, 0.618034f},
        {"killed, second hit",
         {.amount = 5.0f, .harm = 12.0f, .serial = 2, .killed = true},
         50.0f,
         12.0f,
         0.1f,
         1.0f,
         0.236068f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReceivedHit hit = c.hit;
        hit.point = Vec3(1.0f, 2.0f, 3.0f);
        const ScreenPopup popup = ScreenPopup::damage_number("DamageNumber", hit, c.reference);
        EXPECT_EQ(popup.screen, "DamageNumber");
        // at() throws on a missing name, so a value that was left out fails the test and is not
        // read as 0.
        EXPECT_FLOAT_EQ(popup.values.numbers.at("damage"), c.damage);
        EXPECT_FLOAT_EQ(popup.values.numbers.at("strength"), c.strength);
        EXPECT_EQ(popup.values.numbers.at("killed"), c.killed);
        EXPECT_NEAR(popup.values.numbers.at("roll"), c.roll, 1e-6f);
        EXPECT_EQ(popup.values.points.at("at"), hit.point);
    }
}

TEST(PresentState, StoreAnswersTheValueBefore) {
    PresentState state;
    // A new key has no earlier value and answers the one just stored, so a caller that compares
    // the two sees no change the first time.
    EXPECT_EQ(state.store(3, 0.5f), 0.5f);  // new key: the value itself
    EXPECT_EQ(state.store(3, 0.8f), 0.5f);
    EXPECT_EQ(state.store(3, 0.1f), 0.8f);
    // Keys are separate: key 4 starts afresh and is not affected by what key 3 holds.
    EXPECT_EQ(state.store(4, 2.0f), 2.0f);
}

TEST(RightOfHeading, IsTheHorizontalRightHandSide) {
    struct Case {
        float heading;
        Vec3 right;
    };
    // The results follow (-cos h, 0, sin h): heading 0 gives -X, a quarter turn gives +Z and a
    // half turn gives +X.
    const Case cases[] = {
        {0.0f, Vec3(-1.0f, 0.0f, 0.0f)},
        {std::numbers::pi_v<float> / 2.0f, Vec3(0.0f, 0.0f, 1.0f)},
        {std::numbers::pi_v<float>, Vec3(1.0f, 0.0f, 0.0f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.heading);
        const Vec3 r = math::right_of_heading(c.heading);
        EXPECT_NEAR(r.x, c.right.x, 1e-6f);
        // The height must be exactly 0, while x and z need a tolerance because pi is rounded in
        // float.
        EXPECT_EQ(r.y, 0.0f);
        EXPECT_NEAR(r.z, c.right.z, 1e-6f);
    }
}

}  // namespace
}  // namespace korvale
