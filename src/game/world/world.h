#pragma once
// A world: one simulated game world.
//
// A host keeps one for the game it runs; every client keeps a copy that snapshots feed; a local game
// keeps both in one process. The world holds a `WorldObject` for every placed or spawned object and
// an `Actor` for every object that has something to run. It belongs to the thread that runs its game;
// nothing here locks. What is shared between the worlds of one process (the item catalogue, and the
// ground and loaded meshes) is read-only.
//
// The fields are grouped by role. Each later part of the simulation adds its own fields to the group
// it belongs to; a new world has every field at the value given here.

#include "assets/content_index.h"
#include "assets/map_asset.h"
#include "code/content_code.h"
#include "code/values.h"
#include "game/meshes/mesh_cache.h"
#include "game/world/player.h"
#include "game/world/actor.h"
#include "game/world/item_catalogue.h"
#include "game/world/world_object.h"
#include "grid/actor_solids.h"
#include "grid/ground.h"
#include "grid/solid_grid.h"
#include "net_state/net_id.h"
#include "physics/solid.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvale {

struct World {
    // --- content and map ---
    ContentIndex content = {};                  // a copy of the content scan's result
    std::filesystem::path map_path = {};        // the loaded map file
    MapAsset map = {};                          // its objects are the first world objects, index for index
    MeshCache mesh_cache = {};                  // objects and actors keep slot numbers into it
    std::shared_ptr<const Ground> ground = {};  // the map's ground; none before a map is loaded
    std::shared_ptr<const ItemCatalogue> item_catalogue = std::make_shared<const ItemCatalogue>();

    // --- objects ---
    std::vector<WorldObject> objects = {};   // the map's own first, in map order, then runtime spawns
    std::uint64_t first_runtime_object = 0;  // the number of map objects
    std::vector<Solid> solids = {};          // the static colliders of objects with a Physics module
    SolidGrid solid_grid = {};               // built over exactly `solids`
    std::vector<MarkerSpot> markers = {};    // of every map object with a Marker module, in object order

    // --- actors ---
    ActorList actors = {};
    ActorSolids actor_solids = {};  // the hit shapes of all actors at the current step

    // --- players ---
    std::map<std::uint32_t, Player> players = {};      // by player id, so in joining order
    std::uint64_t last_player_id = 0;                  // a map start does not reset it
    NetId next_runtime_net_id = first_spawned_net_id;  // a map start does not reset it
    std::map<NetId, std::string> names = {};           // display names the host gives objects

    // --- shared state and script ---
    SharedValues shared_values = {};
    std::unique_ptr<MapScript> map_script = {};  // none when the map names none or the code has none

    // --- stepping ---
    float step_accumulator = 0.0f;                 // seconds not yet stepped
    float step_fraction = 1.0f;                    // 0..1 between the last two steps
    float sixty_hertz_accumulator = 1.0f / 60.0f;  // seconds; the 60-per-second work runs on the first step
    float rewind_window = 0.2f;                    // seconds
    float history_period = 1.0f / 60.0f;           // seconds
    std::uint32_t map_start_count = 0;
    std::uint32_t drop_counter = 0;  // items dropped since the map started

    // --- roles ---
    bool hosted = true;        // makes the players' object's actor itself at map start
    bool client_copy = false;  // fed by snapshots; the step skips the host's work
    bool host_world = false;   // a host took it

    // A new world for a loaded map: no objects, solids, markers, actors or players, an empty item
    // catalogue and solid grid, every other field at its start value above.
    static World make(ContentIndex content, std::filesystem::path map_path, MapAsset map,
                      std::shared_ptr<const Ground> ground, MeshCache mesh_cache);

    // The slot of the named mesh in the mesh cache, loading it from the content on first use; a
    // problem met is appended to `problems`, and the slot is then 0.
    std::uint32_t load_mesh(std::string_view name, std::uint32_t variant, std::vector<std::string>& problems);

    // Whether clients are told of world object `object_index`, taken as one without an actor: never
    // an excluded object or one of kind 2 without an item stack; a runtime object unless it is gone;
    // a map object that is gone, that a live actor carries, whose item stack is not the one the map
    // placed, or whose placement is not its map entry's. False for an index past the objects.
    bool object_differs_from_map(std::size_t object_index) const;

    // Every actor that is not gone, in list order.
    std::vector<ActorHandle> live_actor_handles() const;
    // The first object whose driver is a player controller.
    static std::optional<std::size_t> first_player_object(const std::vector<WorldObject>& objects);
    // The first actor in list order driven by that player, gone or not.
    static std::optional<ActorHandle> find_player_actor(const ActorList& actors, std::uint32_t player_id);
    const Actor* player_actor(std::uint32_t player_id) const;
    // The player's actor, or the vehicle it sits in once seated.
    std::optional<ActorHandle> player_actor_or_vehicle(std::uint32_t player_id) const;
    // The held item of the player's actor.
    const HeldItem* player_viewing(std::uint32_t player_id) const;
    // While the player's own actor looks through an item: its position at the step fraction raised by
    // the item's view height.
    std::optional<Vec3> player_view_point(std::uint32_t player_id) const;
    // The motion of the player's actor or vehicle at the step fraction.
    std::optional<MotionSample> player_motion(std::uint32_t player_id) const;
    // The camera of the object behind the player's actor or vehicle, else the default camera.
    CameraSettings player_camera_settings(std::uint32_t player_id) const;
    // The view zoom of a seated player: max(the seat's zoom, 1) while the player's actor sits fully in
    // a seat that has a view and the player's pending controls hold the aim key; 1 otherwise.
    float seat_view_zoom(std::uint32_t player_id) const;
    // For a valid handle, the actor index of every present occupant entry, in order.
    static std::vector<std::uint64_t> held_actor_indices(const ActorList& actors, ActorHandle handle);
    // Where the crosshair ray from `origin` along `direction` first meets the ground, a static solid
    // or another actor's hit shape, within 1000 m (the far point when nothing is hit). The player's
    // actor or vehicle and those riding it are never hit. None for a zero direction or a player
    // without an actor.
    std::optional<Vec3> aim_point(std::uint32_t player_id, Vec3 origin, Vec3 direction) const;

private:
    // The motion of an actor at the step fraction, its object's placement the fallback.
    MotionSample actor_motion(const Actor& actor) const;
};

}  // namespace korvale
