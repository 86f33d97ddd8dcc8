#pragma once
// The occlusion grid of a map's ground: in 16 m cells, how low the ground lies and where there is
// none, and 4 x 4-cell blocks with their height range and bounding sphere, for the frame's test of
// what the ground hides.
//
// Built once per loaded map on the client (`Occlusion::build`) and replaced whole on a map change.
// A corner with no ground cell around it, and a cell's working lowest before any ground reaches
// it, hold `empty_mark` (the largest finite f32). The grid is capped at `max_cells_per_side` cells a
// side, so stray terrain coordinates cannot ask for unbounded memory; points beyond it fall into
// the edge cells.

#include "math/vec.h"

#include <cstdint>
#include <limits>
#include <vector>

namespace korvale {

namespace grid {
class Ground;
}  // namespace grid

struct OcclusionBlock {
    std::uint64_t first_column = 0;
    std::uint64_t first_row = 0;
    std::uint64_t end_column = 0;  // exclusive; min(first + 4, gx)
    std::uint64_t end_row = 0;     // exclusive; min(first + 4, gz)
    float lowest = 0.0f;           // corner heights of the block, the empty mark left out
    float highest = 0.0f;
    Vec3 centre{0.0f};
    float radius = 0.0f;
    bool has_hole = false;  // some cell of the block has no ground

    bool operator==(const OcclusionBlock&) const = default;
};

struct Occlusion {
    static constexpr float cell_size = 16.0f;  // metres
    static constexpr float empty_mark = std::numeric_limits<float>::max();
    static constexpr std::uint64_t max_cells_per_side = 1024;

    std::vector<float> corner_heights = {};  // (gx + 1) x (gz + 1), corner (i, k) at i + k x (gx + 1)
    std::vector<std::uint8_t> holes = {};    // gx x gz, cell (i, k) at i + k x gx: 1 without ground
    std::vector<OcclusionBlock> blocks = {};
    Vec2 origin{0.0f};  // the ground extent's least x and z
    std::uint64_t gx = 1;
    std::uint64_t gz = 1;

    // A height-grid ground is walked on `workers` threads (0: one per hardware thread); the grid is
    // the same, to the bit, for any number of them.
    static Occlusion build(const grid::Ground& ground, std::uint32_t workers = 0);

    // (origin x + 16 i, corner height, origin z + 16 k).
    Vec3 corner(std::uint64_t i, std::uint64_t k) const;

    struct Cell {
        std::uint64_t i = 0;
        std::uint64_t k = 0;
        bool operator==(const Cell&) const = default;
    };
    // The cell holding (x, z), clamped to the grid; NaN gives 0.
    Cell cell_of(float x, float z) const;
};

}  // namespace korvale
