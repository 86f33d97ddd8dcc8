#pragma once
// The records of the actor step: what one fixed step of a world leaves for its readers, and the
// tables it keeps on the world between steps.
//
// `World::advance` turns frame time into whole steps of 1/rate seconds (rate clamped to 30..1000,
// at most 0.1 s of frame time owed); `World::step_actors` is one step, the same code on a host's
// world and on a client's copy. A step runs these phases in order:
//   - the pending inputs taken; a client's copy queues what holds anything; respawns (host only)
//   - the housekeeping gate: at most once a step and nominally 60 times a second (never on a
//     client's copy): restock, the activity refresh, the sleeping groups, the AI drivers
//   - this step's controls of every actor
//   - no-fighting flags and aim; the take key and interactions; item requests
//   - wielded meshes; the clock; the map script (host only)
//   - module ticks in towing order with their outputs; aim kick, damage, module events; bail-outs
//   - contacts between actors
//   - riders posed; seated hit shapes
//   - rewind history; carried objects; seat changes finished
//   - quests
//   - the step's temporary lists dropped
// A client's copy skips the host's work (housekeeping, respawns, interactions, item requests, item
// removal, damage, bail-outs, quests and the map script) and instead queues what its own player's
// actor asks for on `CopyPart::pending_out` and `CopyPart::shots_out`.
//
// Nothing here depends on addresses or on the order of hashed containers: two worlds fed the same
// inputs step to the same states. The only clock read is `Timings::lap`, which changes no state.

#include "code/actor_contact.h"
#include "code/module_runtime.h"
#include "code/rewound_shot.h"
#include "code/outputs.h"
#include "grid/actor_solids.h"
#include "game/world/actor.h"
#include "grid/solid_grid.h"
#include "net_state/word.h"
#include "physics/solid.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace korvale {

// A hit to apply in the damage step: who dealt it, the target's actor index and the damage.
struct Hit {
    ActorHandle attacker = {};
    std::uint64_t target = 0;
    Damage damage = {};
};

// A shot the client's own actor fired this step, for the client to send: the firing module's index.
struct ShotOut {
    std::uint8_t module = 0;
    ShotRecord shot = {};
};

// A shot a remote player's client reported, accepted by the host, for the rewind judge of the
// shooter's next tick.
struct PendingShot {
    std::string item = {};  // the weapon item's name
    ActorHandle shooter = {};
    double time = 0.0;  // world clock at which the shot counts
    std::uint32_t number = 0;  // as the client sent it
    Vec3 origin{0.0f};
    Vec3 direction{0.0f, 0.0f, 1.0f};  // unit
};

// A word a module handed over through `take_refusals`, with the actor it belongs to.
struct RefusedWord {
    ActorHandle actor = {};
    net_state::Word word = {};
};

// Time spent in the step's phases: eight buckets that only grow. Slots: 0 the host loop before it
// advances, 1 housekeeping, 2 module ticks, 3 contacts, 4 riders and hit shapes, 5 quests, 6 the host
// loop after it advanced, 7 everything else of the step.
struct Timings {
    struct Duration {
        std::uint64_t seconds = 0;
        std::uint32_t nanoseconds = 0;  // below 1e9

        bool operator==(const Duration&) const = default;
    };
    // An instant of the monotonic clock, in nanoseconds.
    using Instant = std::int64_t;

    std::array<Duration, 8> buckets = {};

    // The monotonic clock now.
    static Instant now();
    // Adds now - last to the slot (nothing when the clock went backwards) and sets last = now.
    void lap(std::uint8_t slot, Instant& last);
    // Adds a span of nanoseconds to a slot; a slot past 7 is a programmer error.
    void add(std::uint8_t slot, std::int64_t nanoseconds);
};

namespace world {

// A damage happening: a hit that did harm.
struct DamageDone {
    ActorHandle attacker = {};
    std::uint64_t target = 0;  // actor index
    Damage damage = {};
    float harm = 0.0f;          // what the target's modules took
    std::uint32_t serial = 0;   // `World::damage_serial` after this hit
    bool downed = false;        // this hit put the target down
};

// A module-event happening: a named event a module raised in its tick.
struct ModuleEvent {
    std::uint32_t module = 0;  // the module's index in its actor
    TickEvent event = {};
    ActorHandle actor = {};
};

// Something that happened in a step, for hosting to send (or a client's copy to show), with the
// audience it goes to: the whole world, or one player.
struct Happening {
    std::variant<DamageDone, ModuleEvent> what = ModuleEvent{};
    std::optional<std::uint32_t> audience = {};  // none: the world; else that player id
};

// How many happenings a world keeps: the newest, trimmed once a step.
inline constexpr std::size_t kept_happenings = 2048;

}  // namespace world

// The per-step tables of the contacts phase, indexed by actor index; rebuilt every step with their
// storage kept.
struct ActorTables {
    std::vector<float> masses = {};      // kilograms; infinite when no module answers
    std::vector<Vec3> velocities = {};   // m/s
    std::vector<Solid> body_solids = {};
    std::vector<std::pair<std::uint64_t, std::uint64_t>> body_ranges = {};  // [start, end) per actor
    grid::SolidGrid grid = {};                // over the actors' bounds, 32 m cells
    std::vector<Sphere> grid_spheres = {};    // scratch for the grid
    std::vector<ActorContact> contacts = {};  // handed to one actor's modules at a time
    std::vector<std::uint32_t> near = {};     // scratch for grid queries
    std::vector<Solid> shapes = {};           // scratch for one module's shapes
};

// The step's scratch lists, reused between steps.
struct StepScratch {
    std::vector<Hit> hits = {};
    std::vector<ModuleHit> module_hits = {};
    std::vector<ItemCount> consumed = {};
    std::vector<ShotRecord> shots = {};
    std::vector<net_state::Word> refusals = {};
    std::vector<TickEvent> events = {};
    std::vector<ActorHandle> order = {};
};

struct World;

namespace actors {

// Either actor's towed-by handle names the other.
bool towing_linked(const World& world, std::uint64_t a, std::uint64_t b);
// Both actors' bounds are present and radius a + radius b + 0.5 > the distance of the centres.
bool bounds_overlap(const World& world, std::uint64_t a, std::uint64_t b);

// The point of the list nearest to p (Euclidean); the first of equally near points wins; a NaN
// distance sorts after every number. None for an empty list.
std::optional<Vec3> nearest_point(const std::vector<Vec3>& points, Vec3 p);

}  // namespace actors

}  // namespace korvale
