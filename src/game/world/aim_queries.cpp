// What the step asks of aiming: no-fighting areas, seat arms arcs, the actors an aim may and may not
// lock on, and the direction maths of the soft lock.

#include "game/world/aim_queries.h"
#include "game/world/world.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace korvale {

namespace {

constexpr std::string_view no_fighting_action = "no_fighting";
// Just short of straight up (about 1.571), so the cosine of a clamped elevation stays at about
// 0.12 or more and `turn` returns a direction whose heading can still be read back with atan2.
constexpr float max_elevation = 1.45f;  // radians
constexpr float min_length = 1e-12f;    // a vector shorter than this has no direction

Vec3 normalised_or(Vec3 v, Vec3 fallback) {
    const float length = glm::length(v);
    return length > min_length ? v / length : fallback;
}

}  // namespace

// Area markers come in two kinds. One without `next` is a circle, and being within it answers at
// once. One with `next` is a polygon edge running to the marker of that name, and the edges are
// tested by even-odd crossing of a ray towards +x.
bool World::no_fighting_at(float x, float z) const {
    bool inside = false;
    for (const MarkerSpot& s : markers) {
        if (s.action != no_fighting_action) continue;
        if (s.next.empty()) {
            const float dx = s.position.x - x;
            const float dz = s.position.z - z;
            // The edge of the circle counts as outside, so a zero radius covers nothing.
            if (s.radius > std::sqrt(dx * dx + dz * dz)) return true;
            continue;
        }
        // An edge may lead only to a marker that has a `next` itself, so a circle never serves as
        // a corner. Where several markers share the name, the first in the list is taken.
        const auto p = std::find_if(markers.begin(), markers.end(), [&](const MarkerSpot& m) {
            return m.action == no_fighting_action && !m.next.empty() && m.own_name == s.next;
        });
        if (p == markers.end()) continue;
        // An edge counts only when its ends lie on different sides of z. That skips edges level in
        // z, which would divide by zero below, and counts a corner shared by two edges
        // consistently. For an edge from (0, 0) to (10, 10) and z = 4, xi is 4: a point at x = 1
        // toggles, one at x = 5 does not.
        if ((s.position.z > z) != (p->position.z > z)) {
            const float xi =
                (p->position.x - s.position.x) * ((z - s.position.z) / (p->position.z - s.position.z)) +
                s.position.x;
            if (xi > x) inside = !inside;
        }
    }
    return inside;
}

// The value returned is the vehicle's absolute speed; the seat's `arms_arc` only decides whether
// there is an answer. A handle that no longer resolves, or a rider still getting in or out, gets
// none.
std::optional<float> World::seat_arms_arc(std::uint32_t actor_index, std::uint32_t generation) const {
    const Actor* actor = actors.get(ActorHandle{actor_index, generation});
    if (actor == nullptr || !actor->seat || actor->seat->ride_stage != ride_stage::seated)
        return std::nullopt;
    if (actor->seat->vehicle.index == actor_index || !actor->seat->seat.arms_arc) return std::nullopt;
    const std::vector<Actor>& list = actors.actors();
    if (actor->seat->vehicle.index >= list.size()) return std::nullopt;
    const Actor& vehicle = list[actor->seat->vehicle.index];
    const Mat4 fallback = vehicle.object < objects.size() ? objects[vehicle.object].placement : Mat4(1.0f);
    return std::fabs(Actor::motion(vehicle.modules, 1.0f, fallback).speed);
}

namespace aim {

std::vector<std::uint32_t> excluded_targets(const World& world, std::uint32_t actor_index,
                                            std::uint32_t generation) {
    std::vector<std::uint32_t> no_fighting;
    for (const Actor& actor : world.actors.actors()) {
        if (!actor.gone && actor.no_fighting) no_fighting.push_back(actor.index);
    }
    return excluded_targets(world, actor_index, generation, no_fighting);
}

std::vector<std::uint32_t> excluded_targets(const World& world, std::uint32_t actor_index,
                                            std::uint32_t generation,
                                            const std::vector<std::uint32_t>& no_fighting) {
    std::vector<std::vector<std::uint32_t>> players_in;
    if (actor_index < world.actors.actors().size()) {
        // The full overload reads only the aimer's own row, so the other rows can stay empty. For
        // an index past the list the table has no rows, which that overload treats as having no
        // players.
        players_in.resize(std::size_t(actor_index) + 1);
        players_in[actor_index] = world.players_in(actor_index);
    }
    return excluded_targets(world, actor_index, generation, no_fighting, players_in);
}

std::vector<std::vector<std::uint32_t>> players_by_actor(const World& world) {
    const std::vector<Actor>& list = world.actors.actors();
    std::vector<std::vector<std::uint32_t>> by_actor(list.size());
    for (const auto& [id, record] : world.players) {
        const std::uint32_t index = record.actor.index;
        // The generation is compared as well as the index, so a record whose actor slot has since
        // been reused does not credit the new actor with that player.
        if (index >= list.size() || list[index].gone || list[index].generation != record.actor.generation)
            continue;
        by_actor[index].push_back(id);
        if (list[index].seat) {
            const std::uint32_t vehicle = list[index].seat->vehicle.index;
            // A seated player also counts for the vehicle, which makes the vehicle a player's
            // aimer too. The check against `index` keeps an id from being entered twice when an
            // actor's seat names itself.
            if (vehicle != index && vehicle < list.size()) by_actor[vehicle].push_back(id);
        }
    }
    return by_actor;
}

std::vector<std::uint32_t> excluded_targets(const World& world, std::uint32_t actor_index,
                                            std::uint32_t generation,
                                            const std::vector<std::uint32_t>& no_fighting,
                                            const std::vector<std::vector<std::uint32_t>>& players_in) {
    const std::vector<Actor>& list = world.actors.actors();
    // `own` is a reference, so the empty case needs a vector that outlives the expression.
    static const std::vector<std::uint32_t> nobody;
    const std::vector<std::uint32_t>& own =
        actor_index < players_in.size() ? players_in[actor_index] : nobody;
    // The party's actors come first and later entries are not checked against them, so an index
    // may appear twice. That does no harm, since `targets_among` only asks whether an index is
    // present.
    std::vector<std::uint32_t> excluded = world.party_actors(actor_index, generation, own);
    // An aimer with no player in control or aboard stops here: the no-fighting rules below do not
    // apply to it.
    if (actor_index >= list.size() || own.empty()) return excluded;
    const bool own_flag = list[actor_index].no_fighting;
    if (!own_flag) {
        for (const std::uint32_t other : no_fighting) {
            if (other != actor_index) excluded.push_back(other);
        }
        return excluded;
    }
    // An aimer that stands in a no-fighting area itself needs the whole list, because players'
    // actors and named ones are excluded wherever they stand.
    for (const Actor& other : list) {
        if (other.gone || other.index == actor_index) continue;
        bool add = other.no_fighting;
        if (!add && own_flag) {
            const bool named = other.object < world.objects.size() &&
                               world.names.count(world.objects[other.object].net_id) != 0;
            const bool players_actor =
                std::any_of(world.players.begin(), world.players.end(), [&](const auto& p) {
                    return p.second.actor == ActorHandle{other.index, other.generation};
                });
            add = players_actor || named;
        }
        if (add) excluded.push_back(other.index);
    }
    return excluded;
}

std::vector<AimTarget> aimable(const World& world) {
    std::vector<AimTarget> out;
    for (const Actor& actor : world.actors.actors()) {
        if (actor.gone || actor.seat || !modules::alive(actor.modules)) continue;
        AimTarget target{.index = actor.index, .generation = actor.generation};
        if (const std::optional<TargetShape> shape = modules::target_shape(actor.modules, 1.0f)) {
            target.centre = shape->centre;
            target.half_extents = shape->half_extents;
        } else if (actor.index < world.actor_solids.bounds.size() &&
                   world.actor_solids.bounds[actor.index].present != 0) {
            const grid::ActorBounds& bounds = world.actor_solids.bounds[actor.index];
            target.centre = bounds.centre;
            target.half_extents = Vec3(bounds.radius);
        } else {
            continue;
        }
        out.push_back(target);
    }
    return out;
}

std::vector<AimTarget> targets_among(const std::vector<AimTarget>& aimable, std::uint32_t aimer_index,
                                     const std::vector<std::uint32_t>& excluded) {
    std::vector<AimTarget> out;
    out.reserve(aimable.size());
    for (const AimTarget& t : aimable) {
        if (t.index == aimer_index || std::find(excluded.begin(), excluded.end(), t.index) != excluded.end())
            continue;
        out.push_back(t);
    }
    return out;
}

std::vector<AimTarget> targets(std::uint32_t aimer_index, std::uint32_t aimer_generation, const World& world,
                               const std::vector<std::uint32_t>& excluded) {
    (void)aimer_generation;  // the aimer is skipped by its index, whatever generation it lives in
    return targets_among(aimable(world), aimer_index, excluded);
}

float angle_to(Vec3 direction, Vec3 eye, Vec3 point, Vec3 fallback) {
    const Vec3 d = point - eye;
    const float length = glm::length(d);
    const Vec3 way = length > min_length ? d / length : fallback;
    // Rounding can push the dot product of two unit vectors slightly past 1, where acos would give
    // NaN.
    return std::acos(std::clamp(glm::dot(direction, way), -1.0f, 1.0f));
}

// The direction doubles as the fallback, so a target centred on the eye is at angle 0 and passes
// for any cone that is not negative.
bool in_cone(const AimTarget& target, Vec3 eye, Vec3 direction, float range, float cone) {
    return glm::length(target.centre - eye) <= range &&
           angle_to(direction, eye, target.centre, direction) <= cone;
}

// Both angles are subtracted. Facing +Z, a yaw of pi/2 gives a heading of -pi/2, which is -X and
// also `basis`'s right for +Z.
Vec3 turn(Vec3 v, float yaw, float pitch) {
    const float h = std::atan2(v.x, v.z) - yaw;
    // The limit holds even for a zero turn: a steeper input comes back at 1.45 rad.
    const float e =
        std::clamp(std::asin(std::clamp(v.y, -1.0f, 1.0f)) - pitch, -max_elevation, max_elevation);
    return Vec3(std::sin(h) * std::cos(e), std::sin(e), std::cos(h) * std::cos(e));
}

Vec2 angle_diff(Vec3 a, Vec3 b) {
    constexpr float pi = std::numbers::pi_v<float>;
    // Wrapped so that the short way round is given. Headings 3.0 and -3.0 differ by 6.0; adding pi
    // and wrapping gives about 2.858, and taking pi off again gives -0.283.
    float yaw = std::fmod(std::atan2(a.x, a.z) - std::atan2(b.x, b.z) + pi, 2.0f * pi);
    // fmod keeps the sign of its first argument, so a negative remainder has to be lifted into [0,
    // 2 pi) before pi is taken off.
    if (yaw < 0.0f) yaw += 2.0f * pi;
    yaw -= pi;
    const float pitch = std::asin(std::clamp(a.y, -1.0f, 1.0f)) - std::asin(std::clamp(b.y, -1.0f, 1.0f));
    return Vec2(yaw, pitch);
}

std::pair<Vec3, Vec3> basis(Vec3 d) {
    const Vec3 f = normalised_or(d, Vec3(0.0f, 0.0f, 1.0f));
    // The cross product vanishes when `f` is vertical, hence the fixed +X. Looking straight up,
    // the up vector then becomes +Z.
    const Vec3 right = normalised_or(glm::cross(f, Vec3(0.0f, 1.0f, 0.0f)), Vec3(1.0f, 0.0f, 0.0f));
    return {right, glm::cross(right, f)};
}

Vec2 offset_at(Vec3 a, Vec3 d) {
    const auto [right, up] = basis(d);
    const Vec3 n = normalised_or(d, a);
    // Stretches the ray until it meets the plane through the target across `d`. With d = (0, 0,
    // 10) and a = (-0.6, 0, 0.8), t is 12.5 and the offset 7.5 m right. The floor of 0.05 limits
    // the stretch to 20 times the distance and keeps t from turning negative when the aim points
    // away.
    const float t = glm::length(d) / std::max(glm::dot(n, a), 0.05f);
    const Vec3 p = a * t;
    return Vec2(glm::dot(right, p), glm::dot(up, p));
}

Vec3 desired(const SoftLock& lock, Vec3 d, Vec3 a) {
    const auto [right, up] = basis(d);
    const Vec2 offset = lock.drift + lock.climb;
    // Drift and climb are metres at the target, so the same offset bends the direction more when
    // the target is near. The sway below is an angle and acts alike at any distance.
    const Vec3 way = normalised_or(d + right * offset.x + up * offset.y, a);
    return turn(way, lock.sway.x, lock.sway.y);
}

float spend(float c, float k) {
    // A negative product means opposite signs. A climb of 0.5 against a look of -0.2 leaves 0.3,
    // and against -0.8 leaves 0: it never crosses over to the other side.
    if (c * k < 0.0f) return std::copysign(std::max(std::fabs(c) - std::fabs(k), 0.0f), c);
    return c;
}

float ease(float s) {
    // Both ends exactly: a swing must reach its end, which rounding in the middle term would miss.
    if (s <= 0.0f) return 0.0f;
    if (s >= 1.0f) return 1.0f;
    // The divisor is 1 - pi/4, the value of the bracket at s = 1, so the curve runs up to 1. At s
    // = 0.5 it gives about 0.10, so most of the swing falls in the second half. The square root
    // and asin need s no greater than 1, which the returns above ensure.
    return (s - (s * std::sqrt(1.0f - s * s) + std::asin(s)) * 0.5f) / 0.2146018f;
}

}  // namespace aim

}  // namespace korvale
