#pragma once
// Baked charts: a map's chart painted by its registered chart painter, as the map editor would bake
// it. The chart grid lies over the ground's x-z extent with about 1,024 cells a side (square cells);
// each cell takes the ground height, the ground's own colour as the top-down shot (no renderer runs)
// and the surface type as its region, with the map's road and dry riverbeds stamped in as "Road" and
// "Gravel"; the objects are the baked map's, with their class names, placements and sizes.

#include "base/result.h"
#include "code/chart_grid.h"
#include "math/vec.h"
#include "tools/bake/image.h"
#include "tools/bake/map.h"

#include <string_view>
#include <vector>

namespace korvale::bake {

inline constexpr std::uint32_t chart_cells_per_side = 1024;

// A strip of ground drawn into the chart as a region: a polyline (x, z in metres) and its width.
struct ChartStrip {
    std::string_view region = {};
    float width = 0.0f;  // metres
    std::vector<Vec2> points = {};
};

// The strips of the Dunes map in stamping order (later ones win a cell): its riverbeds, then its road.
const std::vector<ChartStrip>& dunes_strips();

// The chart grid of a ground and a map's objects with the strips stamped in.
ChartGrid chart_grid(const grid::Ground& ground, const std::vector<MapObject>& objects,
                     const std::vector<ChartStrip>& strips);

// The grid painted by the map's chart painter with the map's parameters. Errors: "the map names no
// chart painter", "no chart painter '{}' in the code", "the chart grid is empty or shorter than its size".
Result<RgbaImage> paint_chart(const ChartGrid& grid, std::string_view painter, const ParamValues& params,
                              const CodeRegistry& registry);

// The .kimg of the chart of the baked map (`source` with the runs' objects, see map.h).
Result<std::vector<std::uint8_t>> bake_chart(std::string_view source, const std::vector<ToolRun>& runs,
                                             const CodeRegistry& registry);

}  // namespace korvale::bake
