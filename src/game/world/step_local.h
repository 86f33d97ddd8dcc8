#pragma once
// The phases of `World::step_actors`, one function each, in the files named beside them.

#include "game/world/world.h"

#include <optional>
#include <string>
#include <vector>

namespace korvale::step {

// --- step_input.cpp ---
// The pending inputs taken into `World::taken_inputs`; on a client's copy those that hold
// anything queued on `CopyPart::pending_out`; the respawns (not on a client's copy).
void take_pending_inputs(World& world);
// This step's controls, `World::step_controls`. `housekeeping`: the housekeeping gate let this step in.
void build_controls(World& world, bool housekeeping);
// The one-shot parts cleared.
Controls without_one_shots(Controls controls);
// The empty and the braking defaults.
Controls empty_controls();
Controls braking_controls();

// --- step_modules.cpp ---
// The module ticks in towing order and their outputs; the aim kick, the damage step, the
// module events, the trim and the bail-outs follow.
void tick_modules(World& world, float dt);
// The live actors' handles in towing order: towers before what they tow, equal depths in list order.
void towing_order(const World& world, std::vector<ActorHandle>& order);
void aim_kick(World& world);
void module_events(World& world);
void trim_happenings(World& world);

// --- step_contacts.cpp ---
// The contacts between actors.
void contacts(World& world);
// After the riders are posed: the seated actors' hit shapes.
void seated_hit_shapes(World& world);

// --- carry.cpp ---
// Every live actor posed in its seat.
void pose_riders(World& world, float dt);
// After the damage step of the module ticks: riders leave wrecked vehicles and fall out when down.
void bail_out(World& world);

// --- the AI drivers (ai_drive.cpp), the aim (aim_phase.cpp), interactions and item requests ---
void drive_ai(World& world);       // housekeeping: AI drives into the kept controls; shouts heard
void aim(World& world, float dt);  // no-fighting flags and every player's aim
void interactions(World& world);   // host: the take key; talk, board, hitch, seat change
void item_requests(World& world);  // host: the taken inputs' item requests

// --- activity.cpp ---
// Housekeeping: every 0.25 s of it, the cells near players, each actor's awake-until, sleep factor
// and slow-tick interval.
void refresh_activity(World& world);

// --- ai_sleep.cpp ---
// Housekeeping: which groups sleep, the sleep counts and the catch-ups. `step` is the step's length: a
// housekeeping tick stands for max(1/60, step) seconds of sleep.
void sleeping_groups(World& world, float step);

// --- ai_drive.cpp ---
// What the AI drives and catch-ups of one housekeeping tick share, by actor index: the players'
// positions, every actor's motion at 1.0, its `ActorView`, the name of what it carries and, for a
// passenger, the name of its vehicle. Rebuilt with its storage kept.
struct AiTables {
    std::vector<Vec3> players = {};
    std::vector<MotionSample> samples = {};
    std::vector<ActorView> views = {};
    std::vector<std::optional<std::string>> carried = {};
    std::vector<std::optional<std::string>> seats = {};
};
void build_ai_tables(const World& world, AiTables& tables);
// The AI context of actor `index` for a drive (dt 1/60, its inbox taken out into the events) or a
// catch-up (dt 0, no events, no seat, its inbox dropped). `ctx.others` keeps its storage.
void fill_ai_context(World& world, const AiTables& tables, std::size_t index, bool catch_up, AiContext& ctx);

// --- rewind.cpp ---
// The rewind history trimmed and recorded.
void record_rewind(World& world);

}  // namespace korvale::step
