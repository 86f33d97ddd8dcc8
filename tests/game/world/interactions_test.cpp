#include "game/world/step_local.h"
#include "scene_fixture.h"
#include "step_doubles.h"

#include <gtest/gtest.h>

#include <glm/gtc/constants.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include <set>
#include <string>

namespace korvale {
namespace {

using step_test::FakeModule;
using step_test::StepWorld;

// A hand-built world over the scene fixture's content, so dropped items can be made from classes.
struct ItemWorld : StepWorld {
    CodeRegistry registry = CodeRegistry::with_builtins();
    ModuleCatalogue catalogue = ModuleCatalogue::build(registry);
    ActorHandle walker;

    ItemWorld() {
        world.registry = &registry;
        world.module_catalogue = &catalogue;
        world.content = assets::scan_content(scene_test::content_dir, {}, catalogue);
        std::vector<std::string> problems;
        ItemCatalogue items = world::build_item_catalogue(world.content, registry, catalogue, problems);
        ItemClass pouch{.name = "Pouch", .fits = {"belt"}, .slots = 2};
        items.emplace("Pouch", pouch);
        items["Canteen"].fits = {"belt", "hand"};  // worn in either slot
        world.item_catalogue = std::make_shared<const ItemCatalogue>(std::move(items));
        walker = add("walker", FakeModule::Script{.rides = true});
        actor(walker).inventory = Inventory{.slots = {InventorySlot{.name = "belt"}, InventorySlot{.name = "hand"}}};
        add_player(walker);
    }

    void put(const std::string& slot, const std::string& item, std::uint32_t count) {
        for (InventorySlot& s : actor(walker).inventory->slots) {
            if (s.name == slot) s.stack = ItemStack::make(*world.item_catalogue, item, count);
        }
    }
    const std::optional<ItemStack>& slot(const std::string& name) {
        for (InventorySlot& s : actor(walker).inventory->slots) {
            if (s.name == name) return s.stack;
        }
        static const std::optional<ItemStack> none;
        return none;
    }
    void request(items::ItemRequest r) { world.taken_inputs[0].item_requests.push_back(std::move(r)); }
    void press(std::uint8_t Controls::*flag) {
        std::optional<Controls>& c = world.taken_inputs[0].controls;
        if (!c) c = Controls{};
        (*c).*flag = 1;
    }
    void run_requests() {
        step::item_requests(world);
        world.taken_inputs.clear();
    }
    std::size_t lying(Vec3 at, std::string item, bool carry = false) {
        WorldObject o;
        o.name = item;
        o.placement = glm::translate(Mat4(1.0f), at);
        if (!item.empty()) o.item_stack = ItemStack{.item = std::move(item), .count = 1};
        if (carry) o.carry = CarrySettings{.reach = 1.5f, .snap = false};
        world.objects.push_back(std::move(o));
        return world.objects.size() - 1;
    }
};

TEST(TakeKey, ItemBeforeCarryableAndPuttingDown) {
    struct Case {
        const char* name;
        bool room;      // the inventory has a free slot for the item
        bool carrying;  // already carries an object
        bool took_item;
        bool carries_crate;
    };
    const Case cases[] = {
        {"the item at equal distance", true, false, true, false},
        {"a full inventory carries instead", false, false, false, true},
        {"a carrier puts down even over an item", true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ItemWorld w;
        if (!c.room) w.actor(w.walker).inventory->slots.clear();
        const std::size_t item = w.lying({1.0f, 0.0f, 0.0f}, "Canteen");
        const std::size_t crate = w.lying({-1.0f, 0.0f, 0.0f}, "", true);
        const std::size_t held = w.lying({0.0f, 5.0f, 0.0f}, "", true);
        if (c.carrying) w.actor(w.walker).carried = CarriedObject{.object = static_cast<std::uint32_t>(held)};
        w.world.step_controls.assign(w.world.actors.actors().size(), Controls{});
        w.world.step_controls[w.walker.index].take = 1;
        step::interactions(w.world);
        EXPECT_EQ(w.world.objects[item].gone, c.took_item);
        const std::optional<CarriedObject>& carried = w.actor(w.walker).carried;
        EXPECT_EQ(carried.has_value() && carried->object == crate, c.carries_crate);
        if (c.carrying) {
            EXPECT_FALSE(carried.has_value());
        }
    }
}

TEST(TakeKey, WhatIsCarriedIsHeldClearOfTheCarriersBody) {
    // The walker stands at the origin facing +Z; its box and the crate's reach 0.5 m each way.
    const Mat4 hand = glm::translate(Mat4(1.0f), Vec3(0.3f, 1.0f, 0.1f));
    const Mat4 turned = glm::rotate(glm::translate(Mat4(1.0f), Vec3(1.0f, 0.0f, 0.0f)), glm::half_pi<float>(),
                                    Vec3(0.0f, 1.0f, 0.0f));
    struct Case {
        const char* name;
        std::optional<Mat4> hold;  // the walker's hold point
        bool snap;
        Mat4 crate;  // where the crate lies
        Vec3 held;   // where it is carried
        Vec3 along;  // the crate's own +Z axis, carried
    };
    const Case cases[] = {
        {"beside it, without a hold point", {}, false, glm::translate(Mat4(1.0f), Vec3(-1.0f, 0.0f, 0.0f)),
         Vec3(0.0f, 0.0f, 1.05f), Vec3(0.0f, 0.0f, 1.0f)},
        {"turned beside it, without a hold point", {}, true, turned, Vec3(0.0f, 0.0f, 1.05f), Vec3(1.0f, 0.0f, 0.0f)},
        {"snapping to a hand", hand, true, turned, Vec3(0.3f, 1.0f, 1.05f), Vec3(0.0f, 0.0f, 1.0f)},
        {"turned, in a hand", hand, false, turned, Vec3(0.3f, 1.0f, 1.05f), Vec3(1.0f, 0.0f, 0.0f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ItemWorld w;
        w.fake(w.walker).script.hold = c.hold;
        const std::size_t crate = w.lying(Vec3(0.0f), "", true);
        w.world.objects[crate].carry->snap = c.snap;
        w.world.objects[crate].placement = c.crate;
        w.world.step_controls.assign(w.world.actors.actors().size(), Controls{});
        w.world.step_controls[w.walker.index].take = 1;
        step::interactions(w.world);
        ASSERT_TRUE(w.actor(w.walker).carried);
        w.world.update_carried();
        const Mat4& held = w.world.objects[crate].placement;
        EXPECT_LT(glm::length(Vec3(held[3]) - c.held), 1e-5f);
        EXPECT_LT(glm::length(Vec3(held[2]) - c.along), 1e-5f);
    }
}

TEST(TakeKey, ThePromptSaysWhatTheKeyDoes) {
    ItemWorld w;
    EXPECT_FALSE(w.world.take_prompt(w.walker.index));  // nothing in reach
    const std::size_t crate = w.lying({-1.0f, 0.0f, 0.0f}, "", true);
    std::optional<TakePrompt> prompt = w.world.take_prompt(w.walker.index);
    ASSERT_TRUE(prompt);
    EXPECT_FALSE(prompt->put_down);
    EXPECT_LT(glm::length(prompt->point - Vec3(-1.0f, 0.5f, 0.0f)), 1e-6f);  // over the crate's top

    const auto press_take = [&] {
        w.world.step_controls.assign(w.world.actors.actors().size(), Controls{});
        w.world.step_controls[w.walker.index].take = 1;
        step::interactions(w.world);
        w.world.update_carried();
    };
    press_take();
    prompt = w.world.take_prompt(w.walker.index);
    ASSERT_TRUE(prompt);
    EXPECT_TRUE(prompt->put_down);
    EXPECT_LT(glm::length(prompt->point - Vec3(0.0f, 0.5f, 1.05f)), 1e-5f);  // over it, in front of the walker
    press_take();
    prompt = w.world.take_prompt(w.walker.index);
    ASSERT_TRUE(prompt);
    EXPECT_FALSE(prompt->put_down);  // set down, it can be carried again

    // An item as near goes first, into the inventory: the item's own name shows, not this prompt.
    (void)w.lying(Vec3(w.world.objects[crate].placement[3]), "Canteen");
    EXPECT_FALSE(w.world.take_prompt(w.walker.index));
    w.actor(w.walker).seat = SeatState{};
    w.world.objects.pop_back();
    EXPECT_FALSE(w.world.take_prompt(w.walker.index));  // seated: the key does nothing
}

TEST(PlayerActions, HitchingRefusesTowingCycles) {
    ItemWorld w;
    // The walker is the tower; the trailer's kingpin sits 1 m behind its tow point.
    w.fake(w.walker).script.tow_point = Vec3(0.0f, 0.5f, -1.0f);
    struct Pin final : ModuleRuntime {
        TypeId type_id() const override { return TypeId{20, 2}; }
        void tick(TickContext&) override {}
        std::optional<Vec3> kingpin() const override { return Vec3(0.0f, 0.5f, 0.0f); }
    };
    const ActorHandle trailer = w.add("trailer", {}, Vec3(0.0f, 0.0f, -2.0f));
    const ActorHandle far = w.add("far", {}, Vec3(0.0f, 0.0f, -2.2f));
    for (ActorHandle h : {trailer, far}) w.actor(h).modules.push_back({.name = "Pin", .module = std::make_unique<Pin>()});
    // The far one already pulls the walker: hitching it would close a cycle.
    w.actor(w.walker).towed_by = far;
    w.press(&Controls::hitch);
    step::interactions(w.world);
    EXPECT_EQ(w.actor(trailer).towed_by, std::optional<ActorHandle>(w.walker));  // nearest, h = 1.0

    w.actor(trailer).towed_by.reset();
    w.actor(trailer).gone = true;
    w.press(&Controls::hitch);
    step::interactions(w.world);
    EXPECT_FALSE(w.actor(far).towed_by.has_value());  // refused: no cycle

    w.actor(trailer).gone = false;
    w.actor(trailer).towed_by = w.walker;
    w.press(&Controls::hitch);
    step::interactions(w.world);
    EXPECT_FALSE(w.actor(trailer).towed_by.has_value());  // unhitched
}

TEST(PlayerActions, SeatFlagMovesToTheNextFreeSeat) {
    for (const std::size_t seats : {1u, 2u}) {
        SCOPED_TRACE(seats);
        ItemWorld w;
        FakeModule::Script script;
        script.seats.resize(seats);
        const ActorHandle truck = w.add("truck", std::move(script), Vec3(2.0f, 0.0f, 0.0f));
        w.world.objects[w.actor(truck).object].driver = driver_spec::EmptySlot{};
        w.seat(w.walker, truck, 0);
        ASSERT_TRUE(std::holds_alternative<PlayerDriver>(w.actor(truck).driver));
        w.press(&Controls::seat);
        step::interactions(w.world);
        const SeatState& seat = *w.actor(w.walker).seat;
        if (seats == 1) {
            EXPECT_EQ(seat.seat_index, 0u);  // nowhere to go
            EXPECT_TRUE(std::holds_alternative<PlayerDriver>(w.actor(truck).driver));
        } else {
            EXPECT_EQ(seat.seat_index, 1u);
            EXPECT_TRUE(std::holds_alternative<PlayerDriver>(w.actor(w.walker).driver));
            EXPECT_TRUE(std::holds_alternative<std::monostate>(w.actor(truck).driver));
            EXPECT_FALSE(w.actor(truck).occupants[0].has_value());
            EXPECT_EQ(w.actor(truck).occupants[1], std::optional<ActorHandle>(w.walker));
        }
    }
}

// A box whose prompt hands over what it holds.
class Box final : public ModuleRuntime {
public:
    TypeId type_id() const override { return TypeId{20, 3}; }
    void tick(TickContext&) override {}
    std::optional<Prompt> prompt() const override { return Prompt{.text = "Open", .point = Vec3(1.0f, 0.0f, 0.0f)}; }
    std::vector<ItemCount> take_items(std::string_view taker) override {
        taker_ = taker;
        return std::exchange(holds, {});
    }
    std::vector<ItemCount> holds = {{.item = "Canteen", .count = 7}, {.item = "Canteen", .count = 0}};
    std::string taker_;
};

TEST(PlayerActions, ATalkWaitsInTheAIsInbox) {
    ItemWorld w;
    const ActorHandle trader = w.add("trader", {}, Vec3(1.0f, 0.0f, 0.0f));
    w.add_ai(trader, "wave");
    for (int i = 0; i < 2; ++i) {
        w.press(&Controls::interact);
        step::interactions(w.world);
    }
    // One entry a talk, naming the talker's object, until the AI's next drive reads them.
    const AiDriver& ai = std::get<AiDriver>(w.actor(trader).driver);
    const std::vector<AiEvent> talks(2, ai_event::Talk{.player = "walker"});
    EXPECT_EQ(ai.inbox, talks);
}

TEST(PlayerActions, AHandOverThatDoesNotFitLiesAtThePlayersFeet) {
    ItemWorld w;
    const ActorHandle box = w.add("box", {}, Vec3(1.0f, 0.0f, 0.0f));
    w.actor(box).modules.push_back({.name = "Box", .module = std::make_unique<Box>()});
    w.actor(box).asleep = 3.0f;
    w.actor(w.walker).inventory->slots.resize(1);  // room for one stack of 5
    w.press(&Controls::interact);
    testing::internal::CaptureStderr();
    step::interactions(w.world);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(w.actor(box).asleep.has_value());
    EXPECT_EQ(static_cast<Box&>(*w.actor(box).modules[1].module).taker_, "walker");
    ASSERT_TRUE(w.slot("belt"));
    EXPECT_EQ(w.slot("belt")->count, 5u);
    const WorldObject& dropped = w.world.objects.back();
    ASSERT_TRUE(dropped.item_stack);
    EXPECT_EQ(dropped.item_stack->item, "Canteen");
    EXPECT_EQ(dropped.item_stack->count, 2u);
    EXPECT_LT(glm::length(Vec3(dropped.placement[3])), 1.0f);
}

TEST(ItemRequests, DropsLandAheadAndFanOut) {
    ItemWorld w;
    w.put("belt", "Canteen", 2);
    w.request(items::Drop{"belt"});
    testing::internal::CaptureStderr();
    w.run_requests();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(w.slot("belt"));
    const std::size_t first = w.world.objects.size() - 1;
    const WorldObject& o = w.world.objects[first];
    EXPECT_EQ(o.name, "Canteen#" + std::to_string(first));
    ASSERT_TRUE(o.item_stack);
    EXPECT_EQ(o.item_stack->count, 2u);
    EXPECT_EQ(o.net_id, net_state::first_spawned_net_id);
    // Straight ahead (+Z), 0.9 m away, turned 0.7 rad; no ground below: the dropper's height, raised
    // so the bounds' bottom lies on it.
    const Vec3 at(o.placement[3]);
    EXPECT_NEAR(at.x, 0.0f, 1e-5f);
    EXPECT_NEAR(at.z, 0.9f, 1e-5f);
    EXPECT_NEAR(at.y, -o.bounds_min.y, 1e-5f);
    EXPECT_NEAR(std::atan2(o.placement[2].x, o.placement[2].z), 0.7f, 1e-5f);

    w.put("belt", "Canteen", 1);
    w.request(items::Drop{"belt"});
    w.run_requests();
    const Vec3 second(w.world.objects.back().placement[3]);
    EXPECT_GT(std::abs(second.x), 0.1f);  // fanned out
    EXPECT_EQ(w.world.drop_counter, 2u);
}

TEST(ItemRequests, DroppedItemsNeverShareAName) {
    ItemWorld w;
    const auto drop = [&](std::uint32_t count) {
        w.put("belt", "Canteen", count);
        w.request(items::Drop{"belt"});
        w.run_requests();
    };
    drop(1);
    const std::size_t first = w.world.objects.size() - 1;
    ASSERT_TRUE(w.world.can_take(w.walker.index, first));
    ASSERT_TRUE(w.world.take_item(w.walker.index, first));  // its slot can be used again
    w.actor(w.walker).inventory->slots[0].stack.reset();
    drop(2);  // into the slot the first one left, numbered by the objects there are
    drop(3);  // appended, where that number would come again
    std::set<std::string> names;
    for (const WorldObject& o : w.world.objects) {
        if (o.gone) continue;
        EXPECT_TRUE(names.insert(o.name).second) << o.name;
    }
    EXPECT_EQ(w.world.objects[first].item_stack->count, 2u);
    EXPECT_EQ(w.world.objects.back().item_stack->count, 3u);
}

TEST(ItemRequests, AFailedDropKeepsTheStack) {
    ItemWorld w;
    // No class of that name in the content: the drop fails, and the stack goes back into its slot.
    w.actor(w.walker).inventory->slots[1].stack = ItemStack{.item = "Ghost", .count = 3};
    w.request(items::Drop{"hand"});
    testing::internal::CaptureStderr();
    w.run_requests();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("dropping Ghost: "), std::string::npos);
    ASSERT_TRUE(w.slot("hand"));
    EXPECT_EQ(w.slot("hand")->count, 3u);
}

TEST(ItemRequests, LookingThroughAndHoldingOut) {
    ItemWorld w;
    ItemCatalogue items = *w.world.item_catalogue;
    for (const char* name : {"Torch", "Map", "Rope"})
        items.emplace(name, ItemClass{.name = name, .hold_screen = "Hold", .hands = 1});
    w.world.item_catalogue = std::make_shared<const ItemCatalogue>(std::move(items));
    Actor& a = w.actor(w.walker);
    a.inventory->slots = {InventorySlot{.name = "a"}, InventorySlot{.name = "b"}, InventorySlot{.name = "c"},
                          InventorySlot{.name = "d"}};
    w.put("a", "Torch", 1);
    w.put("b", "Map", 1);
    w.put("c", "Rope", 1);
    w.put("d", "Binoculars", 1);
    for (const char* p : {"a", "b", "c"}) w.request(items::Use{p});
    w.run_requests();
    ASSERT_EQ(a.held_out.size(), 2u);  // the torch, held longest, was put away
    EXPECT_EQ(a.held_out[0].item, "Map");
    EXPECT_EQ(a.held_out[1].item, "Rope");

    w.request(items::Use{"d"});
    w.run_requests();
    EXPECT_TRUE(a.held_out.empty());  // binoculars take both hands
    ASSERT_TRUE(a.held_item);
    EXPECT_EQ(a.held_item->view_zoom, 2.0f);
    w.request(items::Use{"d"});
    w.run_requests();
    EXPECT_FALSE(a.held_item);  // the second use puts them away

    w.request(items::Use{"a"});
    w.run_requests();
    a.inventory->slots[0].stack.reset();  // no longer held: the check at the end of the phase drops it
    w.run_requests();
    EXPECT_TRUE(a.held_out.empty());
}

// Answers the use word "drink" with a scripted flag.
class Drinker final : public ModuleRuntime {
public:
    explicit Drinker(bool answer) : answer_(answer) {}
    TypeId type_id() const override { return TypeId{20, 4}; }
    void tick(TickContext&) override {}
    bool use_item(std::string_view word) override { return word == "drink" && answer_; }

private:
    bool answer_;
};

TEST(ItemRequests, ConsumedItemsAreUsedUpOnlyWhenAModuleActs) {
    struct Case {
        const char* name;
        std::uint32_t count;
        bool answer;
        std::optional<std::uint32_t> left;
    };
    const Case cases[] = {
        {"a stack of 3 keeps 2", 3, true, 2u},
        {"the last one goes", 1, true, std::nullopt},
        {"no module acts", 3, false, 3u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ItemWorld w;
        ItemCatalogue items = *w.world.item_catalogue;
        items.emplace("Water", ItemClass{.name = "Water", .use = "drink", .stack = 5, .consumed = true});
        w.world.item_catalogue = std::make_shared<const ItemCatalogue>(std::move(items));
        w.actor(w.walker).modules.push_back({.name = "Drinker", .module = std::make_unique<Drinker>(c.answer)});
        w.put("hand", "Water", c.count);
        w.request(items::Use{"hand"});
        w.run_requests();
        if (c.left) {
            ASSERT_TRUE(w.slot("hand"));
            EXPECT_EQ(w.slot("hand")->count, *c.left);
        } else {
            EXPECT_FALSE(w.slot("hand"));
        }
    }
}

TEST(ItemRequests, FailedMovesPrintOnlyOnAHostedWorldAndEscaped) {
    struct Case {
        const char* name;
        bool hosted;
        std::string to;
        std::string printed;
    };
    const Case cases[] = {
        {"into itself", true, "belt/0", "inventory: belt to belt/0: IntoItself\n"},
        {"not hosted", false, "belt/0", ""},
        {"a newline in the path", true, "x\ny\x1b[2J", "inventory: belt to x?y?[2J: NoSlot\n"},
        {"a long path is cut", true, std::string(100, 'p'),
         "inventory: belt to " + std::string(64, 'p') + ": NoSlot\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ItemWorld w;
        w.world.role = c.hosted ? WorldRole::alone : WorldRole::host;
        w.put("belt", "Pouch", 1);
        w.request(items::Move{.from = "belt", .to = c.to});
        testing::internal::CaptureStderr();
        w.run_requests();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.printed);
        EXPECT_TRUE(w.slot("belt"));
    }
}

}  // namespace
}  // namespace korvale
