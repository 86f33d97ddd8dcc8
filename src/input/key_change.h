#pragma once
// Changing and resetting the user's keys.
//
// A key belongs to at most one action of its group: binding it to an action takes it from every other
// action of the group. The two lock actions (lock_left, lock_right) are a group of their own and may
// share keys with the rest. Binding the no-key code to a slot just empties that slot. The user's
// rebinds keep only what differs from the defaults of the player's object, so a reset leaves none.

#include <cstddef>
#include <optional>
#include <string>

#include "input/bindings.h"

namespace korvale::input {

// Slots of one action's key list that a change may address; a change to a slot at or past it is
// ignored (the slot index comes from interface content, and the list grows up to it).
constexpr std::size_t max_key_slots = 16;

struct KeyChange {
    Rebinds rebinds;                   // the user's new rebinds
    std::optional<std::string> taken;  // the first other action that lost the key, if any
};

// Puts `key` into slot `slot` of `action` (no action: a reset to the defaults) over the user's
// current `rebinds`, and gives the rebinds that result.
KeyChange change_keys(const KeyBindings& defaults, const Rebinds& rebinds, const std::optional<std::string>& action,
                      std::size_t slot, InputCode key);

// The text of a key list: its codes' table names joined by ", " ("W, Up", "None, E").
std::string key_text(const KeyList& keys);

}  // namespace korvale::input
