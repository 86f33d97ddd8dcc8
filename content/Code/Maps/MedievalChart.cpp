/*
 * Paints an old-looking parchment map from a grid that holds a top-down shot, a height and a
 * region name per cell, and the placed objects. The entry function rejects an incomplete grid,
 * then a Painter runs its passes over one shared canvas and packs the result into 32-bit pixels.
 * Later passes cover earlier ones and read the slopes, masks, clusters and height limits those
 * left in the members, so the order of the passes is part of the picture. The drawing helpers
 * underneath work in pixels with y down, and their shapes reach the canvas through blend, which
 * clips at the edges.
 */
#include "content/Code/Maps/MedievalChart.h"

#include "code/registry.h"
#include "content/Code/content.h"
#include "math/noise.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>

namespace korvale::content {
namespace chart {
namespace {

constexpr float pi = std::numbers::pi_v<float>;

struct Stroke {
    float x0, y0, x1, y1;
};

// The stroke font: glyphs 4 units wide and 6 high, y down; one unit is 2 pixels.
struct Glyph {
    char c;
    std::vector<Stroke> strokes;
};

// The table is built on the first call and then kept. It holds the digits, A to P and nothing
// else; text() leaves a blank for a character that has no entry.
const std::vector<Glyph>& font() {
    // The outline shared by the digit 0 and the letter O.
    const std::vector<Stroke> oval = {{1, 0, 3, 0}, {3, 0, 4, 1}, {4, 1, 4, 5}, {4, 5, 3, 6},
                                      {3, 6, 1, 6}, {1, 6, 0, 5}, {0, 5, 0, 1}, {0, 1, 1, 0}};
    // clang-format off
    static const std::vector<Glyph> glyphs = {
        {'0', oval},
        {'1', {{1, 1, 2, 0}, {2, 0, 2, 6}, {1, 6, 3, 6}}},
        {'2', {{0, 1, 1, 0}, {1, 0, 3, 0}, {3, 0, 4, 1}, {4, 1, 4, 2}, {4, 2, 0, 6}, {0, 6, 4, 6}}},
        {'3', {{0, 0, 4, 0}, {4, 0, 2, 2.5f}, {2, 2.5f, 3, 2.5f}, {3, 2.5f, 4, 3.5f}, {4, 3.5f, 4, 5}, {4, 5, 3, 6}, {3, 6, 1, 6}, {1, 6, 0, 5}}},
        {'4', {{3, 6, 3, 0}, {3, 0, 0, 4}, {0, 4, 4, 4}}},
        {'5', {{4, 0, 0, 0}, {0, 0, 0, 3}, {0, 3, 3, 3}, {3, 3, 4, 4}, {4, 4, 4, 5}, {4, 5, 3, 6}, {3, 6, 0, 6}}},
        {'6', {{3, 0, 1, 0}, {1, 0, 0, 1.5f}, {0, 1.5f, 0, 5}, {0, 5, 1, 6}, {1, 6, 3, 6}, {3, 6, 4, 5}, {4, 5, 4, 4}, {4, 4, 3, 3}, {3, 3, 0, 3}}},
        {'7', {{0, 0, 4, 0}, {4, 0, 1.5f, 6}}},
        {'8', {{1, 0, 3, 0}, {3, 0, 4, 1}, {4, 1, 4, 2}, {4, 2, 3, 3}, {3, 3, 1, 3}, {1, 3, 0, 2}, {0, 2, 0, 1}, {0, 1, 1, 0},
               {1, 3, 0, 4}, {0, 4, 0, 5}, {0, 5, 1, 6}, {1, 6, 3, 6}, {3, 6, 4, 5}, {4, 5, 4, 4}, {4, 4, 3, 3}}},
        {'9', {{4, 3, 1, 3}, {1, 3, 0, 2}, {0, 2, 0, 1}, {0, 1, 1, 0}, {1, 0, 3, 0}, {3, 0, 4, 1}, {4, 1, 4, 5}, {4, 5, 3, 6}, {3, 6, 1, 6}}},
        {'A', {{0, 6, 2, 0}, {2, 0, 4, 6}, {1, 3.5f, 3, 3.5f}}},
        {'B', {{0, 0, 0, 6}, {0, 0, 3, 0}, {3, 0, 4, 1}, {4, 1, 4, 2}, {4, 2, 3, 3}, {0, 3, 3, 3}, {3, 3, 4, 4}, {4, 4, 4, 5}, {4, 5, 3, 6}, {3, 6, 0, 6}}},
        {'C', {{4, 1, 3, 0}, {3, 0, 1, 0}, {1, 0, 0, 1}, {0, 1, 0, 5}, {0, 5, 1, 6}, {1, 6, 3, 6}, {3, 6, 4, 5}}},
        {'D', {{0, 0, 0, 6}, {0, 0, 2.5f, 0}, {2.5f, 0, 4, 1.5f}, {4, 1.5f, 4, 4.5f}, {4, 4.5f, 2.5f, 6}, {2.5f, 6, 0, 6}}},
        {'E', {{4, 0, 0, 0}, {0, 0, 0, 6}, {0, 6, 4, 6}, {0, 3, 3, 3}}},
        {'F', {{4, 0, 0, 0}, {0, 0, 0, 6}, {0, 3, 3, 3}}},
        {'G', {{4, 1, 3, 0}, {3, 0, 1, 0}, {1, 0, 0, 1}, {0, 1, 0, 5}, {0, 5, 1, 6}, {1, 6, 3, 6}, {3, 6, 4, 5}, {4, 5, 4, 3.5f}, {4, 3.5f, 2, 3.5f}}},
        {'H', {{0, 0, 0, 6}, {4, 0, 4, 6}, {0, 3, 4, 3}}},
        {'I', {{1, 0, 3, 0}, {2, 0, 2, 6}, {1, 6, 3, 6}}},
        {'J', {{1, 0, 4, 0}, {3, 0, 3, 5}, {3, 5, 2, 6}, {2, 6, 1, 6}, {1, 6, 0, 5}}},
        {'K', {{0, 0, 0, 6}, {4, 0, 0, 3.5f}, {1.3f, 2.7f, 4, 6}}},
        {'L', {{0, 0, 0, 6}, {0, 6, 4, 6}}},
        {'M', {{0, 6, 0, 0}, {0, 0, 2, 3}, {2, 3, 4, 0}, {4, 0, 4, 6}}},
        {'N', {{0, 6, 0, 0}, {0, 0, 4, 6}, {4, 6, 4, 0}}},
        {'O', oval},
        {'P', {{0, 6, 0, 0}, {0, 0, 3, 0}, {3, 0, 4, 1}, {4, 1, 4, 2}, {4, 2, 3, 3}, {3, 3, 0, 3}}},
    };
    // clang-format on
    return glyphs;
}

// Rounds towards minus infinity, where a plain cast would round towards zero: -0.5 becomes -1, so
// a shape that starts left of the image keeps its first column.
std::int32_t floor_i(float v) {
    return static_cast<std::int32_t>(std::floor(v));
}
std::int32_t ceil_i(float v) {
    return static_cast<std::int32_t>(std::ceil(v));
}

}  // namespace

// Casting a float outside the target's range is undefined, so both ends are caught first. The
// fraction is cut off: 6.9 gives 6.
std::uint32_t saturating_u32(float v) {
    if (!(v > 0.0f)) return 0;  // also a NaN
    if (v >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

// The upper limit is not a float and rounds up to 2147483648, so the largest value that reaches
// the cast is the float just below it, which fits.
std::int32_t saturating_i32(float v) {
    if (std::isnan(v)) return 0;
    if (v <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    if (v >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

// Coordinates outside the grid take the nearest border cell: in a 4 x 3 grid, (-1, 5) becomes (0,
// 2), which is index 8. Width and height must be at least 1, or the clamp's upper bound falls
// below its lower one. The 64-bit arithmetic holds any u32 size.
std::size_t index(std::uint32_t w, std::uint32_t h, std::int32_t x, std::int32_t y) {
    const std::int64_t cx = std::clamp<std::int64_t>(x, 0, std::int64_t{w} - 1);
    const std::int64_t cy = std::clamp<std::int64_t>(y, 0, std::int64_t{h} - 1);
    return static_cast<std::size_t>(cy) * w + static_cast<std::size_t>(cx);
}

float height_at(const ChartGrid& grid, std::int32_t x, std::int32_t y) {
    return grid.heights[index(grid.width, grid.height, x, y)];
}

// The factor k picks an independent stream for the same cell, and the products wrap on purpose. A
// float carries 24 bits, so results from 2^31 up have their low 8 bits at zero; the painter
// therefore takes remainders by odd numbers (3, 5, 9, 23), since a remainder by a small power of
// two would hardly vary.
std::uint32_t cell_hash(std::uint32_t a, std::uint32_t b, std::uint32_t k) {
    const float v = math::hash2(a * 31u + k * 7919u, b + k * 104729u);
    return saturating_u32(v * 4294967296.0f);
}

// Pixels off the canvas are dropped, which lets every shape run over the edges without clipping
// itself. An opacity of zero, below zero or NaN changes nothing, and one above 1 counts as 1.
void blend(ChartCanvas& canvas, std::int32_t x, std::int32_t y, Vec3 colour, float a) {
    if (x < 0 || y < 0 || static_cast<std::uint32_t>(x) >= canvas.width ||
        static_cast<std::uint32_t>(y) >= canvas.height || !(a > 0.0f))
        return;
    const float t = std::min(a, 1.0f);
    Vec3& p = canvas.pixels[static_cast<std::size_t>(y) * canvas.width + static_cast<std::size_t>(x)];
    p = colour * t + p * (1.0f - t);
}

// Opacity falls from full to nothing over one pixel across the rim: with r 2.6, pixel centres up
// to 2.1 away are full and those from 3.1 on are untouched. The extra pixel in the loop bounds
// makes room for that rim.
void disc(ChartCanvas& canvas, float cx, float cy, float r, Vec3 colour, float a) {
    for (std::int32_t y = floor_i(cy - r - 1.0f); y <= ceil_i(cy + r + 1.0f); ++y) {
        for (std::int32_t x = floor_i(cx - r - 1.0f); x <= ceil_i(cx + r + 1.0f); ++x) {
            const float d = std::hypot(static_cast<float>(x) + 0.5f - cx, static_cast<float>(y) + 0.5f - cy);
            blend(canvas, x, y, colour, std::clamp(r + 0.5f - d, 0.0f, 1.0f) * a);
        }
    }
}

// Each pixel centre in the bounding box is measured against the nearest point of the line, so ends
// come out round and the edges are soft.
void segment(ChartCanvas& canvas, float x0, float y0, float x1, float y1, float width, Vec3 colour, float a) {
    const float half = width / 2.0f;
    const float ex = x1 - x0, ey = y1 - y0;
    // Keeps the division below defined when both ends coincide; t is then 0 and the segment
    // becomes a round dot.
    const float len2 = std::max(ex * ex + ey * ey, 1e-6f);
    for (std::int32_t y = floor_i(std::min(y0, y1) - 1.0f - half);
         y <= ceil_i(std::max(y0, y1) + 1.0f + half); ++y) {
        for (std::int32_t x = floor_i(std::min(x0, x1) - 1.0f - half);
             x <= ceil_i(std::max(x0, x1) + 1.0f + half); ++x) {
            const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
            const float t = std::clamp(((px - x0) * ex + (py - y0) * ey) / len2, 0.0f, 1.0f);
            const float d = std::hypot(px - (x0 + t * ex), py - (y0 + t * ey));
            // Thin lines never reach full strength: at width 0.9 a pixel right on the line gets
            // 0.45 + 0.5 = 0.95 of the given opacity.
            blend(canvas, x, y, colour, std::clamp(half + 0.5f - d, 0.0f, 1.0f) * a);
        }
    }
}

// Draws the circle as straight chords, about 1.5 per pixel of radius: r 30 gives 45 of them, and r
// 2.6 gets the minimum of 8 so that it still looks round.
void ring(ChartCanvas& canvas, float cx, float cy, float r, float width, float a) {
    const auto n = static_cast<std::int32_t>(std::max(1.5f * r, 8.0f));
    const float step = 2.0f * pi / static_cast<float>(n);
    for (std::int32_t i = 0; i < n; ++i) {
        const float a0 = step * static_cast<float>(i), a1 = step * static_cast<float>(i + 1);
        segment(canvas, cx + r * std::cos(a0), cy + r * std::sin(a0), cx + r * std::cos(a1),
                cy + r * std::sin(a1), width, ink, a);
    }
}

void triangle(ChartCanvas& canvas, Point p0, Point p1, Point p2, Vec3 colour, float a) {
    // Twice the signed area. Dividing by it in `side` makes the inside positive for either
    // winding, so callers may give the corners in any order. A triangle without area is dropped
    // before that division.
    const float s = (p2.y - p0.y) * (p1.x - p0.x) - (p2.x - p0.x) * (p1.y - p0.y);
    if (std::abs(s) < 1e-6f) return;
    const auto side = [s](Point p, Point q, float x, float y) {
        return ((y - p.y) * (q.x - p.x) - (x - p.x) * (q.y - p.y)) / s;
    };
    for (std::int32_t y = floor_i(std::min({p0.y, p1.y, p2.y})); y <= ceil_i(std::max({p0.y, p1.y, p2.y}));
         ++y) {
        for (std::int32_t x = floor_i(std::min({p0.x, p1.x, p2.x}));
             x <= ceil_i(std::max({p0.x, p1.x, p2.x})); ++x) {
            const float X = static_cast<float>(x) + 0.5f, Y = static_cast<float>(y) + 0.5f;
            // A hard test at the pixel centre, with no soft rim. Centres that lie exactly on an
            // edge count as inside, so two triangles that share an edge leave no gap between them.
            if (side(p0, p1, X, Y) >= 0.0f && side(p1, p2, X, Y) >= 0.0f && side(p2, p0, X, Y) >= 0.0f)
                blend(canvas, x, y, colour, a);
        }
    }
}

// The two triangles share the diagonal from the first corner to the third. The ink outline goes on
// afterwards and softens their hard edges.
void box(ChartCanvas& canvas, float x0, float y0, float x1, float y1, Vec3 colour) {
    triangle(canvas, {x0, y0}, {x1, y0}, {x1, y1}, colour, 1.0f);
    triangle(canvas, {x0, y0}, {x1, y1}, {x0, y1}, colour, 1.0f);
    const std::array<Point, 5> outline = {{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}}};
    for (std::size_t i = 0; i + 1 < outline.size(); ++i)
        segment(canvas, outline[i].x, outline[i].y, outline[i + 1].x, outline[i + 1].y, 0.9f, ink, 0.9f);
}

// Runs from the left end over the top to the right end and returns n + 1 points; n must not be 0.
// The arc is flattened to three quarters: r 6 rises 4.5 pixels above cy.
std::vector<Point> arc_points(float cx, float cy, float r, std::uint32_t n) {
    std::vector<Point> points;
    points.reserve(std::size_t{n} + 1);
    for (std::uint32_t i = 0; i <= n; ++i) {
        const float a = static_cast<float>(i) * pi / static_cast<float>(n);
        points.push_back({cx - r * std::cos(a), cy - 0.75f * r * std::sin(a)});
    }
    return points;
}

// Centres the string on (x, y). A glyph is 8 pixels wide with a 4 pixel gap, hence the step of 12:
// two characters start at x - 10 and x + 2 and end at x + 10. The height is 12 pixels, from y - 6
// to y + 6.
void text(ChartCanvas& canvas, std::string_view text, float x, float y) {
    const float n = static_cast<float>(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto glyph =
            std::find_if(font().begin(), font().end(), [&](const Glyph& g) { return g.c == text[i]; });
        // The position is computed from the index, so a skipped character still takes up its
        // place.
        if (glyph == font().end()) continue;
        const float gx = x - ((n - 1.0f) * 6.0f + 4.0f) + 12.0f * static_cast<float>(i);
        const float top = y - 6.0f;
        for (const Stroke& s : glyph->strokes)
            segment(canvas, gx + 2.0f * s.x0, top + 2.0f * s.y0, gx + 2.0f * s.x1, top + 2.0f * s.y1, 1.5f,
                    ink, 0.95f);
    }
}

Mask region_mask(const ChartGrid& grid, std::string_view name) {
    Mask mask(std::size_t{grid.width} * grid.height, 0);
    for (std::uint32_t y = 0; y < grid.height; ++y)
        for (std::uint32_t x = 0; x < grid.width; ++x)
            if (grid.cell(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)) == name)
                mask[std::size_t{y} * grid.width + x] = 1;
    return mask;
}

// The share of set cells in the square of side 2r + 1 around each cell. A table of running sums
// makes the cost per cell the same for every r.
std::vector<float> box_blur(const Mask& mask, std::uint32_t w, std::uint32_t h, std::uint32_t r) {
    const std::size_t sw = std::size_t{w} + 1;
    // One extra row and column of zeros stand before the first cells, so the differences need no
    // special case at the top and left.
    std::vector<std::uint32_t> sums(sw * (std::size_t{h} + 1), 0);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
            sums[(y + 1) * sw + x + 1] =
                mask[y * w + x] + sums[y * sw + x + 1] + sums[(y + 1) * sw + x] - sums[y * sw + x];
    std::vector<float> out(std::size_t{w} * h, 0.0f);
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            // The window is cut at the image border and the sum divided by the cells really inside
            // it, so borders do not fade: with r 2 a corner averages 9 cells and the interior 25.
            // The upper bounds are exclusive.
            const std::size_t x0 = x >= r ? x - r : 0, x1 = std::min<std::size_t>(x + r + 1, w);
            const std::size_t y0 = y >= r ? y - r : 0, y1 = std::min<std::size_t>(y + r + 1, h);
            const std::uint32_t sum =
                sums[y1 * sw + x1] + sums[y0 * sw + x0] - sums[y0 * sw + x1] - sums[y1 * sw + x0];
            out[y * w + x] = static_cast<float>(sum) / static_cast<float>((x1 - x0) * (y1 - y0));
        }
    }
    return out;
}

// Flood-fills each connected group, diagonal neighbours included, and copies it only if it has at
// least `min` cells. Its own list of pending cells replaces recursion, so a region as large as the
// map does not exhaust the call stack.
Mask keep_regions(const Mask& mask, std::uint32_t w, std::uint32_t h, std::uint32_t min) {
    Mask out(mask.size(), 0);
    std::vector<std::uint8_t> seen(mask.size(), 0);
    std::vector<std::size_t> region, pending;
    for (std::size_t start = 0; start < mask.size(); ++start) {
        if (mask[start] == 0 || seen[start] != 0) continue;
        region.clear();
        pending.assign(1, start);
        seen[start] = 1;
        while (!pending.empty()) {
            const std::size_t at = pending.back();
            pending.pop_back();
            region.push_back(at);
            const std::int64_t x = static_cast<std::int64_t>(at % w), y = static_cast<std::int64_t>(at / w);
            for (std::int64_t dy = -1; dy <= 1; ++dy) {
                for (std::int64_t dx = -1; dx <= 1; ++dx) {
                    const std::int64_t nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                    const std::size_t n = static_cast<std::size_t>(ny) * w + static_cast<std::size_t>(nx);
                    if (mask[n] == 0 || seen[n] != 0) continue;
                    // Marked when it is queued, not when it is visited; otherwise several
                    // neighbours would queue the same cell and it would count more than once
                    // towards the size.
                    seen[n] = 1;
                    pending.push_back(n);
                }
            }
        }
        if (region.size() >= min)
            for (const std::size_t at : region) out[at] = 1;
    }
    return out;
}

// A point joins when it is nearer than d to any member, so a chain can grow much longer than d:
// points at 0, 50 and 100 with d 60 form one cluster. Every point ends up in exactly one cluster,
// and a lone point makes a cluster of radius 0.
std::vector<Cluster> clusters(const std::vector<Point>& points, float d) {
    std::vector<Cluster> out;
    std::vector<std::uint8_t> taken(points.size(), 0);
    for (std::size_t start = 0; start < points.size(); ++start) {
        if (taken[start] != 0) continue;
        taken[start] = 1;
        Cluster cluster;
        std::vector<std::size_t> pending{start};
        while (!pending.empty()) {
            const std::size_t at = pending.front();
            pending.erase(pending.begin());
            cluster.members.push_back(points[at]);
            for (std::size_t j = 0; j < points.size(); ++j) {
                if (taken[j] != 0) continue;
                if (std::hypot(points[j].x - points[at].x, points[j].y - points[at].y) < d) {
                    taken[j] = 1;
                    pending.push_back(j);
                }
            }
        }
        for (const Point& p : cluster.members) {
            cluster.centroid.x += p.x;
            cluster.centroid.y += p.y;
        }
        cluster.centroid.x /= static_cast<float>(cluster.members.size());
        cluster.centroid.y /= static_cast<float>(cluster.members.size());
        // Needs the finished centroid, so it cannot be folded into the summing loop above.
        for (const Point& p : cluster.members)
            cluster.radius =
                std::max(cluster.radius, std::hypot(p.x - cluster.centroid.x, p.y - cluster.centroid.y));
        out.push_back(std::move(cluster));
    }
    return out;
}

}  // namespace chart
}  // namespace korvale::content

namespace korvale::content {
namespace {

using chart::Point;

constexpr Vec3 red{0.62f, 0.2f, 0.11f};
constexpr Vec3 tree_green{0.33f, 0.4f, 0.18f};
constexpr Vec3 water{0.62f, 0.7f, 0.68f};
constexpr Vec3 water_line{0.2f, 0.33f, 0.45f};
constexpr Vec3 road_colour{0.9135f, 0.819f, 0.609f};
constexpr Vec3 road_edge{0.45f, 0.2f, 0.1f};
constexpr Vec3 mountain{0.8526f, 0.7644f, 0.5684f};
constexpr Vec3 tank{0.8004f, 0.7176f, 0.5336f};
constexpr Vec3 tower{0.8091f, 0.7254f, 0.5394f};
constexpr Vec3 wall{0.8265f, 0.741f, 0.551f};
constexpr Vec3 motor{0.783f, 0.702f, 0.522f};
constexpr Vec3 shade{0.696f, 0.624f, 0.464f};
constexpr Vec3 char_colour{0.06f, 0.035f, 0.02f};
constexpr Vec3 scorch{0.4f, 0.22f, 0.08f};

constexpr float no_ground = -1000.0f;  // heights at or below this have no ground
constexpr float margin = 56.0f;        // pixels between the image edge and the inner border

template <std::size_t N>
bool is_of(const std::array<std::string_view, N>& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

constexpr std::array<std::string_view, 8> rocks = {"Boulder",   "GraniteBoulder", "BoulderPile",
                                                   "RockLedge", "RockSpire",      "RockChunk",
                                                   "Stones",    "SandstoneRock"};
constexpr std::array<std::string_view, 3> trees = {"DatePalm", "Acacia", "DeadTree"};
constexpr std::array<std::string_view, 1> tanks = {"GiantFuelTank"};
constexpr std::array<std::string_view, 5> kasbah = {"KasbahWall", "KasbahTower", "BabGate", "BabArch",
                                                    "Sabat"};
// KasbahTower is in the kasbah list too: being here, it counts towards a town's cluster, while
// objects() tests the kasbah list first and draws a tower outside a town as a wall stroke.
constexpr std::array<std::string_view, 16> buildings = {
    "MudHouse", "TallHouse",     "LongHouse",    "SmallHut",   "OverhangHouse", "Bar",
    "Shop",     "Palace",        "Caravanserai", "ScrapShack", "MarketStall",   "WaterTower",
    "WindPump", "ScrapWindmill", "FuelTank",     "KasbahTower"};

// Centre and radius are in pixels. The radius decides which objects the town picture replaces, and
// the scale sizes that picture; the two are independent.
struct Town {
    Point centre;
    float scale = 1.0f;
    float radius = 0.0f;
};

struct Mark {
    float px = 0.0f;
    float py = 0.0f;
    float t = 0.0f;  // peaks: how far above the mountain height, 0..1
};

float distance(Point a, Point b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

}  // namespace

// Paints from back to front: ground shadow, tower with its red cap and pennant, then the houses.
// All offsets are multiples of s around the centre, so the whole picture grows evenly.
void draw_town(ChartCanvas& canvas, float cx, float cy, float s) {
    const auto seg = [&canvas](Point a, Point b, float width, Vec3 colour, float alpha) {
        chart::segment(canvas, a.x, a.y, b.x, b.y, width, colour, alpha);
    };
    struct House {
        float dx, dy, k;
    };
    // Offset from the centre and size factor of each house. The two at the back, with negative dy,
    // come first so that the front row can overlap them.
    constexpr std::array<House, 5> houses = {
        {{-9, -4, 0.9f}, {10, -5, 0.85f}, {-12, 4, 1.0f}, {-1, 6, 1.1f}, {11, 5, 0.95f}}};
    chart::disc(canvas, cx, cy + 4.0f * s, 15.0f * s, chart::ink, 0.12f);
    chart::box(canvas, cx - 0.5f * s, cy - 15.0f * s, cx + 4.5f * s, cy - 3.0f * s, tower);
    chart::disc(canvas, cx + 2.0f * s, cy - 15.5f * s, 3.0f * s, red, 0.95f);
    seg({cx + 2.0f * s, cy - 18.0f * s}, {cx + 2.0f * s, cy - 24.0f * s}, 0.9f, chart::ink, 0.9f);
    chart::triangle(canvas, {cx + 2.0f * s, cy - 24.0f * s}, {cx + 6.5f * s, cy - 22.5f * s},
                    {cx + 2.0f * s, cy - 21.0f * s}, red, 1.0f);
    for (const House& house : houses) {
        const float hx = cx + house.dx * s, hy = cy + house.dy * s;
        // hy is the house's ground line. For k 1 and s 1 the wall is 8 wide and 4.5 high, and the
        // roof rises another 4 and overhangs by 1 on each side.
        const float hw = 4.0f * house.k * s, ht = 4.5f * house.k * s;
        chart::box(canvas, hx - hw, hy - ht, hx + hw, hy, wall);
        const Point a{hx - hw - s, hy - ht}, b{hx + hw + s, hy - ht}, top{hx, hy - ht - hw};
        chart::triangle(canvas, a, b, top, red, 0.95f);
        seg(a, b, 0.9f, chart::ink, 0.9f);
        seg(b, top, 0.9f, chart::ink, 0.9f);
        seg(top, a, 0.9f, chart::ink, 0.9f);
        seg({hx - 0.8f * s, hy - 2.2f * s}, {hx - 0.8f * s, hy}, 1.2f * s, chart::ink,
            0.8f);  // the door, upright
    }
}

namespace {

// One painting of one grid; the passes run in the order `paint` calls them.
class Painter {
public:
    Painter(const ChartGrid& grid, const Params& params)
        : grid_(grid),
          w_(grid.width),
          h_(grid.height),
          wf_(static_cast<float>(grid.width)),
          hf_(static_cast<float>(grid.height)),
          m_((grid.max_x - grid.min_x) / wf_),
          wash_(params.get("wash")),
          hatching_(params.get("hatching")),
          mountain_height_(params.get("mountain_height")),
          town_buildings_(chart::saturating_u32(params.get("town_buildings"))),
          vignette_(params.get("vignette")),
          seed_(chart::saturating_u32(params.get("seed"))) {
        const std::size_t n = std::size_t{w_} * h_;
        canvas_.pixels.assign(n, Vec3{0.0f});
        canvas_.width = w_;
        canvas_.height = h_;
        // The starting values are meaningful: cells that hatch() skips keep slope 0 and so count
        // as flat, and alpha stays opaque where the burned edge does not reach.
        steep_.assign(n, 0.0f);
        alpha_.assign(n, 1.0f);
    }

    // Several passes depend on earlier ones: masks needs the slopes from hatch, town_roads needs
    // both the road mask and the towns, and the peaks need the height limits and the clusters. The
    // margin is wiped after the map is drawn but before the grid, border and labels, which would
    // otherwise be wiped with it, and the burn comes last so that it eats into everything.
    ChartImage paint() {
        parchment();
        hatch();
        riverbed("DryLake");
        riverbed("Gravel");
        masks();
        stipple_and_ripples();
        roads();
        places();
        town_roads();
        heights();
        peaks_and_hills();
        draw_hills();
        draw_peaks();
        objects();
        towns();
        oil_fields();
        plain_margin();
        grid_lines();
        border();
        labels();
        compass_rose();
        vignette_and_burn();
        return pack();
    }

private:
    // Does not clamp, unlike chart::index, so it is for coordinates already known to be inside the
    // image.
    std::size_t at(std::uint32_t x, std::uint32_t y) const { return std::size_t{y} * w_ + x; }
    std::uint32_t hash(std::uint32_t a, std::uint32_t b, std::uint32_t k) const {
        return chart::cell_hash(a, b, k);
    }
    float height(std::int32_t x, std::int32_t y) const { return chart::height_at(grid_, x, y); }
    static std::int32_t i32(std::uint32_t v) { return static_cast<std::int32_t>(v); }
    void seg(Point a, Point b, float width, Vec3 colour, float alpha) {
        chart::segment(canvas_, a.x, a.y, b.x, b.y, width, colour, alpha);
    }
    // Maps the world extent to 0..width and 0..height, with +Z pointing down the image. The result
    // is fractional and is not clamped: an object outside the extent lands outside the canvas.
    Point pixel_of(const ChartObject& object) const {
        return {(object.position.x - grid_.min_x) / (grid_.max_x - grid_.min_x) * wf_,
                (object.position.z - grid_.min_z) / (grid_.max_z - grid_.min_z) * hf_};
    }

    void parchment() {
        // Shifts the three noise fields apart so that they do not repeat each other; seed 7 gives
        // 259.7, 296.8 and 333.9.
        const float o1 = static_cast<float>(seed_) * 37.1f;
        const float o2 = static_cast<float>(seed_ + 1u) * 37.1f;
        const float o3 = static_cast<float>(seed_ + 2u) * 37.1f;
        for (std::uint32_t y = 0; y < h_; ++y) {
            for (std::uint32_t x = 0; x < w_; ++x) {
                const float X = static_cast<float>(x), Y = static_cast<float>(y);
                // Runs fast along x and slowly along y, which gives fine upright fibres; the next
                // field is even in both directions and makes broad patches.
                const float f1 = 0.05f * math::fbm(0.9f * X + o1, 0.08f * Y, 2);
                const float f2 = 0.12f * math::fbm(0.05f * X + o2, 0.05f * Y, 4);
                const float s = 1.06f - (f1 + f2);
                // Only the peaks of the noise above 0.62 leave a stain; everything below is cut to
                // 0.
                const float stain = std::max(math::fbm(0.012f * X + o3, 0.012f * Y, 4) - 0.62f, 0.0f) * 1.4f;
                const float k = 0.25f * stain;
                // 0 at the image's edge and 1 from 8 % of its size inwards, 80 pixels for a width
                // of 1000. The squared falloff below darkens the very edge to 0.65.
                const float t =
                    std::min(std::min(std::min(wf_ - X, X) / wf_, std::min(hf_ - Y, Y) / hf_) / 0.08f, 1.0f);
                const float e = 1.0f - 0.35f * (1.0f - t) * (1.0f - t);
                const std::uint8_t* shot = &grid_.shot[at(x, y) * 3];
                const float l = (0.3f * shot[0] + 0.59f * shot[1] + 0.11f * shot[2]) / 255.0f;
                // Blends between no effect and the shot's brightness. At wash 0.35 a white spot
                // multiplies the paper by 0.65 + 1.25 x 0.35, about 1.09, and a black one by about
                // 0.84.
                const float f = 1.0f - wash_ + (0.7f * l + 0.55f) * wash_;
                canvas_.pixels[at(x, y)] =
                    f * (k * Vec3{0.55f, 0.36f, 0.17f} +
                         (1.0f - k) * e * (1.0f - 0.35f * stain) * s * Vec3{0.87f, 0.78f, 0.58f});
            }
        }
        // Must be copied before anything is drawn, as plain_margin later restores the margin from
        // it.
        plain_ = canvas_.pixels;
    }

    void hatch() {
        // The light comes from the upper left of the image, so slopes that fall to the lower right
        // get the ink.
        const Vec3 sun = glm::normalize(Vec3{-1.0f, 1.4f, -1.0f});
        for (std::uint32_t y = 0; y < h_; ++y) {
            for (std::uint32_t x = 0; x < w_; ++x) {
                const std::int32_t ix = i32(x), iy = i32(y);
                const float l = height(ix - 1, iy), r = height(ix + 1, iy);
                const float u = height(ix, iy - 1), d = height(ix, iy + 1);
                // The slope needs all four neighbours; one without ground would look like a cliff
                // 1000 m deep. Written as a negation so that a NaN height is skipped too.
                if (!(l > no_ground && r > no_ground && u > no_ground && d > no_ground &&
                      height(ix, iy) > no_ground))
                    continue;
                const Vec3 n = glm::normalize(Vec3{-(r - l) / (2.0f * m_), 1.0f, -(d - u) / (2.0f * m_)});
                // 0 on flat ground and about 0.29 on a 45 degree slope. The road mask and the
                // choice of hills and peaks use it later.
                steep_[at(x, y)] = 1.0f - n.y;
                // Flat ground faces the sun with about 0.70, leaving (0.75 - 0.70) x 2, about 0.09
                // at hatching 1. That is just over the first limit, so even flat ground gets very
                // faint lines.
                const float e = std::max(0.75f - glm::dot(n, sun), 0.0f) * 2.0f * hatching_;
                // Inks every fourth diagonal. Darker slopes, above 0.45, get a second set in the
                // other direction, which makes cross-hatching.
                if (e > 0.05f && ((ix + iy) & 3) == 0)
                    chart::blend(canvas_, ix, iy, chart::ink, std::min(0.55f * e, 0.6f));
                if (e > 0.45f && ((ix - iy) & 3) == 0)
                    chart::blend(canvas_, ix, iy, chart::ink, std::min((e - 0.45f) * 0.6f, 0.45f));
            }
        }
    }

    // Whether the pixel (x, y) is in the mask and one of its four neighbours (clamped) is not.
    bool on_edge(const chart::Mask& mask, std::int32_t x, std::int32_t y) const {
        // Looks at the neighbours only; callers test the pixel itself beforehand. At the image
        // border the clamped neighbour is the pixel itself, so the border alone does not count as
        // an edge.
        constexpr std::array<std::array<std::int32_t, 2>, 4> around = {{{-1, 0}, {1, 0}, {0, -1}, {0, 1}}};
        for (const auto& [dx, dy] : around)
            if (mask[chart::index(w_, h_, x + dx, y + dy)] == 0) return true;
        return false;
    }

    void riverbed(std::string_view region) {
        const chart::Mask mask = chart::region_mask(grid_, region);
        const std::vector<float> blurred = chart::box_blur(mask, w_, h_, 2);
        chart::Mask core(mask.size(), 0);
        // A cell stays only if at least 45 % of the 5 x 5 cells around it belong to the region: 12
        // of 25 pass, 11 do not. This strips thin strands and ragged rims before patches under 30
        // cells are removed.
        for (std::size_t i = 0; i < mask.size(); ++i) core[i] = blurred[i] >= 0.45f ? mask[i] : 0;
        core = chart::keep_regions(core, w_, h_, 30);
        const bool lake = region == "DryLake";
        for (std::uint32_t y = 0; y < h_; ++y) {
            for (std::uint32_t x = 0; x < w_; ++x) {
                if (core[at(x, y)] == 0) continue;
                chart::blend(canvas_, i32(x), i32(y), water, 0.55f);
                // Dividing x by 6 gives six neighbouring pixels the same hash, so a dry lake gets
                // short level dashes on every fifth row, with about one dash in three drawn.
                // Gravel instead gets single dots.
                if (lake && y % 5 == 0 && hash(x / 6, y, seed_) % 3 == 0)
                    chart::blend(canvas_, i32(x), i32(y), water_line, 0.6f);
                if (!lake && hash(x, y, seed_ + 3u) % 23 == 0)
                    chart::blend(canvas_, i32(x), i32(y), water_line, 0.5f);
            }
        }
        for (std::uint32_t y = 0; y < h_; ++y)
            for (std::uint32_t x = 0; x < w_; ++x)
                if (core[at(x, y)] != 0 && on_edge(core, i32(x), i32(y)))
                    chart::blend(canvas_, i32(x), i32(y), water_line, 0.75f);
    }

    void masks() {
        granite_ = chart::region_mask(grid_, "Granite");
        chart::Mask r = chart::region_mask(grid_, "Road");
        const std::vector<float> wide = chart::box_blur(r, w_, h_, 4);
        // Drops road cells where more than half of the surrounding 9 x 9 is road, or where the
        // ground is steep. A straight road 4 cells wide fills 4/9 and stays; one 5 wide fills 5/9
        // and goes, as do open squares.
        for (std::size_t i = 0; i < r.size(); ++i)
            if (!(wide[i] <= 0.5f && steep_[i] < 0.15f)) r[i] = 0;
        const std::vector<float> near_road = chart::box_blur(r, w_, h_, 3);
        chart::Mask d(r.size(), 0);
        // Grows the road by 3 cells all round. The second blur shrinks it back by the same amount,
        // so gaps of up to 6 cells between pieces are closed while the outer edges return to about
        // where they were.
        for (std::size_t i = 0; i < r.size(); ++i) d[i] = near_road[i] > 0.0f ? 1 : 0;
        const std::vector<float> filled = chart::box_blur(d, w_, h_, 3);
        road_.assign(r.size(), 0);
        // Stands for "all 49 cells set" without asking a float for exact equality: a single
        // missing cell already gives 48/49, about 0.98.
        for (std::size_t i = 0; i < r.size(); ++i) road_[i] = filled[i] > 0.999f ? 1 : 0;
        road_ = chart::keep_regions(road_, w_, h_, 60);
    }

    void stipple_and_ripples() {
        for (std::uint32_t y = 0; y < h_; ++y) {
            for (std::uint32_t x = 0; x < w_; ++x) {
                if (granite_[at(x, y)] != 0 && hash(x, y, seed_ + 5u) % 9 == 0)
                    chart::blend(canvas_, i32(x), i32(y), chart::ink, 0.45f);
                if (y % 7 == 0 && grid_.cell(i32(x), i32(y)) == "Sand" &&
                    hash(x / 5, y / 7, seed_ + 6u) % 5 == 0) {
                    // Over five pixels the rounded sine gives 0, 1, 1, 1, 0, so each dash becomes
                    // a small arch lifted by one pixel in the middle. On row 0 the lifted pixels
                    // leave the canvas and blend drops them.
                    const auto dy = static_cast<std::int32_t>(
                        std::round(std::sin(static_cast<float>(x % 5) * 0.25f * chart_pi)));
                    chart::blend(canvas_, i32(x), i32(y) - dy, chart::ink, 0.35f);
                }
            }
        }
    }

    void roads() {
        for (std::uint32_t y = 0; y < h_; ++y)
            for (std::uint32_t x = 0; x < w_; ++x)
                if (road_[at(x, y)] != 0) chart::blend(canvas_, i32(x), i32(y), road_colour, 0.7f);
        // The edge is drawn on the pixels just outside the road, so it frames the surface without
        // narrowing it. Leaving out one pixel in four makes it dotted.
        chart::Mask off_road(road_.size());
        for (std::size_t i = 0; i < road_.size(); ++i) off_road[i] = road_[i] == 0 ? 1 : 0;
        for (std::uint32_t y = 0; y < h_; ++y)
            for (std::uint32_t x = 0; x < w_; ++x)
                if (off_road[at(x, y)] != 0 && on_edge(off_road, i32(x), i32(y)) && (x + 3 * y) % 4 != 0)
                    chart::blend(canvas_, i32(x), i32(y), road_edge, 0.8f);
    }

    void places() {
        std::vector<Point> building_points, pump_points;
        for (const ChartObject& object : grid_.objects) {
            if (is_of(buildings, object.class_name)) building_points.push_back(pixel_of(object));
            if (object.class_name == "Pumpjack") pump_points.push_back(pixel_of(object));
        }
        // Distances in metres are divided by m_ to match the points, which are in pixels:
        // buildings less than 70 m apart belong together.
        building_clusters_ = chart::clusters(building_points, 70.0f / m_);
        for (const chart::Cluster& c : building_clusters_) {
            // Smaller groups get no town picture but stay in building_clusters_, which is why
            // near_place tests the size again.
            if (c.members.size() < town_buildings_) continue;
            // 6 buildings give scale 0.9, and from 36 on it stays at 1.4. The radius reaches 25 m
            // past the building farthest from the centre, so the outermost ones fall inside it.
            towns_.push_back({.centre = c.centroid,
                              .scale = std::min(static_cast<float>(c.members.size()) / 60.0f + 0.8f, 1.4f),
                              .radius = 25.0f / m_ + c.radius});
        }
        // A single pumpjack is enough for an oil field, and those less than 120 m apart share one
        // picture.
        for (const chart::Cluster& c : chart::clusters(pump_points, 120.0f / m_))
            oil_fields_.push_back(c.centroid);
    }

    void town_roads() {
        for (const Town& town : towns_) {
            const float s = town.scale;
            float best = std::numeric_limits<float>::infinity();
            Point from{};
            for (std::uint32_t y = 0; y < h_; ++y) {
                for (std::uint32_t x = 0; x < w_; ++x) {
                    if (road_[at(x, y)] == 0) continue;
                    const Point p{static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f};
                    const float u = distance(p, town.centre);
                    // Strictly less, so among equally near road pixels the first in row order wins
                    // and the result is repeatable.
                    if (u < best) best = u, from = p;
                }
            }
            const float u = best;
            // Links the town only if the road lies outside its picture, taken as 16 x scale
            // pixels, and at most 200 m beyond that. Without any road u is infinite and the test
            // fails. Passing it also means u is above 0 for the divisions that follow.
            if (!(16.0f * s < u && u < 200.0f / m_ + 16.0f * s)) continue;
            const Point dir{(town.centre.x - from.x) / u, (town.centre.y - from.y) / u};
            const float length = u - 16.0f * s;
            // The point t pixels from the road towards the town, moved 2 pixels sideways per unit
            // of shift; shifts of -1 and 1 give the two edges of the 4 pixel wide road.
            const auto along = [&](float t, float shift) {
                return Point{from.x + dir.x * t - shift * 2.0f * dir.y,
                             from.y + dir.y * t + shift * 2.0f * dir.x};
            };
            // Dashes 2 pixels long start every 3.5 pixels, and the last one is cut at the edge of
            // the town picture.
            for (float t = 0.0f; t < length; t += 3.5f) {
                const float t2 = std::min(t + 2.0f, length);
                seg(along(t, 0.0f), along(t2, 0.0f), 4.0f, road_colour, 0.7f);
                for (const float side : {-1.0f, 1.0f})
                    seg(along(t, side), along(t2, side), 0.9f, road_edge, 0.8f);
            }
        }
    }

    void heights() {
        std::vector<float> sorted;
        for (std::size_t i = 0; i < std::size_t{w_} * h_; ++i)
            if (grid_.heights[i] > no_ground) sorted.push_back(grid_.heights[i]);
        std::sort(sorted.begin(), sorted.end());
        // The height below which the given share of the ground lies. Of 101 heights, share 0.5
        // picks index 50, the median. Cells without ground are not counted, and a map with no
        // ground at all gives 0.
        const auto value_at = [&](float share) {
            if (sorted.empty()) return 0.0f;
            const auto i =
                static_cast<std::size_t>(std::floor(static_cast<float>(sorted.size() - 1) * share));
            return i < sorted.size() ? sorted[i] : 0.0f;
        };
        mountain_ = value_at(mountain_height_);
        // Hills begin a quarter of the ground below the mountains but never under the 30 % mark:
        // 0.8 gives 0.55, while 0.5 gives 0.3 instead of 0.25.
        hill_ = value_at(std::max(mountain_height_ - 0.25f, 0.3f));
        const float top = sorted.empty() ? 0.0f : sorted.back();
        // At least 1, so that dividing by it when peaks are graded stays defined on a level map.
        range_ = std::max(top - mountain_, 1.0f);
    }

    // Keeps hills and peaks clear of the pictures drawn later: 260 m around a town's centre and 40
    // pixels around an oil field, whose picture has a fixed size in pixels.
    bool near_place(Point p) const {
        for (const chart::Cluster& c : building_clusters_)
            if (c.members.size() >= town_buildings_ && distance(c.centroid, p) < 260.0f / m_) return true;
        for (const Point& field : oil_fields_)
            if (distance(field, p) < 40.0f) return true;
        return false;
    }

    void peaks_and_hills() {
        for (std::uint32_t y = 8; y < h_; y += 16) {
            for (std::uint32_t x = 8; x < w_; x += 16) {
                // One candidate per 16 pixel square, moved by -4 to 4 from its centre. It stays in
                // its own square, so marks do not line up but neighbours remain at least 8 pixels
                // apart. Near the right and lower borders it may leave the image, which the
                // clamped lookups allow.
                const std::int32_t px = i32(x) + i32(hash(x, y, seed_ + 7u) % 9) - 4;
                const std::int32_t py = i32(y) + i32(hash(x, y, seed_ + 8u) % 9) - 4;
                const float f = height(px, py);
                const float steep = steep_[chart::index(w_, h_, px, py)];
                const Point p{static_cast<float>(px), static_cast<float>(py)};
                const bool near = near_place(p);
                // Hills use only every other square, like one colour of a chessboard, because low
                // rises are far more common than peaks would be; peaks may use every square but
                // need twice the slope.
                if (hill_ < f && f <= mountain_ && steep > 0.04f && !near && ((x / 16) + (y / 16)) % 2 == 0)
                    hills_.push_back({p.x, p.y, 0.0f});
                if (f > mountain_ && steep > 0.08f && !near)
                    peaks_.push_back({p.x, p.y, std::clamp((f - mountain_) / range_, 0.0f, 1.0f)});
            }
        }
        // Lower rows are painted later, so marks nearer the viewer cover those behind them. The
        // stable sort keeps marks on the same row in scan order, which keeps the picture
        // repeatable.
        const auto by_row = [](const Mark& a, const Mark& b) { return a.py < b.py; };
        std::stable_sort(hills_.begin(), hills_.end(), by_row);
        std::stable_sort(peaks_.begin(), peaks_.end(), by_row);
    }

    void draw_hills() {
        for (const Mark& hill : hills_) {
            const std::vector<Point> arc = chart::arc_points(hill.px, hill.py, 6.0f, 10);
            for (std::size_t i = 0; i + 1 < arc.size(); ++i) seg(arc[i], arc[i + 1], 1.1f, chart::ink, 0.75f);
            // Two upright strokes shade the right half, the side away from the light. They follow
            // the arc at 3.6 instead of 4.5 pixels of height, so they end just below its line.
            for (const float q : {0.3f, 0.6f})
                seg({hill.px + 6.0f * q, hill.py - 3.6f * std::sqrt(1.0f - q * q)},
                    {hill.px + 6.0f * q, hill.py}, 0.8f, chart::ink, 0.45f);
        }
    }

    void draw_peaks() {
        for (const Mark& peak : peaks_) {
            // From 7 pixels at the mountain limit to 16 for the highest ground; this is half the
            // base, and the height is 1.1 times it.
            const float size = 9.0f * peak.t + 7.0f;
            const Point left{peak.px - size, peak.py}, right{peak.px + size, peak.py};
            const Point apex{peak.px, peak.py - 1.1f * size}, foot{peak.px + 0.15f * size, peak.py};
            // The opaque fill hides any peak already drawn behind this one; shading and outline
            // then go on top.
            chart::triangle(canvas_, left, apex, right, mountain, 1.0f);
            chart::triangle(canvas_, apex, foot, right, chart::ink, 0.25f);
            // Both ends lie at the same share of the way down from the apex, so the three strokes
            // are level and widen towards the foot.
            for (const float f : {0.25f, 0.5f, 0.75f})
                seg({apex.x + (right.x - apex.x) * f, apex.y + (right.y - apex.y) * f},
                    {apex.x + (foot.x - apex.x) * f, apex.y + (foot.y - apex.y) * f}, 0.8f, chart::ink, 0.5f);
            seg(left, apex, 1.3f, chart::ink, 0.9f);
            seg(apex, right, 1.3f, chart::ink, 0.9f);
        }
    }

    bool in_town(Point p) const {
        for (const Town& town : towns_)
            if (distance(p, town.centre) < town.radius) return true;
        return false;
    }

    void objects() {
        for (const ChartObject& object : grid_.objects) {
            const Point p = pixel_of(object);
            const std::string_view name = object.class_name;
            if (is_of(rocks, name)) {
                for (std::uint32_t j = 0; j < 3; ++j) {
                    // The position serves as hash input, so a rock gets the same dots in every
                    // painting with the same seed. Going through a signed integer matters: a
                    // negative float cast straight to unsigned is undefined, while the integer
                    // conversion wraps.
                    const auto ux = static_cast<std::uint32_t>(chart::saturating_i32(p.x));
                    const auto uy = static_cast<std::uint32_t>(chart::saturating_i32(p.y));
                    const float dx = static_cast<float>(i32(hash(j, ux, seed_) % 5) - 2);
                    const float dy = static_cast<float>(i32(hash(j, uy, seed_) % 5) - 2);
                    chart::blend(canvas_, chart::saturating_i32(p.x + dx), chart::saturating_i32(p.y + dy),
                                 chart::ink, 0.6f);
                }
            } else if (is_of(trees, name)) {
                seg(p, {p.x, p.y + 4.0f}, 1.0f, chart::ink, 0.8f);
                chart::disc(canvas_, p.x, p.y, 2.6f, tree_green, 0.9f);
                chart::ring(canvas_, p.x, p.y, 2.6f, 0.8f, 0.8f);
            } else if (name == "Pumpjack") {
                continue;  // drawn with its oil field
            } else if (is_of(tanks, name)) {
                // Half the longer side in pixels, but at least 2.5 so that a tank stays visible on
                // a coarse map.
                const float r = std::max(std::max(object.size.x, object.size.z) * 0.5f / m_, 2.5f);
                chart::disc(canvas_, p.x, p.y, r, tank, 1.0f);
                chart::ring(canvas_, p.x, p.y, r, 1.2f, 0.9f);
            } else if ((is_of(kasbah, name) || is_of(buildings, name)) && in_town(p)) {
                continue;  // part of the town picture
            } else if (is_of(kasbah, name)) {
                const float l = std::max(object.size.x, object.size.z) * 0.5f / m_;
                // The yaw is in radians. Image y follows +Z, and a positive yaw turns the local x
                // axis towards -Z, hence the minus sign on the sine for the end at p.x + l * c.
                const float c = std::cos(object.yaw), s = std::sin(object.yaw);
                seg({p.x - l * c, p.y + l * s}, {p.x + l * c, p.y - l * s}, 2.2f, chart::ink, 0.9f);
            } else if (is_of(buildings, name)) {
                chart::disc(canvas_, p.x, p.y,
                            std::max(std::min(object.size.x, object.size.z) * 0.35f / m_, 1.0f), red, 0.85f);
            }
        }
    }

    void towns() {
        for (const Town& town : towns_) draw_town(canvas_, town.centre.x, town.centre.y, town.scale);
    }

    // The picture has a fixed size in pixels whatever the map's scale, and y is its ground line.
    // Parts drawn later cover earlier ones, so the motor box comes after the wheel and its crank.
    void oil_fields() {
        for (const Point& field : oil_fields_) {
            const float x = field.x, y = field.y;
            chart::disc(canvas_, x, y + 1.0f, 14.0f, chart::ink, 0.1f);
            seg({x - 17.0f, y}, {x + 15.0f, y}, 1.6f, chart::ink, 0.95f);
            seg({x - 4.0f, y}, {x, y - 13.0f}, 1.3f, chart::ink, 0.95f);
            seg({x + 4.0f, y}, {x, y - 13.0f}, 1.3f, chart::ink, 0.95f);
            seg({x - 2.5f, y - 5.0f}, {x + 2.5f, y - 5.0f}, 0.9f, chart::ink, 0.9f);
            seg({x - 12.0f, y - 15.0f}, {x + 12.0f, y - 11.0f}, 1.8f, chart::ink, 0.95f);  // the beam
            chart::triangle(canvas_, {x - 12.0f, y - 16.5f}, {x - 17.0f, y - 14.0f}, {x - 16.0f, y - 7.0f},
                            chart::ink, 0.95f);
            chart::triangle(canvas_, {x - 12.0f, y - 16.5f}, {x - 16.0f, y - 7.0f}, {x - 12.0f, y - 12.0f},
                            chart::ink, 0.95f);
            seg({x - 16.0f, y - 7.0f}, {x - 16.0f, y - 1.0f}, 0.8f, chart::ink, 0.9f);  // the rod
            chart::box(canvas_, x - 18.0f, y - 2.5f, x - 14.0f, y, red);
            chart::disc(canvas_, x + 10.0f, y - 4.0f, 3.6f, red, 0.95f);
            chart::ring(canvas_, x + 10.0f, y - 4.0f, 3.6f, 0.9f, 0.9f);
            seg({x + 10.0f, y - 4.0f}, {x + 11.0f, y - 11.5f}, 1.1f, chart::ink, 0.95f);  // the crank arm
            chart::box(canvas_, x + 7.0f, y - 3.0f, x + 13.0f, y, motor);
        }
    }

    void plain_margin() {
        for (std::uint32_t y = 0; y < h_; ++y) {
            for (std::uint32_t x = 0; x < w_; ++x) {
                const float X = static_cast<float>(x) + 0.5f, Y = static_cast<float>(y) + 0.5f;
                // Puts the untouched parchment back within 56 pixels of the edge and so cuts off
                // everything the map passes drew there. Whatever belongs in the margin has to be
                // drawn after this.
                if (std::min({X, wf_ - X, Y, hf_ - Y}) < margin) canvas_.pixels[at(x, y)] = plain_[at(x, y)];
            }
        }
    }

    void grid_lines() {
        // Chooses whole cells of about 120 pixels: a width of 1000 leaves 888 inside the margins,
        // which makes 7 columns of about 126.9. At least one keeps the division below defined on
        // small images. labels() relies on these counts and sizes.
        cols_ = std::max(static_cast<std::int32_t>(std::round((wf_ - 2.0f * margin) / 120.0f)), 1);
        rows_ = std::max(static_cast<std::int32_t>(std::round((hf_ - 2.0f * margin) / 120.0f)), 1);
        cw_ = (wf_ - 2.0f * margin) / static_cast<float>(cols_);
        rh_ = (hf_ - 2.0f * margin) / static_cast<float>(rows_);
        for (std::int32_t i = 1; i < cols_; ++i) {
            const float x = margin + static_cast<float>(i) * cw_;
            seg({x, margin}, {x, hf_ - margin}, 0.8f, chart::ink, 0.35f);
        }
        for (std::int32_t j = 1; j < rows_; ++j) {
            const float y = margin + static_cast<float>(j) * rh_;
            seg({margin, y}, {wf_ - margin, y}, 0.8f, chart::ink, 0.35f);
        }
    }

    void border() {
        // The outer frame at 36 and the inner one at the margin leave a 20 pixel band, whose
        // middle at 46 is where labels() puts its text.
        for (const auto& [inset, width] : {std::pair{36.0f, 2.0f}, std::pair{margin, 1.2f}}) {
            const std::array<Point, 5> corners = {{{inset, inset},
                                                   {wf_ - inset, inset},
                                                   {wf_ - inset, hf_ - inset},
                                                   {inset, hf_ - inset},
                                                   {inset, inset}}};
            for (std::size_t i = 0; i + 1 < corners.size(); ++i)
                seg(corners[i], corners[i + 1], width, chart::ink, 0.9f);
        }
    }

    void labels() {
        for (std::int32_t i = 0; i < cols_; ++i) {
            const float x = margin + static_cast<float>(i) * cw_;
            seg({x, 36.0f}, {x, margin}, 1.0f, chart::ink, 0.9f);
            std::string label;
            // A to Z for the first 26 columns, then two letters: column 26 becomes AA and column
            // 27 AB.
            if (i < 26) {
                label += static_cast<char>(65 + i);
            } else {
                label += static_cast<char>(64 + i / 26);
                label += static_cast<char>(65 + i % 26);
            }
            chart::text(canvas_, label, (static_cast<float>(i) + 0.5f) * cw_ + margin, 46.0f);
        }
        for (std::int32_t j = 0; j < rows_; ++j) {
            const float y = margin + static_cast<float>(j) * rh_;
            seg({36.0f, y}, {margin, y}, 1.0f, chart::ink, 0.9f);
            chart::text(canvas_, std::to_string(j + 1), 46.0f, (static_cast<float>(j) + 0.5f) * rh_ + margin);
        }
    }

    void compass_rose() {
        // 111 pixels from the corner leaves the 40 pixel long points 15 pixels clear of the inner
        // border.
        const float cx = wf_ - 111.0f, cy = hf_ - 111.0f;
        const Point centre{cx, cy};
        chart::disc(canvas_, cx, cy, 30.0f, wall, 0.85f);
        chart::ring(canvas_, cx, cy, 30.0f, 1.4f, 0.9f);
        chart::ring(canvas_, cx, cy, 24.0f, 0.8f, 0.7f);
        for (std::int32_t i = 0; i < 8; ++i) {
            // Starts at the top and goes clockwise, so i 0 is north, towards -Z. Even steps are
            // the four long points and odd ones the short points between them.
            const float a = static_cast<float>(i) * 2.0f * chart_pi / 8.0f;
            const float length = i % 2 == 0 ? 40.0f : 22.0f;
            const Point tip{cx + length * std::sin(a), cy - length * std::cos(a)};
            const Point p{cx + 5.0f * std::cos(a), cy + 5.0f * std::sin(a)};
            const Point q{cx - 5.0f * std::cos(a), cy - 5.0f * std::sin(a)};
            // Each point is two triangles that meet on its centre line, one dark and one light,
            // which makes it look raised. Only the dark half of the north point is red.
            chart::triangle(canvas_, p, tip, centre, i == 0 ? red : chart::ink, 0.95f);
            chart::triangle(canvas_, q, tip, centre, shade, 0.95f);
            seg(p, tip, 0.8f, chart::ink, 0.9f);
            seg(q, tip, 0.8f, chart::ink, 0.9f);
        }
        chart::text(canvas_, "N", cx, cy - 50.0f);
    }

    void vignette_and_burn() {
        for (std::uint32_t y = 0; y < h_; ++y) {
            for (std::uint32_t x = 0; x < w_; ++x) {
                const float X = static_cast<float>(x) + 0.5f, Y = static_cast<float>(y) + 0.5f;
                Vec3& pixel = canvas_.pixels[at(x, y)];
                const float dx = (X - wf_ / 2.0f) / (wf_ / 2.0f), dy = (Y - hf_ / 2.0f) / (hf_ / 2.0f);
                // Scaled so that the corners are 1 and the middle of each side about 0.71. At
                // vignette 0.35 a corner keeps 65 % of its brightness.
                const float d = std::sqrt(dx * dx + dy * dy) / 1.4142135f;
                pixel *= 1.0f - std::pow(d, 2.2f) * vignette_;
                const float b = std::min({X, wf_ - X, Y, hf_ - Y});
                // How deep the burn reaches at this pixel: 6 pixels plus noise times 20. The noise
                // changes slowly, which gives a ragged edge instead of a straight one.
                const float e =
                    math::fbm(0.025f * X + 3.1f * static_cast<float>(seed_), 0.025f * Y, 4) * 20.0f + 6.0f;
                // Nearer to the edge than the burn is deep, so the paper is gone here: the pixel
                // becomes fully transparent and needs no scorching.
                if (e > b) {
                    alpha_[at(x, y)] = 0.0f;
                    continue;
                }
                // Pixels left inside the burn line. Charring fades out over the first 3 of them
                // and brown scorching over 16, while the opacity is full after two thirds of a
                // pixel, which softens the torn edge.
                const float g = b - e;
                const float a1 = std::clamp(1.0f - g / 3.0f, 0.0f, 1.0f);
                const float a2 = std::clamp(1.0f - g / 16.0f, 0.0f, 1.0f) * 0.6f;
                pixel = a1 * char_colour + (1.0f - a1) * (a2 * scorch + (1.0f - a2) * pixel);
                alpha_[at(x, y)] = std::min(1.5f * g, 1.0f);
            }
        }
    }

    // Adding 0.5 rounds to the nearest byte: 0.5 gives 128. The outer clamp holds 1.0, which would
    // come to 255.5, at 255.
    static std::uint32_t to_byte(float c) {
        return static_cast<std::uint32_t>(
            std::clamp(std::clamp(c, 0.0f, 1.0f) * 255.0f + 0.5f, 0.0f, 255.0f));
    }

    ChartImage pack() const {
        ChartImage image(canvas_.pixels.size());
        for (std::size_t i = 0; i < image.size(); ++i) {
            const Vec3& p = canvas_.pixels[i];
            // Red sits in the lowest byte and alpha in the highest, so opaque pure red is
            // 0xFF0000FF. The rows follow each other from the top, as on the canvas.
            image[i] = to_byte(p.x) | to_byte(p.y) << 8 | to_byte(p.z) << 16 | to_byte(alpha_[i]) << 24;
        }
        return image;
    }

    static constexpr float chart_pi = std::numbers::pi_v<float>;

    // Held by reference, so the grid has to outlive the painter; paint_medieval_chart uses the
    // painter up within one expression.
    const ChartGrid& grid_;
    // Members are initialised in the order declared here, whatever the constructor's list says,
    // and m_ is computed from wf_.
    std::uint32_t w_, h_;
    float wf_, hf_;
    float m_;  // metres per pixel
    float wash_, hatching_, mountain_height_;
    std::uint32_t town_buildings_;
    float vignette_;
    std::uint32_t seed_;  // wrapping arithmetic

    ChartCanvas canvas_;
    std::vector<Vec3> plain_ = {};   // the parchment before anything is drawn on it
    std::vector<float> steep_ = {};  // 1 - the ground normal's y; 0 where not worked out
    std::vector<float> alpha_ = {};
    chart::Mask granite_ = {}, road_ = {};
    std::vector<chart::Cluster> building_clusters_ = {};
    std::vector<Town> towns_ = {};
    std::vector<Point> oil_fields_ = {};
    float mountain_ = 0.0f, hill_ = 0.0f, range_ = 1.0f;  // heights: above mountain_ peaks, above hill_ hills
    std::vector<Mark> hills_ = {}, peaks_ = {};
    std::int32_t cols_ = 1, rows_ = 1;
    float cw_ = 0.0f, rh_ = 0.0f;  // grid column width and row height, pixels
};

}  // namespace

// Everything the painter assumes about sizes rests on this: at least one cell, a positive extent
// on both axes, 3 shot bytes, a height and a region name per cell. The negated comparisons also
// turn away NaN extents, and longer arrays are accepted.
bool chart_grid_is_whole(const ChartGrid& grid) {
    if (grid.width == 0 || grid.height == 0 || !(grid.max_x > grid.min_x) || !(grid.max_z > grid.min_z))
        return false;
    // Widened before multiplying, since the product of two u32 sizes can exceed 32 bits.
    const std::size_t n = std::size_t{grid.width} * grid.height;
    return grid.shot.size() >= 3 * n && grid.heights.size() >= n && grid.cells.size() >= n;
}

// A grid that fails the check gives an empty image, so callers can tell it by its size of 0.
ChartImage paint_medieval_chart(const ChartGrid& grid, const Params& params) {
    if (!chart_grid_is_whole(grid)) return {};
    return Painter(grid, params).paint();
}

void register_maps_medieval_chart(CodeRegistry& registry) {
    // The names must match those the Painter's constructor asks for. The two whole-number
    // settings, town_buildings and seed, arrive as floats and lose any fraction there.
    registry.add_chart_painter(ChartPainterEntry{
        .params =
            {
                {"wash", "How much the top-down shot shows through the parchment.", 0.35f, 0.0f, 1.0f},
                {"hatching", "How strongly shaded slopes are hatched.", 1.0f, 0.0f, 2.0f},
                {"mountain_height",
                 "Ground higher than this share of the map (a percentile) and steep is drawn as mountains.",
                 0.8f, 0.5f, 0.99f},
                {"town_buildings", "Buildings close together that make a town picture.", 6.0f, 2.0f, 50.0f},
                {"vignette", "How much darker the parchment gets towards its edges.", 0.35f, 0.0f, 1.0f},
                {"seed", "Varies the parchment's stains, its burned edge and where peaks and trees fall.",
                 7.0f, 0.0f, 1000.0f},
            },
        .name = "MedievalChart",
        .description = "An old hand-drawn map on parchment: hatched hills, drawn mountains, blue riverbeds, "
                       "dotted roads, "
                       "villages, oil fields as pumpjacks, trees, a lettered grid, a border and a compass "
                       "rose, over a faint "
                       "wash of the map seen from above.",
        .entry = paint_medieval_chart,
    });
}

}  // namespace korvale::content
