// Code/AI/Convoy: the Convoy behaviour (leader, escort with its swing, raider, on foot), the
// ConvoyGunner behaviour, and their registration.

#include "content/Code/AI/Convoy.h"

#include "code/registry.h"
#include "code/values.h"
#include "grid/solid_set.h"
#include "input/controls.h"
#include "math/motion.h"

#include <fmt/format.h>
#include <glm/geometric.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>

namespace korvale::content {

namespace {

// The largest angle turn_to can return, used by raid to scale a heading error to the range 0 to 1.
constexpr float pi = std::numbers::pi_v<float>;
constexpr float degrees = 0.017453292f;  // radians per degree
// Steer per radian of heading error, clamped to full lock by the callers: full steer is reached at
// 0.4 rad for a member and at 0.5 rad for a raider.
constexpr float member_steer_gain = 2.5f;
constexpr float raider_steer_gain = 2.0f;
constexpr float vehicle_radius = 1.4f;      // m, for path search and probes
// Used for route search and probes in group_route. vehicle_controls doesn't fall back on it:
// without a max_slope of its own a vehicle skips the slope check there.
constexpr float default_max_slope = 35.0f;  // degrees, for a vehicle that answers none
// Bounds the loop of skip_leader, so that a huge budget can't hold up the caller; the position
// reached by then is returned.
constexpr std::uint32_t skip_step_limit = 100000;
// m: what is this near rides on or in it (its own crew, a player on the bed), and is no traffic.
constexpr float aboard_reach = 2.8f;

// Zero counts as plus, so the result can be used as a factor without wiping out a term. A gap of 0
// is thus treated as a place ahead of the leader.
float sign_or_plus(float x) {
    return x < 0.0f ? -1.0f : 1.0f;
}
// Unlike sign_or_plus, gives 0 for 0.
float sign_of(float x) {
    return x > 0.0f ? 1.0f : (x < 0.0f ? -1.0f : 0.0f);
}

// min(a, b) where a NaN b leaves a.
float min_keep(float a, float b) {
    // The guard covers b alone: std::min returns its first argument unless the second is smaller,
    // so a NaN in a would stay. Callers pass the speed they already hold as a and the new limit as
    // b.
    return std::isnan(b) ? a : std::min(a, b);
}

// Length on the ground plane, so that a difference in height doesn't count when path points and
// goals are compared.
float flat_length(Vec3 v) {
    return glm::length(Vec2(v.x, v.z));
}

// Without shared values every name reads as 0, which the callers take as "not set".
float named_value(const AiContext& view, std::string_view name) {
    return view.shared_values != nullptr ? view.shared_values->values.get(name) : 0.0f;
}

// Adds up the attacker's damage over the whole list, so the list must hold the hurts of everyone
// guarded together. One hit marked as a player's is enough to make the sum forgivable. With
// forgives 60, hits of 25 and 30 make 55 and pass; a further 10 makes 65 and none of them is
// forgiven. An attacker who isn't a player isn't forgiven, whatever the harm.
bool hurt_forgiven(const std::vector<const ActorLastHitView*>& hurts, std::string_view attacker,
                   float forgives) {
    float harm = 0.0f;
    bool by_player = false;
    for (const ActorLastHitView* h : hurts) {
        if (h->attacker != attacker) continue;
        harm += h->total_damage;
        by_player = by_player || h->by_player != 0;
    }
    return by_player && forgives >= harm;
}

// The hurts of the actors towed by `tower` (in list order), then the extra ones given.
std::vector<const ActorLastHitView*> load_hurts(const AiContext& view, std::string_view tower) {
    // The pointers reach into view.others, so the list must not outlive the view it was made from.
    std::vector<const ActorLastHitView*> hurts;
    for (const ActorView& other : view.others) {
        // An empty tower is refused because it would otherwise match the actors that nothing tows.
        if (!tower.empty() && other.tower == tower && other.last_hit) hurts.push_back(&*other.last_hit);
    }
    return hurts;
}

// Lets the gunner leave out hits that come from the guarded actor's own load. An empty tower gives
// false, for the same reason as in load_hurts.
bool towed_by(const AiContext& view, std::string_view name, std::string_view tower) {
    if (tower.empty()) return false;
    for (const ActorView& other : view.others) {
        if (other.name == name && other.tower == tower) return true;
    }
    return false;
}

// What drives traffic avoidance: the pieces that differ between members and raiders.
struct TrafficRule {
    float margin = 9.0f;       // m kept short of what stands ahead
    bool follow_speed = true;  // members follow a slower vehicle ahead at its speed
};

// One thing to keep clear of, an actor or a player on foot. `down` sends it to the branch that
// steers round it at once instead of queueing behind it.
struct TrafficEntry {
    Vec3 position{0.0f};
    Vec3 heading{0.0f, 0.0f, 1.0f};
    float speed = 0.0f;
    bool down = false;
};

// Slows for what is ahead in its lane (3.5 m either side), steers round what is down or, while
// dodging, round anything; counts the time standing behind traffic and starts a 6 s dodge after 6 s.
void avoid_traffic(ConvoyState& state, const MotionSample& pose, float dt,
                   const std::vector<TrafficEntry>& entries, const TrafficRule& rule, float& speed,
                   float& steer) {
    // The steer and speed as they came in. The loop overwrites both, yet the sidestep blends in
    // the first steer and the standing test needs the speed wished for before any braking.
    const float steer0 = steer;
    const float wanted = speed;
    state.dodge_left = std::max(state.dodge_left - dt, 0.0f);
    // Reach grows with speed: 6 m at a standstill, 14 m at 10 m/s. Reversing counts as standing.
    const float look = std::max(pose.speed, 0.0f) * 0.8f + 6.0f;
    const Vec3 side = math::pose_side(pose);
    bool blocked = false;
    float nearest = std::numeric_limits<float>::infinity();
    for (const TrafficEntry& e : entries) {
        const Vec3 rel = e.position - pose.position;
        const float ahead = glm::dot(pose.heading, rel);
        // Written as a negated comparison so that a NaN is skipped as well; the same goes for the
        // lateral test.
        if (!(ahead > 0.0f)) continue;
        const float lateral = glm::dot(side, rel);
        if (!(std::abs(lateral) < 3.5f)) continue;
        // Things to be steered round are seen 6 m further out than things to be followed, which
        // leaves room for the sidestep.
        if (state.dodge_left > 0.0f || e.down) {
            if (ahead < look + 6.0f) {
                // sqrt(5 * d) is the speed from which braking at 2.5 m/s² stops within d. With the
                // margin of 9, an obstacle 14 m ahead allows 5 m/s. At 10 m ahead it would allow
                // 2.2, but the floor of 4 m/s applies: a vehicle must keep rolling to steer round
                // something.
                speed =
                    std::min(speed, std::max(std::sqrt(5.0f * std::max(ahead - rule.margin, 0.0f)), 4.0f));
                // Each obstacle may lower the speed, but the nearest alone sets the steer, so the
                // result doesn't depend on the order of the entries.
                if (ahead < nearest) {
                    nearest = ahead;
                    // Turns away from the side the obstacle is on. Within 0.3 m of dead ahead that
                    // side would flicker, so the turn already being made decides, or plus when
                    // going straight.
                    const float k = std::abs(lateral) > 0.3f ? -sign_or_plus(lateral)
                                                             : (steer0 != 0.0f ? sign_of(steer0) : 1.0f);
                    // A share of the original steer remains, so the bend of the road still counts:
                    // an obstacle at lateral +1 with a steer of 0.5 gives -1 + 0.15 = -0.85.
                    steer = std::clamp(k + 0.3f * steer0, -1.0f, 1.0f);
                }
            }
        } else if (ahead < look) {
            const float room = std::sqrt(5.0f * std::max(ahead - rule.margin, 0.0f));
            if (rule.follow_speed) {
                // The other's speed along our own heading: negative for oncoming traffic, near 0
                // for what crosses or stands.
                const float along = e.speed * glm::dot(e.heading, pose.heading);
                // What moves along at less than 0.5 m/s counts as standing in the way; a slow
                // vehicle that still moves doesn't start the dodge clock.
                if (along < 0.5f) blocked = true;
                // The stopping speed is added to the speed of the vehicle ahead: 14 m behind one
                // doing 6 m/s allows 5 + 6 = 11 m/s, and at the margin just its own 6.
                speed = min_keep(speed, room + std::max(along, 0.0f));
            } else {
                blocked = true;
                speed = min_keep(speed, room);
            }
        }
    }
    // Counts only if the caller wanted to move, so standing in a yard doesn't lead to a dodge.
    // While dodging, the loop doesn't set `blocked`, so the clock starts again from 0 once the
    // dodge has run out.
    if (wanted > 1.0f && std::abs(pose.speed) < 0.5f && blocked) {
        state.blocked_time += dt;
        if (state.blocked_time > 6.0f) {
            state.blocked_time = 0.0f;
            state.dodge_left = 6.0f;
        }
    } else {
        state.blocked_time = 0.0f;
    }
}

// std::to_chars writes the shortest text that reads back as the same double, independent of the
// locale, and 32 characters hold any double. The "0" on failure keeps the count of numbers right,
// which read_group_plan relies on.
std::string encode_number(double v) {
    char buf[32];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc{} ? std::string(buf, end) : std::string("0");
}

}  // namespace

namespace convoy {

// Raiders whose names agree up to the first '_' share one plan: "Red_1" and "Red_2" both give
// "Red". Without a '_' find returns npos and the whole name is the key.
std::string group_key(std::string_view name) {
    return std::string(name.substr(0, name.find('_')));
}

namespace {

// The prefix keeps the plans apart from whatever else lies in the shared AI state.
std::string plan_key(std::string_view key) {
    return "raiders." + std::string(key);
}

// A record's text: planner, claimer (marked present by a leading '+'), then the numbers claim_time,
// time, goal and the path's coordinates, the three parts separated by the unit separator 0x1F.
constexpr char separator = '\x1f';

}  // namespace

// Stores the plan as one text value, replacing the record under that key. read_group_plan splits
// at the first two separators, so names must not contain 0x1F, and a change of field order has to
// be made in both functions.
void write_group_plan(SharedAiState& memory, std::string_view key, const GroupPlan& plan) {
    std::string text = plan.planner;
    text += separator;
    // The '+' tells a claimer with an empty name from no claimer at all.
    if (plan.claimer) text += "+" + *plan.claimer;
    text += separator;
    text += encode_number(plan.claim_time) + " " + encode_number(plan.time);
    for (const float v : {plan.goal.x, plan.goal.y, plan.goal.z}) text += " " + encode_number(v);
    for (const Vec3& p : plan.path) {
        for (const float v : {p.x, p.y, p.z}) text += " " + encode_number(v);
    }
    memory.insert_or_assign(plan_key(key), PropValue(std::move(text)));
}

// Gives nothing for a record that is missing, isn't text, lacks a separator, holds a malformed
// number or has a wrong count of numbers. Callers treat all of these as "no plan yet".
std::optional<GroupPlan> read_group_plan(const SharedAiState& memory, std::string_view key) {
    const auto found = memory.find(plan_key(key));
    if (found == memory.end() || !found->second.is_text()) return std::nullopt;
    const std::string& text = found->second.as_text();
    const std::size_t first = text.find(separator);
    // The second search must start from a valid place; if the first separator is missing, npos is
    // passed on and caught by the next test.
    const std::size_t second = first == std::string::npos ? first : text.find(separator, first + 1);
    if (second == std::string::npos) return std::nullopt;
    GroupPlan plan;
    plan.planner = text.substr(0, first);
    const std::string claimer = text.substr(first + 1, second - first - 1);
    if (!claimer.empty()) plan.claimer = claimer.substr(1);
    std::vector<double> numbers;
    const char* p = text.data() + second + 1;
    const char* end = text.data() + text.size();
    // Blanks are skipped by hand because std::from_chars doesn't skip leading white space and
    // would report an error.
    while (p < end) {
        while (p < end && *p == ' ') ++p;
        if (p == end) break;
        double v = 0.0;
        const auto [next, ec] = std::from_chars(p, end, v);
        if (ec != std::errc{}) return std::nullopt;
        numbers.push_back(v);
        p = next;
    }
    // Two times and three goal coordinates come first, then three numbers per path point: 5
    // numbers are an empty path, 11 are two points, 12 are refused.
    if (numbers.size() < 5 || (numbers.size() - 5) % 3 != 0) return std::nullopt;
    plan.claim_time = numbers[0];
    plan.time = numbers[1];
    plan.goal =
        Vec3(static_cast<float>(numbers[2]), static_cast<float>(numbers[3]), static_cast<float>(numbers[4]));
    for (std::size_t i = 5; i + 2 < numbers.size(); i += 3) {
        plan.path.emplace_back(static_cast<float>(numbers[i]), static_cast<float>(numbers[i + 1]),
                               static_cast<float>(numbers[i + 2]));
    }
    return plan;
}

// The signed angle from the heading to the point, on the ground plane, in radians from -pi to pi:
// atan2 of the cross and dot products, so neither vector has to be normalised. Facing +z, a point
// towards +x gives a negative angle and one towards -x a positive one. A point right at the
// vehicle gives 0.
float turn_to(const MotionSample& pose, float x, float z) {
    const float dx = x - pose.position.x;
    const float dz = z - pose.position.z;
    const float fx = pose.heading.x;
    const float fz = pose.heading.z;
    return std::atan2(fx * dz - fz * dx, fx * dx + fz * dz);
}

// Turns a wished speed v and steer s into controls, with three overrides: steering off slopes too
// steep to climb, backing out when stuck, and braking at a standstill. The timers in `state` count
// down by view.dt, so it is to be called once per step.
Controls vehicle_controls(ConvoyState& state, const MotionSample& pose, const AiContext& view, float v,
                          float s) {
    const float dt = view.dt;
    // The check is left out when the vehicle is to stand or states no slope limit.
    if (view.world != nullptr && v > 0.3f && view.self.max_slope) {
        // Looks half a second of travel plus 4 m ahead: 9 m at 10 m/s.
        const Vec3 probe = pose.position + pose.heading * (std::max(pose.speed, 0.0f) * 0.5f + 4.0f);
        const std::optional<Vec3> normal = view.world->terrain_normal_below(probe, 2.0f);
        // The y of a unit normal is the cosine of the slope, so a smaller y means steeper ground:
        // at a limit of 35 degrees, anything below about 0.82.
        if (normal && std::cos(*view.self.max_slope * degrees) > normal->y) {
            const Vec3 downhill = combat::unit_or_zero(Vec3(normal->x, 0.0f, normal->z));
            // Acts just when the heading points clearly uphill; driving down or across the slope
            // is left alone. The turn is at full lock towards the downhill side and replaces the
            // caller's steer.
            if (glm::dot(pose.heading, downhill) < -0.3f)
                s = glm::dot(math::pose_side(pose), downhill) > 0.0f ? 1.0f : -1.0f;
        }
    }
    Controls controls;
    // Backing out goes before everything else, even a wish to stand, and runs its 1.5 s to the
    // end.
    if (state.reverse_left > 0.0f) {
        state.reverse_left -= dt;
        if (state.reverse_left <= 0.0f) state.after_reverse = 1.5f;
        controls.throttle = -1.0f;
        // In reverse the opposite lock swings the nose towards reverse_side, the side the next 1.5
        // s forward then steer to, so both halves of the manoeuvre turn the vehicle the same way.
        controls.steer = -state.reverse_side;
        return controls;
    }
    if (state.after_reverse > 0.0f) {
        state.after_reverse -= dt;
        s = state.reverse_side;
    }
    // The brake is applied once the vehicle has nearly stopped. Above 0.5 m/s a wish to stand goes
    // to the throttle branch, where the negative throttle slows it down.
    if (v < 0.3f && std::abs(pose.speed) < 0.5f) {
        state.stuck_time = 0.0f;
        controls.brake = 1.0f;
    } else {
        // Proportional: 1 m/s too slow gives 0.6, and from about 1.7 m/s on the throttle is full.
        // Too fast gives a negative throttle.
        controls.throttle = std::clamp((v - pose.speed) * 0.6f, -1.0f, 1.0f);
        // Pushing without moving. After more than 3 s of it the next call begins to reverse; this
        // one still drives forward.
        if (std::abs(pose.speed) < 0.3f && controls.throttle > 0.3f) {
            state.stuck_time += dt;
            if (state.stuck_time > 3.0f) {
                state.stuck_time = 0.0f;
                state.reverse_left = 1.5f;
                // The side changes with each attempt, so a vehicle that gets stuck again tries the
                // other way round.
                state.reverse_side = state.reverse_side > 0.0f ? -1.0f : 1.0f;
            }
        } else {
            state.stuck_time = 0.0f;
        }
    }
    controls.steer = s;
    return controls;
}

namespace {

// The point of the segment a-b nearest to p: its distance.
float segment_distance(Vec3 p, Vec3 a, Vec3 b) {
    const Vec3 ab = b - a;
    // Clamping t keeps the nearest point between the ends, and the floor under the divisor covers
    // a segment whose ends coincide.
    const float t = std::clamp(glm::dot(p - a, ab) / std::max(glm::dot(ab, ab), 1e-6f), 0.0f, 1.0f);
    return glm::length(a + ab * t - p);
}

}  // namespace

// Rates one place an escort might take up: `a` metres beside its lane and `b` metres closer to the
// leader than its gap. Lower is better. A blocked view costs 100, which far outweighs the other
// terms, so a blocked place wins only when the rest are blocked too.
float swing_cost(float a, float b, Vec3 aim, const std::vector<Blocker>& blockers, float q, float gap,
                 const ConvoyRoute& road, float own_height, const AiContext& view, float swing_along,
                 float swing_lateral) {
    // sign_or_plus makes `b` shrink the gap on either side of the leader: with b = 14, a gap of 28
    // becomes 14 and one of -28 becomes -14.
    const float s = q + gap - b * sign_or_plus(gap);
    const float h = road.heading_at(s);
    const RoadPoint at = road.point_at(s);
    // The road point gives x and z, so the height is the escort's own plus 2 m. Positive `a` is
    // the same side as in the aim point of drive_road; the signs there and here must agree, or the
    // escort would drive to the mirror image of the place rated.
    const Vec3 eye(at.x - a * std::cos(h), own_height + 2.0f, at.z + a * std::sin(h));
    bool blocked = false;
    for (const Blocker& blocker : blockers) {
        // Walks the blocker's length in 17 samples and looks for one within 2.6 m of the line of
        // sight.
        for (int i = 0; i <= 16 && !blocked; ++i) {
            const float t = static_cast<float>(i) / 16.0f;
            const Vec3 sample = blocker.from + (blocker.to - blocker.from) * t;
            if (segment_distance(sample, eye, aim) < 2.6f) blocked = true;
        }
    }
    // The world is asked only if no vehicle is in the way already.
    if (!blocked) blocked = !combat::line_clear(view, eye, aim);
    // Distance to the aim costs 0.02 per metre, and moving away from the present swing costs 0.1
    // per metre along and 0.15 sideways. A clear place 100 m from the aim and 12 m to the side
    // costs 2 + 1.8 = 3.8, against 102 for staying behind a blocker at the same distance.
    return 0.02f * glm::length(eye - aim) + (blocked ? 100.0f : 0.0f) + 0.1f * std::abs(b - swing_along) +
           0.15f * std::abs(a - swing_lateral);
}

// Picks a threat, then the cheapest of 14 places by swing_cost. Returns the sideways swing first
// and the one along the road second, in the order escort_speed unpacks them. state.road must be
// built already, as drive_road does before it calls escort_speed.
std::pair<float, float> choose_swing(const ConvoyState& state, const ActorView& leader, float q,
                                     const MotionSample& pose, const AiContext& view,
                                     const SwingFields& fields) {
    const std::string& own = view.self.name;
    const std::vector<std::string> friends = combat::split_names(fields.friends);
    std::vector<const ActorLastHitView*> hurts;
    if (leader.last_hit) hurts.push_back(&*leader.last_hit);
    for (const ActorLastHitView* h : load_hurts(view, leader.name)) hurts.push_back(h);
    if (view.self.last_hit) hurts.push_back(&*view.self.last_hit);
    const ActorLastHitView* freshest = nullptr;
    for (const ActorLastHitView* h : hurts) {
        // Hits older than 10 s, its own, the leader's and those by friends don't make a threat.
        if (!(h->seconds_ago < 10.0f) || h->attacker == own || h->attacker == leader.name ||
            combat::has_prefix(h->attacker, friends)) {
            continue;
        }
        if (freshest == nullptr || h->seconds_ago < freshest->seconds_ago) freshest = h;
    }
    const ActorView* threat = nullptr;
    // If the latest attacker is a wreck or can't be found there is no threat this time; the search
    // for an enemy on sight is for when nobody has hurt the group.
    if (freshest != nullptr) {
        const ActorView* found = view.find(freshest->attacker);
        if (found != nullptr && !found->down) threat = found;
    } else {
        threat = combat::nearest_enemy(view, pose.position, leader.name, fields.enemies, fields.range);
    }
    // No threat, one out of range or no swing allowed: the target is the plain lane position
    // again.
    if (threat == nullptr || !(glm::length(threat->motion.position - pose.position) < fields.range) ||
        fields.swing <= 0.0f) {
        return {0.0f, 0.0f};
    }
    const Vec3 aim = threat->motion.position + Vec3(0.0f, combat::sight_height, 0.0f);
    std::vector<Blocker> blockers;
    const auto add_blocker = [&](const ActorView& actor, float half) {
        // A vehicle blocks the view as a segment along its heading, 1.5 m above its position: 7 m
        // long for the leader, 13 m for what it tows.
        const Vec3 centre = actor.motion.position + Vec3(0.0f, 1.5f, 0.0f);
        blockers.push_back({centre - actor.motion.heading * half, centre + actor.motion.heading * half});
    };
    add_blocker(leader, 3.5f);
    for (const ActorView& other : view.others) {
        if (other.tower == leader.name) add_blocker(other, 6.5f);
    }
    const ConvoyRoute& road = *state.road;
    const auto cost = [&](float a, float b) {
        return swing_cost(a, b, aim, blockers, q, fields.gap, road, pose.position.y, view, state.swing_along,
                          state.swing_lateral);
    };
    float best_a = 0.0f;
    float best_b = 0.0f;
    float best = std::numeric_limits<float>::infinity();
    // With swing 12 and gap 28 this tries 0, about 4, about 8 and 12 m to either side, each at the
    // full gap and 14 m closer. On equal cost the earlier one stays, because the comparison is
    // strict.
    for (const float f : {-1.0f, -0.66f, -0.33f, 0.0f, 0.33f, 0.66f, 1.0f}) {
        for (const float b : {0.0f, std::abs(fields.gap) / 2.0f}) {
            const float c = cost(f * fields.swing, b);
            if (c < best) {
                best = c;
                best_a = f * fields.swing;
                best_b = b;
            }
        }
    }
    // The present target is kept unless the best place beats it by more than 1.5, which stops the
    // escort from weaving between places of nearly the same cost.
    if (cost(state.swing_lateral_target, state.swing_along_target) > best + 1.5f) return {best_a, best_b};
    return {state.swing_lateral_target, state.swing_along_target};
}

}  // namespace convoy

namespace {

// Moves value towards target by at most step and stops exactly on it, so the swing doesn't jitter
// round its target.
float approach(float value, float target, float step) {
    if (value < target) return std::min(value + step, target);
    return std::max(value - step, target);
}

// The behaviour's parameters, read once per call so that a changed field takes effect at the next
// step. The strings passed to text and number must match the names declared in register_ai_convoy.
struct ConvoyFields {
    std::string leader, prey, friends, enemies;
    float gap, cruise, lane, wait, corner_accel, flee_speed, flee_corner_accel, alarm, standoff, circle_speed,
        chase_speed, range, swing, forgives;

    explicit ConvoyFields(const ClassFields& f)
        : leader(f.text("leader")),
          prey(f.text("prey")),
          friends(f.text("friends")),
          enemies(f.text("enemies")),
          gap(f.number("gap")),
          cruise(f.number("cruise")),
          lane(f.number("lane")),
          wait(f.number("wait")),
          corner_accel(f.number("corner_accel")),
          flee_speed(f.number("flee_speed")),
          flee_corner_accel(f.number("flee_corner_accel")),
          alarm(f.number("alarm")),
          standoff(f.number("standoff")),
          circle_speed(f.number("circle_speed")),
          chase_speed(f.number("chase_speed")),
          range(f.number("range")),
          swing(f.number("swing")),
          forgives(f.number("forgives")) {}
};

// Each call of drive takes one way: on foot, raiding a prey, fetching, or driving the road as
// leader or escort. Each of the driving ways works out a wished speed and steer and ends in
// vehicle_controls; what must last from step to step lives in state_.
class Convoy final : public AiBehaviour {
public:
    Controls drive(const MotionSample& own, AiContext& view, const ClassFields& fields) override {
        const ConvoyFields f(fields);
        if (std::optional<Controls> on_foot =
                combat::defend(state_.combat, own, view, f.friends, f.range, f.forgives, !f.prey.empty())) {
            return *on_foot;
        }
        if (!f.prey.empty()) return raid(own, view, f);
        // Set on the convoy's way only, after the raider has returned, and read by may_sleep.
        state_.member = true;
        const std::string& name = view.self.name;
        // A shared value named after the vehicle, such as "<name>.fetch", switches fetching on
        // from 0.5 up. Only a member with a leader leaves the road for it; a leader notes it for
        // the status and drives on.
        if (!name.empty() && named_value(view, name + ".fetch") >= 0.5f) {
            state_.fetching = true;
            if (!f.leader.empty()) return fetch(own, view, f);
        } else {
            state_.fetching = false;
        }
        return drive_road(own, view, f);
    }

    // The first state that applies wins, so a leader under attack reads as fleeing even while its
    // wait in a yard runs.
    std::string status() const override {
        if (state_.chasing) return "chasing " + *state_.chasing;
        if (state_.fleeing) return "fleeing";
        if (state_.fetching) return "fetching";
        if (state_.wait_left > 0.0f) return fmt::format("waiting {:.0f} s", state_.wait_left);
        return {};
    }

    std::optional<std::string> leader(const ClassFields& fields) const override {
        return fields.text("leader");
    }

    bool may_sleep() const override { return state_.member; }

    // Works out where the vehicle should be after `budget` seconds that weren't simulated. An
    // escort is put at its gap from the leader's present place, without using the budget; a leader
    // is moved along the road by skip_leader.
    std::optional<CatchUp> skip(const MotionSample& own, AiContext& view, const ClassFields& fields,
                                float budget) override {
        const ConvoyFields f(fields);
        const ConvoyRoute& road = road_for(f.lane);
        const float p =
            road.track(state_.own_along, own.position.x, own.position.z, own.heading.x, own.heading.z);
        float at = p;
        if (!f.leader.empty()) {
            const ActorView* leader = view.find(f.leader);
            // With no leader to measure the gap from there is no place to give, and the state is
            // left as it was except for the road.
            if (leader == nullptr) return std::nullopt;
            const float g = road.project_facing(leader->motion.position.x, leader->motion.position.z,
                                                leader->motion.heading.x, leader->motion.heading.z);
            state_.leader_along = g;
            at = road.fold(f.gap + g);
        } else {
            at = skip_leader(road, p, budget, f);
        }
        // The along position must be stored, since the next drive tracks on from it. Timers for
        // being stuck and reversing belong to the old place and are cleared.
        state_.own_along = at;
        state_.stuck_time = 0.0f;
        state_.reverse_left = 0.0f;
        state_.after_reverse = 0.0f;
        state_.fleeing = false;
        const RoadPoint point = road.point_at(at);
        const float h = road.heading_at(at);
        // The height stays the vehicle's own, as a road point has just x and z here.
        return CatchUp{.position = Vec3(point.x, own.position.y, point.z),
                       .direction = Vec3(std::sin(h), 0.0f, std::cos(h))};
    }

private:
    // Builds the route on first use and again when the lane changes. The reference points into
    // state_, so it must not be kept across a call with another lane.
    const ConvoyRoute& road_for(float lane) {
        if (!state_.road || state_.road_lane != lane) {
            state_.road = ConvoyRoute::build(lane);
            state_.road_lane = lane;
        }
        return *state_.road;
    }

    // Drives straight at the point given by the shared values fetch_x and fetch_z, without the
    // road or avoid_traffic.
    Controls fetch(const MotionSample& own, const AiContext& view, const ConvoyFields& f) {
        const std::string& name = view.self.name;
        const float x = named_value(view, name + ".fetch_x");
        const float z = named_value(view, name + ".fetch_z");
        const float off = std::hypot(x - own.position.x, z - own.position.z);
        const float angle = convoy::turn_to(own, x, z);
        const float steer = std::clamp(member_steer_gain * angle, -1.0f, 1.0f);
        // Stops within 4.5 m of the point and brakes towards that ring at 2.5 m/s². At 24.5 m the
        // limit is sqrt(20 * 5) = 10 m/s; if the point is more than 1 rad off the heading that
        // falls to 3.5 m/s, for a tighter turn.
        const float speed = off < 4.5f ? 0.0f
                                       : std::min(f.cruise * 1.3f, std::sqrt((off - 4.5f) * 5.0f)) *
                                             (std::abs(angle) > 1.0f ? 0.35f : 1.0f);
        return convoy::vehicle_controls(state_, own, view, speed, steer);
    }

    // The shared part of leader and escort: find the places along the road, get a speed from
    // escort_speed or lead_speed, limit it for bends, steer at a point ahead, then let
    // avoid_traffic change both.
    Controls drive_road(const MotionSample& own, const AiContext& view, const ConvoyFields& f) {
        const ConvoyRoute& road = road_for(f.lane);
        const Vec3 pos = own.position;
        // Tracked from the last known place, which tells apart stretches of the route that lie
        // close together.
        float p = road.track(state_.own_along, pos.x, pos.z, own.heading.x, own.heading.z);
        const ActorView* leader = f.leader.empty() ? nullptr : view.find(f.leader);
        float q = 0.0f;
        if (leader != nullptr) {
            const MotionSample& lm = leader->motion;
            q = road.track(state_.leader_along, lm.position.x, lm.position.z, lm.heading.x, lm.heading.z);
            const float wanted = f.gap + q;
            // The escort is more than 60 m past its place. It may really be beside it but facing
            // the other way, so the projection is tried with the heading reversed. If that place
            // fits, it is taken and the steering below turns the vehicle round; otherwise it would
            // stand and wait. With q = 100 and gap 28 this starts beyond 188.
            if (road.wrap(wanted - p) < -60.0f) {
                const float other = road.project_facing(pos.x, pos.z, -own.heading.x, -own.heading.z);
                if (road.wrap(wanted - other) > -60.0f) p = other;
            }
        }
        state_.own_along = p;
        // Stays 0 for an escort whose leader can't be found, so it comes to a stop.
        float speed = 0.0f;
        float accel = f.corner_accel;
        if (!f.leader.empty()) {
            if (leader != nullptr) speed = escort_speed(own, view, f, *leader, q, p);
        } else {
            lead_speed(own, view, f, road, p, speed, accel);
        }
        // The distance passed grows with speed, 54 m at 11 m/s, so that a bend is taken into
        // account early enough to slow down for it.
        speed = min_keep(speed, road.corner_speed(p, 4.0f * std::max(own.speed, 0.0f) + 10.0f, accel));

        // The steering aims 6 m plus 0.8 s of travel ahead, 14.8 m at 11 m/s. A nearer point would
        // make the vehicle swing about its lane, a farther one cut the bends.
        const float ahead_s = p + 6.0f + 0.8f * std::abs(own.speed);
        const float h = road.heading_at(ahead_s);
        const RoadPoint ahead = road.point_at(ahead_s);
        // Shifts the aim point sideways by the current swing, with the same signs as in
        // swing_cost.
        const float tx = ahead.x - state_.swing_lateral * std::cos(h);
        const float tz = ahead.z + state_.swing_lateral * std::sin(h);
        float steer = std::clamp(member_steer_gain * convoy::turn_to(own, tx, tz), -1.0f, 1.0f);

        std::vector<TrafficEntry> entries;
        for (const ActorView& other : view.others) {
            if (!(glm::length(other.motion.position - pos) > aboard_reach)) continue;
            bool down = other.down;
            if (!f.leader.empty() && other.name == f.leader) {
                // A moving leader isn't traffic, since escort_speed already keeps the distance.
                // The exception is an escort meant to be ahead that has to get past a leader
                // standing still.
                if (!(f.gap > 0.0f && std::abs(other.motion.speed) < 0.5f)) continue;
                down = true;  // a stopped leader ahead of its escort is steered round
            }
            entries.push_back({other.motion.position, other.motion.heading, other.motion.speed, down});
        }
        if (view.nearest_player && glm::length(*view.nearest_player - pos) > aboard_reach) {
            // A player is entered with speed 0 and not down: the vehicle stops short of them, and
            // if they stay it drives round after the 6 s in avoid_traffic.
            entries.push_back({*view.nearest_player, Vec3(0.0f, 0.0f, 1.0f), 0.0f, false});
        }
        avoid_traffic(state_, own, view.dt, entries, TrafficRule{}, speed, steer);
        return convoy::vehicle_controls(state_, own, view, speed, steer);
    }

    // Returns the speed that holds the escort at its gap, and keeps the swing going. It uses
    // state_.road without a check, so road_for must have run first.
    float escort_speed(const MotionSample& own, const AiContext& view, const ConvoyFields& f,
                       const ActorView& leader, float q, float p) {
        state_.leader_along = q;
        state_.threat_left -= view.dt;
        // Choosing a swing tests many lines of sight, so it is done every 0.5 s; the slide below
        // runs each step.
        if (state_.threat_left <= 0.0f) {
            state_.threat_left = 0.5f;
            const convoy::SwingFields swing{
                .gap = f.gap, .swing = f.swing, .range = f.range, .friends = f.friends, .enemies = f.enemies};
            std::tie(state_.swing_lateral_target, state_.swing_along_target) =
                convoy::choose_swing(state_, leader, q, own, view, swing);
        }
        // The swing slides at 3 m/s sideways and 4 m/s along the road, so a 12 m swing takes 4 s
        // and the aim point doesn't jump.
        state_.swing_lateral = approach(state_.swing_lateral, state_.swing_lateral_target, 3.0f * view.dt);
        state_.swing_along = approach(state_.swing_along, state_.swing_along_target, 4.0f * view.dt);
        const float target = q + f.gap - state_.swing_along * sign_or_plus(f.gap);
        const ConvoyRoute& road = *state_.road;
        const float lead_speed = leader.motion.speed;
        // The leader's speed plus 0.4 m/s per metre of error: 10 m behind its place with the
        // leader at 11 m/s gives 15. The cap is 14.3 or 16.2 here, whichever is more. The second
        // part grows with the leader's speed, so an escort can catch up with a leader that flees
        // faster than cruise.
        return std::clamp(road.wrap(target - p) * 0.4f + lead_speed, 0.0f,
                          std::max(f.cruise * 1.3f, lead_speed * 1.2f + 3.0f));
    }

    // Sets speed and bend limit for the vehicle that leads, and runs its round of the yards: drive
    // to the yard, stand, count down, go on to the next. The route must have at least one yard,
    // because the index is taken modulo their number.
    void lead_speed(const MotionSample& own, const AiContext& view, const ConvoyFields& f,
                    const ConvoyRoute& road, float p, float& speed, float& accel) {
        // The alarm: a hurt of its load (what it tows) or its own, not a player's forgiven strays.
        std::vector<const ActorLastHitView*> hurts = load_hurts(view, view.self.name);
        if (view.self.last_hit) hurts.push_back(&*view.self.last_hit);
        bool alarmed = false;
        for (const ActorLastHitView* h : hurts) {
            if (h->seconds_ago < f.alarm && !hurt_forgiven(hurts, h->attacker, f.forgives)) alarmed = true;
        }
        state_.fleeing = alarmed;
        speed = alarmed ? f.flee_speed : f.cruise;
        accel = alarmed ? f.flee_corner_accel : f.corner_accel;

        if (!state_.yard) state_.yard = road.next_yard(p);
        const std::uint64_t yards = road.yards.size();
        // The wait goes on under alarm as well: the speed is 0 until it has run out, and then the
        // yard index moves on, wrapping to the first after the last.
        if (state_.wait_left > 0.0f) {
            state_.wait_left -= view.dt;
            if (state_.wait_left <= 0.0f) state_.yard = (*state_.yard + 1) % yards;
            speed = 0.0f;
            return;
        }
        const float e = road.fold(road.yards[*state_.yard % yards] - p);
        // e runs the long way round once the yard is passed, so a value within 5 m of a full lap
        // means just overshot. It counts as arrived; otherwise the leader would set off on another
        // whole lap.
        const float r = e > road.length - 5.0f ? 0.0f : e;
        if (r < 2.0f && std::abs(own.speed) < 0.5f) {
            // At least one step long, so that with a wait of 0 the countdown still runs and moves
            // the yard index on.
            state_.wait_left = std::max(f.wait, view.dt);
            speed = 0.0f;
        } else {
            speed = min_keep(speed, std::sqrt(5.0f * r));  // braking at 2.5 m/s² to stand at the yard
        }
    }

    // Plays the leader's driving and waiting forward in steps of up to a second. With cruise 11,
    // no bends, a yard 30 m on and a budget of 60 s, it moves 11, 11 and 7 m in about 2.6 s,
    // counts as arrived 1 m short, and spends the other 57 s of a 120 s wait. The rest of the wait
    // stays in wait_left for drive.
    float skip_leader(const ConvoyRoute& road, float p, float budget, const ConvoyFields& f) {
        if (!state_.yard) state_.yard = road.next_yard(p);
        const std::uint64_t yards = road.yards.size();
        float at = p;
        float left = budget;
        for (std::uint32_t step = 0; step < skip_step_limit && left > 0.0f; ++step) {
            if (state_.wait_left > 0.0f) {
                const float used = std::min(state_.wait_left, left);
                state_.wait_left -= used;
                left -= used;
                if (state_.wait_left <= 0.0f) {
                    state_.wait_left = 0.0f;
                    state_.yard = (*state_.yard + 1) % yards;
                }
                continue;
            }
            const float e = road.fold(road.yards[*state_.yard % yards] - at);
            if (e < 2.0f || e > road.length - 5.0f) {
                // The wait must be above 0, because the branch above is what moves on to the next
                // yard; with 0 the loop would find the same yard again.
                state_.wait_left = std::max(f.wait, 0.01f);
                continue;
            }
            // At least 1 m/s, so a cruise of 0 can't divide by zero or stop the progress.
            const float pace = std::max(
                min_keep(f.cruise, road.corner_speed(at, 4.0f * f.cruise + 10.0f, f.corner_accel)), 1.0f);
            // Aims to end 1 m before the yard, inside the 2 m that count as arrived, and moves at
            // least 0.1 m so each step gets somewhere.
            const float move = std::max(std::min(e - 1.0f, std::min(left, 1.0f) * pace), 0.1f);
            at = road.fold(at + move);
            left -= move / pace;
        }
        return at;
    }

    // The prey branch: a raider off the road.
    Controls raid(const MotionSample& own, AiContext& view, const ConvoyFields& f) {
        const ActorView* target = combat::pick_prey(view.others, own.position, f.prey);
        if (target == nullptr) {
            state_.chasing.reset();
            return convoy::vehicle_controls(state_, own, view, 0.0f, 0.0f);
        }
        state_.chasing = target->name;
        const Vec3 tp = target->motion.position;
        const Vec2 d(own.position.x - tp.x, own.position.z - tp.z);
        const float w = glm::length(d);
        // The floor of 4 m keeps the circle and the place beside the prey from shrinking to
        // nothing.
        const float v_r = std::max(f.standoff, 4.0f);
        const Vec2 vel = Vec2(target->motion.heading.x, target->motion.heading.z) * target->motion.speed;
        // Leads the prey by the time needed to reach it, at most 1 s. The 5 m/s floor avoids
        // dividing by zero when the raider stands.
        const float t = std::min(w / std::max(std::abs(own.speed), 5.0f), 1.0f);
        const Vec2 lead = vel * t;
        const Vec2 predicted(tp.x + lead.x, tp.z + lead.y);
        Vec2 aim = predicted;
        float speed = 0.0f;
        const float vlen = glm::length(vel);
        if (w > 2.0f * v_r) {
            speed = f.chase_speed;
            // The shared route is for distances over 40 m; nearer than that, or without a world or
            // shared state, it drives at the predicted point.
            if (w > 40.0f && view.world != nullptr && view.shared_ai_state != nullptr) {
                aim = group_route(own, view, *target, predicted);
            }
        } else if (vlen > 4.0f) {
            const Vec2 u = vel / vlen;
            // Picks the side of the prey's line of travel the raider is already on, so it doesn't
            // cross in front of it or behind it to get into place.
            const float side = d.x * u.y > d.y * u.x ? -1.0f : 1.0f;
            const Vec2 beside = Vec2(tp.x, tp.z) + side * v_r * Vec2(-u.y, u.x);
            // How far the place beside the prey lies ahead of the raider, measured along the
            // prey's travel; negative when the raider has overshot.
            const float x = glm::dot(beside - Vec2(own.position.x, own.position.z), u);
            // Keeps the aim at least 14 m ahead of the raider. With x = -6 the aim lies 20 m
            // beyond the place beside the prey, and at a prey speed of 10 m/s the speed becomes 10
            // - 3 = 7, so it drops back without turning round.
            aim = beside + u * (14.0f + std::max(-x, 0.0f));
            speed = std::max(vlen + 0.5f * x, 3.0f);
        } else {
            const float dl = glm::length(d);
            // The direction from prey to raider. When the two coincide, or nearly so that 1 / dl
            // overflows, a fixed direction stands in for a division that would give no usable
            // result.
            const Vec2 r = dl > 0.0f && std::isfinite(1.0f / dl) ? d / dl : Vec2(1.0f, 0.0f);
            // Chosen once, from the way the raider already moves round the prey, and kept from
            // then on so that it doesn't change direction halfway. Below 1 m/s of sideways motion
            // it is plus.
            if (state_.circle_dir == 0.0f) {
                const float s = own.speed;
                const float c = (own.heading.z * s - vel.y) * r.x - (own.heading.x * s - vel.x) * r.y;
                state_.circle_dir = std::abs(c) > 1.0f ? sign_of(c) : 1.0f;
            }
            // Aims at the point of the circle 0.6 rad further round, which pulls the raider along
            // the circle and towards its radius at the same time.
            const float a = 0.6f * state_.circle_dir;
            const Vec2 turned(r.x * std::cos(a) - r.y * std::sin(a), r.x * std::sin(a) + r.y * std::cos(a));
            aim = predicted + turned * v_r;
            // The speed at which the circle needs twice corner_accel: with 1.5 and 18 m, sqrt(54)
            // = 7.3 m/s, less than a circle_speed of 12. A NaN from a negative product falls back
            // to circle_speed.
            const float orbit = std::sqrt(2.0f * f.corner_accel * v_r);
            // The prey's own motion along the circle is added, so the raider keeps going round
            // relative to it.
            speed =
                std::max(0.0f, state_.circle_dir * (vel.y * r.x - vel.x * r.y) +
                                   (std::isnan(orbit) ? f.circle_speed : std::min(f.circle_speed, orbit)));
        }
        const float angle = convoy::turn_to(own, aim.x, aim.y);
        float steer = std::clamp(raider_steer_gain * angle, -1.0f, 1.0f);
        speed = std::clamp(speed, 0.0f, f.chase_speed);
        // Slower the further it has to turn: up to 26 m/s straight ahead, 16 at a right angle and
        // 6 for an aim right behind.
        speed = min_keep(speed, 6.0f + 20.0f * (1.0f - std::abs(angle) / pi));

        std::vector<TrafficEntry> entries;
        for (const ActorView& other : view.others) {
            // The prey itself is no traffic, or the raider would brake and steer away from what it
            // is after.
            if (other.name == target->name ||
                !(glm::length(other.motion.position - own.position) > aboard_reach)) {
                continue;
            }
            entries.push_back({other.motion.position, other.motion.heading, other.motion.speed, other.down});
        }
        avoid_traffic(state_, own, view.dt, entries, TrafficRule{.margin = 8.0f, .follow_speed = false},
                      speed, steer);
        return convoy::vehicle_controls(state_, own, view, speed, steer);
    }

    // The aim point of a raider far from its prey: straight at it while the way is open, else along
    // the group's shared route.
    Vec2 group_route(const MotionSample& own, AiContext& view, const ActorView& target, Vec2 predicted) {
        const grid::SolidSet& solids = *view.world;
        SharedAiState& memory = *view.shared_ai_state;
        const std::string& name = view.self.name;
        const std::string key = convoy::group_key(name);
        // The times in a record are compared by all raiders of the group, so the shared clock is
        // preferred to the view's own.
        const double clock = view.shared_values != nullptr ? view.shared_values->clock : view.clock;
        const float max_slope = view.self.max_slope.value_or(default_max_slope);
        const Vec3 tp = target.motion.position;

        state_.probe_left -= view.dt;
        // The straight way is tested every 0.5 s, over at most 60 m; the last answer is used in
        // between.
        if (state_.probe_left <= 0.0f) {
            state_.probe_left = 0.5f;
            const Vec3 to(tp.x - own.position.x, 0.0f, tp.z - own.position.z);
            const Vec3 e = combat::unit_or_zero(to);
            const float l = std::min(glm::length(to), 60.0f);
            const Vec3 end = own.position + e * l;
            state_.straight_open =
                nav::vehicle_step_ok(solids, own.position, end.x, end.z, max_slope, vehicle_radius).ok;
        }
        // A search under way is carried on in slices of 40, spreading its cost over many steps. It
        // goes on even if the straight way has opened since, as others may be waiting for the
        // path. Reaching within 20 m of the goal is enough.
        if (state_.plan) {
            const Vec3 goal = state_.plan->goal;
            const NavResult result = state_.plan->search.step(
                solids, 40, [&](Vec3 n) { return flat_length(n - goal) < 20.0f; },
                [&](Vec3 n) { return glm::length(n - goal); });
            if (result.status != NavStatus::searching) {
                // Read afresh, because others may have changed the record during the search. The
                // raider's own claim is lifted, but another's is kept.
                GroupPlan record = convoy::read_group_plan(memory, key).value_or(GroupPlan{});
                record.path = result.path;
                record.planner = name;
                record.time = clock;
                // The goal is where the prey was when the search began, which lets readers judge
                // how far it has moved since.
                record.goal = goal;
                if (record.claimer == name) record.claimer.reset();
                convoy::write_group_plan(memory, key, record);
                state_.plan.reset();
            }
        } else if (!state_.straight_open) {
            const std::optional<GroupPlan> copy = convoy::read_group_plan(memory, key);
            // A new path is due when there is none, when it is 6 s old, or when the prey is more
            // than 30 m from the goal it was made for.
            if (!copy || clock >= copy->time + 6.0 || flat_length(copy->goal - tp) > 30.0f) {
                GroupPlan record = copy.value_or(GroupPlan{});
                const double made = copy ? copy->time + 6.0 : 0.0;
                // The raider who planned last has first call on the next plan, for 10 s after its
                // path falls due. A path from time 100 is due at 106: at 110 the others still hold
                // back, at 116 one of them may take over. The min makes the difference 0 before
                // the due time.
                const bool others_fresh =
                    !record.planner.empty() && record.planner != name && clock - std::min(clock, made) < 10.0;
                // A claim by another holds for 10 s, so if the claimer is lost its claim lapses
                // and the group isn't left without a planner.
                const bool others_claim =
                    record.claimer && *record.claimer != name && clock - record.claim_time < 10.0;
                if (!others_fresh && !others_claim) {
                    record.claimer = name;
                    record.claim_time = clock;
                    state_.plan = RaiderPlan{
                        .search = NavSearch(own.position, NavMode::vehicle(max_slope, vehicle_radius)),
                        .goal = tp};
                }
                convoy::write_group_plan(memory, key, record);
            }
        }
        if (state_.straight_open) return predicted;
        // Until a path has been published, the raider drives straight at the predicted point.
        const std::optional<GroupPlan> copy = convoy::read_group_plan(memory, key);
        if (!copy || copy->path.empty()) return predicted;
        std::size_t nearest = 0;
        for (std::size_t i = 1; i < copy->path.size(); ++i) {
            if (flat_length(copy->path[i] - own.position) < flat_length(copy->path[nearest] - own.position))
                nearest = i;
        }
        // Starts from the nearest point so it doesn't turn back to the start of the path, and
        // takes the first one more than 10 m off, so that the aim stays well ahead. Past the last
        // such point it heads for the prey itself.
        for (std::size_t i = nearest; i < copy->path.size(); ++i) {
            if (flat_length(copy->path[i] - own.position) > 10.0f)
                return Vec2(copy->path[i].x, copy->path[i].z);
        }
        return predicted;
    }

    ConvoyState state_ = {};
};

// --- the gunner ---

struct AttackerMemory {
    std::optional<std::string> name = {};
    float missing = 0.0f;  // s the remembered attacker has not been found
};

// What the gunner keeps from step to step. `shooting` is there for status and is set anew on each
// call of drive.
struct GunnerState {
    CombatState combat = {};
    AttackerMemory memory = {};
    BurstState burst = {};
    bool shooting = false;
};

// Works out a target in a fixed order, a remembered attacker first and then the prey or an enemy
// on sight, and holds fire while someone of its side is near the line to it.
class ConvoyGunner final : public AiBehaviour {
public:
    Controls drive(const MotionSample& own, AiContext& view, const ClassFields& fields) override {
        state_.shooting = false;
        // No seat, or a vehicle that can't be found, means the gunner is on foot; with nobody to
        // fight it then just stands.
        const ActorView* vehicle = view.seat ? view.find(*view.seat) : nullptr;
        const std::string friends = fields.text("friends");
        const float range = fields.number("range");
        const std::string prey = fields.text("prey");
        if (vehicle == nullptr) {
            std::optional<Controls> on_foot = combat::defend(state_.combat, own, view, friends, range,
                                                             fields.number("forgives"), !prey.empty());
            if (on_foot) {
                state_.shooting = on_foot->fire != 0;
                return *on_foot;
            }
            Controls stand;
            stand.brake = 1.0f;
            return stand;
        }
        const std::vector<std::string> prefixes = combat::split_names(friends);
        const std::string defend = fields.text("defend");
        const ActorView* target = nullptr;
        if (!prey.empty()) {
            // For a raider's gunner the guarded actor is its own vehicle and nothing is forgiven.
            // Shooting back goes before the prey.
            target = remembered(view, vehicle->name, nullptr, 0.0f, prefixes, range);
            if (target == nullptr) target = combat::pick_prey(view.others, own.position, prey);
        } else {
            // Here the vehicle is the extra actor: hits on it count too, though the range is
            // measured from the guarded one.
            target = remembered(view, defend, vehicle, fields.number("forgives"), prefixes, range);
            if (target == nullptr) {
                target = combat::nearest_enemy(view, own.position, defend, fields.text("enemies"), range);
            }
        }
        Controls controls;
        if (target == nullptr) {
            // Without a target the turret looks along the vehicle.
            controls.aim_direction = vehicle->motion.heading;
            return controls;
        }
        const Vec3 aim = target->motion.position + Vec3(0.0f, combat::sight_height, 0.0f);
        const Vec3 eye = own.position + Vec3(0.0f, combat::eye_height, 0.0f);
        const Vec3 line = aim - eye;
        const float k = std::max(glm::dot(line, line), 1e-6f);
        bool blocked = false;
        for (const ActorView& other : view.others) {
            const bool guarded = !defend.empty() && (other.name == defend || other.tower == defend);
            // Friends within 5 m are left out, as they are likely aboard the same vehicle and
            // would block every shot.
            const bool mate = combat::has_prefix(other.name, prefixes) && other.name != vehicle->name &&
                              !other.down && glm::length(other.motion.position - own.position) > 5.0f;
            if (!guarded && !mate) continue;
            const Vec3 q = other.motion.position + Vec3(0.0f, 1.0f, 0.0f);
            // The nearest point of the line from eye to target, so that someone standing well
            // behind either end doesn't hold up the fire. k has a floor for the case where eye and
            // target coincide.
            const float t = std::clamp(glm::dot(q - eye, line) / k, 0.0f, 1.0f);
            if (glm::length(q - (eye + line * t)) < 4.0f) blocked = true;
        }
        const float distance = glm::length(line);
        state_.shooting = distance < range && !blocked;
        // The burst is moved on in steps where fire is held as well, and its offset goes into both
        // the aim point and the direction, so the two agree.
        const Vec3 offset =
            combat::burst_step(state_.burst, view.dt, 0.7f, 0.0f, fields.number("miss"), distance).offset;
        controls.aim_point = aim + offset;
        controls.aim_direction = combat::unit_or_zero(aim + offset - eye);
        controls.fire = state_.shooting ? 1 : 0;
        return controls;
    }

    // Names a remembered attacker; for a prey or an enemy on sight the text is empty.
    std::string status() const override {
        if (!state_.memory.name) return {};
        return (state_.shooting ? "shooting " : "aiming at ") + *state_.memory.name;
    }

    // After a jump in time the remembered attacker is out of date, so it is dropped. The gunner
    // asks for no place of its own.
    std::optional<CatchUp> skip(const MotionSample&, AiContext&, const ClassFields&, float) override {
        state_.memory = {};
        return std::nullopt;
    }

private:
    // Who hurt the guarded actor `guard_name`, its load or `extra` in the last 2 s, kept until it is a
    // wreck, gone for more than a second or farther than range from the guarded actor.
    const ActorView* remembered(const AiContext& view, std::string_view guard_name, const ActorView* extra,
                                float forgives, const std::vector<std::string>& friends, float range) {
        const ActorView* guard = guard_name.empty() ? nullptr : view.find(guard_name);
        AttackerMemory& memory = state_.memory;
        // A new attacker is looked for only while none is remembered, so a later hit by someone
        // else doesn't pull the fire away from the first.
        if (!memory.name) {
            std::vector<const ActorLastHitView*> hurts;
            if (guard != nullptr && guard->last_hit) hurts.push_back(&*guard->last_hit);
            for (const ActorLastHitView* h : load_hurts(view, guard_name)) hurts.push_back(h);
            if (extra != nullptr && extra->last_hit) hurts.push_back(&*extra->last_hit);
            const ActorLastHitView* freshest = nullptr;
            for (const ActorLastHitView* h : hurts) {
                // Left out are the guarded actor itself, friends, the extra actor, the guarded
                // actor's load and a player within the forgiven harm, which is summed over all the
                // hurts gathered here.
                if (!(h->seconds_ago < 2.0f) || h->attacker == guard_name ||
                    combat::has_prefix(h->attacker, friends) ||
                    (extra != nullptr && h->attacker == extra->name) ||
                    towed_by(view, h->attacker, guard_name) || hurt_forgiven(hurts, h->attacker, forgives)) {
                    continue;
                }
                if (freshest == nullptr || h->seconds_ago < freshest->seconds_ago) freshest = h;
            }
            if (freshest == nullptr) return nullptr;
            memory = {.name = freshest->attacker, .missing = 0.0f};
        }
        const ActorView* attacker = view.find(*memory.name);
        if (attacker == nullptr) {
            // A short absence from the view is bridged: the name is kept for up to 1 s, though no
            // target is returned meanwhile and the caller falls back on its other choices.
            memory.missing += view.dt;
            if (memory.missing > 1.0f) memory = {};
            return nullptr;
        }
        memory.missing = 0.0f;
        // Without a guarded actor there is nothing to measure the range from, so the memory is
        // cleared as well.
        if (guard != nullptr && !attacker->down &&
            glm::length(attacker->motion.position - guard->motion.position) <= range) {
            return attacker;
        }
        memory = {};
        return nullptr;
    }

    GunnerState state_ = {};
};

// Shared by both behaviours, like forgives_help, so a change of wording shows up in both.
constexpr std::string_view friends_help =
    "Name prefixes of its side, separated by commas: on foot with a gun (out of its wrecked buggy) it shoots "
    "whoever hurt them within range; it never goes after them for their stray shots, nor fires through them.";
constexpr std::string_view forgives_help =
    "The harm a player may do by stray shots (to it, its load and what it guards, together, without half a "
    "minute's rest) before that counts as an attack. With a prey nothing is forgiven.";
constexpr std::string_view prey_help =
    "A raider: what it hunts from the start, off the road, circling it for its gunner (no leader, no stops): "
    "object names separated by commas, the nearest that isn't a wreck; after a semicolon, what it goes for "
    "once "
    "those all are. Empty: it is of a convoy.";

// The entry points handed to the registry. Each call makes a new object, so every actor has a
// state of its own.
std::unique_ptr<AiBehaviour> make_convoy() {
    return std::make_unique<Convoy>();
}
std::unique_ptr<AiBehaviour> make_gunner() {
    return std::make_unique<ConvoyGunner>();
}

}  // namespace

// Declares both behaviours with their parameters. The names are what ConvoyFields and
// ConvoyGunner::drive look up as strings, so renaming one here means renaming it there.
void register_ai_convoy(CodeRegistry& registry) {
    registry.add_ai_behaviour({
        .params =
            {ParamSpec::asset(
                 "leader", FieldKindTag::ObjectName,
                 "The object it escorts (keeping `gap` from it along the road), or empty: it leads, "
                 "stopping in the yards.")
                 .editor(),
             ParamSpec::text("prey", "", prey_help).editor(),
             ParamSpec::number("gap", 28.0f, -200.0f, 200.0f,
                               "Metres along the road from its leader: + ahead of it, - behind.")
                 .editor(),
             ParamSpec::number("cruise", 11.0f, 0.0f, 40.0f, "Top speed on the straights, m/s.").editor(),
             ParamSpec::number("lane", 2.5f, 0.0f, 6.0f,
                               "How far right of the road's middle it drives, metres.")
                 .editor(),
             ParamSpec::number("wait", 120.0f, 0.0f, 3600.0f,
                               "Seconds the leader stands in each yard, loading or unloading.")
                 .editor(),
             ParamSpec::number(
                 "corner_accel", 1.5f, 0.1f, 20.0f,
                 "Sideways acceleration it allows in bends, m/s²: it slows for them to stay under it.")
                 .editor(),
             ParamSpec::number("flee_speed", 20.0f, 0.0f, 60.0f,
                               "The leader under attack: its top speed, m/s (as fast as it goes).")
                 .editor(),
             ParamSpec::number("flee_corner_accel", 2.5f, 0.1f, 20.0f,
                               "The leader under attack: the sideways acceleration it allows in bends, m/s².")
                 .editor(),
             ParamSpec::number(
                 "alarm", 30.0f, 0.0f, 600.0f,
                 "The leader: seconds after it (or its load) was last hurt that it keeps fleeing.")
                 .editor(),
             ParamSpec::number(
                 "standoff", 18.0f, 0.0f, 200.0f,
                 "A raider drives beside its prey, or circles it once it stands, this far from it, "
                 "metres (for its gunner to shoot).")
                 .editor(),
             ParamSpec::number(
                 "circle_speed", 12.0f, 0.0f, 60.0f,
                 "How fast a raider circles its prey, m/s on top of the prey's own speed (slower if "
                 "the circle is too tight for its corner_accel).")
                 .editor(),
             ParamSpec::number("chase_speed", 26.0f, 0.0f, 60.0f, "A raider's top speed, m/s.").editor(),
             ParamSpec::text("friends", "Convoy_", friends_help).editor(),
             ParamSpec::number(
                 "range", 150.0f, 10.0f, 2000.0f,
                 "On foot with a gun: how far off it fights, metres. An escort: how far off (from it "
                 "and its leader) a threat makes it swing out.")
                 .editor(),
             ParamSpec::text(
                 "enemies", "",
                 "An escort: name prefixes, separated by commas, of whom it treats as a threat on sight "
                 "(besides who hurt its side): it drives where its gunner can see the nearest, swinging "
                 "out of its lane or round to the leader's other side, rather than sit behind the leader "
                 "or its load.")
                 .editor(),
             ParamSpec::number(
                 "swing", 12.0f, 0.0f, 40.0f,
                 "An escort with a threat: how far either side of its lane it may swing out for a clear "
                 "line of fire, metres (0: it keeps to its lane).")
                 .editor(),
             ParamSpec::number("forgives", 60.0f, 0.0f, 10000.0f, forgives_help).editor()},
        .name = "Convoy",
        .description =
            "Drives the Dunes' road between the town's and the oil field's loading yards, waiting in "
            "each; or, with a leader, escorts it; or, with a prey, hunts it. On foot with a gun (thrown "
            "out of a wreck), it fights whoever hurt its side.",
        .entry = make_convoy,
    });
    // The gunner declares its own prey text and range, but shares friends, forgives and enemies by
    // name with Convoy, so that a vehicle and its gunner can be given matching values.
    registry.add_ai_behaviour({
        .params = {ParamSpec::asset(
                       "defend", FieldKindTag::ObjectName,
                       "The object it defends (the convoy's leader): whoever hurts it, or its load, it "
                       "shoots.")
                       .editor(),
                   ParamSpec::text(
                       "prey", "",
                       "A raider's gunner: what it shoots (and what that tows), unless someone shoots at "
                       "its own vehicle; written like the Convoy behaviour's. Empty: it defends.")
                       .editor(),
                   ParamSpec::number(
                       "range", 150.0f, 1.0f, 2000.0f,
                       "How far off it shoots, metres (and gives up on an attacker this far from what "
                       "it defends).")
                       .editor(),
                   ParamSpec::text("friends", "Convoy_", friends_help).editor(),
                   ParamSpec::number("forgives", 60.0f, 0.0f, 10000.0f, forgives_help).editor(),
                   ParamSpec::number(
                       "miss", 0.0f, 0.0f, 20.0f,
                       "How far off its turret's bursts aim, at most, metres at 20 m (more further "
                       "away); 0: dead on.")
                       .editor(),
                   ParamSpec::text(
                       "enemies", "",
                       "Defending: name prefixes, separated by commas, of whom it shoots on sight, the "
                       "nearest it can see within range of what it defends (not a wreck), before they "
                       "hurt anyone; who hurt its side first still comes first. Empty: only who hurts "
                       "it.")
                       .editor()},
        .name = "ConvoyGunner",
        .description =
            "Mans a convoy escort's turret (seated in its gunner's seat): shoots whoever hurts the object "
            "it defends, that one's load or its own vehicle, until that is a wreck or out of reach; or, "
            "with a prey, a raider's: shoots that. On foot with a gun (thrown out of a wreck), it fights "
            "whoever hurt its side.",
        .entry = make_gunner,
    });
}

}  // namespace korvale::content
