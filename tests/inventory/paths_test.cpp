#include "inventory/inventory.h"
#include "inventory_fixture.h"

#include <gtest/gtest.h>

namespace korvale {
namespace {

using test::describe;
using test::stack;

// head: empty; back: a sack (no wears) holding a bag; belt: a belt holding a pouch (quick) with an
// arrow in its second slot; an equipment slot named "quick" holding a helmet; main_hand: empty.
Inventory sample_inventory() {
    Inventory inv = test::empty_inventory();
    inv.slots[1].stack = stack("sack", 1, {stack("bag", 1, {std::nullopt, std::nullopt}), std::nullopt});
    inv.slots[2].stack =
        stack("belt", 1, {stack("pouch", 1, {std::nullopt, stack("arrow", 3)}), std::nullopt});
    inv.slots.push_back({.name = "quick", .stack = stack("helmet")});
    return inv;
}

TEST(SlotPath, ResolvesEveryFormOrNothing) {
    const ItemCatalogue catalogue = test::test_catalogue();
    const Inventory inv = sample_inventory();
    struct Case {
        const char* path;
        std::optional<ResolvedSlotPath> want;
    };
    const Case cases[] = {
        {"belt", ResolvedSlotPath{2, {}}},
        {"belt/0", ResolvedSlotPath{2, {0}}},
        {"belt/0/1", ResolvedSlotPath{2, {0, 1}}},
        {"belt/1", ResolvedSlotPath{2, {1}}},  // may end on an empty slot
        {"head", ResolvedSlotPath{0, {}}},
        {"quick/0", ResolvedSlotPath{2, {0, 0}}},  // the pouch's slots are the quickslots
        {"quick/1", ResolvedSlotPath{2, {0, 1}}},
        {"quick/2", std::nullopt},           // only two quickslots
        {"quick", ResolvedSlotPath{4, {}}},  // an equipment slot's name
        {"quick/x", std::nullopt},
        {"quickx/0", std::nullopt},            // no equipment slot of that name
        {"back/0", ResolvedSlotPath{1, {0}}},  // an equipment slot's stack opens its slots
        {"back/0/0", std::nullopt},            // but the sack does not wear what it holds
        {"belt/0/2", std::nullopt},            // past the pouch's usable slots
        {"belt/0/1/0", std::nullopt},          // an arrow has no slots
        {"belt/1/0", std::nullopt},            // a step through an empty slot
        {"belt/", std::nullopt},
        {"belt//0", std::nullopt},
        {"belt/-0", std::nullopt},
        {"belt/+0", std::nullopt},
        {"belt/0x", std::nullopt},
        {"belt/99999999999999999999", std::nullopt},
        {"Belt", std::nullopt},
        {"", std::nullopt},
        {"/0", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Inventory::resolve_path(inv.slots, catalogue, c.path), c.want);
    }
}

TEST(SlotPath, BagOpensOnlyWhereWorn) {
    const ItemCatalogue catalogue = test::test_catalogue();
    Inventory inv = test::empty_inventory();
    inv.slots[1].stack = stack("bag", 1, {stack("stone"), std::nullopt});
    EXPECT_EQ(Inventory::resolve_path(inv.slots, catalogue, "back/0"), (ResolvedSlotPath{1, {0}}));
    ASSERT_NE(Inventory::stack_at(inv.slots, catalogue, "back/0"), nullptr);
    EXPECT_EQ(Inventory::stack_at(inv.slots, catalogue, "back/0")->item, "stone");
    EXPECT_EQ(Inventory::stack_at(inv.slots, catalogue, "back/1"), nullptr);

    // Inside a worn backpack the bag's slots open too; inside the sack they don't.
    inv.slots[1].stack = stack("backpack", 1, {stack("bag", 1, {stack("stone"), std::nullopt}), {}, {}});
    EXPECT_EQ(Inventory::resolve_path(inv.slots, catalogue, "back/0/0"), (ResolvedSlotPath{1, {0, 0}}));
    inv.slots[1].stack = stack("sack", 1, {stack("bag", 1, {stack("stone"), std::nullopt}), {}});
    EXPECT_EQ(Inventory::resolve_path(inv.slots, catalogue, "back/0/0"), std::nullopt);
}

TEST(SlotPath, StaleResolvedPathFollowsToNothing) {
    // A path resolved against an earlier state (say, from a client's request) must not be followed
    // through a stack that has gone since.
    const ItemCatalogue catalogue = test::test_catalogue();
    Inventory inv = sample_inventory();
    const std::optional<ResolvedSlotPath> path = Inventory::resolve_path(inv.slots, catalogue, "belt/0/1");
    ASSERT_TRUE(path);
    inv.slots[2].stack->holds[0].reset();
    EXPECT_EQ(Inventory::follow_path(inv.slots, *path), nullptr);
    EXPECT_EQ(Inventory::follow_path_mut(inv.slots, *path), nullptr);
    EXPECT_EQ(Inventory::follow_path(inv.slots, ResolvedSlotPath{9, {}}), nullptr);
    EXPECT_EQ(Inventory::follow_path(inv.slots, ResolvedSlotPath{2, {7}}), nullptr);
    EXPECT_FALSE(Inventory::accepts(inv.slots, catalogue, *path, "stone"));
}

TEST(SlotPath, WalkAndPathLists) {
    const ItemCatalogue catalogue = test::test_catalogue();
    Inventory inv = sample_inventory();
    // A stack of an unknown item is skipped with everything in it.
    inv.slots[0].stack = stack("ghost", 1, {stack("stone")});
    inv.slots[3].stack = stack("backpack", 1, {stack("bag", 1, {stack("stone"), {}}), {}, {}});

    std::vector<std::string> walked;
    Inventory::walk_slots(inv.slots, catalogue,
                          [&](const std::string& path, const ItemStack& s, const ItemClass& c) {
                              EXPECT_EQ(s.item, c.name);
                              walked.push_back(path + ":" + s.item);
                          });
    // Only what lies in the slots of a stack that wears is worn: not the arrow in the pouch, nor the
    // stone in the bag.
    EXPECT_EQ(walked, (std::vector<std::string>{"back:sack", "belt:belt", "belt/0:pouch",
                                                "main_hand:backpack", "main_hand/0:bag", "quick:helmet"}));
    EXPECT_EQ(Inventory::all_slot_paths(inv.slots, catalogue),
              (std::vector<std::string>{"head", "back", "belt", "main_hand", "quick", "back/0", "back/1",
                                        "belt/0", "belt/1", "belt/0/0", "belt/0/1", "main_hand/0",
                                        "main_hand/1", "main_hand/2", "main_hand/0/0", "main_hand/0/1"}));
    EXPECT_EQ(Inventory::quickslot_paths(inv.slots, catalogue),
              (std::vector<std::string>{"belt/0/0", "belt/0/1"}));
    EXPECT_EQ(Inventory::expand_quick_path(inv.slots, catalogue, "quick/1"), "belt/0/1");
    EXPECT_EQ(Inventory::expand_quick_path(inv.slots, catalogue, "quick/5"), std::nullopt);
    EXPECT_EQ(Inventory::expand_quick_path(inv.slots, catalogue, "belt/1"), "belt/1");
}

TEST(SlotPath, AcceptsAndPutAt) {
    const ItemCatalogue catalogue = test::test_catalogue();
    Inventory base = test::empty_inventory();
    base.slots[1].stack = stack("quiver", 1, {std::nullopt, std::nullopt});
    base.slots[2].stack = stack("belt", 1, {std::nullopt, stack("stone")});
    struct Case {
        const char* name;
        const char* item;
        const char* path;
        bool accepts;
        std::optional<SlotError> put_error;
        const char* after;
    };
    const Case cases[] = {
        {"fits names the slot",
         "helmet",
         "head",
         true,
         {},
         "head=helmet back=quiver(-,-) belt=belt(-,stone)"},
        {"fits lacks the slot", "sword", "head", false, SlotError::DoesntFit, nullptr},
        {"empty fits never worn", "stone", "main_hand", false, SlotError::DoesntFit, nullptr},
        {"holder holds anything", "sword", "belt/0", true, {}, "back=quiver(-,-) belt=belt(sword,stone)"},
        {"holder's word in fits", "arrow", "back/1", true, {}, "back=quiver(-,arrow) belt=belt(-,stone)"},
        {"holder's word not in fits", "stone", "back/0", false, SlotError::DoesntFit, nullptr},
        {"unknown item", "ghost", "belt/0", false, SlotError::DoesntFit, nullptr},
        {"slot taken", "stone", "belt/1", true, SlotError::DoesntFit, nullptr},
        {"no such path", "stone", "belt/2", false, SlotError::NoSlot, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Inventory inv = base;
        const std::optional<ResolvedSlotPath> path = Inventory::resolve_path(inv.slots, catalogue, c.path);
        EXPECT_EQ(path && Inventory::accepts(inv.slots, catalogue, *path, c.item), c.accepts);
        const std::optional<RefusedStack> refused =
            Inventory::put_at(inv.slots, catalogue, ItemStack::make(catalogue, c.item, 1), c.path);
        if (c.put_error) {
            ASSERT_TRUE(refused);
            EXPECT_EQ(refused->error, *c.put_error);
            EXPECT_EQ(refused->stack.item, c.item);
            EXPECT_EQ(inv, base);
        } else {
            EXPECT_FALSE(refused);
            EXPECT_EQ(describe(inv.slots), c.after);
        }
    }
}

TEST(Inventory, WieldedStack) {
    Inventory inv = test::empty_inventory();
    inv.slots.push_back({.name = "main_hand", .stack = stack("helmet")});  // a later slot of the same name
    EXPECT_EQ(inv.wielded(), nullptr);                                     // the first main_hand is empty
    inv.slots[3].stack = stack("sword");
    ASSERT_NE(inv.wielded(), nullptr);
    EXPECT_EQ(inv.wielded()->item, "sword");
    inv.wield_slot = "";
    EXPECT_EQ(inv.wielded(), nullptr);
    inv.wield_slot = "tail";
    EXPECT_EQ(inv.wielded(), nullptr);
}

TEST(SlotError, NamesAndBytes) {
    EXPECT_EQ(slot_error_name(SlotError::NoSlot), "NoSlot");
    EXPECT_EQ(slot_error_name(SlotError::Empty), "Empty");
    EXPECT_EQ(slot_error_name(SlotError::DoesntFit), "DoesntFit");
    EXPECT_EQ(slot_error_name(SlotError::IntoItself), "IntoItself");
    EXPECT_EQ(slot_outcome_byte(SlotError::IntoItself), 3);
    EXPECT_EQ(slot_outcome_byte(std::nullopt), 255);
}

TEST(InventoryView, ItemAtNeedsStackAndClass) {
    const ItemCatalogue catalogue = test::test_catalogue();
    Inventory inv = test::empty_inventory();
    inv.slots[0].stack = stack("helmet");
    inv.slots[3].stack = stack("ghost");
    const InventoryView view{.inventory = &inv, .catalogue = &catalogue};
    ASSERT_TRUE(view.item_at("head"));
    EXPECT_EQ(view.item_at("head")->item_class->name, "helmet");
    EXPECT_FALSE(view.item_at("main_hand"));  // no class
    EXPECT_FALSE(view.item_at("back"));       // empty
    EXPECT_TRUE(view.has_path("back"));
    EXPECT_FALSE(view.has_path("back/0"));
    EXPECT_FALSE((InventoryView{}.has_path("head")));
}

TEST(Props, TextOrEmpty) {
    const FieldValues fields{{"items", PropValue("sword, 2 arrow")}, {"count", PropValue(2.0f)}};
    EXPECT_EQ(props::text_or_empty(fields, "items"), "sword, 2 arrow");
    EXPECT_EQ(props::text_or_empty(fields, "count"), "");
    EXPECT_EQ(props::text_or_empty(fields, "missing"), "");
}

}  // namespace
}  // namespace korvale
