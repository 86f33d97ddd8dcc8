// The sand sailer stepped through time: the polar, coasting, a beam reach and its booster charge, the
// sail let fly, running dead downwind, turning, the skis' grip, the booster's burn and top speed, the
// wing roll in flight, the floor and the contact shares.

#include "sailer_fixture.h"

#include "physics/solid.h"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace korvale {
namespace {

using content::SailBody;
using content::SailMovement;
using testing::SailWorld;

constexpr float pi = std::numbers::pi_v<float>;
constexpr float deg = pi / 180.0f;
constexpr float dt = 1.0f / 60.0f;

// A wind of `speed` m/s whose true angle off the bow of a sailer facing +Z is `angle` radians, the
// air coming from its right (it blows towards +X, the float's side).
void blow_off_bow(SailWorld& w, float angle, float speed) {
    w.blow(pi - angle, speed);
}

Vec3 origin_of(const SailMovement& s) {
    return content::sail::offset_point(s.body());
}

// A sailer facing +Z on flat sand, settled on its skis in still air.
SailMovement& settled(SailWorld& w, FieldValues extra = {}) {
    SailMovement& s = w.add(testing::sailer_fields(std::move(extra)));
    w.run(2.0f);
    return s;
}

TEST(SailPolar, LooksUpTheSpeedRatioByTheTrueWindAngle) {
    struct Case {
        float degrees;
        float ratio;
    };
    const Case cases[] = {
        {-20, 0},  {0, 0},        {29, 0},    {30, 0},   {35, 0.35f}, {40, 0.7f},  {42.5f, 0.8f},
        {90, 1.4f}, {105, 1.45f}, {112.5f, 1.4f}, {150, 0.9f}, {180, 0.5f}, {240, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.degrees);
        EXPECT_NEAR(content::sail::polar_ratio(c.degrees * deg), c.ratio, 1e-4f);
    }
}

TEST(SailMovement, DeadAheadItCoastsToRestUncharged) {
    SailWorld w;
    SailMovement& s = settled(w);
    s.body_for_test().velocity = Vec3(0.0f, 0.0f, 6.0f);
    blow_off_bow(w, 0.0f, 10.0f);
    float last = s.forward_speed();
    for (int i = 0; i < 60 * 40; ++i) {
        w.step();
        // nothing drives it: while it still runs forward it only slows
        if (last > 0.05f) {
            ASSERT_LE(s.forward_speed(), last + 1e-4f) << "the sail drove it at step " << i;
        }
        last = s.forward_speed();
        ASSERT_FALSE(s.body().charging);
    }
    // stopped; the headwind on the hull at most creeps it back against the ski friction
    EXPECT_LT(s.forward_speed(), 0.01f);
    EXPECT_GT(s.forward_speed(), -0.15f);
    EXPECT_EQ(s.body().charge, 0.0f);
    EXPECT_EQ(s.body().belly, 0.0f);
    // the boom sits clamped at the apparent wind's angle, dead ahead
    EXPECT_NEAR(s.body().boom, 0.0f, 0.02f);
}

TEST(SailMovement, ABeamReachDrivesTowardsThePolarSpeedAndFillsTheBooster) {
    SailWorld w;
    SailMovement& s = settled(w);
    blow_off_bow(w, 105.0f * deg, 10.0f);
    float charging_from = -1.0f, full_at = -1.0f;
    for (int i = 1; i <= 60 * 60; ++i) {
        w.step();
        const float t = static_cast<float>(i) * dt;
        if (charging_from < 0.0f && std::fabs(s.forward_speed()) > 3.0f) charging_from = t;
        if (full_at < 0.0f && s.body().charge >= 1.0f) full_at = t;
    }
    // 1.45 x the wind, less what the trim and the drags keep off it
    EXPECT_NEAR(s.forward_speed(), 14.5f, 0.3f);
    EXPECT_LT(s.forward_speed(), 14.5f + 1e-3f);
    ASSERT_GT(charging_from, 0.0f);
    ASSERT_GT(full_at, 0.0f);
    EXPECT_NEAR(full_at - charging_from, 18.0f, 0.1f);
    EXPECT_TRUE(s.body().boost_ready);
    EXPECT_GT(s.body().belly, 0.9f);
    EXPECT_NEAR(s.body().luff, 0.0f, 1e-3f);
    // the boom is out to the float's side, downwind of the mast
    EXPECT_GT(s.body().boom, 0.1f);
    // the polar scale scales the target speed
    SailWorld slow;
    SailMovement& half = settled(slow, {{"polar_scale", PropValue(0.5f)}});
    blow_off_bow(slow, 105.0f * deg, 10.0f);
    slow.run(60.0f);
    EXPECT_NEAR(half.forward_speed(), 7.25f, 0.3f);
}

TEST(SailMovement, HoldingReverseOrTheBrakeOnTheSandLetsTheSailFly) {
    struct Case {
        const char* name;
        float throttle;
        float brake;
    };
    // The brake is what the world holds for a sailer nobody drives: parked, it stays put.
    const Case cases[] = {{"reverse", -1.0f, 0.0f}, {"the brake", 0.0f, 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SailWorld w;
        SailMovement& s = settled(w);
        const Vec3 start = s.body().position;
        blow_off_bow(w, 60.0f * deg, 10.0f);
        w.controls.throttle = c.throttle;
        w.controls.brake = c.brake;
        w.run(3.0f);
        const SailBody& b = s.body();
        EXPECT_NEAR(s.forward_speed(), 0.0f, 0.05f);
        // the air on the hull creeps it a little against the ski friction, no more
        EXPECT_LT(glm::distance(start, b.position), 0.25f);
        EXPECT_EQ(b.belly, 0.0f);
        EXPECT_GT(b.luff, 0.9f);
        // it weathervanes: the apparent wind from the right blows the boom out to the left, edge-on
        const Vec3 air = glm::conjugate(b.rotation) * b.apparent_wind;
        const float awa = std::atan2(air.x, -air.z);
        EXPECT_NEAR(b.boom, std::clamp(awa, -85.0f * deg, 85.0f * deg), 1e-3f);
        EXPECT_NEAR(b.boom, 60.0f * deg, 0.01f);
    }
}

TEST(SailMovement, RunningDeadDownwindTheBoomKeepsItsSide) {
    struct Case {
        const char* name;
        float boom;
        float side;
    };
    const Case cases[] = {{"out to the left", 0.6f, 1.0f}, {"out to the right", -0.6f, -1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SailWorld w;
        SailMovement& s = settled(w);
        s.body_for_test().boom = c.boom;
        w.blow(0.0f, 10.0f);  // from straight behind
        w.run(20.0f);
        EXPECT_GT(s.body().boom * c.side, 0.5f);
        EXPECT_GT(s.forward_speed(), 3.0f);
    }
}

TEST(SailMovement, StandingStillFullLockTurnsAtTheTurnRate) {
    struct Case {
        const char* name;
        float steer;
        float turn_rate;
        float max_steer;
        float want;  // rad/s about the up axis
    };
    const Case cases[] = {
        {"right at the default rate", 1.0f, 75.0f, 24.0f, -75.0f * deg},
        {"left at a set rate", -1.0f, 40.0f, 24.0f, 40.0f * deg},
        {"half a key, half the rate", 0.5f, 75.0f, 24.0f, -37.5f * deg},
        {"no steering angle, no turn", 1.0f, 75.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SailWorld w;
        SailMovement& s = settled(w, {{"turn_rate", PropValue(c.turn_rate)}, {"max_steer", PropValue(c.max_steer)}});
        ASSERT_EQ(s.body().contacts, 5);
        w.controls.steer = c.steer;
        w.run(0.5f);
        const Vec3 up = s.body().rotation * Vec3(0.0f, 1.0f, 0.0f);
        EXPECT_NEAR(glm::dot(s.body().angular_velocity, up), c.want, 1e-3f);
        EXPECT_NEAR(glm::length(s.body().velocity), 0.0f, 0.05f);
    }
}

TEST(SailMovement, ASidewaysSlideOnTheSandStopsInOneTickAndHeelsIt) {
    SailWorld w;
    SailMovement& s = settled(w);
    s.body_for_test().velocity = Vec3(4.0f, 0.0f, 3.0f);
    s.body_for_test().angular_velocity = Vec3(0.0f);
    w.step();
    EXPECT_NEAR(s.body().velocity.x, 0.0f, 1e-3f);
    EXPECT_NEAR(s.body().velocity.z, 3.0f, 0.05f);
    // the impulse acts at the skis' level, under the centre of mass: it rolls the body
    EXPECT_GT(std::fabs(s.body().angular_velocity.z), 0.05f);
}

TEST(SailMovement, TheBoosterBurnsDownAndFadesAtItsTopSpeed) {
    struct Case {
        const char* name;
        float charge;
        float top_kmh;
        float burn;
        float seconds;
        float want_charge;
        float want_speed_min;
        float want_speed_max;
    };
    const Case cases[] = {
        {"held with no charge it does nothing", 0.0f, 200.0f, 4.0f, 3.0f, 0.0f, -0.05f, 0.05f},
        // the speeds: at most the thrust's whole impulse, 7000 N x the burn / 300 kg, and never past the
        // booster's top speed (200 km/h is 55.6 m/s)
        {"a full booster burns out in boost_burn_time", 1.0f, 200.0f, 4.0f, 4.0f + 2.0f * dt, 0.0f, 53.0f, 55.6f},
        {"half a booster burns out in half the time", 0.5f, 200.0f, 4.0f, 2.0f + 2.0f * dt, 0.0f, 40.0f, 46.7f},
        {"at the top speed the thrust has faded", 1.0f, 36.0f, 60.0f, 20.0f, -1.0f, 9.4f, 10.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SailWorld w;
        SailMovement& s = settled(w, {{"boost_top_speed", PropValue(c.top_kmh)}, {"boost_burn_time", PropValue(c.burn)}});
        s.body_for_test().charge = c.charge;
        w.controls.action = 1.0f;
        w.run(c.seconds);
        if (c.want_charge >= 0.0f) {
            EXPECT_NEAR(s.body().charge, c.want_charge, 1e-4f);
            EXPECT_EQ(s.body().boost, 0.0f);
        }
        EXPECT_GE(s.forward_speed(), c.want_speed_min);
        EXPECT_LE(s.forward_speed(), c.want_speed_max);
    }
    // while it burns, it shows
    SailWorld w;
    SailMovement& s = settled(w);
    s.body_for_test().charge = 1.0f;
    w.controls.action = 1.0f;
    w.run(1.0f);
    EXPECT_NEAR(s.body().charge, 0.75f, 1e-3f);
    EXPECT_EQ(s.body().boost, 1.0f);
}

TEST(SailMovement, FlyingFastAndHighItRollsOntoItsSide) {
    struct Case {
        const char* name;
        float height;
        float vertical;
        float forward;
        float want_roll;
    };
    // Air control and gliding off, so only the roll turns it; 1.6 s in the air (0.8 s before it may
    // roll, then 0.7 s to roll fully).
    const Case cases[] = {
        {"fast and high it rolls fully float-down", 300.0f, 0.0f, 30.0f, 1.0f},
        {"too slow it stays level", 300.0f, 0.0f, 11.0f, 0.0f},
        {"sinking fast it rolls back before it lands", 60.0f, -25.0f, 30.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SailWorld w;
        SailMovement& s = w.add(testing::sailer_fields({{"air_level", PropValue(0.0f)},
                                                        {"air_damping", PropValue(0.0f)},
                                                        {"air_yaw", PropValue(0.0f)},
                                                        {"side_area", PropValue(0.0f)},
                                                        {"glide_area", PropValue(0.0f)},
                                                        {"hull_drag", PropValue(0.0f)}}));
        s.body_for_test().position.y += c.height;
        s.body_for_test().velocity = Vec3(0.0f, c.vertical, c.forward);
        w.run(1.6f);
        ASSERT_EQ(s.body().contacts, 0);
        EXPECT_NEAR(s.body().wing_roll, c.want_roll, 1e-4f);
        // a full roll lays it over by wing_roll (60 degrees) with the float (+X) down
        const Vec3 up = s.body().rotation * Vec3(0.0f, 1.0f, 0.0f);
        const Vec3 left = s.body().rotation * Vec3(1.0f, 0.0f, 0.0f);
        const float lay = c.want_roll > 0.5f ? 60.0f * deg : 0.0f;
        EXPECT_NEAR(up.y, std::cos(lay), 1e-3f);
        EXPECT_NEAR(left.y, -std::sin(lay), 1e-3f);
    }
}

TEST(SailMovement, SunkMoreThanFortyCentimetresItIsLiftedOntoTheSand) {
    struct Case {
        const char* name;
        float sunk;
        bool lifted;
    };
    const Case cases[] = {{"sunk 1 m", 1.0f, true}, {"sunk 0.5 m", 0.5f, true}, {"sunk 0.3 m", 0.3f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SailWorld w;
        SailMovement& s = w.add();
        s.body_for_test().position.y -= c.sunk;
        s.body_for_test().velocity = Vec3(0.0f, -3.0f, 0.0f);
        w.step(1.0f / 240.0f);
        if (c.lifted) {
            EXPECT_NEAR(origin_of(s).y, 0.0f, 1e-4f);
            EXPECT_GE(s.body().velocity.y, 0.0f);
        } else {
            EXPECT_LT(origin_of(s).y, -0.2f);
        }
    }
}

TEST(SailMovement, APushIsSharedByMass) {
    struct Case {
        const char* name;
        float other_mass;
        float share;  // of the push the sailer takes
    };
    const Case cases[] = {
        {"a world solid moves it the whole push", std::numeric_limits<float>::infinity(), 1.0f},
        {"a much heavier mover almost all of it", 300000.0f, 300000.0f / 300300.0f},
        {"an equal one half", 300.0f, 0.5f},
        {"a much lighter one hardly at all", 3.0f, 3.0f / 303.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SailWorld w;
        SailMovement& s = w.add();
        const Vec3 before = s.body().position;
        // a box whose face is 0.2 m into the front sphere, pushing backwards (-Z)
        const Solid box = *Solid::new_box(glm::translate(Mat4(1.0f), Vec3(0.0f, 0.6f, 1.0f + 0.9f - 0.2f + 1.0f)),
                                          Vec3(0.0f), Vec3(2.0f, 2.0f, 1.0f));
        s.nearby_solids({ActorContact{.solid = box, .mass = c.other_mass, .velocity = Vec3(0.0f)}});
        EXPECT_NEAR(before.z - s.body().position.z, 0.2f * c.share, 1e-3f);
    }
}

}  // namespace
}  // namespace korvale
