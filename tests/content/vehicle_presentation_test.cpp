// What the vehicle shows and tells: explosions, impacts, backfires, wheels and dust, values, pose.

#include "vehicle_fixture.h"

#include "code/draw_record.h"
#include "code/values.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace korvale {
namespace {

using content::VehicleMovement;
using testing::VehicleRun;

// One presentation with the given events; the outputs it made.
std::vector<ModuleOutput> present(VehicleMovement& v, PresentState& state, const std::vector<TickEvent>& events,
                                  const grid::Ground* ground = nullptr) {
    // The caller owns the state, so several calls with the same one are successive frames of one
    // client, and a new one is a client that has seen nothing yet. The events are passed in by
    // hand, so each test decides what a frame hears.
    std::vector<ModuleOutput> out;
    PresentContext ctx{.events = events, .state = &state, .outputs = &out, .ground = ground};
    v.present(ctx);
    return out;
}

// Outputs are of several kinds; those that aren't sounds are passed over before the name is
// compared.
int sounds_named(const std::vector<ModuleOutput>& out, std::string_view name) {
    int n = 0;
    for (const ModuleOutput& o : out) {
        if (const auto* s = std::get_if<ModuleOutput::Sound>(&o.command())) n += s->name == name;
    }
    return n;
}

// Unlike a filter on one name, this hands back everything gathered since the last call, so the
// caller has to pick out all it needs from the one list.
std::vector<TickEvent> events_of(VehicleMovement& v) {
    std::vector<TickEvent> events;
    v.take_events(events);
    return events;
}

// One client watches the vehicle before, during and after the blow-up and must hear it exactly
// once. A second client starts with the wreck and must hear nothing.
TEST(VehiclePresentation, AVehicleFirstSeenWreckedPlaysNoExplosion) {
    VehicleRun run;
    VehicleMovement& seen_blowing_up = run.make({});
    PresentState state;
    // This frame shows the client a whole vehicle first, so the wreck that follows is a change it
    // has witnessed.
    EXPECT_EQ(sounds_named(present(seen_blowing_up, state, {}), "explosion"), 0);
    seen_blowing_up.durability_for_test().left = 0.0f;
    run.step();
    const std::vector<TickEvent> events = events_of(seen_blowing_up);
    EXPECT_EQ(sounds_named(present(seen_blowing_up, state, events), "explosion"), 1);
    // The vehicle is still a wreck, but the explosion must not start again with each further
    // frame.
    EXPECT_EQ(sounds_named(present(seen_blowing_up, state, {}), "explosion"), 0);

    PresentState fresh;  // a client that first sees it now
    EXPECT_EQ(sounds_named(present(seen_blowing_up, fresh, {}), "explosion"), 0);
}

// Engine smoke is the keyed effect 40.
bool smokes(const std::vector<ModuleOutput>& out) {
    return std::any_of(out.begin(), out.end(), [](const ModuleOutput& o) {
        const auto* k = std::get_if<ModuleOutput::KeyedEffect>(&o.command());
        return k && k->key == 40;
    });
}

TEST(VehiclePresentation, ANewVehicleIsWholeAndSmokesOnlyOnceHurt) {
    // The smoke has to go by the share of durability left. At 260 the vehicle smokes with 130
    // left, while at 40 it is whole and must not, so no fixed number of points could pass all
    // three.
    for (const float durability : {260.0f, 100.0f, 40.0f}) {
        SCOPED_TRACE(durability);
        VehicleRun run;
        VehicleMovement& v =
            run.make({{"durability", PropValue(durability)}, {"smoke_effect", PropValue("Puff")}});
        EXPECT_FLOAT_EQ(v.durability().left, durability);
        PresentState state;
        EXPECT_FALSE(smokes(present(v, state, {})));
        // take_damage returns what it really took; half is well within what is left, so nothing is
        // cut off.
        EXPECT_FLOAT_EQ(v.take_damage(0.5f * durability), 0.5f * durability);
        EXPECT_TRUE(smokes(present(v, state, {})));
    }
}

TEST(VehiclePresentation, CrashesCloseTogetherMakeOneImpactTheLarger) {
    VehicleRun run;
    VehicleMovement& v = run.make({});
    std::vector<TickEvent> impacts;
    // One entry per tick, where 0 means no crash. The empty ticks at the end give an impact that
    // is held back time to come out.
    const float crashes[] = {5.0f, 7.0f, 0.0f, 0.0f, 0.0f};
    for (const float speed : crashes) {
        run.step(1.0f / 120.0f);
        // The velocity before is 5 or 7 m/s lower along X than the present one, so the change, and
        // with it the impact's direction, points to +X.
        if (speed > 0.0f) v.check_crash(v.ground_velocity() - Vec3(speed, 0.0f, 0.0f), 0.0f);
        // Events are taken after every tick. If the 5 m/s crash were sent at once, it would show
        // up here as a second impact.
        for (const TickEvent& e : events_of(v)) {
            if (e.name.text() == "impact") impacts.push_back(e);
        }
    }
    ASSERT_EQ(impacts.size(), 1u);
    EXPECT_FLOAT_EQ(impacts[0].amount, 7.0f);
    EXPECT_NEAR(impacts[0].direction.x, 1.0f, 1e-5f);

    // Below impact_speed there is no impact event (so neither effect nor sound).
    VehicleRun soft;
    VehicleMovement& s = soft.make({});
    soft.step();
    s.check_crash(s.ground_velocity() - Vec3(3.0f, 0.0f, 0.0f), 0.0f);
    int count = 0;
    // Four ticks of 1/60 s are 0.067 s, longer than the 0.042 s in which the larger impact above
    // came out, so an event that was only late would still be counted.
    for (int i = 0; i < 4; ++i) {
        soft.step();
        for (const TickEvent& e : events_of(s)) count += e.name.text() == "impact";
    }
    EXPECT_EQ(count, 0);
}

// Pulling away sets off a short series of pops that alternates between the two exhausts. The
// entries of the field are split by a semicolon, and the first number of each is its x, +0.5 or
// -0.5, by which the test tells them apart.
TEST(VehiclePresentation, BackfiresPopFromEachExhaustInTurnAsItPullsAway) {
    VehicleRun run;
    VehicleMovement& v = run.make({{"exhausts", PropValue("0.5 1 -2 0 0 -1; -0.5 1 -2 0 0 -1")},
                                   {"backfire_effect", PropValue("Puff")}});
    run.controls.throttle = 1.0f;
    const float dt = 1.0f / 240.0f;
    std::vector<std::pair<float, float>> pops;  // time, exhaust x
    // 120 ticks are half a second, far past the last pop at 0.17 s, so a series that went on too
    // long would fail the count below.
    for (int t = 0; t < 120; ++t) {
        run.step(dt);
        for (const TickEvent& e : events_of(v)) {
            if (e.name.text() != "backfire") continue;
            // The vehicle is moving off meanwhile, so the point is taken back into body space
            // before its x is compared.
            const Vec3 local = glm::inverse(content::vehicle::body_matrix(v.body())) * glm::vec4(e.point, 1.0f);
            pops.emplace_back(static_cast<float>(t) * dt, local.x);
        }
    }
    const std::pair<float, float> expected[] = {{0.0f, 0.5f}, {0.05f, -0.5f}, {0.12f, 0.5f}, {0.17f, -0.5f}};
    // The sizes must agree before the loop reads both lists by the same index.
    ASSERT_EQ(pops.size(), std::size(expected));
    for (std::size_t i = 0; i < pops.size(); ++i) {
        SCOPED_TRACE(i);
        // A pop can only happen on a tick: 0.12 s is 28.8 ticks, so it comes at tick 28 or 29.
        // Hence the tolerance of one tick.
        EXPECT_NEAR(pops[i].first, expected[i].first, dt + 1e-5f);
        EXPECT_NEAR(pops[i].second, expected[i].second, 1e-3f);
    }
    EXPECT_FALSE(v.effects().backfire_time);  // over after 0.17 s
}

TEST(VehiclePresentation, ATwinAxleTruckDrawsSixWheelsAndDustsFromSix) {
    VehicleRun run;
    testing::add_surface(*run.ground, Vec3(0.8f, 0.6f, 0.4f), 1.0f);
    VehicleMovement& v = run.make({{"twin_axle", PropValue(1.3f)}, {"wheel_dust", PropValue("Puff")}});
    std::vector<DrawRecord> wheels;
    v.draw(1.0f, wheels);
    ASSERT_EQ(wheels.size(), 6u);
    // The fixture's host hands out slot 9 for generated meshes, so this shows that the wheel's
    // mesh was made and not loaded.
    EXPECT_EQ(wheels[5].mesh, 9u);
    // The extra wheels 4 and 5 repeat the rear wheels 2 and 3, moved back by twin_axle = 1.3 m and
    // not sideways.
    EXPECT_NEAR(wheels[5].world[3].z, wheels[3].world[3].z - 1.3f, 1e-4f);
    EXPECT_NEAR(wheels[4].world[3].x, wheels[2].world[3].x, 1e-4f);

    v.body_for_test().speed = 20.0f;
    PresentState state;
    // Presented without a tick in between, so the speed set above is exactly what the dust sees.
    // The ground is passed along because the dust takes its colour from the surface.
    const std::vector<ModuleOutput> out = present(v, state, {}, run.ground.get());
    std::vector<std::uint32_t> keys;
    for (const ModuleOutput& o : out) {
        // Keys 0 to 5 belong to the wheels, one each. A keyed effect is told apart by its key, so
        // two wheels with the same key would be one effect.
        if (const auto* k = std::get_if<ModuleOutput::KeyedEffect>(&o.command()); k && k->key < 6) {
            keys.push_back(k->key);
            // The surface cells store each colour channel in one byte, in steps of 1/255, which
            // the tolerance covers.
            EXPECT_NEAR(k->spawn.tint.r, 0.8f, 0.01f);
            EXPECT_NEAR(k->spawn.transform[2].z, 1.0f, 1e-4f);  // +Z along the travel
        }
    }
    // The order counts as well: the keys have to come out wheel by wheel.
    EXPECT_EQ(keys, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));

    // Standing still or on a surface without dust there is none; the rig's Wheel joints draw the wheels.
    v.body_for_test().speed = 0.5f;
    const std::vector<ModuleOutput> slow = present(v, state, {}, run.ground.get());
    EXPECT_TRUE(std::none_of(slow.begin(), slow.end(), [](const ModuleOutput& o) { return o.kind() == 0; }));
    VehicleRun rigged;
    std::vector<DrawRecord> none;
    rigged.make(testing::buggy_fields()).draw(1.0f, none);
    EXPECT_TRUE(none.empty());
}

TEST(VehiclePresentation, ValuesTellTheGaugesAndTheGun) {
    VehicleRun run;
    VehicleMovement& v = run.make(testing::buggy_fields({{"fuel_capacity", PropValue(50.0f)}}));
    // Without a gunner there is no aim point, and the read of it below would have nothing to read.
    run.man_gun(Vec3(0.0f, 0.0f, 1.0f), false);
    run.controls.throttle = 1.0f;
    run.run(1.0f);
    // Set after the last tick, and none follows: durability_left and burning have to be worked out
    // from the present state when they are asked for. 25 of 100 gives 0.25.
    v.durability_for_test().left = 25.0f;
    NamedValues values;
    v.values(values);
    const Vec3 aim = *v.gun().aim_point;
    struct Row {
        const char* name;
        float value;
    };
    const Row rows[] = {
        {"durability", 25},
        {"durability_max", 100},
        {"durability_left", 0.25f},
        {"burning", 1},
        {"wrecked", 0},
        {"gun_aim", 1},
        {"gun_aim_z", aim.z},
        {"gun_spray", 0.4f},
        {"speed", std::abs(v.body().speed) * 3.6f},
        {"fuel", v.fuel()},
        {"fuel_capacity", 50},
        {"fuel_left", v.fuel() / 50.0f},
        {"forward_accel", v.acceleration().z},
        {"exhaust", 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_NEAR(values.get(r.name), r.value, 1e-4f);
    }
    // The table names only 14 of the values. The total catches one that is added or dropped
    // unnoticed, so it has to be changed together with the set.
    EXPECT_EQ(values.size(), 20u);
    // a minute at full throttle burns fuel_burn (1.5 l)
    EXPECT_NEAR(v.fuel(), 50.0f - 1.5f / 60.0f, 1e-3f);
}

TEST(VehiclePresentation, ThePoseTurnsTheTurretAndPutsTheWheelsWhereTheBodyHasThem) {
    VehicleRun run;
    VehicleMovement& v = run.make(testing::buggy_fields());
    run.man_gun(Vec3(-1.0f, 0.0f, 0.0f), false);  // to the right
    // Enough time for the turret to come round to the right before the pose is taken.
    run.run(1.5f);
    Pose pose;
    v.pose(1.0f, pose);
    const Skeleton& sk = *v.rig()->skeleton;
    // The joints are read by index below, so the pose must have one for each joint of the
    // skeleton.
    ASSERT_EQ(pose.joints.size(), sk.joints.size());
    // Multiplies each joint down its chain of parents. The muzzle hangs on the gun and the gun on
    // the turret, so its direction shows that the turn is passed on.
    const std::vector<Mat4> model = Skeleton::model_matrices(sk.joints, pose);
    // With w = 0 only the rotation acts on the vector, which gives the muzzle's forward direction
    // without its place.
    const Vec3 muzzle_forward = Vec3(model[testing::buggy::muzzle_l] * glm::vec4(0.0f, 0.0f, 1.0f, 0.0f));
    EXPECT_NEAR(muzzle_forward.x, -1.0f, 0.02f);
    const content::VehicleWheel& w = v.body().wheels[1];  // Wheel.FL sits on body wheel 1
    // The joint stands at its mount raised by the compression, so a spring pressed in by 0.1 m
    // draws the wheel 0.1 m higher against the body.
    EXPECT_NEAR(model[testing::buggy::wheel_fl][3].y, w.mount.y + w.compression, 1e-4f);
    EXPECT_NEAR(model[testing::buggy::wheel_fl][3].x, w.mount.x, 1e-4f);
}

}  // namespace
}  // namespace korvale
