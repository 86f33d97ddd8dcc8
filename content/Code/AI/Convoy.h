#pragma once
// Convoy: the AI behaviours Convoy and ConvoyGunner.
//
// `Convoy` drives one vehicle in one of four roles, chosen afresh every drive: on foot with a gun
// (thrown out of a wreck) it fights whoever hurt its side; with a `prey` it is a raider hunting that
// off the road, beside it while it moves and circling it while it stands; with a `leader` it is an
// escort keeping `gap` metres from it along the road (+ ahead, - behind), swinging out of its lane
// for its gunner when a threat shows; otherwise it leads the convoy round the road, standing in each
// yard for `wait` seconds and fleeing faster after being hurt.
//
// Every driving role ends in `convoy::vehicle_controls`: only throttle, steer and brake carry values.
// Steering turns towards a point by k x the signed angle to it (2.5 for members, 2 for raiders);
// a positive steer turns right.
//
// Raiders of a group (the name before its first '_') share one planned route through the world's
// shared AI state: one raider at a time claims the planning (for at most 10 s), and a route is
// refreshed at most every 6 s unless the prey moved more than 30 m from its goal.
//
// `ConvoyGunner` mans a turret (seated in a vehicle): it shoots whoever hurts what it defends (or,
// for a raider's gunner, its own vehicle) within 2 s, keeps at that one until it is a wreck, gone
// or out of range, and holds fire while a protected actor is within 4 m of the line.

#include "content/Code/AI/Combat.h"
#include "content/Code/AI/ConvoyRoute.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvale {

class CodeRegistry;

namespace content {

void register_ai_convoy(CodeRegistry& registry);  // Code/AI/Convoy

struct RaiderPlan {
    NavSearch search;
    Vec3 goal{0.0f};
};

struct ConvoyState {
    std::optional<std::uint64_t> yard = {};   // the yard the leader drives to
    CombatState combat = {};                  // on foot
    std::optional<std::string> chasing = {};  // the prey a raider hunts
    std::optional<RaiderPlan> plan = {};      // a raider's route planning
    std::optional<ConvoyRoute> road = {};
    float road_lane = 0.0f;  // the lane the road was built for
    std::optional<float> own_along = {};
    std::optional<float> leader_along = {};
    float wait_left = 0.0f;  // s the leader still stands in a yard
    float stuck_time = 0.0f, reverse_left = 0.0f, after_reverse = 0.0f, reverse_side = 0.0f;
    float blocked_time = 0.0f;  // s wanting to move but standing behind traffic
    float dodge_left = 0.0f;    // s during which traffic ahead is steered round
    float circle_dir = 0.0f;    // raider: 0 unset, then +1 or -1
    float probe_left = 0.0f;    // raider: s to the next straight-way probe
    float swing_lateral = 0.0f, swing_lateral_target = 0.0f, swing_along = 0.0f, swing_along_target = 0.0f;
    float threat_left = 0.0f;  // escort: s to the next threat evaluation
    bool fleeing = false;
    bool straight_open = false;
    bool member = false;
    bool fetching = false;
};

// A raider group's shared route, kept in the world's shared AI state.
struct GroupPlan {
    std::vector<Vec3> path = {};
    std::string planner = {};                 // who made the path
    std::optional<std::string> claimer = {};  // who is planning now
    double claim_time = 0.0;                  // clock seconds
    double time = 0.0;                        // when the path was made
    Vec3 goal{0.0f};                          // the point the path was planned toward

    bool operator==(const GroupPlan&) const = default;
};

namespace convoy {

// The group key of a raider: its name up to the first '_'.
std::string group_key(std::string_view name);
// The group's record in the shared state, none when it has none (or it can't be read).
std::optional<GroupPlan> read_group_plan(const SharedAiState& memory, std::string_view key);
void write_group_plan(SharedAiState& memory, std::string_view key, const GroupPlan& plan);

// The signed turn from the heading towards the point (x-z): positive to the left.
float turn_to(const MotionSample& pose, float x, float z);

// Throttle, steer and brake that hold the target speed v (m/s) with steer s, with the slope check and
// the stuck-and-reverse manoeuvre.
Controls vehicle_controls(ConvoyState& state, const MotionSample& pose, const AiContext& view, float v,
                          float s);

// A segment that blocks a turret's line of fire (the leader or its load, 1.5 m up along its heading).
struct Blocker {
    Vec3 from{0.0f};
    Vec3 to{0.0f};
};

struct SwingFields {
    float gap = 0.0f;
    float swing = 0.0f;
    float range = 0.0f;
    std::string friends = {};
    std::string enemies = {};
};

// The escort's wanted offsets (metres right of its lane, metres from its gap toward the leader).
std::pair<float, float> choose_swing(const ConvoyState& state, const ActorView& leader, float q,
                                     const MotionSample& pose, const AiContext& view,
                                     const SwingFields& fields);
// The cost of the offsets (a, b) for a line of fire to `aim`.
float swing_cost(float a, float b, Vec3 aim, const std::vector<Blocker>& blockers, float q, float gap,
                 const ConvoyRoute& road, float own_height, const AiContext& view, float swing_along,
                 float swing_lateral);

}  // namespace convoy
}  // namespace content
}  // namespace korvale
