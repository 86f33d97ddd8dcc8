// The world's queries about actors and players.

#include "game/world/world.h"

#include "grid/solid_set.h"

#include <glm/geometric.hpp>

#include <cmath>

namespace korvale {

// Sets up a World from loaded content and answers read-only questions about its objects, actors
// and players. The player queries start from player_actor, or from player_actor_or_vehicle, which
// puts the vehicle in place of a fully seated player. Positions come from actor_motion at the
// world's step fraction, and aim_point shortens one ray in turn by ground, solids and actors. make
// moves its arguments in and leaves the other fields at their defaults, so objects and actors have
// to be added afterwards.
World World::make(ContentIndex content, std::filesystem::path map_path, MapAsset map,
                  std::shared_ptr<const grid::Ground> ground, MeshCache mesh_cache) {
    World world;
    world.content = std::move(content);
    world.map_path = std::move(map_path);
    world.map = std::move(map);
    world.ground = std::move(ground);
    world.mesh_cache = std::move(mesh_cache);
    return world;
}

bool World::object_differs_from_map(std::size_t object_index) const {
    if (object_index >= objects.size()) return false;
    const WorldObject& object = objects[object_index];
    constexpr std::uint8_t stack_only_kind = 2;
    // Tested before gone, so these objects are left out whatever else changed. An item taken whole
    // keeps its stack, so it passes here and is reported as gone below.
    if (object.excluded || (object.kind == stack_only_kind && !object.item_stack)) return false;
    // A runtime object has no map entry to compare with, so existing is enough to differ. The size
    // test also keeps the map lookup at the end in range.
    if (object_index >= map.objects.size() || object_index >= first_runtime_object) return !object.gone;
    if (object.gone) return true;
    for (const Actor& actor : actors.actors()) {
        if (!actor.gone && actor.carried && actor.carried->object == object_index) return true;
    }
    if (object.item_stack != object.placed_stack) return true;
    // An exact comparison without tolerance: the slightest change in any matrix element counts as
    // moved.
    return object.placement != map.objects[object_index].transform.to_mat4();
}

std::vector<ActorHandle> World::live_actor_handles() const {
    std::vector<ActorHandle> handles;
    for (const Actor& actor : actors.actors()) {
        if (!actor.gone) handles.push_back(ActorHandle{actor.index, actor.generation});
    }
    return handles;
}

// The pointer refers into the actor list, so it should not be kept across changes to that list.
const Actor* World::actor_of_object(std::size_t object_index) const {
    for (const Actor& actor : actors.actors()) {
        if (!actor.gone && actor.object == object_index) return &actor;
    }
    return nullptr;
}

std::optional<std::size_t> World::first_player_object(const std::vector<WorldObject>& objects) {
    for (std::size_t i = 0; i < objects.size(); ++i) {
        if (objects[i].is_player_driven()) return i;
    }
    return std::nullopt;
}

std::optional<ActorHandle> World::find_player_actor(const ActorList& actors, std::uint32_t player_id) {
    return actors.find_player(player_id);
}

// Null when the player has no actor. A gone actor can still be returned, so a caller that needs a
// live one must test for it.
const Actor* World::player_actor(std::uint32_t player_id) const {
    const std::optional<ActorHandle> handle = find_player_actor(actors, player_id);
    if (!handle || handle->index >= actors.actors().size()) return nullptr;
    return &actors.actors()[handle->index];
}

std::optional<ActorHandle> World::player_actor_or_vehicle(std::uint32_t player_id) const {
    const Actor* actor = player_actor(player_id);
    if (actor == nullptr) return std::nullopt;
    // While the player is still getting in or out, the stage is not seated and its own actor is
    // the answer.
    if (actor->seat && actor->seat->ride_stage == SeatState::seated) return actor->seat->vehicle;
    return ActorHandle{actor->index, actor->generation};
}

const HeldItem* World::player_viewing(std::uint32_t player_id) const {
    const Actor* actor = player_actor(player_id);
    return actor != nullptr && actor->held_item ? &*actor->held_item : nullptr;
}

MotionSample World::actor_motion(const Actor& actor) const {
    // Used as the placement to fall back on; an object index out of range gives the identity
    // matrix.
    const Mat4 fallback = actor.object < objects.size() ? objects[actor.object].placement : Mat4(1.0f);
    return Actor::motion(actor.modules, step_fraction, fallback);
}

std::optional<Vec3> World::player_view_point(std::uint32_t player_id) const {
    const Actor* actor = player_actor(player_id);
    if (actor == nullptr || !actor->held_item) return std::nullopt;
    // Height is added along y only: a position at y 2 with a view height of 1.5 gives y 3.5.
    return actor_motion(*actor).position + Vec3(0.0f, actor->held_item->view_height, 0.0f);
}

std::optional<MotionSample> World::player_motion(std::uint32_t player_id) const {
    const std::optional<ActorHandle> handle = player_actor_or_vehicle(player_id);
    if (!handle || handle->index >= actors.actors().size()) return std::nullopt;
    return actor_motion(actors.actors()[handle->index]);
}

CameraSettings World::player_camera_settings(std::uint32_t player_id) const {
    const std::optional<ActorHandle> handle = player_actor_or_vehicle(player_id);
    if (!handle || handle->index >= actors.actors().size()) return CameraSettings{};
    const std::uint32_t object = actors.actors()[handle->index].object;
    // The camera is optional on an object, so a vehicle without one gives the default settings,
    // not those of the player's own object.
    if (object >= objects.size() || !objects[object].camera) return CameraSettings{};
    return *objects[object].camera;
}

float World::seat_view_zoom(std::uint32_t player_id) const {
    const Actor* actor = player_actor(player_id);
    if (actor == nullptr || !actor->seat || actor->seat->ride_stage != SeatState::seated ||
        !actor->seat->seat.view) {
        return 1.0f;
    }
    const auto player = players.find(player_id);
    if (player == players.end()) return 1.0f;
    // These are the inputs still waiting for a step, so the zoom follows the aim key without
    // waiting for that step.
    const std::optional<Controls>& controls = player->second.pending_input.controls;
    if (!controls || controls->aim == 0) return 1.0f;
    // Written so that a zoom that is not a number gives 1 as well.
    const float zoom = actor->seat->seat.zoom;
    return zoom > 1.0f ? zoom : 1.0f;
}

std::vector<std::uint64_t> World::held_actor_indices(const ActorList& actors, ActorHandle handle) {
    std::vector<std::uint64_t> indices;
    const Actor* actor = actors.get(handle);
    if (actor == nullptr) return indices;
    for (const std::optional<ActorHandle>& occupant : actor->occupants) {
        // Empty seats are skipped, so positions in the result are not seat numbers: occupants 5,
        // none, 9 give 5, 9.
        if (occupant) indices.push_back(occupant->index);
    }
    return indices;
}

}  // namespace korvale

namespace korvale {

namespace {

constexpr float aim_range = 1000.0f;  // metres

}  // namespace

std::optional<Vec3> World::aim_point(std::uint32_t player_id, Vec3 origin, Vec3 direction) const {
    // Normalising a zero vector would divide by zero, so it is turned away first.
    if (direction == Vec3(0.0f)) return std::nullopt;
    const std::optional<ActorHandle> own = player_actor_or_vehicle(player_id);
    if (!own) return std::nullopt;
    const Vec3 dir = glm::normalize(direction);
    // A direction too short to normalise in f32, or one that is not a number, points nowhere.
    if (!std::isfinite(dir.x) || !std::isfinite(dir.y) || !std::isfinite(dir.z)) return std::nullopt;

    // The nearest hit so far. With ground at 120 m and an actor at 80 m it goes from 1000 to 120
    // to 80, and the point lies 80 m out.
    float reach = aim_range;
    if (ground) {
        const RayHit hit = grid::SolidSet::all(*ground, solids, &solid_grid).raycast(origin, dir, aim_range);
        if (hit.hit) reach = hit.distance;
    } else {
        // Without a ground the static solids still stop the ray.
        for (const Solid& solid : solids) {
            // Casting only as far as the current reach means a later solid can shorten the ray but
            // not lengthen it, so their order does not matter.
            const RayHit hit = solid.raycast(origin, dir, reach, false);
            if (hit.hit) reach = hit.distance;
        }
    }
    // When the player is seated, own is the vehicle, so its occupants, the player among them, must
    // be excluded separately.
    const std::vector<std::uint64_t> riders = held_actor_indices(actors, *own);
    const grid::ActorHit hit = actor_solids.raycast(origin, dir, reach, {}, riders, own->index);
    if (hit.kind != grid::ActorHitKind::none) reach = hit.distance;
    // dir has unit length, so reach is a distance in metres along it.
    return origin + dir * reach;
}

}  // namespace korvale
