#include "renderer/map_forms.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvale::client {
namespace {

MeshVertex at(float x, float z) {
    return MeshVertex{.position = {x, 0.0f, z}, .normal = {0, 1, 0}, .color = {1, 1, 1}};
}

// A form whose parts are `inner` and, on each edge, one list at each of two levels.
MapBatchLevel form_of(std::vector<std::uint32_t> inner, std::vector<std::uint32_t> edge) {
    MapBatchLevel form;
    form.parts.inner = std::move(inner);
    for (auto& e : form.parts.edges) e = {edge, edge};
    return form;
}

// Each list of `form.shared` names the vertices its own list names in `vertices`.
void expect_same_corners(const MapBatchLevel& form, const std::vector<MeshVertex>& vertices,
                         const std::vector<MeshVertex>& shared) {
    const auto same = [&](const std::vector<std::uint32_t>& own,
                          const std::vector<std::uint32_t>& renumbered) {
        ASSERT_EQ(own.size(), renumbered.size());
        for (std::size_t k = 0; k < own.size(); ++k) {
            ASSERT_LT(renumbered[k], shared.size());
            EXPECT_EQ(shared[renumbered[k]].position, vertices[own[k]].position) << k;
        }
    };
    same(form.parts.inner, form.shared.inner);
    for (std::size_t e = 0; e < 4; ++e) {
        ASSERT_EQ(form.shared.edges[e].size(), form.parts.edges[e].size());
        for (std::size_t l = 0; l < form.parts.edges[e].size(); ++l)
            same(form.parts.edges[e][l], form.shared.edges[e][l]);
    }
}

TEST(SharedForms, FormsOfOneSquareShareItsVerticesAndABadFormStaysOut) {
    const std::vector<MeshVertex> square = {at(0, 0), at(0, 8), at(8, 0), at(8, 8), at(4, 4)};
    const std::vector<MeshVertex> other = {at(200, 0), at(200, 8), at(208, 0)};
    SharedForms forms;
    MapBatchLevel fine = form_of({0, 1, 2}, {2, 1, 3});
    MapBatchLevel coarse = form_of({4, 1, 2}, {0, 1, 3});
    MapBatchLevel bad = form_of({4, 1, 9}, {2, 1, 3});  // names a vertex the square lacks, after a new one
    MapBatchLevel next = form_of({0, 1, 2}, {2, 1, 0});
    MapBatchLevel too_fine = form_of({0, 1, 2}, {2, 1, 3});
    forms.add(shared_form_level - 1, square, too_fine);
    forms.add(shared_form_level, square, fine);
    forms.add(shared_form_level + 2, square, bad);
    forms.add(shared_form_level + 1, square, coarse);
    forms.add(shared_form_level, other, next);
    EXPECT_TRUE(too_fine.shared.empty()) << "a form below the shared level stays with its batch";
    EXPECT_TRUE(bad.shared.empty());
    ASSERT_FALSE(fine.shared.empty());
    ASSERT_FALSE(coarse.shared.empty());
    ASSERT_FALSE(next.shared.empty());
    const std::vector<MeshVertex>& shared = forms.vertices();
    EXPECT_EQ(shared.size(), square.size() + other.size()) << "each vertex once, none of the bad form's";
    expect_same_corners(fine, square, shared);
    expect_same_corners(coarse, square, shared);
    expect_same_corners(next, other, shared);
}

}  // namespace
}  // namespace korvale::client
