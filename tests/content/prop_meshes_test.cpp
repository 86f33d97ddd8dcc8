/*
 * Generates prop meshes through the code registry and compares their vertices, indices and colours
 * with counts and formulas worked out in the tests. A test passes a generator name, parameter
 * values and a variant number to build(), which finds the registry entry and calls it. The order
 * of the pieces in a mesh is part of what is checked: a log, a head bar or a turret is found by
 * counting vertices from the start, so adding or reordering pieces in a generator moves these
 * offsets. Values that depend on the variant are recomputed with math::hash2 from the same inputs.
 */
#include "code/registry.h"
#include "content/Code/Meshes/prop_meshes.h"
#include "math/noise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace korvale {
namespace {

const MeshGeneratorEntry& generator(std::string_view name) {
    const MeshGeneratorEntry* entry = code::registry().find_mesh_generator(name);
    EXPECT_NE(entry, nullptr) << name;
    return *entry;
}

// Params pairs the values with the parameters the entry declares, so a test lists just the values
// it cares about and leaves the others to their defaults.
MeshBuilder build(std::string_view name, const ParamValues& values, std::uint32_t variant) {
    const MeshGeneratorEntry& entry = generator(name);
    return entry.entry(Params(entry.params, values), variant);
}

// The sizes are compared first, so memcmp never reads past the shorter vertex array. Comparing
// bytes is stricter than comparing floats: 0.0 and -0.0 count as different, while two NaNs with
// the same bits count as equal.
bool same_bytes(const MeshBuilder& a, const MeshBuilder& b) {
    return a.vertices.size() == b.vertices.size() && a.indices == b.indices &&
           std::memcmp(a.vertices.data(), b.vertices.data(), a.vertices.size() * sizeof(MeshVertex)) == 0;
}

// Triangles of the generators' own add_triangle pieces: 3 vertices each; boxes are 24.
constexpr std::size_t triangle_vertices = 3;
// Six faces with four corners each: corners are not shared between faces, so each face can have
// its own normal.
constexpr std::size_t box_vertices = 24;

TEST(PropMeshes, SameParamsAndVariantGiveTheSameBytesAndVariantsDiffer) {
    const char* names[] = {"Campfire", "MarkerPin", "Rock", "TankWreck"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const ParamValues none;
        const MeshBuilder a = build(name, none, 7);
        EXPECT_TRUE(same_bytes(a, build(name, none, 7)));
        // MarkerPin ignores its variant, which the next test requires, so it is left out of the
        // check that variants differ.
        if (std::string_view(name) != "MarkerPin") {
            EXPECT_FALSE(same_bytes(a, build(name, none, 8)));
        }
    }
}

TEST(PropMeshes, MarkerPinIsFiveBoxesWhateverTheVariantAndParameters) {
    const MeshBuilder first = build("MarkerPin", {}, 0);
    // Five boxes of 24 vertices make 120, and five times 36 indices (6 faces, 2 triangles each)
    // make 180.
    EXPECT_EQ(first.vertices.size(), 120u);
    EXPECT_EQ(first.indices.size(), 180u);
    // MarkerPin declares neither of these parameters, so even the NaN must leave the mesh
    // untouched.
    const ParamValues odd = {{"radius", 9.0f}, {"lumpiness", std::numeric_limits<float>::quiet_NaN()}};
    for (const std::uint32_t variant : {1u, 0xFFFFFFFFu, 123456u}) {
        SCOPED_TRACE(variant);
        EXPECT_TRUE(same_bytes(first, build("MarkerPin", odd, variant)));
    }
    // The head bars turn about their own centres: each stays centred at (+-0.1, 0.02, 0.6).
    for (int bar = 3; bar < 5; ++bar) {
        // Bars 3 and 4 start at vertices 72 and 96. A box repeats each corner equally often, so
        // the mean of its 24 vertices is its centre, however the bar is turned.
        Vec3 sum(0.0f);
        for (int i = 0; i < 24; ++i) sum += first.vertices[static_cast<std::size_t>(bar * 24 + i)].position;
        const Vec3 centre = sum / 24.0f;
        EXPECT_NEAR(centre.x, bar == 3 ? -0.1f : 0.1f, 1e-5f);
        EXPECT_NEAR(centre.z, 0.6f, 1e-5f);
    }
}

TEST(PropMeshes, RockCornersSitAtTheirHashedDistances) {
    // Lumpiness 0: an icosahedron of radius 1, the variants differing in shade only.
    const ParamValues smooth = {{"lumpiness", 0.0f}};
    const MeshBuilder a = build("Rock", smooth, 3);
    const MeshBuilder b = build("Rock", smooth, 4);
    ASSERT_EQ(a.vertices.size(), 20 * triangle_vertices);
    ASSERT_EQ(a.indices.size(), 60u);
    bool shade_differs = false;
    for (std::size_t i = 0; i < a.vertices.size(); ++i) {
        EXPECT_NEAR(glm::length(a.vertices[i].position), 1.0f, 1e-5f);
        // Exact equality is meant here: at lumpiness 0 the hash is multiplied by zero, so the
        // variant cannot move a corner even by a rounding error.
        EXPECT_EQ(a.vertices[i].position, b.vertices[i].position);
        EXPECT_GT(glm::dot(a.vertices[i].normal, a.vertices[i].position), 0.0f) << "faces outward";
        shade_differs |= a.vertices[i].color != b.vertices[i].color;
    }
    EXPECT_TRUE(shade_differs);

    // Corner 0 is the first corner of triangle 0 (0, 11, 5).
    struct Case {
        float lumpiness;
        std::uint32_t variant;
    };
    for (const Case k : {Case{0.6f, 0}, Case{1.5f, 0}, Case{1.0f, 77}}) {
        SCOPED_TRACE(k.lumpiness);
        const MeshBuilder rock = build("Rock", {{"lumpiness", k.lumpiness}}, k.variant);
        // The hash moves a corner within a band as wide as the lumpiness and centred on 1. At
        // lumpiness 0.6 a hash of 0 gives 0.7, 0.5 gives 1.0 and 1 gives 1.3.
        const float want = 1.0f - 0.5f * k.lumpiness + k.lumpiness * math::hash2(k.variant, 0);
        EXPECT_NEAR(glm::length(rock.vertices[0].position), want, 1e-5f);
        // Dividing by the length takes the lump out again, leaving the direction of the
        // icosahedron corner (-1, 1.618, 0), whose unit x is about -0.526. Lumps may move a corner
        // along its ray but not sideways.
        EXPECT_NEAR(rock.vertices[0].position.x / glm::length(rock.vertices[0].position), -1.0f / std::sqrt(1.0f + 1.618034f * 1.618034f),
                    1e-5f);
    }
    // A lumpiness that is not a number takes the default 0.6 rather than spreading NaN.
    EXPECT_TRUE(same_bytes(build("Rock", {{"lumpiness", std::numeric_limits<float>::quiet_NaN()}}, 5),
                           build("Rock", {}, 5)));
}

TEST(PropMeshes, CampfireCountsAreRoundedAndLogsReachTheTop) {
    // Each stone is 8 triangles, the ash 10, each log two boxes.
    struct Case {
        const char* what;
        float stones, logs;
        std::size_t want_stones, want_logs;
    };
    const Case cases[] = {
        {"defaults", 9.0f, 4.0f, 9, 4},
        {"no logs", 9.0f, 0.0f, 9, 0},
        {"4.5 stones round up", 4.5f, 1.0f, 5, 1},
        {"4.4 stones round down", 4.4f, 1.0f, 4, 1},
        {"clamped to 24 and 8", 99.0f, 99.0f, 24, 8},
        {"not a number takes the default", std::numeric_limits<float>::quiet_NaN(), 2.0f, 9, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const MeshBuilder fire = build("Campfire", {{"stones", k.stones}, {"logs", k.logs}}, 2);
        // For the defaults this is (9 * 8 + 10) * 3 + 4 * 2 * 24 = 246 + 192 = 438 vertices. A
        // wrong rounding or clamp of either count changes the sum.
        EXPECT_EQ(fire.vertices.size(), (k.want_stones * 8 + 10) * triangle_vertices + k.want_logs * 2 * box_vertices);
    }

    // One log leans in from angle 0.4 at 0.7 r; its two boxes run from the foot to the top (0, 0.45, 0).
    const float r = 0.6f;
    const MeshBuilder fire = build("Campfire", {{"logs", 1.0f}, {"stones", 4.0f}}, 0);
    // The logs come after the stones and the ash, so the first log starts at vertex 42 * 3 = 126.
    const std::size_t first_log = (4 * 8 + 10) * triangle_vertices;
    ASSERT_EQ(fire.vertices.size(), first_log + 2 * box_vertices);
    const Vec3 foot(std::sin(0.4f) * 0.7f * r, 0.0f, std::cos(0.4f) * 0.7f * r);
    const Vec3 top(0.0f, 0.45f, 0.0f);
    const Vec3 d = glm::normalize(top - foot);
    float lowest = 1e9f, highest = -1e9f;
    for (std::size_t i = first_log; i < fire.vertices.size(); ++i) {
        const Vec3 p = fire.vertices[i].position;
        // Splits the offset from the foot into a part along the log and a remainder across it. The
        // first gives the log's extent, the second its distance from the axis.
        const float along = glm::dot(p - foot, d);
        lowest = std::min(lowest, along);
        highest = std::max(highest, along);
        EXPECT_LT(glm::length((p - foot) - along * d), 0.08f) << "within the log's thickness of its axis";
    }
    EXPECT_NEAR(lowest, 0.0f, 1e-4f);
    // The foot is 0.42 out and the top 0.45 up, so the two boxes together must span about 0.616
    // with nothing sticking out at either end.
    EXPECT_NEAR(highest, glm::length(top - foot), 1e-4f);
    // The ash faces up.
    for (std::size_t i = 4 * 8 * triangle_vertices; i < first_log; ++i) EXPECT_GT(fire.vertices[i].normal.y, 0.99f);
}

TEST(PropMeshes, TankWreckRustAndTurret) {
    // The hull is box 0, the turret box 4, the barrel box 5.
    const auto box_centre = [](const MeshBuilder& mesh, std::size_t box) {
        Vec3 sum(0.0f);
        for (std::size_t i = 0; i < box_vertices; ++i) sum += mesh.vertices[box * box_vertices + i].position;
        return sum / static_cast<float>(box_vertices);
    };
    const Vec3 rust(0.48f, 0.3f, 0.2f);
    bool beyond = false;
    for (std::uint32_t v = 0; v < 16; ++v) {
        SCOPED_TRACE(v);
        const MeshBuilder wreck = build("TankWreck", {{"rust", 1.0f}, {"rust_spread", 1.0f}, {"turret_swing", 0.0f}}, v);
        ASSERT_EQ(wreck.vertices.size(), 6 * box_vertices);
        // Full rust plus a full spread scaled by the hash, so t can pass 1 and the blend below
        // then extrapolates beyond the rust colour.
        const float t = 1.0f + math::hash2(v, 1);
        const Vec3 paint = Vec3(0.42f, 0.42f, 0.3f) * (1.0f - t) + rust * t;
        EXPECT_NEAR(wreck.vertices[0].color.r, paint.r, 1e-5f);
        EXPECT_NEAR(wreck.vertices[0].color.g, paint.g, 1e-5f);
        // At t = 1.5 red is 0.51 and green 0.24, which passes both limits. Green is the tighter
        // one and needs t above about 1.42, so one of the 16 variants must hash above 0.42. A
        // blend clamped at 1 would never get there.
        beyond |= wreck.vertices[0].color.r > rust.r + 0.02f && wreck.vertices[0].color.g < rust.g - 0.05f;
        // Turret straight ahead: the barrel centred on x = 0 and ahead of the turret along +Z.
        const Vec3 turret = box_centre(wreck, 4), barrel = box_centre(wreck, 5);
        EXPECT_NEAR(turret.x, 0.0f, 1e-5f);
        EXPECT_NEAR(barrel.x, 0.0f, 1e-5f);
        EXPECT_GT(barrel.z, turret.z + 2.0f);
        EXPECT_LT(barrel.y, turret.y) << "the barrel droops";
        float low = 1e9f;
        for (const MeshVertex& vertex : wreck.vertices) low = std::min(low, vertex.position.y);
        EXPECT_NEAR(low, -0.75f, 1e-5f);
    }
    EXPECT_TRUE(beyond) << "rust past 1 overshoots the rust colour";
}

TEST(PropMeshes, RegisteredWithTheirParameters) {
    struct Case {
        const char* name;
        std::vector<std::string> params;
    };
    const Case cases[] = {
        {"Campfire", {"radius", "stones", "logs"}},
        {"MarkerPin", {}},
        {"Rock", {"red", "green", "blue", "lumpiness"}},
        {"TankWreck", {"rust", "rust_spread", "turret_swing"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const MeshGeneratorEntry& entry = generator(k.name);
        std::vector<std::string> names;
        for (const NumberParam& p : entry.params) names.emplace_back(p.name);
        // Compares the names in order too, so reordering a generator's declared parameters fails
        // here.
        EXPECT_EQ(names, k.params);
        EXPECT_EQ(entry.source, std::string("Code/Meshes/") + k.name);
        EXPECT_FALSE(entry.description.empty());
    }
}

}  // namespace
}  // namespace korvale
