// Building a vehicle: its descriptors, bump spheres, exhausts, tire, seats, settling, the suspension's
// limits, reload_fields and the field ranges.

#include "vehicle_fixture.h"

#include "grid/solid_set.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>

namespace korvale {
namespace {

using content::VehicleMovement;
using testing::VehicleRun;

// The description is checked only at its two ends, so its middle can be reworded without touching
// this test, while the number and order of the fields are held fixed.
TEST(VehicleBuild, RegistersItsDescriptionAnd110FieldsInOrder) {
    const ModuleEntry* entry = code::find_module("VehicleMovement");
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->description.starts_with("Makes the object a four-wheeled vehicle: suspension, tires,"));
    EXPECT_TRUE(entry->description.ends_with("and at nothing it blows up into its parts, throwing its riders out."));
    // This has to be an ASSERT: the rows below index as far as 109, so a shorter list must end the
    // test here rather than be read past its end.
    ASSERT_EQ(entry->params.size(), 110u);
    struct Row {
        std::size_t index;
        const char* name;
        FieldKindTag kind;
    };
    // A sample of positions rather than the whole list. Inserting or removing a field shifts each
    // one after it, so the next sampled row fails and narrows down where the order changed; 109
    // pins the last field.
    const Row rows[] = {
        {0, "tires", FieldKindTag::TireName},       {2, "rig", FieldKindTag::MeshName},
        {3, "max_speed", FieldKindTag::Number},     {5, "mass", FieldKindTag::Number},
        {33, "bump_radius", FieldKindTag::Number},  {41, "fuel_burn", FieldKindTag::Number},
        {42, "embark_animation", FieldKindTag::ClipRef}, {58, "gunner_shoulder_camera", FieldKindTag::Flag},
        {63, "gunner_screens", FieldKindTag::ScreenName}, {64, "turret_speed", FieldKindTag::Number},
        {77, "hit_effect", FieldKindTag::EffectName}, {78, "durability", FieldKindTag::Number},
        {96, "debris_trail_effect", FieldKindTag::EffectName}, {97, "run_over_speed", FieldKindTag::Number},
        {99, "exhausts", FieldKindTag::Text},        {105, "engine_sound", FieldKindTag::SoundName},
        {109, "impact_speed", FieldKindTag::Number},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(entry->params[r.index].name, r.name);
        EXPECT_EQ(entry->params[r.index].kind.tag, r.kind);
    }
    // Names are unique: the second "mass" of old is bump_radius.
    for (std::size_t i = 0; i < entry->params.size(); ++i) {
        for (std::size_t k = i + 1; k < entry->params.size(); ++k) EXPECT_NE(entry->params[i].name, entry->params[k].name);
    }
    // The step is a hundredth of the default: max_speed is 24 when nothing valid is given, so it
    // moves by 0.24, just as 16 gives engine_accel 0.16.
    const ParamSpec& max_speed = entry->params[3];
    EXPECT_FLOAT_EQ(max_speed.kind.step, 0.24f);
    EXPECT_FLOAT_EQ(max_speed.kind.maximum, 10000.0f);
    EXPECT_FLOAT_EQ(entry->params[4].kind.step, 0.16f);  // engine_accel 16
}

TEST(VehicleBuild, DefaultsGiveOneBumpSphereAndBoxBodyGivesALineOfThem) {
    VehicleRun run;
    const VehicleMovement& plain = run.make({});
    // The count is asserted before element 0 is read, since indexing an empty vector is undefined.
    // The same guard stands before front() and back() below.
    ASSERT_EQ(plain.bump_spheres().size(), 1u);
    EXPECT_EQ(plain.bump_spheres()[0], (Sphere{Vec3(0.0f, 0.4f, 0.0f), 1.6f}));

    VehicleRun longer;
    // The rear end includes twin_axle and the front does not, so the line is not centred on the
    // body. Both ends are pulled in by bump_radius, so the outer spheres stop 0.15 beyond the base
    // instead of a whole radius further. Four gaps over 3.6 make 0.9 each if spread evenly, less
    // than the radius of 1, so neighbours overlap.
    const VehicleMovement& truck =
        longer.make({{"bump_radius", PropValue(1.0f)}, {"twin_axle", PropValue(1.3f)}, {"half_base", PropValue(2.0f)}});
    // z from -2 - 1.3 - 0.15 + 1 = -2.45 to 0.15 + 2 - 1 = 1.15: ceil(3.6) = 4 gaps, 5 spheres
    ASSERT_EQ(truck.bump_spheres().size(), 5u);
    EXPECT_NEAR(truck.bump_spheres().front().centre.z, -2.45f, 1e-5f);
    EXPECT_NEAR(truck.bump_spheres().back().centre.z, 1.15f, 1e-5f);
}

TEST(VehicleBuild, ExhaustsKeepPiecesOfExactlySixNumbers) {
    struct Case {
        const char* name;
        const char* text;
        std::size_t count;
    };
    // Pieces are split at semicolons, and their numbers at spaces, commas or both. A piece that
    // does not hold exactly six numbers is dropped whole: seven are not cut down to six, and "1 2
    // x 4" does not spoil the pieces beside it. The nothing after a trailing semicolon adds no
    // exhaust.
    const Case cases[] = {
        {"three pieces, a bad middle", "0.4 1.1 -2 0 0 -1; 1 2 x 4; -0.4,1.1,-2, 0,0,-1", 2},
        {"seven numbers", "1 2 3 4 5 6 7", 0},
        {"empty", "", 0},
        {"trailing separator", "1 2 3 0 1 0;", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(content::vehicle::parse_exhausts(c.text).size(), c.count);
    }
    const auto zero = content::vehicle::parse_exhausts("1 2 3 0 0 0");
    ASSERT_EQ(zero.size(), 1u);
    EXPECT_EQ(zero[0].direction, Vec3(0.0f, 1.0f, 0.0f));  // a zero direction points up
    // This reuses the first row of cases, so that row must stay first. The dropped middle piece
    // leaves no gap, which makes the third piece index 1; its first three numbers are the position
    // and its last three the direction.
    const auto pair = content::vehicle::parse_exhausts(cases[0].text);
    EXPECT_NEAR(pair[1].position.x, -0.4f, 1e-6f);
    EXPECT_NEAR(pair[1].direction.z, -1.0f, 1e-6f);
}

TEST(VehicleBuild, TiresComeFromContentOrAPlainDefaultWithAGeneratedWheel) {
    VehicleRun run;
    const VehicleMovement& knobby = run.make({{"tires", PropValue("Knobby")}});
    EXPECT_FLOAT_EQ(knobby.body().wheels[0].tire.radius, 0.45f);
    EXPECT_FLOAT_EQ(knobby.body().wheels[3].tire.half_width, 0.15f);
    EXPECT_TRUE(run.host.warnings.empty());
    // Four wheels share one generated mesh. Its name carries the radius and then the half width,
    // so tires of different sizes get different names.
    ASSERT_EQ(run.host.generated.size(), 1u);
    EXPECT_EQ(run.host.generated[0], "#VehicleMovement/wheel/0.45/0.15");

    VehicleRun missing;
    // An unknown tire name does not stop the build: it gives one warning, and the vehicle still
    // gets usable tires and a wheel mesh made to their size.
    const VehicleMovement& plain = missing.make({{"tires", PropValue("Nope")}});
    ASSERT_EQ(missing.host.warnings.size(), 1u);
    EXPECT_EQ(missing.host.warnings[0], "buggy_1: no tire 'Nope' in content/Tires");
    EXPECT_FLOAT_EQ(plain.body().wheels[0].tire.radius, 0.5f);
    EXPECT_FLOAT_EQ(plain.body().wheels[0].tire.stiffness, 300.0f);
    EXPECT_EQ(missing.host.generated[0], "#VehicleMovement/wheel/0.5/0.22");
}

TEST(VehicleBuild, SeatsFollowTheClipsGiven) {
    struct Case {
        const char* name;
        bool passenger;
        bool gunner;
        std::vector<std::string> seats;
        std::optional<std::size_t> gunner_index;
    };
    // The gunner's index is not fixed. The passenger comes before the gunner, so adding one moves
    // the gunner from 1 to 2, and code that needs that seat should ask gunner_seat().
    const Case cases[] = {
        {"driver alone", false, false, {"driver"}, std::nullopt},
        {"driver and gunner", false, true, {"driver", "gunner"}, 1},
        {"all three", true, true, {"driver", "passenger", "gunner"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VehicleRun run;
        // The stray spaces and the blank entry in gunner_screens are deliberate: names are trimmed
        // and empty ones skipped, leaving just the two.
        FieldValues f{{"rig", PropValue("Buggy")}, {"drive_animation", PropValue("Buggy/Drive")},
                      {"gunner_screens", PropValue(" GunnerHud, ,Map ")}};
        if (c.passenger) f.insert_or_assign("passenger_drive_animation", PropValue("Buggy/Drive"));
        if (c.gunner) f.insert_or_assign("gunner_drive_animation", PropValue("Buggy/Drive"));
        const VehicleMovement& v = run.make(f);
        std::vector<std::string> names;
        for (const Seat& s : v.seat_list()) names.push_back(s.name);
        EXPECT_EQ(names, c.seats);
        EXPECT_EQ(v.gunner_seat(), c.gunner_index);
        // With no gunner there is no index to dereference, so the remaining checks are skipped.
        // The passenger checks further down still run, because the only case with a passenger has
        // a gunner too.
        if (!c.gunner_index) continue;
        const Seat& g = v.seat_list()[*c.gunner_index];
        EXPECT_EQ(g.joint, "Turret");
        EXPECT_EQ(g.screens, (std::vector<std::string>{"GunnerHud", "Map"}));
        // ASSERT, because the next line dereferences the optional.
        ASSERT_TRUE(g.shoulder_camera);
        EXPECT_EQ(*g.shoulder_camera, Vec3(0.7f, 1.1f, 2.2f));
        EXPECT_TRUE(g.view);
        EXPECT_FLOAT_EQ(g.zoom, 2.5f);
        EXPECT_FLOAT_EQ(g.bail_speed, 4.0f);
        EXPECT_FALSE(v.seat_list()[0].view);
        EXPECT_FLOAT_EQ(v.seat_list()[0].zoom, 1.0f);
        if (c.passenger) {
            const Seat& p = v.seat_list()[1];
            ASSERT_TRUE(p.arms_arc);
            // facing 60 degrees to the right: right is -X
            EXPECT_NEAR(p.arms_arc->direction.x, -std::sin(60.0f * 0.017453292f), 1e-5f);
            // 0.5 is cos 60°, which together with x = -sin 60° = -0.866 makes a unit direction.
            // The half width reaches 110° to either side of it, about 1.92 rad.
            EXPECT_NEAR(p.arms_arc->direction.z, 0.5f, 1e-5f);
            EXPECT_NEAR(p.arms_arc->half_width, 110.0f * 0.017453292f, 1e-5f);
            EXPECT_EQ(p.drive_flag, 1);
        }
    }

    VehicleRun no_camera;
    // Clearing the flag takes away the view along with the camera, not just the camera offset.
    const VehicleMovement& v = no_camera.make(testing::buggy_fields({{"gunner_shoulder_camera", PropValue(false)}}));
    EXPECT_FALSE(v.seat_list()[1].shoulder_camera);
    EXPECT_FALSE(v.seat_list()[1].view);
}

TEST(VehicleBuild, ASettledBodyRestsLevelOnItsTiresAtTheirBalance) {
    VehicleRun run;
    // The starting height of 10 is not kept: settling brings the body down to its balance height,
    // while x stays as placed.
    run.placement.location = Vec3(3.0f, 10.0f, -4.0f);
    // The placement's rotation.x is in degrees and becomes the body's yaw in radians, so 90 is
    // expected back as 1.5707963.
    run.placement.rotation.x = 90.0f;
    const VehicleMovement& v = run.make({});
    const content::VehicleBody& b = v.body();
    // each wheel carries a quarter of gravity: the spring at 0 and the tire squished 20 / (4 x 300)
    EXPECT_NEAR(b.position.y, 0.5f + 0.25f - 20.0f / 1200.0f, 1e-3f);
    EXPECT_NEAR(b.position.x, 3.0f, 1e-4f);
    EXPECT_NEAR(b.yaw, 1.5707963f, 1e-6f);
    EXPECT_NEAR(b.pitch, 0.0f, 1e-4f);
    EXPECT_NEAR(b.roll, 0.0f, 1e-4f);
    EXPECT_NEAR(b.vertical_speed, 0.0f, 1e-3f);
    for (const content::VehicleWheel& w : b.wheels) {
        EXPECT_TRUE(w.grounded);
        EXPECT_NEAR(w.compression, 0.0f, 1e-3f);
        EXPECT_NEAR(w.squish, 20.0f / 1200.0f, 1e-3f);
    }
    // Both states agree after the build, so the difference between them starts at zero instead of
    // showing the drop from the placement height.
    EXPECT_EQ(v.previous_body().position, b.position);
    EXPECT_FLOAT_EQ(v.fuel(), 40.0f);
}

// Settling on uneven ground, turned off the axes, ends where it always has, to the bit: a step that
// works out the turn, heading or frame differently from the body's own matrix moves these.
TEST(VehicleBuild, SettlingOnUnevenGroundEndsWhereItAlwaysHas) {
    VehicleRun run;
    run.ground = testing::vehicle_ground(0.08f);
    const std::uint64_t n = run.ground->grid_size;
    // Adds waves of up to 0.4 to the heights already there, with different frequencies along x and
    // z so that the wheels meet different slopes. The grid is stored row by row, hence ix + iz *
    // n.
    for (std::uint64_t iz = 0; iz < n; ++iz) {
        for (std::uint64_t ix = 0; ix < n; ++ix)
            run.ground->heights[ix + iz * n] += 0.4f * std::sin(0.7f * float(ix)) * std::cos(0.45f * float(iz));
    }
    run.placement.location = Vec3(7.3f, 10.0f, -12.6f);
    run.placement.rotation.x = 37.0f;
    const content::VehicleBody& b = run.make({}).body();
    // Comparing bits instead of floats catches a change in the last place, and it also tells -0
    // from +0, which == treats as equal.
    const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
    const std::uint32_t body[] = {bits(b.position.x), bits(b.position.y), bits(b.position.z), bits(b.pitch),
                                  bits(b.roll), bits(b.vertical_speed), bits(b.pitch_rate), bits(b.roll_rate),
                                  bits(b.speed), bits(b.slide.x), bits(b.slide.z)};
    // The order must match body[] above. The three closing zeros are speed and slide, which have
    // to be exactly +0: settling must not set the vehicle rolling or sliding.
    const std::uint32_t want_body[] = {1089051034u, 1067941323u, 3242826138u, 1037498935u, 1040397160u, 3073284932u,
                                       889329213u,  3046131855u, 0u,          0u,          0u};
    for (std::size_t i = 0; i < std::size(body); ++i) {
        SCOPED_TRACE(::testing::Message() << "body value " << i);
        EXPECT_EQ(body[i], want_body[i]);
    }
    // One row per wheel in the order of b.wheels, compression first and squish second.
    const std::uint32_t want_wheels[4][2] = {
        {1010708748u, 1016204028u}, {3152358488u, 1015205331u}, {3152358488u, 1015205331u}, {1010710162u, 1016204099u}};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(::testing::Message() << "wheel " << i);
        EXPECT_EQ(bits(b.wheels[i].compression), want_wheels[i][0]);
        EXPECT_EQ(bits(b.wheels[i].squish), want_wheels[i][1]);
    }
}

TEST(VehicleBuild, SuspensionStopsAtItsLimits) {
    const std::shared_ptr<grid::Ground> ground = testing::vehicle_ground(0.0f);
    const grid::SolidSet set = grid::SolidSet::all(*ground, {}, nullptr);
    VehicleRun run;
    // Held by value, so each block below starts from its own copy of the same settled body and
    // cannot affect the others. The steps are run directly on that copy, without the vehicle.
    const content::VehicleBody rest = run.make({}).body();

    {
        SCOPED_TRACE("a hard landing rides on the stop and the tire");
        content::VehicleBody b = rest;
        // About 0.43 below the resting height of 0.733, more than the 0.3 the spring can give, so
        // the tire has to take up the rest.
        b.position.y = 0.3f;
        b.vertical_speed = -12.0f;
        content::vehicle::suspension_step(b, set, 1.0f / 240.0f);
        for (const content::VehicleWheel& w : b.wheels) {
            EXPECT_LE(w.compression, 0.3f);
            EXPECT_LE(w.squish, w.tire.max_squish + 1e-6f);
        }
        // One step of 1/240 s only has to slow the fall, not end it.
        EXPECT_GT(b.vertical_speed, -12.0f);
    }
    {
        SCOPED_TRACE("without wheels to carry it, it rests on its belly 0.03 above the ground");
        content::VehicleBody b = rest;
        // Raising the mounts lifts the tires clear of the ground, so only the belly contact can
        // hold the body up.
        for (content::VehicleWheel& w : b.wheels) w.mount.y = 1.5f;
        // 720 steps of 1/240 s are 3 seconds, time enough for the drop to die out before the
        // height is measured.
        for (int i = 0; i < 720; ++i) content::vehicle::suspension_step(b, set, 1.0f / 240.0f);
        EXPECT_NEAR(b.position.y, 0.18f + 0.03f, 2e-3f);
        EXPECT_NEAR(b.pitch, 0.0f, 1e-3f);
    }
    {
        SCOPED_TRACE("pitch and roll stop at 1.2 rad");
        content::VehicleBody b = rest;
        // High enough that no wheel touches, so the angles are stopped by the limit itself and not
        // by the ground.
        b.position.y = 30.0f;
        // 400 rad/s over 1/60 s would turn the body by about 6.7 rad, far past the limit. The
        // opposite sign on roll tests the lower bound as well.
        b.pitch_rate = 400.0f;
        b.roll_rate = -400.0f;
        content::vehicle::suspension_step(b, set, 1.0f / 60.0f);
        EXPECT_FLOAT_EQ(b.pitch, 1.2f);
        EXPECT_FLOAT_EQ(b.roll, -1.2f);
        // The rates are cleared at the stop too; otherwise they would go on pushing against it.
        EXPECT_EQ(b.pitch_rate, 0.0f);
        EXPECT_EQ(b.roll_rate, 0.0f);
        for (const content::VehicleWheel& w : b.wheels) EXPECT_FALSE(w.grounded);
    }
}

TEST(VehicleBuild, ReloadFieldsRescalesDurabilityClearsTheWreckAndKeepsTheMotion) {
    VehicleRun run;
    VehicleMovement& v = run.make({});
    // Driving for a second moves the body away from its placement, so a reload that put it back
    // there would fail the position check.
    run.controls.throttle = 1.0f;
    run.run(1.0f);
    EXPECT_FLOAT_EQ(v.take_damage(60.0f), 60.0f);
    const Vec3 at = v.body().position;
    const FieldValues bigger{{"durability", PropValue(300.0f)}, {"tires", PropValue("Knobby")}};
    v.reload_fields(FactoryContext(bigger, run.ground.get(), "buggy_1", "Buggy", run.host, run.placement));
    EXPECT_FLOAT_EQ(v.durability().max, 300.0f);
    // 60 damage left 40 of the default 100. The share is kept rather than the amount: 0.4 x 300 =
    // 120.
    EXPECT_FLOAT_EQ(v.durability().left, 120.0f);  // 40 % of the new durability
    EXPECT_EQ(v.body().position, at);
    EXPECT_FLOAT_EQ(v.body().wheels[2].tire.radius, 0.45f);

    // Emptying durability does not wreck the vehicle by itself; the next step notices it and
    // shrinks the wheels to 0.08.
    v.durability_for_test().left = 0.0f;
    run.step();
    ASSERT_TRUE(v.is_down());
    EXPECT_FLOAT_EQ(v.body().wheels[0].tire.radius, 0.08f);
    v.reload_fields(FactoryContext(bigger, run.ground.get(), "buggy_1", "Buggy", run.host, run.placement));
    // The same fields serve both reloads, so the change here comes from the vehicle being down,
    // not from new values.
    EXPECT_FALSE(v.is_down());
    EXPECT_FLOAT_EQ(v.body().wheels[0].tire.radius, 0.08f);  // what is left of the wheels stays
    EXPECT_FLOAT_EQ(v.body().wheels[0].tire.stiffness, 400.0f);
}

TEST(VehicleBuild, FieldsAreClampedToTheirRangesSoNothingDividesByZero) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    VehicleRun run;
    // Each value lies outside its range or on a forbidden zero. Those too low or too high go to
    // the nearest limit, such as 1e9 to 10000 and -5 to 0. NaN has no nearest limit, as ordered
    // comparisons with it are false, so max_speed falls back to its default of 24.
    const FieldValues f{{"inertia_pitch", PropValue(0.0f)}, {"inertia_roll", PropValue(0.0f)},
                        {"max_speed", PropValue(nan)},      {"engine_accel", PropValue(1e9f)},
                        {"gravity", PropValue(-5.0f)},      {"fire_rate", PropValue(0.0f)},
                        {"durability", PropValue(-3.0f)}};
    VehicleMovement& v = run.make(f);
    EXPECT_FLOAT_EQ(v.body().handling.max_speed, 24.0f);
    EXPECT_FLOAT_EQ(v.body().handling.engine_accel, 10000.0f);
    EXPECT_FLOAT_EQ(v.body().handling.gravity, 0.0f);
    EXPECT_FLOAT_EQ(v.gun().fire_rate, 0.1f);
    EXPECT_FLOAT_EQ(v.durability().max, 0.0f);
    // Throttle and steering together work both pitch and roll, where the zero inertias would
    // matter. Their clamped values are not read; the check is that the motion stays finite.
    run.controls.throttle = 1.0f;
    run.controls.steer = 1.0f;
    run.run(2.0f);
    const content::VehicleBody& b = v.body();
    // An infinity or NaN from a single division would spread through later steps, so looking once
    // after two seconds is enough to show it.
    for (const float x : {b.position.x, b.position.y, b.position.z, b.pitch, b.roll, b.pitch_rate, b.roll_rate, b.speed})
        EXPECT_TRUE(std::isfinite(x));
}

}  // namespace
}  // namespace korvale
