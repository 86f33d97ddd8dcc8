#pragma once
// What the actor step asks of aiming: the actors an aim may lock on, and the direction maths of the
// soft lock.
//
// Directions are unit vectors; a direction's heading is atan2(x, z) and its elevation asin(y).
// A yaw turns the heading down (towards `basis`'s right for positive), a pitch the elevation down;
// a turned direction keeps its elevation within 1.45 rad of level, so an aim never flips over the
// top. Offsets on a target are metres along `basis`'s right and up of the direction to it.

#include "math/vec.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace korvale {

struct World;
struct SoftLock;
struct ActorHandle;

namespace aim {

// A target an aim may lock on: its centre and its half width, height and depth (m).
struct AimTarget {
    std::uint32_t index = 0;  // actor index
    std::uint32_t generation = 0;
    Vec3 centre{0.0f};
    Vec3 half_extents{0.0f};
};

// The actors the aimer's aim may not lock on: its party's actors; when a player controls or rides
// it, also every other live actor standing in a no-fighting area, and, when the aimer stands in one,
// every live actor of a player or with a name the host gave it.
std::vector<std::uint32_t> excluded_targets(const World& world, std::uint32_t actor_index,
                                            std::uint32_t generation);
// The same for a phase that asks for many aimers: `no_fighting` lists, in list order, the live
// actors whose no-fighting flag is set.
std::vector<std::uint32_t> excluded_targets(const World& world, std::uint32_t actor_index,
                                            std::uint32_t generation,
                                            const std::vector<std::uint32_t>& no_fighting);
// `World::players_in` of every actor index at once, for a phase that asks for many aimers.
std::vector<std::vector<std::uint32_t>> players_by_actor(const World& world);
// `excluded_targets` for many aimers: `players_in` is `players_by_actor`'s answer.
std::vector<std::uint32_t> excluded_targets(const World& world, std::uint32_t actor_index,
                                            std::uint32_t generation,
                                            const std::vector<std::uint32_t>& no_fighting,
                                            const std::vector<std::vector<std::uint32_t>>& players_in);
// Every live actor in list order that can be aimed at: not the aimer, not seated, not excluded, alive
// by one of its modules, with a shape (the first module's target shape at alpha 1, else the actor's
// hit bounds of the last contacts, a cube of the bounds' radius). `excluded` holds actor indices.
std::vector<AimTarget> targets(std::uint32_t aimer_index, std::uint32_t aimer_generation, const World& world,
                               const std::vector<std::uint32_t>& excluded);
// `targets` in two halves, for a phase that aims for many players: every live, unseated actor alive
// by a module and with a shape, in list order; then those that are neither the aimer nor excluded.
std::vector<AimTarget> aimable(const World& world);
std::vector<AimTarget> targets_among(const std::vector<AimTarget>& aimable, std::uint32_t aimer_index,
                                     const std::vector<std::uint32_t>& excluded);

// The angle (rad) between the direction and the way from the eye to the point; the way falls back
// on `fallback` when the point is the eye.
float angle_to(Vec3 direction, Vec3 eye, Vec3 point, Vec3 fallback);
// Whether the target's centre lies at most `range` from the eye and at most `cone` off the direction.
bool in_cone(const AimTarget& target, Vec3 eye, Vec3 direction, float range, float cone);

// The direction turned by yaw and pitch (radians).
Vec3 turn(Vec3 v, float yaw, float pitch);
// The (yaw, pitch) that turns b into a's place: `turn(a, angle_diff(a, b))` is b. The yaw lies in
// [-pi, pi).
Vec2 angle_diff(Vec3 a, Vec3 b);
// The right and up unit vectors across the direction `d` (a zero `d` counts as +Z; straight up or
// down, right is +X).
std::pair<Vec3, Vec3> basis(Vec3 d);
// Where the aim ray along `a` passes the target at offset `d` from the eye, as (right, up) metres
// across `d`.
Vec2 offset_at(Vec3 a, Vec3 d);
// The direction a soft lock wants: to the target at offset `d` moved by the lock's drift and climb,
// then turned by its sway; `a` when that way is zero.
Vec3 desired(const SoftLock& lock, Vec3 d, Vec3 a);
// A recoil climb `c` spent against a look `k` that pulls the other way: it shrinks by |k| towards 0;
// a look the same way leaves it.
float spend(float c, float k);
// The swing's ease from 0 to 1 over s in [0, 1], slow at both ends.
float ease(float s);

}  // namespace aim
}  // namespace korvale
