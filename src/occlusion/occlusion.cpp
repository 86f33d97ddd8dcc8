#include "occlusion/occlusion.h"

#include "grid/ground.h"
#include "grid/share_rows.h"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvale {
namespace {

constexpr float height_limit = 1000.0f;  // ground wholly above or below this is left out
constexpr float no_ground = -1000.0f;
constexpr std::uint64_t occlusion_band_rows = 4;  // cell rows a thread takes at a time

// ceil(span / 16), at least 1, at most the cap; NaN gives 1.
std::uint64_t cells_over(float span) {
    const float n = std::ceil(span / Occlusion::cell_size);
    if (!(n > 1.0f)) return 1;
    if (n >= float(Occlusion::max_cells_per_side)) return Occlusion::max_cells_per_side;
    return static_cast<std::uint64_t>(n);
}

std::uint64_t clamp_cell(float at, std::uint64_t count) {
    if (!(at > 0.0f)) return 0;  // NaN too
    const float f = std::floor(at);
    if (f >= float(count - 1)) return count - 1;
    return static_cast<std::uint64_t>(f);
}

struct Box {
    Vec3 min;
    Vec3 max;
};

Box box_of(const Triangle& t) {
    Box b{t.p0, t.p0};
    for (const Vec3& p : {t.p1, t.p2}) {
        for (int a = 0; a < 3; ++a) {
            b.min[a] = std::fmin(b.min[a], p[a]);
            b.max[a] = std::fmax(b.max[a], p[a]);
        }
    }
    return b;
}

class Builder {
public:
    Builder(Occlusion& o, const world::GroundExtent& extent, std::uint32_t workers)
        : o_(o), extent_(extent), workers_(workers) {
        lowest_.assign(o.gx * o.gz, Occlusion::empty_mark);
    }

    bool outside(const Vec3& min, const Vec3& max) const {
        return max.x < extent_.min_x || min.x > extent_.max_x || max.z < extent_.min_z || min.z > extent_.max_z ||
               min.y > height_limit || max.y < -height_limit;
    }

    // Every cell under the box gets at most `low`; only cell rows [first_row, end_row) are touched.
    void lower(const Box& box, float low, std::uint64_t first_row = 0,
               std::uint64_t end_row = std::numeric_limits<std::uint64_t>::max()) {
        const Occlusion::Cell a = o_.cell_of(box.min.x, box.min.z);
        const Occlusion::Cell b = o_.cell_of(box.max.x, box.max.z);
        for (std::uint64_t k = std::max(a.k, first_row); k <= b.k && k < end_row; ++k) {
            for (std::uint64_t i = a.i; i <= b.i; ++i) {
                float& l = lowest_[i + k * o_.gx];
                l = std::fmin(l, low);
            }
        }
    }

    void from_tree(const TriangleTree& tree) {
        const auto outside_box = [this](const Vec3& min, const Vec3& max) { return outside(min, max); };
        tree.for_each_in(outside_box, [&](const Triangle& tri) {
            const Box box = box_of(tri);
            if (outside(box.min, box.max)) return;
            if (!(glm::cross(tri.p1 - tri.p0, tri.p2 - tri.p0).y > 0.0f)) return;  // upward only
            lower(box, box.min.y);
        });
    }

    void from_height_grid(const grid::Ground& ground) {
        const std::uint64_t n = ground.grid_size;
        if (n < 2 || ground.heights.size() < n * n) return;
        const float half = ground.half_extent;
        const auto first = [&](float v) -> std::uint64_t {
            const float f = std::floor((v + half) / 2.0f);
            return f > 0.0f ? static_cast<std::uint64_t>(std::min(f, float(n))) : 0;
        };
        const auto last = [&](float v) -> std::int64_t {
            const float f = std::floor((v + half) / 2.0f);
            if (!(f >= 0.0f)) return -1;
            return static_cast<std::int64_t>(std::min(f, float(n - 2)));
        };
        const std::uint64_t i0 = first(extent_.min_x), k0 = first(extent_.min_z);
        const std::int64_t i1 = last(extent_.max_x), k1 = last(extent_.max_z);
        // Bands of cell rows on all cores. A band walks the grid rows that reach it in the one-thread
        // order and lowers only its own cells, so every cell sees its squares in the same order
        // whatever the number of threads, and the grid comes out the same to the bit.
        grid::share_rows(o_.gz, occlusion_band_rows, workers_, [&](std::uint64_t first_row, std::uint64_t end_row) {
            for (std::int64_t k = std::int64_t(k0); k <= k1; ++k) {
                const std::uint64_t uk = std::uint64_t(k);
                const float z0 = ground.grid_point(half, 0, uk).z, z1 = ground.grid_point(half, 0, uk + 1).z;
                if (o_.cell_of(0.0f, std::fmax(z0, z1)).k < first_row) continue;
                if (o_.cell_of(0.0f, std::fmin(z0, z1)).k >= end_row) continue;
                lower_row(ground, uk, i0, i1, first_row, end_row);
            }
        });
    }

    // The grid squares of grid row `uk` from column i0 to i1, on cell rows [first_row, end_row).
    void lower_row(const grid::Ground& ground, std::uint64_t uk, std::uint64_t i0, std::int64_t i1,
                   std::uint64_t first_row, std::uint64_t end_row) {
        const float half = ground.half_extent;
        for (std::int64_t i = std::int64_t(i0); i <= i1; ++i) {
            const std::uint64_t ui = std::uint64_t(i);
            const Vec3 p00 = ground.grid_point(half, ui, uk);
            const Vec3 p10 = ground.grid_point(half, ui + 1, uk);
            const Vec3 p01 = ground.grid_point(half, ui, uk + 1);
            const Vec3 p11 = ground.grid_point(half, ui + 1, uk + 1);
            // Both triangles of a square span the square's whole x-z box, so the cells under
            // it take the lowest corner of the triangles that count, in one pass.
            const Box a = box_of(Triangle{p00, p01, p10});
            const Box b = box_of(Triangle{p10, p01, p11});
            const bool use_a = !outside(a.min, a.max);
            const bool use_b = !outside(b.min, b.max);
            if (use_a && use_b) {
                lower(a, std::fmin(a.min.y, b.min.y), first_row, end_row);
            } else if (use_a) {
                lower(a, a.min.y, first_row, end_row);
            } else if (use_b) {
                lower(b, b.min.y, first_row, end_row);
            }
        }
    }

    void finish(const grid::Ground& ground, bool terrain) {
        const std::uint64_t gx = o_.gx, gz = o_.gz;
        o_.holes.assign(gx * gz, 0);
        for (std::uint64_t k = 0; k < gz; ++k) {
            for (std::uint64_t i = 0; i < gx; ++i) {
                bool hole = lowest_[i + k * gx] == Occlusion::empty_mark;
                for (int q = 0; terrain && !hole && q < 4; ++q) {
                    for (int p = 0; !hole && p < 4; ++p) {
                        const float x = o_.origin.x + Occlusion::cell_size * float(i) + (float(p) + 0.5f) * 4.0f;
                        const float z = o_.origin.y + Occlusion::cell_size * float(k) + (float(q) + 0.5f) * 4.0f;
                        hole = world::ground_height(ground, x, z) <= no_ground;
                    }
                }
                o_.holes[i + k * gx] = hole ? 1 : 0;
            }
        }
        o_.corner_heights.assign((gx + 1) * (gz + 1), Occlusion::empty_mark);
        for (std::uint64_t k = 0; k <= gz; ++k) {
            for (std::uint64_t i = 0; i <= gx; ++i) {
                float low = Occlusion::empty_mark;
                for (std::uint64_t ck = (k == 0 ? 0 : k - 1); ck <= std::min(k, gz - 1); ++ck) {
                    for (std::uint64_t ci = (i == 0 ? 0 : i - 1); ci <= std::min(i, gx - 1); ++ci) {
                        if (o_.holes[ci + ck * gx]) continue;
                        low = std::fmin(low, lowest_[ci + ck * gx]);
                    }
                }
                o_.corner_heights[i + k * (gx + 1)] = low;
            }
        }
        lowest_ = {};
    }

private:
    Occlusion& o_;
    world::GroundExtent extent_;
    std::uint32_t workers_ = 0;
    std::vector<float> lowest_;
};

void build_blocks(Occlusion& o) {
    for (std::uint64_t k0 = 0; k0 < o.gz; k0 += 4) {
        for (std::uint64_t i0 = 0; i0 < o.gx; i0 += 4) {
            const std::uint64_t i1 = std::min(i0 + 4, o.gx);
            const std::uint64_t k1 = std::min(k0 + 4, o.gz);
            float lowest = Occlusion::empty_mark;
            float highest = -Occlusion::empty_mark;
            bool any = false;
            for (std::uint64_t k = k0; k <= k1; ++k) {
                for (std::uint64_t i = i0; i <= i1; ++i) {
                    const float h = o.corner_heights[i + k * (o.gx + 1)];
                    if (h == Occlusion::empty_mark) continue;
                    lowest = std::fmin(lowest, h);
                    highest = std::fmax(highest, h);
                    any = true;
                }
            }
            if (!any) continue;
            OcclusionBlock b{.first_column = i0, .first_row = k0, .end_column = i1, .end_row = k1,
                             .lowest = lowest, .highest = highest};
            const Vec3 c0 = o.corner(i0, k0);
            const Vec3 c1 = o.corner(i1, k1);
            b.centre = {(c0.x + c1.x) / 2.0f, (lowest + highest) / 2.0f, (c0.z + c1.z) / 2.0f};
            b.radius = (highest - lowest) / 2.0f + 0.75f * glm::length(Vec2(c1.x - c0.x, c1.z - c0.z)) + 16.0f;
            for (std::uint64_t k = k0; k < k1 && !b.has_hole; ++k) {
                for (std::uint64_t i = i0; i < i1; ++i) {
                    if (o.holes[i + k * o.gx]) {
                        b.has_hole = true;
                        break;
                    }
                }
            }
            o.blocks.push_back(b);
        }
    }
}

}  // namespace

Occlusion Occlusion::build(const grid::Ground& ground, std::uint32_t workers) {
    const world::GroundExtent extent = world::ground_extent(ground.terrain.get(), ground.half_extent);
    Occlusion o;
    o.origin = {extent.min_x, extent.min_z};
    o.gx = cells_over(extent.max_x - extent.min_x);
    o.gz = cells_over(extent.max_z - extent.min_z);
    Builder builder(o, extent, workers);
    const bool terrain = ground.terrain != nullptr;
    if (terrain) {
        builder.from_tree(*ground.terrain);
    } else {
        builder.from_height_grid(ground);
    }
    builder.finish(ground, terrain);
    build_blocks(o);
    return o;
}

Vec3 Occlusion::corner(std::uint64_t i, std::uint64_t k) const {
    const std::uint64_t at = i + k * (gx + 1);
    const float h = at < corner_heights.size() ? corner_heights[at] : empty_mark;
    return {origin.x + cell_size * float(i), h, origin.y + cell_size * float(k)};
}

Occlusion::Cell Occlusion::cell_of(float x, float z) const {
    return {clamp_cell((x - origin.x) / cell_size, gx), clamp_cell((z - origin.y) / cell_size, gz)};
}

}  // namespace korvale
