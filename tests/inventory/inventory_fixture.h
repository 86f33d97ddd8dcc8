#pragma once
// A small item catalogue and helpers to build and print inventories for the inventory tests.

#include "inventory/inventory.h"

#include <initializer_list>
#include <optional>
#include <string>

namespace korvale::test {

inline ItemCatalogue test_catalogue() {
    ItemCatalogue c;
    const auto add = [&](ItemClass item) { c.emplace(item.name, std::move(item)); };
    add({.name = "belt", .fits = {"belt"}, .slots = 2, .wears = true});
    add({.name = "pouch", .slots = 2, .quick = true});
    add({.name = "backpack", .fits = {"back"}, .slots = 3, .wears = true});
    add({.name = "sack", .fits = {"back"}, .slots = 2});  // holds, but does not wear
    add({.name = "bag", .fits = {"back"}, .slots = 2});
    add({.name = "quiver", .fits = {"back"}, .holds = {"arrows"}, .slots = 2, .wears = true});
    add({.name = "purse", .slots = 0, .purse = 10.0f});
    add({.name = "coin", .stack = 100, .money = 1.0f});
    add({.name = "arrow", .fits = {"arrows"}, .stack = 5});
    add({.name = "stone", .stack = 5});
    add({.name = "helmet", .fits = {"head", "back"}});
    add({.name = "sword", .fits = {"main_hand"}, .held_mesh = "sword_mesh"});
    return c;
}

using Entry = std::optional<ItemStack>;

inline ItemStack stack(std::string item, std::uint32_t count = 1, std::initializer_list<Entry> holds = {}) {
    return ItemStack{.item = std::move(item), .holds = holds, .count = count};
}

// Slots head, back, belt, main_hand, all empty.
inline Inventory empty_inventory() {
    Inventory inv;
    for (const char* name : {"head", "back", "belt", "main_hand"}) inv.slots.push_back({.name = name});
    return inv;
}

inline void describe_stack(std::string& out, const ItemStack& s) {
    out += s.item;
    if (s.count != 1) out += "*" + std::to_string(s.count);
    if (s.money != 0.0f) out += "$" + std::to_string(static_cast<int>(s.money));
    if (s.holds.empty()) return;
    out += '(';
    for (std::size_t i = 0; i < s.holds.size(); ++i) {
        if (i > 0) out += ',';
        if (s.holds[i])
            describe_stack(out, *s.holds[i]);
        else
            out += '-';
    }
    out += ')';
}

// "back=backpack(arrow*3,-,-) belt=belt(-,-)": the filled equipment slots and all they hold.
inline std::string describe(const SlotList& slots) {
    std::string out;
    for (const InventorySlot& slot : slots) {
        if (!slot.stack) continue;
        if (!out.empty()) out += ' ';
        out += slot.name + "=";
        describe_stack(out, *slot.stack);
    }
    return out;
}

}  // namespace korvale::test
