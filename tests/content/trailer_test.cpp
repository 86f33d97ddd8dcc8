// The trailer: towed and standing ticks, the kingpin's easing, the legs, knocks and the lever about
// the kingpin, the tow load, the spheres, the wheels and their dust, placement, and its replicated
// state. Built through the registry on the vehicle tests' small world.

#include "content/Code/Modules/TrailerMovement.h"

#include "code/actor_contact.h"
#include "code/draw_record.h"
#include "code/outputs.h"
#include "game/snapshot/motion_state.h"
#include "net_state/net_reader.h"
#include "net_state/net_writer.h"
#include "tests/content/vehicle_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvale {
namespace {

using content::TrailerMovement;
using content::TrailerState;
using testing::VehicleHost;

constexpr float dt = 1.0f / 60.0f;
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// One trailer on a ground of height slope x x, ticked as the actor step ticks it.
struct TrailerRun {
    // The module is declared after the host, the ground and the solids, so it is destroyed before
    // them.
    VehicleHost host;
    std::shared_ptr<grid::Ground> ground;
    std::vector<Solid> solids;
    // Only make() reads the placement, so a test that changes it has to call make() again.
    Transform placement = {};
    std::unique_ptr<ModuleRuntime> module;
    // These three are handed to the module at each step, as a towing vehicle's values would be.
    // The tow point has no effect on the heading until towed is set.
    bool towed = false;
    Vec3 tow_point{0.0f};
    float tower_mass = 7000.0f;

    explicit TrailerRun(float slope = 0.0f, FieldValues fields = {}) : ground(testing::vehicle_ground(slope)) {
        // The two tires differ only in the mesh: wheels on the second are never drawn, though its
        // radius still counts.
        host.tires["Hauler"] = Tire{.radius = 0.5f, .width = 0.4f, .mesh = "HaulerWheel"};
        host.tires["Bald"] = Tire{.radius = 0.5f, .width = 0.4f};
        if (!fields.contains("tires")) fields.emplace("tires", PropValue("Hauler"));
        make(fields);
    }
    // Making the module anew drops the old one with its state. It is a function of its own because
    // ASSERT_NE may only be used where the function returns void, which rules out a constructor.
    void make(const FieldValues& fields) {
        const ModuleEntry* entry = code::find_module("TrailerMovement");
        ASSERT_NE(entry, nullptr);
        const FactoryContext ctx(fields, ground.get(), "trailer_1", "Tanker", host, placement);
        module = entry->entry(ctx);
    }
    TrailerMovement& trailer() { return static_cast<TrailerMovement&>(*module); }
    // This returns a reference. A value to be compared after more ticks has to be copied first.
    const TrailerState& state() { return trailer().state(); }

    void step(float step_dt = dt) {
        // The context is built afresh for each tick, so changes a test makes to the fields count
        // from the next step.
        TickContext ctx;
        ctx.dt = step_dt;
        ctx.ground = ground;
        ctx.solids = &solids;
        ctx.towed = towed;
        ctx.tow_point = tow_point;
        ctx.tower_mass = tower_mass;
        module->tick(ctx);
    }
    void run(float seconds) {
        // Seconds are rounded to whole ticks: 0.25 s is 15 of them.
        for (int i = 0; i < static_cast<int>(std::lround(seconds / dt)); ++i) step();
    }
    // The kingpin in the world now.
    Vec3 kingpin() { return Vec3(TrailerMovement::matrix_of(state()) * glm::vec4(*module->kingpin(), 1.0f)); }
    // Hitches it where its kingpin is, at `height` above the ground, and lets it settle there.
    void hitch_in_place(float height, float seconds = 2.0f) {
        // The kingpin is read while the trailer still stands, so hitching moves its nose only up
        // or down. At a height of 1.2 m the trailer lies parallel to the ground, since the origin
        // rides at 0.75 m and the kingpin sits 0.45 m above it. The legs hold it at 1.65 m. The
        // easing runs at 4 per second, so the default 2 s leave about 0.03 percent of the gap.
        const Vec3 k = kingpin();
        towed = true;
        tow_point = Vec3(k.x, world::ground_height(*ground, k.x, k.z) + height, k.z);
        run(seconds);
    }
};

TEST(TrailerBuild, RegistersItsFieldsInOrderWithTheirRanges) {
    const ModuleEntry* entry = code::find_module("TrailerMovement");
    ASSERT_NE(entry, nullptr);
    const char* names[] = {"tires",  "shape",        "wheel_dust", "dust_speed",   "kingpin",
                           "kingpin_height", "rest_height", "half_track", "twin_axle", "mass",
                           "rolling_drag", "gravity", "spring", "damper", "leg_drag",
                           "slide_friction", "half_width", "front", "back", "height"};
    // The count is checked first and stops the test, so the loop below can't read past the end of
    // the list.
    ASSERT_EQ(entry->params.size(), std::size(names));
    for (std::size_t i = 0; i < std::size(names); ++i) EXPECT_EQ(entry->params[i].name, names[i]);
    // Index 4 is the kingpin, whose range of 0.5 to 30 m the clamping test relies on.
    EXPECT_EQ(entry->params[4].kind.minimum, 0.5f);
    EXPECT_EQ(entry->params[4].kind.maximum, 30.0f);
    EXPECT_EQ(entry->source, "Code/Modules/TrailerMovement");
}

TEST(TrailerBuild, StandsOnItsLegsWhereItIsPlaced) {
    struct Case {
        const char* name;
        float slope;
        float ground_y;  // under the origin
    };
    // The slope rises along x and the trailer is placed at x = 20, so the ground under it lies at
    // 0.15 x 20 = 3 m.
    const Case cases[] = {{"flat", 0.0f, 0.0f}, {"across a slope", 0.15f, 3.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrailerRun run(c.slope);
        run.placement.location = Vec3(20.0f, 0.0f, 0.0f);
        run.placement.rotation = Vec3(0.0f, 0.0f, 0.0f);  // facing +Z, the slope rising to its left
        run.make({{"tires", PropValue("Hauler")}});
        const TrailerState& s = run.state();
        // The origin rides 0.75 m up: a tire of 0.5 m under a hub 0.25 m below the origin.
        EXPECT_NEAR(s.position.y, c.ground_y + 0.75f, 1e-4f);
        EXPECT_NEAR(run.kingpin().y - world::ground_height(*run.ground, run.kingpin().x, run.kingpin().z), 1.65f, 1e-3f);
        EXPECT_TRUE(s.placed);
        EXPECT_FALSE(s.hitched);
        // The previous state starts equal to the current one, so there is no movement between them
        // before the first tick.
        EXPECT_EQ(run.trailer().previous_state(), s);
    }
    // The yaw is the placement's first angle.
    TrailerRun turned;
    turned.placement.rotation = Vec3(90.0f, 0.0f, 0.0f);
    turned.make({{"tires", PropValue("Hauler")}});
    EXPECT_NEAR(turned.state().yaw, 1.5707963f, 1e-5f);
}

TEST(TrailerBuild, FieldsAreClampedToTheirRangesAndNotANumberTakesTheDefault) {
    struct Case {
        const char* field;
        float value;
        // A pointer to member lets one loop check a different tuning field for each row.
        float content::TrailerTuning::*member;
        float expected;
    };
    // Infinity is clamped to the maximum like other large values, while not a number has no side
    // to clamp to and gives the default.
    const Case cases[] = {
        {"kingpin", 0.0f, &content::TrailerTuning::kingpin, 0.5f},
        {"kingpin", nan, &content::TrailerTuning::kingpin, 6.8f},
        {"mass", -5.0f, &content::TrailerTuning::mass, 10.0f},
        {"twin_axle", 99.0f, &content::TrailerTuning::twin_axle, 5.0f},
        {"half_width", 0.0f, &content::TrailerTuning::half_width, 0.2f},
        {"height", inf, &content::TrailerTuning::height, 10.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + std::to_string(c.value));
        TrailerRun run(0.0f, {{c.field, PropValue(c.value)}});
        EXPECT_EQ(run.state().tuning.*c.member, c.expected);
        // The height and pitch at placement are worked out from the tuning, so a bad field would
        // show up here first.
        for (const float x : {run.state().position.y, run.state().pitch}) EXPECT_TRUE(std::isfinite(x));

        // Reloading a plain trailer with the same field clamps it too, and keeps where it is.
        TrailerRun reloaded;
        reloaded.run(0.5f);
        // The position is copied here, as the reload acts on the same trailer.
        const Vec3 at = reloaded.state().position;
        const FieldValues fields{{"tires", PropValue("Hauler")}, {c.field, PropValue(c.value)}};
        // The reload gets an empty placement and must not use it: the tuning changes while the
        // trailer stays where it stood.
        reloaded.module->reload_fields(FactoryContext(fields, reloaded.ground.get(), "t", "Tanker", reloaded.host, {}));
        EXPECT_EQ(reloaded.state().tuning.*c.member, c.expected);
        EXPECT_EQ(reloaded.state().position, at);
        reloaded.run(0.5f);
        EXPECT_TRUE(std::isfinite(reloaded.state().position.y));
    }
}

TEST(TrailerBuild, ARowOfSpheresFromTheBackEndToTheFrontEnd) {
    struct Case {
        const char* name;
        FieldValues fields;
        std::size_t count;
        float radius, first_z, last_z;
    };
    // By default the row runs from -2.2 + 1.3 = -0.9 to 7.6 - 1.3 = 6.3, and seven spheres put 1.2
    // m between neighbours. With 1 m to each end the same sums give 0.3 and -0.3: the ends have
    // crossed, and the row still has two spheres.
    const Case cases[] = {
        {"the defaults", {}, 7, 1.3f, -0.9f, 6.3f},
        {"shorter than it is wide",
         {{"front", PropValue(1.0f)}, {"back", PropValue(1.0f)}},
         2,
         1.3f,
         0.3f,
         -0.3f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrailerRun run(0.0f, c.fields);
        const std::vector<Sphere>& spheres = run.trailer().spheres();
        ASSERT_EQ(spheres.size(), c.count);
        EXPECT_NEAR(spheres.front().centre.z, c.first_z, 1e-5f);
        EXPECT_NEAR(spheres.back().centre.z, c.last_z, 1e-5f);
        for (const Sphere& s : spheres) {
            EXPECT_EQ(s.radius, c.radius);
            EXPECT_EQ(s.centre.y, 1.0f);
            EXPECT_EQ(s.centre.x, 0.0f);
        }
    }
}

// Content with one collision mesh, "Hull": a sloping plate of two triangles, 2 m by 1 m.
class HullHost final : public ContentHost {
public:
    std::uint32_t mesh_slot(std::string_view) override { return 0; }
    std::optional<MeshSkeleton> mesh_skeleton(std::string_view) override { return std::nullopt; }
    std::uint32_t mesh_slot_with(std::string_view, const MeshData&) override { return 0; }
    // A name other than the hull's gives null, so only a trailer that asks for this shape gets a
    // mesh.
    std::shared_ptr<const TriangleTree> mesh_collision(std::string_view name) override {
        if (name != "Hull") return nullptr;
        return std::make_shared<const TriangleTree>(TriangleTree::build(plate));
    }
    std::shared_ptr<const Tire> tire(std::string_view) const override { return nullptr; }
    std::shared_ptr<const AnimGraphAsset> animation_graph(std::string_view) const override { return nullptr; }
    std::shared_ptr<const ParticleEffect> particle_effect(std::string_view) const override { return nullptr; }
    void warn(std::string) override {}

    // The plate rises from 0.1 m at z = 0 to 0.6 m at z = 1, which makes its height 0.1 + 0.5 z.
    // The sphere test uses that formula.
    std::vector<Triangle> plate = {Triangle{Vec3(-1.0f, 0.1f, 0.0f), Vec3(1.0f, 0.1f, 0.0f), Vec3(1.0f, 0.6f, 1.0f)},
                                   Triangle{Vec3(-1.0f, 0.1f, 0.0f), Vec3(1.0f, 0.6f, 1.0f), Vec3(-1.0f, 0.6f, 1.0f)}};
};

TEST(TrailerBuild, WithAShapeItBumpsWithSpheresOnTheMeshAndIsItsSolid) {
    HullHost host;
    const auto ground = testing::vehicle_ground(0.0f);
    const FieldValues fields{{"shape", PropValue("Hull")}};
    const std::unique_ptr<ModuleRuntime> made =
        code::find_module("TrailerMovement")->entry(FactoryContext(fields, ground.get(), "t", "Tanker", host, {}));
    const auto& trailer = static_cast<const TrailerMovement&>(*made);
    // One sphere of 0.18 m per 0.25 m cell the plate passes through, on the plate itself.
    const std::vector<Vec3> points = physics::triangle_cell_points(host.plate, 0.25f);
    ASSERT_EQ(trailer.spheres().size(), points.size());
    // Seen from above, 2 m by 1 m is 8 by 4 cells, 32 in all. The check keeps the loop below from
    // passing on an empty list.
    EXPECT_GT(points.size(), 30u);
    for (std::size_t i = 0; i < points.size(); ++i) {
        EXPECT_EQ(trailer.spheres()[i].centre, points[i]);
        EXPECT_EQ(trailer.spheres()[i].radius, 0.18f);
        EXPECT_NEAR(trailer.spheres()[i].centre.y, 0.1f + 0.5f * trailer.spheres()[i].centre.z, 1e-5f);
    }
    std::vector<Solid> shapes;
    made->body_shape(shapes);
    ASSERT_EQ(shapes.size(), 1u);
    // The solid is the mesh itself, not the box that a trailer without a shape gets.
    EXPECT_EQ(shapes[0].shape, SolidShape::mesh);
}

TEST(TrailerBuild, BoundsBodyAndWheelsDrawnOnlyWithATireMesh) {
    TrailerRun run;
    const Aabb box = *run.module->bounds();
    // The box reaches down to the ground, 0.75 m below the origin. It goes 2.2 m back, 7.6 m
    // forward and 1.3 m to either side.
    EXPECT_EQ(box.minimum, Vec3(-1.3f, -0.75f, -2.2f));
    EXPECT_EQ(box.maximum, Vec3(1.3f, 3.2f, 7.6f));
    std::vector<Solid> shapes;
    run.module->body_shape(shapes);
    ASSERT_EQ(shapes.size(), 1u);
    // The offsets are added in world axes, which only works because this trailer has no yaw on
    // flat ground. A point 5 m ahead is inside the body, and one 9 m ahead is past its front at
    // 7.6 m.
    EXPECT_TRUE(shapes[0].sphere_contact(run.state().position + Vec3(0.0f, 1.0f, 5.0f), 0.1f).hit);
    EXPECT_FALSE(shapes[0].sphere_contact(run.state().position + Vec3(0.0f, 1.0f, 9.0f), 0.1f).hit);

    std::vector<DrawRecord> wheels;
    run.module->draw(1.0f, wheels);
    ASSERT_EQ(wheels.size(), 4u);
    const Mat4 m = *run.module->transform(1.0f);
    // The hubs lie 0.675 m before and behind the origin, so the origin is midway between the
    // axles. Left comes before right, and the front pair before the rear.
    const Vec3 hubs[] = {{1.2f, -0.25f, 0.675f}, {-1.2f, -0.25f, 0.675f}, {1.2f, -0.25f, -0.675f}, {-1.2f, -0.25f, -0.675f}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(wheels[i].mesh, 3u);
        // The fourth column of the matrix is the wheel's place in the world.
        const Vec3 at(wheels[i].world[3]);
        EXPECT_LT(glm::distance(at, Vec3(m * glm::vec4(hubs[i], 1.0f))), 1e-4f) << i;
    }

    TrailerRun bald(0.0f, {{"tires", PropValue("Bald")}});
    std::vector<DrawRecord> none;
    bald.module->draw(1.0f, none);
    EXPECT_TRUE(none.empty());
    // A missing mesh takes away only the drawing. The radius still carries the trailer, and the
    // host gets no warning.
    EXPECT_EQ(bald.state().tire_radius, 0.5f);
    EXPECT_TRUE(bald.host.warnings.empty());
}

TEST(TrailerTow, FollowsTheTowPointAndMeasuresItsSpeedFromTheDrag) {
    TrailerRun run;
    run.hitch_in_place(1.2f);
    // Settling may already have turned the wheels, so only the change from here on is compared.
    const float angle = run.state().wheel_angle;
    // The tow point moves 1 m straight ahead in one tick.
    run.tow_point.z += 1.0f;
    run.step();
    const TrailerState& s = run.state();
    // One metre in 1/60 s is 60 m/s. On a radius of 0.5 m that turns the wheels by 60 / 0.5 / 60 =
    // 2 radians in the tick.
    EXPECT_NEAR(s.speed, 60.0f, 0.3f);
    EXPECT_NEAR(s.wheel_angle - angle, s.speed / 0.5f * dt, 1e-4f);
    EXPECT_NEAR(s.yaw, 0.0f, 1e-6f);
    const Vec3 k = run.kingpin();
    EXPECT_NEAR(k.x, run.tow_point.x, 1e-4f);
    EXPECT_NEAR(k.z, run.tow_point.z, 1e-3f);
    EXPECT_NEAR(k.y, run.tow_point.y, 1e-3f);

    // Off to the side the heading turns to face it; a step of no time keeps the speed it had.
    run.tow_point.x += 2.0f;
    // The speed is a distance over the tick's time, so a tick of length 0 can't give one, yet the
    // heading still turns.
    run.step(0.0f);
    EXPECT_EQ(run.state().speed, s.speed);
    EXPECT_TRUE(std::isfinite(run.state().speed));
    // The tow point is now 2 m to the side at a reach of 6.8 m, an angle of about 0.29 radians.
    EXPECT_GT(run.state().yaw, 0.2f);
    // Straight above the origin the heading stays.
    const float yaw = run.state().yaw;
    // With no horizontal distance to the tow point there is no direction to turn to.
    run.tow_point = run.state().position + Vec3(0.0f, 1.0f, 0.0f);
    run.step();
    EXPECT_EQ(run.state().yaw, yaw);
}

TEST(TrailerTow, TheKingpinEasesAfterHitchingButNotAfterPlacing) {
    struct Case {
        const char* name;
        bool just_placed;
    };
    for (const Case c : {Case{"standing", false}, Case{"just placed", true}}) {
        SCOPED_TRACE(c.name);
        TrailerRun run;
        // A second of ticks after placement makes the trailer count as standing. Without it the
        // trailer is still just placed and takes the tow height at once.
        if (!c.just_placed) run.run(1.0f);
        // A tow point 0.5 m below where the legs hold the kingpin.
        const Vec3 k = run.kingpin();
        run.towed = true;
        run.tow_point = k - Vec3(0.0f, 0.5f, 0.0f);
        run.step();
        const float gap = run.kingpin().y - run.tow_point.y;
        if (c.just_placed) {
            EXPECT_NEAR(gap, 0.0f, 1e-3f);
        } else {
            // After one tick at 4 per second, 0.47 m of the 0.5 m gap should remain.
            EXPECT_NEAR(gap, 0.5f * std::exp(-4.0f * dt), 0.02f);
            run.run(0.25f);
            // Another quarter of a second brings the gap to about 0.5 / e = 0.18 m. The tolerance
            // also covers the tick that ran before it.
            EXPECT_NEAR(run.kingpin().y - run.tow_point.y, 0.5f * std::exp(-1.0f), 0.03f);
            run.run(1.5f);
            EXPECT_NEAR(run.kingpin().y - run.tow_point.y, 0.0f, 0.01f);
        }
        EXPECT_TRUE(run.state().hitched);
    }
    // Unhitched, the nose eases up onto the legs.
    TrailerRun run;
    run.hitch_in_place(1.2f);
    run.towed = false;
    run.step();
    // One tick after unhitching, the nose is still close to the 1.2 m it was towed at and far from
    // the 1.65 m of the legs.
    EXPECT_LT(run.kingpin().y, 1.3f);
    run.run(2.0f);
    EXPECT_NEAR(run.kingpin().y, 1.65f, 0.01f);
    EXPECT_EQ(run.state().tow_load, Vec3(0.0f));
}

TEST(TrailerStanding, StopsOnItsLegsWithoutRollingBackAndComesToRest) {
    TrailerRun run;
    run.run(1.0f);
    // The speed is set after a second of standing, so only the legs' drag acts on a settled
    // trailer.
    run.trailer().state_for_test().speed = 6.0f;
    const Vec3 start = run.state().position;
    float least = 6.0f;
    for (int i = 0; i < 46; ++i) {  // 0.75 s at leg_drag 8, and a tick over
        run.step();
        // The lowest speed is kept because drag that overshot would go below zero for a tick,
        // which the final speed alone wouldn't show.
        least = std::min(least, run.state().speed);
    }
    EXPECT_EQ(run.state().speed, 0.0f);
    EXPECT_GE(least, 0.0f);
    // The way to a stop is the speed squared over twice the drag: 36 / 16 = 2.25 m.
    EXPECT_NEAR(run.state().position.z - start.z, 6.0f * 6.0f / (2.0f * 8.0f), 0.1f);
    // Standing still isn't rest yet. The trailer has to stay in place for a while, which the 1.2 s
    // below allow for.
    EXPECT_FALSE(run.module->at_rest());
    run.run(1.2f);
    EXPECT_TRUE(run.module->at_rest());
    EXPECT_NEAR(run.state().position.y, 0.75f, 0.01f);
    EXPECT_NEAR(run.kingpin().y, 1.65f, 0.01f);
    EXPECT_EQ(run.state().speed, 0.0f);
    // A move of more than 0.03 m starts the clock again.
    run.module->place_at(Vec3(0.0f, 0.0f, 1.0f), 0.0f);
    EXPECT_FALSE(run.module->at_rest());
}

// A mover's small sphere pressing on the trailer's left side at z, moving at `velocity`.
ActorContact side_press(const TrailerRun& run, float z, Vec3 velocity, float mass) {
    // 0.45 m into the sphere of the row at z, clear of its neighbours 1.2 m either side.
    const Vec3 centre = run.module->transform(1.0f).value() * glm::vec4(1.35f, 1.0f, z, 1.0f);
    // The press sphere of 0.5 m sits 1.35 m from the axis of a row of 1.3 m spheres, so the
    // overlap is 1.3 + 0.5 - 1.35 = 0.45 m. A neighbour 1.2 m along the row is 1.806 m away, just
    // over the 1.8 m at which it would touch too.
    return ActorContact{.solid = Solid::new_sphere(centre, 0.5f), .mass = mass, .velocity = velocity};
}

TEST(TrailerContacts, AKnockSlidesItThenTheGripStopsIt) {
    struct Case {
        const char* name;
        float push;        // m/s, towards -X
        int ticks_to_stop;  // of 1/60 s
    };
    // The hard knock leaves the trailer about 2.97 m/s, which the grip takes away within 23 ticks,
    // near 8 m/s per second. The weak one leaves 0.1 m/s, less than the grip removes in one tick.
    const Case cases[] = {{"a hard knock", 3.0f, 23}, {"a push weaker than the grip", 0.1f, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrailerRun run;
        run.run(1.5f);
        const Vec3 before = run.state().position;
        // The contact acts within this call, so the push and the new slide show before a tick has
        // run. At z = 1.5 the press meets the third sphere of the row, -0.9 + 2 x 1.2.
        run.module->nearby_solids({side_press(run, 1.5f, Vec3(-c.push, 0.0f, 0.0f), 1e6f)});  // at a sphere
        EXPECT_NEAR(run.state().position.x, before.x - 0.45f, 0.01f);  // pushed out
        // The trailer takes the mover's velocity times the mover's part of the summed masses. With
        // 1e6 kg against 9000 kg that is nearly the whole of it.
        EXPECT_NEAR(run.state().slide_velocity.x, -c.push * 1e6f / (1e6f + 9000.0f), 1e-4f);  // its share
        EXPECT_NEAR(run.state().slide_velocity.z, 0.0f, 1e-5f);
        // Stopping one tick short and checking that it still slides pins the exact tick in which
        // the grip ends the slide.
        for (int i = 0; i < c.ticks_to_stop - 1; ++i) run.step();
        EXPECT_NE(run.state().slide_velocity, Vec3(0.0f));
        run.step();
        EXPECT_EQ(run.state().slide_velocity, Vec3(0.0f));
    }
}

TEST(TrailerContacts, HitchedAPushNearTheKingpinMovesItLessThanOneNearTheTail) {
    struct Case {
        const char* name;
        float z;
    };
    float moved[2] = {0.0f, 0.0f};
    // These are the two end spheres of the row. The kingpin is at 6.8 m, so the pushes act 0.5 m
    // and 7.7 m from the point the trailer turns about.
    const Case cases[] = {{"near the kingpin", 6.3f}, {"near the tail", -0.9f}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(cases[i].name);
        TrailerRun run;
        run.hitch_in_place(1.2f);
        const Vec3 before = run.state().position;
        // Both runs get the same overlap, velocity and mass, so only the distance from the kingpin
        // can make a difference.
        run.module->nearby_solids({side_press(run, cases[i].z, Vec3(-2.0f, 0.0f, 0.0f), 900.0f)});
        moved[i] = before.x - run.state().position.x;
        EXPECT_GT(moved[i], 0.0f);
        EXPECT_LT(run.state().slide_velocity.x, 0.0f);
        EXPECT_NEAR(run.state().slide_velocity.z, 0.0f, 1e-5f);
    }
    // The push near the kingpin must move the origin by less than a fifth of what the push at the
    // tail does.
    EXPECT_LT(moved[0] * 5.0f, moved[1]);
}

TEST(TrailerContacts, RollingIntoARockItStopsThereWithoutBouncingBack) {
    TrailerRun run;
    run.run(1.0f);
    // Free, it would roll 1 m at leg_drag 8; the rock stands 0.3 m beyond its front sphere.
    run.solids = {Solid::new_sphere(run.module->transform(1.0f).value() * glm::vec4(0.0f, 1.0f, 6.3f + 1.3f + 1.3f, 1.0f), 1.0f)};
    // At 4 m/s the free way is 16 / 16 = 1 m, well past the rock's 0.3 m, so the trailer is sure
    // to reach it.
    run.trailer().state_for_test().speed = 4.0f;
    float furthest = 0.0f;
    // The free roll would last half a second. The 90 ticks, 1.5 s, leave time for a bounce to
    // show.
    for (int i = 0; i < 90; ++i) {
        run.step();
        // The trailer starts at z = 0 and faces +Z, so z is the distance rolled.
        furthest = std::max(furthest, run.state().position.z);
    }
    const TrailerState& s = run.state();
    EXPECT_GT(furthest, 0.2f);
    EXPECT_LT(furthest, 0.45f);
    EXPECT_GT(s.position.z, furthest - 0.02f);  // not thrown back
    // Both must be zero: speed left along the heading would keep pressing into the rock, and a
    // slide would carry the trailer back.
    EXPECT_EQ(s.speed, 0.0f);
    EXPECT_EQ(s.slide_velocity, Vec3(0.0f));
}

TEST(TrailerTow, UphillTheLoadPullsTheTowerBackByTheTrailersWeightAgainstItsOwn) {
    struct Case {
        const char* name;
        float tower_mass;
        float scale;  // of the trailer's weight against the tower's
    };
    // The load is scaled by trailer mass over tower mass, 9000 / 7000 = 1.29. A tower mass that is
    // zero, negative or not a number can't be divided by and counts as a scale of 1, while an
    // infinite one gives 0.
    const Case cases[] = {
        {"a tower of 7000 kg", 7000.0f, 9000.0f / 7000.0f},
        {"a tower of mass 0", 0.0f, 1.0f},
        {"a tower of negative mass", -5.0f, 1.0f},
        {"a tower whose mass isn't a number", nan, 1.0f},
        {"a tower that doesn't give way", inf, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrailerRun run(0.2f);
        run.placement.rotation = Vec3(90.0f, 0.0f, 0.0f);  // facing +X, uphill
        // The constructor made the trailer facing +Z, so it is made again to take up the new
        // rotation.
        run.make({{"tires", PropValue("Hauler")}});
        run.tower_mass = c.tower_mass;
        // At 1.2 m the trailer lies along the slope, so its pitch is the slope's own angle, atan
        // 0.2.
        run.hitch_in_place(1.2f);
        const TrailerState& s = run.state();
        EXPECT_NEAR(s.pitch, std::atan(0.2f), 0.02f);
        // Gravity is 20 here. At a pitch of 0.197 radians the first row gives about -5.0, pointing
        // back down the slope.
        EXPECT_NEAR(s.tow_load.x, -20.0f * std::sin(s.pitch) * c.scale, 0.01f);
        EXPECT_NEAR(s.tow_load.z, 0.0f, 1e-4f);
        // The load is flat: the height of the nose doesn't press on the tower through it.
        EXPECT_EQ(s.tow_load.y, 0.0f);
        EXPECT_EQ(run.module->tow_load(), s.tow_load);
    }
}

TEST(TrailerPresent, DustFromFourWheelsOnTheGroundButNoneInTheAir) {
    struct Case {
        const char* name;
        const char* effect;
        float lift;  // m above its ride height
        std::size_t effects;
    };
    const Case cases[] = {
        {"rolling on sand", "Puff", 0.0f, 4},
        {"in the air", "Puff", 1.0f, 0},
        {"without an effect", "", 0.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrailerRun run(0.0f, {{"wheel_dust", PropValue(c.effect)}});
        // The dust needs a surface under the wheels, so one is laid over the plain ground before
        // the trailer runs.
        testing::add_surface(*run.ground, Vec3(0.8f, 0.7f, 0.5f), 1.0f);
        run.run(0.5f);
        run.trailer().state_for_test().speed = 15.0f;
        // No tick follows the lift, as it would let the trailer sink back. The present call sees
        // it in the air with its speed intact.
        run.trailer().state_for_test().position.y += c.lift;
        std::vector<ModuleOutput> out;
        PresentState memory;
        PresentContext ctx{.state = &memory, .outputs = &out, .ground = run.ground.get()};
        run.module->present(ctx);
        // One effect comes from each of the four wheels. This check stops the test when the count
        // is off, before the kinds are looked at.
        ASSERT_EQ(out.size(), c.effects);
        for (std::uint32_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].kind(), 0u);
    }
}

std::vector<std::uint8_t> bytes_of(const ModuleRuntime& m, bool full) {
    net_state::NetWriter w;
    // A writer made with an id table gets the shorter form without the previous state, even when
    // the table is empty.
    if (!full) w = net_state::NetWriter::with_id_table({});
    m.write_state(w);
    return w.bytes();
}

// A trailer with every number of its state set apart from the others.
TrailerRun moved_trailer() {
    TrailerRun run;
    // Half a second leaves about an eighth of the kingpin's gap, so the state is caught while
    // still easing.
    run.hitch_in_place(1.2f, 0.5f);
    run.tow_point += Vec3(0.3f, 0.0f, 0.7f);
    run.step();
    // The slide is set after the last step, as another tick's grip would change it.
    run.trailer().state_for_test().slide_velocity = Vec3(0.25f, 0.0f, -0.5f);
    return run;
}

TEST(TrailerState, BlocksOf66BytesRoundTripAndPZeroCopiesTheCurrent) {
    struct Case {
        const char* name;
        bool full;
        std::size_t size;
    };
    // The leading byte tells whether the previous block follows. The last 24 bytes are there in
    // both forms, so the sizes are 157 and 91.
    const Case cases[] = {{"with the previous state", true, 1 + 66 + 66 + 24}, {"without it", false, 1 + 66 + 24}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrailerRun from = moved_trailer();
        const std::vector<std::uint8_t> bytes = bytes_of(*from.module, c.full);
        ASSERT_EQ(bytes.size(), c.size);
        EXPECT_EQ(bytes[0], c.full ? 1 : 0);
        TrailerRun to;
        net_state::NetReader r(bytes);
        // A Status is true when it holds an error, so false means the read worked.
        ASSERT_FALSE(to.module->read_state(r));
        EXPECT_EQ(r.remaining(), 0u);
        if (c.full) {
            EXPECT_EQ(to.state(), from.state());
            EXPECT_EQ(to.trailer().previous_state(), from.trailer().previous_state());
        } else {
            // Without a previous block the reader has no older place to go by, so both states have
            // to be equal.
            EXPECT_EQ(to.trailer().previous_state(), to.state());
            EXPECT_TRUE(to.state().hitched);
        }
        // The rest time lies in the tail after the blocks, so it arrives in either form.
        EXPECT_EQ(to.trailer().rest_time(), from.trailer().rest_time());
    }
}

TEST(TrailerState, AReadThatFailsSaysWhyAndChangesNothing) {
    TrailerRun from = moved_trailer();
    const std::vector<std::uint8_t> good = bytes_of(*from.module, true);
    // This puts a patch over a copy of the good bytes, leaving the length and the other bytes
    // alone, so only the patched field can cause the error.
    auto with = [&](std::size_t at, std::vector<std::uint8_t> patch) {
        std::vector<std::uint8_t> b = good;
        std::copy(patch.begin(), patch.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
        return b;
    };
    struct Case {
        std::string name;
        std::vector<std::uint8_t> bytes;
        const char* error;
    };
    // The offsets skip the leading byte first. Within a block the speed is at 28, the hitched flag
    // at 36 and the placed flag at 65, its last byte. The previous block starts 66 further on, and
    // the rest time follows both blocks at 132.
    std::vector<Case> cases = {
        {"a P of 2", with(0, {2}), "2 isn't true or false"},
        {"a hitched byte of 7", with(1 + 36, {7}), "7 isn't true or false"},
        {"a placed byte of 2", with(1 + 65, {2}), "2 isn't true or false"},
        {"an infinite speed", with(1 + 28, {0x00, 0x00, 0x80, 0x7f}), "a number that isn't finite"},
        {"a NaN slide in the previous block", with(1 + 66 + 53, {0x00, 0x00, 0xc0, 0x7f}), "a number that isn't finite"},
        {"a NaN rest time", with(1 + 132, {0x00, 0x00, 0xc0, 0x7f}), "a number that isn't finite"},
    };
    // Every shorter length is tried, so a cut inside a field counts as well as one between fields.
    for (std::size_t cut = 0; cut < good.size(); ++cut)
        cases.push_back({"cut at " + std::to_string(cut), std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut)), "it ends too soon"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The read for a mover has to refuse the same bytes with the same words.
        for (const bool mover : {false, true}) {
            TrailerRun to;
            to.run(0.3f);
            // Both states are copied, as references would follow the very change this test looks
            // for.
            const TrailerState before = to.state(), before_prev = to.trailer().previous_state();
            net_state::NetReader r(c.bytes);
            const Status read = mover ? to.module->read_mover_state(r) : to.module->read_state(r);
            ASSERT_TRUE(read);
            EXPECT_EQ(read->text, c.error);
            // The rest time comes after both blocks, so a reader that stored the blocks as it went
            // would fail here. Nothing may be taken over until the whole read has worked.
            EXPECT_EQ(to.state(), before);
            EXPECT_EQ(to.trailer().previous_state(), before_prev);
        }
    }
}

TEST(TrailerState, MotionStateCarriesItsPlaceAndVelocity) {
    TrailerRun from = moved_trailer();
    MotionState m;
    ASSERT_TRUE(from.module->motion_state(m));
    const TrailerState& s = from.state();
    EXPECT_EQ(m.position, s.position);
    EXPECT_EQ(m.yaw, s.yaw);
    EXPECT_EQ(m.pitch, s.pitch);
    EXPECT_EQ(m.roll, s.roll);
    // Yaw 0 faces +Z and a quarter turn faces +X.
    const Vec3 heading(std::sin(s.yaw), 0.0f, std::cos(s.yaw));
    // The velocity joins three separate parts of the state: the roll along the heading, the slide
    // and the vertical speed.
    EXPECT_LT(glm::distance(m.velocity, heading * s.speed + s.slide_velocity + Vec3(0.0f, s.vertical_speed, 0.0f)), 1e-5f);
    EXPECT_EQ(m.gravity, 0.0f);

    TrailerRun to;
    to.module->set_motion_state(m);
    const TrailerState& t = to.state();
    EXPECT_EQ(t.position, s.position);
    EXPECT_EQ(t.yaw, s.yaw);
    EXPECT_EQ(t.vertical_speed, m.velocity.y);
    // A single velocity can't tell roll from slide. The part along the heading becomes speed, and
    // the sideways part is dropped.
    EXPECT_NEAR(t.speed, glm::dot(m.velocity, heading), 1e-5f);
    EXPECT_EQ(t.slide_velocity.x, 0.0f);
    EXPECT_EQ(t.slide_velocity.z, 0.0f);
    // A trailer set from a motion state doesn't count as just placed, so hitching it eases the
    // kingpin instead of snapping it.
    EXPECT_FALSE(t.placed);
    EXPECT_EQ(to.trailer().previous_state(), t);
}

TEST(TrailerState, AMoverThatIsNoVehicle) {
    TrailerRun run;
    EXPECT_TRUE(run.module->moves_object());
    EXPECT_FALSE(run.module->is_vehicle());
    EXPECT_FALSE(run.module->takes_state_when_driven());
    // The kingpin is in the trailer's own axes, measured from the origin. Its 0.45 m and the ride
    // height of 0.75 m make the 1.2 m at which the other tests hitch.
    EXPECT_EQ(run.module->kingpin(), Vec3(0.0f, 0.45f, 6.8f));
    EXPECT_EQ(run.module->mass(), 9000.0f);
    // The trailer has a kingpin to be towed by but offers no tow point for another to hitch to.
    EXPECT_FALSE(run.module->tow_point());
}

}  // namespace
}  // namespace korvale
