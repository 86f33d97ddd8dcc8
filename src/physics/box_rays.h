#pragma once
// Many rays from one origin against boxes.
//
// A box's ray test begins with the origin brought into the box's frame and the box's faces taken
// off it; for a caller that casts many rays from one eye (sight lines to every target in an aim's
// cone) that part is the same for every ray. `BoxRays` keeps it per box, with the rest of what the
// test reads (the bounding sphere, the to-local columns) beside it in one record, so a ray against a
// kept box is a handful of products and quotients.
//
// Each answer is `Solid::ray_distance`'s from the same origin, bit for bit: the same operations in
// the same order, down to the sign of a zero and the NaN of a ray that runs along a face.

#include "math/vec.h"
#include "physics/ray_hit.h"
#include "physics/solid.h"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace korvale::physics {

// std::fmin and std::fmax, answering the same bits (the number when the other is not one, the second
// of two equal values), without the library call: they sit in the box ray test's inner loop.
inline float min_number(float a, float b) {
    return std::isnan(a) ? b : (std::isnan(b) ? a : (a < b ? a : b));
}
inline float max_number(float a, float b) {
    return std::isnan(a) ? b : (std::isnan(b) ? a : (a > b ? a : b));
}

// The entry and exit distances of a ray through one slab of a box, along one axis: from the faces'
// offsets off the ray's origin, `low` and `high`, moving by d per unit. These drop the NaN of a ray
// that runs along a face.
struct SlabSpan {
    float near = 0.0f;
    float far = 0.0f;
};
inline SlabSpan slab_span(float low, float high, float d) {
    const float t1 = low / d;
    const float t2 = high / d;
    return {min_number(t1, t2), max_number(t1, t2)};
}

class BoxRays {
public:
    // Forgets every box; rays start at `origin` (world) from now on.
    void reset(Vec3 origin) {
        origin_ = origin;
        boxes_.clear();
    }
    // Keeps a box solid (its shape must be a box) for rays from the origin and answers its slot.
    std::uint32_t add(const Solid& box);

    // `box.ray_distance(origin, direction, max_distance, outside_only)` for the box kept in `slot`.
    RayHit ray_distance(std::uint32_t slot, Vec3 direction, float max_distance, bool outside_only) const {
        const Box& b = boxes_[slot];
        const Vec3 o = origin_;
        const Vec3 d = direction;
        // The bounding sphere first, as every solid's ray test has it.
        const float along = glm::dot(b.to_bounds, d) / std::max(glm::dot(d, d), 1e-12f);
        const float t_bounds = std::min(std::max(along, 0.0f), max_distance);
        const Vec3 off = o + t_bounds * d - b.bounds_centre;
        if (glm::dot(off, off) > b.bounds_radius_squared) return {};
        // The direction in the box's frame (the origin's column times 0 kept, for the sign of a zero).
        const Vec3 ld = (b.column_x * d.x + b.column_y * d.y) + (b.column_z * d.z + b.column_w_zero);
        const float x1 = b.low.x / ld.x;
        const float x2 = b.high.x / ld.x;
        const float y1 = b.low.y / ld.y;
        const float y2 = b.high.y / ld.y;
        const float z1 = b.low.z / ld.z;
        const float z2 = b.high.z / ld.z;
        float near = 0.0f;
        float far = 0.0f;
        if (std::isnan(x1) || std::isnan(x2) || std::isnan(y1) || std::isnan(y2) || std::isnan(z1) ||
            std::isnan(z2)) {
            // A face the ray runs along (0 / 0), or numbers that are not: the NaN-dropping forms.
            const SlabSpan x{min_number(x1, x2), max_number(x1, x2)};
            const SlabSpan y{min_number(y1, y2), max_number(y1, y2)};
            const SlabSpan z{min_number(z1, z2), max_number(z1, z2)};
            near = max_number(max_number(x.near, y.near), z.near);
            far = min_number(min_number(x.far, y.far), z.far);
        } else {
            // Without a NaN those forms are the plain comparisons.
            const auto low = [](float a, float c) { return a < c ? a : c; };
            const auto high = [](float a, float c) { return a > c ? a : c; };
            near = high(high(low(x1, x2), low(y1, y2)), low(z1, z2));
            far = low(low(high(x1, x2), high(y1, y2)), high(z1, z2));
        }
        if (near > far || far < 0.0f) return {};
        float t = near;
        if (!(near >= 0.0f)) {
            if (outside_only) return {};
            t = far;
        }
        if (!(t <= max_distance)) return {};
        return {.hit = true, .distance = t};
    }

private:
    struct Box {
        Vec3 to_bounds{0.0f};      // m: the bounding sphere's centre less the origin
        Vec3 bounds_centre{0.0f};  // m, world
        float bounds_radius_squared = 0.0f;
        Vec3 column_x{0.0f};  // the to-local matrix's first three columns
        Vec3 column_y{0.0f};
        Vec3 column_z{0.0f};
        Vec3 column_w_zero{0.0f};  // its fourth column times 0: a zero of the column's sign
        Vec3 low{0.0f};            // m, in the box's frame: (centre - half extents) - the origin there
        Vec3 high{0.0f};           // m: (centre + half extents) - the origin there
    };

    Vec3 origin_{0.0f};
    std::vector<Box> boxes_ = {};
};

}  // namespace korvale::physics
