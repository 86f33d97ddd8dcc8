#include "grid/ground.h"

#include "code/params.h"
#include "code/registry.h"
#include "grid/share_rows.h"
#include "physics/solid.h"

#include <fmt/format.h>
#include <glm/geometric.hpp>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <numeric>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

namespace korvale {
namespace grid {
namespace {

constexpr float no_ground_height = -1000.0f;

// floor(v) as a signed cell index, saturated (NaN gives 0).
std::int64_t floor_to_i64(double v) {
    if (std::isnan(v)) return 0;
    const double f = std::floor(v);
    if (f >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (f <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(f);
}

// ceil(v) as a signed cell index, saturated (NaN gives 0).
std::int64_t ceil_to_i64(double v) {
    if (std::isnan(v)) return 0;
    return floor_to_i64(std::ceil(v));
}

// floor(span / 4) + 1 cells, saturated and capped; `capped` is set when the cap cut it.
std::uint64_t cell_count(float lo, float hi, bool& capped) {
    const double cells = std::floor((double(hi) - double(lo)) * 0.25);
    if (!(cells >= 0.0)) return 1;  // NaN or an empty span
    if (cells + 1.0 > double(max_ground_cells_per_side)) {
        capped = true;
        return max_ground_cells_per_side;
    }
    return static_cast<std::uint64_t>(cells) + 1;
}

// The y of (p1 - p0) x (p2 - p0): positive when the front face looks up.
float up_facing(const Vec3& p0, const Vec3& p1, const Vec3& p2) {
    return (p1.z - p0.z) * (p2.x - p0.x) - (p1.x - p0.x) * (p2.z - p0.z);
}

// Vertices per chunk of the bounds' and the surface grid's work.
constexpr std::uint64_t vertex_chunk = 65536;

// Bounds of the vertex positions, NaN coordinates ignored; all zero for an empty list. Chunks of the
// list are bounded on `workers` threads and their bounds joined in list order with the same fmin and
// fmax, which pick an element of the list, so the answer is the one-thread fold's, signed zeros too.
std::pair<Vec3, Vec3> vertex_bounds(const std::vector<MeshVertex>& vertices, std::uint32_t workers);

// The cells of one axis of a grid over [lo, hi]: from lo, floor(span / 4) + 1 of them; when that is more
// than the cap, the `max_terrain_size` metres centred on the map's origin, moved inside [lo, hi] where
// the ground lies off to one side. A stray piece far away then costs the played ground nothing.
struct AxisCells {
    float origin = 0.0f;
    std::uint64_t count = 1;
};
AxisCells axis_cells(float lo, float hi, bool& capped) {
    bool cut = false;
    const std::uint64_t count = cell_count(lo, hi, cut);
    if (!cut) return {lo, count};
    capped = true;
    // Cut only when the span is wider than the square, so hi - size > lo here (both may be infinite).
    const float start = std::fmax(lo, std::fmin(-0.5f * max_terrain_size, hi - max_terrain_size));
    return {start, count};
}

std::string capped_text(float width, float depth) {
    return fmt::format("the ground spans {} x {} m; only {} m a side of it is kept in its grids", width,
                       depth, max_terrain_size);
}

std::uint32_t colour_byte(float c) {
    const float v = std::round(std::fmin(std::fmax(c, 0.0f), 1.0f) * 255.0f);
    return static_cast<std::uint32_t>(std::fmin(std::fmax(v, 0.0f), 255.0f));
}

std::pair<Vec3, Vec3> vertex_bounds(const std::vector<MeshVertex>& vertices, std::uint32_t workers) {
    const auto fold = [](std::pair<Vec3, Vec3>& b, const Vec3& lo, const Vec3& hi) {
        b.first = Vec3(std::fmin(b.first.x, lo.x), std::fmin(b.first.y, lo.y), std::fmin(b.first.z, lo.z));
        b.second = Vec3(std::fmax(b.second.x, hi.x), std::fmax(b.second.y, hi.y), std::fmax(b.second.z, hi.z));
    };
    const std::pair<Vec3, Vec3> none{Vec3(std::numeric_limits<float>::infinity()),
                                     Vec3(-std::numeric_limits<float>::infinity())};
    const std::uint64_t chunks = (vertices.size() + vertex_chunk - 1) / vertex_chunk;
    std::vector<std::pair<Vec3, Vec3>> parts(chunks, none);
    share_rows(vertices.size(), vertex_chunk, workers, [&](std::uint64_t first, std::uint64_t last) {
        std::pair<Vec3, Vec3>& part = parts[first / vertex_chunk];
        for (std::uint64_t k = first; k < last; ++k) fold(part, vertices[k].position, vertices[k].position);
    });
    std::pair<Vec3, Vec3> bounds = none;
    for (const auto& [lo, hi] : parts) fold(bounds, lo, hi);
    auto& [lo, hi] = bounds;
    for (int a = 0; a < 3; ++a) {
        if (lo[a] > hi[a]) lo[a] = hi[a] = 0.0f;  // no number on this axis
    }
    return bounds;
}

// The surface cells whose centres an upward triangle's x-z bounds hold: columns i0..i1, rows
// j0..j1; none when j0 > j1.
struct CellSpan {
    std::int32_t i0 = 0;
    std::int32_t i1 = -1;
    std::int32_t j0 = 0;
    std::int32_t j1 = -1;
};

// Cell rows per band of the surface grid's work.
constexpr std::int32_t surface_band_rows = 8;
// Triangles per chunk of the surface grid's spans.
constexpr std::uint64_t span_chunk = 8192;

// Builds the surface grid from the ground's mesh (shared by both kinds of ground). Each cell takes
// the highest triangle over its centre, the first of equals in index order; the triangles' spans
// and then bands of cell rows are shared out among `workers` threads (as in `share_rows`), every
// cell still seeing its triangles in index order, so the grid is the same for any number of them.
void build_surface_grid(Ground& g, const std::vector<SurfaceType>& surfaces, std::uint32_t workers) {
    const auto [lo, hi] = vertex_bounds(g.mesh.vertices, workers);
    bool capped = false;
    const AxisCells columns = axis_cells(lo.x, hi.x, capped);
    const AxisCells rows = axis_cells(lo.z, hi.z, capped);
    g.surface_cell_origin = Vec2(columns.origin, rows.origin);
    g.surface_columns = columns.count;
    g.surface_rows = rows.count;
    if (capped && !g.message) g.message = capped_text(hi.x - lo.x, hi.z - lo.z);
    const std::size_t count = g.surface_columns * g.surface_rows;
    std::vector<float> best(count, no_ground_height);
    std::vector<Vec3> colour(count, Vec3(0.0f));
    const double ox = g.surface_cell_origin.x;
    const double oz = g.surface_cell_origin.y;
    const std::int64_t last_i = std::int64_t(g.surface_columns) - 1;
    const std::int64_t last_j = std::int64_t(g.surface_rows) - 1;
    const std::vector<MeshVertex>& v = g.mesh.vertices;
    const std::vector<std::uint32_t>& idx = g.mesh.indices;
    // The cells under triangle n, or none.
    const auto span_of = [&](std::uint64_t n) -> CellSpan {
        const std::size_t t = 3 * n;
        if (idx[t] >= v.size() || idx[t + 1] >= v.size() || idx[t + 2] >= v.size()) return {};
        const Vec3& a = v[idx[t]].position;
        const Vec3& b = v[idx[t + 1]].position;
        const Vec3& c = v[idx[t + 2]].position;
        if (!(up_facing(a, b, c) > 0.0f)) return {};
        const double min_x = std::min({a.x, b.x, c.x});
        const double max_x = std::max({a.x, b.x, c.x});
        const double min_z = std::min({a.z, b.z, c.z});
        const double max_z = std::max({a.z, b.z, c.z});
        // Clamped to the grid (at most 1025 cells a side), so they fit 32 bits.
        const std::int64_t i0 = std::max<std::int64_t>(0, ceil_to_i64((min_x - ox) * 0.25 - 0.5));
        const std::int64_t i1 = std::min(last_i, floor_to_i64((max_x - ox) * 0.25 - 0.5));
        const std::int64_t j0 = std::max<std::int64_t>(0, ceil_to_i64((min_z - oz) * 0.25 - 0.5));
        const std::int64_t j1 = std::min(last_j, floor_to_i64((max_z - oz) * 0.25 - 0.5));
        if (i0 > i1 || j0 > j1) return {};
        return CellSpan{.i0 = std::int32_t(i0), .i1 = std::int32_t(i1), .j0 = std::int32_t(j0), .j1 = std::int32_t(j1)};
    };

    // The triangles' spans in chunks, each chunk's list made by the thread that works it out, with
    // how many of the chunk's triangles reach each band of cell rows.
    const auto bands =
        std::uint64_t((std::int64_t(g.surface_rows) + surface_band_rows - 1) / surface_band_rows);
    const std::uint64_t triangles = idx.size() / 3;
    const std::uint64_t chunks = (triangles + span_chunk - 1) / span_chunk;
    std::vector<std::vector<CellSpan>> chunk_spans(chunks);
    std::vector<std::size_t> reach(chunks * bands, 0);  // chunk c's triangles over band b at c x bands + b
    // The bands a span is listed in: j0 / 8 to j1 / 8 (a triangle over no cell, in band 0's list,
    // lowers none of its cells).
    const auto band_range = [](const CellSpan& span) {
        return std::pair(span.j0 / surface_band_rows, span.j1 / surface_band_rows);
    };
    share_rows(chunks, 1, workers, [&](std::uint64_t chunk, std::uint64_t) {
        const std::uint64_t first = chunk * span_chunk;
        std::vector<CellSpan>& spans = chunk_spans[chunk];
        spans.resize(std::min(triangles, first + span_chunk) - first);
        for (std::uint64_t k = 0; k < spans.size(); ++k) {
            spans[k] = span_of(first + k);
            const auto [b0, b1] = band_range(spans[k]);
            for (std::int32_t band = b0; band <= b1; ++band) ++reach[chunk * bands + std::size_t(band)];
        }
    });
    const auto span_at = [&](std::size_t n) -> const CellSpan& {
        return chunk_spans[n / span_chunk][n % span_chunk];
    };
    // The triangles over each band of cell rows, in index order, so that a band's thread walks its
    // own triangles only: each chunk writes its own triangles from where the chunks before it end.
    std::vector<std::size_t> band_start(bands + 1, 0);
    std::vector<std::size_t> chunk_start(chunks * bands, 0);
    for (std::uint64_t band = 0; band < bands; ++band) {
        std::size_t at = band_start[band];
        for (std::uint64_t chunk = 0; chunk < chunks; ++chunk) {
            chunk_start[chunk * bands + band] = at;
            at += reach[chunk * bands + band];
        }
        band_start[band + 1] = at;
    }
    std::vector<std::uint32_t> band_triangles(band_start.back());
    share_rows(chunks, 1, workers, [&](std::uint64_t chunk, std::uint64_t) {
        std::size_t* next = chunk_start.data() + chunk * bands;
        const std::vector<CellSpan>& spans = chunk_spans[chunk];
        for (std::uint64_t k = 0; k < spans.size(); ++k) {
            const auto [b0, b1] = band_range(spans[k]);
            for (std::int32_t band = b0; band <= b1; ++band)
                band_triangles[next[band]++] = std::uint32_t(chunk * span_chunk + k);
        }
    });
    share_rows(bands, 1, workers, [&](std::uint64_t band, std::uint64_t) {
        const std::int32_t first = std::int32_t(band) * surface_band_rows;
        const std::int32_t last = first + surface_band_rows - 1;
        for (std::size_t k = band_start[band]; k < band_start[band + 1]; ++k) {
            const std::size_t n = band_triangles[k];
            const CellSpan& span = span_at(n);
            const MeshVertex& a = v[idx[3 * n]];
            const MeshVertex& b = v[idx[3 * n + 1]];
            const MeshVertex& c = v[idx[3 * n + 2]];
            for (std::int32_t j = std::max(span.j0, first); j <= std::min(span.j1, last); ++j) {
                const float cz = float((double(j) + 0.5) * 4.0 + oz);
                for (std::int32_t i = span.i0; i <= span.i1; ++i) {
                    const float cx = float((double(i) + 0.5) * 4.0 + ox);
                    const std::optional<std::array<float, 3>> w =
                        world::barycentric_xz(a.position, b.position, c.position, cx, cz);
                    if (!w) continue;
                    const float h = (*w)[0] * a.position.y + (*w)[1] * b.position.y + (*w)[2] * c.position.y;
                    const std::size_t cell = std::size_t(i) + std::size_t(j) * g.surface_columns;
                    if (h > best[cell]) {
                        best[cell] = h;
                        colour[cell] = (*w)[0] * a.color + (*w)[1] * b.color + (*w)[2] * c.color;
                    }
                }
            }
        }
    });

    // Only the kept types can be named by a cell, so the nearest colour is looked for among them.
    const std::size_t kept = std::min(surfaces.size(), max_kept_surface_types);
    g.surface_types.assign(surfaces.begin(), surfaces.begin() + std::ptrdiff_t(kept));
    g.surface_cells.resize(count);
    share_rows(g.surface_rows, 8, workers, [&](std::uint64_t first_row, std::uint64_t last_row) {
        for (std::size_t cell = first_row * g.surface_columns; cell < last_row * g.surface_columns; ++cell) {
            const Vec3 c = colour[cell];
            std::uint32_t type = 0;
            if (!(best[cell] > no_ground_height)) {
                type = surface_no_ground;
            } else if (kept == 0) {
                type = surface_none_named;
            } else if (kept > 1) {
                float nearest = std::numeric_limits<float>::infinity();
                for (std::size_t s = 0; s < kept; ++s) {
                    const Vec3 d = g.surface_types[s].color - c;
                    const float distance = glm::dot(d, d);
                    if (s == 0 || distance < nearest) {  // the first of equals wins
                        nearest = distance;
                        type = std::uint32_t(s);
                    }
                }
            }
            g.surface_cells[cell] =
                colour_byte(c.x) | colour_byte(c.y) << 8 | colour_byte(c.z) << 16 | type << 24;
        }
    });
}

}  // namespace

Ground Ground::from_terrain_mesh(MeshData mesh, const std::vector<SurfaceType>& surfaces) {
    Ground g;
    g.terrain = std::make_shared<const TriangleTree>(
        physics::build_solid_tree<MeshVertex>(mesh.vertices, mesh.indices));
    const std::vector<Triangle>& triangles = g.terrain->triangles;
    if (!triangles.empty()) {
        Vec3 lo(std::numeric_limits<float>::infinity());
        Vec3 hi(-std::numeric_limits<float>::infinity());
        for (const Triangle& t : triangles) {
            for (const Vec3& p : {t.p0, t.p1, t.p2}) {
                lo = Vec3(std::fmin(lo.x, p.x), 0.0f, std::fmin(lo.z, p.z));
                hi = Vec3(std::fmax(hi.x, p.x), 0.0f, std::fmax(hi.z, p.z));
            }
        }
        if (!(lo.x <= hi.x)) lo.x = hi.x = 0.0f;
        if (!(lo.z <= hi.z)) lo.z = hi.z = 0.0f;
        bool capped = false;
        const AxisCells columns = axis_cells(lo.x, hi.x, capped);
        const AxisCells rows = axis_cells(lo.z, hi.z, capped);
        g.terrain_cell_origin = Vec2(columns.origin, rows.origin);
        g.terrain_columns = columns.count;
        g.terrain_rows = rows.count;
        if (capped) g.message = capped_text(hi.x - lo.x, hi.z - lo.z);
        g.terrain_cells.resize(g.terrain_columns * g.terrain_rows);
        const double ox = columns.origin;
        const double oz = rows.origin;
        auto cell_of = [](double v, double origin) { return floor_to_i64((v - origin) / 4.0); };
        const std::int64_t last_i = std::int64_t(g.terrain_columns) - 1;
        const std::int64_t last_j = std::int64_t(g.terrain_rows) - 1;
        for (std::size_t index = 0; index < triangles.size(); ++index) {
            const Triangle& t = triangles[index];
            if (!(up_facing(t.p0, t.p1, t.p2) > 0.0f)) continue;
            std::int64_t i0 = cell_of(std::min({t.p0.x, t.p1.x, t.p2.x}), ox);
            std::int64_t i1 = cell_of(std::max({t.p0.x, t.p1.x, t.p2.x}), ox);
            std::int64_t j0 = cell_of(std::min({t.p0.z, t.p1.z, t.p2.z}), oz);
            std::int64_t j1 = cell_of(std::max({t.p0.z, t.p1.z, t.p2.z}), oz);
            // A triangle wholly outside the kept cells is in none of them.
            if (i1 < 0 || j1 < 0 || i0 > last_i || j0 > last_j) continue;
            i0 = std::max<std::int64_t>(i0, 0);
            j0 = std::max<std::int64_t>(j0, 0);
            i1 = std::min(i1, last_i);
            j1 = std::min(j1, last_j);
            for (std::int64_t j = j0; j <= j1; ++j) {
                for (std::int64_t i = i0; i <= i1; ++i) {
                    g.terrain_cells[std::size_t(i) + std::size_t(j) * g.terrain_columns].push_back(
                        std::uint32_t(index));
                }
            }
        }
    }
    g.mesh = std::move(mesh);
    build_surface_grid(g, surfaces, 0);
    return g;
}

Ground Ground::from_generator(const TerrainGeneratorEntry& generator, const MapAsset& map,
                              std::uint32_t workers) {
    Ground g;
    float size = map.terrain_size;
    if (size > max_terrain_size) {  // +inf included; NaN falls to the smallest grid below
        g.message = fmt::format("the map's terrain_size {} is above {} m; showing {} m of ground", size,
                                max_terrain_size, max_terrain_size);
        size = max_terrain_size;
    }
    const float quarter = std::round(size * 0.25f);  // halves away from zero
    const std::uint64_t e = std::max<std::uint64_t>(1, quarter > 0.0f ? std::uint64_t(quarter) : 0);
    const std::uint64_t n = 2 * e + 1;
    const float half = float(2 * e);
    g.grid_size = n;
    g.half_extent = half;
    const Params params(generator.params, map.terrain_params);
    const std::uint32_t seed = map.seed;
    const std::unique_ptr<TerrainShape> shape = generator.shape ? generator.shape(seed, params) : nullptr;
    // The heights at a row's points, all asked for at once.
    const auto heights = [&](std::span<const float> x, std::span<const float> z, std::span<float> out) {
        if (shape) return shape->heights(x, z, out);
        for (std::size_t k = 0; k < out.size(); ++k)
            out[k] = generator.height ? generator.height(x[k], z[k], seed, params) : 0.0f;
    };

    // Every grid row is worked out alone (its heights and normals, then its vertices with their
    // colours), so the rows can be shared out among threads and the result is the same, byte for byte,
    // however many there are. The mesh's lists, the largest allocations, are made meanwhile by a
    // helper: the vertices while the heights are worked out, then the triangles, which depend on the
    // grid's size alone.
    MeshData& mesh = g.mesh;
    const auto make_mesh_lists = [&mesh, n] {
        mesh.vertices.resize(n * n);
        mesh.indices.resize((n - 1) * (n - 1) * 6);
        std::uint32_t* out = mesh.indices.data();
        const std::uint32_t row = std::uint32_t(n);
        for (std::uint64_t iz = 0; iz + 1 < n; ++iz) {
            for (std::uint64_t ix = 0; ix + 1 < n; ++ix) {
                const std::uint32_t b = std::uint32_t(iz * n + ix);
                const std::uint32_t quad[] = {b, b + row, b + 1, b + 1, b + row, b + row + 1};
                out = std::copy(std::begin(quad), std::end(quad), out);
            }
        }
    };
    std::jthread lists;
    try {
        lists = std::jthread(make_mesh_lists);
    } catch (const std::system_error&) {
        make_mesh_lists();  // no thread to be had: made here first
    }
    g.heights.resize(n * n);
    std::vector<Vec3> normals(n * n);
    share_rows(n, 4, workers, [&](std::uint64_t first, std::uint64_t last) {
        // Per row five runs of points: the vertices, then those half a metre to -x, to +x, to -z and
        // to +z of each, for its normal.
        std::vector<float> xs(5 * n), zs(5 * n), hs(5 * n);
        for (std::uint64_t iz = first; iz < last; ++iz) {
            const float z = 2.0f * float(iz) - half;
            for (std::uint64_t ix = 0; ix < n; ++ix) {
                const float x = 2.0f * float(ix) - half;
                const std::uint64_t run[] = {ix, n + ix, 2 * n + ix, 3 * n + ix, 4 * n + ix};
                const float px[] = {x, x - 0.5f, x + 0.5f, x, x};
                const float pz[] = {z, z, z, z - 0.5f, z + 0.5f};
                for (int p = 0; p < 5; ++p) {
                    xs[run[p]] = px[p];
                    zs[run[p]] = pz[p];
                }
            }
            heights(xs, zs, hs);
            for (std::uint64_t ix = 0; ix < n; ++ix) {
                g.heights[ix + iz * n] = hs[ix];
                normals[ix + iz * n] =
                    glm::normalize(Vec3(hs[n + ix] - hs[2 * n + ix], 1.0f, hs[3 * n + ix] - hs[4 * n + ix]));
            }
        }
    });
    if (lists.joinable()) lists.join();
    share_rows(n, 4, workers, [&](std::uint64_t first, std::uint64_t last) {
        for (std::uint64_t iz = first; iz < last; ++iz) {
            const float z = 2.0f * float(iz) - half;
            for (std::uint64_t ix = 0; ix < n; ++ix) {
                const float x = 2.0f * float(ix) - half;
                const float y = g.heights[ix + iz * n];
                const Vec3 normal = normals[ix + iz * n];
                const TerrainSample sample{.x = x, .z = z, .height = y, .normal = normal};
                const Vec3 colour = generator.colour ? generator.colour(sample, params) : Vec3(0.0f);
                mesh.vertices[ix + iz * n] = MeshVertex{.position = {x, y, z}, .normal = normal, .color = colour};
            }
        }
    });
    build_surface_grid(g, map.surfaces, workers);
    return g;
}

namespace {

// The ground of the map's generator, or of Flat when that is not registered.
Ground generated_ground(const MapAsset& map, const CodeRegistry& registry) {
    const TerrainGeneratorEntry* generator = registry.find_terrain_generator(map.generator);
    if (generator) return Ground::from_generator(*generator, map);
    const TerrainGeneratorEntry* flat = registry.find_terrain_generator("Flat");
    assert(flat && "the built-in Flat terrain generator is always registered");
    Ground g =
        flat ? Ground::from_generator(*flat, map) : Ground::from_generator(TerrainGeneratorEntry{}, map);
    g.message =
        fmt::format("the map's terrain generator '{}' isn't in the code; showing Flat ground", map.generator);
    return g;
}

}  // namespace

Ground Ground::for_map(const MapAsset& map, const TerrainMeshLoader& load_mesh,
                       const CodeRegistry& registry) {
    if (map.terrain_mesh.empty()) return generated_ground(map, registry);
    Result<MeshData> mesh =
        load_mesh ? load_mesh(map.terrain_mesh) : Result<MeshData>(Error{"no mesh loader"});
    if (mesh.ok()) return from_terrain_mesh(std::move(mesh).value(), map.surfaces);
    // The generator's own message, if any, gives way to the mesh's.
    Ground g = generated_ground(map, registry);
    g.message = fmt::format("the map's terrain mesh: {}; showing its generator's ground", mesh.error());
    return g;
}

Ground Ground::for_map(const MapAsset& map, const TerrainMeshLoader& load_mesh) {
    return for_map(map, load_mesh, code::registry());
}

GroundHit Ground::height_below(Vec3 point, float slack) const {
    if (!terrain) {
        const GridSample s = grid_sample(point.x, point.z);
        return {.hit = true, .height = s.height, .normal = s.normal};
    }
    const std::int64_t i = floor_to_i64((double(point.x) - terrain_cell_origin.x) / 4.0);
    const std::int64_t j = floor_to_i64((double(point.z) - terrain_cell_origin.y) / 4.0);
    if (std::isnan(point.x) || std::isnan(point.z)) return {};
    if (i < 0 || j < 0 || std::uint64_t(i) >= terrain_columns || std::uint64_t(j) >= terrain_rows) return {};
    GroundHit best;
    const float top = point.y + slack;
    for (const std::uint32_t index : terrain_cells[std::size_t(i) + std::size_t(j) * terrain_columns]) {
        const Triangle& t = terrain->triangles[index];
        const std::optional<std::array<float, 3>> w =
            world::barycentric_xz(t.p0, t.p1, t.p2, point.x, point.z);
        if (!w) continue;
        const float h = (*w)[0] * t.p0.y + (*w)[1] * t.p1.y + (*w)[2] * t.p2.y;
        if (top >= h && (!best.hit || h > best.height)) {
            best = {.hit = true, .height = h, .normal = glm::normalize(glm::cross(t.p1 - t.p0, t.p2 - t.p0))};
        }
    }
    return best;
}

GridSample Ground::grid_sample(float x, float z) const {
    if (grid_size < 2) return {};
    const float last = float(grid_size - 1) - 0.0001f;
    // fmin/fmax take a NaN coordinate to the grid's first vertex.
    const float gx = std::fmin(std::fmax((x + half_extent) * 0.5f, 0.0f), last);
    const float gz = std::fmin(std::fmax((z + half_extent) * 0.5f, 0.0f), last);
    const std::uint64_t ix = std::uint64_t(std::floor(gx));
    const std::uint64_t iz = std::uint64_t(std::floor(gz));
    const float fx = gx - float(ix);
    const float fz = gz - float(iz);
    const float h00 = grid_height(ix, iz);
    const float h10 = grid_height(ix + 1, iz);
    const float h01 = grid_height(ix, iz + 1);
    const float h11 = grid_height(ix + 1, iz + 1);
    if (fx + fz <= 1.0f) {
        return {h00 + fx * (h10 - h00) + fz * (h01 - h00), glm::normalize(Vec3(h00 - h10, 2.0f, h00 - h01))};
    }
    return {h11 + (1.0f - fx) * (h01 - h11) + (1.0f - fz) * (h10 - h11),
            glm::normalize(Vec3(h01 - h11, 2.0f, h10 - h11))};
}

float Ground::grid_height(std::uint64_t ix, std::uint64_t iz) const {
    assert(ix < grid_size && iz < grid_size);
    return heights[ix + iz * grid_size];
}

Vec3 Ground::grid_point(float half, std::uint64_t ix, std::uint64_t iz) const {
    return {2.0f * float(ix) - half, grid_height(ix, iz), 2.0f * float(iz) - half};
}

std::optional<SurfaceSample> Ground::surface_at(float x, float z) const {
    if (std::isnan(x) || std::isnan(z)) return std::nullopt;
    const std::int64_t i = floor_to_i64((double(x) - surface_cell_origin.x) / 4.0);
    const std::int64_t j = floor_to_i64((double(z) - surface_cell_origin.y) / 4.0);
    if (i < 0 || j < 0 || std::uint64_t(i) >= surface_columns || std::uint64_t(j) >= surface_rows) {
        return std::nullopt;
    }
    const std::uint32_t word = surface_cells[std::size_t(i) + std::size_t(j) * surface_columns];
    const std::uint32_t type = word >> 24;
    if (type == surface_no_ground) return std::nullopt;
    SurfaceSample sample;
    sample.colour = Vec3(float(word & 0xFF), float((word >> 8) & 0xFF), float((word >> 16) & 0xFF)) / 255.0f;
    if (type < surface_types.size()) sample.surface = &surface_types[type];
    return sample;
}

}  // namespace grid

namespace world {

float ground_height(const grid::Ground& ground, float x, float z) {
    if (!ground.terrain) return ground.grid_sample(x, z).height;
    const float top = ground.terrain->nodes.empty() ? 0.0f : ground.terrain->nodes[0].max.y;
    const grid::GroundHit hit = ground.height_below(Vec3(x, top, z), 1.0f);
    return hit.hit ? hit.height : grid::no_ground_height;
}

GroundExtent ground_extent(const TriangleTree* terrain, float half_extent) {
    if (!terrain) return {-half_extent, -half_extent, half_extent, half_extent};
    if (terrain->nodes.empty()) return {};
    const TriangleNode& root = terrain->nodes[0];
    return {root.min.x, root.min.z, root.max.x, root.max.z};
}

std::optional<std::array<float, 3>> barycentric_xz(Vec3 p0, Vec3 p1, Vec3 p2, float x, float z) {
    const float det = (p1.z - p2.z) * (p0.x - p2.x) + (p2.x - p1.x) * (p0.z - p2.z);
    if (!(std::abs(det) >= 1e-9f)) return std::nullopt;
    const float w0 = ((p1.z - p2.z) * (x - p2.x) + (p2.x - p1.x) * (z - p2.z)) / det;
    if (!(w0 >= -0.00001f)) return std::nullopt;
    const float w1 = ((p2.z - p0.z) * (x - p2.x) + (p0.x - p2.x) * (z - p2.z)) / det;
    const float w2 = 1.0f - w0 - w1;
    if (!(w1 >= -0.00001f) || !(w2 >= -0.00001f)) return std::nullopt;
    return std::array<float, 3>{w0, w1, w2};
}

}  // namespace world
}  // namespace korvale
