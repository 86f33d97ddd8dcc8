// The restock pass: items back in their places or gone, groups of map actors started again.

#include "game/restock/restock.h"

#include "code/params.h"
#include "game/meshes/index_content_host.h"
#include "game/world/sight.h"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cstdio>

namespace korvale::restock {

namespace {

Vec3 map_location(const World& world, std::size_t object_index) {
    return object_index < world.map.objects.size() ? world.map.objects[object_index].transform.location
                                                   : Vec3(world.objects[object_index].placement[3]);
}

bool anyone_within(const std::vector<Vec3>& positions, Vec3 place, float distance) {
    return std::any_of(positions.begin(), positions.end(),
                       [&](const Vec3& p) { return glm::length(p - place) <= distance; });
}

// --- items ---

bool is_item_candidate(const World& world, std::size_t i) {
    const WorldObject& object = world.objects[i];
    if (i < world.first_runtime_object) {
        return object.placed_stack && (object.gone || object.item_stack != object.placed_stack);
    }
    return !object.gone && object.item_stack.has_value();
}

// Whether a thing at `place` that has waited `waited` may be restocked as the players see it.
bool may_restock_item(const World& world, Vec3 place, float radius, double waited,
                      const std::vector<Vec3>& positions) {
    const float range = sight::sight_range(world.map.environment);
    for (const std::uint32_t id : world.player_ids()) {
        const std::optional<PlayerView> view = sight::player_view(world, id);
        if (!view || !sight::can_see(*view, place, radius, range)) continue;
        const std::optional<float> room = seen_room(waited);
        return room && !anyone_within(positions, place, *room);
    }
    return true;
}

void restock_items(World& world, double clock) {
    std::map<net_state::NetId, double> waiting = std::exchange(world.host_part.restock_items, {});
    const std::vector<Vec3> positions = world.player_positions();
    for (std::size_t i = 0; i < world.objects.size(); ++i) {
        if (!is_item_candidate(world, i)) continue;
        WorldObject& object = world.objects[i];
        const bool map_object = i < world.first_runtime_object;
        double since = clock;
        if (const auto timer = waiting.find(object.net_id); timer != waiting.end()) {
            since = timer->second;
            waiting.erase(timer);
        }
        const Vec3 place = map_object ? map_location(world, i) : Vec3(object.placement[3]);
        const float radius = glm::length(object.bounds_max - object.bounds_min);
        const double waited = clock - since;
        const bool due = waited >= (map_object ? map_item_wait : dropped_item_wait);
        if (!due || !may_restock_item(world, place, radius, waited, positions)) {
            world.host_part.restock_items[object.net_id] = since;
            continue;
        }
        if (!map_object) {
            object.gone = true;
            continue;
        }
        if (i < world.map.objects.size()) object.placement = world.map.objects[i].transform.to_mat4();
        object.gone = false;
        object.item_stack = object.placed_stack;
    }
}

// --- groups ---

struct Group {
    std::vector<std::uint32_t> members = {};  // actor indices, in list order
    std::uint64_t key = 0;                    // the first member's object index
};

std::vector<Group> map_actor_groups(const World& world) {
    std::vector<std::uint32_t> map_actors;
    for (const Actor& actor : world.actors.actors()) {
        // Only objects the map placed; the map's list is the one their placements come back from.
        if (!actor.gone && actor.object < world.first_runtime_object && actor.object < world.map.objects.size()) {
            map_actors.push_back(actor.index);
        }
    }
    std::map<std::string, std::size_t> names;
    for (std::size_t k = 0; k < map_actors.size(); ++k) {
        names[world.objects[world.actors.actors()[map_actors[k]].object].name] = k;
    }
    std::vector<std::size_t> label(map_actors.size());
    for (std::size_t k = 0; k < label.size(); ++k) label[k] = k;
    const std::vector<std::pair<std::size_t, std::size_t>> links = group_links(world, map_actors, names);
    for (bool changed = true; changed;) {
        changed = false;
        for (const auto& [a, b] : links) {
            const std::size_t low = std::min(label[a], label[b]);
            if (label[a] != low || label[b] != low) {
                label[a] = label[b] = low;
                changed = true;
            }
        }
    }
    std::map<std::size_t, Group> by_label;
    for (std::size_t k = 0; k < map_actors.size(); ++k) by_label[label[k]].members.push_back(map_actors[k]);
    std::vector<Group> groups;
    for (auto& [l, group] : by_label) {
        group.key = world.actors.actors()[group.members.front()].object;
        groups.push_back(std::move(group));
    }
    std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.key < b.key; });
    return groups;
}

bool group_seen_may_respawn(const World& world, const Group& group, double down) {
    for (const std::uint32_t m : group.members) {
        const Actor& actor = world.actors.actors()[m];
        const WorldObject& object = world.objects[actor.object];
        SightSphere at_start = sight::actor_sphere(actor, object);
        at_start.centre += map_location(world, actor.object) - world.actor_motion_at(actor, 1.0f).position;
        for (const std::uint32_t id : world.player_ids()) {
            if (!sight::can_see_actor(world, id, actor) && !sight::can_see_sphere(world, id, actor, at_start)) continue;
            const std::optional<float> room = seen_room(down);
            return room && nobody_near(world, *room, group.members);
        }
    }
    return true;
}

void respawn_group(World& world, const Group& group, std::vector<std::string>& problems) {
    world.host_part.restock_groups.erase(group.key);
    std::vector<std::uint64_t> objects;
    for (const std::uint32_t m : group.members) {
        std::vector<Actor>& list = world.actors.actors();
        const ActorHandle handle{list[m].index, list[m].generation};
        for (const std::optional<ActorHandle>& rider : std::vector(list[m].occupants)) {
            if (rider && rider->is_valid(world.actors)) world.unseat(rider->index);
        }
        if (list[m].seat) world.unseat(m);
        if (list[m].carried) {
            const std::uint32_t carried = list[m].carried->object;
            list[m].carried.reset();
            world.settle_on_ground(carried);
        }
        for (Actor& other : list) {
            if (other.towed_by == handle) other.towed_by.reset();
        }
        world.forget_actor_in_players(handle);

        const std::uint32_t object_index = list[m].object;
        WorldObject& object = world.objects[object_index];
        const MapObject& placed = world.map.objects[object_index];
        object.placement = placed.transform.to_mat4();
        object.gone = false;
        IndexContentHost host(world.content, world.mesh_cache, problems);
        Actor fresh = Actor::from_world_object(object, object_index, placed.name, placed.transform, false, 0,
                                               world.ground.get(), host, world.code_registry(), problems,
                                               &world.solids, &world.solid_grid);
        fresh.index = handle.index;
        fresh.generation = handle.generation;
        list[m] = std::move(fresh);
        world.fill_start_inventories(m);
        objects.push_back(object_index);
    }
    world.attach_towed(objects, problems);
    world.seat_riders(objects);
}

void restock_groups(World& world, double clock) {
    std::vector<std::string> problems;
    for (const Group& group : map_actor_groups(world)) {
        const std::vector<Actor>& list = world.actors.actors();
        const bool has_player = std::any_of(group.members.begin(), group.members.end(), [&](std::uint32_t m) {
            return !world.players_in(m).empty() || held_by_quest(world, list[m]);
        });
        const bool any_down = std::any_of(group.members.begin(), group.members.end(),
                                          [&](std::uint32_t m) { return list[m].any_module_down(); });
        if (has_player || !any_down) {
            world.host_part.restock_groups.erase(group.key);
            continue;
        }
        const double since = world.host_part.restock_groups.try_emplace(group.key, clock).first->second;
        const double down = clock - since;
        const bool has_vehicle = std::any_of(
            group.members.begin(), group.members.end(),
            [&](std::uint32_t m) { return world.host_part.vehicle_objects.contains(list[m].object); });
        bool respawn = false;
        if (has_vehicle) {
            respawn = down >= vehicle_group_wait && nobody_near(world, vehicle_group_room, group.members);
        } else if (down >= group_wait) {
            respawn = group_seen_may_respawn(world, group, down);
        }
        if (respawn) respawn_group(world, group, problems);
    }
    for (const std::string& line : problems) std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace

std::optional<float> seen_room(double waited) {
    for (const DistanceRow& row : distance_table) {
        if (waited >= row.wait) return row.room;
    }
    return std::nullopt;
}

void pass(World& world) {
    if (!world.is_host()) return;
    const double clock = world.shared_values.clock;
    if (clock < world.host_part.last_restock + pass_period) return;
    world.host_part.last_restock = clock;
    restock_items(world, clock);
    for (const std::uint64_t object : vehicle_objects(world)) world.host_part.vehicle_objects.insert(object);
    restock_groups(world, clock);
}

bool held_by_quest(const World& world, const Actor& actor) {
    const std::string& name = world.objects[actor.object].name;
    return !name.empty() && world.shared_values.values.get(name + ".held") >= 0.5f;
}

bool nobody_near(const World& world, float distance, const std::vector<std::uint32_t>& members) {
    const std::vector<Vec3> positions = world.player_positions();
    for (const std::uint32_t m : members) {
        const Actor& actor = world.actors.actors()[m];
        if (anyone_within(positions, map_location(world, actor.object), distance)) return false;
        if (anyone_within(positions, world.actor_motion_at(actor, 1.0f).position, distance)) return false;
    }
    return true;
}

std::vector<std::uint64_t> vehicle_objects(const World& world) {
    std::vector<std::uint64_t> out;
    LiveActors live(world.actors);
    while (const Actor* actor = live.next()) {
        if (!actor->seats().empty() || modules::kingpin(actor->modules) || modules::tow_point(actor->modules)) {
            out.push_back(actor->object);
        }
    }
    return out;
}

std::vector<std::pair<std::size_t, std::size_t>> group_links(const World& world,
                                                              const std::vector<std::uint32_t>& map_actors,
                                                              const std::map<std::string, std::size_t>& names) {
    std::vector<std::pair<std::size_t, std::size_t>> links;
    for (std::size_t k = 0; k < map_actors.size(); ++k) {
        const Actor& actor = world.actors.actors()[map_actors[k]];
        std::string leader = {};
        if (const auto* ai = std::get_if<AiDriver>(&actor.driver); ai != nullptr && ai->behaviour) {
            if (const auto* spec = std::get_if<driver_spec::AiController>(&world.objects[actor.object].driver)) {
                leader = ai->behaviour->leader(ClassFields(spec->fields)).value_or("");
            }
        }
        const MapObject* placed = actor.object < world.map.objects.size() ? &world.map.objects[actor.object] : nullptr;
        const std::string towed_by = placed != nullptr ? placed->towed_by : std::string();
        const std::string rides_in = placed != nullptr ? placed->rides_in : std::string();
        for (const std::string* name : {&towed_by, &rides_in, static_cast<const std::string*>(&leader)}) {
            // An empty name would join every actor whose object has no name.
            if (name->empty()) continue;
            if (const auto found = names.find(*name); found != names.end()) links.emplace_back(k, found->second);
        }
    }
    return links;
}

}  // namespace korvale::restock
