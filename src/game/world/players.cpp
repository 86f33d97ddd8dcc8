// Players joining a world, spawn points, parties and the names of actors.

#include "assets/class_asset.h"
#include "game/world/world.h"
#include "grid/solid_set.h"

#include <fmt/format.h>

#include <glm/geometric.hpp>
#include <glm/trigonometric.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>

namespace korvale {

namespace {

constexpr std::size_t spawn_rings = 12;
constexpr float ring_spacing = 1.8f;         // m
constexpr float headroom_from = 0.9f;        // m above the ground point
constexpr float side_room = 0.6f;            // m
constexpr float player_start_reach = 2.0f;   // m
constexpr float taken_distance = 1.5f;       // m, horizontal
constexpr float taken_height = 3.0f;         // m
constexpr float target_box_margin = 0.2f;    // m
constexpr float ground_point_radius = 1.0f;  // m: the solids probed around the point
constexpr float parallel_limit = 1e-8f;

}  // namespace

JoinResult World::add_player(std::string_view name, std::string_view look) {
    std::optional<std::size_t> template_object;
    for (std::size_t i = 0; i < objects.size() && i < first_runtime_object && i < map.objects.size(); ++i) {
        if (objects[i].is_player_driven()) {
            template_object = i;
            break;
        }
    }
    if (!template_object) {
        std::fprintf(stderr, "%.*s can't join: no object of the map is driven by a player controller\n",
                     static_cast<int>(name.size()), name.data());
        return JoinResult{};
    }
    last_player_id = static_cast<std::uint32_t>(last_player_id + 1);
    const auto id = static_cast<std::uint32_t>(last_player_id);

    MapObject copy = map.objects[*template_object];
    if (!look.empty()) {
        const std::vector<std::string> playable =
            assets::playable_classes(content.classes, copy.class_name, catalogue());
        if (std::find(playable.begin(), playable.end(), look) != playable.end())
            copy.class_name = std::string(look);
    }

    Vec3 start = copy.transform.location;
    float yaw = glm::radians(copy.transform.rotation.x);
    bool marked = false;
    for (const MarkerSpot& marker : markers) {
        if (marker.action != "player_start") continue;
        const std::optional<Vec3> grounded = ground_point(marker.position, player_start_reach);
        if (grounded && !spot_taken(*grounded, std::nullopt, 1.0f)) {
            start = *grounded;
            yaw = std::atan2(marker.facing.x, marker.facing.z);
            marked = true;
            break;
        }
    }
    if (!marked) {
        if (const std::optional<Vec3> free = find_spawn_point(copy.transform.location, std::nullopt))
            start = *free;
    }

    copy.name = fmt::format("Player#{}", id);
    copy.transform.location = start;
    copy.transform.rotation = Vec3(glm::degrees(yaw), 0.0f, copy.transform.rotation.z);
    const std::optional<ActorHandle> actor = spawn(copy, true, id);
    if (!actor) return JoinResult{.joined = false, .player_id = id};

    Player joined;
    joined.name = std::string(name);
    joined.actor = *actor;
    joined.respawn_position = start;
    joined.respawn_yaw = yaw;
    players.insert_or_assign(id, std::move(joined));
    return JoinResult{.joined = true, .player_id = id};
}

std::optional<Vec3> World::ground_point(Vec3 point, float reach) const {
    if (!ground) return std::nullopt;
    const grid::GroundHit hit = grid::SolidSet::all(*ground, solids, &solid_grid)
                                    .near(point, ground_point_radius)
                                    .ground_below(point, reach);
    if (!hit.hit) return std::nullopt;
    return Vec3(point.x, hit.height, point.z);
}

std::optional<Vec3> World::find_spawn_point(Vec3 place, std::optional<ActorHandle> ignore) const {
    if (!ground) return std::nullopt;
    const grid::SolidSet all = grid::SolidSet::all(*ground, solids, &solid_grid);
    for (std::size_t ring = 0; ring < spawn_rings; ++ring) {
        const float radius = ring_spacing * static_cast<float>(ring);
        const std::size_t count = ring == 0 ? 1 : 6 * ring;
        const float reach = ring == 0 ? 1.0f : 2.0f;
        const float scale = ring == 0 && ignore ? 0.5f : 1.0f;
        for (std::size_t i = 0; i < count; ++i) {
            const float angle =
                static_cast<float>(i) / static_cast<float>(count) * 2.0f * std::numbers::pi_v<float>;
            const Vec3 candidate(place.x + std::sin(angle) * radius, place.y,
                                 place.z + std::cos(angle) * radius);
            const std::optional<Vec3> grounded = ground_point(candidate, reach);
            if (!grounded) continue;
            const Vec3 chest = *grounded + Vec3(0.0f, headroom_from, 0.0f);
            if (all.raycast(chest, Vec3(0.0f, headroom_from, 0.0f), 1.0f).hit) continue;
            bool blocked = false;
            for (int j = 0; j < 8 && !blocked; ++j) {
                const float a = static_cast<float>(j) * std::numbers::pi_v<float> / 4.0f;
                const Vec3 side(std::sin(a) * side_room * scale, 0.0f, std::cos(a) * side_room * scale);
                blocked = all.raycast(chest, side, 1.0f).hit;
            }
            if (blocked || spot_taken(*grounded, ignore, scale)) continue;
            return *grounded;
        }
    }
    return std::nullopt;
}

bool World::spot_taken(Vec3 point, std::optional<ActorHandle> ignore, float scale) const {
    std::vector<Solid> shapes;
    for (const Actor& actor : actors.actors()) {
        if (actor.gone || actor.seat) continue;
        if (ignore && ActorHandle{actor.index, actor.generation} == *ignore) continue;
        const Mat4 fallback = actor.object < objects.size() ? objects[actor.object].placement : Mat4(1.0f);
        const Vec3 at = Actor::motion(actor.modules, 1.0f, fallback).position;
        const float across = glm::length(Vec2(at.x - point.x, at.z - point.z));
        if (across < taken_distance * scale && std::abs(at.y - point.y) < taken_height) return true;
        shapes.clear();
        modules::body_shapes(actor.modules, shapes);
        for (const Solid& shape : shapes) {
            if (shape.sphere_contact(point + Vec3(0.0f, headroom_from, 0.0f), side_room * scale).hit)
                return true;
        }
    }
    return false;
}

std::vector<std::uint32_t> World::players_in(std::uint32_t actor_index) const {
    std::vector<std::uint32_t> ids;
    const std::vector<Actor>& list = actors.actors();
    for (const auto& [id, record] : players) {
        const std::uint32_t index = record.actor.index;
        if (index >= list.size() || list[index].gone || list[index].generation != record.actor.generation)
            continue;
        if (index == actor_index || (list[index].seat && list[index].seat->vehicle.index == actor_index)) {
            ids.push_back(id);
        }
    }
    return ids;
}

std::vector<std::uint32_t> World::party_actors(std::uint32_t actor_index, std::uint32_t generation) const {
    if (actors.get(ActorHandle{actor_index, generation}) == nullptr) return {};
    return party_actors(actor_index, generation, players_in(actor_index));
}

std::vector<std::uint32_t> World::party_actors(std::uint32_t actor_index, std::uint32_t generation,
                                               const std::vector<std::uint32_t>& own) const {
    std::vector<std::uint32_t> result;
    const std::vector<Actor>& list = actors.actors();
    if (actors.get(ActorHandle{actor_index, generation}) == nullptr) return result;
    const auto add = [&](std::uint32_t index) {
        if (index != actor_index) result.push_back(index);
    };
    if (is_copy()) {
        if (own.empty() || copy_part.party_roster.empty()) return result;
        for (const Actor& actor : list) {
            if (actor.gone) continue;
            const std::optional<std::string> name = actor_name(actor.index);
            if (!name) continue;
            const bool member = std::any_of(copy_part.party_roster.begin(), copy_part.party_roster.end(),
                                            [&](const PartyMember& m) { return m.name == *name; });
            if (!member) continue;
            add(actor.index);
            if (actor.seat) add(actor.seat->vehicle.index);
        }
        return result;
    }
    std::vector<std::uint64_t> parties;
    for (const std::uint32_t id : own) {
        if (const Player* p = player(id); p != nullptr && p->party != 0) parties.push_back(p->party);
    }
    if (parties.empty()) return result;
    for (const auto& [id, record] : players) {
        if (std::find(parties.begin(), parties.end(), record.party) == parties.end()) continue;
        const Actor* actor = actors.get(record.actor);
        if (actor == nullptr) continue;
        add(actor->index);
        if (actor->seat) add(actor->seat->vehicle.index);
    }
    return result;
}

std::optional<std::string> World::actor_name(std::uint32_t actor_index) const {
    const std::vector<Actor>& list = actors.actors();
    if (actor_index >= list.size() || list[actor_index].object >= objects.size()) return std::nullopt;
    const auto found = names.find(objects[list[actor_index].object].net_id);
    if (found == names.end()) return std::nullopt;
    return found->second;
}

std::optional<std::pair<float, std::string>> World::ray_hit_named_actor(Vec3 origin, Vec3 direction,
                                                                        float length,
                                                                        std::uint32_t actor_index) const {
    const std::optional<std::string> name = actor_name(actor_index);
    if (!name) return std::nullopt;
    const Actor& actor = actors.actors()[actor_index];

    std::vector<Solid> shapes;
    for (const ActorModule& module : actor.modules) {
        if (module.module->hit_shapes(shapes)) break;
        shapes.clear();
    }
    std::optional<float> nearest;
    for (const Solid& shape : shapes) {
        const RayHit hit = shape.raycast(origin, direction, length, false);
        if (hit.hit && (!nearest || hit.distance < *nearest)) nearest = hit.distance;
    }
    if (nearest) return std::pair{*nearest, *name};

    if (actor.seat) return std::nullopt;
    const std::optional<TargetShape> target = modules::target_shape(actor.modules, 1.0f);
    if (!target) return std::nullopt;
    const Vec3 extent = target->half_extents + Vec3(target_box_margin);
    const std::optional<float> entry = items::ray_box(origin - target->centre, direction, -extent, extent);
    if (entry && *entry <= length) return std::pair{*entry, *name};
    return std::nullopt;
}

std::optional<std::pair<float, std::string>> NamedActors::next() {
    const std::vector<Actor>& list = world_.actors.actors();
    while (at_ < list.size()) {
        const Actor& actor = list[at_++];
        if (actor.gone || actor.hidden) continue;
        const std::optional<std::string> name = world_.actor_name(actor.index);
        if (!name) continue;
        const bool in_party =
            std::any_of(world_.copy_part.party_roster.begin(), world_.copy_part.party_roster.end(),
                        [&](const PartyMember& m) { return m.name == *name; });
        if (in_party) continue;
        const Mat4 fallback =
            actor.object < world_.objects.size() ? world_.objects[actor.object].placement : Mat4(1.0f);
        const Vec3 at = Actor::motion(actor.modules, 1.0f, fallback).position;
        return std::pair{glm::length(at - viewer_), *name};
    }
    return std::nullopt;
}

namespace names {

bool is_other_actor(const Actor& actor, ActorHandle handle) {
    return !actor.hidden && ActorHandle{actor.index, actor.generation} != handle;
}

}  // namespace names

namespace items {

std::optional<float> ray_box(Vec3 origin, Vec3 direction, Vec3 box_min, Vec3 box_max) {
    float entry = 0.0f;
    float exit = std::numeric_limits<float>::max();
    for (int axis = 0; axis < 3; ++axis) {
        const float d = direction[axis];
        const float o = origin[axis];
        if (std::abs(d) < parallel_limit) {
            if (o < box_min[axis] || o > box_max[axis]) return std::nullopt;
            continue;
        }
        const float t1 = (box_min[axis] - o) / d;
        const float t2 = (box_max[axis] - o) / d;
        entry = std::max(entry, std::min(t1, t2));
        exit = std::min(exit, std::max(t1, t2));
        if (entry > exit) return std::nullopt;
    }
    return entry;
}

}  // namespace items

}  // namespace korvale
