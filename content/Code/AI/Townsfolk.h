#pragma once
// Townsfolk: behaviour-tree tasks and conditions that walk a character round a route of markers, do
// what each marker says and turn to a player who comes near or talks to it; and the editor tool that
// places the Dunes town's townsfolk with their routes.
//
// Blackboard entries (texts unless noted): "route" the route's first marker, "marker" the marker it
// heads for or stands at (empty: the route's first), "sitting" (flag) while it sits, "walking" the
// activity shown on the way while it carries something, "talker" who last talked to it.
//
// Moving: the tasks write the throttle and steer axes relative to the look vector (in steps of 1/64),
// the run axis as a walking pace (0 walk .. 1 run), the look vector, the held action "face" (turn the
// body to the look), the act word, and the sit and take flags. Every direction they normalise is the
// zero vector when it has no length (a marker straight above, a player standing where it stands), so
// no NaN reaches the character.
//
// The walking helpers below are shared with the oil-field crew (OilWorkers.h).

#include "code/content_code.h"
#include "code/params.h"
#include "math/vec.h"

#include <memory>
#include <string_view>

namespace korvale {

class CodeRegistry;
struct BtTaskContext;
struct Controls;

namespace content {

void register_ai_townsfolk(CodeRegistry& registry);  // Code/AI/Townsfolk

namespace townsfolk {

// The marker named by the blackboard's "marker", or by its "route" while "marker" is empty; null when
// no marker has that name.
const MarkerSpot* current_marker(const AiContext& view, const FieldValues& blackboard);

// (x, 0, z) of `v` at unit length; zero when it has no horizontal length.
Vec3 flat_unit(Vec3 v);
// `v` at unit length; zero when it has no length.
Vec3 unit_or_zero(Vec3 v);

// Looks along (dx, 0, dz) (zero for zero), holds "face", and answers the angle in radians (0..pi)
// between that direction and the pose's heading.
float face_towards(BtTaskContext& ctx, float dx, float dz);

// The run axis of a walk: 1 with the flag "run"; while carrying, the number "carry_boost"; else 0.
// (The character's own `walk_speed` is its pace in m/s; this is the share of a run.)
float walk_share(const AiContext& view, const ClassFields& params);

// Steers and moves along `dir` towards a goal `dist` metres off at `speed` (0..1 of the pace): turns
// first, keeps right of anyone in the way (but the one named `ignore`), and steps aside when
// `sidestep` is set.
void walk_towards(BtTaskContext& ctx, Vec3 dir, float dist, float speed, bool sidestep, std::string_view ignore);

// The throttle and steer axes that move along `move` at `speed` relative to the look vector (which
// becomes the move when it is flat), in steps of 1/64.
void set_move_axes(Controls& controls, Vec3 move, float speed);

// `facing` turned by `yaw` radians about +Y, then raised by `pitch` radians.
Vec3 look_direction(Vec3 facing, float yaw, float pitch);

// While the blackboard says it sits: presses sit on the first tick (`stand` 0), counts `stand` up by
// the view's dt and notes it standing once 1.8 s have passed. True while it was sitting (the caller
// answers running and does nothing else this tick).
bool stand_up(BtTaskContext& ctx, float& stand);
// The same in a catch-up: standing takes 1.8 s of the budget; with less left the skip ends (budget 0)
// and it answers false, meaning the caller answers running.
bool stand_up_in_skip(BtTaskContext& ctx);

// A catch-up's share of a timed wait: takes what is left of `seconds` past `elapsed` from the
// budget (as much as it holds) and answers done once the wait is over, else running.
BtStatus spend_wait(BtTaskContext& ctx, float& elapsed, float seconds);

// A task factory for the registry.
template <class Task>
std::unique_ptr<BtTask> make_task() {
    return std::make_unique<Task>();
}

}  // namespace townsfolk
}  // namespace content
}  // namespace korvale
