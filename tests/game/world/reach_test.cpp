/*
 * Checks which things around an actor it can take, carry or interact with, and how a taken stack
 * is split. The first tests place objects with add_object and ask can_take, take_item and
 * carry::in_reach; the later ones use TargetWorld to put talkers, vehicles and prompts around a
 * player and ask nearest_target for the closest. Reach limits are exclusive throughout, so cases
 * sit just inside and exactly on them.
 */
#include "game/world/step_local.h"
#include "step_doubles.h"

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

namespace korvale {
namespace {

using step_test::FakeModule;
using step_test::StepWorld;

// An actor's module that offers an interact prompt at a fixed point and hands over what it holds.
class PromptModule final : public ModuleRuntime {
public:
    // The point is fixed here and doesn't follow the actor, which lets a test put the prompt far
    // from the actor that owns it.
    explicit PromptModule(Vec3 point, std::vector<ItemCount> holds = {}) : point_(point), holds_(std::move(holds)) {}
    TypeId type_id() const override { return TypeId{20, 1}; }
    void tick(TickContext&) override {}
    std::optional<Prompt> prompt() const override { return Prompt{.text = "Open", .point = point_}; }
    // Hands everything over once: the exchange leaves the list empty, so a second call returns
    // nothing. Each caller's name is recorded either way.
    std::vector<ItemCount> take_items(std::string_view taker) override {
        takers.emplace_back(taker);
        return std::exchange(holds_, {});
    }
    std::vector<std::string> takers = {};

private:
    Vec3 point_;
    std::vector<ItemCount> holds_;
};

// Bread fits only a slot named pouch and stacks to 10. The counts in TakeItemTakesWhatFits follow
// from that limit.
ItemCatalogue bread_catalogue() {
    ItemCatalogue c;
    c.emplace("Bread", ItemClass{.name = "Bread", .fits = {"pouch"}, .stack = 10});
    return c;
}

// A world object lying as an item (or, with `carry`, a carryable) whose 1 m box is centred at `at`.
std::size_t add_object(World& w, Vec3 at, bool item, bool carry = false) {
    // Returns the new object's index, which is also the number in its name. The stack starts at
    // one Bread, and tests that need more overwrite the count afterwards.
    WorldObject o;
    o.name = "thing#" + std::to_string(w.objects.size());
    o.placement = glm::translate(Mat4(1.0f), at);
    if (item) o.item_stack = ItemStack{.item = "Bread", .count = 1};
    if (carry) o.carry = CarrySettings{.reach = 1.5f, .snap = true};
    w.objects.push_back(std::move(o));
    return w.objects.size() - 1;
}

// Distance is measured on the ground and height is checked apart, with its own limit of 2 m for
// both kinds. At 0.5 m aside and 1.99 m up the straight line is about 2.05 m, yet the object is in
// reach, even for the carry reach of 1.5 m.
TEST(Reach, ItemsAndCarryablesWithinReach) {
    struct Case {
        const char* name;
        Vec3 at;
        bool inventory;
        bool gone;
        bool carried;
        // Taking needs an inventory, carrying doesn't. Being carried by someone blocks only a
        // second carry; the item can still be taken.
        bool item_in_reach;   // reach 2 m
        bool carry_in_reach;  // reach 1.5 m
    };
    const Case cases[] = {
        {"at the feet", {0.5f, 0.0f, 0.0f}, true, false, false, true, true},
        {"between the reaches", {1.7f, 0.0f, 0.0f}, true, false, false, true, false},
        {"exactly at the item reach", {0.0f, 0.0f, 2.0f}, true, false, false, false, false},
        {"height counts apart", {0.5f, 5.0f, 0.0f}, true, false, false, false, false},
        {"just under 2 m up", {0.5f, 1.99f, 0.0f}, true, false, false, true, true},
        {"exactly 2 m up", {0.5f, 2.0f, 0.0f}, true, false, false, false, false},
        {"no inventory", {0.5f, 0.0f, 0.0f}, false, false, false, false, true},
        {"gone", {0.5f, 0.0f, 0.0f}, true, true, false, false, false},
        {"carried by someone", {0.5f, 0.0f, 0.0f}, true, false, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StepWorld s;
        const ActorHandle a = s.add("walker");
        // Stands 9 m off, so whatever it carries is held by record alone and not by being near.
        const ActorHandle other = s.add("other", {}, Vec3(9.0f, 0.0f, 0.0f));
        if (c.inventory) s.actor(a).inventory = Inventory{};
        const std::size_t i = add_object(s.world, c.at, true, true);
        s.world.objects[i].gone = c.gone;
        // The carrier's actor records what is carried, and the object itself isn't marked, so
        // in_reach has to consult the actors.
        if (c.carried) s.actor(other).carried = CarriedObject{.object = static_cast<std::uint32_t>(i)};
        EXPECT_EQ(s.world.can_take(a.index, i), c.item_in_reach);
        EXPECT_EQ(carry::in_reach(s.world, i, Vec3(0.0f)).has_value(), c.carry_in_reach);
    }
}

TEST(Reach, TheInventoryFieldsSetTheReach) {
    StepWorld s;
    const ActorHandle a = s.add("walker");
    s.actor(a).inventory = Inventory{};
    // The reach is read from the fields of the actor's world object, not from its Inventory. At 3
    // m the item lies beyond the usual 2 m and within the 4 set here.
    s.world.objects[s.actor(a).object].inventory_fields = FieldValues{{"reach", PropValue(4.0f)}};
    const std::size_t i = add_object(s.world, {3.0f, 0.0f, 0.0f}, true);
    EXPECT_TRUE(s.world.can_take(a.index, i));
    EXPECT_FALSE(s.world.can_take(a.index, i + 1));  // past the objects
    EXPECT_FALSE(s.world.can_take(a.index + 7, i));  // past the actors
}

// One pouch takes three helpings in turn: 4 of 4 go in and the object is gone; of 9 only 6 fit, so
// 3 stay lying there and the pouch holds 10; the last try finds no room, returns false and changes
// nothing.
TEST(Reach, TakeItemTakesWhatFits) {
    StepWorld s;
    s.world.item_catalogue = std::make_shared<const ItemCatalogue>(bread_catalogue());
    const ActorHandle a = s.add("walker");
    // The slot's name must match what Bread fits, or nothing could be taken.
    s.actor(a).inventory = Inventory{.slots = {InventorySlot{.name = "pouch"}}};
    const std::size_t whole = add_object(s.world, {0.5f, 0.0f, 0.0f}, true);
    s.world.objects[whole].item_stack->count = 4;
    ASSERT_TRUE(s.world.take_item(a.index, whole));
    EXPECT_TRUE(s.world.objects[whole].gone);
    ASSERT_TRUE(s.world.objects[whole].item_stack);  // kept, so a drop may reuse the slot
    EXPECT_EQ(s.actor(a).inventory->slots[0].stack->count, 4u);

    const std::size_t part = add_object(s.world, {0.5f, 0.0f, 0.0f}, true);
    s.world.objects[part].item_stack->count = 9;
    ASSERT_TRUE(s.world.take_item(a.index, part));
    EXPECT_FALSE(s.world.objects[part].gone);
    EXPECT_EQ(s.world.objects[part].item_stack->count, 3u);
    EXPECT_EQ(s.actor(a).inventory->slots[0].stack->count, 10u);

    EXPECT_FALSE(s.world.take_item(a.index, part));  // full: nothing taken
    EXPECT_EQ(s.world.objects[part].item_stack->count, 3u);
}

// A player at the origin that can ride, with other actors around it.
struct TargetWorld {
    StepWorld s;
    ActorHandle player;

    TargetWorld() { player = s.add("player", FakeModule::Script{.rides = true}); }

    // What makes this actor a talk target is the AI added to it; a plain actor, like the rider
    // further down, offers none.
    ActorHandle talker(Vec3 at) {
        const ActorHandle h = s.add("talker", {}, at);
        s.add_ai(h, "");
        return h;
    }
    // Needs at least one seat, because seat 0 is named as the driver's without a check.
    ActorHandle vehicle(Vec3 at, std::size_t seats) {
        FakeModule::Script script;
        script.seats.resize(seats);
        script.seats[0].name = Seat::driver_name;
        const ActorHandle h = s.add("vehicle", std::move(script), at);
        s.world.objects[s.actor(h).object].driver = driver_spec::EmptySlot{};  // a driver's seat to take
        return h;
    }
    // The actor stands at one place and its prompt at another; the reach is measured to the
    // prompt.
    ActorHandle prompt(Vec3 at, Vec3 point, std::vector<ItemCount> holds = {}) {
        const ActorHandle h = s.add("box", {}, at);
        s.actor(h).modules.push_back(
            ActorModule{.name = "Prompt", .module = std::make_unique<PromptModule>(point, std::move(holds))});
        return h;
    }
    std::optional<InteractTarget> nearest() const {
        return s.world.nearest_target(player.index, player.generation);
    }
};

// The nearest target wins whatever its kind, so a prompt at 1 m beats talk at 1.5 m. Equal
// distances fall back to the order talk, seat, prompt, which is also the order of the variant's
// indexes.
TEST(NearestTarget, KindsAndDistances) {
    struct Case {
        const char* name;
        float talk_at;     // 0: none
        float vehicle_at;  // 0: none
        float prompt_at;   // 0: none
        int expect;        // variant index, -1: none
        float distance;
    };
    const Case cases[] = {
        {"nothing near", 0.0f, 0.0f, 0.0f, -1, 0.0f},
        {"talk within 2.5", 2.4f, 0.0f, 0.0f, 0, 2.4f},
        {"talk at exactly 2.5", 2.5f, 0.0f, 0.0f, -1, 0.0f},
        {"seat below 3.5", 0.0f, 3.4f, 0.0f, 1, 3.4f},
        {"seat at exactly 3.5", 0.0f, 3.5f, 0.0f, -1, 0.0f},
        {"prompt at exactly 2", 0.0f, 0.0f, 2.0f, -1, 0.0f},
        {"prompt nearer than talk", 1.5f, 0.0f, 1.0f, 2, 1.0f},
        {"talk beats a prompt at equal distance", 1.5f, 0.0f, 1.5f, 0, 1.5f},
        {"talk beats a seat at equal distance", 1.5f, 1.5f, 0.0f, 0, 1.5f},
        {"a seat beats a prompt at equal distance", 0.0f, 1.5f, 1.5f, 1, 1.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TargetWorld t;
        if (c.talk_at > 0.0f) t.talker({c.talk_at, 0.0f, 0.0f});
        if (c.vehicle_at > 0.0f) t.vehicle({0.0f, 0.0f, c.vehicle_at}, 1);
        // The box stands 9 m away, far outside the 2 m limit, so a hit proves that the prompt's
        // point counts and not the actor's place.
        if (c.prompt_at > 0.0f) t.prompt({-9.0f, 0.0f, 0.0f}, {-c.prompt_at, 0.0f, 0.0f});
        const std::optional<InteractTarget> got = t.nearest();
        if (c.expect < 0) {
            EXPECT_FALSE(got.has_value());
            continue;
        }
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(static_cast<int>(got->index()), c.expect);
        // One generic lambda serves all kinds, so every alternative of the variant must have a
        // distance member.
        const float d = std::visit([](const auto& target) { return target.distance; }, *got);
        EXPECT_NEAR(d, c.distance, 1e-5f);
    }
}

// With the rider in seat 0, boarding must offer seat 1 of the same vehicle. Nothing else near
// offers a target, so once the player can't ride the answer is empty.
TEST(NearestTarget, SeatsMustBeFreeAndTheActorAbleToRide) {
    TargetWorld t;
    const ActorHandle v = t.vehicle({0.0f, 0.0f, 2.0f}, 2);
    const ActorHandle rider = t.s.add("rider", FakeModule::Script{.rides = true}, Vec3(0.0f, 0.0f, 2.0f));
    t.s.seat(rider, v, 0);
    std::optional<InteractTarget> got = t.nearest();
    ASSERT_TRUE(got && std::holds_alternative<interact::Board>(*got));
    EXPECT_EQ(std::get<interact::Board>(*got).seat_index, 1u);  // the driver's seat is taken
    EXPECT_EQ(std::get<interact::Board>(*got).vehicle, v);

    t.s.fake(t.player).script.rides = false;
    EXPECT_FALSE(t.nearest().has_value());
    // A gone or invalid asker has no target.
    EXPECT_FALSE(t.s.world.nearest_target(t.player.index, t.player.generation + 1).has_value());
}

}  // namespace
}  // namespace korvale
