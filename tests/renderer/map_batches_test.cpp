#include "renderer/map_batches.h"

#include <gtest/gtest.h>

namespace korvale::client {
namespace {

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
            const std::size_t source = mesh.indices[(cell.x == 0 ? 0 : 3) + i];
            EXPECT_EQ(cell.mesh.vertices[cell.mesh.indices[i]], mesh.vertices[source]);
        }
    }
}

}  // namespace
}  // namespace korvale::client
