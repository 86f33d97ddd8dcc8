#pragma once
// How host and clients name objects, and how a local actor index travels as one.
//
// A `NetId` is the 32-bit number by which host and clients name a world object; 0xFFFFFFFF stands for
// none. Ids below 0x1000000 name the map's own objects, ids from 0x1000000 up objects made at run time.
// Locally an object reference in replicated state is an actor index (64 bits, all ones for no actor);
// on the wire it is the `NetId` of that actor's object.

#include <cstdint>
#include <unordered_map>

namespace korvale::net_state {

using NetId = std::uint32_t;

inline constexpr NetId no_net_id = 0xFFFFFFFFu;

// The first id of objects made at run time.
inline constexpr NetId first_spawned_net_id = 0x1000000u;

// An actor index in an object reference that names no actor.
inline constexpr std::uint64_t no_actor_index = ~std::uint64_t{0};

// NetId -> index of the local actor whose object has that id (entries of `no_net_id` left out).
using NetIdMap = std::unordered_map<NetId, std::uint64_t>;

}  // namespace korvale::net_state
