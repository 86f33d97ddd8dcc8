#include "grid/solid_grid.h"

#include "math/saturate.h"

#include <algorithm>
#include <cmath>

namespace korvale {
namespace grid {
namespace {

std::int32_t cell_of(float v) {
    return math::saturate_to_i32(std::floor(v / solid_grid_cell_size));
}

bool overlaps(const Sphere& s, Vec3 p, float r) {
    const float dx = s.centre.x - p.x;
    const float dz = s.centre.z - p.z;
    return (s.radius + r) * (s.radius + r) >= dx * dx + dz * dz;
}

bool is_finite(Vec3 v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

}  // namespace

void SolidGrid::rebuild(std::span<const Sphere> items) {
    for (const CellKey& key : used_cells) cells[cell_key(key.first, key.second)].clear();
    used_cells.clear();
    spheres.clear();
    outside.clear();
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::uint32_t item = std::uint32_t(i);
        spheres.push_back(items[i]);
        const std::optional<CellRange> range = cell_range(items[i].centre, items[i].radius);
        if (!range) {
            outside.push_back(item);
            continue;
        }
        for (std::int64_t x = range->min_x; x <= range->max_x; ++x) {
            for (std::int64_t z = range->min_z; z <= range->max_z; ++z) {
                std::vector<std::uint32_t>& list = cells[cell_key(std::int32_t(x), std::int32_t(z))];
                if (list.empty()) used_cells.emplace_back(std::int32_t(x), std::int32_t(z));
                list.push_back(item);
            }
        }
    }
}

std::optional<CellRange> SolidGrid::cell_range(Vec3 c, float r) {
    if (!is_finite(c) || !std::isfinite(r)) return std::nullopt;
    const CellRange range{cell_of(c.x - r), cell_of(c.z - r), cell_of(c.x + r), cell_of(c.z + r)};
    const std::int64_t width = std::int64_t(range.max_x) - range.min_x + 1;
    const std::int64_t depth = std::int64_t(range.max_z) - range.min_z + 1;
    // A negative radius turns both spans negative, and their product can pass the 64-bit range; in
    // floating point it keeps its sign and size.
    if (double(width) * double(depth) > double(max_cells_per_query)) return std::nullopt;
    return range;
}

void SolidGrid::solids_near(Vec3 p, float r, std::vector<std::uint32_t>& out) const {
    out.clear();
    const std::optional<CellRange> range = cell_range(p, r);
    if (!range) {
        for (std::size_t i = 0; i < spheres.size(); ++i) {
            if (overlaps(spheres[i], p, r)) out.push_back(std::uint32_t(i));
        }
        return;
    }
    std::size_t visited = 0;
    if (!cells.empty()) {
        for (std::int64_t x = range->min_x; x <= range->max_x; ++x) {
            for (std::int64_t z = range->min_z; z <= range->max_z; ++z) {
                const auto found = cells.find(cell_key(std::int32_t(x), std::int32_t(z)));
                if (found == cells.end() || found->second.empty()) continue;
                ++visited;
                for (const std::uint32_t item : found->second) {
                    if (overlaps(spheres[item], p, r)) out.push_back(item);
                }
            }
        }
    }
    // Items too large for the cells are tested on every query, whatever the cells hold.
    for (const std::uint32_t item : outside) {
        if (overlaps(spheres[item], p, r)) out.push_back(item);
    }
    if (visited > 1 || !outside.empty()) {
        if (out.size() <= 20) {
            for (std::size_t i = 1; i < out.size(); ++i) {
                const std::uint32_t v = out[i];
                std::size_t j = i;
                for (; j > 0 && out[j - 1] > v; --j) out[j] = out[j - 1];
                out[j] = v;
            }
        } else {
            std::sort(out.begin(), out.end());
        }
        out.erase(std::unique(out.begin(), out.end()), out.end());
    }
}

std::vector<Sphere> bounding_spheres(std::span<const Solid> solids) {
    std::vector<Sphere> out;
    out.reserve(solids.size());
    SolidSpheres walk(solids);
    while (const std::optional<Sphere> s = walk.next()) out.push_back(*s);
    return out;
}

}  // namespace grid
}  // namespace korvale
