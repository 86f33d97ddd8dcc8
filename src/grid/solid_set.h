#pragma once
// The solids a query may touch, together with the ground, and the probes and casts over them.
//
// A `SolidSet` borrows the world: its ground, its static solids and (when the world has one) the
// grid over them. It stands for all of those solids or for a list of their indices; `near` narrows
// a set to a circle in x-z, and the probes and casts then walk it in its order. Sets are built per
// query; a narrowed set owns only its index list. Everything here is a pure read.

#include "grid/ground.h"
#include "grid/solid_grid.h"
#include "physics/ray_hit.h"
#include "physics/solid.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace korvale {
namespace grid {

class SolidSet {
public:
    // Every solid of the list; the grid, when given, must have been built over exactly these solids.
    static SolidSet all(const Ground& ground, std::span<const Solid> solids, const SolidGrid* grid);

    // The candidate indices for a circle: the grid's `solids_near`, or every index without a grid.
    static std::vector<std::uint32_t> candidates_near(std::span<const Solid> solids, const SolidGrid* grid,
                                                      Vec3 point, float radius);
    // The pushes of a body's spheres out of a triangle tree (see `SpherePushes`).
    static SpherePushes push_out_spheres(std::span<const Sphere> spheres, const Mat4& placement,
                                         const TriangleTree& triangles) {
        return SpherePushes(spheres, placement, triangles);
    }

    // The solids whose bounding circle overlaps (point, radius) in x-z, strictly; kept in order.
    SolidSet near(Vec3 point, float radius) const;

    // The nearest hit of the ground and then each solid (outside only off); of equal distances the
    // later solid wins.
    RayHit raycast(Vec3 origin, Vec3 direction, float max_distance) const;
    // The highest walkable surface under the point at most point.y + reach high (a height grid
    // always counts): the ground, then each solid met from above (normal.y >= 0.5); the ground wins
    // ties.
    GroundHit ground_below(Vec3 point, float reach) const;
    // The terrain's normal under the point when the highest ground there is the terrain itself.
    std::optional<Vec3> terrain_normal_below(Vec3 point, float reach) const;
    // The horizontal way down a slope steeper than `max_degrees`; none on gentler ground.
    std::optional<Vec3> steep_slope_dir(Vec3 point, float radius, float max_degrees) const;

    const Ground& ground() const { return *ground_; }
    std::span<const Solid> solids() const { return solids_; }
    const SolidGrid* grid() const { return grid_; }
    bool is_all() const { return all_; }
    // The indices of a narrowed set (empty for a set of all).
    const std::vector<std::uint32_t>& indices() const { return which_; }
    // Calls f(solid) for each solid of the set, in order.
    template <class F>
    void for_each(F&& f) const {
        if (all_) {
            for (const Solid& s : solids_) f(s);
        } else {
            for (const std::uint32_t i : which_) f(solids_[i]);
        }
    }

private:
    // Calls f(index) for each solid of the set, in order.
    template <class F>
    void for_each_index(F&& f) const {
        if (all_) {
            for (std::uint32_t i = 0; i < solids_.size(); ++i) f(i);
        } else {
            for (const std::uint32_t i : which_) f(i);
        }
    }
    // The quick rejection that `Solid::raycast` begins with, from the grid's cached sphere: false
    // only when that test would miss too. True without a grid.
    bool cached_sphere_meets_ray(std::uint32_t index, Vec3 origin, Vec3 direction, float max_distance) const;

    SolidSet(const Ground& ground, std::span<const Solid> solids, const SolidGrid* grid)
        : ground_(&ground), solids_(solids), grid_(grid) {}
    Sphere sphere_of(std::uint32_t index) const;

    const Ground* ground_;
    std::span<const Solid> solids_;
    const SolidGrid* grid_;
    bool all_ = true;
    std::vector<std::uint32_t> which_ = {};
};

}  // namespace grid

namespace world {

// Whether b can be seen from a: the ground and the solids near the segment, a hit within 5 cm of b
// not blocking. Points less than 1 mm apart always see each other.
bool line_of_sight(const grid::SolidSet& set, Vec3 a, Vec3 b);

// The test of `line_of_sight` one surface at a time, for a caller that picks the solids itself:
// b is hidden from a when the ground or any one solid is hit short of b by 5 cm or more (the
// nearest hit is, exactly when any is), so the surfaces may be asked in any order and the first
// that hides b answers.
class SightLine {
public:
    SightLine(Vec3 a, Vec3 b);
    // Points less than 1 mm apart: nothing hides one from the other.
    bool always_clear() const { return length_ < 0.001f; }
    bool hidden_by(const Solid& solid) const;
    bool hidden_by(const grid::Ground& ground) const;
    // Whether a hit of the ray a + t (b - a), up to t = 1, hides b: for a caller that casts it itself.
    bool hides(const RayHit& hit) const { return hit.hit && !(hit.distance * length_ > length_ - 0.05f); }
    float length() const { return length_; }  // m from a to b

private:

    Vec3 a_;
    Vec3 d_;  // b - a
    float length_ = 0.0f;
};

// The point with x and z clamped `margin` inside the ground's extent; y unchanged.
Vec3 clamp_to_extent(const TriangleTree* terrain, float half_extent, Vec3 point, float margin);

}  // namespace world
}  // namespace korvale
