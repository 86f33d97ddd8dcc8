#include "renderer/map_batches.h"

#include "grid/share_rows.h"
#include "renderer/map_forms.h"
#include "math/saturate.h"
#include "mesh_asset/mesh_render.h"  // mesh::bounds

#include <glm/geometric.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <thread>
#include <unordered_map>

namespace korvale {

void MapFormParts::append(const std::array<std::uint32_t, 4>& edge_levels, std::vector<std::uint32_t>& out) const {
    out.insert(out.end(), inner.begin(), inner.end());
    for (std::size_t s = 0; s < edges.size(); ++s) {
        if (edges[s].empty()) continue;
        const std::vector<std::uint32_t>& edge = edges[s][std::min<std::size_t>(edge_levels[s], edges[s].size() - 1)];
        out.insert(out.end(), edge.begin(), edge.end());
    }
}

}  // namespace korvale

namespace korvale::client {
namespace {

struct Building {
    MeshData mesh;
    std::uint32_t id = 0;                                       // in order of first use
    std::unordered_map<std::uint32_t, std::uint32_t> index_of;  // source index -> batch index, for
                                                                // vertices first used by another batch
};

}  // namespace

std::vector<MapMeshCell> split_map_mesh(const MeshData& ground) {
    std::map<std::pair<std::int32_t, std::int32_t>, Building> cells;
    const std::size_t n = ground.vertices.size();
    // Most vertices lie in one square: the first batch a vertex went into, and its index there, are
    // kept in flat lists; only a vertex shared with a later square goes through that batch's map.
    constexpr std::uint32_t none = 0xFFFFFFFFu;
    std::vector<std::uint32_t> first_batch(n, none);
    std::vector<std::uint32_t> first_index(n, 0);
    std::vector<Building*> batches;
    for (std::size_t t = 0; t + 3 <= ground.indices.size(); t += 3) {
        const std::uint32_t idx[3] = {ground.indices[t], ground.indices[t + 1], ground.indices[t + 2]};
        if (idx[0] >= n || idx[1] >= n || idx[2] >= n) continue;
        const Vec3 mean = (ground.vertices[idx[0]].position + ground.vertices[idx[1]].position +
                           ground.vertices[idx[2]].position) /
                          3.0f;
        const std::pair key{math::saturate_to_i32(std::floor(mean.x / map_batch_size)),
                            math::saturate_to_i32(std::floor(mean.z / map_batch_size))};
        auto [it, added] = cells.try_emplace(key);
        Building& b = it->second;
        if (added) {
            b.mesh.texture = ground.texture;
            b.id = static_cast<std::uint32_t>(batches.size());
            batches.push_back(&b);
        }
        for (const std::uint32_t i : idx) {
            if (first_batch[i] == b.id) {
                b.mesh.indices.push_back(first_index[i]);
                continue;
            }
            const std::uint32_t next = static_cast<std::uint32_t>(b.mesh.vertices.size());
            if (first_batch[i] == none) {
                first_batch[i] = b.id;
                first_index[i] = next;
            } else {
                const auto [at, fresh] = b.index_of.try_emplace(i, next);
                if (!fresh) {
                    b.mesh.indices.push_back(at->second);
                    continue;
                }
            }
            b.mesh.vertices.push_back(ground.vertices[i]);
            b.mesh.indices.push_back(next);
        }
    }
    std::vector<MapMeshCell> out;
    out.reserve(cells.size());
    for (auto& [key, b] : cells) out.push_back({.x = key.first, .z = key.second, .mesh = std::move(b.mesh)});
    return out;
}

namespace {

// Where a square lies on a height grid: its first and end grid square along x and along z.
struct GridRange {
    std::uint64_t x0 = 0, x1 = 0;
    std::uint64_t z0 = 0, z1 = 0;
};

// The grid squares [first, end) along one axis whose triangles fall into 128 m square `cell`: a grid
// square's two triangles have their mean corners inside it, so its middle decides. Empty when none.
std::pair<std::uint64_t, std::uint64_t> grid_span(std::uint64_t n, float half, std::int32_t cell) {
    std::uint64_t first = n, end = 0;
    for (std::uint64_t i = 0; i + 1 < n; ++i) {
        const float middle = (float(i) + 0.5f) * grid::height_grid_step - half;
        if (math::saturate_to_i32(std::floor(middle / map_batch_size)) != cell) continue;
        first = std::min(first, i);
        end = i + 1;
    }
    return {first, first < end ? end : first};
}

// The grid lines of one level along one axis: every `step`-th from the first, and the last.
std::vector<std::uint64_t> level_lines(std::uint64_t first, std::uint64_t end, std::uint64_t step) {
    std::vector<std::uint64_t> lines;
    for (std::uint64_t i = first; i < end; i += step) lines.push_back(i);
    lines.push_back(end);
    return lines;
}

// One coarser form of the square `g` at `step` grid squares inside.
class LevelBuilder {
public:
    LevelBuilder(const grid::Ground& ground, const GridRange& g) : ground_(ground), g_(g) {
        index_of_.assign((g.x1 - g.x0 + 1) * (g.z1 - g.z0 + 1), none);
        out_.mesh.texture = ground.mesh.texture;
    }

    // At step 1 the grid's own squares without fans: the square's full ground, its vertices in order
    // of first use and its triangles in the grid's order, as the split makes it.
    MapLevelMesh build(std::uint64_t step) {
        const std::vector<std::uint64_t> xs = level_lines(g_.x0, g_.x1, step);
        const std::vector<std::uint64_t> zs = level_lines(g_.z0, g_.z1, step);
        std::uint32_t level = 0;
        while ((std::uint64_t(1) << (level + 1)) <= step) ++level;
        for (auto& edge : out_.parts.edges) edge.assign(level + 1, {});
        if (step == 1) {
            out_.mesh.vertices.reserve(xs.size() * zs.size());
            out_.mesh.indices.reserve((xs.size() - 1) * (zs.size() - 1) * 6);
        }
        for (std::size_t j = 0; j + 1 < zs.size(); ++j) {
            for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
                const bool edge = i == 0 || j == 0 || i + 2 == xs.size() || j + 2 == zs.size();
                if (step == 1) {
                    add_quad(xs[i], xs[i + 1], zs[j], zs[j + 1]);
                    continue;
                }
                if (edge)
                    add_fan(xs[i], xs[i + 1], zs[j], zs[j + 1]);
                else
                    add_quad(xs[i], xs[i + 1], zs[j], zs[j + 1]);
                note_error(xs[i], xs[i + 1], zs[j], zs[j + 1]);
            }
        }
        std::vector<std::uint32_t>& all = out_.mesh.indices;
        all = out_.parts.inner;
        for (const auto& edge : out_.parts.edges) all.insert(all.end(), edge[0].begin(), edge[0].end());
        return std::move(out_);
    }

private:
    static constexpr std::uint32_t none = 0xFFFFFFFFu;

    const MeshVertex& grid_vertex(std::uint64_t x, std::uint64_t z) const {
        return ground_.mesh.vertices[x + z * ground_.grid_size];
    }
    float height(std::uint64_t x, std::uint64_t z) const { return grid_vertex(x, z).position.y; }

    // The index of grid point (x, z) in the form, added at its first use.
    std::uint32_t point(std::uint64_t x, std::uint64_t z) {
        std::uint32_t& at = index_of_[(x - g_.x0) + (z - g_.z0) * (g_.x1 - g_.x0 + 1)];
        if (at == none) {
            at = std::uint32_t(out_.mesh.vertices.size());
            out_.mesh.vertices.push_back(grid_vertex(x, z));
        }
        return at;
    }

    // Two triangles over the cell, split along the same diagonal as the grid's own squares.
    void add_quad(std::uint64_t xa, std::uint64_t xb, std::uint64_t za, std::uint64_t zb) {
        const std::uint32_t v00 = point(xa, za), v01 = point(xa, zb), v10 = point(xb, za),
                            v11 = point(xb, zb);
        out_.parts.inner.insert(out_.parts.inner.end(), {v00, v01, v10, v10, v01, v11});
    }

    // A fan round the cell's middle through its corners, turning the same way as the grid's
    // triangles. A side on the square's own edge goes through that edge's points every 2^e grid
    // points counted from the edge's low end (so both squares along it pick the same points), once
    // for each e of the form; any other side is one triangle.
    void add_fan(std::uint64_t xa, std::uint64_t xb, std::uint64_t za, std::uint64_t zb) {
        const std::uint32_t middle = middle_point(xa, xb, za, zb);
        // The side from (x, z) `count` grid points towards +x (or +z with `along_z`); the ring passes
        // it downwards when `down`.
        const auto side = [&](int edge, bool outer, std::uint64_t x, std::uint64_t z, bool along_z, std::uint64_t count,
                              bool down) {
            const auto at = [&](std::uint64_t k) { return along_z ? point(x, z + k) : point(x + k, z); };
            const auto fan = [&](std::vector<std::uint32_t>& out, std::uint64_t a, std::uint64_t b) {
                if (down) out.insert(out.end(), {middle, at(b), at(a)});
                else out.insert(out.end(), {middle, at(a), at(b)});
            };
            if (!outer) {
                fan(out_.parts.inner, 0, count);
                return;
            }
            std::vector<std::vector<std::uint32_t>>& forms = out_.parts.edges[std::size_t(edge)];
            for (std::size_t e = 0; e < forms.size(); ++e) {
                const std::uint64_t stride = std::uint64_t(1) << e;
                for (std::uint64_t k = 0; k < count; k += stride) fan(forms[e], k, std::min(k + stride, count));
            }
        };
        side(0, xa == g_.x0, xa, za, true, zb - za, false);
        side(1, zb == g_.z1, xa, zb, false, xb - xa, false);
        side(2, xb == g_.x1, xb, za, true, zb - za, true);
        side(3, za == g_.z0, xa, za, false, xb - xa, true);
    }

    // The grid point in the middle of the cell when there is one, else the mean of its corners.
    std::uint32_t middle_point(std::uint64_t xa, std::uint64_t xb, std::uint64_t za, std::uint64_t zb) {
        if ((xb - xa) % 2 == 0 && (zb - za) % 2 == 0) return point((xa + xb) / 2, (za + zb) / 2);
        const MeshVertex* c[] = {&grid_vertex(xa, za), &grid_vertex(xa, zb), &grid_vertex(xb, za),
                                 &grid_vertex(xb, zb)};
        MeshVertex m = *c[0];
        m.position = (c[0]->position + c[1]->position + c[2]->position + c[3]->position) * 0.25f;
        m.color = (c[0]->color + c[1]->color + c[2]->color + c[3]->color) * 0.25f;
        m.uv = (c[0]->uv + c[1]->uv + c[2]->uv + c[3]->uv) * 0.25f;
        m.ao = (c[0]->ao + c[1]->ao + c[2]->ao + c[3]->ao) * 0.25f;
        const Vec3 n = c[0]->normal + c[1]->normal + c[2]->normal + c[3]->normal;
        m.normal = glm::length(n) > 0.0f ? glm::normalize(n) : c[0]->normal;
        out_.mesh.vertices.push_back(m);
        return std::uint32_t(out_.mesh.vertices.size() - 1);
    }

    // The most a grid height inside the cell lies off the cell's two triangles.
    void note_error(std::uint64_t xa, std::uint64_t xb, std::uint64_t za, std::uint64_t zb) {
        const float h00 = height(xa, za), h01 = height(xa, zb), h10 = height(xb, za), h11 = height(xb, zb);
        for (std::uint64_t z = za; z <= zb; ++z) {
            for (std::uint64_t x = xa; x <= xb; ++x) {
                const float u = float(x - xa) / float(xb - xa);
                const float v = float(z - za) / float(zb - za);
                const float flat = u + v <= 1.0f ? h00 + u * (h10 - h00) + v * (h01 - h00)
                                                 : h11 + (1.0f - u) * (h01 - h11) + (1.0f - v) * (h10 - h11);
                out_.error = std::max(out_.error, std::abs(height(x, z) - flat));
            }
        }
    }

    const grid::Ground& ground_;
    GridRange g_;
    std::vector<std::uint32_t> index_of_;
    MapLevelMesh out_;
};

// The draw mesh is the height grid's own: n x n vertices and two triangles a grid square.
bool draws_its_grid(const grid::Ground& ground) {
    const std::uint64_t n = ground.grid_size;
    return n >= 3 && ground.heights.size() == n * n && ground.mesh.vertices.size() == n * n &&
           ground.mesh.indices.size() == (n - 1) * (n - 1) * 6;
}

// Where square (cell_x, cell_z) lies on the grid of a ground that draws its grid; none when the grid
// does not reach it.
std::optional<GridRange> square_range(const grid::Ground& ground, std::int32_t cell_x, std::int32_t cell_z) {
    if (!draws_its_grid(ground)) return std::nullopt;
    const auto [x0, x1] = grid_span(ground.grid_size, ground.half_extent, cell_x);
    const auto [z0, z1] = grid_span(ground.grid_size, ground.half_extent, cell_z);
    if (x0 == x1 || z0 == z1) return std::nullopt;
    return GridRange{x0, x1, z0, z1};
}

// The squares that a grid's squares fall into along one axis, in order.
std::vector<std::int32_t> squares_along(std::uint64_t n, float half) {
    std::vector<std::int32_t> squares;
    for (std::uint64_t i = 0; i + 1 < n; ++i) {
        const float middle = (float(i) + 0.5f) * grid::height_grid_step - half;
        const std::int32_t square = math::saturate_to_i32(std::floor(middle / map_batch_size));
        if (squares.empty() || squares.back() != square) squares.push_back(square);
    }
    return squares;
}

// The squares' edges lie on grid lines, so both triangles of a grid square fall into the square under
// the grid square's middle, and a square's batch is its grid range's own squares in the grid's order.
bool squares_on_grid_lines(const grid::Ground& ground) {
    return draws_its_grid(ground) && std::fmod(ground.half_extent, grid::height_grid_step) == 0.0f &&
           std::fmod(map_batch_size, grid::height_grid_step) == 0.0f;
}

}  // namespace

std::vector<MapLevelMesh> coarser_levels(const grid::Ground& ground, std::int32_t cell_x,
                                         std::int32_t cell_z) {
    std::vector<MapLevelMesh> levels;
    const std::optional<GridRange> g = square_range(ground, cell_x, cell_z);
    if (!g) return levels;
    const std::uint64_t wider = std::max(g->x1 - g->x0, g->z1 - g->z0);
    for (std::uint64_t step = 2; step * 2 <= wider; step *= 2) levels.push_back(LevelBuilder(ground, *g).build(step));
    return levels;
}

Status add_coarser_levels(Renderer& renderer, const grid::Ground& ground,
                          std::vector<MapMeshBatch>& batches) {
    if (!draws_its_grid(ground)) return {};
    for (MapMeshBatch& b : batches) {
        b.faces_up = !ground.mesh.texture;
        const std::int32_t x = math::saturate_to_i32(std::floor(b.centre.x / map_batch_size));
        const std::int32_t z = math::saturate_to_i32(std::floor(b.centre.z / map_batch_size));
        for (MapLevelMesh& level : coarser_levels(ground, x, z)) {
            auto mesh = GpuMesh::upload(renderer, level.mesh);
            if (!mesh) return mesh.take_error();
            b.coarser.push_back({.mesh = std::move(*mesh), .error = level.error, .parts = std::move(level.parts)});
        }
    }
    return {};
}

namespace {

// The batch of one split square drawn with `mesh`, its upload, with its sphere and box around `b`,
// its vertices' bounds.
MapMeshBatch batch_of(const MeshBounds& b, GpuMesh mesh) {
    return MapMeshBatch{.mesh = std::move(mesh),
                        .centre = (b.min + b.max) * 0.5f,
                        .radius = glm::length(b.max - b.min) * 0.5f,
                        .box_min = b.min,
                        .box_max = b.max};
}

}  // namespace

Result<std::vector<MapMeshBatch>> build_map_mesh_batches(Renderer& renderer, const MeshData& ground_mesh) {
    std::vector<MapMeshCell> cells = split_map_mesh(ground_mesh);
    std::vector<MapMeshBatch> out;
    out.reserve(cells.size());
    for (const MapMeshCell& cell : cells) {
        auto mesh = GpuMesh::upload(renderer, cell.mesh);
        if (!mesh) return mesh.take_error();
        out.push_back(batch_of(mesh::bounds(cell.mesh.vertices), std::move(*mesh)));
    }
    return out;
}

namespace {

std::uint64_t hash_of(const std::vector<std::uint32_t>& indices) {
    std::uint64_t h = 0xcbf29ce484222325ull ^ indices.size();
    for (const std::uint32_t i : indices) h = (h ^ i) * 0x100000001b3ull;
    return h;
}

// The index list that the upload gives a mesh.
const std::vector<std::uint32_t>& uploaded_indices(const PreparedMap& map, PreparedMap::MeshAt at) {
    if (at.form == 0) return map.cells[at.cell].mesh.indices;
    const std::optional<PreparedMap::FormOnSquare>& on = map.on_square[at.cell][at.form - 1];
    return on ? on->indices : map.levels[at.cell][at.form - 1].mesh.indices;
}

bool same_bytes(const MeshVertex& a, const MeshVertex& b) { return std::memcmp(&a, &b, sizeof(MeshVertex)) == 0; }

// `list` renumbered through `to`; none when it names a vertex `to` lacks.
std::optional<std::vector<std::uint32_t>> renumbered(const std::vector<std::uint32_t>& list,
                                                     const std::vector<std::uint32_t>& to) {
    std::vector<std::uint32_t> out;
    out.reserve(list.size());
    for (const std::uint32_t i : list) {
        if (i >= to.size()) return std::nullopt;
        out.push_back(to[i]);
    }
    return out;
}

std::optional<PreparedMap::FormOnSquare> form_on_square(const MapLevelMesh& form, const std::vector<std::uint32_t>& to) {
    PreparedMap::FormOnSquare out;
    std::optional<std::vector<std::uint32_t>> list = renumbered(form.mesh.indices, to);
    if (!list) return std::nullopt;
    out.indices = std::move(*list);
    list = renumbered(form.parts.inner, to);
    if (!list) return std::nullopt;
    out.parts.inner = std::move(*list);
    for (std::size_t e = 0; e < form.parts.edges.size(); ++e) {
        for (const std::vector<std::uint32_t>& edge : form.parts.edges[e]) {
            list = renumbered(edge, to);
            if (!list) return std::nullopt;
            out.parts.edges[e].push_back(std::move(*list));
        }
    }
    return out;
}

// Each form on its square's vertices, where it can be (see `PreparedMap::on_square`).
std::vector<std::optional<PreparedMap::FormOnSquare>> forms_on_square(const MeshData& square,
                                                                      const std::vector<MapLevelMesh>& forms) {
    std::vector<std::optional<PreparedMap::FormOnSquare>> out(forms.size());
    if (square.texture || square.matcaps) return out;  // its bind group is not shared
    // The square's vertices by the bits of their x and z.
    const auto key = [](const MeshVertex& v) {
        return std::uint64_t(std::bit_cast<std::uint32_t>(v.position.x)) << 32 | std::bit_cast<std::uint32_t>(v.position.z);
    };
    std::unordered_map<std::uint64_t, std::uint32_t> by_place;
    by_place.reserve(square.vertices.size());
    for (std::uint32_t i = 0; i < square.vertices.size(); ++i) by_place.try_emplace(key(square.vertices[i]), i);
    for (std::size_t f = 0; f < forms.size(); ++f) {
        const MeshData& form = forms[f].mesh;
        if (form.texture || form.matcaps) continue;
        std::vector<std::uint32_t> to;
        to.reserve(form.vertices.size());
        for (const MeshVertex& v : form.vertices) {
            const auto found = by_place.find(key(v));
            if (found == by_place.end() || !same_bytes(square.vertices[found->second], v)) break;
            to.push_back(found->second);
        }
        if (to.size() == form.vertices.size()) out[f] = form_on_square(forms[f], to);
    }
    return out;
}

// `same_indices` from each mesh's hash of its index list (per cell, its own mesh's, then its forms').
void find_same_indices(PreparedMap& map, const std::vector<std::vector<std::uint64_t>>& hashes) {
    std::unordered_map<std::uint64_t, std::vector<PreparedMap::MeshAt>> firsts;
    map.same_indices.resize(map.cells.size());
    for (std::uint32_t cell = 0; cell < map.cells.size(); ++cell) {
        for (std::uint32_t form = 0; form < hashes[cell].size(); ++form) {
            const PreparedMap::MeshAt at{cell, form};
            std::vector<PreparedMap::MeshAt>& seen = firsts[hashes[cell][form]];
            const auto same = std::find_if(seen.begin(), seen.end(), [&](PreparedMap::MeshAt first) {
                return uploaded_indices(map, first) == uploaded_indices(map, at);
            });
            const PreparedMap::MeshAt first = same == seen.end() ? at : *same;
            if (first == at) seen.push_back(at);
            map.same_indices[cell].push_back(first);
        }
    }
}

}  // namespace

PreparedMap prepare_map(const grid::Ground& ground) {
    PreparedMap out;
    out.faces_up = draws_its_grid(ground) && !ground.mesh.texture;
    // The occlusion grid beside the batches, which are made square by square on all cores.
    const std::jthread occlusion([&] { out.occlusion = Occlusion::build(ground); });
    const bool on_lines = squares_on_grid_lines(ground);
    if (on_lines) {
        const std::vector<std::int32_t> squares = squares_along(ground.grid_size, ground.half_extent);
        for (const std::int32_t x : squares)
            for (const std::int32_t z : squares) out.cells.push_back({.x = x, .z = z, .mesh = {}});
    } else {
        out.cells = split_map_mesh(ground.mesh);
    }
    out.bounds.resize(out.cells.size());
    out.levels.resize(out.cells.size());
    out.on_square.resize(out.cells.size());
    if (!draws_its_grid(ground)) {
        for (std::size_t k = 0; k < out.cells.size(); ++k) out.bounds[k] = mesh::bounds(out.cells[k].mesh.vertices);
        return out;
    }
    std::vector<std::vector<std::uint64_t>> hashes(out.cells.size());
    std::vector<std::vector<MeshVertex>> shared(out.cells.size());  // per square, numbered from 0
    out.shared_parts.resize(out.cells.size());
    grid::share_rows(out.cells.size(), 1, 0, [&](std::uint64_t k, std::uint64_t) {
        MapMeshCell& cell = out.cells[k];
        const std::optional<GridRange> range = square_range(ground, cell.x, cell.z);
        if (on_lines && range) cell.mesh = LevelBuilder(ground, *range).build(1).mesh;
        out.bounds[k] = mesh::bounds(cell.mesh.vertices);
        out.levels[k] = coarser_levels(ground, cell.x, cell.z);
        out.on_square[k] = forms_on_square(cell.mesh, out.levels[k]);
        for (std::uint32_t f = 0; f <= out.levels[k].size(); ++f) hashes[k].push_back(hash_of(uploaded_indices(out, {std::uint32_t(k), f})));
        // A square's forms share only its own vertices, so each square gathers its part alone.
        SharedForms forms;
        for (std::uint32_t l = 0; l < out.levels[k].size(); ++l) {
            const std::optional<PreparedMap::FormOnSquare>& on = out.on_square[k][l];
            out.shared_parts[k].push_back(forms.add(l + 1, on ? cell.mesh.vertices : out.levels[k][l].mesh.vertices,
                                                    on ? on->parts : out.levels[k][l].parts));
        }
        shared[k] = forms.take_vertices();
    });
    find_same_indices(out, hashes);
    // The squares' parts one after another, their numbers moved on past the squares before.
    for (std::size_t k = 0; k < shared.size(); ++k) {
        const auto base = static_cast<std::uint32_t>(out.shared_vertices.size());
        for (std::optional<MapFormParts>& parts : out.shared_parts[k]) {
            if (!parts) continue;
            for (std::uint32_t& i : parts->inner) i += base;
            for (auto& edge : parts->edges)
                for (std::vector<std::uint32_t>& list : edge)
                    for (std::uint32_t& i : list) i += base;
        }
        out.shared_vertices.insert(out.shared_vertices.end(), shared[k].begin(), shared[k].end());
    }
    return out;
}  // the occlusion thread joins here, before `out` is handed back

Status upload_map(Renderer& renderer, PreparedMap prepared) {
    std::vector<MapMeshBatch> batches;
    batches.reserve(prepared.cells.size());
    // A mesh whose index list an earlier one has draws with that one's index buffer.
    const auto same_indices = [&](std::uint32_t cell, std::uint32_t form) -> const GpuMesh* {
        if (cell >= prepared.same_indices.size() || form >= prepared.same_indices[cell].size()) return nullptr;
        const PreparedMap::MeshAt same = prepared.same_indices[cell][form];
        if (same == PreparedMap::MeshAt{cell, form}) return nullptr;
        const MapMeshBatch& first = batches[same.cell];
        return same.form == 0 ? &first.mesh : &first.coarser[same.form - 1].mesh;
    };
    const auto upload = [&](const MeshData& mesh, std::uint32_t cell, std::uint32_t form) -> Result<GpuMesh> {
        const GpuMesh* same = same_indices(cell, form);
        return same ? GpuMesh::upload(renderer, mesh, *same) : GpuMesh::upload(renderer, mesh);
    };
    for (std::uint32_t k = 0; k < prepared.cells.size(); ++k) {
        auto mesh = upload(prepared.cells[k].mesh, k, 0);
        if (!mesh) return mesh.take_error();
        // The bounds come made with the rest; a map prepared without them has them worked out here.
        const MeshBounds bounds =
            k < prepared.bounds.size() ? prepared.bounds[k] : mesh::bounds(prepared.cells[k].mesh.vertices);
        MapMeshBatch& batch = batches.emplace_back(batch_of(bounds, std::move(*mesh)));
        batch.faces_up = prepared.faces_up;
        batch.coarser.reserve(prepared.levels[k].size());
        for (std::uint32_t l = 0; l < prepared.levels[k].size(); ++l) {
            MapLevelMesh& level = prepared.levels[k][l];
            std::optional<PreparedMap::FormOnSquare> on =
                k < prepared.on_square.size() && l < prepared.on_square[k].size() ? std::move(prepared.on_square[k][l])
                                                                                  : std::nullopt;
            auto form = on ? GpuMesh::upload_on(renderer, batch.mesh, on->indices, same_indices(k, l + 1))
                           : upload(level.mesh, k, l + 1);
            if (!form) return form.take_error();
            batch.coarser.push_back({.mesh = std::move(*form), .error = level.error,
                                     .parts = on ? std::move(on->parts) : std::move(level.parts)});
            if (k < prepared.shared_parts.size() && l < prepared.shared_parts[k].size() && prepared.shared_parts[k][l])
                batch.coarser.back().shared = std::move(*prepared.shared_parts[k][l]);
        }
    }
    auto forms = upload_shared_forms(renderer, prepared.shared_vertices);
    if (!forms) return forms.take_error();
    renderer.map_batches = std::move(batches);
    renderer.map_forms = std::move(*forms);
    renderer.occlusion = std::move(prepared.occlusion);
    return {};
}

}  // namespace korvale::client
