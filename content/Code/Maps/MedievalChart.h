#pragma once
// The medieval chart: an old hand-drawn map on parchment painted from a map's `ChartGrid`, and the
// small software raster it is drawn with.
//
// Coordinates are pixels of the grid (one pixel per cell): pixel (x, y) covers [x, x + 1) x [y, y + 1)
// and its centre is (x + 0.5, y + 0.5); y grows towards +z, so north is up. Every drawing operation
// touches only the pixels of its bounding box and ignores the parts that fall off the canvas.
// Colours are linear RGB in 0..1; coverages above 1 count as 1.

#include "code/chart_grid.h"
#include "code/content_code.h"
#include "math/vec.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace korvale::content {

struct ChartCanvas {
    std::vector<Vec3> pixels = {};  // width x height colours, row by row
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

namespace chart {

using Mask = std::vector<std::uint8_t>;  // width x height cells, 0 or 1, row by row

struct Point {
    float x = 0.0f;
    float y = 0.0f;
};

struct Cluster {
    std::vector<Point> members = {};  // in the order taken
    Point centroid = {};
    float radius = 0.0f;  // the largest distance of a member from the centroid
};

inline constexpr Vec3 ink{0.25f, 0.15f, 0.07f};

// Float to integer by truncation, NaN to 0, out-of-range values to the nearest end.
std::uint32_t saturating_u32(float v);
std::int32_t saturating_i32(float v);

// The cell index of (x, y) with out-of-range coordinates moved to the nearest edge. w and h > 0.
std::size_t index(std::uint32_t w, std::uint32_t h, std::int32_t x, std::int32_t y);
// The ground height of the clamped cell (x, y). The grid must hold w x h heights.
float height_at(const ChartGrid& grid, std::int32_t x, std::int32_t y);
// A repeatable hash of a cell and a channel k; callers use it modulo small numbers.
std::uint32_t cell_hash(std::uint32_t a, std::uint32_t b, std::uint32_t k);

void blend(ChartCanvas& canvas, std::int32_t x, std::int32_t y, Vec3 colour, float a);
void disc(ChartCanvas& canvas, float cx, float cy, float r, Vec3 colour, float a);
// A thick anti-aliased segment with round ends; a zero-length one is a dot of radius width / 2.
void segment(ChartCanvas& canvas, float x0, float y0, float x1, float y1, float width, Vec3 colour, float a);
// An ink circle of short segments.
void ring(ChartCanvas& canvas, float cx, float cy, float r, float width, float a);
// A filled triangle without smoothing (either winding); a degenerate one draws nothing.
void triangle(ChartCanvas& canvas, Point p0, Point p1, Point p2, Vec3 colour, float a);
// A filled box with an ink outline.
void box(ChartCanvas& canvas, float x0, float y0, float x1, float y1, Vec3 colour);
// n + 1 points of a flattened half circle bulging upwards, from the left end to the right.
std::vector<Point> arc_points(float cx, float cy, float r, std::uint32_t n);
// Ink text centred on (x, y) in the stroke font (digits and A to P; other characters stay blank).
void text(ChartCanvas& canvas, std::string_view text, float x, float y);

Mask region_mask(const ChartGrid& grid, std::string_view name);
// The mean over the (2r + 1)^2 window around each cell, the window cut at the edges.
std::vector<float> box_blur(const Mask& mask, std::uint32_t w, std::uint32_t h, std::uint32_t r);
// The mask with its 8-connected regions of fewer than `min` cells cleared.
Mask keep_regions(const Mask& mask, std::uint32_t w, std::uint32_t h, std::uint32_t min);
// Points grouped by chains of neighbours strictly closer than d, in the order of the points.
std::vector<Cluster> clusters(const std::vector<Point>& points, float d);

}  // namespace chart

// A town picture centred on (cx, cy) at scale s: a tower with a flag among five red-roofed houses.
void draw_town(ChartCanvas& canvas, float cx, float cy, float s);

// True when the grid can be painted: width, height and both extents above 0 and every per-cell list
// holding width x height entries (the shot three bytes each).
bool chart_grid_is_whole(const ChartGrid& grid);

// The "MedievalChart" painter: width x height RGBA pixels (R in the lowest byte), row by row; no
// pixels for a grid that is not whole.
ChartImage paint_medieval_chart(const ChartGrid& grid, const Params& params);

}  // namespace korvale::content
