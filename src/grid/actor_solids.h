#pragma once
// The actors' hit shapes of one step, and the casts against them.
//
// The actor step fills an `ActorSolids` with every actor's current hit shapes: one list of solids,
// and per actor index its range in that list and its bounds. Queries also take the actors the
// asking code has marked, those it ignores and its own index (never hit).

#include "grid/solid_set.h"
#include "physics/solid.h"

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace korvale {
namespace grid {

struct ActorBounds {
    std::uint32_t present = 0;  // 1 when the actor has shapes
    Vec3 centre{0.0f};
    float radius = 0.0f;
};

enum class ActorHitKind : std::uint8_t {
    actor = 0,   // an actor was hit
    marked = 1,  // an actor of the marked list was hit
    none = 2,    // nothing was hit
};

struct ActorHit {
    std::uint64_t actor = 0;  // meaningful unless the kind is none
    float distance = 0.0f;
    Vec3 normal{0.0f};
    ActorHitKind kind = ActorHitKind::none;
};

struct CastHit {
    bool is_actor = false;
    std::uint64_t actor = 0;  // meaningful when is_actor
    bool hit = false;
    Vec3 normal{0.0f};
    float distance = 0.0f;
};

struct ActorSolids {
    std::vector<Solid> solids = {};  // every actor's hit shapes
    // Per actor index, [start, end) into `solids`; a range past the list is a fault of the filler.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges = {};
    std::vector<ActorBounds> bounds = {};  // per actor index

    // The nearest hit of any actor's shapes other than `self` and the ignored ones; a zero
    // direction hits nothing.
    ActorHit raycast(Vec3 origin, Vec3 direction, float max_distance, std::span<const std::uint64_t> marked,
                     std::span<const std::uint64_t> ignore, std::uint64_t self) const;
};

}  // namespace grid

namespace physics {

struct NearObject {
    std::uint64_t actor = 0;
    Vec3 centre{0.0f};

    bool operator==(const NearObject&) const = default;
};

// The actors other than `self` whose present bounds reach strictly into (point, radius), in index
// order.
std::vector<NearObject> objects_near(const grid::ActorSolids& actors, std::uint64_t self, Vec3 point,
                                     float radius);

// The solids and ground first, then the actors up to that hit.
grid::CastHit cast_solids_then_objects(Vec3 origin, Vec3 direction, float max_distance,
                                       const grid::SolidSet& set, const grid::ActorSolids& actors,
                                       std::span<const std::uint64_t> marked,
                                       std::span<const std::uint64_t> ignore, std::uint64_t self);

}  // namespace physics
}  // namespace korvale
