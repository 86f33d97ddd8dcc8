// The turret and its guns, running over, blowing up and the wreck.

#include "vehicle_fixture.h"

#include "code/outputs.h"
#include "protocol/server_message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace korvale {
namespace {

using content::VehicleMovement;
using testing::VehicleRun;

// Takes the events gathered since the last call and keeps the shots. The other events are dropped
// with them, so a test that also needs those has to take the events itself. Called after each
// tick, it tells which tick a shot belongs to.
std::vector<TickEvent> shots_of(VehicleMovement& v) {
    std::vector<TickEvent> events;
    v.take_events(events);
    std::erase_if(events, [](const TickEvent& e) { return e.name.text() != "shot"; });
    return events;
}

// At 12 shots a second and 240 ticks a second, shots lie 240 / 12 = 20 ticks apart. At 100 a
// second and 60 ticks there are 1.67 shots for each tick, so some ticks must fire two; firing at
// most one a tick would lose 40 of the 100.
TEST(VehicleGuns, TheRateSetsTheTicksThatFireAndTheMuzzlesTakeTurns) {
    struct Case {
        const char* name;
        float fire_rate;
        float dt;
        int ticks;
        int shots;
        int gap;       // ticks between the second and the third shot
        int in_a_tick;  // the most shots of one tick
    };
    const Case cases[] = {
        {"12 a second at 240 steps", 12, 1.0f / 240.0f, 240, 12, 20, 1},
        {"100 a second at 60 steps", 100, 1.0f / 60.0f, 60, 100, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VehicleRun run;
        VehicleMovement& v = run.make(testing::buggy_fields({{"fire_rate", PropValue(c.fire_rate)}}));
        run.man_gun(Vec3(0.0f, 0.0f, 1.0f), true);
        std::vector<int> fired_at;
        std::vector<Vec3> origins;
        for (int t = 0; t < c.ticks; ++t) {
            run.step(c.dt);
            for (const TickEvent& e : shots_of(v)) {
                fired_at.push_back(t);
                // Brought back into the body's own space, so that the sign of x names the muzzle
                // wherever the vehicle stands and however it leans.
                origins.push_back(glm::inverse(content::vehicle::body_matrix(v.body())) * glm::vec4(e.point, 1.0f));
            }
        }
        // One shot more or less is allowed, because a shot due right at the end of the run may
        // fall on either side of it.
        EXPECT_NEAR(static_cast<int>(fired_at.size()), c.shots, 1);
        // The checks below read the first three shots, so the test has to stop here if there are
        // fewer.
        ASSERT_GE(fired_at.size(), 3u);
        EXPECT_EQ(fired_at[0], 0);
        EXPECT_EQ(fired_at[2] - fired_at[1], c.gap);
        int most = 0;
        // For each shot this counts the shots that share its tick; the largest count is the
        // busiest tick.
        for (const int t : fired_at) most = std::max(most, static_cast<int>(std::count(fired_at.begin(), fired_at.end(), t)));
        EXPECT_EQ(most, c.in_a_tick);
        // Muzzle.L (+X) then Muzzle.R, in turn.
        EXPECT_GT(origins[0].x, 0.0f);
        EXPECT_LT(origins[1].x, 0.0f);
        EXPECT_GT(origins[2].x, 0.0f);
    }
}

TEST(VehicleGuns, ShotsStrayWithinSpreadAndBloomAndAgreeForOneClassName) {
    // Fires straight ahead for the given time, then holds fire for 0.25 s. Returns the shot
    // directions, the bloom at the end of the burst and the bloom after the pause.
    auto fire = [](const std::string& class_name, float seconds) {
        VehicleRun run;
        run.class_name = class_name;
        VehicleMovement& v = run.make(testing::buggy_fields());
        run.man_gun(Vec3(0.0f, 0.0f, 1.0f), true);
        std::vector<Vec3> directions;
        const int ticks = static_cast<int>(std::lround(seconds * 60.0f));
        for (int t = 0; t < ticks; ++t) {
            run.step();
            for (const TickEvent& e : shots_of(v)) directions.push_back(e.direction);
        }
        // Read before the trigger is let go, since the ticks that follow shrink it.
        const float bloom = v.gun().bloom;
        run.man_gun(Vec3(0.0f, 0.0f, 1.0f), false);
        run.run(0.25f);
        return std::tuple(directions, bloom, v.gun().bloom);
    };
    // Two runs share a class name and the third differs only in that, so any difference in its
    // shots comes from the name.
    const auto [a, bloom, settled] = fire("Buggy", 2.0f);
    const auto [b, bloom_b, settled_b] = fire("Buggy", 2.0f);
    const auto [c, bloom_c, settled_c] = fire("Technical", 2.0f);
    ASSERT_EQ(a.size(), b.size());
    // Compared exactly: the stray has to repeat for the same name and the same shots, so it can't
    // draw on a clock or on random state shared between vehicles.
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], b[i]);
    EXPECT_NE(a[1], c[1]);
    const float degrees = 0.017453292f;
    // The first shot strays at most gun_spread; 24 shots bloom past the 4 degree cap.
    EXPECT_LE(std::acos(std::clamp(a[0].z, -1.0f, 1.0f)), 0.4f * degrees + 1e-4f);
    EXPECT_FLOAT_EQ(bloom, 4.0f * degrees);
    // The gunner aims along +Z, so the arc cosine of z is the angle off the aim. The clamp keeps a
    // z that rounds to just over 1 from giving NaN. The limit is spread plus full bloom, 0.4 + 4 =
    // 4.4 degrees.
    for (const Vec3& d : a) EXPECT_LE(std::acos(std::clamp(d.z, -1.0f, 1.0f)), 4.4f * degrees + 1e-4f);
    // 15 ticks at 0.1 degree each take off 1.5, which leaves 2.5 degrees.
    EXPECT_NEAR(settled, (4.0f - 6.0f * 0.25f) * degrees, 1e-4f);  // 6 degrees a second
}

TEST(VehicleGuns, AnUnmannedTurretTurnsBackToTheFront) {
    VehicleRun run;
    VehicleMovement& v = run.make(testing::buggy_fields());
    run.man_gun(Vec3(1.0f, 0.3f, 0.0f), false);  // to the left and up
    run.run(1.0f);
    // The aim lies along +X, a quarter turn from the front, so the yaw settles at pi / 2.
    EXPECT_NEAR(v.gun().turret_yaw, 1.5707963f, 0.02f);
    EXPECT_GT(v.gun().gun_pitch, 0.2f);
    ASSERT_TRUE(v.gun().aim_point);
    // Both seats are still listed but empty; this is how a tick is told that nobody mans the gun.
    run.riders = {std::nullopt, std::nullopt};
    run.step();
    // 140 degrees a second
    EXPECT_NEAR(v.gun().turret_yaw, 1.5707963f - 140.0f * 0.017453292f / 60.0f, 0.02f);
    EXPECT_FALSE(v.gun().aim_point);
    // The quarter turn takes 90 / 140 = 0.64 s, so one second is enough to arrive, and the turret
    // must then rest at the front without overshooting.
    run.run(1.0f);
    EXPECT_NEAR(v.gun().turret_yaw, 0.0f, 1e-5f);
    EXPECT_NEAR(v.gun().gun_pitch, 0.0f, 1e-5f);
}

TEST(VehicleGuns, RunningSomeoneOverCrushesThemOnceASecond) {
    VehicleRun run;
    VehicleMovement& v = run.make({});
    // A sphere 1.5 m ahead of the body's position, low enough to be driven over.
    run.add_actor(v.body().position + Vec3(0.0f, 0.4f, 1.5f));
    v.body_for_test().speed = 8.0f;
    std::vector<ModuleHit> hits;
    // 90 ticks are 1.5 s, long enough for the second hit after the cooldown and too short for a
    // third at 2 s.
    for (int t = 0; t < 90; ++t) {
        // Speed and position are set back before each tick. Otherwise the vehicle would slow down
        // or roll past, and the second hit would be missing or weaker.
        v.body_for_test().speed = 8.0f;
        v.body_for_test().position.z = 0.0f;  // it stays on them
        run.step();
        v.take_hits(hits);
    }
    ASSERT_EQ(hits.size(), 2u);  // at 0 s and after the 1 s cooldown
    EXPECT_EQ(hits[0].target, 1u);
    EXPECT_EQ(hits[0].damage.kind.text(), "crush");
    // Damage grows with the speed above 4 m/s: (8 - 4) x 6 = 24.
    EXPECT_NEAR(hits[0].damage.amount, (8.0f - 4.0f) * 6.0f, 0.3f);
    EXPECT_NEAR(hits[0].damage.direction.z, 1.0f, 1e-3f);
    // vehicles ignore crush hits
    EXPECT_EQ(v.damage(Damage{.kind = *net_state::Word::intern("crush"), .amount = 50.0f}), 0.0f);
}

TEST(VehicleGuns, AtNothingItBlowsUpHurtingWhatIsNearAndItsPartsFlyAndBounce) {
    // Near, middle and far. The amount is only held to a range, from a fifth of 40, which is 8, up
    // to the full 40, so the exact falloff may change without breaking this.
    for (const float distance : {0.5f, 5.0f, 7.9f}) {
        SCOPED_TRACE(distance);
        VehicleRun run;
        VehicleMovement& v = run.make(testing::buggy_fields({{"crew_damage", PropValue(15.0f)}}));
        run.add_actor(v.body().position + Vec3(distance, 0.5f, 0.0f));
        // Emptying the durability does nothing by itself; the next tick finds it at zero and turns
        // the vehicle into a wreck.
        v.durability_for_test().left = 0.0f;
        run.step();
        ASSERT_TRUE(v.is_down());
        std::vector<ModuleHit> hits;
        v.take_hits(hits);
        ASSERT_EQ(hits.size(), 1u);
        EXPECT_EQ(hits[0].damage.kind.text(), "blast");
        EXPECT_GE(hits[0].damage.amount, 0.2f * 40.0f);
        EXPECT_LE(hits[0].damage.amount, 40.0f);
        // The class still has its two seats, but a wreck offers none of them to sit in.
        EXPECT_TRUE(v.seat_list().size() == 2u);
        std::vector<Seat> seats;
        v.seats(seats);
        EXPECT_TRUE(seats.empty());
        // The crew's damage comes out through take_blast and not among the hits, which is why
        // there is exactly one hit above.
        const std::optional<Blast> crew = v.take_blast();
        ASSERT_TRUE(crew);
        EXPECT_FLOAT_EQ(crew->strength, 15.0f);
        const content::Wreck& wreck = *v.durability().wreck;
        ASSERT_EQ(wreck.parts.size(), 5u);  // four wheels and the turret
        EXPECT_EQ(wreck.parts[4].kind, 1);
        for (const content::VehicleWheel& w : v.body().wheels) EXPECT_FLOAT_EQ(w.tire.radius, 0.08f);
    }

    // A wheel part landing at 10 m/s bounces up at 3.5 m/s.
    VehicleRun run;
    VehicleMovement& v = run.make(testing::buggy_fields());
    v.durability_for_test().left = 0.0f;
    // The short tick keeps gravity's share small, 9.81 / 240 = 0.04 m/s, which the bounce below
    // has to include.
    run.step(1.0f / 240.0f);
    content::WreckPart& part = v.durability_for_test().wreck->parts[0];
    // Set aside from the vehicle and 1 cm above the ground. At 10 m/s the part falls about 4 cm in
    // one tick, so it lands within the next one.
    part.position = Vec3(20.0f, part.radius + 0.01f, 0.0f);
    part.velocity = Vec3(0.0f, -10.0f, 0.0f);
    run.step(1.0f / 240.0f);
    EXPECT_NEAR(v.durability().wreck->parts[0].velocity.y, 0.35f * (10.0f + 9.81f / 240.0f), 1e-3f);
    EXPECT_TRUE(v.durability().wreck->parts[0].flying);
    // Long enough for the burn to end and for the parts to lose their bounce and lie still.
    run.run(30.0f);
    for (const content::WreckPart& p : v.durability().wreck->parts) EXPECT_FALSE(p.flying);
    run.controls = {};
    EXPECT_TRUE(v.at_rest());  // the 20 s burn is over and nothing flies
}

TEST(VehicleGuns, DurabilityZeroCantBeHurtAndNoFightingSparesIt) {
    VehicleRun run;
    VehicleMovement& v = run.make({{"durability", PropValue(0.0f)}});
    // A durability of 0 stands for a vehicle that can't be hurt, not for one that is already dead:
    // hits and crashes take nothing, and ticking doesn't wreck it.
    EXPECT_EQ(v.take_damage(1000.0f), 0.0f);
    v.check_crash(Vec3(0.0f, 0.0f, 50.0f), 0.0f);
    run.run(1.0f);
    EXPECT_FALSE(v.is_down());
    EXPECT_FALSE(v.burning());
    NamedValues values;
    v.values(values);
    // The share left would be 0 / 0 here; it has to read as whole.
    EXPECT_FLOAT_EQ(values.get("durability_left"), 1.0f);

    VehicleRun spared;
    spared.no_fighting = true;
    VehicleMovement& s = spared.make({});
    s.durability_for_test().left = 0.0f;
    // The tick carries no_fighting into the vehicle, so it must run before the bullet below. It
    // also meets an empty durability and still must not blow up.
    spared.step();
    EXPECT_FALSE(s.is_down());
    EXPECT_EQ(s.damage(Damage{.kind = *net_state::Word::intern("bullet"), .amount = 5.0f}), 0.0f);
}

// A hit of the vehicle's own opens its damage screen: a bullet read against the gun's damage, a blast
// against its own amount; an event, or no screen, opens nothing.
TEST(VehicleGuns, ItsOwnHitsOpenTheDamageScreen) {
    struct Case {
        const char* name;
        const char* screen;
        const char* kind;  // empty: an event, not a hit
        float strength;    // the popup's amount over its reference
    };
    const Case cases[] = {
        {"a bullet", "DamageNumber", "bullet", 0.5f},
        {"a blast", "DamageNumber", "blast", 1.0f},
        {"an event", "DamageNumber", "", 0.0f},
        {"no screen", "", "bullet", 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VehicleRun run;
        VehicleMovement& v = run.make(
            testing::buggy_fields({{"gun_damage", PropValue(4.0f)}, {"damage_screen", PropValue(c.screen)}}));
        Happening happening;
        if (*c.kind)
            happening.body = Happening::Hit{.amount = 2.0f, .point = Vec3(1.0f, 2.0f, 3.0f),
                                            .kind = net_state::Word::intern(c.kind).value(), .taken = 2.0f};
        std::vector<ScreenPopup> popups;
        v.on_happening(happening, popups);
        // A strength of 0 in the table marks the cases that expect no popup. Otherwise it is the
        // amount over its reference: the bullet gives 2 / 4 = 0.5, the blast 2 / 2 = 1.
        if (c.strength == 0.0f) {
            EXPECT_TRUE(popups.empty());
            continue;
        }
        ASSERT_EQ(popups.size(), 1u);
        EXPECT_EQ(popups[0].screen, c.screen);
        EXPECT_FLOAT_EQ(popups[0].values.number("strength"), c.strength);
    }
}

}  // namespace
}  // namespace korvale
