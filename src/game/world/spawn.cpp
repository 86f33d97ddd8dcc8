// Spawning actors into a running world and taking them out again.

#include "assets/class_asset.h"
#include "game/meshes/index_content_host.h"
#include "game/world/world.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

namespace korvale {

namespace {

bool names_actor(const std::optional<ActorHandle>& reference, ActorHandle handle) {
    return reference && *reference == handle;
}

}  // namespace

std::optional<std::size_t> World::find_object(net_state::NetId net_id) const {
    for (std::size_t i = 0; i < objects.size(); ++i) {
        if (objects[i].net_id == net_id && !objects[i].gone) return i;
    }
    return std::nullopt;
}

std::optional<ActorHandle> World::spawn(const MapObject& object, bool player_input, std::uint32_t player_id) {
    const auto print = [&](const std::string& problem) {
        std::fprintf(stderr, "spawning %s: %s\n", object.name.c_str(), problem.c_str());
    };
    Result<ResolvedClass> resolved = assets::resolve_object(content.classes, object, catalogue());
    if (!resolved.ok()) {
        print(resolved.error());
        return std::nullopt;
    }

    MapObject named = object;
    const bool name_taken = std::any_of(objects.begin(), objects.end(), [&](const WorldObject& o) {
        return !o.gone && o.name == object.name;
    });
    if (name_taken) named.name = fmt::format("{}#{}", object.name, actors.generation_counter() + 1);

    // A runtime object's static collider does not join the world's solids: the solid grid is built
    // over the map's alone.
    std::vector<Solid> scratch_solids;
    std::vector<std::string> problems;
    WorldObject built = WorldObject::from_class(*this, named, *resolved, scratch_solids, problems,
                                                code_registry(), catalogue());
    for (const std::string& problem : problems) print(problem);
    problems.clear();
    if (built.module_specs.empty() && std::holds_alternative<driver_spec::NoDriverSlot>(built.driver)) {
        print(fmt::format("{} has no modules that run nor a driver", object.class_name));
        return std::nullopt;
    }
    built.net_id = next_runtime_net_id++;

    std::vector<Actor>& list = actors.actors();
    // A gone record's object must itself be gone: a reload that dropped the runtime objects leaves
    // gone records whose object index may since name the object of a live actor.
    const auto reusable = std::find_if(list.begin(), list.end(), [&](const Actor& actor) {
        return actor.gone && actor.object >= first_runtime_object && actor.object < objects.size() &&
               objects[actor.object].gone;
    });
    IndexContentHost host(content, mesh_cache, problems);
    ActorHandle handle;
    if (reusable == list.end()) {
        const auto object_index = static_cast<std::uint32_t>(objects.size());
        objects.push_back(std::move(built));
        Actor actor =
            Actor::from_world_object(objects.back(), object_index, named.name, named.transform, player_input,
                                     player_id, ground.get(), host, code_registry(), problems, &solids,
                                     &solid_grid);
        if (std::optional<AiDriver> ai = ai_driver_for(object_index)) actor.driver = std::move(*ai);
        handle = actors.push(std::move(actor));
    } else {
        const std::uint32_t slot = reusable->index;
        const std::uint32_t object_index = reusable->object;
        objects[object_index] = std::move(built);
        Actor actor =
            Actor::from_world_object(objects[object_index], object_index, named.name, named.transform,
                                     player_input, player_id, ground.get(), host, code_registry(), problems,
                                     &solids, &solid_grid);
        if (std::optional<AiDriver> ai = ai_driver_for(object_index)) actor.driver = std::move(*ai);
        handle = actors.replace(slot, std::move(actor));
    }
    for (const std::string& problem : problems) print(problem);

    fill_start_inventories(handle.index);
    std::vector<std::string> missing;
    report_missing_particle_effects(missing);
    for (const std::string& line : missing) std::fprintf(stderr, "%s\n", line.c_str());
    return handle;
}

void World::despawn(ActorHandle handle) {
    if (!handle.is_valid(actors)) return;
    std::vector<Actor>& list = actors.actors();
    const std::uint32_t i = handle.index;

    // Out of its own seat.
    if (list[i].seat) {
        const SeatState seat = *list[i].seat;
        list[i].seat.reset();
        if (Actor* vehicle = actors.get(seat.vehicle)) {
            vehicle->set_seat_occupant(seat.seat_index, std::nullopt);
            if (seat.seat_index == 0 && seat.ride_stage == ride_stage::seated)
                vehicle->driver = std::monostate{};
        }
    }

    // Its riders out, the driver with its controller back.
    const std::vector<std::optional<ActorHandle>> occupants = list[i].occupants;
    for (std::size_t s = 0; s < occupants.size(); ++s) {
        if (!occupants[s] || !occupants[s]->is_valid(actors)) continue;
        const std::uint32_t rider = occupants[s]->index;
        if (s == 0 && std::holds_alternative<std::monostate>(list[rider].driver)) {
            list[rider].driver = std::move(list[i].driver);
            list[i].driver = std::monostate{};
        }
        unseat(rider);
    }
    list[i].occupants.clear();

    // What it carried is set on the ground; towing and every reference to it are cleared.
    let_go(i);
    for (Actor& other : list) {
        if (names_actor(other.towed_by, handle)) other.towed_by.reset();
        if (other.last_hit && other.last_hit->attacker == handle) other.last_hit.reset();
        std::erase_if(other.threats, [&](const ThreatEntry& entry) { return entry.attacker == handle; });
    }
    forget_actor_in_players(handle);

    const std::uint32_t object = list[i].object;
    if (object < objects.size()) objects[object].gone = true;
    Actor empty;
    empty.object = object;
    empty.index = i;
    empty.generation = handle.generation;
    empty.gone = true;
    list[i] = std::move(empty);
}

void World::forget_actor_in_players(ActorHandle handle) {
    for (auto& [id, record] : players) {
        PlayerAim& aim = record.aim;
        if (aim.soft_lock && aim.soft_lock->target == handle) aim.soft_lock.reset();
        if (names_actor(aim.lockout_target, handle)) aim.lockout_target.reset();
        std::erase(aim.seen_last_step, handle);
    }
}

void World::remove_player(std::uint32_t player_id) {
    const auto found = players.find(player_id);
    if (found == players.end()) return;
    despawn(found->second.actor);
    players.erase(player_id);
}

const Player* World::player(std::uint32_t player_id) const {
    const auto found = players.find(player_id);
    return found == players.end() ? nullptr : &found->second;
}

Player* World::player(std::uint32_t player_id) {
    const auto found = players.find(player_id);
    return found == players.end() ? nullptr : &found->second;
}

}  // namespace korvale
