/*
 * Checks how the ground mesh is cut into 128 m squares, how each square gets coarser forms, and
 * how a form and a run of rows are picked for a view. The split and the forms come first, since
 * prepare_map must give the same bytes as those two steps and the occlusion grid done one by one.
 * Neighbouring squares may be drawn at different levels, so much of the checking is about shared
 * edges, where both sides must have the same points and heights or the ground would show cracks.
 * The last tests need no mesh data, only a batch's box and its list of forms.
 */
#include "renderer/map_batches.h"

#include "code/registry.h"
#include "renderer/draw_items.h"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <set>

namespace korvale::client {
namespace {

// Height, normal and colour are fixed because only x and z decide which square a triangle belongs
// to.
MeshVertex at(float x, float z) {
    return MeshVertex{.position = {x, 0.0f, z}, .normal = {0, 1, 0}, .color = {1, 1, 1}};
}

TEST(MapBatches, TrianglesGoToTheSquareUnderTheirMiddle) {
    struct Case {
        const char* name;
        MeshData mesh;
        std::vector<std::pair<std::int32_t, std::int32_t>> cells;
        std::vector<std::size_t> vertex_counts;
    };
    MeshImage texture{.pixels = {1, 2, 3, 4}, .width = 1, .height = 1};
    // The centroid is divided by 128 m and rounded down, so x = -0.1 falls in square -1, not 0. In
    // the shared vertex case the centroids lie at x = 116.7 and 130, on either side of the border,
    // and vertex 0 is copied into both squares. In the order case the triangle for square (2, 0)
    // comes first in the input but last in the result. A triangle that names vertex 9 of 3 is
    // dropped whole, as is the unfinished one at the end.
    const Case cases[] = {
        {"all in one square", MeshData{.vertices = {at(1, 1), at(100, 1), at(1, 100), at(100, 100)}, .indices = {0, 2, 1, 1, 2, 3}},
         {{0, 0}}, {4}},
        {"centroid at x = -0.1", MeshData{.vertices = {at(-0.3f, 5), at(0.0f, 5), at(0.0f, 6)}, .indices = {0, 2, 1}},
         {{-1, 0}}, {3}},
        {"a shared vertex goes into both",
         MeshData{.vertices = {at(120, 0), at(120, 10), at(130, 0), at(110, 10), at(140, 10)}, .indices = {0, 1, 3, 0, 4, 2}},
         {{0, 0}, {1, 0}}, {3, 3}},
        {"order x first, then z",
         MeshData{.vertices = {at(10, 300), at(11, 300), at(10, 301), at(300, 10), at(301, 10), at(300, 11)},
                  .indices = {3, 5, 4, 0, 2, 1}},
         {{0, 2}, {2, 0}}, {3, 3}},
        {"indices past the vertices and a trailing pair",
         MeshData{.vertices = {at(1, 1), at(2, 1), at(1, 2)}, .indices = {0, 2, 1, 0, 1, 9, 0, 1}}, {{0, 0}}, {3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeshData mesh = c.mesh;
        mesh.texture = texture;
        mesh.matcaps = texture;
        const std::vector<MapMeshCell> got = split_map_mesh(mesh);
        ASSERT_EQ(got.size(), c.cells.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(std::pair(got[i].x, got[i].z), c.cells[i]);
            EXPECT_EQ(got[i].mesh.vertices.size(), c.vertex_counts[i]);
            EXPECT_EQ(got[i].mesh.texture, texture);  // every batch its own copy
            EXPECT_FALSE(got[i].mesh.matcaps.has_value());
            // Indices count from the start of the square's own vertex list, not from that of the
            // source mesh.
            for (std::uint32_t idx : got[i].mesh.indices) EXPECT_LT(idx, got[i].mesh.vertices.size());
        }
    }
}

TEST(MapBatches, BatchIndicesPointAtTheSameCorners) {
    MeshData mesh{.vertices = {at(120, 0), at(120, 10), at(130, 0), at(110, 10), at(140, 10)}, .indices = {0, 1, 3, 0, 4, 2}};
    const std::vector<MapMeshCell> got = split_map_mesh(mesh);
    ASSERT_EQ(got.size(), 2u);
    std::size_t t = 0;
    for (const MapMeshCell& cell : got) {
        for (std::size_t i = 0; i < cell.mesh.indices.size(); ++i, ++t) {
            // The first three source indices belong to square 0 and the next three to square 1, so
            // this lookup relies on the split keeping the order of corners within each triangle.
            const std::size_t source = mesh.indices[(cell.x == 0 ? 0 : 3) + i];
            EXPECT_EQ(cell.mesh.vertices[cell.mesh.indices[i]], mesh.vertices[source]);
        }
    }
}

// Dunes with ripples on them, so that every coarser form leaves some height out.
float rippled(float x, float z, std::uint32_t, const Params&) {
    // The second term repeats about every 5.8 m across its ripples: grid points 2 m apart follow
    // it, while a spacing of 4 m already misses part of it.
    return 9.0f * std::sin(x * 0.013f) * std::cos(z * 0.021f) + 0.7f * std::sin(x * 0.9f + z * 0.6f);
}
float tilted(float x, float z, std::uint32_t, const Params&) {
    // Height is linear in x and z, so triangles of any size through its points lie in the same
    // plane and a coarser form differs only by rounding.
    return 0.1f * x - 0.05f * z + 3.0f;
}

grid::Ground ground_of(TerrainHeight height, float size) {
    return grid::Ground::from_generator(TerrainGeneratorEntry{.name = "test", .height = height},
                                        MapAsset{.terrain_size = size}, 1);
}

using Point = std::pair<float, float>;  // x, z
using Segment = std::pair<Point, Point>;

// The triangle sides of `mesh` lying on the line x = `x` (or z = `x` with `along_z`), each from its
// lower end, as positions with their heights dropped.
std::multiset<std::pair<Segment, std::pair<float, float>>> sides_on(const MeshData& mesh, float x, bool along_z) {
    // A multiset keeps repeated sides, so an edge drawn twice shows up as a difference instead of
    // merging into one entry.
    std::multiset<std::pair<Segment, std::pair<float, float>>> out;
    for (std::size_t t = 0; t + 3 <= mesh.indices.size(); t += 3) {
        for (int k = 0; k < 3; ++k) {
            const Vec3 a = mesh.vertices[mesh.indices[t + k]].position;
            const Vec3 b = mesh.vertices[mesh.indices[t + (k + 1) % 3]].position;
            const float ca = along_z ? a.z : a.x, cb = along_z ? b.z : b.x;
            // The comparison is exact: a vertex that missed the line by a rounding error would
            // drop its sides here, and the callers' segment counts would then fall short.
            if (ca != x || cb != x) continue;
            Point pa{a.x, a.z}, pb{b.x, b.z};
            std::pair<float, float> h{a.y, b.y};
            // Triangles on the two sides of an edge walk it in opposite directions. Sorting the
            // ends gives both the same entry, and the heights must swap along with them to stay
            // with their points.
            if (pb < pa) std::swap(pa, pb), std::swap(h.first, h.second);
            out.insert({{pa, pb}, h});
        }
    }
    return out;
}

TEST(MapBatches, CoarserFormsMeetEveryNeighbourAlongTheSameSegments) {
    // 512 m: squares -2..1 each way, 64 grid squares a side, so levels of 4, 8, 16 and 32 m and 64 m.
    const grid::Ground ground = ground_of(rippled, 512.0f);
    std::map<std::pair<int, int>, std::vector<MeshData>> forms;  // level 0 is the batch's own mesh
    for (MapMeshCell& cell : split_map_mesh(ground.mesh)) {
        std::vector<MeshData>& f = forms[{cell.x, cell.z}];
        f.push_back(std::move(cell.mesh));
        for (MapLevelMesh& level : coarser_levels(ground, cell.x, cell.z)) f.push_back(std::move(level.mesh));
        ASSERT_EQ(f.size(), 6u);
    }
    for (const auto& [cell, mine] : forms) {
        for (const bool along_z : {false, true}) {
            // Only the neighbours towards higher x and higher z are visited, so each shared edge
            // is checked once. Squares on the high side of the map have no such neighbour and are
            // skipped.
            const std::pair<int, int> next{cell.first + (along_z ? 0 : 1), cell.second + (along_z ? 1 : 0)};
            if (!forms.contains(next)) continue;
            // The shared line is the high side of this square: square -2 spans -256 to -128 and
            // gives -128.
            const float line = float((along_z ? cell.second : cell.first) + 1) * map_batch_size;
            for (std::size_t a = 0; a < mine.size(); ++a) {
                for (std::size_t b = 0; b < mine.size(); ++b) {
                    SCOPED_TRACE(testing::Message() << "square (" << cell.first << ", " << cell.second << ") level " << a
                                                    << " beside level " << b << (along_z ? " along z" : " along x"));
                    // The full index list of a form keeps every grid point along its edges,
                    // whatever its level. Any of the 6 levels can therefore stand beside any
                    // other, and the 64 entries, heights included, must agree.
                    const auto here = sides_on(mine[a], line, along_z);
                    EXPECT_EQ(here.size(), 64u);  // every grid segment of the edge, once
                    EXPECT_EQ(here, sides_on(forms.at(next)[b], line, along_z));
                }
            }
        }
    }
}

// A form with each edge drawn at its entry of `edge_levels`, as a frame puts it together.
MeshData assembled(const MapLevelMesh& form, const std::array<std::uint32_t, 4>& edge_levels) {
    // The index list starts empty, so the result holds only what the parts supply for these edge
    // levels and nothing of the form's own full list.
    MeshData m{.vertices = form.mesh.vertices};
    form.parts.append(edge_levels, m.indices);
    return m;
}

TEST(MapBatches, AnEdgeDrawnAtTheFinerLevelOfTwoFormsMeetsTheNeighboursAlongTheSameSegments) {
    // 512 m: squares -2..1 each way, 64 grid squares a side; levels 1..5 put an edge's points every
    // 2^e grid points, e up to the level.
    const grid::Ground ground = ground_of(rippled, 512.0f);
    std::map<std::pair<int, int>, std::vector<MapLevelMesh>> forms;
    for (const MapMeshCell& cell : split_map_mesh(ground.mesh)) {
        std::vector<MapLevelMesh>& f = forms[{cell.x, cell.z}];
        f = coarser_levels(ground, cell.x, cell.z);
        ASSERT_EQ(f.size(), 5u);
    }
    // Changes one edge and leaves the other three at `rest`. The edges are numbered 0 for x low, 1
    // for z high, 2 for x high and 3 for z low, the order in which the parts store them.
    const auto edges_at = [](std::size_t edge, std::uint32_t e, std::uint32_t rest) {
        std::array<std::uint32_t, 4> levels{rest, rest, rest, rest};
        levels[edge] = e;
        return levels;
    };
    for (const auto& [cell, mine] : forms) {
        for (const bool along_z : {false, true}) {
            const std::pair<int, int> next{cell.first + (along_z ? 0 : 1), cell.second + (along_z ? 1 : 0)};
            if (!forms.contains(next)) continue;
            const float line = float((along_z ? cell.second : cell.first) + 1) * map_batch_size;
            // The edge is this square's x high (or z high) and the next one's x low (or z low).
            const std::size_t here_edge = along_z ? 1 : 2, there_edge = along_z ? 3 : 0;
            for (std::uint32_t a = 1; a <= 5; ++a) {
                for (std::uint32_t b = 1; b <= 5; ++b) {
                    // Both squares must draw the shared edge at the same level, and the finer of
                    // the two is one that both can draw. With levels 2 and 5 the edge is drawn at
                    // level 2 on both sides.
                    const std::uint32_t e = std::min(a, b);
                    SCOPED_TRACE(testing::Message() << "square (" << cell.first << ", " << cell.second << ") level " << a
                                                    << " beside level " << b << (along_z ? " along z" : " along x"));
                    // The other edges as coarse as they go, which must not matter here.
                    const auto here = sides_on(assembled(mine[a - 1], edges_at(here_edge, e, a)), line, along_z);
                    // Each level halves the number of segments along the 128 m edge: level 1 gives
                    // 32 of 4 m, level 5 gives 2 of 64 m.
                    EXPECT_EQ(here.size(), 64u >> e);
                    EXPECT_EQ(here, sides_on(assembled(forms.at(next)[b - 1], edges_at(there_edge, e, b)), line, along_z));
                }
            }
        }
    }
}

TEST(MapBatches, CoarserFormsCoverTheirSquareFacingUp) {
    struct Case {
        const char* name;
        TerrainHeight height;
        float size;
        std::int32_t x, z;
        std::size_t levels;
        float area;  // square metres
    };
    const Case cases[] = {
        {"a whole square of dunes", rippled, 512.0f, 0, -1, 5, 128.0f * 128.0f},
        {"a plane leaves nothing out", tilted, 512.0f, -2, 1, 5, 128.0f * 128.0f},
        // 300 m: the grid runs -150..150, so the square at x -2 is 22 m wide and 128 m deep.
        {"a square the map's edge cuts", rippled, 300.0f, -2, 0, 5, 22.0f * 128.0f},
        {"a square the grid does not reach", rippled, 300.0f, 3, 0, 0, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const grid::Ground ground = ground_of(c.height, c.size);
        const std::vector<MapLevelMesh> levels = coarser_levels(ground, c.x, c.z);
        ASSERT_EQ(levels.size(), c.levels);
        for (std::size_t k = 0; k < levels.size(); ++k) {
            SCOPED_TRACE(testing::Message() << "level " << k + 1);
            const MeshData& m = levels[k].mesh;
            // The list of forms starts at level 1, so entry k is level k + 1. As an edge level, 0
            // stands for every grid point, and mixing it with the form's own level puts fine and
            // coarse edges around one interior.
            const std::uint32_t own = std::uint32_t(k + 1);
            // The whole mesh (every edge at every grid point), and the edges mixed as a frame may draw them.
            for (const MeshData& form : {m, assembled(levels[k], {own, 0, own, 0}), assembled(levels[k], {own, own, own, own})}) {
                float area = 0.0f;
                for (std::size_t t = 0; t + 3 <= form.indices.size(); t += 3) {
                    const Vec3 a = form.vertices[form.indices[t]].position, b = form.vertices[form.indices[t + 1]].position,
                               d = form.vertices[form.indices[t + 2]].position;
                    // The y part of the cross product is twice the triangle's area seen from
                    // above, and positive when the triangle faces up. Summed over the form it
                    // ignores the hills, so a gap or an overlap moves the total away from the
                    // square's flat area, 16384 square metres for a whole one.
                    const float up = glm::cross(b - a, d - a).y;
                    EXPECT_GT(up, 0.0f) << "triangle " << t / 3;
                    area += up * 0.5f;
                }
                EXPECT_NEAR(area, c.area, 0.01f * c.area);
            }
            if (c.height == tilted) EXPECT_LT(levels[k].error, 1e-3f);
            else EXPECT_GT(levels[k].error, 0.0f);
            EXPECT_LT(m.indices.size(), (k == 0 ? ground.mesh.indices.size() : levels[k - 1].mesh.indices.size()));
        }
    }
}

TEST(MapBatches, ATerrainMeshHasNoCoarserForms) {
    grid::Ground ground = ground_of(rippled, 256.0f);
    // Six indices are the two triangles of one grid square. The index count then no longer matches
    // the grid size, and that is enough for coarser_levels to return nothing.
    ground.mesh.indices.resize(ground.mesh.indices.size() - 6);  // no longer the grid's own mesh
    EXPECT_TRUE(coarser_levels(ground, 0, 0).empty());
    ground.grid_size = 0;
    EXPECT_TRUE(coarser_levels(ground, 0, 0).empty());
}

template <class T>
bool same_bytes(const std::vector<T>& a, const std::vector<T>& b) {
    // Comparing bytes is stricter than comparing floats, as it tells 0.0 from -0.0. The test for
    // empty comes first because an empty vector may hand memcmp a null pointer.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// Each mesh's `same_indices` is the first mesh, in cell and form order, whose index list is its own.
void expect_same_indices_name_equal_lists(const PreparedMap& prepared) {
    using At = PreparedMap::MeshAt;
    // Form 0 is the square's own mesh and form f is entry f - 1 of its levels, so each row of
    // same_indices is one longer than the matching row of levels.
    const auto indices = [&](At at) -> const std::vector<std::uint32_t>& {
        return at.form == 0 ? prepared.cells[at.cell].mesh.indices : prepared.levels[at.cell][at.form - 1].mesh.indices;
    };
    std::vector<At> all;
    for (std::uint32_t k = 0; k < prepared.cells.size(); ++k)
        for (std::uint32_t f = 0; f <= prepared.levels[k].size(); ++f) all.push_back({k, f});
    if (prepared.same_indices.empty()) return;  // a ground without forms shares nothing
    ASSERT_EQ(prepared.same_indices.size(), prepared.cells.size());
    for (const At at : all) {
        SCOPED_TRACE(testing::Message() << "cell " << at.cell << " form " << at.form);
        ASSERT_EQ(prepared.same_indices[at.cell].size(), prepared.levels[at.cell].size() + 1);
        // The search cannot run off the end, because `at` is itself in the list. A mesh whose
        // indices occur nowhere earlier therefore names itself.
        const At first = *std::find_if(all.begin(), all.end(), [&](At a) { return indices(a) == indices(at); });
        EXPECT_EQ(prepared.same_indices[at.cell][at.form], first);
    }
}

// A form on its square's vertices names, index by index, vertices of the very bytes its own name:
// its triangles and its parts' are the same.
void expect_forms_on_square_name_the_same_vertices(const PreparedMap& prepared) {
    ASSERT_EQ(prepared.on_square.size(), prepared.cells.size());
    for (std::size_t k = 0; k < prepared.cells.size(); ++k) {
        const std::vector<MeshVertex>& square = prepared.cells[k].mesh.vertices;
        ASSERT_EQ(prepared.on_square[k].size(), prepared.levels[k].size());
        for (std::size_t f = 0; f < prepared.levels[k].size(); ++f) {
            // A form has no value here when it could not be expressed in its square's vertices,
            // and there is then nothing to compare.
            if (!prepared.on_square[k][f]) continue;
            SCOPED_TRACE(testing::Message() << "cell " << k << " form " << f);
            const MapLevelMesh& form = prepared.levels[k][f];
            const PreparedMap::FormOnSquare& on = *prepared.on_square[k][f];
            // A failed ASSERT leaves only this lambda, so the checks after the call still run. The
            // bound on each renumbered index is tested before it is used to read the square's
            // vertices.
            const auto same = [&](const std::vector<std::uint32_t>& own, const std::vector<std::uint32_t>& renumbered) {
                ASSERT_EQ(own.size(), renumbered.size());
                for (std::size_t i = 0; i < own.size(); ++i) {
                    ASSERT_LT(renumbered[i], square.size());
                    ASSERT_EQ(std::memcmp(&square[renumbered[i]], &form.mesh.vertices[own[i]], sizeof(MeshVertex)), 0)
                        << "index " << i;
                }
            };
            same(form.mesh.indices, on.indices);
            same(form.parts.inner, on.parts.inner);
            for (std::size_t e = 0; e < 4; ++e) {
                ASSERT_EQ(form.parts.edges[e].size(), on.parts.edges[e].size());
                for (std::size_t l = 0; l < form.parts.edges[e].size(); ++l) same(form.parts.edges[e][l], on.parts.edges[e][l]);
            }
        }
    }
}

// Squares of one shape share their index lists: every square away from the map's edge names the
// same lists as the first such square, form by form.
TEST(PreparedMap, InnerSquaresNameTheFirstInnerSquaresIndexLists) {
    const PreparedMap prepared = prepare_map(ground_of(rippled, 768.0f));
    ASSERT_EQ(prepared.same_indices.size(), prepared.cells.size());
    std::int32_t lo = 0, hi = 0;
    // A 768 m ground has squares -3 to 2 each way, 36 in all. Leaving out the outer ring keeps 4
    // by 4, the 16 expected at the end, which also proves that the loop had squares to compare.
    for (const MapMeshCell& c : prepared.cells) lo = std::min({lo, c.x, c.z}), hi = std::max({hi, c.x, c.z});
    std::optional<std::uint32_t> first;
    int inner = 0;
    for (std::uint32_t k = 0; k < prepared.cells.size(); ++k) {
        const MapMeshCell& c = prepared.cells[k];
        if (c.x == lo || c.x == hi || c.z == lo || c.z == hi) continue;
        ++inner;
        if (!first) first = k;
        // The first mesh with the same list may belong to a square of the outer ring that comes
        // earlier in cell order, so the cell named can lie before the first inner one.
        EXPECT_LE(prepared.same_indices[k][0].cell, *first);
        SCOPED_TRACE(testing::Message() << "square (" << c.x << ", " << c.z << ")");
        ASSERT_EQ(prepared.same_indices[k].size(), prepared.levels[k].size() + 1);
        for (std::uint32_t f = 0; f < prepared.same_indices[k].size(); ++f)
            EXPECT_EQ(prepared.same_indices[k][f], prepared.same_indices[*first][f]);
    }
    EXPECT_EQ(inner, 16);
}

// What the loading thread makes ahead is what the one-pass split, the forms of each of its squares and
// the occlusion grid make, to the byte: the same squares in the same order, the same vertices,
// indices and bounds in each.
TEST(PreparedMap, EqualsTheSplitTheFormsAndTheOcclusionGrid) {
    struct Case {
        const char* name;
        grid::Ground ground;
        // Set only where the squares are whole. A square cut by the map's edge may have form
        // points that are not grid points, so those cases make no such claim.
        bool all_on_square = false;
    };
    grid::Ground cut = ground_of(rippled, 256.0f);
    cut.mesh.indices.resize(cut.mesh.indices.size() - 6);  // no longer the grid's own mesh
    Case cases[] = {
        {"dunes over whole squares", ground_of(rippled, 512.0f), true},
        {"squares the map's edge cuts", ground_of(rippled, 300.0f)},
        {"a plane off the origin's squares", ground_of(tilted, 700.0f)},
        {"a mesh that is not the grid's own", std::move(cut)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PreparedMap prepared = prepare_map(c.ground);
        const std::vector<MapMeshCell> split = split_map_mesh(c.ground.mesh);
        ASSERT_EQ(prepared.cells.size(), split.size());
        ASSERT_EQ(prepared.levels.size(), split.size());
        ASSERT_EQ(prepared.bounds.size(), split.size());
        for (std::size_t k = 0; k < split.size(); ++k) {
            SCOPED_TRACE(testing::Message() << "square (" << split[k].x << ", " << split[k].z << ")");
            EXPECT_EQ(std::pair(prepared.cells[k].x, prepared.cells[k].z), std::pair(split[k].x, split[k].z));
            EXPECT_TRUE(same_bytes(prepared.cells[k].mesh.vertices, split[k].mesh.vertices));
            EXPECT_EQ(prepared.cells[k].mesh.indices, split[k].mesh.indices);
            EXPECT_EQ(prepared.bounds[k], mesh::bounds(split[k].mesh.vertices));
            const std::vector<MapLevelMesh> levels = coarser_levels(c.ground, split[k].x, split[k].z);
            ASSERT_EQ(prepared.levels[k].size(), levels.size());
            for (std::size_t l = 0; l < levels.size(); ++l) {
                EXPECT_TRUE(same_bytes(prepared.levels[k][l].mesh.vertices, levels[l].mesh.vertices));
                EXPECT_EQ(prepared.levels[k][l].mesh.indices, levels[l].mesh.indices);
                // Exact equality is meant: both ways must do the same arithmetic in the same
                // order, so even the last bit of the error agrees.
                EXPECT_EQ(prepared.levels[k][l].error, levels[l].error);
                EXPECT_EQ(prepared.levels[k][l].parts.inner, levels[l].parts.inner);
                EXPECT_EQ(prepared.levels[k][l].parts.edges, levels[l].parts.edges);
            }
        }
        expect_same_indices_name_equal_lists(prepared);
        expect_forms_on_square_name_the_same_vertices(prepared);
        if (c.all_on_square) {
            for (const auto& forms : prepared.on_square)
                for (const auto& on : forms) EXPECT_TRUE(on.has_value()) << "every point of a whole square's form is a grid point";
        }
        const Occlusion occlusion = Occlusion::build(c.ground);
        EXPECT_TRUE(same_bytes(prepared.occlusion.corner_heights, occlusion.corner_heights));
        EXPECT_EQ(prepared.occlusion.holes, occlusion.holes);
        EXPECT_EQ(prepared.occlusion.blocks, occlusion.blocks);
        EXPECT_EQ(std::pair(prepared.occlusion.gx, prepared.occlusion.gz), std::pair(occlusion.gx, occlusion.gz));
        // An untouched grid of n points a side has n - 1 squares a side with 6 indices each: the
        // 512 m ground has 257 points and 256 * 256 * 6 = 393216 indices. The shortened mesh
        // misses that count, so faces_up must be false for it.
        EXPECT_EQ(prepared.faces_up, c.ground.mesh.indices.size() == (c.ground.grid_size - 1) * (c.ground.grid_size - 1) * 6);
    }
}

TEST(MapBatchLevel, TheCoarsestFormWhoseDifferenceStaysUnseen) {
    // Errors of 2, 4, 8 and 16 m at spacings 4, 8, 16 and 32 m; the box spans x and z 0..128. At 300
    // pixels per metre at 1 m, a form's error reaches 4 pixels at 75 m per metre of it.
    MapMeshBatch batch{.mesh = {}, .box_min = {0, -5, 0}, .box_max = {128, 5, 128}};
    for (const float error : {2.0f, 4.0f, 8.0f, 16.0f}) batch.coarser.push_back({.mesh = {}, .error = error});
    CullView view;
    view.pixel_scale = 300.0f;
    const Environment clear{.fog_start = 1e6f, .fog_end = 2e6f};
    const Environment fogged{.fog_start = 100.0f, .fog_end = 300.0f};
    struct Case {
        const char* name;
        Vec3 eye;
        const Environment* environment;
        std::uint32_t level;
    };
    // Distance is taken from the nearest point of the box, so x = 1428 is 1300 m away. At 700 m an
    // error of 8 m covers 8 * 300 / 700 = 3.4 pixels and passes, while 16 m covers 6.9 and does
    // not. In the fog case the spacing decides instead: 8 m covers 9.6 pixels and is accepted, 16
    // m covers 19.2 and is not.
    const Case cases[] = {
        {"standing on it", {64, 2, 64}, &clear, 0},
        {"250 m away: the 4 m form would be 4.8 pixels off", {-250, 2, 64}, &clear, 1},
        {"700 m away, beyond the 8 m form's 600", {64, 2, -700}, &clear, 3},
        {"1300 m away: every form", {1428, 2, 64}, &clear, 4},
        {"250 m into the fog: the fog hides the errors, the 16 m spacing would be 19 pixels", {-250, 2, 64}, &fogged, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view.eye = c.eye;
        EXPECT_EQ(renderer::map_batch_level(batch, view, *c.environment), c.level);
    }
}

}  // namespace
}  // namespace korvale::client

namespace korvale::client {
namespace {

TEST(MapBatchRows, AFullMeshDrawsTheRunOfRowsTheViewMeets) {
    // A 128 m square of 64 x 64 grid squares at z 0..128: 384 indices a row along z.
    MapMeshBatch batch{.mesh = {}, .box_min = {0, -5, 0}, .box_max = {128, 5, 128}};
    // Having a coarser form marks the batch as a square of the regular grid, whose indices run row
    // by row; without one, seen_rows does not cut the mesh into rows.
    batch.coarser.push_back({.mesh = {}, .error = 1.0f});
    const std::uint64_t whole = 64 * 64 * 6;
    struct Case {
        const char* name;
        Vec3 eye, look_at;
        std::uint64_t index_count;
        std::optional<renderer::IndexRun> want;
    };
    // Each row is 2 m deep. Looking along +z, the near plane at z = 64.3 cuts through row 32,
    // which spans 64 to 66, so that row stays in the run. Looking along x, the view is 65.7 m wide
    // to each side at the far edge of the box, 64 m ahead, and so takes in the outermost rows.
    const Case cases[] = {
        // Looking down -z from z = 64, 2 m up: the near plane lies 0.3 m ahead, so the 32 rows
        // from z = 64 on are left out.
        {"looking along -z from the middle", {64, 2, 64}, {64, 2, 0}, whole, renderer::IndexRun{0, 32 * 384}},
        {"looking along +z from the middle", {64, 2, 64}, {64, 2, 128}, whole, renderer::IndexRun{32 * 384, 32 * 384}},
        {"looking along x every row is seen", {64, 2, 64}, {128, 2, 64}, whole, renderer::IndexRun{0, 64 * 384}},
        {"a square behind the eye shows no row", {64, 2, -20}, {64, 2, -100}, whole, std::nullopt},
        {"indices that are not whole rows are drawn whole", {64, 2, 64}, {64, 2, 0}, whole - 6, renderer::IndexRun{0, whole - 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Camera camera{.eye = c.eye, .look_at = c.look_at, .fov = 60.0f};
        const CullView view = CullView::make(Camera::view_projection(camera, 16.0f / 9.0f, 1000.0f), c.eye,
                                             Environment{.fog_start = 500, .fog_end = 900}, 60.0f, 360);
        const std::optional<renderer::IndexRun> got = renderer::seen_rows(batch, c.index_count, view);
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (!got) continue;
        EXPECT_EQ(got->first, c.want->first);
        EXPECT_EQ(got->count, c.want->count);
    }
    SCOPED_TRACE("a square of a terrain mesh (no coarser forms) is drawn whole");
    batch.coarser.clear();
    const Camera camera{.eye = {64, 2, 64}, .look_at = {64, 2, 0}, .fov = 60.0f};
    const CullView view = CullView::make(Camera::view_projection(camera, 16.0f / 9.0f, 1000.0f), camera.eye,
                                         Environment{.fog_start = 500, .fog_end = 900}, 60.0f, 360);
    // The camera is that of the first case, where half the rows were left out, so the only change
    // is the missing forms.
    const std::optional<renderer::IndexRun> got = renderer::seen_rows(batch, whole, view);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->count, whole);
}

}  // namespace
}  // namespace korvale::client
