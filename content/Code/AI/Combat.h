#pragma once
// Combat: the fighting helpers of the content AI, and the behaviour-tree condition UnderAttack and
// task ShootAttacker built from them.
//
// The helpers choose whom to fight (a prey list, who hurt its side, an enemy in sight), then fight:
// go after the target on foot through path search, close in, shoot in bursts aimed a little off (a
// fresh miss each burst), crouch from far off, step sideways while standing, and hold fire while
// anyone else stands in the line of fire.
//
// Heights: an actor's eye is its position + 1.5 m; a gun aims at a target's chest, position + 1.1 m;
// the enemy search looks for position + 0.8 m.
//
// Controls they write: `throttle` is the forward axis and `steer` the sideways one (both relative to
// the look vector, in steps of 1/64, sideways positive right), `brake` 1 to stand, `run` the pace
// factor, `aim_direction` the look, `aim_point` where the gun aims, `fire` and `aim`, and the held
// actions "crouch" and "face". What they don't set is empty. A direction with no length normalises
// to the zero vector (or to the actor's heading where a look is needed), so no NaN reaches an actor.
//
// Repeatable numbers (`draw`, `miss_noise`) come from `math::hash2` with wrapping u32 arithmetic, so
// host and clients need no shared generator.

#include "code/content_code.h"
#include "math/vec.h"
#include "nav/nav_search.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvale {

class CodeRegistry;
struct Controls;

namespace content {

void register_ai_combat(CodeRegistry& registry);  // Code/AI/Combat

struct BurstState {
    float timer = 0.0f;       // seconds left in the current burst or pause
    Vec3 miss{0.0f};          // the aim offset of the current burst at 20 m
    std::uint32_t count = 0;  // bursts started so far
    bool firing = false;      // in a burst
};

// The fight's memory, kept across calls; zeroed when made, and by a task that starts afresh.
struct CombatState {
    std::deque<Vec3> path = {};          // way points still to walk, nearest first
    std::optional<NavSearch> plan = {};  // the search being advanced
    bool seen = false;                   // the target was in sight at least once
    Vec3 last_seen{0.0f};                // its position then
    BurstState burst = {};
    float visible_time = 0.0f;  // s in sight without a break of more than 0.3 s
    float hidden_time = 0.0f;   // s since it was last in sight
    float engage_left = 0.0f;   // s before standing or approaching may change
    float strafe = 0.0f;        // 0 at first, then +1 or -1 (right)
    float strafe_left = 0.0f;   // s to the next change of side
    Vec3 chase_goal{0.0f};      // the point the path was planned toward
    float chase_age = 0.0f;     // s since it was planned
    float stuck_time = 0.0f;    // s walking slower than 0.4 m/s
    std::uint32_t draws = 0;    // `draw` counter
    bool engaged = false;       // standing and shooting rather than approaching
};

// How it shoots: seconds of each burst and pause, and the miss in metres at 20 m.
struct BurstShape {
    float burst = 0.0f;
    float pause = 0.0f;
    float miss = 0.0f;
};

namespace combat {

constexpr float eye_height = 1.5f;    // m above an actor's position
constexpr float chest_height = 1.1f;  // m: where a gun aims
constexpr float sight_height = 0.8f;  // m: what the enemy search and the turret look for

// The text split at ',', pieces trimmed of surrounding whitespace, empty pieces dropped.
std::vector<std::string> split_names(std::string_view text);
// Some piece of the list split at ',' and trimmed equals the name (empty pieces are compared too).
bool name_listed(std::string_view name, std::string_view list);
// Whether the name starts with one of the prefixes.
bool has_prefix(std::string_view name, const std::vector<std::string>& prefixes);

// The nearest actor (3D) of the first ';'-separated group of the prey text that has any: not down,
// and listed by its own name or by the name of what tows it.
const ActorView* pick_prey(const std::vector<ActorView>& others, Vec3 position, std::string_view prey);

// Who attacked the actor, or a friend of it within range of `position`, in the last `memory`
// seconds, and is still up within range; the nearest. Friends (its own name or a prefix) never
// count, nor a player whose harm to it and its friends within range, together, is at most
// `forgives`.
const ActorView* find_attacker(const AiContext& view, Vec3 position, float range, float memory,
                               const std::vector<std::string>& friends, float forgives);

// The nearest actor up whose name starts with one of the `enemies` prefixes, within range of both
// `position` and the actor named `guarded` (or `position` when there is none), in sight from the eye.
const ActorView* nearest_enemy(const AiContext& view, Vec3 position, std::string_view guarded,
                               std::string_view enemies, float range);

// `world::line_of_sight` over the view's solids; clear when it has none.
bool line_clear(const AiContext& view, Vec3 from, Vec3 to);

// A repeatable number in [lo, hi) from the actor's name and the state's draw counter (counted up).
float draw(CombatState& state, std::string_view name, float lo, float hi);
// A repeatable number in [-1, 1) for burst n and axis.
float miss_noise(std::uint32_t n, std::uint32_t axis);

struct BurstStep {
    bool firing = false;
    Vec3 offset{0.0f};  // the burst's miss, scaled by distance / 20 m but at least halved
};
// Advances bursts and pauses by dt; a burst that starts draws a fresh miss.
BurstStep burst_step(BurstState& burst, float dt, float burst_length, float pause, float miss,
                     float distance);

// Fights the target: goes after it until in sight, closes in, then stands and shoots. Unarmed it
// only turns to face it.
Controls fight(CombatState& state, const MotionSample& pose, const ActorView& target, const AiContext& view,
               float range, BurstShape shape);
// Walks toward the goal along a path searched a few nodes a call, looking at the goal's chest.
Controls chase(CombatState& state, const MotionSample& pose, Vec3 goal, const AiContext& view, float range);
// Armed: stands (brake 1) until someone attacks it or its friends within range (30 s memory), then
// fights the nearest attacker. None when it wields nothing.
std::optional<Controls> defend(CombatState& state, const MotionSample& pose, const AiContext& view,
                               std::string_view friends, float range, float forgives, bool has_prey);

// A search from the pose's position on foot, with the actor's slope limit when it has one.
NavSearch start_on_foot(const MotionSample& pose, std::optional<float> max_slope);

// v at unit length; zero when it has no length.
Vec3 unit_or_zero(Vec3 v);
// v at unit length; `fallback` when it has no length.
Vec3 unit_or(Vec3 v, Vec3 fallback);

}  // namespace combat
}  // namespace content
}  // namespace korvale
