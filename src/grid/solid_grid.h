#pragma once
// A coarse hash grid of 32 m cells over bounding spheres, flat in x-z.
//
// The world keeps one over its static solids (filled when a map's objects are spawned) and one over
// the actors' bounding spheres (refilled every actor step: a refill empties the cell lists but keeps
// their storage). A query touches at most 256 cells; a circle too large for that, and every item
// whose own circle is too large or not finite ("outside"), is tested one by one instead.

#include "math/vec.h"
#include "physics/solid.h"

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

namespace korvale {
namespace grid {

// An inclusive range of 32 m cells.
struct CellRange {
    std::int32_t min_x = 0;
    std::int32_t min_z = 0;
    std::int32_t max_x = 0;
    std::int32_t max_z = 0;

    bool operator==(const CellRange&) const = default;
};

inline constexpr float solid_grid_cell_size = 32.0f;
inline constexpr std::int64_t max_cells_per_query = 256;

struct SolidGrid {
    using CellKey = std::pair<std::int32_t, std::int32_t>;

    // The keys of the cells holding at least one item, in the order they were first filled.
    std::vector<CellKey> used_cells = {};
    // Items whose circle covers no usable cell range; tested by every query.
    std::vector<std::uint32_t> outside = {};
    std::vector<Sphere> spheres = {};  // by item index
    // The items whose circle touches each cell; a list may be empty after a refill. Keyed by
    // `cell_key` of (x, z).
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> cells = {};

    // Empties the grid (keeping the cell lists' storage) and files every sphere, in item order.
    void rebuild(std::span<const Sphere> items);
    // The cells a circle covers; none when it is not finite or covers more than 256 cells.
    static std::optional<CellRange> cell_range(Vec3 centre, float radius);
    // Fills `out` with the items whose circle overlaps (point, radius) in x-z, touching included:
    // ascending, each once.
    void solids_near(Vec3 point, float radius, std::vector<std::uint32_t>& out) const;

    static std::uint64_t cell_key(std::int32_t x, std::int32_t z) {
        return std::uint64_t(std::uint32_t(x)) << 32 | std::uint32_t(z);
    }
};

// Walks a list of solids giving each one's bounding sphere: how the world turns its solids into
// the spheres it files. The list is borrowed.
class SolidSpheres {
public:
    explicit SolidSpheres(std::span<const Solid> solids) : solids_(solids) {}
    std::optional<Sphere> next() {
        if (at_ >= solids_.size()) return std::nullopt;
        return solids_[at_++].bounding_sphere();
    }

private:
    std::span<const Solid> solids_;
    std::size_t at_ = 0;
};

// The bounding spheres of every solid, in order.
std::vector<Sphere> bounding_spheres(std::span<const Solid> solids);

}  // namespace grid
}  // namespace korvale
