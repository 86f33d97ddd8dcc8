#include "game/world/wielding.h"
#include "game/world/world.h"

#include <gtest/gtest.h>

namespace korvale {
namespace {

ItemCatalogue catalogue() {
    ItemCatalogue c;
    c.emplace("Sword", ItemClass{.name = "Sword", .fits = {"main_hand"}, .held_mesh = "sword"});
    c.emplace("Axe", ItemClass{.name = "Axe", .fits = {"main_hand"}, .held_mesh = "broken_axe"});
    c.emplace("Stick", ItemClass{.name = "Stick", .fits = {"main_hand"}});  // no held mesh
    return c;
}

Actor actor_with(std::optional<std::string> wielded) {
    Actor actor;
    actor.inventory = Inventory{.slots = {{.name = "back"}, {.name = "main_hand"}}};
    if (wielded) actor.inventory->slots[1].stack = ItemStack{.item = *wielded};
    return actor;
}

struct FakeLoader {
    std::vector<std::string> loads;
    items::MeshLoader loader() {
        return [this](std::string_view mesh, std::uint32_t variant, std::vector<std::string>& problems) {
            EXPECT_EQ(variant, 0u);
            loads.emplace_back(mesh);
            if (mesh == "broken_axe") {
                problems.push_back("mesh 'broken_axe' is missing");
                return std::uint32_t{0};
            }
            return static_cast<std::uint32_t>(loads.size() + 10);
        };
    }
};

TEST(Wielding, HeldMeshFollowsTheWieldSlot) {
    const ItemCatalogue items = catalogue();
    struct Step {
        const char* name;
        std::function<void(Actor&)> change;
        std::optional<std::string> remembered;
        std::uint32_t held_mesh;
        std::vector<std::string> loads;  // since the previous step
        std::vector<std::string> messages;
    };
    const Step steps[] = {
        {"first wield loads", [](Actor&) {}, "Sword", 11, {"sword"}, {}},
        {"the same item again loads nothing",
         [](Actor& a) { a.inventory->slots[1].stack->count = 3; },
         "Sword",
         11,
         {},
         {}},
        {"another stack of the same item loads nothing",
         [](Actor& a) { a.inventory->slots[1].stack = ItemStack{.item = "Sword", .count = 2}; },
         "Sword",
         11,
         {},
         {}},
        {"a failed load is remembered with mesh 0",
         [](Actor& a) { a.inventory->slots[1].stack = ItemStack{.item = "Axe"}; },
         "Axe",
         0,
         {"broken_axe"},
         {"wielding Axe: mesh 'broken_axe' is missing"}},
        {"and not reported again", [](Actor&) {}, "Axe", 0, {}, {}},
        {"no held mesh forgets",
         [](Actor& a) { a.inventory->slots[1].stack = ItemStack{.item = "Stick"}; },
         std::nullopt,
         0,
         {},
         {}},
        {"no class forgets",
         [](Actor& a) { a.inventory->slots[1].stack = ItemStack{.item = "Ghost"}; },
         std::nullopt,
         0,
         {},
         {}},
        {"back to the sword",
         [](Actor& a) { a.inventory->slots[1].stack = ItemStack{.item = "Sword"}; },
         "Sword",
         13,
         {"sword"},
         {}},
        {"emptying the slot clears it",
         [](Actor& a) { a.inventory->slots[1].stack.reset(); },
         std::nullopt,
         0,
         {},
         {}},
    };
    FakeLoader fake;
    std::vector<Actor> actors;
    actors.push_back(actor_with("Sword"));
    std::size_t seen_loads = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.change(actors[0]);
        std::vector<std::string> messages;
        items::update_wielded_meshes(actors, items, fake.loader(), messages);
        EXPECT_EQ(actors[0].wielded_item, s.remembered);
        if (s.remembered) {
            EXPECT_EQ(actors[0].held_mesh, s.held_mesh);
        }
        EXPECT_EQ(std::vector<std::string>(fake.loads.begin() + seen_loads, fake.loads.end()), s.loads);
        seen_loads = fake.loads.size();
        EXPECT_EQ(messages, s.messages);
    }
}

TEST(Wielding, NothingWieldedWithoutASlot) {
    const ItemCatalogue items = catalogue();
    FakeLoader fake;
    std::vector<Actor> actors(3);
    actors[0] = actor_with("Sword");
    actors[0].inventory->wield_slot = "";
    actors[1] = actor_with("Sword");
    actors[1].inventory->wield_slot = "off_hand";  // names no slot
    actors[2].wielded_item = "Sword";              // no inventory at all
    std::vector<std::string> messages;
    items::update_wielded_meshes(actors, items, fake.loader(), messages);
    for (const Actor& a : actors) EXPECT_EQ(a.wielded_item, std::nullopt);
    EXPECT_TRUE(fake.loads.empty());
}

TEST(Wielding, WorldPrintsLoadProblems) {
    World world;
    world.item_catalogue = std::make_shared<const ItemCatalogue>(catalogue());
    world.actors.push(actor_with("Sword"));
    testing::internal::CaptureStderr();
    world.update_wielded_meshes();  // the content has no meshes
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed.rfind("wielding Sword: ", 0), 0u) << printed;
    EXPECT_EQ(printed.back(), '\n');
    EXPECT_EQ(world.actors.actors()[0].wielded_item, "Sword");
    EXPECT_EQ(world.actors.actors()[0].held_mesh, 0u);
}

}  // namespace
}  // namespace korvale
