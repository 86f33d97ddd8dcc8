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
#include "base/result.h"
#include "code/content_code.h"
#include "code/values.h"
#include "game/meshes/mesh_cache.h"
#include "game/world/actor.h"
#include "game/world/copy_part.h"
#include "game/world/host_part.h"
#include "game/world/item_catalogue.h"
#include "game/world/player.h"
#include "game/world/quest_state.h"
#include "game/world/rewind.h"
#include "game/world/step.h"
#include "game/world/world_object.h"
#include "grid/actor_solids.h"
#include "grid/ground.h"
#include "grid/solid_grid.h"
#include "mesh_asset/mesh_data.h"
#include "net_state/net_id.h"
#include "physics/solid.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace korvale {

class CodeRegistry;
class ModuleCatalogue;

// The two name lists of `World::used_content_names`.
struct UsedContentNames {
    std::vector<std::string> classes = {};  // the content's class files the map needs, in name order
    std::vector<std::string> items = {};    // the catalogue's classes among them, in name order
};

// What `World::nearest_target` answers: the nearest thing an actor can act on.
namespace interact {
// A character driven by an AI to talk to.
struct Talk {
    ActorHandle actor = {};
    float distance = 0.0f;  // m
};
// A free seat of a vehicle to board.
struct Board {
    Seat seat = {};  // a copy of the vehicle's seat record
    ActorHandle vehicle = {};
    std::uint64_t seat_index = 0;
    float distance = 0.0f;  // m, from the seat's point
};
// An actor with a module that offers an interact prompt.
struct Prompt {
    ActorHandle actor = {};
    float distance = 0.0f;  // m, from the prompt's point
};
}  // namespace interact
using InteractTarget = std::variant<interact::Talk, interact::Board, interact::Prompt>;

// What `World::take_prompt` answers: the take key puts down what the actor carries, or carries the
// object there.
struct TakePrompt {
    Vec3 point{0.0f};  // over the top of the object's box
    bool put_down = false;
};

// What `World::add_player` answers: whether the player joined, and the id it used.
struct JoinResult {
    bool joined = false;
    std::uint32_t player_id = 0;
};

// Who keeps a world, which decides the work its step does and whether a map start makes player 0's
// actor. A host or a world alone is the authority and does the host's work (its `HostPart`); a
// client's copy is fed by snapshots and queues what its own player asks for (its `CopyPart`).
enum class WorldRole : std::uint8_t {
    alone,               // no host took it (a world being loaded, a tool's, a test's); makes player 0
    host_with_player_0,  // a host's that makes player 0 at map start, for the player of its own process
    host,                // a host's that every player joins; its map start makes no player's actor
    local_copy,          // a client's copy of a host in its own process; makes player 0 like its host
    remote_copy,         // a client's copy over a line; the host makes its player's actor
};

struct World {
    // --- content and map ---
    ContentIndex content = {};                  // a copy of the content scan's result
    std::filesystem::path map_path = {};        // the loaded map file
    MapAsset map = {};                          // its objects are the first world objects, index for index
    MeshCache mesh_cache = {};                  // objects and actors keep slot numbers into it
    std::shared_ptr<const grid::Ground> ground = {};  // the map's ground; none before a map is loaded
    std::shared_ptr<const ItemCatalogue> item_catalogue = std::make_shared<const ItemCatalogue>();
    // The content code the world builds with; null: the process-wide registry and module catalogue.
    const CodeRegistry* registry = nullptr;
    const ModuleCatalogue* module_catalogue = nullptr;

    // --- objects ---
    std::vector<WorldObject> objects = {};   // the map's own first, in map order, then runtime spawns
    std::uint64_t first_runtime_object = 0;  // the number of map objects
    std::vector<Solid> solids = {};          // the static colliders of objects with a Physics module
    grid::SolidGrid solid_grid = {};         // built over exactly `solids`
    std::vector<MarkerSpot> markers = {};    // of every map object with a Marker module, in object order

    // --- actors ---
    ActorList actors = {};
    grid::ActorSolids actor_solids = {};  // the hit shapes of all actors at the current step

    // --- players ---
    std::map<std::uint32_t, Player> players = {};      // by player id, so in joining order
    std::uint64_t last_player_id = 0;                  // a map start does not reset it
    net_state::NetId next_runtime_net_id = net_state::first_spawned_net_id;  // a map start does not reset it
    std::map<net_state::NetId, std::string> names = {};  // display names the host gives objects

    // --- shared state and script ---
    SharedValues shared_values = {};
    SharedAiState shared_ai_state = {};          // every AI behaviour's to read and write; a map start empties it
    std::unique_ptr<MapScript> map_script = {};  // none when the map names none or the code has none

    // --- stepping ---
    float step_accumulator = 0.0f;                 // seconds not yet stepped
    float step_fraction = 1.0f;                    // 0..1 between the last two steps
    float housekeeping_clock = 1.0f / 60.0f;  // seconds; the 60-per-second work runs on the first step
    float rewind_window = 0.2f;                    // seconds
    std::int64_t time_offset = 0;  // seconds added to the host's calendar clock (quests' days and weeks)
    float history_period = 1.0f / 60.0f;           // seconds
    std::uint32_t map_start_count = 0;
    std::uint32_t drop_counter = 0;  // items dropped since the map started

    // --- quests (quest_state.h) ---
    WorldQuests quests = {};

    // --- the role and its own parts ---
    WorldRole role = WorldRole::alone;
    HostPart host_part = {};  // the authority's; empty on a client's copy
    CopyPart copy_part = {};  // a client's copy's; empty on every other world

    // --- the actor step (step.h) ---
    Timings timings = {};
    std::vector<Controls> step_controls = {};  // this step's controls, by actor index; kept until the next
    std::map<std::uint32_t, PendingInput> taken_inputs = {};  // from the step's start to its end
    std::vector<world::Happening> happenings = {};  // newest last; the newest 2048 are kept
    std::uint32_t damage_serial = 0;                // damage happenings so far (wrapping)
    ActorTables actor_tables = {};
    StepScratch step_scratch = {};

    // --- activity and rewind (activity.cpp, rewind.cpp) ---
    float activity_timer = 0.0f;  // seconds to the next activity refresh; 0: the next housekeeping tick
    // The 64 m cells near a player, (x, z) cell numbers, with the clock time until which each counts
    // as near; a map start empties them.
    std::map<std::pair<std::int32_t, std::int32_t>, double> player_live_cells = {};
    RewindHistory rewind_history = {};

    // A new world for a loaded map: no objects, solids, markers, actors or players, an empty item
    // catalogue and solid grid, every other field at its start value above.
    static World make(ContentIndex content, std::filesystem::path map_path, MapAsset map,
                      std::shared_ptr<const grid::Ground> ground, MeshCache mesh_cache);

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
    // The first actor in list order, not gone, made from world object `object_index`; null when none.
    const Actor* actor_of_object(std::size_t object_index) const;
    // The first object whose driver is a player controller.
    static std::optional<std::size_t> first_player_object(const std::vector<WorldObject>& objects);
    // The first actor in list order driven by that player, gone or not (`ActorList::find_player`).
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

    // The driver of an AI controller object: `AiDriver::make` of its controller, behaviour and
    // fields with the content's behaviour trees and `Actor::ai_seed`; none for any other object.
    std::optional<AiDriver> ai_driver_for(std::uint32_t object_index) const;

    // --- the role ---
    // Fed by snapshots: the step skips the host's work.
    bool is_copy() const { return role == WorldRole::local_copy || role == WorldRole::remote_copy; }
    // A client's copy of a host over a line.
    bool is_remote_copy() const { return role == WorldRole::remote_copy; }
    // A host took it.
    bool is_host() const { return role == WorldRole::host || role == WorldRole::host_with_player_0; }
    // A map start makes the actor of the players' object itself, for player 0.
    bool makes_player_0() const {
        return role == WorldRole::alone || role == WorldRole::host_with_player_0 ||
               role == WorldRole::local_copy;
    }

    // The content code the world builds with.
    const CodeRegistry& code_registry() const;
    const ModuleCatalogue& catalogue() const;

    // --- map load and scene spawning (map_load.cpp) ---
    // Reads the map file, builds its ground, spawns its scene and starts it; answers the ground's
    // drawable mesh for the renderer. A map that does not read changes nothing and gives its text.
    Result<MeshData> load_map(const std::filesystem::path& path);
    // Rebuilds the item catalogue and the map's objects, solids, grid and markers from the world's
    // map and content. Running actors are kept when every one still has its object (same name, same
    // content modules, same kind of driver) at its index; otherwise the map starts again. Fails with
    // "{n} problem(s) in the scene: {first}" when problems were found; the world is rebuilt anyway.
    Status spawn_map_objects();
    // "{object}: no particle effect '{effect}'" for every object not gone whose particle source names
    // an effect the content lacks, in object order.
    void report_missing_particle_effects(std::vector<std::string>& problems) const;
    // The content's class files the map needs and the item classes among them; both empty when the
    // map's content does not gather.
    UsedContentNames used_content_names() const;

    // --- map start (map_start.cpp) ---
    // Starts the loaded map again: drops what play added, makes the actors, player 0 on a hosted
    // world, towing, start inventories, riders and the map script. Problems go to standard error.
    void start_map();
    // Hitches every live actor of the listed objects that the map has towed to its tower.
    void attach_towed(const std::vector<std::uint64_t>& object_indices, std::vector<std::string>& problems);
    // Makes the actor's inventory from its object's Inventory fields.
    void fill_start_inventories(std::uint32_t actor_index);
    // Seats every live actor of the listed objects that the map starts riding.
    void seat_riders(const std::vector<std::uint64_t>& object_indices);
    // Keeps the held meshes of every actor in step with what it wields; problems to standard error.
    void update_wielded_meshes();

    // --- seats (seats.cpp) ---
    // A seat is taken while its occupant entry holds a handle; the driver's seat also while the
    // vehicle has a driver state of its own or its object has no driver slot.
    bool seat_is_free(std::uint32_t vehicle_index, std::uint64_t seat_index) const;
    // Seats a rider at map start in `object.seat` ("driver" when empty) of the vehicle.
    void start_seated(std::uint32_t rider_index, std::uint32_t rider_generation, const MapObject& object,
                      std::optional<ActorHandle> vehicle);
    // The rider is fully in its seat from now on: in the driver's seat its driver state moves into the
    // vehicle, which it then drives. Getting in by the interact key and being seated by the map both
    // end here.
    void settle_in_seat(ActorHandle rider);
    void pose_rider(std::uint32_t rider_index, std::uint32_t rider_generation, float dt);
    void pose_rider_at(std::uint32_t rider_index, std::uint32_t rider_generation, float dt, float alpha);
    // The world matrix of the named joint of the actor's mesh at a step fraction; its transform for an
    // empty name or a joint its mesh lacks.
    Mat4 actor_matrix(std::uint32_t actor_index, std::string_view joint, float alpha) const;
    // Gets the actor out of its seat onto the ground beside the vehicle, on the seat's side.
    void unseat(std::uint32_t actor_index);

    // --- spawning and despawning (spawn.cpp) ---
    // The first world object with that net id that is not gone.
    std::optional<std::size_t> find_object(net_state::NetId net_id) const;
    // A new runtime object and its actor from a map object's class, name and placement; problems
    // are printed as "spawning {name}: {problem}". None when the class fails or nothing would run.
    std::optional<ActorHandle> spawn(const MapObject& object, bool player_input, std::uint32_t player_id);
    // Takes the actor out and clears every reference to it; an invalid handle does nothing.
    void despawn(ActorHandle handle);
    void forget_actor_in_players(ActorHandle handle);

    // --- players (players.cpp) ---
    // A joining player: its actor spawned from the map's player object, at a free start.
    JoinResult add_player(std::string_view name, std::string_view look);
    // Despawns the player's actor and erases the record; an unknown id does nothing.
    void remove_player(std::uint32_t player_id);
    const Player* player(std::uint32_t player_id) const;
    Player* player(std::uint32_t player_id);
    std::optional<Vec3> find_spawn_point(Vec3 place, std::optional<ActorHandle> ignore) const;
    std::optional<Vec3> ground_point(Vec3 point, float reach) const;
    bool spot_taken(Vec3 point, std::optional<ActorHandle> ignore, float scale) const;
    std::vector<std::uint32_t> party_actors(std::uint32_t actor_index, std::uint32_t generation) const;
    // The same with `players_in(actor_index)` given, for a caller that has it already.
    std::vector<std::uint32_t> party_actors(std::uint32_t actor_index, std::uint32_t generation,
                                            const std::vector<std::uint32_t>& own) const;
    std::optional<std::string> actor_name(std::uint32_t actor_index) const;
    // The named actor a ray meets: (distance, name).
    std::optional<std::pair<float, std::string>> ray_hit_named_actor(Vec3 origin, Vec3 direction,
                                                                     float length,
                                                                     std::uint32_t actor_index) const;
    // The ids of the players whose actor is this actor or sits in one of its seats, in id order.
    std::vector<std::uint32_t> players_in(std::uint32_t actor_index) const;

    // The motion of an actor at the step fraction, its object's placement the fallback.
    MotionSample actor_motion(const Actor& actor) const;
    // The same at a given step fraction.
    MotionSample actor_motion_at(const Actor& actor, float alpha) const;

    // --- quest queries (quest_queries.cpp) ---
    // The first actor in list order, not gone, whose object has exactly that name.
    std::optional<ActorHandle> actor_of_object_named(std::string_view name) const;
    // That actor exists, none of its modules is down and its position (tick fraction 1) lies less
    // than 6 m from the point.
    bool near_actor_named(Vec3 point, std::string_view name) const;
    // Where a marker shows above the actor: the top of the first module's target shape + 0.55 m, else
    // its position + 3.4 m.
    Vec3 quest_marker_point(const Actor& actor, float alpha) const;

    // --- the actor step (step.cpp) ---
    // Adds the frame time (at most 0.1 s owed) and runs the whole steps of 1/rate seconds it holds;
    // rate is clamped to 30..1000.
    void advance(float dt, std::uint32_t rate);
    // One step of `step` seconds: every phase of the step, in order (step.h lists them).
    void step_actors(float step);
    // The player ids in ascending order.
    std::vector<std::uint32_t> player_ids() const;
    // For each player in id order, where its actor (or the vehicle it sits in) is at the step
    // fraction; players without a live actor give nothing.
    std::vector<Vec3> player_positions() const;
    // The map's ground height at (x, z), -1000 where nothing lies below (and without a ground); the
    // function keeps a share of the ground.
    std::function<float(float, float)> ground_height_fn() const;
    // Puts the player's actor back at its respawn place, out of any seat, letting go what it carries.
    void respawn_player(std::uint32_t player_id);
    // The actor of the players-map entry with the lowest id: a client's own actor.
    std::optional<ActorHandle> own_actor() const;

    // --- aim queries the step uses (aim_queries.cpp) ---
    // Inside a "no_fighting" marker's circle or the area its chain of markers encloses.
    bool no_fighting_at(float x, float z) const;
    // For an actor fully seated in another actor's seat with an arms arc: the vehicle's speed.
    std::optional<float> seat_arms_arc(std::uint32_t actor_index, std::uint32_t generation) const;

    // --- reach and the nearest target (reach.cpp) ---
    // Whether the actor can take world object `object_index` into its inventory: `items::in_reach`.
    bool can_take(std::uint32_t actor_index, std::uint64_t object_index) const;
    // The nearest thing the actor can act on at the step fraction: an AI-driven character within
    // 2.5 m, a free seat within 3.5 m of a vehicle within 7.5 m (only for an actor that can ride), an
    // interact prompt within 2 m; on equal distances talk, then board, then prompt. None for an
    // invalid handle.
    std::optional<InteractTarget> nearest_target(std::uint32_t actor_index, std::uint32_t generation) const;
    // What the take key would do for the actor now, for the interface's prompt (beside the take key,
    // in interactions.cpp); none when it would take an item, sits in a seat or has nothing in reach.
    std::optional<TakePrompt> take_prompt(std::uint32_t actor_index) const;
    // Takes what fits of the item stack object `object_index` holds into the actor's inventory; true
    // when anything was taken. A stack taken whole leaves the object gone, keeping its stack.
    bool take_item(std::uint32_t actor_index, std::uint64_t object_index);

    // --- item requests (item_requests.cpp) ---
    // Puts a stack into the world as a lying item "{item}#{number of objects}" (the next number up
    // that no object in the world bears, when that one is borne) with the next runtime net id, in the
    // first gone runtime slot that held an item, else appended: (true, its index).
    // An item class the content cannot make gives "dropping {item}: {reason}" and (false, 0).
    std::pair<bool, std::size_t> drop_item(ItemStack stack, const Mat4& placement);

    // --- riders and carried objects (carry.cpp) ---
    // Seated actors start getting out (2) or bailing out (3, when speed > the seat's bail speed).
    void start_leaving_seat(ActorHandle handle, float speed);
    // Ends the seat transitions whose clip has run.
    void finish_seat_changes();
    // Moves every carried object to its holder's hold point.
    void update_carried();
    // The first `hold_transform` answer (true), else the actor's transform or its object's placement.
    std::pair<Mat4, bool> hold_matrix(std::uint32_t actor_index) const;
    // The carry offset from the actor's hold matrix at which it holds world object `object_index`: the
    // object's box just in front of the carrier's body, centred on the hold point across (and up, for
    // a module's hold point; on the carrier's own frame it keeps its height).
    Mat4 carry_offset(std::uint32_t actor_index, std::uint32_t object_index) const;
    // Ends the actor's carrying: the link is cleared and what it carried is set on the ground.
    void let_go(std::uint32_t actor_index);
    // Rests the object on the ground under it; over nothing it stays.
    void settle_on_ground(std::uint32_t object_index);
    std::optional<std::string> carried_object_name(std::uint32_t actor_index) const;
    std::string actor_object_name(std::uint32_t actor_index) const;
    // The point with its height on the walkable surface or terrain under it, else unchanged.
    Vec3 ground_point_under(Vec3 point) const;
};

// The actors that are not gone, in list order.
class LiveActors {
public:
    explicit LiveActors(const ActorList& actors) : actors_(actors) {}
    const Actor* next();

private:
    const ActorList& actors_;
    std::size_t at_ = 0;
};

// The actors in list order with a name the interface shows.
class NamedActors {
public:
    explicit NamedActors(const World& world, Vec3 viewer) : world_(world), viewer_(viewer) {}
    // The next actor neither gone nor hidden with a name in the name table that is not in the party
    // roster: (distance from the viewer, name).
    std::optional<std::pair<float, std::string>> next();

private:
    const World& world_;
    Vec3 viewer_;
    std::size_t at_ = 0;
};

namespace names {
// True for an actor that is not hidden and is not the one the handle names.
bool is_other_actor(const Actor& actor, ActorHandle handle);
}  // namespace names

namespace carry {
// The horizontal distance from `position` to the centre of world object `object_index` when it can be
// picked up and carried from there: it has carry settings, is not gone, no actor (gone or not)
// carries it, the distance is below its reach and the heights differ by less than 2 m.
std::optional<float> in_reach(const World& world, std::size_t object_index, Vec3 position);
}  // namespace carry

namespace items {
// The horizontal distance from the actor to the centre of world object `object_index` when the
// object lies as an item the actor can take into its inventory: the actor has one, the object holds
// an item stack and is not gone, the distance is below the actor's reach (the `reach` field of its
// object's Inventory module, 2 m without one) and the heights differ by less than 2 m.
std::optional<float> in_reach(const World& world, std::uint32_t actor_index, std::size_t object_index);
// Where a dropped item lands: 0.9 m ahead of the dropper, fanned by the world's drop counter, on the
// highest walkable surface there (else the ground, else the dropper's height), turned by 0.7 rad and
// more for each later drop.
Mat4 drop_transform(const World& world, const MotionSample& motion);
// The entry distance of a ray into a box (slab test): 0 from inside, none on a miss.
std::optional<float> ray_box(Vec3 origin, Vec3 direction, Vec3 box_min, Vec3 box_max);
}  // namespace items

namespace world {

// One entry of an Inventory module's `start` text: "Class xCOUNT @ADDRESS", the count and the
// address optional (the last of each wins).
struct StartEntry {
    std::string text = {};  // the entry as written, trimmed
    std::string item = {};  // the item class's name
    std::uint32_t count = 1;
    std::optional<std::string> address = {};

    bool operator==(const StartEntry&) const = default;
};

// The entries of a start text: pieces between commas, trimmed, empty ones skipped. A word that is
// neither xCOUNT (a u32) nor @ADDRESS is reported as "inventory start '{entry}': '{word}' is neither
// xCOUNT nor @ADDRESS" and ignored.
std::vector<StartEntry> read_start_entries(std::string_view start, std::vector<std::string>& problems);
// Puts one entry's stack into the inventory where a picked-up stack goes, or at its address; what
// finds no room is reported ("inventory start: no room for {entry}") and dropped.
void put_start_entry(Inventory& inventory, const ItemCatalogue& items, const StartEntry& entry,
                     std::vector<std::string>& problems);

// The damage step: each hit applied to its target in list order (party members, no-fighting areas and
// targets past the actor list are passed over); hits that do harm become damage happenings.
void apply_hits(World& world, const std::vector<Hit>& hits);

// The host's world of a local game, made from the client's loaded world without reading a file: the
// map objects, solids, grid and markers copied, the ground, catalogue and meshes shared, the rest
// at a new world's values. The caller starts the map in it.
World build_session_world(const World& source);
}  // namespace world

namespace play {

// Merges a frame's controls into the pending controls of that player (nothing for an unknown id):
// every field replaced, except that the pressed mask is OR-ed in, each one-shot flag stays 1 once
// set, the cycle keeps its pending value when the new one is 0, and respawn is OR-ed in. So presses
// between two steps reach the next step.
void merge_controls(std::map<std::uint32_t, Player>& players, std::uint32_t player_id, const Controls& controls,
                    bool respawn);
// Appends the action to that player's item requests; dropped for an unknown id.
void queue_action(std::map<std::uint32_t, Player>& players, std::uint32_t player_id, PlayerAction action);

}  // namespace play

}  // namespace korvale
