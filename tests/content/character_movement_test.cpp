// The character's tick: jumping, stamina, sliding, walking backwards, head room, landings, death,
// steep ground and movers.

#include "character_fixture.h"

#include "code/actor_contact.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

namespace korvale {
namespace {

using content::CharacterMode;
using testing::Actor;

// The first tick turns a new press into a leap. After that, a key that stays down must not jump
// again at touchdown, while a key let go and pressed shortly before touchdown must. Both cases run
// 60 ticks in all, which is long enough to land once but too short to finish a second leap.
TEST(CharacterMovement, AJumpNeedsANewPressAndABufferedPressJumpsOnLanding) {
    struct Case {
        const char* name;
        bool press_before_landing;
        // Only selects the expected jump count, one for leaping and none for on_foot; the final
        // mode itself is not compared.
        CharacterMode after;
    };
    const Case cases[] = {
        {"held all along", false, CharacterMode::on_foot},
        {"pressed again 0.07 s before landing", true, CharacterMode::leaping},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Actor a;
        content::CharacterMovement& ch = a.add_character();
        a.controls.action = 1.0f;
        a.step();
        ASSERT_EQ(ch.data().mode, CharacterMode::leaping);
        // airtime 2 sqrt(2 x 17 x 1.1) / 17 = 0.72 s; a press 0.1 s before landing is still wanted
        int jumps = 0;
        for (int i = 1; i < 60; ++i) {
            // The buffered case lets go for ticks 1 to 36 and holds again from tick 37, a few
            // ticks before the landing at about tick 43. In the other case the action stays at the
            // 1.0 set before the loop.
            if (c.press_before_landing) a.controls.action = (i >= 37) ? 1.0f : 0.0f;
            const CharacterMode before = ch.data().mode;
            a.step();
            // Counts a jump only when a tick starts on foot and ends leaping, so the first leap is
            // not included, and the landing has to show as on_foot for at least one tick.
            jumps += before == CharacterMode::on_foot && ch.data().mode == CharacterMode::leaping;
        }
        EXPECT_EQ(jumps, c.after == CharacterMode::leaping ? 1 : 0);
    }
}

// The phases follow one stamina budget of 10: spend it all, wait out the delay, then recover past
// the quarter. Throttle and run stay held throughout, so recovery must work while the player still
// asks to run.
TEST(CharacterMovement, RunningSpendsStaminaOnlyAboveWalkingPaceAndWindsAtZero) {
    Actor a;
    content::CharacterMovement& ch = a.add_character({{"stamina", PropValue(10.0f)}});
    a.controls.throttle = 1.0f;
    a.step();  // from standing the pace is below 1.1 x walk_speed: nothing spent
    EXPECT_FLOAT_EQ(ch.data().stamina_left, 10.0f);
    a.controls.run = 1.0f;
    a.run(0.8f);  // 10 / 14 = 0.72 s of running
    EXPECT_TRUE(ch.data().winded);
    EXPECT_FLOAT_EQ(ch.data().stamina_left, 0.0f);
    // About 1.2 s after running began, so less than 0.7 s after the last spending: nothing has
    // come back yet.
    a.run(0.4f);
    EXPECT_NEAR(ch.data().pace, 3.0f, 0.01f);  // winded_speed, and winded running spends nothing
    // back 0.7 s after the last spending at 20 a second; winded until a quarter (2.5)
    EXPECT_TRUE(ch.data().winded);
    // Now roughly 0.85 s have passed since the last spending. The 0.15 s beyond the delay return
    // about 3 points at 20 a second, more than the 2.5 needed to stop being winded.
    a.run(0.4f);
    EXPECT_FALSE(ch.data().winded);

    // Without a stamina property, 5 s of running neither winds the character nor slows it from its
    // 5 m/s.
    Actor tireless;
    content::CharacterMovement& t = tireless.add_character();
    tireless.controls.throttle = tireless.controls.run = 1.0f;
    tireless.run(5.0f);
    EXPECT_FALSE(t.data().winded);
    EXPECT_NEAR(t.data().pace, 5.0f, 1e-4f);
}

TEST(CharacterMovement, ASlideStartsFastEnoughIsCappedBrakesAndEnds) {
    struct Case {
        const char* name;
        float run_speed;
        float throttle_in_slide;
        bool slides;
        // Speed on entering the slide, before any friction. It is higher than the run speed (5.0
        // gives 6.6) and limited to 16. The row that doesn't slide never uses it.
        float start_speed;
    };
    const Case cases[] = {
        {"from a run", 5.0f, 0.0f, true, 6.6f},
        {"too slow", 3.0f, 0.0f, false, 0.0f},
        {"capped at 16", 15.5f, 0.0f, true, 16.0f},
        {"braking", 5.0f, -1.0f, true, 6.6f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Actor a;
        content::CharacterMovement& ch = a.add_character({{"run_speed", PropValue(c.run_speed)}});
        a.controls.throttle = a.controls.run = 1.0f;
        // Two seconds bring the pace up to run_speed, so the slide check sees the full speed of
        // the row.
        a.run(2.0f);
        a.controls.held = a.controls.pressed = testing::action("crouch");
        a.step();
        EXPECT_EQ(ch.data().sliding, c.slides);
        if (!c.slides) continue;
        // The tick that starts the slide already applies one tick of friction: 6.6 - 3.4 / 60 =
        // 6.543. The throttle is still forward here, so even the braking row loses only the plain
        // friction.
        EXPECT_NEAR(ch.data().forward_speed, c.start_speed - 3.4f / 60.0f, 1e-3f);
        a.controls.throttle = c.throttle_in_slide;
        a.controls.run = 0.0f;
        // friction 3.4 m/s2 (+9 braking) until crouch_speed 1.3
        const float expected = (c.start_speed - 1.3f) / (c.throttle_in_slide < 0.0f ? 12.4f : 3.4f);
        float slid = 0.0f;
        // The 10 s limit keeps a slide that never ends from hanging the test. The tick that
        // started the slide isn't counted, which the tolerance of three ticks below absorbs.
        while (ch.data().sliding && slid < 10.0f) {
            a.step();
            slid += 1.0f / 60.0f;
        }
        EXPECT_NEAR(slid, expected, 0.05f);
        // Crouch is still held, so the slide ends in a crouch and not standing.
        EXPECT_TRUE(ch.data().crouching);
    }
    // Letting go of crouch ends the slide in the next tick, although the speed is still far above
    // the 1.3 m/s at which friction would end it.
    Actor released;
    content::CharacterMovement& r = released.add_character();
    released.controls.throttle = released.controls.run = 1.0f;
    released.run(2.0f);
    released.controls.held = released.controls.pressed = testing::action("crouch");
    released.step();
    ASSERT_TRUE(r.data().sliding);
    released.controls.held = 0;
    released.step();
    EXPECT_FALSE(r.data().sliding);
}

TEST(CharacterMovement, WalkingBackwardsUsesBackSpeedAndKeepsFacingTheLook) {
    Actor a;
    content::CharacterMovement& ch = a.add_character();
    a.controls.aim_direction = Vec3(0.0f, 0.0f, 1.0f);
    a.controls.throttle = -1.0f;
    a.controls.run = 1.0f;
    a.run(1.0f);
    // Run is held as well, yet the speed stays at 1 m/s backwards: running has no effect in this
    // direction.
    EXPECT_NEAR(ch.data().forward_speed, -1.0f, 1e-3f);
    EXPECT_NEAR(ch.data().yaw, 0.0f, 1e-4f);
    // Close to 1 m in one second, with some room for getting up to speed.
    EXPECT_LT(ch.data().position.z, -0.8f);
}

TEST(CharacterMovement, UnderALowCeilingItStaysCrouchedAndCannotJump) {
    Actor a;
    a.solids.push_back(testing::box_at(Vec3(0.0f, 1.6f, 0.0f), Vec3(3.0f, 0.3f, 3.0f)));  // from 1.3 m up
    content::CharacterMovement& ch = a.add_character();
    a.controls.held = a.controls.pressed = testing::action("crouch");
    a.run(0.5f);
    ASSERT_TRUE(ch.data().crouching);
    // Crouch is no longer asked for; from here only the box, whose underside is at 1.6 - 0.3 = 1.3
    // m, keeps the character down.
    a.controls.held = 0;
    a.run(0.5f);
    EXPECT_TRUE(ch.data().crouching);
    EXPECT_FLOAT_EQ(ch.data().stance, 1.0f);
    a.controls.action = 1.0f;
    a.step();
    EXPECT_EQ(ch.data().mode, CharacterMode::on_foot);
}

TEST(CharacterMovement, AHardLandingTumblesUntilTheGraphLeavesItsTumblingStates) {
    Actor a;
    content::CharacterMovement& ch = a.add_character();
    ch.place_at(Vec3(0.0f, 10.0f, 0.0f), 0.0f);
    int tumbling = 0;
    std::string tag_before = {};
    // Stops at the first tick back on foot, but only after a tumble was seen, so an on_foot tick
    // before the impact can't end the loop early. 300 ticks bound it if the tumble never comes or
    // never ends.
    for (int i = 0; i < 300 && !(tumbling > 0 && ch.data().mode == CharacterMode::on_foot); ++i) {
        // Read before the step, so after the loop it holds the tag that the last tick, the one
        // that stood up, started with.
        tag_before = std::string(ch.state_tag());
        a.step();
        tumbling += ch.data().mode == CharacterMode::tumbling;
    }
    EXPECT_NEAR(tumbling, 31, 2);  // the graph's 0.5 s tumble
    EXPECT_EQ(tag_before, "");     // it stood up in the tick after the graph left "tumbling"
    EXPECT_EQ(ch.data().mode, CharacterMode::on_foot);
    EXPECT_FLOAT_EQ(ch.data().position.y, 0.0f);

    // The fall takes sqrt(2 / 17) = 0.34 s, about 21 ticks, so the 60 ticks cover the landing and
    // what follows it.
    Actor soft;  // 1 m: 5.8 m/s, below hard_landing
    content::CharacterMovement& s = soft.add_character();
    s.place_at(Vec3(0.0f, 1.0f, 0.0f), 0.0f);
    for (int i = 0; i < 60; ++i) {
        soft.step();
        EXPECT_NE(s.data().mode, CharacterMode::tumbling);
    }
    EXPECT_EQ(s.data().mode, CharacterMode::on_foot);
}

TEST(CharacterMovement, DeadItTakesNoControlsAndStandsUpAtItsSpawnPlace) {
    Actor a;
    a.placement.location = Vec3(3.0f, 0.0f, 4.0f);
    content::CharacterMovement& ch = a.add_character();
    content::Health& health = a.add_health(30.0f, 3.0f);
    a.controls.throttle = 1.0f;
    // Walks more than 1 m away from the spawn place, so that returning there can be told apart
    // from getting up on the spot.
    a.run(1.0f);
    ASSERT_GT(ch.data().position.z, 5.0f);
    health.damage(Damage{.kind = net_state::NameInterner::intern("blast"), .amount = 50.0f});
    a.step();
    EXPECT_TRUE(ch.data().dead);
    EXPECT_EQ(ch.data().mode, CharacterMode::dead);
    const Vec3 lying = ch.data().position;
    // The throttle is still forward; an unchanged position shows that the dead character ignores
    // it.
    a.run(2.0f);
    EXPECT_EQ(ch.data().position, lying);
    EXPECT_FALSE(ch.can_ride());
    // Together 3.1 s after death, just past the 3.0 given to add_health, while the check at 2 s
    // was still before it.
    a.run(1.1f);
    EXPECT_FALSE(ch.data().dead);
    EXPECT_EQ(ch.data().mode, CharacterMode::on_foot);
    EXPECT_NEAR(ch.data().position.x, 3.0f, 0.05f);
    // The throttle was never released, so the character walks on from z = 4 as soon as it is up;
    // hence a limit and not an exact place.
    EXPECT_LT(ch.data().position.z, 4.2f);
}

TEST(CharacterMovement, SteepGroundStopsClimbingAndJumpingButNotGoingAcrossOrDown) {
    struct Case {
        const char* name;
        float yaw;  // height grows along +x
        bool moves;
    };
    const float half_pi = std::numbers::pi_v<float> / 2.0f;
    const Case cases[] = {{"up", half_pi, false}, {"down", -half_pi, true}, {"across", 0.0f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Actor a;
        a.ground = testing::sloped_ground(1.5f);  // 56 degrees
        content::CharacterMovement& ch = a.add_character();
        ch.place_at(Vec3(0.0f, 0.0f, 0.0f), c.yaw);
        // The look points the same way as the body, so the forward throttle drives straight along
        // the row's yaw.
        a.controls.aim_direction = Vec3(std::sin(c.yaw), 0.0f, std::cos(c.yaw));
        a.controls.throttle = 1.0f;
        a.run(1.0f);
        const Vec3 p = ch.data().position;
        const float moved = std::sqrt(p.x * p.x + p.z * p.z);
        if (c.moves) {
            EXPECT_GT(moved, 0.5f);
        } else {
            // Only the climb along +x is limited here; slipping back down would also pass.
            EXPECT_LT(p.x, 0.1f);
        }
    }
    Actor jumper;
    jumper.ground = testing::sloped_ground(1.5f);
    content::CharacterMovement& j = jumper.add_character();
    jumper.controls.action = 1.0f;
    jumper.step();
    EXPECT_NE(j.data().mode, CharacterMode::leaping);
}

TEST(CharacterMovement, AHeavyMoverThrowsItAndALightOnePushesItByTheMassShare) {
    // The box's near face is at x = 0.6 - 0.5 = 0.1, on the +x side of the character, so the way
    // out of it is towards -x.
    const Solid side = testing::box_at(Vec3(0.6f, 1.0f, 0.0f), Vec3(0.5f, 1.0f, 0.5f));  // 0.25 m deep
    {
        Actor a;
        content::CharacterMovement& ch = a.add_character();
        // Called directly, without a tick: the throw has to be visible in mode and velocity as
        // soon as the call returns.
        ch.nearby_solids({ActorContact{.solid = side, .mass = 1000.0f, .velocity = Vec3(-10.0f, 0.0f, 0.0f)}});
        EXPECT_EQ(ch.data().mode, CharacterMode::airborne);
        EXPECT_GT(ch.data().velocity.y, 1.0f);
        EXPECT_LT(ch.data().velocity.x, -5.0f);
    }
    {
        Actor a;
        content::CharacterMovement& ch = a.add_character();
        ch.nearby_solids({ActorContact{.solid = side, .mass = 30.0f, .velocity = Vec3(0.0f)}});
        EXPECT_EQ(ch.data().mode, CharacterMode::on_foot);
        // The push is the depth times the mover's share of the total mass: 30 / (30 + 90) = 0.25,
        // so 0.0625 m of the 0.25 m, and the character stays on its feet.
        EXPECT_NEAR(ch.data().position.x, -0.25f * 30.0f / 120.0f, 1e-3f);
    }
    // An infinite mass takes the whole share. Dividing infinity by infinity would give NaN, so
    // this case can't come from the plain quotient.
    EXPECT_FLOAT_EQ(content::character::mass_share(INFINITY, 90.0f), 1.0f);
    EXPECT_FLOAT_EQ(content::character::mass_share(90.0f, INFINITY), 0.0f);
}

}  // namespace
}  // namespace korvale
