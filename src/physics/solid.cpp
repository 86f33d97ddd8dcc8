/*
 * Answers sphere contacts and ray hits on placed boxes, spheres and triangle meshes, and turns
 * triangles into the small cells they touch. Box and mesh queries carry the point or ray into the
 * solid's own frame with `to_local`, find the nearest feature there, then bring the result back
 * with `to_world`; contact depths are measured in the world, so a scaled placement still gives
 * metres. The constructors work out the inverse and the bounding sphere once, and every contact or
 * ray query tests that sphere before the shape itself.
 */
#include "physics/solid.h"

#include "math/saturate.h"
#include "physics/box_rays.h"

#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>
#include <glm/matrix.hpp>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <unordered_set>

namespace korvale {
namespace {

constexpr char not_invertible[] = "its placement can't be inverted (a zero scale)";

// The most lattice steps along a triangle's edges in `triangle_cells` (a 256 m edge at the callers'
// 0.25 m cells). A stray vertex far out in a content mesh would otherwise ask for billions of points
// per triangle; past this the lattice only thins out.
constexpr std::uint32_t max_triangle_cell_steps = 1024;

// m x (p, w) on x, y and z alone, in GLM's order of operations (the same bits as its product).
Vec3 apply(const Mat4& m, Vec3 p, float w) {
    return (Vec3(m[0]) * p.x + Vec3(m[1]) * p.y) + (Vec3(m[2]) * p.z + Vec3(m[3]) * w);
}
Vec3 apply_point(const Mat4& m, Vec3 p) {
    return apply(m, p, 1.0f);
}
// The result is deliberately not made unit: a ray whose direction passes through here keeps its
// parameter t, so a distance found in the own frame is the distance along the world ray too.
Vec3 apply_vector(const Mat4& m, Vec3 v) {
    return apply(m, v, 0.0f);
}

bool is_finite(Vec3 v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// A normal of the own frame in the world: the transpose of to-local applied to it, made unit; up
// when that gives no finite unit vector.
Vec3 normal_to_world(const Mat4& to_local, Vec3 n) {
    // For a placement that doubles x, to-local halves it: the slanted normal (0.6, 0.8, 0) becomes
    // (0.3, 0.8, 0) before it is made unit, leaning away from the stretched axis as the surface
    // itself does. Applying to-world instead would tilt it the wrong way.
    const Vec3 w = glm::transpose(glm::mat3(to_local)) * n;
    const float length = glm::length(w);
    // Written as a negated comparison so that a NaN length also takes the fallback.
    if (!(length > 0.0f) || !std::isfinite(length)) return Vec3(0.0f, 1.0f, 0.0f);
    const Vec3 unit = w / length;
    return is_finite(unit) ? unit : Vec3(0.0f, 1.0f, 0.0f);
}

Vec3 unit_or_up(Vec3 v) {
    const float length = glm::length(v);
    if (!(length > 0.0f) || !std::isfinite(length)) return Vec3(0.0f, 1.0f, 0.0f);
    return v / length;
}

// When the columns stand at right angles, this is the most the matrix can lengthen a vector.
float largest_column_length(const Mat4& m) {
    return std::max({glm::length(Vec3(m[0])), glm::length(Vec3(m[1])), glm::length(Vec3(m[2]))});
}

std::optional<Mat4> finite_inverse(const Mat4& to_world) {
    // The determinant catches an exact zero; the loop below catches what slips past it, such as a
    // NaN in the placement or a scale so small that its reciprocal overflows.
    if (glm::determinant(glm::mat3(to_world)) == 0.0f) return std::nullopt;
    const Mat4 inverse = glm::inverse(to_world);
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            if (!std::isfinite(inverse[c][r])) return std::nullopt;
        }
    }
    return inverse;
}

// Clamps the sphere's centre to the box in the box's frame. A centre outside is pushed away from
// the clamped point, one inside is pushed out through the nearest face. With half extents of 1, no
// scale, a centre 1.5 along x and r = 0.7, the clamped point is at 1, e is 0.5 and the depth 0.2.
Contact box_contact(const Solid& s, Vec3 c, float r) {
    const Vec3 l = apply_point(s.to_local, c) - s.centre;
    const Vec3 h = s.half_extents;
    const Vec3 q = glm::clamp(l, -h, h);
    if (q != l) {
        const Vec3 p = apply_point(s.to_world, s.centre + q);
        const float e = glm::length(c - p);
        if (!(r > e)) return {};
        // The two points can differ in the box's frame and still round together in the world; the
        // floor keeps the division finite.
        return {.hit = true, .normal = (c - p) / std::max(e, 0.000001f), .depth = r - e};
    }
    // Clamping changed nothing, so the centre is inside or on a face. These are the distances to
    // the nearest face on each axis, in the box's frame; a tie goes to x, then y. For h = (1, 2,
    // 3) and l = (0.8, 0, -1) they are 0.2, 2 and 2, so the way out is the +x face.
    const float mx = h.x - std::abs(l.x);
    const float my = h.y - std::abs(l.y);
    const float mz = h.z - std::abs(l.z);
    const int axis = (mx <= my && mx <= mz) ? 0 : (my <= mz ? 1 : 2);
    const float sign = l[axis] < 0.0f ? -1.0f : 1.0f;
    Vec3 surface = l;
    surface[axis] = sign * h[axis];
    const Vec3 point = apply_point(s.to_world, surface + s.centre);
    Vec3 local_normal(0.0f);
    local_normal[axis] = sign;
    // The centre must first travel to the face and then a further r, hence the sum.
    return {.hit = true,
            .normal = normal_to_world(s.to_local, local_normal),
            .depth = r + glm::length(point - c)};
}

Contact mesh_contact(const Solid& s, Vec3 c, float r) {
    const Vec3 lc = apply_point(s.to_local, c);
    // The tree is searched in its own frame, so the radius grows by the largest stretch of
    // to-local. Under uneven scale this reaches too far on the other axes: with to-local factors
    // (2, 1, 1) and r = 0.5 the search radius is 1, and a point 0.8 away along y is found though
    // it is out of reach. The `r > a` test below drops it.
    const float lr = r * largest_column_length(s.to_local);
    const ClosestPoint nearest = s.triangles->closest_point(lc, lr);
    if (!nearest.found) return {};
    const Vec3 p = apply_point(s.to_world, nearest.point);
    const float a = glm::length(c - p);
    // In front of the triangle the push runs from the nearest point to the centre. A centre behind
    // it, or so close that c - p has no dependable direction, is pushed along the face normal by r
    // + a instead, back through the surface.
    if (a > 0.00001f && glm::dot(lc - nearest.point, nearest.normal) >= 0.0f) {
        if (!(r > a)) return {};
        return {.hit = true, .normal = (c - p) / a, .depth = r - a};
    }
    return {.hit = true, .normal = normal_to_world(s.to_local, nearest.normal), .depth = r + a};
}

// The shapes' ray tests; the world normal of a hit is worked out only `with_normal`.
RayHit sphere_raycast(const Solid& s, Vec3 o, Vec3 d, float m, bool outside_only, bool with_normal) {
    // Solves |o + t d - centre| = radius for t, with d of any length. From 5 m in front of a 1 m
    // sphere with |d| = 2: u = 4, b = -10, disc = 4, so t0 = (10 - 2) / 4 = 2, which is 4 m along
    // the ray. The floor on u keeps a zero direction from dividing by zero.
    const float u = std::max(glm::dot(d, d), 1e-12f);
    const Vec3 w = o - s.centre;
    const float b = glm::dot(d, w);
    const float disc = b * b - (glm::dot(w, w) - s.radius * s.radius) * u;
    if (disc < 0.0f) return {};
    const float root = std::sqrt(disc);
    const float t0 = (-b - root) / u;
    if (outside_only && t0 < 0.0f) return {};
    // A negative entry means the origin is inside, where the exit is the answer, or the sphere
    // lies behind, where the exit is negative too and the next test rejects it.
    const float t = t0 >= 0.0f ? t0 : (root - b) / u;
    if (!(t >= 0.0f && t <= m)) return {};
    return {
        .hit = true, .distance = t, .normal = with_normal ? unit_or_up(o + t * d - s.centre) : Vec3(0.0f)};
}

// The entry and exit distances of a ray through one slab of a box, along one axis: c +- h about
// the ray's origin o moving by d per unit.
physics::SlabSpan slab_span(float c, float h, float o, float d) {
    return physics::slab_span(c - h - o, c + h - o, d);
}

RayHit box_raycast(const Solid& s, Vec3 o, Vec3 d, float m, bool outside_only, bool with_normal) {
    const Vec3 lo = apply_point(s.to_local, o);
    const Vec3 ld = apply_vector(s.to_local, d);
    // One axis at a time by name: this runs for every box a ray's bounding test lets through.
    const physics::SlabSpan x = slab_span(s.centre.x, s.half_extents.x, lo.x, ld.x);
    const physics::SlabSpan y = slab_span(s.centre.y, s.half_extents.y, lo.y, ld.y);
    const physics::SlabSpan z = slab_span(s.centre.z, s.half_extents.z, lo.z, ld.z);
    const Vec3 near_axis(x.near, y.near, z.near);
    const Vec3 far_axis(x.far, y.far, z.far);
    // The ray is inside the box only while it is inside all three slabs: from the latest entry to
    // the earliest exit. Spans of 1..4, 2..3 and -1..5 give near = 2 and far = 3.
    const float near = physics::max_number(physics::max_number(near_axis.x, near_axis.y), near_axis.z);
    const float far = physics::min_number(physics::min_number(far_axis.x, far_axis.y), far_axis.z);
    if (near > far || far < 0.0f) return {};
    float t = 0.0f;
    Vec3 local_normal(0.0f);
    if (near >= 0.0f) {
        t = near;
        if (with_normal) {
            // The face struck belongs to the axis entered last, and its normal opposes the ray:
            // moving toward -x, the ray meets the +x face.
            const int axis = (near_axis.x >= near_axis.y && near_axis.x >= near_axis.z)
                                 ? 0
                                 : (near_axis.y >= near_axis.z ? 1 : 2);
            local_normal[axis] = ld[axis] >= 0.0f ? -1.0f : 1.0f;
        }
    } else {
        if (outside_only) return {};
        t = far;
        if (with_normal) {
            // From inside, the ray leaves by the axis with the earliest exit; the normal still
            // points out of the box, so here it goes along with the ray.
            const int axis = (far_axis.x <= far_axis.y && far_axis.x <= far_axis.z)
                                 ? 0
                                 : (far_axis.y <= far_axis.z ? 1 : 2);
            local_normal[axis] = ld[axis] >= 0.0f ? 1.0f : -1.0f;
        }
    }
    if (!(t <= m)) return {};
    return {.hit = true,
            .distance = t,
            .normal = with_normal ? normal_to_world(s.to_local, local_normal) : Vec3(0.0f)};
}

RayHit mesh_raycast(const Solid& s, Vec3 o, Vec3 d, float m, bool outside_only, bool with_normal) {
    // m needs no scaling, because the direction is carried over without being made unit.
    RayHit hit =
        s.triangles->raycast(apply_point(s.to_local, o), apply_vector(s.to_local, d), m, outside_only);
    if (hit.hit) hit.normal = with_normal ? normal_to_world(s.to_local, hit.normal) : Vec3(0.0f);
    return hit;
}

RayHit cast(const Solid& s, Vec3 o, Vec3 d, float m, bool outside_only, bool with_normal) {
    const Sphere b = s.bounding_sphere();
    // Finds the point of the segment 0..m nearest to the bounding sphere's centre, and gives up if
    // even that is outside. With a unit d, a centre 10 m straight ahead and m = 4, the nearest
    // point is 6 m short, so a radius of 5 is rejected and one of 7 goes on to the exact test.
    const float along = glm::dot(b.centre - o, d) / std::max(glm::dot(d, d), 1e-12f);
    const float t = std::min(std::max(along, 0.0f), m);
    const Vec3 off = o + t * d - b.centre;
    if (glm::dot(off, off) > b.radius * b.radius) return {};
    switch (s.shape) {
        case SolidShape::sphere:
            return sphere_raycast(s, o, d, m, outside_only, with_normal);
        case SolidShape::box:
            return box_raycast(s, o, d, m, outside_only, with_normal);
        case SolidShape::mesh:
            return mesh_raycast(s, o, d, m, outside_only, with_normal);
    }
    return {};
}

const TriangleTree& empty_tree() {
    static const TriangleTree tree{};
    return tree;
}

// The bounding sphere of a box or a mesh from its own frame: the centre of its box placed in the
// world, the radius from the box's corners (a mesh: half the diagonal, scaled by the largest axis).
Sphere placed_bounds(const Solid& s) {
    if (s.shape == SolidShape::mesh) {
        Vec3 lo(0.0f);
        Vec3 hi(0.0f);
        // Node 0 is the root, whose box holds the whole mesh. A tree without nodes gets a zero
        // radius at the placement's origin.
        if (s.triangles && !s.triangles->nodes.empty()) {
            lo = s.triangles->nodes[0].min;
            hi = s.triangles->nodes[0].max;
        }
        return {apply_point(s.to_world, (lo + hi) * 0.5f),
                glm::length(hi - lo) * 0.5f * largest_column_length(s.to_world)};
    }
    const Vec3 h = s.half_extents;
    // Four corners are enough: the other four are their negatives, and a linear map gives a vector
    // and its negative the same length.
    const Vec3 corners[] = {{h.x, h.y, h.z}, {-h.x, h.y, h.z}, {h.x, -h.y, h.z}, {h.x, h.y, -h.z}};
    float r = 0.0f;
    for (const Vec3& corner : corners) r = std::max(r, glm::length(apply_vector(s.to_world, corner)));
    return {apply_point(s.to_world, s.centre), r};
}

}  // namespace

Result<Solid> Solid::new_box(const Mat4& to_world, Vec3 centre, Vec3 half_extents) {
    const std::optional<Mat4> to_local = finite_inverse(to_world);
    if (!to_local) return Error{not_invertible};
    Solid box{.shape = SolidShape::box,
              .centre = centre,
              .half_extents = half_extents,
              .to_world = to_world,
              .to_local = *to_local};
    // Must come after the other fields are set, since the bounds are computed from them.
    box.bounds = placed_bounds(box);
    return box;
}

Result<Solid> Solid::new_mesh(const Mat4& to_world, std::shared_ptr<const TriangleTree> triangles) {
    const std::optional<Mat4> to_local = finite_inverse(to_world);
    if (!to_local) return Error{not_invertible};
    // The pointer gets an empty owner, so nothing is counted or freed; the static tree it points
    // to lasts until the program ends.
    if (!triangles) triangles = std::shared_ptr<const TriangleTree>(std::shared_ptr<void>(), &empty_tree());
    Solid mesh{.shape = SolidShape::mesh,
               .to_world = to_world,
               .to_local = *to_local,
               .triangles = std::move(triangles)};
    mesh.bounds = placed_bounds(mesh);
    return mesh;
}

Solid Solid::new_sphere(Vec3 centre, float radius) {
    return Solid{.shape = SolidShape::sphere, .centre = centre, .radius = radius};
}

bool Solid::may_touch_sphere(Vec3 c, float r) const {
    const Sphere b = bounding_sphere();
    const Vec3 d = c - b.centre;
    // Squaring both sides saves a root and relies on the radii not adding up to less than zero.
    // Radii 1 and 2 with centres 3 apart give 9 > 9, so merely touching is no contact.
    return (r + b.radius) * (r + b.radius) > glm::dot(d, d);
}

Contact Solid::sphere_contact(Vec3 c, float r) const {
    if (!may_touch_sphere(c, r)) return {};
    switch (shape) {
        case SolidShape::sphere: {
            const Vec3 d = c - centre;
            const float g = glm::length(d);
            // Spheres sharing a centre have no direction between them, so up is chosen.
            const Vec3 normal = g > 0.000001f ? d / g : Vec3(0.0f, 1.0f, 0.0f);
            if (!(r + radius > g)) return {};
            return {.hit = true, .normal = normal, .depth = r + radius - g};
        }
        case SolidShape::box:
            return box_contact(*this, c, r);
        case SolidShape::mesh:
            return mesh_contact(*this, c, r);
    }
    return {};
}

RayHit Solid::raycast(Vec3 o, Vec3 d, float m, bool outside_only) const {
    return cast(*this, o, d, m, outside_only, true);
}

RayHit Solid::ray_distance(Vec3 o, Vec3 d, float m, bool outside_only) const {
    return cast(*this, o, d, m, outside_only, false);
}

std::optional<Vec3> SpherePushes::next() {
    while (at_ < spheres_.size()) {
        // The position moves on before any test, so a sphere passed over by `continue` is not
        // visited again.
        const Sphere& s = spheres_[at_++];
        const Vec3 c = apply_point(placement_, s.centre);
        const ClosestPoint nearest = triangles_->closest_point(c, s.radius);
        if (!nearest.found) continue;
        const float e = glm::length(c - nearest.point);
        if (!(e > 0.00001f)) continue;
        // The push points from the surface to the centre whichever side of the triangle the centre
        // is on, unlike `mesh_contact`, which looks at the face normal. A radius of 0.5 with e =
        // 0.3 gives a push 0.2 long.
        return (c - nearest.point) / e * (s.radius - e);
    }
    return std::nullopt;
}

namespace collision {

void push_steep_triangle(float limit, std::vector<Triangle>& list, const Triangle& t) {
    const Vec3 cross = glm::cross(t.p1 - t.p0, t.p2 - t.p0);
    const float length = glm::length(cross);
    const float ny = (length > 0.0f && std::isfinite(length)) ? cross.y / length : 0.0f;
    // The absolute value treats floors and ceilings alike. At a limit of 0.7 a wall (0) is kept
    // and a 45 degree slope (about 0.707) is not.
    if (limit > std::abs(ny)) list.push_back(t);
}

}  // namespace collision

namespace physics {

std::uint32_t BoxRays::add(const Solid& box) {
    assert(box.shape == SolidShape::box);
    const Vec3 lo = apply_point(box.to_local, origin_);
    const Sphere bounds = box.bounding_sphere();
    // `low` and `high` are the slab bounds `box_raycast` would form, with the origin already
    // subtracted, so that work is done once per box. `column_w_zero` is the w = 0 term that
    // `apply_vector` adds. The index returned is the box's place in the order of adding.
    boxes_.push_back(Box{.to_bounds = bounds.centre - origin_,
                         .bounds_centre = bounds.centre,
                         .bounds_radius_squared = bounds.radius * bounds.radius,
                         .column_x = Vec3(box.to_local[0]),
                         .column_y = Vec3(box.to_local[1]),
                         .column_z = Vec3(box.to_local[2]),
                         .column_w_zero = Vec3(box.to_local[3]) * 0.0f,
                         .low = box.centre - box.half_extents - lo,
                         .high = box.centre + box.half_extents - lo});
    return static_cast<std::uint32_t>(boxes_.size() - 1);
}

namespace {

using Cell = std::array<std::int32_t, 3>;

// Calls `first(cell, point)` for each distinct cell the triangles touch, with the first point met in
// it, in first-seen order: each triangle's three corners, then its lattice.
template <class First>
void walk_triangle_cells(std::span<const Triangle> triangles, float s, First first) {
    struct CellHash {
        std::size_t operator()(const Cell& c) const {
            // Going through 32 unsigned bits keeps a negative coordinate from filling the upper
            // half with ones. The closing shift folds high bits into the low ones, which
            // multiplication alone cannot do.
            std::uint64_t h = std::uint32_t(c[0]);
            h = h * 0x9E3779B97F4A7C15ull ^ std::uint32_t(c[1]);
            h = h * 0x9E3779B97F4A7C15ull ^ std::uint32_t(c[2]);
            return std::size_t(h ^ (h >> 29));
        }
    };
    std::unordered_set<Cell, CellHash> seen;
    auto add = [&](Vec3 p) {
        // Floor, not truncation: at s = 0.25, x = -0.1 belongs to cell -1, while truncating would
        // merge it with cell 0.
        const Cell cell{math::saturate_to_i32(std::floor(p.x / s)),
                        math::saturate_to_i32(std::floor(p.y / s)),
                        math::saturate_to_i32(std::floor(p.z / s))};
        if (seen.insert(cell).second) first(cell, p);
    };
    for (const Triangle& t : triangles) {
        add(t.p0);
        add(t.p1);
        add(t.p2);
        const float longest =
            std::max({glm::length(t.p1 - t.p0), glm::length(t.p2 - t.p0), glm::length(t.p2 - t.p1)});
        // A non-finite edge (bad mesh data) would ask for an endless lattice: its corners do.
        const float steps = std::isfinite(longest / s) ? std::ceil(longest / s) : 1.0f;
        // A 1 m longest edge at s = 0.25 gives 4 steps; a triangle shrunk to a point gives 0,
        // raised to 1 so that the division by n holds.
        const std::uint32_t n =
            std::clamp<std::uint32_t>(math::saturate_to_u32(steps), 1, max_triangle_cell_steps);
        const Vec3 e1 = t.p1 - t.p0;
        const Vec3 e2 = t.p2 - t.p0;
        for (std::uint32_t j = 0; j < n; ++j) {
            // The bound k + j < n covers half of the square grid, n(n + 1) / 2 points (10 for n =
            // 4). The shift of a third keeps them inside the face: the two weights add up to at
            // most (n - 1/3) / n. With n = 1 the single point is the centroid.
            for (std::uint32_t k = 0; k + j < n; ++k) {
                add(t.p0 + e1 * ((float(j) + 1.0f / 3.0f) / float(n)) +
                    e2 * ((float(k) + 1.0f / 3.0f) / float(n)));
            }
        }
    }
}

}  // namespace

std::vector<std::array<std::int32_t, 3>> triangle_cells(std::span<const Triangle> triangles, float s) {
    std::vector<Cell> out;
    // The walk hands over distinct cells, so appending is enough and the hash set's own order does
    // not show.
    walk_triangle_cells(triangles, s, [&](const Cell& cell, Vec3) { out.push_back(cell); });
    return out;
}

std::vector<Vec3> triangle_cell_points(std::span<const Triangle> triangles, float s) {
    std::vector<Vec3> out;
    walk_triangle_cells(triangles, s, [&](const Cell&, Vec3 p) { out.push_back(p); });
    return out;
}

}  // namespace physics
}  // namespace korvale
