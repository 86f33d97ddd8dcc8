#pragma once
// The part of a world that only its authority uses: a host's world, or a world that plays alone. A
// client's copy carries one too and leaves it empty (its step skips the host's work). Its fields
// follow the world's rules: a new world has each at the value given here, and the thread that runs
// the world owns it.

#include "game/world/step.h"
#include "net_state/net_id.h"

#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace korvale {

struct World;

// The phases of the step that live above the world (they need modules that build on it): whoever
// hosts the world sets them; a phase left empty does nothing.
struct HostPhases {
    void (*restock)(World& world) = nullptr;           // housekeeping: game/restock
    void (*quests)(World& world, float dt) = nullptr;  // game/quests; dt: the step's length
};

struct HostPart {
    HostPhases phases = {};

    // --- restock (game/restock) ---
    double last_restock = 0.0;                              // world clock of the last pass
    std::map<net_state::NetId, double> restock_items = {};  // net id -> world clock since it waits
    std::map<std::uint64_t, double> restock_groups = {};    // first member's object index -> since when down
    std::set<std::uint64_t> vehicle_objects = {};           // object indices; only grows

    // --- what the step leaves for the host ---
    std::vector<RefusedWord> refusals = {};       // for the host to count; its reader empties it
    std::vector<PendingShot> pending_shots = {};  // accepted shots; the shooters' ticks take them
};

}  // namespace korvale
