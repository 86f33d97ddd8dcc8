// Contacts between actors, the step's hit shapes, riders and carried objects.

#include "step_doubles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace korvale {
namespace {

using step_test::FakeModule;
using step_test::StepWorld;

int count(const step_test::Journal& journal, const std::string& entry) {
    return static_cast<int>(std::count(journal.begin(), journal.end(), entry));
}

TEST(Contacts, NoListsWithFewerThanTwoBodies) {
    StepWorld w;
    w.add("rock", FakeModule::Script{.body_radius = 1.0f});
    w.add("ghost");  // no body
    w.world.step_actors(1.0f / 60.0f);
    EXPECT_EQ(count(*w.journal, "rock.nearby_solids"), 0);
    EXPECT_EQ(count(*w.journal, "ghost.nearby_solids"), 0);
}

TEST(Contacts, NeighboursTheirFallbacksAndTowLinks) {
    StepWorld w;
    const ActorHandle a = w.add("a", FakeModule::Script{.body_radius = 1.0f}, Vec3(0, 0, 0));
    const ActorHandle b = w.add("b", FakeModule::Script{.mass = 80.0f, .velocity = Vec3(1, 0, 0), .body_radius = 1.0f},
                                Vec3(2, 0, 0));
    const ActorHandle far = w.add("far", FakeModule::Script{.body_radius = 1.0f}, Vec3(100, 0, 0));
    const ActorHandle trailer = w.add("trailer", FakeModule::Script{.body_radius = 1.0f}, Vec3(0.5f, 0, 1.2f));
    w.actor(trailer).towed_by = a;
    w.world.step_actors(1.0f / 60.0f);

    // a touches b; the trailer is tow-linked to it and is left out.
    ASSERT_EQ(w.fake(a).contacts.size(), 1u);
    EXPECT_EQ(w.fake(a).contacts[0].mass, 80.0f);
    EXPECT_EQ(w.fake(a).contacts[0].velocity, Vec3(1, 0, 0));
    ASSERT_EQ(w.fake(b).contacts.size(), 2u);  // a, then the trailer
    EXPECT_EQ(w.fake(b).contacts[0].mass, std::numeric_limits<float>::infinity());
    EXPECT_EQ(w.fake(b).contacts[0].velocity, Vec3(0.0f));  // speed 0 x heading
    EXPECT_TRUE(w.fake(far).contacts.empty());
    EXPECT_EQ(count(*w.journal, "far.nearby_solids"), 1);  // an empty list is still handed over

    const grid::ActorSolids& shapes = w.world.actor_solids;
    ASSERT_EQ(shapes.bounds.size(), 4u);
    EXPECT_EQ(shapes.bounds[b.index].centre, Vec3(2, 0, 0));
    EXPECT_EQ(shapes.ranges[b.index], (std::pair<std::uint64_t, std::uint64_t>{1, 2}));  // body shape copied
}

TEST(Contacts, BoundsThatJustTouchDoNotOverlap) {
    StepWorld w;
    // Radii 1 and 1 plus 0.5 equal the distance 2.5: no contact.
    const ActorHandle a = w.add("a", FakeModule::Script{.body_radius = 1.0f}, Vec3(0, 0, 0));
    w.add("b", FakeModule::Script{.body_radius = 1.0f}, Vec3(2.5f, 0, 0));
    w.world.step_actors(1.0f / 60.0f);
    EXPECT_TRUE(w.fake(a).contacts.empty());
    EXPECT_FALSE(actors::bounds_overlap(w.world, 0, 1));
    w.fake(a).position = Vec3(0.01f, 0, 0);
    w.world.step_actors(1.0f / 60.0f);
    EXPECT_EQ(w.fake(a).contacts.size(), 1u);
}

TEST(Contacts, MoversWakeDriverlessSleepers) {
    struct Case {
        const char* name;
        float neighbour_speed;
        bool neighbour_asleep;
        bool sleeper_driven;
        bool wakes;
    };
    const Case cases[] = {
        {"moving neighbour", 0.2f, false, false, true},
        {"exactly 0.1 m/s", 0.1f, false, false, false},
        {"sleeping neighbour", 1.0f, true, false, false},
        {"sleeper with a driver", 1.0f, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StepWorld w;
        // Both at rest as their groups see it, so that they sleep on where asked.
        const ActorHandle sleeper = w.add("sleeper", FakeModule::Script{.body_radius = 1.0f, .at_rest = true});
        const ActorHandle mover = w.add("mover",
                                        FakeModule::Script{.velocity = Vec3(c.neighbour_speed, 0, 0),
                                                           .body_radius = 1.0f, .at_rest = c.neighbour_asleep},
                                        Vec3(1, 0, 0));
        w.actor(sleeper).asleep = 5.0f;
        if (c.sleeper_driven) w.add_ai(sleeper, "none");
        if (c.neighbour_asleep) w.actor(mover).asleep = 5.0f;
        w.world.step_actors(1.0f / 60.0f);
        EXPECT_EQ(!w.actor(sleeper).asleep, c.wakes);
        if (c.wakes) {
            EXPECT_EQ(w.actor(sleeper).stay_awake, 1.0f);
        }
        EXPECT_TRUE(w.fake(sleeper).contacts.empty());  // it slept through the contacts
    }
}

TEST(Contacts, SeatedActorsHaveHitShapesButNoBody) {
    StepWorld w;
    const ActorHandle truck = w.add("truck", FakeModule::Script{.body_radius = 2.0f, .seats = {Seat{.name = "driver"}}});
    const ActorHandle rider = w.add("rider", FakeModule::Script{.body_radius = 0.5f, .hit_box = true, .rides = true});
    const ActorHandle walker = w.add("walker", FakeModule::Script{.body_radius = 0.5f}, Vec3(1, 0, 0));
    const ActorHandle sitter = w.add("sitter", FakeModule::Script{.body_radius = 0.5f, .rides = true});
    w.seat(rider, truck, 0);
    w.seat(sitter, truck, 1);
    w.world.step_actors(1.0f / 60.0f);
    ASSERT_EQ(w.fake(walker).contacts.size(), 1u);  // only the truck's body
    EXPECT_EQ(w.fake(walker).contacts[0].solid.radius, 2.0f);
    const grid::ActorSolids& shapes = w.world.actor_solids;
    EXPECT_EQ(shapes.bounds[rider.index].present, 0u);
    const auto [start, end] = shapes.ranges[rider.index];
    EXPECT_EQ(end - start, 1u);
    EXPECT_EQ(shapes.ranges[sitter.index].first, shapes.ranges[sitter.index].second);  // no fallback
}

// --- riders and carried objects ---

struct Convoy {
    StepWorld w;
    ActorHandle truck, driver, passenger, leaving, raider;
    Convoy(bool wrecked, bool driver_down, bool passenger_down) {
        truck =
            w.add("truck", FakeModule::Script{.down = wrecked,
                                              .seats = {Seat{.name = "driver", .bail_speed = 5.0f},
                                                        Seat{.bail_speed = 5.0f}, Seat{.bail_speed = 5.0f}},
                                              .blast = Blast{.kind = net_state::Word::intern("blast").value(),
                                                             .strength = 40.0f}});
        driver = w.add("driver", FakeModule::Script{.down = driver_down, .harm_per_amount = 1.0f, .rides = true});
        passenger = w.add("passenger", FakeModule::Script{.down = passenger_down, .harm_per_amount = 1.0f, .rides = true});
        leaving = w.add("leaving", FakeModule::Script{.harm_per_amount = 1.0f, .rides = true});
        raider = w.add("raider");
        w.add_player(driver);
        w.seat(driver, truck, 0, Seat{.name = "driver", .bail_speed = 5.0f});
        w.seat(passenger, truck, 1, Seat{.bail_speed = 5.0f});
        w.seat(leaving, truck, 2, Seat{.bail_speed = 5.0f});
        w.actor(leaving).seat->ride_stage = ride_stage::getting_out;
        w.actor(leaving).seat->timer = -10.0f;  // still on its way out at the end of the step
        w.actor(truck).last_hit = LastHit{.attacker = raider, .time = 0.0};
    }
    std::uint8_t stage(ActorHandle h) { return w.actor(h).seat ? w.actor(h).seat->ride_stage : 255; }
};

TEST(BailOut, WreckedVehiclesAndDownRiders) {
    // The ride stage right after the bail-out pass: finishing the seat changes later in the step
    // takes a rider without clips out of its seat, so the stage is read from the first pose record.
    {
        Convoy c(true, false, false);
        const ActorHandle truck = c.truck;
        c.w.world.step_actors(1.0f / 60.0f);
        // Every occupant that was in its seat bails out; out of the seat by the step's end.
        EXPECT_FALSE(c.w.actor(c.driver).seat);
        EXPECT_FALSE(c.w.actor(c.passenger).seat);
        EXPECT_TRUE(std::holds_alternative<PlayerDriver>(c.w.actor(c.driver).driver));
        EXPECT_TRUE(std::holds_alternative<std::monostate>(c.w.actor(truck).driver));
        // Both take the blast, credited to the truck's last attacker; the one already leaving does not.
        EXPECT_EQ(c.w.fake(c.driver).health, 60.0f);
        EXPECT_EQ(c.w.fake(c.passenger).health, 60.0f);
        EXPECT_EQ(c.w.fake(c.leaving).health, 100.0f);
        ASSERT_TRUE(c.w.actor(c.passenger).last_hit);
        EXPECT_EQ(c.w.actor(c.passenger).last_hit->attacker, c.raider);
        EXPECT_EQ(c.w.world.happenings.size(), 2u);
    }
    {
        Convoy c(false, true, false);  // a dead driver falls out of a working truck
        c.w.world.step_actors(1.0f / 60.0f);
        EXPECT_FALSE(c.w.actor(c.driver).seat);
        EXPECT_TRUE(std::holds_alternative<PlayerDriver>(c.w.actor(c.driver).driver));
        EXPECT_TRUE(c.w.actor(c.passenger).seat);
        EXPECT_EQ(c.w.fake(c.driver).health, 100.0f);  // no blast from a working vehicle
    }
    {
        Convoy c(false, false, true);  // a dead passenger falls out; the driver keeps driving
        c.w.world.step_actors(1.0f / 60.0f);
        EXPECT_FALSE(c.w.actor(c.passenger).seat);
        EXPECT_TRUE(std::holds_alternative<std::monostate>(c.w.actor(c.passenger).driver));
        EXPECT_EQ(c.stage(c.driver), ride_stage::seated);
        EXPECT_TRUE(std::holds_alternative<PlayerDriver>(c.w.actor(c.truck).driver));
    }
}

TEST(BailOut, AWreckGivesStageThreeWhateverItsSpeed) {
    StepWorld w;
    const ActorHandle truck = w.add("truck", FakeModule::Script{.seats = {Seat{.name = "driver"}}});
    const ActorHandle rider = w.add("rider", FakeModule::Script{.rides = true});
    w.seat(rider, truck, 0, Seat{.name = "driver", .bail_speed = 1000.0f});
    w.world.start_leaving_seat(rider, 2.0f);
    EXPECT_EQ(w.actor(rider).seat->ride_stage, ride_stage::getting_out);
    w.actor(rider).seat->ride_stage = ride_stage::seated;
    w.world.start_leaving_seat(rider, std::numeric_limits<float>::infinity());
    EXPECT_EQ(w.actor(rider).seat->ride_stage, ride_stage::bailing_out);
    EXPECT_EQ(w.actor(rider).seat->timer, 0.0f);
}

TEST(FinishSeatChanges, GettingInHandsTheDriverOver) {
    StepWorld w;
    const ActorHandle truck = w.add("truck", FakeModule::Script{.seats = {Seat{.name = "driver"}}});
    const ActorHandle hero = w.add("hero", FakeModule::Script{.rides = true});
    w.add_player(hero);
    w.actor(hero).seat = SeatState{.seat = Seat{.name = "driver"}, .vehicle = truck, .seat_index = 0,
                                   .timer = -0.2f, .ride_stage = ride_stage::getting_in};
    w.actor(truck).set_seat_occupant(0, hero);
    w.world.finish_seat_changes();  // the timer is below 0: still blending in
    EXPECT_EQ(w.actor(hero).seat->ride_stage, ride_stage::getting_in);
    w.actor(hero).seat->timer = 0.0f;
    w.world.finish_seat_changes();
    EXPECT_EQ(w.actor(hero).seat->ride_stage, ride_stage::seated);
    EXPECT_TRUE(std::holds_alternative<PlayerDriver>(w.actor(truck).driver));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(w.actor(hero).driver));
    EXPECT_EQ(Seat{}.clip_length(ride_stage::getting_in, true), 0.0f);
}

TEST(Carried, ObjectsFollowTheirHolderAndSettleOnlyOverGround) {
    StepWorld w;
    const Mat4 hold = glm::translate(Mat4(1.0f), Vec3(0, 1, 0));
    const ActorHandle porter = w.add("porter", FakeModule::Script{.hold = hold});
    const ActorHandle mule = w.add("mule", {}, Vec3(5, 0, 0));
    WorldObject crate;
    crate.name = "crate";
    w.world.objects.push_back(crate);
    w.world.objects.push_back(crate);
    const std::uint32_t first = static_cast<std::uint32_t>(w.world.objects.size() - 2);
    const Mat4 offset = glm::translate(Mat4(1.0f), Vec3(0, 0, 1));
    w.actor(porter).carried = CarriedObject{.object = first, .offset = offset};
    w.actor(mule).carried = CarriedObject{.object = first + 1, .offset = offset};
    w.world.step_actors(1.0f / 60.0f);
    EXPECT_EQ(Vec3(w.world.objects[first].placement[3]), Vec3(0, 1, 1));      // hold point x offset
    EXPECT_EQ(Vec3(w.world.objects[first + 1].placement[3]), Vec3(5, 0, 1));  // no hold point: its transform
    EXPECT_EQ(w.world.carried_object_name(porter.index), "crate");
    EXPECT_FALSE(w.world.carried_object_name(99));
    EXPECT_EQ(w.world.actor_object_name(mule.index), "mule");

    // Over nothing (no ground at all) an object let go stays where it is.
    const Mat4 before = w.world.objects[first].placement;
    w.world.settle_on_ground(first);
    EXPECT_EQ(w.world.objects[first].placement, before);
    EXPECT_EQ(w.world.ground_point_under(Vec3(1, 2, 3)), Vec3(1, 2, 3));
}

}  // namespace
}  // namespace korvale
