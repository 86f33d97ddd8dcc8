#pragma once
// The interface every content module implements, and how the engine asks an actor's modules.
//
// A content module is made by its registered factory from a `FactoryContext` and lives as long as its
// actor. The engine never looks inside one: it calls the operations below and relies only on their
// answers. Only `type_id` is required; every other operation has a default that does nothing or
// answers none, and an answer of none, an empty list, false, 0 or (0, 0) from every module means no
// module has a say, so the caller falls back on its own data (the object's placement, its box, the
// motion sample's velocity).
//
// An actor asks its modules in list order (module-name order) in one of these ways, each with a
// helper at the end of this file:
// - first answer: the first module that answers (not none, not empty) decides;
// - every: each module is called;
// - any: true when one module answers true; asking stops at the first true, except for operations
//   that change the module (`ride`, `use_item`), where every module is asked;
// - all: true only when every module answers true (and false over no modules at all);
// - sum, largest, smallest: over the modules that give an answer.
//
// The `take_` operations hand over what the module queued and clear it: asking twice in a row gives
// nothing the second time. Everything runs on the main thread; module objects are never shared
// between threads.
//
// Records that the modules above this one define (solids, seats, poses, snapshot motion states, ...)
// are only declared here. An operation whose answer is such a record appends it to a list it is given or
// writes it into a record it is given and says whether it did, so that the defaults need nothing of
// those records.

#include "base/result.h"
#include "math/motion.h"
#include "math/vec.h"
#include "net_state/word.h"

#include <nlohmann/json_fwd.hpp>

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvale {

namespace bits {
class BitReader;
class BitWriter;
}  // namespace bits
class FactoryContext;
class NamedValues;
namespace net_state {
class NetReader;
class NetWriter;
}  // namespace net_state
struct ActorContact;  // a nearby actor's body shape, mass and velocity
struct DrawRecord;    // one mesh draw
struct Happening;     // what the host sent about an actor
struct MotionState;   // an actor's quantised pose and motion in snapshots
struct Pose;          // the joints of a rigged mesh
struct PresentContext;
struct RideRecord;  // how a rider sits this step
struct RiderPose;   // a pose a vehicle makes for the rider of its driver's seat
struct SavedPart;
struct ScreenPopup;
struct Seat;
struct SoftLockSettings;  // the soft-lock and aim settings of a gun
struct Solid;
struct TickContext;
struct TickEvent;
struct Values;  // named numbers, texts and points for a screen

// A module type's 128-bit identifier; content code finds a sibling of a known type by it.
struct TypeId {
    std::uint64_t high = 0;
    std::uint64_t low = 0;

    friend bool operator==(const TypeId&, const TypeId&) = default;
    friend auto operator<=>(const TypeId&, const TypeId&) = default;
};

// A hit taken by `damage`.
struct Damage {
    net_state::Word kind = {};  // "bullet", "blast", "crush"
    float amount = 0.0f;
    Vec3 point{0.0f};
    Vec3 direction{0.0f};
};

// A hit a module dealt during its tick: the target actor's index and the damage.
struct ModuleHit {
    std::uint64_t target = 0;
    Damage damage = {};
};

// A count of items by item name: what a module used up, or what a taker receives.
struct ItemCount {
    std::string item = {};
    std::uint32_t count = 0;

    bool operator==(const ItemCount&) const = default;
};

// The interaction prompt an object offers and where it shows.
struct Prompt {
    std::string text = {};
    Vec3 point{0.0f};
};

// The box that is aimed at and locked on, in world space.
struct TargetShape {
    Vec3 centre{0.0f};
    Vec3 half_extents{0.0f};
};

// A blast an object set off (a vehicle's explosion).
struct Blast {
    net_state::Word kind = {};
    float strength = 0.0f;
    Vec3 point{0.0f};
    Vec3 direction{0.0f};
};

// An axis-aligned box in the object's own space.
struct Aabb {
    Vec3 minimum{0.0f};
    Vec3 maximum{0.0f};
};

// A shot a module fired this step.
struct ShotRecord {
    std::uint32_t number = 0;
    Vec3 origin{0.0f};
    Vec3 direction{0.0f};
};

// `busy` answers.
enum class Busy : std::uint8_t { idle = 0, busy = 1, no_answer = 2 };

class ModuleRuntime {
public:
    virtual ~ModuleRuntime() = default;

    // --- identity and the step ---
    virtual TypeId type_id() const = 0;
    // One simulation step; every module, once a step.
    virtual void tick(TickContext& ctx);
    // After the contacts phase: what the module may touch this step; every module.
    virtual void nearby_solids(const std::vector<ActorContact>& contacts);

    // --- body and motion ---
    // Kilograms; largest.
    virtual std::optional<float> mass() const;
    // m/s; first answer (instead of the motion sample's velocity).
    virtual std::optional<Vec3> velocity() const;
    // How fast the object can move right now (0 while it cannot); largest, never below 0.
    virtual float top_speed() const;
    // The steepest ground it can climb, degrees; smallest.
    virtual std::optional<float> max_slope() const;
    // Appends the solid its body fills, if any; every module's answer counts.
    virtual void body_shape(std::vector<Solid>& shapes) const;
    // Appends its posed shapes that shots hit and answers true, or answers false (none): the caller
    // then takes its body shape instead.
    virtual bool hit_shapes(std::vector<Solid>& shapes) const;
    // World transform at a tick fraction (0..1); first answer, else the object's placement.
    virtual std::optional<Mat4> transform(float fraction) const;
    // First answer, else one derived from `transform` or the placement.
    virtual std::optional<MotionSample> motion(float fraction) const;

    // --- drawing and posing ---
    virtual void draw(float fraction, std::vector<DrawRecord>& records) const;
    virtual void pose(float fraction, Pose& pose);
    // Where the object holds what it carries; first answer, else the carrier's transform.
    virtual std::optional<Mat4> hold_transform(float fraction) const;

    // --- riding and placing ---
    // Whether the object can sit in a seat; any.
    virtual bool can_ride() const;
    // How the object sits this step; nullptr when it leaves its seat. Answers true when the module
    // poses the rider itself; every module is asked.
    virtual bool ride(const RideRecord* record);
    // Puts the object at the point facing yaw (radians), at rest; every module.
    virtual void place_at(Vec3 point, float yaw);
    // Back to the starting state before a respawn; every module.
    virtual void respawn_reset();

    // --- kept characters ---
    // The module's part of a kept character, stored under its module name.
    virtual std::optional<SavedPart> save() const;
    // Restores that part.
    virtual Status load(const nlohmann::json& part);

    // --- sleeping and towing ---
    // Nothing left to simulate; all.
    virtual bool at_rest() const;
    // Object space; first answer.
    virtual std::optional<Vec3> tow_point() const;
    virtual std::optional<Vec3> kingpin() const;
    // What it puts on its tower; summed over the towed object's modules.
    virtual Vec3 tow_load() const;

    // --- seats ---
    // Appends the object's seats; the first module with a non-empty list counts.
    virtual void seats(std::vector<Seat>& seats) const;
    // The pose for the rider of the driver's seat; null when none. First answer.
    virtual std::shared_ptr<const RiderPose> rider_pose() const;

    // --- damage and events ---
    virtual void take_hits(std::vector<ModuleHit>& hits);
    // The harm taken; the actor's harm is the sum over every module.
    virtual float damage(const Damage& damage);
    virtual void take_events(std::vector<TickEvent>& events);
    // On a client: reacts to a happening the host sent, e.g. by asking for a damage-number screen.
    virtual void on_happening(const Happening& happening, std::vector<ScreenPopup>& popups);
    // Items used up during the tick.
    virtual void take_consumed(std::vector<ItemCount>& consumed);

    // --- wielding, aiming and interacting ---
    // Where the wielded item's mesh is drawn; first answer.
    virtual std::optional<Mat4> wield(float fraction) const;
    virtual std::optional<Vec3> aim_camera_point() const;
    virtual std::optional<Vec3> aim_camera_pivot() const;
    virtual std::optional<Prompt> prompt() const;
    // What an interacting actor receives (the module updates itself).
    virtual std::vector<ItemCount> take_items(std::string_view taker);
    // Writes the settings of the gun it uses and answers true, or answers false (none).
    virtual bool aim_settings(SoftLockSettings& settings) const;
    // Counts as a living target; any.
    virtual bool alive() const;
    virtual std::optional<TargetShape> target_shape(float fraction) const;
    // The look kick built up since last asked, then cleared; summed.
    virtual Vec2 take_recoil();
    // An item's use word; any, every module asked.
    virtual bool use_item(std::string_view word);
    // Dead or wrecked; any.
    virtual bool is_down() const;
    virtual std::optional<Blast> take_blast();

    // --- presentation ---
    // Published values for screens; every module.
    virtual void values(NamedValues& values) const;
    // Published texts for screens (a gun's name), added to the screen's values; every module.
    virtual void texts(Values& values) const;
    // Sounds and effects at the play step's 60-per-second ticks.
    virtual void present(PresentContext& ctx);
    // Object-space extent, used instead of the world object's box; first answer.
    virtual std::optional<Aabb> bounds() const;
    // Re-reads the class fields after the content changed, keeping the running state.
    virtual void reload_fields(const FactoryContext& ctx);

    // --- replicated state ---
    virtual void write_state(net_state::NetWriter& writer) const;
    virtual Status read_state(net_state::NetReader& reader);
    // A movement module: its motion is predicted by the driving client and travels as mover state.
    virtual bool moves_object() const;
    virtual bool is_vehicle() const;
    virtual void write_mover_state(net_state::NetWriter& writer) const;
    virtual Status read_mover_state(net_state::NetReader& reader);
    // Whether a client that drives the object still takes the host's full state of this movement
    // module, keeping its own mover state; no by default.
    virtual bool takes_state_when_driven() const { return false; }
    // The velocity the host recorded before it applied a client's mover states.
    virtual void host_velocity(Vec3 velocity);
    // The world point the host measures a mover's reported position at (a towing hitch); none: the
    // actor's motion position.
    virtual std::optional<Vec3> hitch_point() const;
    // How far above its velocity's speed a mover may legitimately go (m/s), e.g. a boost; 0 by default.
    virtual float speed_allowance(Vec3 velocity) const;
    // The module plays this event itself on every client, so a network host sends it no happening.
    virtual bool takes_happening(const TickEvent& event) const;
    // Writes the actor's snapshot motion state and answers true, or answers false (none).
    virtual bool motion_state(MotionState& state) const;
    virtual void set_motion_state(const MotionState& state);
    // Writes compact snapshot bits and answers true; false: its full state travels instead.
    virtual bool write_bits(bits::BitWriter& writer) const;
    virtual Status read_bits(bits::BitReader& reader);
    // A small number for the object's look (empty, broken, wrecked).
    virtual std::uint8_t appearance() const;
    // The module shows this named event itself on its driving client.
    virtual bool plays_locally(std::string_view word) const;
    virtual Busy busy() const;
    virtual void take_shots(std::vector<ShotRecord>& shots);
    // A named control action for its driver's controls to press ("reload").
    virtual std::optional<std::string> take_action();
    // Words naming what the module refused this step.
    virtual void take_refusals(std::vector<net_state::Word>& refusals);
};

// One module object of an actor under its module name.
struct ActorModule {
    std::string name = {};
    std::unique_ptr<ModuleRuntime> module = {};
};

// An actor's module objects in module-name order.
using ModuleList = std::vector<ActorModule>;

// --- asking an actor's modules ---
//
// The list is taken as const: it is the list that does not change here, while the module objects are
// asked whatever their operations do.
namespace modules {

// The first module's answer that is not none (nor null).
template <class Ask>
auto first_answer(const ModuleList& list, Ask ask) -> decltype(ask(std::declval<ModuleRuntime&>())) {
    for (const ActorModule& m : list) {
        auto answer = ask(*m.module);
        if (answer) return answer;
    }
    return {};
}

// Calls every module in list order.
template <class Call>
void every(const ModuleList& list, Call call) {
    for (const ActorModule& m : list) call(*m.module);
}

// True at the first module that answers true; the rest are not asked.
template <class Ask>
bool any(const ModuleList& list, Ask ask) {
    for (const ActorModule& m : list) {
        if (ask(*m.module)) return true;
    }
    return false;
}

// Asks every module (for operations that change it) and answers whether any said true.
template <class Ask>
bool any_of_every(const ModuleList& list, Ask ask) {
    bool answer = false;
    for (const ActorModule& m : list) answer = ask(*m.module) || answer;
    return answer;
}

// True only when there are modules and every one answers true.
template <class Ask>
bool all(const ModuleList& list, Ask ask) {
    if (list.empty()) return false;
    for (const ActorModule& m : list) {
        if (!ask(*m.module)) return false;
    }
    return true;
}

// The sum of every module's answer, starting from `zero`.
template <class T, class Ask>
T sum(const ModuleList& list, T zero, Ask ask) {
    T total = zero;
    for (const ActorModule& m : list) total = total + ask(*m.module);
    return total;
}

// The largest of the answers given; modules that answer none are passed over.
template <class Ask>
std::optional<float> largest(const ModuleList& list, Ask ask) {
    std::optional<float> best = {};
    for (const ActorModule& m : list) {
        const std::optional<float> a = ask(*m.module);
        if (a && (!best || *a > *best)) best = a;
    }
    return best;
}

// The smallest of the answers given; modules that answer none are passed over.
template <class Ask>
std::optional<float> smallest(const ModuleList& list, Ask ask) {
    std::optional<float> best = {};
    for (const ActorModule& m : list) {
        const std::optional<float> a = ask(*m.module);
        if (a && (!best || *a < *best)) best = a;
    }
    return best;
}

// The operations as the engine asks them of an actor, each with its rule.
std::optional<float> mass(const ModuleList& list);                     // largest
std::optional<Vec3> velocity(const ModuleList& list);                  // first answer
float top_speed(const ModuleList& list);                               // largest, at least 0
std::optional<float> max_slope(const ModuleList& list);                // smallest
void body_shapes(const ModuleList& list, std::vector<Solid>& shapes);  // every answer
// Every module's hit shapes; a module that answers none adds its body shape instead.
void hit_shapes(const ModuleList& list, std::vector<Solid>& shapes);
std::optional<Mat4> transform(const ModuleList& list, float fraction);            // first answer
std::optional<MotionSample> motion(const ModuleList& list, float fraction);       // first answer
std::optional<Mat4> hold_transform(const ModuleList& list, float fraction);       // first answer
bool can_ride(const ModuleList& list);                                            // any
bool ride(const ModuleList& list, const RideRecord* record);                      // any, every module asked
bool at_rest(const ModuleList& list);                                             // all
std::optional<Vec3> tow_point(const ModuleList& list);                            // first answer
std::optional<Vec3> kingpin(const ModuleList& list);                              // first answer
Vec3 tow_load(const ModuleList& list);                                            // sum
void seats(const ModuleList& list, std::vector<Seat>& seats);                     // first non-empty list
std::shared_ptr<const RiderPose> rider_pose(const ModuleList& list);              // first answer
float damage(const ModuleList& list, const Damage& damage);                       // sum
std::optional<Mat4> wield(const ModuleList& list, float fraction);                // first answer
std::optional<Vec3> aim_camera_point(const ModuleList& list);                     // first answer
std::optional<Vec3> aim_camera_pivot(const ModuleList& list);                     // first answer
std::optional<Prompt> prompt(const ModuleList& list);                             // first answer
bool aim_settings(const ModuleList& list, SoftLockSettings& settings);            // first answer
bool alive(const ModuleList& list);                                               // any
std::optional<TargetShape> target_shape(const ModuleList& list, float fraction);  // first answer
Vec2 take_recoil(const ModuleList& list);                                         // sum
bool use_item(const ModuleList& list, std::string_view word);                     // any, every module asked
bool is_down(const ModuleList& list);                                             // any
std::optional<Aabb> bounds(const ModuleList& list);                               // first answer
bool motion_state(const ModuleList& list, MotionState& state);                    // first answer

}  // namespace modules
}  // namespace korvale
