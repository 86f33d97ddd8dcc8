/*
 * Builds a campfire in metres with the ground at y = 0: a ring of stones, a shallow cone of ash
 * inside it and logs leaning together over the middle. campfire_mesh reads the parameters and
 * calls add_stone and add_log once per item, all of them appending to one MeshBuilder. The
 * variation comes from the variant number and hashes of it with an item's index, so the same input
 * gives the same mesh.
 */
#include "code/registry.h"
#include "content/Code/Meshes/prop_meshes.h"
#include "content/Code/content.h"
#include "math/saturate.h"

#include <algorithm>
#include <glm/geometric.hpp>
#include <numbers>

namespace korvale::content {
namespace {

using prop_mesh::h;
constexpr float two_pi = 2.0f * std::numbers::pi_v<float>;

// A count parameter rounded to the nearest whole number, halves away from zero.
int whole(float value) {
    return math::saturate_to_i32(std::round(value));
}

// The shortest turn taking +Z onto the unit direction d (d is never -Z here: logs lean upwards).
Mat4 turn_z_onto(Vec3 d) {
    // Rodrigues' rotation about z x d, written out: R = I + [k]x + [k]x^2 / (1 + cos).
    const Vec3 k(-d.y, d.x, 0.0f);
    // The cosine is d.z, the dot product of +Z and d, so f grows without bound as d nears -Z. Each
    // column below is where one axis lands: d = (0, 1, 0) gives f = 1 and sends +Y to -Z.
    const float f = 1.0f / (1.0f + d.z);
    Mat4 m(1.0f);
    m[0] = glm::vec4(1.0f - f * k.y * k.y, f * k.x * k.y, -k.y, 0.0f);
    m[1] = glm::vec4(f * k.x * k.y, 1.0f - f * k.x * k.x, k.x, 0.0f);
    m[2] = glm::vec4(d, 0.0f);
    return m;
}

void add_stone(MeshBuilder& mesh, std::uint32_t v, int i, int n, float r) {
    const auto ui = static_cast<std::uint32_t>(i);
    // With 9 stones the slots are 40 degrees apart and the jitter adds at most 16, so the stones
    // keep their order. The 0.7 radians per variant turn the whole ring.
    const float angle = ((0.4f * h(v, ui) + static_cast<float>(i)) / static_cast<float>(n)) * two_pi +
                        0.7f * static_cast<float>(static_cast<std::int32_t>(v));
    const float distance = (0.95f + 0.1f * h(v + 3u, ui)) * r;
    const float size = 0.12f + 0.07f * h(v + 5u, ui);
    const float shade = 0.8f + 0.3f * h(v + 9u, ui);
    const Vec3 centre(std::sin(angle) * distance, 0.45f * size, std::cos(angle) * distance);

    static constexpr Vec3 axes[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    Vec3 corner[6];
    for (std::uint32_t k = 0; k < 6; ++k) {
        // 31 * v + i keeps neighbouring variants from sharing a stone's shape while there are at
        // most 31 stones; the registered limit is 24.
        Vec3 offset = axes[k] * size * (0.7f + 0.5f * h(31u * v + ui, k));
        // Flattened, the lower corner reaches 0.49 to 0.84 of size below a centre only 0.45 of
        // size up, so each stone sits slightly sunk in the ground.
        offset.y *= 0.7f;
        corner[k] = centre + offset;
    }
    static constexpr int faces[8][3] = {{0, 2, 4}, {4, 2, 1}, {1, 2, 5}, {5, 2, 0},
                                        {4, 3, 0}, {1, 3, 4}, {5, 3, 1}, {0, 3, 5}};
    for (std::uint32_t j = 0; j < 8; ++j) {
        const Vec3 colour = Vec3(0.55f, 0.47f, 0.4f) * shade * (0.8f + 0.35f * h(31u * v + ui + 7u, j));
        mesh.add_triangle(corner[faces[j][0]], corner[faces[j][1]], corner[faces[j][2]], colour, centre);
    }
}

void add_log(MeshBuilder& mesh, std::uint32_t v, int j, int m, float r) {
    const float angle = (static_cast<float>(j) / static_cast<float>(std::max(m, 1))) * two_pi + 0.4f;
    const Vec3 foot(std::sin(angle) * 0.7f * r, 0.0f, std::cos(angle) * 0.7f * r);
    const Vec3 top(0.0f, 0.45f, 0.0f);
    const float length = glm::length(top - foot);
    const Vec3 d = (top - foot) / length;
    const Vec3 middle = (foot + top) / 2.0f;
    const Mat4 turn = turn_z_onto(d);
    const Vec3 wood =
        Vec3(0.3f, 0.2f, 0.13f) * (0.8f + 0.3f * h(v + 11u, static_cast<std::uint32_t>(j)));
    // Boxes take half sizes, so this one covers the log from its foot to 70% of its length and the
    // dark one covers the last 30%. Their centres at -0.15 and +0.35 make them meet at +0.2
    // without overlapping.
    mesh.add_box(prop_mesh::translation(middle - 0.15f * length * d) * turn, Vec3(0.05f, 0.05f, 0.35f * length),
                 wood);
    mesh.add_box(prop_mesh::translation(middle + 0.35f * length * d) * turn,
                 Vec3(0.045f, 0.045f, 0.15f * length), Vec3(0.09f, 0.07f, 0.06f));
}

}  // namespace

MeshBuilder campfire_mesh(const Params& params, std::uint32_t v) {
    const float r = number_param(params, "radius");
    const int n = whole(number_param(params, "stones"));
    const int m = whole(number_param(params, "logs"));
    MeshBuilder mesh;
    for (int i = 0; i < n; ++i) add_stone(mesh, v, i, n, r);
    for (int k = 0; k < 10; ++k) {
        const float a0 = (static_cast<float>(k) / 10.0f) * two_pi;
        const float a1 = (static_cast<float>(k + 1) / 10.0f) * two_pi;
        // The ash ends at 0.85 r, short of the stones' centres, which lie at least 0.95 r out.
        mesh.add_triangle(Vec3(0.0f, 0.02f, 0.0f), Vec3(std::sin(a1) * 0.85f * r, 0.015f, std::cos(a1) * 0.85f * r),
                          Vec3(std::sin(a0) * 0.85f * r, 0.015f, std::cos(a0) * 0.85f * r),
                          Vec3(0.16f, 0.14f, 0.13f), Vec3(0.0f, -1.0f, 0.0f));
    }
    for (int j = 0; j < m; ++j) add_log(mesh, v, j, m, r);
    return mesh;
}

void register_meshes_campfire(CodeRegistry& registry) {
    // The parameter names must match the strings campfire_mesh reads. The numbers are the default,
    // the least and the most.
    registry.add_mesh_generator(MeshGeneratorEntry{
        .params =
            {
                {"radius", "Radius of the ring of stones, metres.", 0.6f, 0.2f, 3.0f},
                {"stones", "How many stones round it.", 9.0f, 4.0f, 24.0f},
                {"logs", "How many logs leaned together in the middle.", 4.0f, 0.0f, 8.0f},
            },
        .name = "Campfire",
        .description = "A ring of stones round ash and charred logs leaned together, about 1.4 m across. Each "
                       "variant lays the stones differently.",
        .entry = campfire_mesh,
    });
}

}  // namespace korvale::content
