#pragma once
// The map as a chart painter sees it: one grid of cells over the map's x-z bounds, with a top-down
// shot, the ground heights, the surface regions and the objects.

#include "math/vec.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvale {

// The region of one cell: tag 1 means the cell lies in the region `region` indexes; any other tag
// means no region.
struct RegionCell {
    std::uint8_t tag = 0;
    std::uint8_t region = 0;
};

struct ChartObject {
    std::string class_name = {};
    Vec3 position{0.0f};  // metres; x and z are used
    Vec3 size{0.0f};      // extents in metres; x and z are used
    float yaw = 0.0f;     // radians
};

// Cells run row by row: the cell (x, z) is entry z x width + x, rows counting z from min_z and
// columns x from min_x. Every per-cell list holds width x height entries (the shot three bytes each).
struct ChartGrid {
    std::uint32_t width = 0;                                       // cells per row
    std::uint32_t height = 0;                                      // rows
    float min_x = 0.0f, min_z = 0.0f, max_x = 0.0f, max_z = 0.0f;  // metres
    std::vector<std::uint8_t> shot = {};                           // R, G, B per cell
    std::vector<float> heights = {};  // ground height per cell; -1000 where there is none
    std::vector<RegionCell> cells = {};
    std::vector<std::string> regions = {};  // the region names
    std::vector<ChartObject> objects = {};

    // The region name of the cell (x, z); empty outside the grid, for a cell without a region, or
    // for a region index past the list.
    std::string_view cell(std::int32_t x, std::int32_t z) const;
};

}  // namespace korvale
