/*
 * Checks how a rider and a vehicle stay in step as a seat is taken, blended into, left or refused.
 * The tests build a scene, start the yard map, then read both sides of the link: the rider actor's
 * `seat` and the vehicle's `occupants`. What the rider's module was told comes from the records
 * that the fake `Rider` keeps. Changes to the map must come before `start`, which spawns the
 * actors, so actors are looked up only after it. Unless a case changes it, the mate starts in the
 * truck's passenger seat, index 1.
 */
#include "scene_fixture.h"

#include <gtest/gtest.h>

namespace korvale {
namespace {

using scene_test::module_of;
using scene_test::placed;
using scene_test::Rider;
using scene_test::Scene;

TEST(Seats, StartingSeatedSaysWhyItCannot) {
    const std::string needs =
        "can't start seated in '{v}' ({s}'s seat): it needs to ride, and that to be a vehicle "
        "with such a seat\n";
    const std::string taken =
        "can't start seated in '{v}': its {s}'s seat is taken (or its own driver slot drives it)\n";
    // Fills one message form. Each placeholder must occur in it, since `find` would otherwise give
    // `npos` and `replace` would throw.
    const auto line = [](const std::string& who, std::string form, const std::string& vehicle,
                         const std::string& seat) {
        form.replace(form.find("{v}"), 3, vehicle);
        form.replace(form.find("{s}"), 3, seat);
        return who + ": " + form;
    };
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas below can't capture; they reach objects by
        // their index in the map: 1 the hero, 2 the truck, 4 the mate.
        void (*change)(MapAsset&);
        std::string printed;
        bool seated;  // the mate sits
    };
    const Case cases[] = {
        {"the passenger's seat", [](MapAsset&) {}, "", true},
        {"no such seat", [](MapAsset& m) { m.objects[4].seat = "roof"; },
         line("mate", needs, "truck", "roof"), false},
        {"not an actor", [](MapAsset& m) { m.objects[4].rides_in = "crate"; },
         line("mate", needs, "crate", "passenger"), false},
        {"a vehicle without a driver slot",
         [](MapAsset& m) {
             m.objects[2].class_name = "Cart";
             m.objects[4].seat = "";
         },
         line("mate", taken, "truck", "driver"), false},
        {"a vehicle its own slot drives",
         [](MapAsset& m) {
             m.objects[1].class_name = "Mate";  // the truck becomes what players play
             m.objects[2].driver_slot = {{"driver", PropValue("Player")}};
             m.objects[4].seat = "driver";
         },
         line("mate", taken, "truck", "driver"), false},
        {"two riders for one seat",
         [](MapAsset& m) {
             // The copy asks for the same vehicle and seat but comes last in the map. The refusal
             // must name it, while the first mate keeps the seat.
             MapObject second = m.objects[4];
             second.name = "mate 2";
             m.objects.push_back(second);
         },
         line("mate 2", taken, "truck", "passenger"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        MapAsset map = Scene::yard();
        c.change(map);
        // Compares everything written to stderr during the start, so a case that expects no text
        // also fails on an unrelated message.
        EXPECT_EQ(s.start(map), c.printed);
        const Actor* mate = s.actor("mate");
        ASSERT_NE(mate, nullptr);
        EXPECT_EQ(mate->seat.has_value(), c.seated);
        if (c.seated) {
            EXPECT_EQ(mate->seat->ride_stage, ride_stage::seated);
            EXPECT_EQ(mate->seat->seat_index, 1u);
            const Actor* truck = s.actor("truck");
            ASSERT_EQ(truck->occupants.size(), 2u);
            EXPECT_FALSE(truck->occupants[0]);
            EXPECT_EQ(truck->occupants[1], s.handle("mate"));
        }
        // Only the case with two riders has this actor; elsewhere the lookup gives null and the
        // check is skipped.
        if (const Actor* second = s.actor("mate 2")) {
            EXPECT_FALSE(second->seat);
        }
    }
}

TEST(Seats, TheDriverHandsItsControllerToTheVehicleAndIsPosedAtOnce) {
    Scene s;
    MapAsset map = Scene::yard();
    map.objects[1].rides_in = "truck";  // the hero drives
    EXPECT_EQ(s.start(map), "");
    Actor& hero = *s.actor("hero");
    const Actor& truck = *s.actor("truck");
    EXPECT_TRUE(std::holds_alternative<std::monostate>(hero.driver));
    EXPECT_EQ(truck.player_id(), 0u);
    // The player's record still points at the hero although the truck now holds the controller, so
    // the two must not be assumed to name the same actor.
    EXPECT_EQ(s.world.players.at(0).actor, s.handle("hero"));

    const Rider& rider = module_of<Rider>(hero);
    // No step has run yet: the one record comes from the map start itself, which is why its `dt`
    // is 0.
    ASSERT_EQ(rider.records.size(), 1u);
    const RideRecord& first = rider.records[0];
    EXPECT_EQ(first.seat, s.world.map.objects[2].transform.to_mat4());  // an empty joint: the vehicle itself
    EXPECT_EQ(first.weight, 1.0f);
    EXPECT_EQ(first.ride_stage, ride_stage::seated);
    EXPECT_EQ(first.drive_flag, 3);
    EXPECT_EQ(first.dt, 0.0f);
}

TEST(Seats, TheEmbarkWeightFadesIn) {
    Scene s;
    s.start(Scene::yard());
    Actor& mate = *s.actor("mate");
    // The map start seats the mate outright, so the test winds the ride back by hand to the
    // beginning of the fade.
    mate.seat->timer = -0.5f;  // minus the passenger seat's embark blend
    mate.seat->ride_stage = ride_stage::getting_in;
    const ActorHandle h = s.handle("mate");
    std::vector<float> weights;
    for (int i = 0; i < 4; ++i) {
        // The weights show that a pose uses the timer before adding `dt`: at -0.5, -0.25 and 0 s
        // of a 0.5 s blend they are 0, 0.5 and 1, then stay at 1. These steps are exact in binary,
        // so the weights can be compared with ==.
        s.world.pose_rider(h.index, h.generation, 0.25f);
        weights.push_back(module_of<Rider>(mate).records.back().weight);
        EXPECT_GE(module_of<Rider>(mate).records.back().time, 0.0f);
    }
    EXPECT_EQ(weights, (std::vector<float>{0.0f, 0.5f, 1.0f, 1.0f}));
    EXPECT_EQ(module_of<Rider>(mate).records.back().drive_flag, 0);  // only in stage 1

    // A seat without an embark blend has nothing to fade over: full weight, never a NaN.
    mate.seat->seat.embark_blend = 0.0f;
    // Below zero again, so full weight can't be the result of a timer that has run out.
    mate.seat->timer = -0.2f;
    s.world.pose_rider(h.index, h.generation, 0.1f);
    EXPECT_EQ(module_of<Rider>(mate).records.back().weight, 1.0f);
}

TEST(Seats, GettingOutLeavesOnTheSeatsSide) {
    Scene s;
    s.start(Scene::yard());
    Actor& mate = *s.actor("mate");
    const ActorHandle h = s.handle("mate");
    s.world.unseat(h.index);
    EXPECT_FALSE(mate.seat);
    EXPECT_FALSE(s.actor("truck")->occupants[1]);
    const Rider& rider = module_of<Rider>(mate);
    // `unseat` tells the module by calling `ride` with null, which the fake counts here.
    EXPECT_EQ(rider.left_seat, 1);
    // The truck at (20, 0, 0) faces +z; a root at x = 0 leaves 2.2 m on the -x side of the seat's x.
    ASSERT_TRUE(rider.placed);
    EXPECT_NEAR(rider.placed->x, 22.2f, 1e-5f);
    EXPECT_NEAR(rider.placed->y, 0.0f, 1e-5f);
    EXPECT_NEAR(rider.placed->z, 0.0f, 1e-5f);

    s.world.unseat(h.index);  // not seated: nothing
    EXPECT_EQ(rider.left_seat, 1);
}

TEST(Seats, SeatIsFree) {
    Scene s;
    s.start(Scene::yard());
    const std::uint32_t truck = s.handle("truck").index;
    EXPECT_TRUE(s.world.seat_is_free(truck, 0));   // an empty driver slot
    EXPECT_FALSE(s.world.seat_is_free(truck, 1));  // the mate sits there
    // True here means only that nobody is recorded at that index. `Vehicle` lists two seats, so a
    // caller must check separately that the seat exists.
    EXPECT_TRUE(s.world.seat_is_free(truck, 7));   // beyond the list
    Actor& vehicle = *s.actor("truck");
    // Sets the vehicle's side alone and leaves the hero's own `seat` empty. The list grows from 2
    // entries to 5, and the recorded occupant is enough to make seat 4 taken.
    vehicle.set_seat_occupant(4, s.handle("hero"));
    EXPECT_EQ(vehicle.occupants.size(), 5u);
    EXPECT_FALSE(s.world.seat_is_free(truck, 4));
    EXPECT_FALSE(s.world.seat_is_free(s.handle("trailer").index, 0));  // no driver slot at all
}

}  // namespace
}  // namespace korvale
