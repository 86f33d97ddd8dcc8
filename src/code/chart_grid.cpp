#include "code/chart_grid.h"

namespace korvale {

std::string_view ChartGrid::cell(std::int32_t x, std::int32_t z) const {
    if (x < 0 || z < 0) return {};
    const auto ux = static_cast<std::uint64_t>(x);
    const auto uz = static_cast<std::uint64_t>(z);
    if (ux >= width || uz >= height) return {};
    const std::uint64_t at = uz * width + ux;
    if (at >= cells.size()) return {};  // a grid whose cell list is shorter than its size
    const RegionCell& c = cells[at];
    if (c.tag != 1 || c.region >= regions.size()) return {};
    return regions[c.region];
}

}  // namespace korvale
