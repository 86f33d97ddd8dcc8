#pragma once
// What a module's tick receives.
//
// The step builds one context per actor and reuses it for each of the actor's modules in turn,
// updating only `module_index`; the module is the object `tick` is called on. Everything the context
// points at is owned by the world and valid for the tick only. The context carries no output lists:
// what a tick leaves for the world is taken with the `take_` operations right after it, and sounds
// and effects come out through `present`.

#include "code/module_runtime.h"
#include "input/controls.h"
#include "math/vec.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvale {

namespace grid {
class Ground;
struct ActorSolids;  // every actor's hit shapes as one actor sees them
}  // namespace grid
struct Inventory;
struct ItemClass;
struct RewoundShot;  // a remote player's shot to judge, with the hit shapes at its time
struct SharedValues;
namespace grid {
struct SolidGrid;
}  // namespace grid

// The arms arc of the seat an actor rides in.
struct SeatArc {
    Vec3 direction{0.0f, 0.0f, 1.0f};
    float half_angle = 0.0f;     // radians
    float vehicle_speed = 0.0f;  // m/s
};

// The item an actor wields: its modules do not run; they tell the wielder's modules how it works.
struct Wielding {
    std::string item = {};
    const ItemClass* item_class = nullptr;
};

struct TickContext {
    // A copy of the actor's controls for this step (for a welcomed remote player's actor, a module
    // that moves its object gets them with the one-shot parts cleared).
    Controls controls = {};
    bool slow_tick_due = false;   // the actor's slow tick falls in this step
    float slow_tick_time = 0.0f;  // seconds since the previous slow tick, this step included
    bool seated = false;  // the actor sits in a vehicle seat (its rider modules pose it through `ride`)
    std::optional<SeatArc> seat_arc = {};  // the arms arc of that seat, when it has one
    std::shared_ptr<const grid::Ground> ground = {};
    // One entry per occupant entry when there are at least two: none for the driver's seat and for an
    // empty seat or a rider not fully seated, else that rider's controls.
    std::vector<std::optional<Controls>> rider_controls = {};
    const std::vector<Solid>* solids = nullptr;  // the world's static solids
    const grid::SolidGrid* solid_grid = nullptr;
    const grid::ActorSolids* actor_shapes = nullptr;
    std::span<const std::uint32_t> excluded_targets = {};  // actors its aim may not lock on
    std::span<const std::uint64_t> ignored_actors = {};    // actors its shots and shapes ignore
    std::uint64_t own_index = 0;                           // in the world's actor list
    SharedValues* shared_values = nullptr;                 // the wind, the clock and the world's values
    ModuleList* modules = nullptr;                         // the actor's modules
    std::size_t module_index = 0;                          // the one being ticked
    std::optional<Wielding> wielding = {};
    const Inventory* inventory = nullptr;
    // A welcomed remote player's shots to judge; null for other actors (an empty list still marks a
    // remote player's actor).
    const std::vector<RewoundShot>* shots_to_judge = nullptr;
    bool towed = false;        // towed, and its tower answered a tow point
    Vec3 tow_point{0.0f};      // that point, in the world
    float tower_mass = 0.0f;   // kilograms; infinite when no module of the tower answers
    float dt = 0.0f;           // seconds
    Vec3 tow_load{0.0f};       // what this actor tows puts on it, from the previous step
    bool client_copy = false;  // the world is a client's copy
    bool no_fighting = false;  // the actor stands in a no-fighting area

    // The first other module of the actor whose type is `id`: those before the ticked module are
    // searched first, then those after it. Null when there is none.
    ModuleRuntime* find_sibling(TypeId id) const;

    // `find_sibling` of a module type that names its identifier as `T::id`.
    template <class T>
    T* sibling() const {
        return static_cast<T*>(find_sibling(T::id));
    }
};

}  // namespace korvale
