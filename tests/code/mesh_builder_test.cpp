/*
 * Checks the geometry a MeshBuilder collects, from single vertices through triangles to whole
 * boxes, by comparing positions, normals and indices with hand-made values. The builder appends to
 * shared vertex and index lists, so several checks depend on where a shape's vertices start. Two
 * smaller tests follow: the module override that picks a mesh variant, and the region lookup of a
 * ChartGrid.
 */
#include "code/mesh_builder.h"

#include "code/chart_grid.h"

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

namespace korvale {
namespace {

TEST(MeshBuilder, AddVertexFillsTheDefaultsAndCounts) {
    MeshBuilder b;
    EXPECT_EQ(b.add_vertex(Vec3(1.0f), Vec3(0.0f, 1.0f, 0.0f), Vec3(0.5f)), 0u);
    EXPECT_EQ(b.add_vertex(Vec3(2.0f), Vec3(0.0f, 1.0f, 0.0f), Vec3(0.5f)), 1u);
    // Looking at the second vertex also shows that the index answered is its place in the list.
    const MeshVertex& v = b.vertices[1];
    EXPECT_EQ(v.position, Vec3(2.0f));
    EXPECT_EQ(v.uv, Vec2(0.0f));
    EXPECT_EQ(v.ao, 1.0f);
    EXPECT_EQ(v.shine, 0.0f);
    EXPECT_EQ(v.matcap, 0.0f);
    EXPECT_TRUE(b.indices.empty());
}

TEST(MeshBuilder, TriangleNormalFacesAwayFromTheInsidePoint) {
    // (b - a) x (c - a) points along +Z for these corners.
    const Vec3 a(0.0f), b(1.0f, 0.0f, 0.0f), c(0.0f, 1.0f, 0.0f);
    struct Case {
        const char* what;
        Vec3 inside;
        Vec3 normal;
    };
    // The plain normal is +Z and the triangle lies at z = 0. An inside point at z = -1 is already
    // behind it; one at z = 1 is in front, so the normal must turn to -Z.
    const Case cases[] = {
        {"inside behind the plane keeps it", Vec3(0.2f, 0.2f, -1.0f), Vec3(0.0f, 0.0f, 1.0f)},
        {"inside in front flips it", Vec3(0.2f, 0.2f, 1.0f), Vec3(0.0f, 0.0f, -1.0f)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        MeshBuilder mesh;
        // A vertex put in beforehand makes the triangle start at 1, so indices that wrongly
        // counted from 0 would show.
        mesh.add_vertex(Vec3(9.0f), Vec3(0.0f), Vec3(0.0f));
        mesh.add_triangle(a, b, c, Vec3(0.1f, 0.2f, 0.3f), k.inside);
        ASSERT_EQ(mesh.vertices.size(), 4u);
        EXPECT_EQ(mesh.indices, (std::vector<std::uint32_t>{1, 2, 3}));  // a, b, c whatever the normal
        EXPECT_EQ(mesh.vertices[1].position, a);
        EXPECT_EQ(mesh.vertices[2].position, b);
        EXPECT_EQ(mesh.vertices[3].position, c);
        for (int i = 1; i <= 3; ++i) EXPECT_EQ(mesh.vertices[i].normal, k.normal);
    }
}

TEST(MeshBuilder, BoxFacesAreInTheirOrderAndWoundOutward) {
    MeshBuilder mesh;
    // The sizes are half extents, so the box spans -1 to 1, -2 to 2 and -3 to 3. Six faces with
    // four corners of their own give 24 vertices, and two triangles per face give 36 indices.
    mesh.add_box(Mat4(1.0f), Vec3(1.0f, 2.0f, 3.0f), Vec3(0.5f));
    ASSERT_EQ(mesh.vertices.size(), 24u);
    ASSERT_EQ(mesh.indices.size(), 36u);
    // Face 1 is +X: its corners at x = 1, y in {-2, 2}, z in {-3, 3}.
    const Vec3 face1[4] = {{1, -2, -3}, {1, 2, -3}, {1, 2, 3}, {1, -2, 3}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(mesh.vertices[i].position, face1[i]);
        EXPECT_EQ(mesh.vertices[i].normal, Vec3(1.0f, 0.0f, 0.0f));
    }
    const Vec3 normals[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (std::uint32_t f = 0; f < 6; ++f) {
        SCOPED_TRACE(f);
        const std::uint32_t t = 4 * f;
        // Each face is split along the diagonal from its first to its third corner. Face 2 starts
        // at vertex 8 and uses 8, 9, 10 and 8, 10, 11.
        const std::vector<std::uint32_t> want = {t, t + 1, t + 2, t, t + 2, t + 3};
        EXPECT_EQ(std::vector<std::uint32_t>(mesh.indices.begin() + 6 * f, mesh.indices.begin() + 6 * f + 6),
                  want);
        EXPECT_EQ(mesh.vertices[t].normal, normals[f]);
        // Counter-clockwise from outside: the winding's normal points out.
        const Vec3 p0 = mesh.vertices[t].position, p1 = mesh.vertices[t + 1].position,
                   p2 = mesh.vertices[t + 2].position;
        EXPECT_GT(glm::dot(glm::cross(p1 - p0, p2 - p0), normals[f]), 0.0f);
    }
}

TEST(MeshBuilder, BoxFollowsItsPlacement) {
    MeshBuilder mesh;
    // The rotation applies to the box first and the shift after it. The corner (1, -1, -1) turns
    // to (-1, -1, -1) and then moves by 10 in x.
    const Mat4 placement = glm::rotate(glm::translate(Mat4(1.0f), Vec3(10.0f, 0.0f, 0.0f)),
                                       glm::radians(90.0f), Vec3(0.0f, 1.0f, 0.0f));
    mesh.add_box(placement, Vec3(1.0f), Vec3(1.0f));
    // Face 1's outward +X turns to -Z; its first corner (1, -1, -1) goes to (9, -1, -1).
    EXPECT_NEAR(mesh.vertices[0].normal.z, -1.0f, 1e-6f);
    EXPECT_NEAR(mesh.vertices[0].position.z, -1.0f, 1e-5f);
    EXPECT_NEAR(mesh.vertices[0].position.x, 9.0f, 1e-5f);
}

TEST(MeshVariantOverride, SetsTheMeshModulesVariant) {
    const ModuleFields overrides = code::mesh_variant_override(7);
    ASSERT_EQ(overrides.size(), 1u);
    const FieldValues* mesh = overrides.find_module("Mesh");
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->size(), 1u);
    // The variant goes in as the integer 7 but is stored as a float, and the comparison has to use
    // that type.
    EXPECT_EQ(*mesh->find_value("variant"), PropValue(7.0f));
}

TEST(ChartGrid, CellAnswersARegionOnlyInsideTheGrid) {
    ChartGrid grid;
    grid.width = 3;
    grid.height = 2;
    grid.regions = {"Oasis", "Town"};
    // Cells run row by row, so (x, z) is at z * 3 + x. A pair holds a tag and a region index, and
    // only tag 1 names a region: (2, 1) is entry 5, {1, 0}, which gives "Oasis".
    grid.cells = {{1, 0}, {0, 1}, {1, 1}, {1, 5}, {2, 0}, {1, 0}};
    struct Case {
        int x, z;
        const char* region;
    };
    const Case cases[] = {
        {0, 0, "Oasis"},
        {2, 0, "Town"},
        {2, 1, "Oasis"},
        {1, 0, ""} /* tag 0 */,
        {0, 1, ""} /* past the list */,
        {1, 1, ""} /* tag 2 */,
        {-1, 0, ""},
        {3, 0, ""},
        {0, 2, ""},
        {0, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.z);
        EXPECT_EQ(grid.cell(c.x, c.z), c.region);
    }
    // Width and height still say 3 by 2, but (2, 1) needs entry 5 and only two are left.
    grid.cells.resize(2);  // shorter than its size: no region, no read past the list
    EXPECT_EQ(grid.cell(2, 1), "");
}

}  // namespace
}  // namespace korvale
