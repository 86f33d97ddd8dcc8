#pragma once
// Rewind: a short, time-stamped history of every actor's hit shapes, so that what a player whose
// client runs behind the host does is judged against the world as that player saw it.
//
// The step records a frame after the riders are posed and the hit shapes are complete, at most one
// per history period, and only while some player has a rewind delay or is welcomed (otherwise the
// history is emptied). A frame lives until it is older than the rewind window + 0.05 s; when a new
// frame is due and the oldest is within 0.01 s of that age, its storage is reused, so the steady
// state allocates no frames. Mesh solids in a frame share their mesh with the live solid.
//
// Two readers, both in the module ticks: an actor that a delayed player drives or rides ticks
// against the frame nearest to clock - delay (`nearest_frame`), and each shot a welcomed player's
// actor fired (a `PendingShot`, queued by the host) is judged against the shapes at the shot's own
// time, blended between the frames around it (`view_at`). Pending shots older than the history
// keeps are dropped by `record`: no frame of their moment is left to judge them by.

#include "game/world/actor.h"
#include "game/world/step.h"
#include "grid/actor_solids.h"
#include "math/vec.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace korvale {

struct World;

// One history entry: every actor's hit shapes at one moment.
struct HitFrame {
    grid::ActorSolids solids = {};
    double time = 0.0;  // world clock seconds when it was taken
};

// Oldest first.
using RewindHistory = std::deque<HitFrame>;

// The hit shapes at a shot's time; none when the history is empty.
using ShotView = std::optional<HitFrame>;

namespace rewind {

// How long frames and pending shots are kept: the rewind window + 0.05 s.
double keep_time(const World& world);

// Trims the history and the pending shots, then records the current hit shapes when due.
void record(World& world);
// The largest rewind delay (seconds) among the players with a delay above 0 whose actor is this
// actor or rides in one of its seats; 0 without one.
float actor_delay(const World& world, const Actor& actor);
// The index of the frame whose time is nearest to t, the older on a tie; none for an empty history.
std::optional<std::size_t> nearest_frame(const World& world, double t);
// The hit shapes at time t: the frames either side blended when their actor ranges are equal, else
// the nearer one whole; the oldest (newest) frame for a time before (after) every frame.
ShotView view_at(const World& world, double t);
// The most shots the world keeps waiting for one actor.
inline constexpr std::size_t max_pending_shots = 64;

// Queues an accepted shot for its shooter's next tick. An actor holds at most `max_pending_shots`:
// beyond that its oldest waiting shot is dropped and counted as a refusal "dropped", so that a client
// that reports shots for an actor that doesn't tick them, or faster than they fire, can't grow the
// host.
void queue_shot(World& world, PendingShot shot);
// Drops the pending shots whose shooter is no longer valid, then takes out the actor's own shots in
// queue order; the rest stay queued in their order.
std::vector<PendingShot> take_shots(World& world, ActorHandle actor);

}  // namespace rewind
}  // namespace korvale
