#include "game/snapshot/world_state.h"

#include "code/module_runtime.h"
#include "game/world/world.h"
#include "net_state/net_reader.h"
#include "net_state/net_writer.h"

#include <gtest/gtest.h>

#include <memory>

namespace korvale {
namespace {

// A module that writes a fixed state and, when it moves its object, a reference to another actor.
class TestModule final : public ModuleRuntime {
public:
    TestModule(bool moves, std::uint64_t refers_to) : moves_(moves), refers_to_(refers_to) {}
    TypeId type_id() const override { return TypeId{1, 2}; }
    bool moves_object() const override { return moves_; }
    void write_mover_state(net_state::NetWriter& w) const override { w.write_object_ref(refers_to_); }
    void write_state(net_state::NetWriter& w) const override {
        w.write_u8(7);
        w.write_object_ref(refers_to_);
    }

private:
    bool moves_;
    std::uint64_t refers_to_;
};

ActorModule module(bool moves, std::uint64_t refers_to = 0) {
    return ActorModule{.name = "Test", .module = std::make_unique<TestModule>(moves, refers_to)};
}

// Objects 0..4 with NetIds 10, 11, 12, 0x1000000, 0x1000001; actors on objects 0, 1, 2 and 3:
// the player's truck (actor 0) tows a trailer (actor 2), which tows a cart (actor 3); actor 1 is gone.
struct HandBuiltWorld {
    World world;
    HandBuiltWorld() {
        for (const net_state::NetId id : {net_state::NetId{10}, net_state::NetId{11}, net_state::NetId{12},
                                          net_state::NetId{0x1000000}, net_state::NetId{0x1000001}}) {
            WorldObject o;
            o.net_id = id;
            world.objects.push_back(std::move(o));
        }
        world.objects[4].item_stack = ItemStack{.item = "coin", .count = 5};
        world.objects[4].placement[3] = glm::vec4(1, 2, 3, 1);
        Actor truck;
        truck.object = 0;
        truck.driver = PlayerDriver{.player_id = 1};
        truck.modules.push_back(module(false));
        truck.modules.push_back(module(true, 2));
        truck.carried = CarriedObject{.object = 4};
        const ActorHandle t = world.actors.push(std::move(truck));
        Actor gone;
        gone.object = 1;
        gone.gone = true;
        gone.towed_by = t;
        world.actors.push(std::move(gone));
        Actor trailer;
        trailer.object = 2;
        trailer.towed_by = t;
        trailer.modules.push_back(module(true, 99));
        const ActorHandle tr = world.actors.push(std::move(trailer));
        Actor cart;
        cart.object = 3;
        cart.towed_by = tr;
        world.actors.push(std::move(cart));
    }
};

TEST(WorldState, IdsGroupsAndCarriedObjects) {
    HandBuiltWorld w;
    EXPECT_EQ(snapshot::net_id_table(w.world),
              (std::vector<net_state::NetId>{10, net_state::no_net_id, 12, 0x1000000}));
    EXPECT_EQ(snapshot::carried_objects(w.world), std::vector<std::uint32_t>{4});

    const std::vector<ActorHandle> group = snapshot::driven_group(w.world, 1);
    ASSERT_EQ(group.size(), 3u);
    EXPECT_EQ(group[0].index, 0u);
    EXPECT_EQ(group[1].index, 2u);
    EXPECT_EQ(group[2].index, 3u);
    EXPECT_TRUE(snapshot::driven_group(w.world, 2).empty());  // no such player

    w.world.actors.actors()[0].seat = SeatState{};
    EXPECT_TRUE(snapshot::driven_group(w.world, 1).empty());  // seated
}

TEST(WorldState, MoverAndModuleStatesNameActorsByNetId) {
    HandBuiltWorld w;
    const std::uint32_t listed[] = {0, 1, 2, 3, 40};
    const std::vector<MoverState> states = snapshot::collect_mover_states(w.world, listed);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0], (MoverState{.id = 10, .module = 1, .bytes = {12, 0, 0, 0}}));
    EXPECT_EQ(states[1], (MoverState{.id = 12, .module = 0, .bytes = {0xFF, 0xFF, 0xFF, 0xFF}}));

    net_state::NetWriter list;
    snapshot::write_mover_states(states, list);
    net_state::NetReader r(list.bytes());
    EXPECT_EQ(protocol::read_mover_states(r).value(), states);

    EXPECT_EQ(snapshot::module_state(w.world, 0, 1),
              (std::pair<std::uint8_t, std::vector<std::uint8_t>>{1, {7, 12, 0, 0, 0}}));
    EXPECT_TRUE(snapshot::module_state(w.world, 0, 5).second.empty());
}

TEST(WorldState, DescribedObjects) {
    HandBuiltWorld w;
    const std::vector<std::uint32_t> carried = snapshot::carried_objects(w.world);
    auto held = snapshot::read_description(snapshot::describe_object(w.world, 4, carried));
    ASSERT_TRUE(held.ok());
    EXPECT_EQ(*held,
              (ObjectDescription{.gone = false, .carried = true, .item_count = 5, .placement = Mat4(1.0f)}));
    w.world.objects[4].gone = true;
    auto lying = snapshot::read_description(snapshot::describe_object(w.world, 4, {}));
    ASSERT_TRUE(lying.ok());
    EXPECT_TRUE(lying->gone);
    EXPECT_FALSE(lying->carried);
    EXPECT_EQ(lying->placement, w.world.objects[4].placement);
}

TEST(WorldState, ByteSnapshotEntitiesOfALiveWorld) {
    HandBuiltWorld w;
    World& world = w.world;
    // Objects 0..2 are the map's; the gone actor's map object 1 is gone too.
    world.map.objects = {MapObject::make(), MapObject::make(), MapObject::make()};
    world.first_runtime_object = 3;
    world.objects[1].gone = true;
    const char* classes[] = {"Truck", "Walker", "Trailer", "Cart", "Coin"};
    for (std::size_t i = 0; i < 5; ++i) world.objects[i].class_name = classes[i];
    world.shared_values.clock = 2.5;
    std::vector<Actor>& actors = world.actors.actors();
    actors[0].wielded_item = "axe";
    actors[0].controls.throttle = 0.5f;
    Mat4 held(1.0f);
    held[3] = glm::vec4(0, 1, 0.5f, 1);
    actors[0].carried->offset = held;
    actors[3].seat = SeatState{.seat = Seat{.name = "back"},
                               .vehicle = {2, actors[2].generation},
                               .seat_index = 1,
                               .timer = 0.75f,
                               .ride_stage = ride_stage::getting_out};

    const ActorState truck = snapshot::actor_state(world, 0);
    EXPECT_EQ(truck.modules, (std::vector<std::vector<std::uint8_t>>{{7, 10, 0, 0, 0}, {7, 12, 0, 0, 0}}));
    EXPECT_EQ(truck.controls, actors[0].controls);
    EXPECT_EQ(truck.wielded, "axe");
    EXPECT_EQ(truck.carrying, (std::pair{net_state::NetId{0x1000001}, held}));
    EXPECT_FALSE(truck.seat || truck.towed);

    const ActorState cart = snapshot::actor_state(world, 3);
    EXPECT_TRUE(cart.modules.empty());
    EXPECT_EQ(cart.seat, (ActorState::Seat{.vehicle = 12, .seat = 1, .time = 0.75f, .pose_kind = 2}));
    EXPECT_EQ(cart.towed, net_state::NetId{12});
    // A vehicle that is gone is named by no NetId.
    actors[3].seat->vehicle = {1, actors[1].generation};
    EXPECT_EQ(snapshot::actor_state(world, 3).seat->vehicle, net_state::no_net_id);
    actors[3].seat->vehicle = {2, actors[2].generation};

    const SnapshotTable table = snapshot::entity_table(world);
    std::vector<net_state::NetId> ids;
    for (const auto& [id, entity] : table) ids.push_back(id);
    // The gone actor's gone map object and the carried runtime object are described; the live
    // actors under their objects' NetIds; the world values last.
    EXPECT_EQ(ids, (std::vector<net_state::NetId>{10, 11, 12, 0x1000000, 0x1000001, world_values_net_id}));
    EXPECT_EQ(table.at(10),
              (EntityState{.class_name = "Truck", .bytes = snapshot::write_actor_state(truck)}));
    EXPECT_EQ(table.at(0x1000000),
              (EntityState{.class_name = "Cart", .bytes = snapshot::write_actor_state(cart)}));
    EXPECT_EQ(table.at(11).class_name, "Walker");
    EXPECT_TRUE(snapshot::read_description(table.at(11).bytes)->gone);
    EXPECT_EQ(table.at(0x1000001).class_name, "Coin");
    EXPECT_TRUE(snapshot::read_description(table.at(0x1000001).bytes)->carried);
    EXPECT_EQ(table.at(world_values_net_id).class_name, "");
    EXPECT_EQ(snapshot::read_values(table.at(world_values_net_id).bytes)->clock, 2.5);

    // An unmoved map object without an actor is left out; so is an excluded one.
    world.objects[1].gone = false;
    world.objects[4].excluded = true;
    const SnapshotTable fewer = snapshot::entity_table(world);
    EXPECT_FALSE(fewer.contains(11));
    EXPECT_FALSE(fewer.contains(0x1000001));
}

TEST(WorldState, WorldValuesAndExtrapolationWithoutGround) {
    SharedValues shared{.wind_heading = 1.5f, .wind_speed = 4.0f, .clock = 61.25};
    shared.set_number("tide", 0.25f);
    shared.set_number("alarm", 1.0f);
    const WorldValues v = snapshot::world_values(shared);
    EXPECT_EQ(v, (WorldValues{.clock = 61.25,
                              .wind_heading = 1.5f,
                              .wind_speed = 4.0f,
                              .values = {{"alarm", 1.0f}, {"tide", 0.25f}}}));

    // No ground: a falling body falls freely, a grounded one keeps its height.
    const MotionState falling{.position = Vec3(0, 10, 0), .gravity = 10.0f};
    EXPECT_FLOAT_EQ(
        MotionState::extrapolate(falling, 1.0f, static_cast<const grid::Ground*>(nullptr)).position.y, 5.0f);
    const MotionState standing{.position = Vec3(0, 10, 0), .velocity = Vec3(1, 0, 0)};
    EXPECT_EQ(MotionState::extrapolate(standing, 1.0f, static_cast<const grid::Ground*>(nullptr)).position,
              Vec3(1, 10, 0));
}

}  // namespace
}  // namespace korvale
