// The driving tick over time: coasting, parking, reverse, brakes, slopes, the air, steep faces, the
// ground's edge and crashes.

#include "vehicle_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace korvale {
namespace {

using content::VehicleMovement;
using testing::VehicleRun;

// Each case builds a fresh vehicle on flat ground, sets its speed by hand, holds one set of
// controls for the whole run at 60 ticks a second and then reads the end state. Nothing carries
// over from case to case.
TEST(VehicleDrive, ControlsOverTime) {
    struct Case {
        const char* name;
        float start_speed;
        Controls controls;
        FieldValues fields;
        float seconds;
        // Speed is signed, so for reverse the minimum is the fastest allowed: -9.6 m/s is the
        // limit and -0.95 x 9.6 = -9.12 m/s the slowest that still passes. Equal bounds, as in the
        // first two cases, ask for a full stop.
        float speed_min, speed_max;  // forward speed after the run
        float exhaust;
    };
    Controls coast;
    Controls parked;
    parked.brake = 1.0f;
    Controls reverse;
    reverse.throttle = -1.0f;
    Controls full;
    full.throttle = 1.0f;
    const Case cases[] = {
        {"coasting stops on rolling drag and idles", 10, coast, {}, 8, 0, 0, 0.3f},
        {"parked", 0, parked, {}, 1, 0, 0, 0},
        {"reverse tops out at 40 % less the last 5 %", 0, reverse, {}, 10, -9.6f, -0.95f * 9.6f, 1.0f},
        {"forward at full throttle", 0, full, {{"max_speed", PropValue(12.0f)}}, 10, 0.95f * 12.0f, 12.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VehicleRun run;
        VehicleMovement& v = run.make(c.fields);
        // Written straight into the body, so the run starts at speed without a drive up to it.
        v.body_for_test().speed = c.start_speed;
        run.controls = c.controls;
        run.run(c.seconds);
        // The slack of 1e-4 lets a vehicle that sits exactly on a bound pass despite rounding.
        EXPECT_GE(v.body().speed, c.speed_min - 1e-4f);
        EXPECT_LE(v.body().speed, c.speed_max + 1e-4f);
        EXPECT_FLOAT_EQ(v.exhaust(), c.exhaust);
        // On flat ground the body has to be level again by the end, whichever way the controls
        // pushed it.
        EXPECT_LT(std::abs(v.body().pitch), 0.02f);
    }
}

// Pressure rises by dt / brake_build per tick. Over 2 s one tick gives (1/60) / 2 = 1/120, and 60
// ticks give 0.5; a brake_build of 0 must give full pressure in the first tick instead of dividing
// by zero.
TEST(VehicleDrive, BrakePressureBuildsOverBrakeBuildAndLetsGoAtOnce) {
    struct Case {
        const char* name;
        float brake_build;
        float after_one_tick;
        float after_a_second;
    };
    const Case cases[] = {
        {"at once", 0, 1, 1},
        {"over 2 s", 2, 1.0f / 120.0f, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VehicleRun run;
        // The weak brake_accel of 1 m/s² keeps the vehicle rolling for the whole second. Were it
        // to stop, throttle -1 would no longer work against the travel and would not count as
        // braking.
        VehicleMovement& v = run.make({{"brake_build", PropValue(c.brake_build)}, {"brake_accel", PropValue(1.0f)}});
        v.body_for_test().speed = 20.0f;
        run.controls.throttle = -1.0f;  // against the travel
        run.step();
        EXPECT_NEAR(v.body().brake_pressure, c.after_one_tick, 1e-5f);
        // One tick has already run, so 59 more make up the full second.
        run.run(1.0f - 1.0f / 60.0f);
        EXPECT_NEAR(v.body().brake_pressure, c.after_a_second, 1e-4f);
        run.controls.throttle = 0.0f;
        run.step();
        // Compared exactly, since letting go has to clear the pressure in one tick and not fade it
        // out.
        EXPECT_EQ(v.body().brake_pressure, 0.0f);
    }
}

TEST(VehicleDrive, FacingUpAFaceSteeperThanItsSlopeItCanNotClimbOrHold) {
    // 60 degrees of slope against 35 + 10 at both axles: S = 1.
    VehicleRun run;
    // The ground takes rise per metre, not an angle, hence the tangent: 60 degrees is about 1.73 m
    // up for each metre along X. The factor 0.017453292 turns degrees into radians.
    run.ground = testing::vehicle_ground(std::tan(60.0f * 0.017453292f), 30.0f);
    run.placement.rotation.x = 90.0f;  // facing +X, up the slope
    VehicleMovement& v = run.make({{"max_speed", PropValue(30.0f)}});
    run.controls.throttle = 1.0f;
    // Brake and throttle are held together to show that neither of them keeps the vehicle on the
    // face.
    run.controls.brake = 1.0f;
    const float x0 = v.body().position.x;
    run.run(1.0f);
    // It faces uphill, so any positive forward speed would mean that it climbs.
    EXPECT_LE(v.body().speed, 0.0f);            // no push uphill
    EXPECT_LT(v.body().position.x, x0 - 0.1f);  // slides back down (-X)
}

// Full throttle for 4 s on two slopes, one on each side of the 35 + 10 = 45 degrees named in the
// test above.
TEST(VehicleDrive, ItClimbsASlopeBelowMaxSlopeAndStallsOnASteeperOne) {
    struct Case {
        const char* name;
        float degrees;
        bool climbs;
    };
    const Case cases[] = {
        {"25 degrees", 25.0f, true},
        {"48 degrees", 48.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VehicleRun run;
        run.ground = testing::vehicle_ground(std::tan(c.degrees * 0.017453292f), 60.0f);
        run.placement.rotation.x = 90.0f;  // facing +X, up the slope
        VehicleMovement& v = run.make({});
        run.controls.throttle = 1.0f;
        const float x0 = v.body().position.x;
        run.run(4.0f);
        // The two checks leave a gap on purpose: a gain between 1 m and 10 m fails the climbing
        // case here and the stalling case on the next line, so a weak result can't pass as either.
        EXPECT_EQ(v.body().position.x > x0 + 10.0f, c.climbs) << v.body().position.x - x0;
        EXPECT_EQ(v.body().position.x < x0 + 1.0f, !c.climbs) << v.body().position.x - x0;
    }
}

TEST(VehicleDrive, InTheAirGripFadesAndSpeedKeepsItsWay) {
    VehicleRun run;
    VehicleMovement& v = run.make({});
    // High enough that the bit more than one second of this test, a fall of some 6 m, ends far
    // above the ground.
    v.body_for_test().position.y = 200.0f;
    v.body_for_test().speed = 10.0f;
    run.step();  // the suspension finds no ground: the wheels lift
    for (const content::VehicleWheel& w : v.body().wheels) EXPECT_FALSE(w.grounded);
    // Read after the first tick in the air, so that what follows is fading alone.
    const float grip = v.body().grip;
    run.run(0.12f);
    // grip_smoothing 0.12 s: down to 1/e of where it was
    EXPECT_NEAR(v.body().grip, grip * std::exp(-1.0f), 0.02f);
    // By now about 0.62 s have passed, some five times the smoothing time, which leaves under 1 %
    // of the grip.
    run.run(0.5f);
    EXPECT_LT(v.body().grip, 0.02f);
    // Turning in the air: the speed keeps its way as slide, and the spin dies by air_spin_drag.
    v.body_for_test().yaw_rate = 2.0f;
    const Vec3 before = v.ground_velocity();
    // At 2 rad/s, slowed by the drag, the body turns about 0.93 rad (53 degrees) in half a second.
    // Of 10 m/s kept in the old direction roughly 8 then lie across the body, well over the 5
    // asked for.
    run.run(0.5f);
    EXPECT_GT(glm::length(v.body().slide), 5.0f);
    EXPECT_NEAR(glm::length(v.ground_velocity() - before), 0.0f, 0.3f);  // only air drag takes speed off
    EXPECT_NEAR(v.body().yaw_rate, 2.0f * std::exp(-0.3f * 0.5f), 0.05f);
}

// The limit is the half extent less 10 m, here 40 - 10 = 30. The throttle stays down for all 5 s,
// so the position has to hold at the edge while the engine still pushes.
TEST(VehicleDrive, ItNeverLeavesTheGroundShrunkByTenMetres) {
    VehicleRun run;
    run.ground = testing::vehicle_ground(0.0f, 40.0f);
    run.placement.rotation.x = 90.0f;  // toward +X
    VehicleMovement& v = run.make({});
    run.controls.throttle = 1.0f;
    run.run(5.0f);
    EXPECT_NEAR(v.body().position.x, 30.0f, 1e-4f);
}

TEST(VehicleDrive, CrashesCostDurabilityPastTheirAllowance) {
    struct Case {
        const char* name;
        float change;
        float allowance;
        float lost;
    };
    const Case cases[] = {
        {"10 m/s at once", 10, 0, 8},  // (10 - 8) x 4
        {"below crash_speed", 7, 0, 0},
        {"10 m/s that the client already counted", 10, 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VehicleRun run;
        VehicleMovement& v = run.make({});
        v.durability_for_test().allowance = c.allowance;
        // The first argument is the velocity before the crash. Adding the change to the present
        // velocity makes it look as if that much was lost at once, without driving into anything;
        // the impact then points against it, to -Z.
        v.check_crash(v.ground_velocity() + Vec3(0.0f, 0.0f, c.change), 0.0f);
        EXPECT_FLOAT_EQ(v.durability().left, 100.0f - c.lost);
        // An impact is recorded with the full change in every case, also where no durability is
        // lost. The assert guards the reads below.
        ASSERT_TRUE(v.effects().impact);
        EXPECT_FLOAT_EQ(v.effects().impact->speed, c.change);
        EXPECT_NEAR(v.effects().impact->direction.z, -1.0f, 1e-5f);
    }
}

TEST(VehicleDrive, AFaceThatTurnsUpTooFastEatsTheSpeedAndCountsAsACrash) {
    struct Case {
        const char* name;
        float ramp;  // the slope beyond x = 10
        bool crash;
    };
    const Case cases[] = {
        {"a 45 degree face", 1.0f, true},
        {"a gentle rise", 0.1f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VehicleRun run;
        run.ground = testing::vehicle_ground(0.0f, 60.0f);
        for (std::uint64_t iz = 0; iz < run.ground->grid_size; ++iz) {
            for (std::uint64_t ix = 0; ix < run.ground->grid_size; ++ix) {
                const float x = 2.0f * static_cast<float>(ix) - run.ground->half_extent;
                // Rebuilds the flat ground as flat up to x = 10 and rising beyond. Grid points lie
                // 2 m apart from -60, so the bend falls exactly on a point (ix = 35) and isn't
                // smeared over a cell. X runs fastest in the index.
                run.ground->heights[ix + iz * run.ground->grid_size] = std::max(x - 10.0f, 0.0f) * c.ramp;
            }
        }
        run.placement.rotation.x = 90.0f;  // toward +X
        // What the face took off, sin(excess) x the speed at the face (about 6.7 m/s here), is the crash.
        VehicleMovement& v = run.make({{"crash_speed", PropValue(2.0f)}});
        v.body_for_test().speed = 15.0f;
        float lowest = 15.0f;
        // Stepped one tick at a time to catch the lowest speed on the way. At the default
        // crash_speed of 8 the loss of about 6.7 m/s would cost nothing, which is why the case
        // lowers it to 2.
        for (int i = 0; i < 60; ++i) {
            run.step();
            lowest = std::min(lowest, v.body().speed);
        }
        EXPECT_EQ(v.durability().left < 100.0f, c.crash);
        EXPECT_EQ(lowest < 10.0f, c.crash);
    }
}

TEST(VehicleDrive, DrivingIntoABoxStopsItAndHurtsIt) {
    VehicleRun run;
    VehicleMovement& v = run.make({});
    // Centred at z = 12 with a half depth of 1, so the near face stands at z = 11, straight ahead
    // of the vehicle.
    run.solids.push_back(*Solid::new_box(glm::translate(Mat4(1.0f), Vec3(0.0f, 1.0f, 12.0f)), Vec3(0.0f), Vec3(4.0f, 2.0f, 1.0f)));
    v.body_for_test().speed = 20.0f;
    run.run(1.5f);
    // The position is a point inside the body, so it has to stop at least a metre short of the
    // face. Without the box 1.5 s at 20 m/s would carry it far past.
    EXPECT_LT(v.body().position.z, 11.0f - 1.0f);
    EXPECT_LT(std::abs(v.body().speed), 1.0f);
    // The estimate gives a loss of 44, leaving 56; the bound of 70 still passes for a crash of a
    // little over 15.5 m/s.
    EXPECT_LT(v.durability().left, 100.0f - 30.0f);  // a crash of about 19 m/s: (19 - 8) x 4
}

}  // namespace
}  // namespace korvale
