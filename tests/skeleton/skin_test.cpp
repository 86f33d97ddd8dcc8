// CPU skinning: blended matrices per vertex, the left-out pairs and the vertex counts.
#include "skeleton/skeleton.h"

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>

#include <limits>
#include <vector>

namespace korvale {
namespace {

MeshVertex vertex(Vec3 position, Vec3 normal) {
    return {.position = position, .normal = normal, .color = {0.1f, 0.2f, 0.3f}, .uv = {0.4f, 0.5f}, .ao = 0.6f,
            .shine = 0.7f, .matcap = 2.0f};
}

TEST(SkinVertices, BlendsThePairsThatCount) {
    const Mat4 up = glm::translate(Mat4(1.0f), Vec3(0, 2, 0));
    const Mat4 turn = glm::rotate(Mat4(1.0f), glm::radians(90.0f), Vec3(0, 0, 1));
    const Mat4 squash = glm::scale(Mat4(1.0f), Vec3(1, 0, 1));
    const std::vector<Mat4> matrices = {Mat4(1.0f), up, turn, squash};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        VertexSkin skin;
        Vec3 position, normal;
    };
    const Case cases[] = {
        {"all weights 0 keep the rest", {{1, 2, 0, 0}, {0, 0, 0, 0}}, {1, 0, 0}, {1, 0, 0}},
        {"halves of two identities", {{0, 0, 0, 0}, {0.5f, 0.5f, 0, 0}}, {1, 0, 0}, {1, 0, 0}},
        {"one joint moves", {{1, 0, 0, 0}, {1, 0, 0, 0}}, {1, 2, 0}, {1, 0, 0}},
        {"half moved", {{0, 1, 0, 0}, {0.5f, 0.5f, 0, 0}}, {1, 1, 0}, {1, 0, 0}},
        {"a turn", {{2, 0, 0, 0}, {1, 0, 0, 0}}, {0, 1, 0}, {0, 1, 0}},
        {"negative and NaN weights are left out", {{1, 2, 3, 0}, {-1.0f, nan, 0, 1.0f}}, {1, 0, 0}, {1, 0, 0}},
        {"a joint past the matrices is left out", {{9, 1, 0, 0}, {0.5f, 0.5f, 0, 0}}, {0.5f, 1, 0}, {1, 0, 0}},
        {"only joints past the matrices keep the rest", {{9, 70, 0, 0}, {0.5f, 0.5f, 0, 0}}, {1, 0, 0}, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<MeshVertex> in = {vertex({1, 0, 0}, {1, 0, 0})};
        std::vector<MeshVertex> out = {vertex({9, 9, 9}, {9, 9, 9}), vertex({9, 9, 9}, {9, 9, 9})};
        Skeleton::skin_vertices(std::vector<VertexSkin>{c.skin}, in, matrices, out);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_NEAR(out[0].position.x, c.position.x, 1e-6f);
        EXPECT_NEAR(out[0].position.y, c.position.y, 1e-6f);
        EXPECT_NEAR(out[0].position.z, c.position.z, 1e-6f);
        EXPECT_NEAR(out[0].normal.x, c.normal.x, 1e-6f);
        EXPECT_NEAR(out[0].normal.y, c.normal.y, 1e-6f);
        EXPECT_NEAR(out[0].normal.z, c.normal.z, 1e-6f);
        EXPECT_EQ(out[0].color, in[0].color);
        EXPECT_EQ(out[0].uv, in[0].uv);
        EXPECT_EQ(out[0].ao, in[0].ao);
        EXPECT_EQ(out[0].shine, in[0].shine);
        EXPECT_EQ(out[0].matcap, in[0].matcap);
    }
}

TEST(SkinVertices, ANormalSquashedFlatBecomesZero) {
    const std::vector<Mat4> matrices = {glm::scale(Mat4(1.0f), Vec3(1, 0, 1))};
    const std::vector<MeshVertex> in = {vertex({1, 1, 1}, {0, 1, 0})};
    std::vector<MeshVertex> out;
    Skeleton::skin_vertices(std::vector<VertexSkin>{{{0, 0, 0, 0}, {1, 0, 0, 0}}}, in, matrices, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].position, Vec3(1, 0, 1));
    EXPECT_EQ(out[0].normal, Vec3(0.0f));
}

TEST(SkinVertices, MakesAsManyVerticesAsTheShorterList) {
    const std::vector<Mat4> matrices = {Mat4(1.0f)};
    const std::vector<MeshVertex> three(3, vertex({1, 2, 3}, {0, 0, 1}));
    const std::vector<VertexSkin> two(2, VertexSkin{{0, 0, 0, 0}, {1, 0, 0, 0}});
    std::vector<MeshVertex> out;
    Skeleton::skin_vertices(two, three, matrices, out);
    EXPECT_EQ(out.size(), 2u);
    Skeleton::skin_vertices(std::vector<VertexSkin>(5, two[0]), three, matrices, out);
    EXPECT_EQ(out.size(), 3u);
    Skeleton::skin_vertices(two, three, {}, out);  // no matrices: every vertex as it was
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1], three[1]);
}

}  // namespace
}  // namespace korvale
