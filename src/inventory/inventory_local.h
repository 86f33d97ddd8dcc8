#pragma once
// Internals shared by the inventory's sources.

#include "inventory/inventory.h"

#include <string>
#include <string_view>
#include <type_traits>

namespace korvale::inventory_local {

// The number of usable slots of a stack of the given class.
inline std::size_t usable_slots(const ItemStack& stack, const ItemClass& item) {
    return std::min<std::size_t>(item.slots, stack.holds.size());
}

inline std::string child_path(std::string_view parent, std::size_t index) {
    std::string path(parent);
    path += '/';
    path += std::to_string(index);
    return path;
}

// The walk of the worn stacks, for reading (Stack = const ItemStack) or changing (Stack = ItemStack)
// them: visit(path, stack, class) for every worn stack whose item has a class, depth first. The
// visitor may change a stack's count and money but not its holds' shape while the walk runs.
template <class Stack, class Visit>
void walk_stack(const ItemCatalogue& catalogue, const std::string& path, Stack& stack, const Visit& visit) {
    const ItemClass* item = catalogue.find_item(stack.item);
    if (item == nullptr) return;
    visit(path, stack, *item);
    if (!item->wears) return;
    const std::size_t usable = usable_slots(stack, *item);
    for (std::size_t i = 0; i < usable; ++i) {
        auto& entry = stack.holds[i];
        if (entry) walk_stack(catalogue, child_path(path, i), *entry, visit);
    }
}

template <class Slots, class Visit>
void walk(Slots& slots, const ItemCatalogue& catalogue, const Visit& visit) {
    for (auto& slot : slots) {
        if (slot.stack) walk_stack(catalogue, slot.name, *slot.stack, visit);
    }
}

}  // namespace korvale::inventory_local
