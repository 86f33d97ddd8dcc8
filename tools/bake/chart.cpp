// Baking charts: the chart grid of a baked map and its painting.

#include "tools/bake/chart.h"

#include "assets/map_asset.h"
#include "code/registry.h"
#include "grid/ground.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace korvale::bake {
namespace {

constexpr float degrees_to_radians = 0.017453292f;

// The distance in x-z from p to the polyline.
float distance_to(const std::vector<Vec2>& line, Vec2 p) {
    float best = std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
        const Vec2 a = line[i], d = line[i + 1] - a;
        const float t = std::clamp(glm::dot(p - a, d) / std::max(glm::dot(d, d), 1e-6f), 0.0f, 1.0f);
        best = std::min(best, glm::length(p - (a + d * t)));
    }
    if (line.size() == 1) best = glm::length(p - line[0]);
    return best;
}

std::uint8_t colour_byte(float c) {
    return static_cast<std::uint8_t>(std::clamp(c, 0.0f, 1.0f) * 255.0f + 0.5f);
}

}  // namespace

const std::vector<ChartStrip>& dunes_strips() {
    // The first dry riverbed, 34 m wide, north to south across the road; the other two beds join
    // this table when they are laid out. Then the road from the town yard to the oil field, 8 m wide.
    static const std::vector<ChartStrip> strips = {
        {.region = "Gravel",
         .width = 34.0f,
         .points = {{-265, 894.9f},     {-273.5f, 865.9f},  {-281.4f, 836.7f},  {-287.8f, 807.3f},
                    {-292, 777.6f},     {-293.8f, 747.6f},  {-293.4f, 717.2f},  {-291.4f, 686.6f},
                    {-288.4f, 655.8f},  {-285.8f, 625.1f},  {-284.4f, 594.6f},  {-285.3f, 564.5f},
                    {-289.2f, 534.7f},  {-296.5f, 505.5f},  {-307.2f, 476.7f},  {-320.7f, 448.3f},
                    {-336.2f, 420.2f},  {-352.7f, 392.3f},  {-369.1f, 364.4f},  {-384.3f, 336.3f},
                    {-397.3f, 307.8f},  {-407.5f, 279},     {-414.9f, 249.8f},  {-419.7f, 220.1f},
                    {-422.4f, 190.2f},  {-424, 160.1f},     {-425.4f, 130},     {-427.7f, 100},
                    {-431.8f, 70.3f},   {-438.3f, 40.9f},   {-447.2f, 11.9f},   {-458.5f, -16.8f},
                    {-471.5f, -45.2f},  {-485.3f, -73.5f},  {-498.8f, -101.9f}, {-511, -130.4f},
                    {-520.8f, -159.3f}, {-527.5f, -188.7f}, {-530.8f, -218.5f}, {-530.6f, -248.8f},
                    {-527.5f, -279.6f}, {-522.3f, -310.7f}, {-515.9f, -341.9f}, {-509.6f, -373.1f},
                    {-504.4f, -404.2f}, {-501.1f, -435},    {-500.4f, -465.4f}, {-502.3f, -495.4f},
                    {-506.5f, -525.1f}, {-512.5f, -554.6f}, {-519.3f, -583.9f}, {-526, -613.2f},
                    {-531.5f, -642.8f}, {-534.9f, -672.6f}, {-535.7f, -702.8f}, {-533.8f, -733.4f},
                    {-529.4f, -764.3f}, {-523.2f, -795.5f}, {-516, -826.9f},    {-509.1f, -858.2f},
                    {-503.4f, -889.3f}, {-560, -900}}},
        {.region = "Road",
         .width = 8.0f,
         .points = {{40, 10},          {10, 2},           {-30.6f, 13.7f},   {-70.7f, 15.7f},
                    {-110.1f, 1.2f},   {-149.4f, -14.4f}, {-189.3f, -17},    {-229.5f, -14.7f},
                    {-269.3f, -20.1f}, {-308.5f, -36.9f}, {-347.7f, -55.1f}, {-387.5f, -61.2f},
                    {-428, -51},       {-468.8f, -34.5f}, {-509.3f, -25.4f}, {-549.2f, -28},
                    {-589, -33.4f},    {-629.2f, -29.2f}, {-670.1f, -13},    {-710.9f, 4.5f},
                    {-751.2f, 9.4f},   {-790.3f, -9.8f},  {-829.5f, -29.3f}, {-869.1f, -38.4f},
                    {-880, -40}}},
    };
    return strips;
}

ChartGrid chart_grid(const grid::Ground& ground, const std::vector<MapObject>& objects,
                     const std::vector<ChartStrip>& strips) {
    const world::GroundExtent extent = world::ground_extent(ground.terrain.get(), ground.half_extent);
    ChartGrid grid;
    const float ex = extent.max_x - extent.min_x, ez = extent.max_z - extent.min_z;
    if (!(ex > 0.0f) || !(ez > 0.0f)) return grid;
    const float cell = std::max(ex, ez) / static_cast<float>(chart_cells_per_side);
    grid.width = std::max(static_cast<std::uint32_t>(std::lround(ex / cell)), 1u);
    grid.height = std::max(static_cast<std::uint32_t>(std::lround(ez / cell)), 1u);
    grid.min_x = extent.min_x;
    grid.min_z = extent.min_z;
    grid.max_x = extent.max_x;
    grid.max_z = extent.max_z;
    for (const SurfaceType& type : ground.surface_types) grid.regions.push_back(type.name);
    std::vector<std::uint8_t> strip_region;
    for (const ChartStrip& strip : strips) {
        const auto known = std::find(grid.regions.begin(), grid.regions.end(), strip.region);
        strip_region.push_back(static_cast<std::uint8_t>(known - grid.regions.begin()));
        if (known == grid.regions.end()) grid.regions.emplace_back(strip.region);
    }

    const std::size_t n = std::size_t{grid.width} * grid.height;
    grid.shot.assign(3 * n, 0);
    grid.heights.assign(n, -1000.0f);
    grid.cells.assign(n, RegionCell{});
    for (std::uint32_t z = 0; z < grid.height; ++z) {
        for (std::uint32_t x = 0; x < grid.width; ++x) {
            const std::size_t at = std::size_t{z} * grid.width + x;
            const float wx =
                grid.min_x + (static_cast<float>(x) + 0.5f) * ex / static_cast<float>(grid.width);
            const float wz =
                grid.min_z + (static_cast<float>(z) + 0.5f) * ez / static_cast<float>(grid.height);
            grid.heights[at] = world::ground_height(ground, wx, wz);
            if (const std::optional<grid::SurfaceSample> surface = ground.surface_at(wx, wz)) {
                for (int c = 0; c < 3; ++c) grid.shot[3 * at + c] = colour_byte(surface->colour[c]);
                if (surface->surface != nullptr)
                    grid.cells[at] = {
                        1, static_cast<std::uint8_t>(surface->surface - ground.surface_types.data())};
            }
            for (std::size_t s = 0; s < strips.size(); ++s)
                if (distance_to(strips[s].points, {wx, wz}) < strips[s].width / 2.0f)
                    grid.cells[at] = {1, strip_region[s]};
        }
    }
    for (const MapObject& object : objects) {
        // The placement's scale stands for the object's size in metres: classes carry no bounds.
        const Vec3 scale = object.transform.scale;
        grid.objects.push_back({.class_name = object.class_name,
                                .position = object.transform.location,
                                .size = {std::abs(scale.x), std::abs(scale.y), std::abs(scale.z)},
                                .yaw = object.transform.rotation.x * degrees_to_radians});
    }
    return grid;
}

Result<RgbaImage> paint_chart(const ChartGrid& grid, std::string_view painter, const ParamValues& params,
                              const CodeRegistry& registry) {
    if (painter.empty()) return Error{"the map names no chart painter"};
    const ChartPainterEntry* entry = registry.find_chart_painter(painter);
    if (entry == nullptr || entry->entry == nullptr)
        return Error{fmt::format("no chart painter '{}' in the code", painter)};
    const ChartImage pixels = entry->entry(grid, Params(entry->params, params));
    const std::size_t n = std::size_t{grid.width} * grid.height;
    if (n == 0 || pixels.size() != n) return Error{"the chart grid is empty or shorter than its size"};
    RgbaImage image{.width = grid.width, .height = grid.height, .pixels = std::vector<std::uint8_t>(4 * n)};
    for (std::size_t i = 0; i < n; ++i)
        for (int c = 0; c < 4; ++c) image.pixels[4 * i + c] = static_cast<std::uint8_t>(pixels[i] >> (8 * c));
    return image;
}

Result<std::vector<std::uint8_t>> bake_chart(std::string_view source, const std::vector<ToolRun>& runs,
                                             const CodeRegistry& registry) {
    Result<BakedMap> baked = build_map(source, runs, registry);
    if (!baked) return baked.take_error();
    const ChartGrid grid = chart_grid(*baked->ground, baked->objects, dunes_strips());
    Result<RgbaImage> image = paint_chart(grid, baked->map.chart_painter, baked->map.chart_params, registry);
    if (!image) return image.take_error();
    return kimg_bytes(*image);
}

}  // namespace korvale::bake
