// What the step asks of aiming: no-fighting areas, seat arms arcs, the actors an aim may not lock
// on, and turning a direction.

#include "game/world/aim_queries.h"
#include "game/world/world.h"

#include <algorithm>
#include <cmath>

namespace korvale {

namespace {

constexpr std::string_view no_fighting_action = "no_fighting";
constexpr float max_elevation = 1.45f;  // radians

}  // namespace

bool World::no_fighting_at(float x, float z) const {
    bool inside = false;
    for (const MarkerSpot& s : markers) {
        if (s.action != no_fighting_action) continue;
        if (s.next.empty()) {
            const float dx = s.position.x - x;
            const float dz = s.position.z - z;
            if (s.radius > std::sqrt(dx * dx + dz * dz)) return true;
            continue;
        }
        const auto p = std::find_if(markers.begin(), markers.end(), [&](const MarkerSpot& m) {
            return m.action == no_fighting_action && !m.next.empty() && m.own_name == s.next;
        });
        if (p == markers.end()) continue;
        if ((s.position.z > z) != (p->position.z > z)) {
            const float xi = (p->position.x - s.position.x) * ((z - s.position.z) / (p->position.z - s.position.z)) +
                             s.position.x;
            if (xi > x) inside = !inside;
        }
    }
    return inside;
}

std::optional<float> World::seat_arms_arc(std::uint32_t actor_index, std::uint32_t generation) const {
    const Actor* actor = actors.get(ActorHandle{actor_index, generation});
    if (actor == nullptr || !actor->seat || actor->seat->ride_stage != ride_stage::seated) return std::nullopt;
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
    std::vector<std::uint32_t> excluded = world.party_actors(actor_index, generation);
    const std::vector<Actor>& list = world.actors.actors();
    if (actor_index >= list.size() || world.players_in(actor_index).empty()) return excluded;
    const bool own_flag = list[actor_index].no_fighting;
    for (const Actor& other : list) {
        if (other.gone || other.index == actor_index) continue;
        bool add = other.no_fighting;
        if (!add && own_flag) {
            const bool named = other.object < world.objects.size() &&
                               world.names.count(world.objects[other.object].net_id) != 0;
            const bool players_actor = std::any_of(world.players.begin(), world.players.end(), [&](const auto& p) {
                return p.second.actor == ActorHandle{other.index, other.generation};
            });
            add = players_actor || named;
        }
        if (add) excluded.push_back(other.index);
    }
    return excluded;
}

Vec3 turn(Vec3 v, float yaw, float pitch) {
    const float h = std::atan2(v.x, v.z) - yaw;
    const float e = std::clamp(std::asin(std::clamp(v.y, -1.0f, 1.0f)) - pitch, -max_elevation, max_elevation);
    return Vec3(std::sin(h) * std::cos(e), std::sin(e), std::cos(h) * std::cos(e));
}

}  // namespace aim

}  // namespace korvale
