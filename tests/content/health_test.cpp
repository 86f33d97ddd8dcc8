// Health: damage and death, respawn, healing words, the kept part, the bits and reloading.

#include "character_fixture.h"

#include "bits/bits.h"
#include "code/outputs.h"
#include "code/saved_part.h"
#include "code/values.h"
#include "net_state/net_reader.h"
#include "net_state/net_writer.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <limits>

namespace korvale {
namespace {

using testing::Actor;

// The kind is an interned name, which the tests below use to tell a bullet, which leaves an event,
// from a blast, which leaves none. The last test looks for this same hit point in the sound it
// gets.
Damage bullet(float amount) {
    return Damage{.kind = net_state::NameInterner::intern("bullet"),
                  .amount = amount,
                  .point = Vec3(1.0f, 1.0f, 0.0f),
                  .direction = Vec3(0.0f, 0.0f, 1.0f)};
}

// Counting empties the list: take_events hands the events over, so a second call with no bullet in
// between gives 0. Call it once per expectation.
std::size_t shot_hits(content::Health& h) {
    std::vector<TickEvent> events;
    h.take_events(events);
    return events.size();
}

TEST(Health, DamageDeathAndTheShotHitEvents) {
    {
        SCOPED_TRACE("health 0: nothing taken, never dies, a bullet still leaves an event");
        Actor a;
        content::Health& h = a.add_health(0.0f);
        EXPECT_EQ(h.damage(bullet(50.0f)), 0.0f);
        EXPECT_FALSE(h.is_down());
        NamedValues v;
        h.values(v);
        // With a maximum of 0 a plain left / maximum would be 0 / 0; the value reads as full
        // instead.
        EXPECT_EQ(v.get("health_left"), 1.0f);
        EXPECT_EQ(shot_hits(h), 1u);
    }
    {
        SCOPED_TRACE("a 10-point bullet on 7 left");
        Actor a;
        content::Health& h = a.add_health(30.0f);
        // NaN and negative amounts take nothing, so neither can heal or spoil the number left.
        // Both still count as bullets that hit.
        EXPECT_EQ(h.damage(bullet(std::numeric_limits<float>::quiet_NaN())), 0.0f);  // takes nothing
        EXPECT_EQ(h.damage(bullet(-5.0f)), 0.0f);
        EXPECT_EQ(h.left(), 30.0f);
        EXPECT_EQ(h.damage(bullet(23.0f)), 23.0f);
        // The answer is what was really taken, not what was asked: 30 - 23 leaves 7, so a bullet
        // of 10 takes 7 and stops at 0.
        EXPECT_EQ(h.damage(bullet(10.0f)), 7.0f);
        EXPECT_EQ(h.left(), 0.0f);
        EXPECT_TRUE(h.is_down());
        EXPECT_FALSE(h.alive());
        EXPECT_EQ(h.damage(bullet(10.0f)), 0.0f);
        // Five bullets, five events: NaN, -5, 23, the 10 that took 7, and the 10 on a body already
        // down. An event doesn't depend on the damage taken.
        EXPECT_EQ(shot_hits(h), 5u);
        EXPECT_EQ(shot_hits(h), 0u);  // taken
        EXPECT_EQ(h.damage(Damage{.kind = net_state::NameInterner::intern("blast"), .amount = 5.0f}), 0.0f);
        EXPECT_EQ(shot_hits(h), 0u);  // only bullets leave events
    }
}

TEST(Health, RespawnAfterComesBackOnTheFirstTickThatReachesIt) {
    Actor a;
    content::Health& h = a.add_health(30.0f, 3.0f);
    h.damage(bullet(100.0f));
    // 11 x 0.25 = 2.75 s, one step short of the 3 s given to add_health. Quarters add up exactly
    // in a float, so the next step lands on 3 with no rounding.
    for (int i = 0; i < 11; ++i) a.step(0.25f);
    EXPECT_TRUE(h.is_down());
    a.step(0.25f);  // 12 x 0.25 = 3 s
    EXPECT_FALSE(h.is_down());
    EXPECT_EQ(h.left(), 30.0f);

    Actor stays;
    // A respawn time of 0 means no respawn by itself, however long the wait; respawn_reset still
    // brings the character back at once with full health.
    content::Health& s = stays.add_health(30.0f, 0.0f);
    s.damage(bullet(100.0f));
    stays.run(100.0f, 1.0f);
    EXPECT_TRUE(s.is_down());
    s.respawn_reset();
    EXPECT_FALSE(s.is_down());
    EXPECT_EQ(s.left(), 30.0f);
}

TEST(Health, HealWords) {
    struct Case {
        const char* word;
        float left_before;
        bool answer;
        float left_after;
    };
    // Healing stops at the maximum: 20 + 25 = 45 becomes 30. At full health the word is refused.
    // The word is case-sensitive, blanks around it don't matter, and text after the number is
    // ignored.
    const Case cases[] = {
        {"heal 25", 20.0f, true, 30.0f},
        {"heal 25", 30.0f, false, 30.0f},
        {"heal", 20.0f, false, 20.0f},
        {"heal lots", 20.0f, false, 20.0f},
        {"Heal 5", 20.0f, false, 20.0f},
        {"heal 5 and more", 20.0f, true, 25.0f},
        {"  heal\t5  ", 20.0f, true, 25.0f},
        {"heal -5", 20.0f, true, 20.0f},  // heals nothing and still answers true
        {"eat 5", 20.0f, false, 20.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        Actor a;
        content::Health& h = a.add_health(30.0f);
        // A blast sets the starting health; at 30 before, its amount is 0 and nothing is taken.
        h.damage(Damage{.kind = net_state::NameInterner::intern("blast"), .amount = 30.0f - c.left_before});
        EXPECT_EQ(h.use_item(c.word), c.answer);
        EXPECT_EQ(h.left(), c.left_after);
    }
    Actor dead;
    // Healing can't revive: once down, the word is refused.
    content::Health& d = dead.add_health(30.0f);
    d.damage(bullet(40.0f));
    EXPECT_FALSE(d.use_item("heal 10"));
}

TEST(Health, TheKeptPartSavesDeadAsFullAndLoadsAtLeastOnePercent) {
    Actor a;
    content::Health& h = a.add_health(30.0f);
    h.damage(bullet(40.0f));
    EXPECT_EQ(h.save()->value, nlohmann::json({{"left", 1.0f}}));
    struct Case {
        const char* name;
        nlohmann::json part;
        bool ok;
        float left;
    };
    // The part holds a fraction of the maximum, kept within 0.01 to 1: 0.5 x 30 = 15, 0.0001 is
    // raised to 0.01 and gives 0.3, 2.0 is cut to 1 and gives 30. A part that fails to load leaves
    // the health as it was, here the full 30.
    const Case cases[] = {
        {"half", {{"left", 0.5}}, true, 15.0f},
        {"tiny", {{"left", 0.0001}}, true, 0.3f},
        {"more than full", {{"left", 2.0}}, true, 30.0f},
        {"one-element array", nlohmann::json::array({0.5}), true, 15.0f},
        {"other keys ignored", {{"left", 0.5}, {"x", 1}}, true, 15.0f},
        {"no left", {{"right", 0.5}}, false, 30.0f},
        {"a number", 0.5, false, 30.0f},
        {"a text", {{"left", "half"}}, false, 30.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Actor b;
        content::Health& k = b.add_health(30.0f);
        const Status s = k.load(c.part);
        EXPECT_EQ(s.ok(), c.ok);
        EXPECT_NEAR(k.left(), c.left, 1e-5f);
    }
}

TEST(Health, BitsAndStateRoundTrip) {
    struct Case {
        float left;
        std::uint32_t sent;
        float read_back;
    };
    // Six bits hold the fraction in steps of 1/63: 10 / 30 x 63 = 21, and back 21 / 63 x 30 = 10.
    // Both cases fall on a whole step, so the tight tolerance below holds; other values would come
    // back rounded.
    for (const Case& c : {Case{30.0f, 63, 30.0f}, Case{10.0f, 21, 10.0f}}) {
        SCOPED_TRACE(c.left);
        Actor a;
        content::Health& h = a.add_health(30.0f);
        h.damage(Damage{.kind = net_state::NameInterner::intern("blast"), .amount = 30.0f - c.left});
        bits::BitWriter w;
        EXPECT_TRUE(h.write_bits(w));
        EXPECT_EQ(w.count(), 7u);
        bits::BitReader peek(w.bytes());
        EXPECT_EQ(*peek.read_bits(6), c.sent);
        Actor b;
        content::Health& copy = b.add_health(30.0f);
        bits::BitReader r(w.bytes());
        ASSERT_TRUE(copy.read_bits(r).ok());
        EXPECT_NEAR(copy.left(), c.read_back, 1e-4f);
    }
    Actor a;
    content::Health& h = a.add_health(30.0f);
    h.damage(bullet(40.0f));
    // One second down, so the state has a dead time to carry across to the copy.
    a.run(1.0f, 0.25f);
    net_state::NetWriter w;
    h.write_state(w);
    Actor b;
    content::Health& copy = b.add_health(30.0f);
    net_state::NetReader r(w.bytes());
    ASSERT_TRUE(copy.read_state(r).ok());
    EXPECT_EQ(copy.dead_time(), std::optional<float>(1.0f));
    // Each cut short of the full length, the empty one included, must fail with this message. A
    // read that succeeded would give the empty Error's text and fail the comparison.
    for (std::size_t n = 0; n < w.bytes().size(); ++n) {
        net_state::NetReader cut(std::span<const std::uint8_t>(w.bytes()).first(n));
        EXPECT_EQ(copy.read_state(cut).value_or(Error{}).text, "it ends too soon") << n;
    }
    std::vector<std::uint8_t> bad = w.bytes();
    // Byte 4 is where the state holds a true-or-false flag, and 2 is neither. Changing the order
    // or size of what is written before it moves the flag, and this index with it.
    bad[4] = 2;
    net_state::NetReader not_bool(bad);
    EXPECT_EQ(copy.read_state(not_bool).value_or(Error{}).text, "2 isn't true or false");
}

TEST(Health, ReloadKeepsTheFractionAndTheHitSoundPlays) {
    Actor a;
    content::Health& h = a.add_health(30.0f);
    h.damage(Damage{.kind = net_state::NameInterner::intern("blast"), .amount = 15.0f});
    // Doubling the maximum keeps the share, not the points: 15 of 30 is a half, so 30 of 60.
    const FieldValues more{{"health", PropValue(60.0f)}};
    h.reload_fields(FactoryContext(more, a.ground.get(), "walker_1", "Walker", a.host, Transform{}));
    EXPECT_EQ(h.left(), 30.0f);
    EXPECT_EQ(h.health_max(), 60.0f);

    h.damage(bullet(1.0f));
    std::vector<TickEvent> events;
    h.take_events(events);
    std::vector<ModuleOutput> out;
    PresentState memory;
    PresentContext ctx{.events = events, .state = &memory, .outputs = &out};
    h.present(ctx);
    // One output, from the bullet; the blast above left no event to play.
    ASSERT_EQ(out.size(), 1u);
    const auto* sound = std::get_if<ModuleOutput::Sound>(&out[0].command());
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->name, "hit_flesh");
    EXPECT_EQ(sound->cue.range, 70.0f);
    EXPECT_EQ(sound->cue.point, Vec3(1.0f, 1.0f, 0.0f));
}

}  // namespace
}  // namespace korvale
