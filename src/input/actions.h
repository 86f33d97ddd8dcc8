#pragma once
// Named control actions.
//
// Content code reads actions by name ("reload", "crouch"); inside one process every name gets a bit,
// its index in one process-wide list, in the order names are first asked for. The list holds at most
// 64 names, so a `Controls` mask of 64 bits covers them; a 65th name gets no bit. Another process
// numbers its names in its own order, so masks never cross the network as numbers.
//
// The list is one of the few process-wide registries: it only grows, behind a read-write lock, and is
// safe to use from any thread.

#include <cstdint>
#include <string_view>
#include <vector>

#include "net_state/word.h"

namespace korvale::controls {

constexpr std::size_t max_named_actions = 64;

// The bit of a name (1 << its index), registering a new name; 0 when the list is full and the name is
// not in it (a warning goes to standard error each time).
std::uint64_t action_bit(std::string_view name);

// The names in bit order (index i is bit i), copied under the list's read lock.
std::vector<net_state::Word> action_names();

// The bit of a name already in the list, 0 for any other; never registers a name.
std::uint64_t find_action_bit(std::string_view name);

// Whether `mask` has the bit of `name`.
inline bool down(std::uint64_t mask, std::string_view name) { return (mask & action_bit(name)) != 0; }

}  // namespace korvale::controls
