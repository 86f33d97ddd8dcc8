#include "physics/solid.h"

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>

#include <cmath>
#include <memory>

namespace korvale {
namespace {

void expect_vec(Vec3 got, Vec3 want, float tolerance = 1e-5f) {
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
}

Solid unit_box(const Mat4& to_world = Mat4(1.0f)) {
    Result<Solid> box = Solid::new_box(to_world, Vec3(0.0f), Vec3(1.0f));
    EXPECT_TRUE(box.ok());
    return box.value();
}

// A single upward triangle in the y = 0 plane covering x, z in 0..4.
std::shared_ptr<const TriangleTree> floor_tree() {
    return std::make_shared<const TriangleTree>(
        TriangleTree::build({Triangle{{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 4.0f}, {4.0f, 0.0f, 0.0f}}}));
}

TEST(Solid, SphereContactByShape) {
    const Mat4 moved = glm::translate(Mat4(1.0f), Vec3(10.0f, 0.0f, 0.0f));
    const Solid mesh = Solid::new_mesh(moved, floor_tree()).value();
    // Trees of steep triangles keep degenerate ones: a point and a segment have no face to be behind.
    const Solid point_mesh =
        Solid::new_mesh(Mat4(1.0f), std::make_shared<const TriangleTree>(
                                        TriangleTree::build({Triangle{Vec3(0.0f), Vec3(0.0f), Vec3(0.0f)}})))
            .value();
    const Solid segment_mesh =
        Solid::new_mesh(Mat4(1.0f), std::make_shared<const TriangleTree>(TriangleTree::build({Triangle{
                                        {0.0f, 0.0f, 0.0f}, {2.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}}})))
            .value();
    struct Case {
        const char* name;
        Solid solid;
        Vec3 centre;
        float radius;
        bool hit;
        Vec3 normal;
        float depth;
    };
    const Case cases[] = {
        {"coincident sphere centres",
         Solid::new_sphere(Vec3(1.0f), 2.0f),
         Vec3(1.0f),
         0.5f,
         true,
         {0, 1, 0},
         2.5f},
        {"sphere apart", Solid::new_sphere(Vec3(0.0f), 1.0f), {2.0f, 0, 0}, 1.0f, false, {}, 0.0f},
        {"sphere overlap", Solid::new_sphere(Vec3(0.0f), 1.0f), {1.5f, 0, 0}, 1.0f, true, {1, 0, 0}, 0.5f},
        {"outside the box", unit_box(), {0, 1.5f, 0}, 1.0f, true, {0, 1, 0}, 0.5f},
        {"outside the box, apart", unit_box(), {0, 2.5f, 0}, 1.0f, false, {}, 0.0f},
        {"centre on a face counts as inside", unit_box(), {0, 0, 1.0f}, 0.5f, true, {0, 0, 1}, 0.5f},
        {"x wins a tie with y", unit_box(), {0.5f, -0.5f, 0}, 0.25f, true, {1, 0, 0}, 0.75f},
        {"y wins a tie with z", unit_box(), {0, 0.5f, -0.5f}, 0.25f, true, {0, 1, 0}, 0.75f},
        {"negative side", unit_box(), {-0.9f, 0, 0}, 0.25f, true, {-1, 0, 0}, 0.35f},
        {"above a mesh", mesh, {11.0f, 0.5f, 1.0f}, 1.0f, true, {0, 1, 0}, 0.5f},
        {"behind a mesh", mesh, {11.0f, -0.25f, 1.0f}, 1.0f, true, {0, 1, 0}, 1.25f},
        {"off a mesh", mesh, {11.0f, 1.0f, 1.0f}, 1.0f, false, {}, 0.0f},
        {"near a point triangle", point_mesh, {0.6f, 0.0f, 0.8f}, 1.5f, true, {0.6f, 0, 0.8f}, 0.5f},
        {"off a point triangle", point_mesh, {0.6f, 0.0f, 0.8f}, 0.5f, false, {}, 0.0f},
        {"above a segment triangle", segment_mesh, {1.0f, 0.5f, 0.0f}, 1.0f, true, {0, 1, 0}, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Contact got = c.solid.sphere_contact(c.centre, c.radius);
        ASSERT_EQ(got.hit, c.hit);
        if (!c.hit) continue;
        expect_vec(got.normal, c.normal);
        EXPECT_NEAR(got.depth, c.depth, 1e-5f);
    }
}

TEST(Solid, RaycastByShape) {
    const Mat4 turned = glm::rotate(Mat4(1.0f), glm::radians(90.0f), Vec3(0, 1, 0));
    const Solid mesh = Solid::new_mesh(Mat4(1.0f), floor_tree()).value();
    struct Case {
        const char* name;
        Solid solid;
        Vec3 origin;
        Vec3 direction;
        float max;
        bool outside_only;
        bool hit;
        float distance;
        Vec3 normal;
    };
    const Case cases[] = {
        {"box from outside", unit_box(), {-5, 0, 0}, {1, 0, 0}, 10, true, true, 4, {-1, 0, 0}},
        {"box beyond the max", unit_box(), {-5, 0, 0}, {1, 0, 0}, 3.5f, false, false, 0, {}},
        {"box from inside, outside only", unit_box(), {0, 0, 0}, {1, 0, 0}, 10, true, false, 0, {}},
        {"box from inside hits the far face",
         unit_box(),
         {0, 0, 0},
         {0, 0, -1},
         10,
         false,
         true,
         1,
         {0, 0, -1}},
        {"turned box keeps world normals",
         unit_box(turned),
         {0, 0, 5},
         {0, 0, -1},
         10,
         false,
         true,
         4,
         {0, 0, 1}},
        {"segment direction gives a fraction",
         unit_box(),
         {0, 5, 0},
         {0, -8, 0},
         1,
         false,
         true,
         0.5f,
         {0, 1, 0}},
        {"sphere from outside",
         Solid::new_sphere({0, 0, 0}, 1),
         {0, 0, -3},
         {0, 0, 1},
         10,
         true,
         true,
         2,
         {0, 0, -1}},
        {"sphere from inside hits the far side",
         Solid::new_sphere({0, 0, 0}, 1),
         {0, 0, 0},
         {0, 0, 1},
         10,
         false,
         true,
         1,
         {0, 0, 1}},
        {"sphere from inside, outside only",
         Solid::new_sphere({0, 0, 0}, 1),
         {0, 0, 0},
         {0, 0, 1},
         10,
         true,
         false,
         0,
         {}},
        {"sphere missed", Solid::new_sphere({0, 0, 0}, 1), {0, 2, -3}, {0, 0, 1}, 10, false, false, 0, {}},
        {"mesh front face", mesh, {1, 2, 1}, {0, -1, 0}, 10, true, true, 2, {0, 1, 0}},
        {"mesh back face, outside only", mesh, {1, -2, 1}, {0, 1, 0}, 10, true, false, 0, {}},
        {"mesh back face counts otherwise", mesh, {1, -2, 1}, {0, 1, 0}, 10, false, true, 2, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RayHit got = c.solid.raycast(c.origin, c.direction, c.max, c.outside_only);
        const RayHit where = c.solid.ray_distance(c.origin, c.direction, c.max, c.outside_only);
        EXPECT_EQ(where.hit, got.hit);
        EXPECT_EQ(where.distance, got.distance);
        ASSERT_EQ(got.hit, c.hit);
        if (!c.hit) continue;
        EXPECT_NEAR(got.distance, c.distance, 1e-5f);
        expect_vec(got.normal, c.normal);
    }
}

TEST(Solid, BoundingSphereAndTouchIsStrict) {
    const Mat4 scaled = glm::scale(glm::translate(Mat4(1.0f), Vec3(1, 2, 3)), Vec3(2, 1, 1));
    const Solid box = Solid::new_box(scaled, Vec3(0.5f, 0, 0), Vec3(1, 1, 1)).value();
    const Sphere b = box.bounding_sphere();
    expect_vec(b.centre, {2, 2, 3});
    EXPECT_NEAR(b.radius, std::sqrt(6.0f), 1e-5f);

    const Solid mesh = Solid::new_mesh(scaled, floor_tree()).value();
    const Sphere m = mesh.bounding_sphere();
    expect_vec(m.centre, {5, 2, 5});
    EXPECT_NEAR(m.radius, std::sqrt(32.0f) / 2 * 2, 1e-5f);

    const Solid sphere = Solid::new_sphere({0, 0, 0}, 1);
    EXPECT_FALSE(sphere.may_touch_sphere({2, 0, 0}, 1));  // touching is not enough
    EXPECT_TRUE(sphere.may_touch_sphere({1.99f, 0, 0}, 1));
}

TEST(Solid, ZeroScalePlacementIsRefused) {
    const Mat4 flat = glm::scale(Mat4(1.0f), Vec3(1, 0, 1));
    const Result<Solid> box = Solid::new_box(flat, Vec3(0), Vec3(1));
    ASSERT_FALSE(box.ok());
    EXPECT_EQ(box.error(), "its placement can't be inverted (a zero scale)");
    const Result<Solid> mesh = Solid::new_mesh(flat, floor_tree());
    ASSERT_FALSE(mesh.ok());
    EXPECT_EQ(mesh.error(), "its placement can't be inverted (a zero scale)");
    EXPECT_TRUE(Solid::new_mesh(Mat4(1.0f), nullptr).ok());  // an absent tree is an empty one
    EXPECT_FALSE(Solid::new_mesh(Mat4(1.0f), nullptr).value().raycast({0, 1, 0}, {0, -1, 0}, 5, false).hit);
}

TEST(Solid, SpherePushesYieldOnlyTouchingSpheres) {
    const std::shared_ptr<const TriangleTree> tree = floor_tree();
    const Sphere spheres[] = {
        {{1, 0.25f, 1}, 0.5f},  // touches: pushed up by 0.25
        {{1, 2.0f, 1}, 0.5f},   // too high
        {{1, 0.0f, 1}, 0.5f},   // centre on the surface: nothing
        {{2, 0.1f, 1}, 0.5f},   // touches: pushed up by 0.4
    };
    SpherePushes pushes(spheres, glm::translate(Mat4(1.0f), Vec3(0, 0.5f, 0)), *tree);
    // Placed 0.5 up: the first sits at 0.75 (no touch), the third at 0.5 (no touch, not strictly closer).
    SpherePushes flat(spheres, Mat4(1.0f), *tree);
    const std::optional<Vec3> first = flat.next();
    ASSERT_TRUE(first);
    expect_vec(*first, {0, 0.25f, 0});
    const std::optional<Vec3> second = flat.next();
    ASSERT_TRUE(second);
    expect_vec(*second, {0, 0.4f, 0});
    EXPECT_FALSE(flat.next());
    EXPECT_FALSE(pushes.next());
}

TEST(Collision, PushSteepTriangle) {
    struct Case {
        const char* name;
        float limit;
        Triangle triangle;
        bool appended;
    };
    const Case cases[] = {
        {"flat floor is not steep", 0.7f, {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}}, false},
        {"wall is steep", 0.7f, {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, true},
        {"degenerate counts as steep", 0.01f, {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}, true},
        {"degenerate, limit 0", 0.0f, {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Triangle> list;
        collision::push_steep_triangle(c.limit, list, c.triangle);
        EXPECT_EQ(list.size(), c.appended ? 1u : 0u);
    }
}

TEST(Physics, NextSolidTriangleSkipsDegenerateAndTrailing) {
    const Vec3 positions[] = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {2, 0, 0}};
    const std::uint32_t indices[] = {0, 1, 3,  // collinear: skipped
                                     0, 2, 1,  // kept
                                     0, 9, 1,  // names a vertex past the list: skipped
                                     2, 1, 3,  // kept
                                     0, 1};    // trailing pair: ignored
    physics::MeshTriangleCursor<Vec3> cursor{positions, indices};
    const std::optional<Triangle> a = physics::next_solid_triangle(cursor);
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, (Triangle{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}}));
    const std::optional<Triangle> b = physics::next_solid_triangle(cursor);
    ASSERT_TRUE(b);
    EXPECT_EQ(*b, (Triangle{{0, 0, 1}, {1, 0, 0}, {2, 0, 0}}));
    EXPECT_FALSE(physics::next_solid_triangle(cursor));
}

TEST(Physics, TriangleCellsInFirstSeenOrder) {
    const Triangle small{{0.1f, 0.1f, 0.1f}, {0.3f, 0.1f, 0.1f}, {0.1f, 0.1f, 0.3f}};
    const Triangle wide{{0, 0, 0}, {0.6f, 0, 0}, {0, 0, 0.1f}};
    const Triangle triangles[] = {small, wide};
    const auto cells = physics::triangle_cells(triangles, 0.25f);
    // small: corners (0,0,0), (1,0,0), (0,0,1); n = 1 lattice point in (0,0,0).
    // wide: corners (0,0,0), (2,0,0), (0,0,0); n = 3 lattice points at x 0.067, 0.267, 0.467 (cells 0, 1, 1).
    const std::vector<std::array<std::int32_t, 3>> want = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {2, 0, 0}};
    EXPECT_EQ(cells, want);
}

TEST(Physics, TriangleCellPointsAreTheFirstPointMetInEachCell) {
    const Triangle small{{0.1f, 0.1f, 0.1f}, {0.3f, 0.1f, 0.1f}, {0.1f, 0.1f, 0.3f}};
    const Triangle wide{{0, 0, 0}, {0.6f, 0, 0}, {0, 0, 0.1f}};
    const Triangle triangles[] = {small, wide};
    const std::vector<Vec3> points = physics::triangle_cell_points(triangles, 0.25f);
    // cells (0,0,0), (1,0,0), (0,0,1) from small's corners; (2,0,0) first met at wide's corner 0.6
    const std::vector<Vec3> want = {small.p0, small.p1, small.p2, wide.p1};
    EXPECT_EQ(points, want);
    EXPECT_EQ(points.size(), physics::triangle_cells(triangles, 0.25f).size());
    // a cell first met by the lattice gets the lattice point: one triangle inside cells 0 and 1
    const Triangle lattice_only{{0.2f, 0, 0}, {0.24f, 0, 0}, {0.2f, 0, 0.6f}};
    const std::vector<Vec3> along = physics::triangle_cell_points(std::span(&lattice_only, 1), 0.25f);
    ASSERT_EQ(along.size(), 3u);  // corner cells (0,0,0), (0,0,2), then (0,0,1) from the lattice
    EXPECT_EQ(along[1], lattice_only.p2);
    EXPECT_GE(along[2].z, 0.25f);
    EXPECT_LT(along[2].z, 0.5f);
}

TEST(Physics, TriangleCellsOfAStrayCornerStayBounded) {
    // A corner 10^9 m out would ask for a lattice of 4 * 10^9 steps a side.
    const Triangle stray{{0, 0, 0}, {1e9f, 0, 0}, {0, 0, 1}};
    const auto cells = physics::triangle_cells(std::span<const Triangle>(&stray, 1), 0.25f);
    ASSERT_GE(cells.size(), 3u);
    EXPECT_LE(cells.size(), 3u + 1024u * 1025u / 2u);
    const std::vector<std::array<std::int32_t, 3>> corners = {{0, 0, 0}, {INT32_MAX, 0, 0}, {0, 0, 4}};
    EXPECT_EQ(std::vector(cells.begin(), cells.begin() + 3), corners);
}

}  // namespace
}  // namespace korvale
