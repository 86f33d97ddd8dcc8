#pragma once
// Putting what a snapshot says of an actor's links on a client's world copy: what it carries and
// wields, what tows it and where it sits. Byte and bit snapshots share these; names the world copy
// has no actor or object for leave the link empty.
//
// A seat's pose kind is the rider's ride stage (0 getting in, 1 seated, 2 getting out, 3 bailing out).
// Whoever sits fully in the driver's seat hands its driver state to the vehicle, and takes it back
// when it leaves.

#include "game/snapshot/snapshot.h"
#include "game/world/world.h"
#include "net_state/net_id.h"

#include <optional>
#include <string>
#include <utility>

namespace korvale::snapshot {

// The carried object (by NetId, with its placement relative to the carrier) when the world has a
// live object of that NetId, else nothing carried. Unless `own`, an actor with an inventory wields
// the named item: its wield slot gets one of it (empty for none) when the item there differs. The own
// actor's items come from the host's inventory messages instead.
void apply_carried_and_wielded(World& world, ActorHandle actor,
                               const std::optional<std::pair<net_state::NetId, Mat4>>& carrying,
                               const std::optional<std::string>& wielded, bool own);

// The actor's tower becomes the actor of `tower` in `ids` (none when absent or not an actor).
void apply_towed_by(ActorList& actors, ActorHandle actor, std::optional<net_state::NetId> tower,
                    const net_state::NetIdMap& ids);

// Seats, moves or unseats the actor as the seat says (none: not seated). A rider getting or bailing
// out with less than 0.5 s of its clip left stays until the clip ends; a stage is never taken back
// to an earlier one.
void apply_seat(World& world, ActorHandle actor, const std::optional<ActorState::Seat>& seat,
                const net_state::NetIdMap& ids);

// Puts the actor in the vehicle's seat (nothing for an index past the vehicle's seats) and poses it.
void seat_actor(World& world, ActorHandle actor, ActorHandle vehicle, const ActorState::Seat& seat);

// An actor seated fully in a driver's seat takes the vehicle's driver state back.
void return_driver_state(ActorList& actors, ActorHandle actor);

// The driver state of `from` goes to `to`; `from` is left with none.
void move_driver_state(ActorList& actors, ActorHandle from, ActorHandle to);

}  // namespace korvale::snapshot
