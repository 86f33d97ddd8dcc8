// Slot paths: resolving, following, walking the worn stacks, the path lists and what a slot accepts.

#include "inventory/inventory.h"
#include "inventory/inventory_local.h"

#include <algorithm>
#include <charconv>

namespace korvale {

using inventory_local::child_path;
using inventory_local::usable_slots;

namespace {

// A whole piece of decimal digits; an empty piece, a sign or anything else is not a number.
std::optional<std::uint32_t> parse_index(std::string_view piece) {
    if (piece.empty()) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (ec != std::errc{} || end != piece.data() + piece.size()) return std::nullopt;
    return value;
}

std::vector<std::string_view> split_pieces(std::string_view text) {
    std::vector<std::string_view> pieces;
    while (true) {
        const std::size_t slash = text.find('/');
        pieces.push_back(text.substr(0, slash));
        if (slash == std::string_view::npos) break;
        text.remove_prefix(slash + 1);
    }
    return pieces;
}

template <class Slots>
auto follow(Slots& slots, const ResolvedSlotPath& path) -> decltype(&slots[0].stack) {
    if (path.slot >= slots.size()) return nullptr;
    auto* at = &slots[path.slot].stack;
    for (const std::uint32_t index : path.indices) {
        if (!*at || index >= (*at)->holds.size()) return nullptr;
        at = &(*at)->holds[index];
    }
    return at;
}

// The filled stack that holds the slot at a nested path, or nullptr.
const ItemStack* holder_of(const SlotList& slots, const ResolvedSlotPath& path) {
    if (path.indices.empty()) return nullptr;
    ResolvedSlotPath parent = path;
    parent.indices.pop_back();
    const std::optional<ItemStack>* at = Inventory::follow_path(slots, parent);
    return at != nullptr && *at ? &**at : nullptr;
}

}  // namespace

std::string_view slot_error_name(SlotError error) {
    switch (error) {
        case SlotError::NoSlot:
            return "NoSlot";
        case SlotError::Empty:
            return "Empty";
        case SlotError::DoesntFit:
            return "DoesntFit";
        case SlotError::IntoItself:
            return "IntoItself";
    }
    return "NoSlot";
}

std::uint8_t slot_outcome_byte(const std::optional<SlotError>& outcome) {
    return outcome ? static_cast<std::uint8_t>(*outcome) : slot_outcome_success;
}

bool ResolvedSlotPath::lies_within(const ResolvedSlotPath& outer) const {
    return slot == outer.slot && outer.indices.size() <= indices.size() &&
           std::equal(outer.indices.begin(), outer.indices.end(), indices.begin());
}

std::optional<std::string> Inventory::expand_quick_path(const SlotList& slots, const ItemCatalogue& catalogue,
                                                        std::string_view path) {
    const std::size_t slash = path.find('/');
    if (slash == std::string_view::npos || path.substr(0, slash) != "quick") return std::string(path);
    const std::optional<std::uint32_t> n = parse_index(path.substr(slash + 1));
    if (!n) return std::nullopt;
    std::vector<std::string> quick = quickslot_paths(slots, catalogue);
    if (*n >= quick.size()) return std::nullopt;
    return std::move(quick[*n]);
}

std::optional<ResolvedSlotPath> Inventory::resolve_path(const SlotList& slots, const ItemCatalogue& catalogue,
                                                        std::string_view path) {
    const std::optional<std::string> expanded = expand_quick_path(slots, catalogue, path);
    if (!expanded) return std::nullopt;
    const std::vector<std::string_view> pieces = split_pieces(*expanded);

    ResolvedSlotPath resolved;
    const auto named = std::find_if(slots.begin(), slots.end(),
                                    [&](const InventorySlot& slot) { return slot.name == pieces[0]; });
    if (named == slots.end()) return std::nullopt;
    resolved.slot = static_cast<std::size_t>(named - slots.begin());

    bool opens = true;  // whether the current stack opens its slots
    const std::optional<ItemStack>* current = &named->stack;
    for (std::size_t p = 1; p < pieces.size(); ++p) {
        if (!*current) return std::nullopt;
        const std::optional<std::uint32_t> index = parse_index(pieces[p]);
        if (!index) return std::nullopt;
        const ItemClass* item = catalogue.find_item((*current)->item);
        if (item == nullptr || !opens) return std::nullopt;
        if (*index >= usable_slots(**current, *item)) return std::nullopt;
        opens = item->wears;
        resolved.indices.push_back(*index);
        current = &(*current)->holds[*index];
    }
    return resolved;
}

const std::optional<ItemStack>* Inventory::follow_path(const SlotList& slots, const ResolvedSlotPath& path) {
    return follow(slots, path);
}

std::optional<ItemStack>* Inventory::follow_path_mut(SlotList& slots, const ResolvedSlotPath& path) {
    return follow(slots, path);
}

const ItemStack* Inventory::stack_at(const SlotList& slots, const ItemCatalogue& catalogue,
                                     std::string_view path) {
    const std::optional<ResolvedSlotPath> resolved = resolve_path(slots, catalogue, path);
    if (!resolved) return nullptr;
    const std::optional<ItemStack>* at = follow_path(slots, *resolved);
    return at != nullptr && *at ? &**at : nullptr;
}

void Inventory::walk_slots(const SlotList& slots, const ItemCatalogue& catalogue,
                           const SlotVisitor& visitor) {
    inventory_local::walk(slots, catalogue, visitor);
}

std::vector<std::string> Inventory::all_slot_paths(const SlotList& slots, const ItemCatalogue& catalogue) {
    std::vector<std::string> paths;
    for (const InventorySlot& slot : slots) paths.push_back(slot.name);
    inventory_local::walk(slots, catalogue,
                          [&](const std::string& path, const ItemStack& stack, const ItemClass& item) {
                              const std::size_t usable = usable_slots(stack, item);
                              for (std::size_t i = 0; i < usable; ++i) paths.push_back(child_path(path, i));
                          });
    return paths;
}

std::vector<std::string> Inventory::quickslot_paths(const SlotList& slots, const ItemCatalogue& catalogue) {
    std::vector<std::string> paths;
    inventory_local::walk(slots, catalogue,
                          [&](const std::string& path, const ItemStack& stack, const ItemClass& item) {
                              if (!item.quick) return;
                              const std::size_t usable = usable_slots(stack, item);
                              for (std::size_t i = 0; i < usable; ++i) paths.push_back(child_path(path, i));
                          });
    return paths;
}

bool Inventory::accepts(const SlotList& slots, const ItemCatalogue& catalogue, const ResolvedSlotPath& path,
                        std::string_view item) {
    const ItemClass* item_class = catalogue.find_item(item);
    if (item_class == nullptr || path.slot >= slots.size()) return false;
    const std::vector<std::string>& fits = item_class->fits;
    const auto fits_word = [&](std::string_view word) {
        return std::find(fits.begin(), fits.end(), word) != fits.end();
    };
    if (path.indices.empty()) return fits_word(slots[path.slot].name);

    const ItemStack* holder = holder_of(slots, path);
    if (holder == nullptr) return false;
    const ItemClass* holder_class = catalogue.find_item(holder->item);
    if (holder_class == nullptr) return false;
    if (holder_class->holds.empty()) return true;
    return std::any_of(holder_class->holds.begin(), holder_class->holds.end(), fits_word);
}

std::optional<RefusedStack> Inventory::put_at(SlotList& slots, const ItemCatalogue& catalogue,
                                              ItemStack stack, std::string_view path) {
    const std::optional<ResolvedSlotPath> resolved = resolve_path(slots, catalogue, path);
    std::optional<ItemStack>* at = resolved ? follow_path_mut(slots, *resolved) : nullptr;
    if (at == nullptr) return RefusedStack{std::move(stack), SlotError::NoSlot};
    if (*at || !accepts(slots, catalogue, *resolved, stack.item)) {
        return RefusedStack{std::move(stack), SlotError::DoesntFit};
    }
    *at = std::move(stack);
    return std::nullopt;
}

const ItemStack* Inventory::wielded() const {
    if (wield_slot.empty()) return nullptr;
    const auto named = std::find_if(slots.begin(), slots.end(),
                                    [&](const InventorySlot& slot) { return slot.name == wield_slot; });
    if (named == slots.end() || !named->stack) return nullptr;
    return &*named->stack;
}

std::optional<InventoryView::Item> InventoryView::item_at(std::string_view path) const {
    if (inventory == nullptr || catalogue == nullptr) return std::nullopt;
    const ItemStack* stack = Inventory::stack_at(inventory->slots, *catalogue, path);
    if (stack == nullptr) return std::nullopt;
    const ItemClass* item_class = catalogue->find_item(stack->item);
    if (item_class == nullptr) return std::nullopt;
    return Item{.stack = stack, .item_class = item_class};
}

bool InventoryView::has_path(std::string_view path) const {
    if (inventory == nullptr || catalogue == nullptr) return false;
    return Inventory::resolve_path(inventory->slots, *catalogue, path).has_value();
}

std::string props::text_or_empty(const FieldValues& fields, std::string_view name) {
    const PropValue* value = fields.find_value(name);
    return value != nullptr && value->is_text() ? value->as_text() : std::string();
}

}  // namespace korvale
