/*
 * Finds actors by ray or by nearness, identifying each by its index. A ray first meets the static
 * solids, and the distance found there limits the search through the actors' solids, so an actor
 * behind a wall is not reported. The nearness query uses only one bounding sphere per actor.
 */
#include "grid/actor_solids.h"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cassert>

namespace korvale {
namespace grid {
namespace {

bool contains(std::span<const std::uint64_t> list, std::uint64_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

// Keeps the nearest hit by shortening the ray after each one. `ignore` and `self` remove actors
// from the search, while `marked` only changes the kind reported.
ActorHit ActorSolids::raycast(Vec3 o, Vec3 d, float m, std::span<const std::uint64_t> marked,
                              std::span<const std::uint64_t> ignore, std::uint64_t self) const {
    ActorHit best;
    const float dd = glm::dot(d, d);
    // A direction this short would make the division by `dd` below meaningless.
    if (glm::length(d) < 0.000001f) return best;
    for (std::uint64_t i = 0; i < ranges.size(); ++i) {
        if (i == self || contains(ignore, i)) continue;
        const auto [start, end] = ranges[i];
        assert(start <= end && end <= solids.size());
        for (std::uint64_t k = start; k < std::min<std::uint64_t>(end, solids.size()); ++k) {
            const Solid& solid = solids[k];
            const float limit = best.kind == ActorHitKind::none ? m : best.distance;
            const Sphere s = solid.bounding_sphere();
            // The parameter of the ray's closest point to the sphere's centre, counted in lengths
            // of `d`: with d = (0, 0, 2) and a centre 6 ahead, 12 / 4 = 3. If even that point lies
            // outside the sphere, the costlier exact cast is skipped.
            const float t = std::clamp(glm::dot(s.centre - o, d) / dd, 0.0f, std::max(limit, 0.0f));
            if (glm::length(o + t * d - s.centre) > s.radius) continue;
            const RayHit hit = solid.raycast(o, d, limit, false);
            if (!hit.hit) continue;
            best = {.actor = i,
                    .distance = hit.distance,
                    .normal = hit.normal,
                    .kind = contains(marked, i) ? ActorHitKind::marked : ActorHitKind::actor};
        }
    }
    return best;
}

}  // namespace grid

namespace physics {

std::vector<NearObject> objects_near(const grid::ActorSolids& actors, std::uint64_t self, Vec3 point,
                                     float radius) {
    std::vector<NearObject> out;
    for (std::uint64_t i = 0; i < actors.bounds.size(); ++i) {
        const grid::ActorBounds& b = actors.bounds[i];
        if (i == self || b.present == 0) continue;
        // Strict, so spheres that just touch don't count: radii 1 and 2 with centres 3 apart are
        // left out.
        if (b.radius + radius > glm::length(b.centre - point)) out.push_back({i, b.centre});
    }
    return out;
}

grid::CastHit cast_solids_then_objects(Vec3 o, Vec3 d, float m, const grid::SolidSet& set,
                                       const grid::ActorSolids& actors, std::span<const std::uint64_t> marked,
                                       std::span<const std::uint64_t> ignore, std::uint64_t self) {
    const RayHit first = set.raycast(o, d, m);
    // On a miss this is the full length `m`, which is also the distance returned when nothing is
    // hit.
    const float x = first.hit ? first.distance : m;
    const grid::ActorHit actor = actors.raycast(o, d, x, marked, ignore, self);
    if (actor.kind != grid::ActorHitKind::none) {
        return {.is_actor = true,
                .actor = actor.actor,
                .hit = true,
                .normal = actor.normal,
                .distance = actor.distance};
    }
    return {.is_actor = false, .hit = first.hit, .normal = first.normal, .distance = x};
}

}  // namespace physics
}  // namespace korvale
