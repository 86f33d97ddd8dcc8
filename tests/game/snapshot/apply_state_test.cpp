// What a snapshot says of an actor's seat, carried object, wielded item and tower, put on a world copy.

#include "../world/step_doubles.h"
#include "game/snapshot/apply_state.h"
#include "game/snapshot/world_state.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace korvale {
namespace {

using step_test::FakeModule;
using step_test::StepWorld;

struct Riders {
    StepWorld w{true};
    ActorHandle rider, car, bus;

    Riders() {
        rider = w.add("rider");
        car = w.add("car", FakeModule::Script{.seats = {Seat{.name = "driver"}, Seat{.name = "back"}}});
        bus = w.add("bus", FakeModule::Script{.seats = {Seat{.name = "driver"}, Seat{.name = "back"}}});
        (void)w.add_player(rider);
    }
    net_state::NetId id(ActorHandle h) { return w.world.objects[w.actor(h).object].net_id; }
    void apply(const std::optional<ActorState::Seat>& seat) {
        snapshot::apply_seat(w.world, rider, seat, snapshot::net_id_map(w.world));
    }
    std::size_t drivers() {
        std::size_t n = 0;
        for (const Actor& a : w.world.actors.actors())
            n += std::holds_alternative<PlayerDriver>(a.driver) ? 1 : 0;
        return n;
    }
};

// Every seat the rider may start in, then every seat a snapshot may name: the player's driver state
// is never lost or doubled, it sits with the vehicle exactly while the rider sits fully in the
// driver's seat, and the vehicles' occupant lists name the rider exactly where its seat record says.
TEST(ApplySeat, NoChangeLosesTheDriverOrLeavesAStaleOccupant) {
    struct Place {
        int vehicle;  // 0 none, 1 car, 2 bus
        std::uint8_t seat, kind;
    };
    std::vector<Place> places = {{0, 0, 0}};
    for (int v = 1; v <= 2; ++v)
        for (std::uint8_t s = 0; s < 3; ++s)  // seat 2 is past the seats
            for (std::uint8_t k = 0; k < 4; ++k)
                places.push_back({v, s, k});
    for (const Place& from : places) {
        for (const Place& to : places) {
            SCOPED_TRACE(::testing::Message() << "from " << from.vehicle << "/" << int(from.seat) << "/"
                                              << int(from.kind) << " to " << to.vehicle << "/" << int(to.seat)
                                              << "/" << int(to.kind));
            Riders r;
            auto seat_of = [&](const Place& p) -> std::optional<ActorState::Seat> {
                if (p.vehicle == 0)
                    return std::nullopt;
                return ActorState::Seat{.vehicle = r.id(p.vehicle == 1 ? r.car : r.bus), .seat = p.seat,
                                        .time = 0.0f, .pose_kind = p.kind};
            };
            if (from.vehicle != 0)
                snapshot::seat_actor(r.w.world, r.rider, from.vehicle == 1 ? r.car : r.bus, *seat_of(from));
            r.apply(seat_of(to));

            ASSERT_EQ(r.drivers(), 1u);
            const Actor& rider = r.w.actor(r.rider);
            const bool drives = rider.seat && rider.seat->seat_index == 0 && rider.seat->ride_stage == ride_stage::seated;
            EXPECT_EQ(std::holds_alternative<PlayerDriver>(rider.driver), !drives);
            for (const ActorHandle vehicle : {r.car, r.bus}) {
                const Actor& v = r.w.actor(vehicle);
                for (std::size_t i = 0; i < v.occupants.size(); ++i) {
                    const bool named = v.occupants[i] && *v.occupants[i] == r.rider;
                    const bool sits = rider.seat && rider.seat->vehicle == vehicle && rider.seat->seat_index == i;
                    EXPECT_EQ(named, sits) << "occupant " << i;
                }
                if (rider.seat && rider.seat->vehicle == vehicle) {
                    EXPECT_LT(rider.seat->seat_index, v.occupants.size());
                }
            }
        }
    }
}

TEST(ApplySeat, StagesMoveOnButNeverBack) {
    struct Case {
        const char* name;
        std::optional<std::uint8_t> from;  // ride stage in the car's driver's seat; none: not seated
        std::optional<std::uint8_t> to;    // what the snapshot says, same seat
        std::optional<std::uint8_t> kept;  // the stage afterwards; none: not seated
    };
    const Case cases[] = {
        {"gets in", std::nullopt, 0, 0},
        {"appears seated", std::nullopt, 1, 1},
        {"a rider leaving is not seated afresh", std::nullopt, 2, std::nullopt},
        {"sits down", 0, 1, 1},
        {"gets out", 1, 2, 2},
        {"bails out", 0, 3, 3},
        {"seated never goes back to getting in", 1, 0, 1},
        {"getting out never goes back to seated", 2, 1, 2},
        {"out of the seat", 1, std::nullopt, std::nullopt},
        {"finishes a clip it has no time left of", 2, std::nullopt, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Riders r;
        auto seat = [&](std::optional<std::uint8_t> kind) -> std::optional<ActorState::Seat> {
            if (!kind)
                return std::nullopt;
            return ActorState::Seat{.vehicle = r.id(r.car), .seat = 0, .time = 0.0f, .pose_kind = *kind};
        };
        if (c.from)
            snapshot::seat_actor(r.w.world, r.rider, r.car, *seat(c.from));
        r.apply(seat(c.to));
        const Actor& rider = r.w.actor(r.rider);
        ASSERT_EQ(rider.seat.has_value(), c.kept.has_value());
        if (c.kept) {
            EXPECT_EQ(rider.seat->ride_stage, *c.kept);
        }
    }
}

TEST(ApplyLinks, CarriedWieldedAndTowedFollowTheSnapshotOrFallEmpty) {
    StepWorld w{true};
    const ActorHandle carrier = w.add("carrier");
    const ActorHandle truck = w.add("truck");
    WorldObject crate;
    crate.name = "crate";
    crate.net_id = 500;
    w.world.objects.push_back(crate);
    const net_state::NetIdMap ids = snapshot::net_id_map(w.world);
    const Mat4 held = glm::translate(Mat4(1.0f), Vec3(0.0f, 1.0f, 0.5f));

    snapshot::apply_carried_and_wielded(w.world, carrier, std::pair{net_state::NetId{500}, held},
                                        std::nullopt, false);
    ASSERT_TRUE(w.actor(carrier).carried.has_value());
    EXPECT_EQ(w.actor(carrier).carried->object, w.world.objects.size() - 1);
    EXPECT_EQ(w.actor(carrier).carried->offset, held);
    snapshot::apply_carried_and_wielded(w.world, carrier, std::pair{net_state::NetId{501}, held},
                                        std::nullopt, false);
    EXPECT_FALSE(w.actor(carrier).carried.has_value());  // no such object

    // The wield slot follows the named item, except on the own actor.
    w.actor(carrier).inventory = Inventory{.slots = {InventorySlot{.name = "main_hand"}}};
    snapshot::apply_carried_and_wielded(w.world, carrier, std::nullopt, std::string("Canteen"), true);
    EXPECT_EQ(w.actor(carrier).inventory->wielded(), nullptr);
    snapshot::apply_carried_and_wielded(w.world, carrier, std::nullopt, std::string("Canteen"), false);
    ASSERT_NE(w.actor(carrier).inventory->wielded(), nullptr);
    EXPECT_EQ(w.actor(carrier).inventory->wielded()->item, "Canteen");
    snapshot::apply_carried_and_wielded(w.world, carrier, std::nullopt, std::nullopt, false);
    EXPECT_EQ(w.actor(carrier).inventory->wielded(), nullptr);

    snapshot::apply_towed_by(w.world.actors, carrier, w.world.objects[w.actor(truck).object].net_id, ids);
    EXPECT_EQ(w.actor(carrier).towed_by, truck);
    snapshot::apply_towed_by(w.world.actors, carrier, net_state::NetId{500},
                             ids);  // an object without an actor
    EXPECT_FALSE(w.actor(carrier).towed_by.has_value());
}

}  // namespace
}  // namespace korvale
