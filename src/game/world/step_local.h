#pragma once
// The phases of `World::step_actors`, one function each, in the files named beside them. Phases that
// are not built yet have empty bodies in step_later.cpp; their callers already run them at their
// places.

#include "game/world/world.h"

#include <vector>

namespace korvale::step {

// --- step_input.cpp ---
// Phase A: the pending inputs taken into `World::taken_inputs`; on a client's copy those that hold
// anything queued on `World::pending_out`; the respawns (not on a client's copy).
void take_pending_inputs(World& world);
// Phase E: `World::step_controls`. `housekeeping` is phase B's decision for this step.
void build_controls(World& world, bool housekeeping);
// The one-shot parts cleared.
Controls without_one_shots(Controls controls);
// The empty and the braking defaults.
Controls empty_controls();
Controls braking_controls();

// --- step_modules.cpp ---
// Phase H: the module ticks in towing order and their outputs; the aim kick, the damage step, the
// module events, the trim and the bail-outs follow.
void tick_modules(World& world, float dt);
// The live actors' handles in towing order: towers before what they tow, equal depths in list order.
void towing_order(const World& world, std::vector<ActorHandle>& order);
void aim_kick(World& world);
void module_events(World& world);
void trim_happenings(World& world);

// --- step_contacts.cpp ---
// Phase I.
void contacts(World& world);
// Phase J, after the riders are posed: the seated actors' hit shapes.
void seated_hit_shapes(World& world);

// --- carry.cpp ---
// Phase J: every live actor posed in its seat.
void pose_riders(World& world, float dt);
// After the damage step of the module ticks: riders leave wrecked vehicles and fall out when down.
void bail_out(World& world);

// --- step_later.cpp: phases whose work is not built yet ---
void refresh_activity(World& world);  // B2: cells near players, awake-until, slow-tick intervals
void sleeping_groups(World& world);   // C: which groups sleep; catch-ups
void drive_ai(World& world);          // D: AI drives into the kept controls; shouts heard
void aim(World& world, float dt);     // F: no-fighting flags and every player's aim
void interactions(World& world);      // F: the take key; talk, board, hitch, seat change
void item_requests(World& world);     // F: the taken inputs' item requests
void record_rewind(World& world);     // K: the rewind history trimmed and recorded

}  // namespace korvale::step
