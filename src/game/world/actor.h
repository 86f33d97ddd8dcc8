#pragma once
// Actors: the running part of a world object that has content modules or a driver.
//
// Actors live in an `ActorList` and are named by an `ActorHandle`: index and generation. Every push
// takes the next value of the list's generation counter, which only grows (wrapping at 2^32) and is
// not reset by a map start, so a handle taken before a map start never matches an actor made after
// it. An actor is never removed while a map runs; despawning sets its gone flag, and a handle is
// valid only while `ActorList::get` answers it.
//
// The fields are grouped by the work that uses them; each group says who writes it.

#include "code/content_code.h"
#include "code/module_runtime.h"
#include "code/seat.h"
#include "input/bindings.h"
#include "input/controls.h"
#include "inventory/inventory.h"
#include "math/motion.h"
#include "math/transform.h"
#include "math/vec.h"
#include "physics/solid.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace korvale {

class ActorList;
class CodeRegistry;
struct BehaviourTreeAsset;
class ContentHost;
namespace grid {
class Ground;
struct SolidGrid;
}  // namespace grid
struct WorldObject;

struct ActorHandle {
    std::uint32_t index = 0;
    std::uint32_t generation = 0;

    bool operator==(const ActorHandle&) const = default;
    // True exactly when `list.get` answers the handle.
    bool is_valid(const ActorList& list) const;
};

inline constexpr std::uint32_t unpushed_actor_index = 0xFFFFFFFFu;

// A player's driver: the controller class's bindings and the player whose input drives the actor.
struct PlayerDriver {
    std::string controller = {};  // the controller class's name
    KeyBindings bindings = {};    // with the controller's named actions
    std::uint32_t player_id = 0;
};

// An AI driver: the running AI of an actor whose controller class runs a behaviour tree or a
// registered AI behaviour. Without a behaviour object the actor brakes and is never caught up.
struct AiDriver {
    std::string name = {};  // the controller class's name
    std::string kind = {};  // "BehaviourTree" or a registered AI behaviour's name
    // What happened to the actor since its last drive (heard shouts, talks), oldest first: handed to
    // the next drive and then dropped; a catch-up drops it unread.
    std::vector<AiEvent> inbox = {};
    // Kind "BehaviourTree" only: the tree its "tree" field names, when the content has it.
    std::shared_ptr<const BehaviourTreeAsset> tree = {};
    FieldValues fields = {};  // the controller's AI fields with the placed object's over them
    std::unique_ptr<AiBehaviour> behaviour = {};

    // A new driver with an empty inbox. A registered behaviour of that kind is made by its factory;
    // kind "BehaviourTree" runs its tree through the tree runner, which `seed` (`Actor::ai_seed` of
    // the object) starts; without either the driver has no behaviour object.
    static AiDriver make(std::string name, std::string kind, FieldValues fields,
                         const std::map<std::string, std::shared_ptr<const BehaviourTreeAsset>, std::less<>>& trees,
                         std::uint32_t seed, const CodeRegistry& registry);
};

namespace behaviour_tree {
// The tree an AI driver of that kind and fields runs: for kind "BehaviourTree" the content's tree
// named by the text field "tree" (empty text when the field is missing or no text); none for any
// other kind and when no tree has that name.
std::shared_ptr<const BehaviourTreeAsset> tree_of_driver(
    std::string_view kind, const FieldValues& fields,
    const std::map<std::string, std::shared_ptr<const BehaviourTreeAsset>, std::less<>>& trees);
}  // namespace behaviour_tree

// What drives an actor: nothing, a player or an AI.
using DriverState = std::variant<std::monostate, PlayerDriver, AiDriver>;

// The object an actor carries and where it holds it.
struct CarriedObject {
    std::uint32_t object = 0;  // world object index
    Mat4 offset{1.0f};
};

// An actor's riding state.
struct SeatState {
    Seat seat = {};  // a copy of the seat it sits in
    ActorHandle vehicle = {};
    std::uint32_t seat_index = 0;  // in the vehicle's seat list; 0 is the driver's seat
    float timer = 0.0f;            // seconds; grows each time the rider is posed, negative while it
                                   // moves onto the embark clip's first pose
    bool holds_itself = false;     // its modules pose it themselves
    std::uint8_t ride_stage = 0;   // `ride_stage`: 0 getting in, 1 seated, 2 getting out, 3 bailing out

    static constexpr std::uint8_t seated = ride_stage::seated;
};

// The item an actor looks through.
struct HeldItem {
    std::string item = {};         // the item class's name
    std::string path = {};         // the expanded slot path it was used from
    std::string view_screen = {};  // the item's view_screen
    float view_fov = 0.0f;         // degrees
    float view_zoom = 1.0f;        // at least 1
    float view_height = 0.0f;      // m above the user's origin

    static HeldItem from_item(const ItemClass& item, std::string path);
    bool operator==(const HeldItem&) const = default;
};

// An item an actor holds out in its hands.
struct HeldOutItem {
    std::string item = {};         // the item class's name
    std::string path = {};         // the slot path it came from
    std::string hold_screen = {};  // the interface screen open while it is held out
    std::uint32_t hands = 0;       // 0..2; the entries' hands add up to at most 2

    bool operator==(const HeldOutItem&) const = default;
};

// Who hit an actor last and when.
struct LastHit {
    ActorHandle attacker = {};
    double time = 0.0;  // world clock seconds

    bool operator==(const LastHit&) const = default;
};

// What one recent attacker did to an actor.
struct ThreatEntry {
    ActorHandle attacker = {};
    double time = 0.0;           // world clock seconds of its latest hit
    float total = 0.0f;          // the harm it did, summed
    std::uint8_t by_player = 0;  // 1: a player's actor did it, or an actor with a player aboard

    bool operator==(const ThreatEntry&) const = default;
};

struct Actor {
    // --- identity ---
    std::uint32_t object = 0;  // index of its world object
    std::uint32_t index = unpushed_actor_index;
    std::uint32_t generation = 0;
    bool gone = false;         // left the world; the slot stays in the list
    bool hidden = false;       // not drawn (a client's copy hides actors until the host describes them)
    bool no_fighting = false;  // stands in a no-fighting area this step

    // --- what runs ---
    ModuleList modules = {};  // one per registered module spec, in module-name order
    DriverState driver = {};
    Controls controls = {};  // the kept controls: an AI's last drive, a client copy's last known

    // --- activity and sleeping ---
    std::optional<float> asleep = {};  // seconds slept; none while awake
    double awake_until = 0.0;               // world clock until which it counts as seen
    float sleep_factor = 1.0f;
    float slow_tick_interval = 0.0f;  // seconds
    float slow_tick_clock = 0.0f;     // seconds since its last slow tick
    float stay_awake = 0.0f;      // seconds it still keeps its group awake

    // --- carrying, seats and towing ---
    std::optional<CarriedObject> carried = {};
    std::optional<SeatState> seat = {};
    std::vector<std::optional<ActorHandle>> occupants = {};  // one per seat of this actor as a vehicle
    std::optional<ActorHandle> towed_by = {};
    Vec3 tow_load{0.0f};  // what it tows puts on it, from the previous step

    // --- items ---
    std::optional<Inventory> inventory = {};       // none without an Inventory module
    std::optional<std::string> wielded_item = {};  // the item whose held mesh is loaded
    std::uint32_t held_mesh = 0;                   // mesh cache slot; meaningful while wielded_item is set
    std::optional<HeldItem> held_item = {};
    std::vector<HeldOutItem> held_out = {};  // oldest first

    // --- damage ---
    std::optional<LastHit> last_hit = {};
    std::vector<ThreatEntry> threats = {};  // in the order of the attackers' first hits

    // The actor of world object `object_index`: its module objects, made by their factories from the
    // object's module specs (warnings of the factories go to `problems`), and its driver state: a
    // player driver with a copy of the bindings, only on the players' object. Every other field starts
    // as a new actor's. An AI controller's driver is made by `World::ai_driver_for`, which gives it
    // the seed `ai_seed(object_index)`; here it starts without one. The world's static solids and
    // their grid, when given, are what its modules may stand on where it is placed.
    static Actor from_world_object(const WorldObject& object, std::uint32_t object_index,
                                   std::string_view map_object_name, const Transform& placement,
                                   bool is_players_object, std::uint32_t player_id,
                                   const grid::Ground* ground, ContentHost& host,
                                   const CodeRegistry& registry, std::vector<std::string>& problems,
                                   const std::vector<Solid>* solids = nullptr,
                                   const grid::SolidGrid* solid_grid = nullptr);
    // The seed of an AI driver: (index x 0x9E3779B9) XOR 0x5BD1E995 on 32 bits, wrapping.
    static std::uint32_t ai_seed(std::uint32_t object_index) {
        return (object_index * 0x9E3779B9u) ^ 0x5BD1E995u;
    }

    // Where the actor is and how it moves at a step fraction: the first module that answers a
    // motion, else the first transform answer (else `fallback`) with speed 0 and the heading of its
    // +Z axis flattened to the ground ((0, 0, 1) when the axis is vertical).
    static MotionSample motion(const ModuleList& modules, float alpha, const Mat4& fallback);

    // The player id when a player drives it.
    std::optional<std::uint32_t> player_id() const;

    // The seat list of its modules: the first module, in module order, whose list is not empty.
    std::vector<Seat> seats() const;
    // Grows the occupant list with empty entries up to `seat_index`, then sets that entry.
    void set_seat_occupant(std::uint64_t seat_index, std::optional<ActorHandle> rider);
    // The local box of the first module, in module order, that gives bounds.
    std::optional<Aabb> module_bounds() const;
    // Some module answers `is_down`: dead or wrecked.
    bool any_module_down() const { return modules::is_down(modules); }
};

// The actor records and the generation counter.
class ActorList {
public:
    // Stamps the actor with index = its position and generation = the next counter value, appends it.
    ActorHandle push(Actor actor);
    // The live actor the handle names; nullptr when the index is past the end, the record's index or
    // generation differs, or the actor is gone.
    const Actor* get(ActorHandle handle) const;
    Actor* get(ActorHandle handle);

    // Stamps the actor with index `index` and the next counter value and puts it in place of the
    // record there; `index` must lie within the list.
    ActorHandle replace(std::uint32_t index, Actor actor);
    // Empties the list; the counter goes on.
    void clear() {
        actors_.clear();
        forget_players();
    }

    // The first actor in list order driven by that player, gone or not. Answered from the player
    // index: (player id, actor index) pairs by player id, built by one pass over the list on first
    // use after a push, a replace, a clear or `forget_players`, and checked against the actor's
    // driver on every answer; a player it does not know, or whose actor no longer answers to it, is
    // looked for in the whole list (and the index corrected). Drivers move between actors by
    // assignment, which the list does not see: the check is what keeps the answers right.
    std::optional<ActorHandle> find_player(std::uint32_t player_id) const;
    // Drops the player index; the next `find_player` builds it again. The step does this as it
    // starts, so an index is never older than one step.
    void forget_players() const { players_indexed_ = false; }

    std::vector<Actor>& actors() { return actors_; }
    const std::vector<Actor>& actors() const { return actors_; }
    std::uint32_t generation_counter() const { return generation_; }

private:
    std::vector<Actor> actors_ = {};
    std::uint32_t generation_ = 0;
    // The player index of `find_player`: a cache of what a pass over the list answers.
    mutable std::vector<std::pair<std::uint32_t, std::uint32_t>> players_ = {};
    mutable bool players_indexed_ = false;
};

}  // namespace korvale
