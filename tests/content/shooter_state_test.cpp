// The Shooter's state and presentation: the full state and its cuts, the GunSpec limits on a peer's
// state, the compact bit on a copy, the kept part, the HUD values, tracers, sounds and effects.

#include "shooter_fixture.h"

#include "bits/bits.h"
#include "code/outputs.h"
#include "code/saved_part.h"
#include "net_state/net_reader.h"
#include "net_state/net_writer.h"
#include "protocol/server_message.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace korvale {
namespace {

using net_state::NetReader;
using net_state::NetWriter;
using testing::Range;

// These tests drive a Range through its fixture controls, then compare what its Shooter holds,
// writes and presents. For the state tests a busy Shooter is written to bytes and read into a
// second Range, so nothing but those bytes links the two. Other tests set fields through data()
// after the ticks, because a further step could change them again. The presentation tests call
// present, values, texts and on_happening directly and look at what they put out. The shared aim
// point lies 30 m in front of the walker at a height of 1.4 m.
const Vec3 ahead(0.0f, 1.4f, 30.0f);

// A default NetWriter gives the full state. Returning plain bytes lets a test compare two states
// whole, cut them short or overwrite one byte.
std::vector<std::uint8_t> state_of(const content::Shooter& s) {
    NetWriter w;
    s.write_state(w);
    return w.bytes();
}

// A Shooter that has fired, been hit back at and judged a shot: every optional row is present.
Range busy_range() {
    Range r;
    // The gun has to be up before fire is held, so that the 0.3 s, 18 steps of 1/60 s, produce
    // shots and a spray.
    r.raise_at(ahead);
    r.a.controls.fire = 1;
    r.run(0.3f);
    // These fields are written last and no step follows, so the countdown stays at 1.25 s and the
    // override stays set until the caller writes the state.
    content::ShooterData& d = r.shooter->data();
    d.last_client_shot = content::AcceptedShot{.time = 12.5, .serial = 77};
    d.origin_override = Vec3(1.0f, 2.0f, 3.0f);
    d.reloading = true;
    d.reload_left = 1.25f;
    // A second gun beside the rifle makes the loaded list longer than one entry, which the round
    // trip and the kept part both rely on.
    d.set_rounds("Pistol", 4);
    return r;
}

TEST(ShooterState, RoundTripsWithAndWithoutAGunAndSaysWhyACutOneFails) {
    for (const bool armed : {true, false}) {
        SCOPED_TRACE(armed ? "with a gun" : "without a gun");
        Range r = busy_range();
        if (!armed) {
            r.wielding = false;
            // One tick with nothing wielded lets the Shooter itself drop the gun, instead of the
            // test clearing the field.
            r.step();
        }
        const std::vector<std::uint8_t> bytes = state_of(*r.shooter);
        Range copy;
        NetReader reader(bytes);
        ASSERT_TRUE(copy.shooter->read_state(reader).ok());
        EXPECT_EQ(reader.remaining(), 0u);
        // Writing the copy again and comparing bytes also covers the fields that the checks below
        // don't name.
        EXPECT_EQ(state_of(*copy.shooter), bytes);
        EXPECT_EQ(copy.shooter->data().gun, r.shooter->data().gun);
        EXPECT_EQ(copy.shooter->data().loaded, r.shooter->data().loaded);
        EXPECT_EQ(copy.shooter->data().last_client_shot, r.shooter->data().last_client_shot);
        EXPECT_EQ(copy.shooter->data().spray, r.shooter->data().spray);

        std::set<std::string> texts;
        // The cuts run from no bytes at all to one byte short, and each must be refused. A fresh
        // Range per cut keeps one failed read from affecting the next.
        for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
            Range fresh;
            NetReader short_reader(std::span<const std::uint8_t>(bytes.data(), cut));
            const Status read = fresh.shooter->read_state(short_reader);
            ASSERT_TRUE(read.failed()) << cut;
            // A list's message goes on with details that depend on the cut, so it is shortened to
            // its common start before it enters the set.
            texts.insert(read->text.starts_with("a list of ") ? "a list of" : read->text);
        }
        // Comparing whole sets checks two things: no other message turned up, and both of these
        // did.
        EXPECT_EQ(texts, (std::set<std::string>{"a list of", "it ends too soon"}));
    }
    {
        SCOPED_TRACE("a flag that isn't one, a name that is no word");
        std::vector<std::uint8_t> bytes = state_of(*busy_range().shooter);
        // The state opens with a flag, which may only be 0 or 1.
        bytes[0] = 2;
        Range fresh;
        NetReader reader(bytes);
        EXPECT_EQ(fresh.shooter->read_state(reader), Error{"2 isn't true or false"});

        std::vector<std::uint8_t> odd_word = state_of(*busy_range().shooter);
        // Names travel as plain text, so the bytes can be searched for one. Replacing its first
        // character keeps the length right, and the read then fails on the character and not on
        // the size.
        const std::string ammo = "Ammo9mm";
        const auto at = std::search(odd_word.begin(), odd_word.end(), ammo.begin(), ammo.end());
        ASSERT_NE(at, odd_word.end());
        *at = 0x01;  // a control character: no name it can take from outside
        NetReader word_reader(odd_word);
        const Status read = fresh.shooter->read_state(word_reader);
        ASSERT_TRUE(read.failed());
        EXPECT_TRUE(read->text.starts_with("a word it can't take: ")) << read->text;
    }
}

TEST(ShooterState, APeersGunIsBroughtWithinTheLimitsOfABuiltOne) {
    Range r = busy_range();
    // This is a copy, taken before the reference below starts changing the same gun.
    const content::GunSpec built = *r.shooter->data().gun;
    content::GunSpec& gun = *r.shooter->data().gun;
    gun.fire_rate = 0.0f;
    gun.falloff_start = 20.0f;
    // With start and end both at 20 m the falloff has no width. The read moves the end to 20.01 m,
    // so there is a distance to divide by.
    gun.falloff_end = 20.0f;
    gun.falloff_min = std::numeric_limits<float>::quiet_NaN();
    gun.magazine = 0;
    const std::vector<std::uint8_t> bytes = state_of(*r.shooter);
    Range copy;
    NetReader reader(bytes);
    ASSERT_TRUE(copy.shooter->read_state(reader).ok());
    const content::GunSpec& read = *copy.shooter->data().gun;
    // The limits seen here are 0.1 for the fire rate, 0.01 m between the falloff distances and one
    // round for the magazine. Not a number becomes 0.
    EXPECT_EQ(read.fire_rate, 0.1f);
    EXPECT_EQ(read.falloff_end, 20.01f);
    EXPECT_EQ(read.falloff_min, 0.0f);
    EXPECT_EQ(read.magazine, 1u);

    // A second busy Range holds the same rifle fields, so its gun can be compared with the one
    // saved before the edits.
    Range plain = busy_range();
    const std::vector<std::uint8_t> unchanged = state_of(*plain.shooter);
    Range other;
    NetReader again(unchanged);
    ASSERT_TRUE(other.shooter->read_state(again).ok());
    EXPECT_EQ(*other.shooter->data().gun, built);  // values within the limits stay as they were

    // The copy fires with the mended gun and divides by nothing.
    copy.shooter->data().gun = read;
    copy.raise_at(ahead);
    // The box reaches from the ground to 4 m, so it stands across the line to the aim point at 1.4
    // m.
    copy.add_target(Vec3(0.0f, 0.0f, 20.0f), Vec3(0.3f, 2.0f, 0.3f));
    copy.a.controls.fire = 1;
    copy.run(0.5f);
    for (const ModuleHit& hit : copy.hits) EXPECT_TRUE(std::isfinite(hit.damage.amount));
}

TEST(ShooterState, TheCompactBitFinishesAReloadOnACopyThatNeverTakesRounds) {
    Range copy({}, {}, 100);
    copy.raise_at(ahead);
    copy.shooter->data().set_rounds("Rifle", 5);
    // Raising the gun already filled a magazine from the inventory. Dropping that record makes the
    // later check on taken count the reload alone.
    copy.clear_taken();
    bits::BitWriter on;
    on.write_flag(true);
    bits::BitReader reading(on.bytes());
    ASSERT_TRUE(copy.shooter->read_bits(reading).ok());
    EXPECT_TRUE(copy.shooter->data().reloading);
    // The bit carries no time, so the copy starts from the rifle's full 2.4 s.
    EXPECT_FLOAT_EQ(copy.shooter->data().reload_left, 2.4f);
    copy.run(3.0f);  // its own countdown runs out too: it takes nothing
    bits::BitWriter off;
    off.write_flag(false);
    bits::BitReader finished(off.bytes());
    // Going from true to false is what finishes the reload: the magazine goes from 5 to 32.
    ASSERT_TRUE(copy.shooter->read_bits(finished).ok());
    EXPECT_FALSE(copy.shooter->data().reloading);
    EXPECT_EQ(copy.loaded(), 32u);
    EXPECT_TRUE(copy.taken.empty());
    // Of 100 rounds, 32 went into the first magazine. The 27 that the reload added are not taken
    // here, so 68 remain.
    EXPECT_EQ(copy.rounds_carried(), 100u - 32u);

    bits::BitWriter w;
    EXPECT_TRUE(copy.shooter->write_bits(w));
    EXPECT_EQ(w.count(), 1u);
}

TEST(ShooterState, TheKeptPartCarriesTheMagazines) {
    Range r = busy_range();
    const std::optional<SavedPart> saved = r.shooter->save();
    ASSERT_TRUE(saved);
    // The rifle's count is read from the Shooter because it depends on how many shots the 0.3 s of
    // fire allowed.
    EXPECT_EQ(saved->value, nlohmann::json::parse(R"({"loaded": {"Pistol": 4, "Rifle": )" +
                                                  std::to_string(r.loaded()) + "}}"));
    Range fresh;
    ASSERT_TRUE(fresh.shooter->load(saved->value).ok());
    EXPECT_EQ(fresh.shooter->data().rounds_of("Pistol"), 4u);
    EXPECT_EQ(fresh.loaded(), r.loaded());
    // A list holding one map of rounds loads as well. It replaces what was there, so the Pistol's
    // entry is gone afterwards.
    ASSERT_TRUE(fresh.shooter->load(nlohmann::json::parse(R"([{"Rifle": 3}])")).ok());
    EXPECT_EQ(fresh.shooter->data().loaded, (std::vector<content::LoadedGun>{{.gun = "Rifle", .rounds = 3}}));

    EXPECT_EQ(fresh.shooter->load(nlohmann::json{{"left", 1}}), Error{"no \"loaded\" in the kept shooter"});
    EXPECT_EQ(fresh.shooter->load(nlohmann::json::parse(R"({"loaded": {"Rifle": -1}})")),
              Error{"the kept shooter's rounds of 'Rifle' aren't a count"});
    EXPECT_EQ(fresh.loaded(), 3u);  // a part that doesn't load changes nothing
}

TEST(ShooterPresentation, TracersValuesAndTheGunText) {
    // At 3 every third shot is a tracer, and at 0 none is.
    for (const std::uint32_t every : {3u, 0u}) {
        SCOPED_TRACE(every);
        Range r({{"fire_rate", PropValue(100.0f)}}, {{"tracer_every", PropValue(static_cast<float>(every))}});
        r.raise_at(ahead);
        r.a.controls.fire = 1;
        while (r.events.size() < 9) r.step();
        for (std::size_t i = 0; i < 9; ++i) {
            const bool tracer = every == 3 && (i + 1) % 3 == 0;  // serials 3, 6, 9 after the round
            EXPECT_EQ(r.events[i].amount, tracer ? 1.0f : 0.0f) << i;
            EXPECT_EQ(r.events[i].name.text(), "shot");
        }
    }

    Range r;
    Values texts;
    r.shooter->texts(texts);
    // Without a gun the text is present but empty, so an earlier description doesn't linger.
    EXPECT_EQ(texts.text("gun"), std::optional<std::string>(""));
    r.raise_at(ahead);
    r.shooter->texts(texts);
    EXPECT_EQ(texts.text("gun"), std::optional<std::string>("A short rifle."));
    r.shooter->data().set_rounds("Rifle", 10);
    // The press is set right before the step because step() clears it at its end.
    r.a.controls.pressed = testing::action("reload");
    r.step();
    // With the step above this makes 72 ticks, 1.2 s of the 2.4 s reload, hence 0.5 below. The
    // ammo still reads 10, as the rounds arrive at the end.
    r.run(1.2f - 1.0f / 60.0f);
    NamedValues v;
    r.shooter->values(v);
    EXPECT_NEAR(v.get("reloading"), 0.5f, 1e-4f);
    EXPECT_EQ(v.get("armed"), 1.0f);
    EXPECT_EQ(v.get("ammo"), 10.0f);
    EXPECT_EQ(v.get("magazine"), 32.0f);
    EXPECT_EQ(v.get("aiming"), 1.0f);
    EXPECT_EQ(v.get("spray"), 1.0f);
    EXPECT_EQ(v.get("spray_aim_z"), ahead.z);

    // A reload time of 0 leaves no length to take a fraction of, and the value must then read 0.
    Range instant({{"reload_time", PropValue(0.0f)}});
    instant.step();
    instant.shooter->data().reloading = true;
    NamedValues none;
    instant.shooter->values(none);
    EXPECT_EQ(none.get("reloading"), 0.0f);
}

std::shared_ptr<grid::Ground> coloured_ground() {
    std::shared_ptr<grid::Ground> ground = testing::sloped_ground(0.0f);
    ground->surface_columns = ground->surface_rows = 25;
    ground->surface_cell_origin = Vec2(-50.0f, -50.0f);
    // The low byte is red, then green, then blue: 0x80, 0x40 and 0x20. The top byte holds the
    // surface number, here the one for no named surface.
    ground->surface_cells.assign(25 * 25, 0x00204080u | (std::uint32_t{grid::surface_none_named} << 24));
    return ground;
}

std::vector<std::string> sounds_of(const std::vector<ModuleOutput>& out) {
    std::vector<std::string> names;
    for (const ModuleOutput& o : out)
        if (const auto* s = std::get_if<ModuleOutput::Sound>(&o.command())) names.push_back(s->name);
    return names;
}

TEST(ShooterPresentation, MagazineSoundsOnceAndTheHitTintNearTheGround) {
    FieldValues effects{{"hit_effect", PropValue("Dust")}};
    Range r({}, effects);
    r.raise_at(ahead);
    r.shooter->data().set_rounds("Rifle", 10);
    // The same memory goes into each present call, which lets a sound play once in a reload that
    // spans many frames.
    PresentState memory;
    std::vector<std::string> heard;
    // The reload starts at step 10 and takes 144 steps, so 200 steps run well past its end.
    for (int i = 0; i < 200; ++i) {
        if (i == 10) r.a.controls.pressed = testing::action("reload");
        r.step();
        std::vector<ModuleOutput> out;
        PresentContext ctx{.state = &memory, .outputs = &out};
        r.shooter->present(ctx);
        for (std::string& s : sounds_of(out)) heard.push_back(std::move(s));
    }
    EXPECT_EQ(heard, (std::vector<std::string>{"smg_mag_out", "smg_mag_in"}));

    Range unheld;
    unheld.wielding = true;
    unheld.shooter->data().reloading = true;
    std::vector<ModuleOutput> quiet;
    PresentState fresh;
    PresentContext none{.state = &fresh, .outputs = &quiet};
    unheld.shooter->present(none);  // no gun transform: no magazine sound
    EXPECT_TRUE(quiet.empty());

    const std::shared_ptr<grid::Ground> ground = coloured_ground();
    // A hit 0.39 m above the ground still takes the ground's colour, while one at 1 m stays white.
    for (const auto& [height, tinted] : {std::pair{0.0f, true}, {0.39f, true}, {1.0f, false}}) {
        SCOPED_TRACE(height);
        const TickEvent shot{.name = net_state::NameInterner::intern("shot"),
                             .second_place = std::pair{Vec3(3.0f, height, 5.0f), Vec3(0.0f, 1.0f, 0.0f)},
                             .point = Vec3(0.0f, 1.4f, 0.0f),
                             .direction = Vec3(0.0f, 0.0f, 1.0f),
                             .amount = 0.0f};
        std::vector<ModuleOutput> out;
        PresentContext ctx{.events = std::span(&shot, 1), .state = &memory, .outputs = &out, .ground = ground.get()};
        r.shooter->present(ctx);
        EXPECT_EQ(sounds_of(out), (std::vector<std::string>{"smg_shot", "hit_sand"}));
        const ModuleOutput::BurstEffect* hit = nullptr;
        // The pointer is overwritten for each output, so it is non-null at the end only if the
        // last output is the burst.
        for (const ModuleOutput& o : out) hit = std::get_if<ModuleOutput::BurstEffect>(&o.command());
        ASSERT_NE(hit, nullptr);
        const Vec3 expected = tinted ? Vec3(0x80, 0x40, 0x20) / 255.0f : Vec3(1.0f);
        EXPECT_NEAR(hit->spawn.tint.x, expected.x, 1e-6f);
        EXPECT_NEAR(hit->spawn.tint.z, expected.z, 1e-6f);
    }
}

TEST(ShooterPresentation, TheCameraOffsetsWhileAimingAndTheDamagePopupOfAHit) {
    Range r({}, {{"damage_screen", PropValue("DamageNumber")}, {"camera_up", PropValue(1.6f)}});
    r.step();
    // Without aiming there is no offset, so both calls return nothing.
    EXPECT_FALSE(r.shooter->aim_camera_point());
    EXPECT_FALSE(r.shooter->aim_camera_pivot());
    r.raise_at(ahead);
    // The height is the camera_up given above. The other numbers are the Shooter's defaults.
    EXPECT_EQ(r.shooter->aim_camera_point(), std::optional<Vec3>(Vec3(0.9f, 1.6f, 1.5f)));
    EXPECT_EQ(r.shooter->aim_camera_pivot(), std::optional<Vec3>(Vec3(0.35f, 1.6f, 0.5f)));

    std::vector<ScreenPopup> popups;
    Happening event;
    r.shooter->on_happening(event, popups);
    EXPECT_TRUE(popups.empty());  // an event carries no hit
    Happening hit{.body = Happening::Hit{.amount = 3.5f, .point = Vec3(1.0f, 2.0f, 3.0f), .taken = 3.5f, .serial = 2}};
    r.shooter->on_happening(hit, popups);
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups[0].screen, "DamageNumber");
    EXPECT_FLOAT_EQ(popups[0].values.number("strength"), 0.5f);  // half of the rifle's 7 a round
    EXPECT_EQ(popups[0].values.point("at"), std::optional<Vec3>(Vec3(1.0f, 2.0f, 3.0f)));

    r.a.controls.fire = 1;
    r.run(0.2f);
    r.shooter->respawn_reset();
    EXPECT_EQ(r.shooter->data().raise, 0.0f);
    EXPECT_EQ(r.shooter->data().burst, 0u);
    EXPECT_EQ(r.shooter->data().recoil_pending, Vec2(0.0f));
    // Shots have been collected since the Range was built, so 32 less their number is what the
    // first magazine still holds.
    EXPECT_EQ(r.loaded(), 32u - static_cast<std::uint32_t>(r.shots.size()));  // the magazine is kept
}

}  // namespace
}  // namespace korvale
