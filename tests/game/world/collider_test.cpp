/*
 * Builds world objects from module fields and checks the mesh, bounds and collider they end up
 * with. object_from_modules makes the object first, then attach_mesh_and_collider loads the mesh
 * through a callback, fills in the object and appends a matching entry to the list of solids,
 * adding a text to problems when something can't be done. Scene supplies a mesh cache with one
 * crate and a registry with one content module, and records the loads. The first test covers which
 * shape is chosen, the second where it lies and how large it is.
 */
#include "game/meshes/mesh_cache.h"
#include "game/world/world_object.h"

#include "code/module_runtime.h"
#include "code/registry.h"

#include <gtest/gtest.h>

#include <functional>

namespace korvale {
namespace {

// A null module is enough, since the tests look at an object's mesh and collider and not at a
// running module.
std::unique_ptr<ModuleRuntime> make_nothing(const FactoryContext&) {
    return nullptr;
}

// A box-shaped mesh from (-1, 0, -2) to (1, 2, 2).
MeshData crate_mesh() {
    MeshData mesh;
    for (const Vec3 p : {Vec3(-1, 0, -2), Vec3(1, 0, -2), Vec3(1, 2, 2), Vec3(-1, 2, 2)}) {
        mesh.vertices.push_back(MeshVertex{.position = p});
    }
    mesh.indices = {0, 1, 2, 0, 2, 3};
    return mesh;
}

struct Scene {
    MeshCache cache;
    // Initialised from cache, so cache has to be declared before it.
    std::uint32_t crate_slot = cache.slot_with("crate", crate_mesh());
    std::vector<std::pair<std::string, std::uint32_t>> loads;
    CodeRegistry registry;

    Scene() { registry.add_module({.name = "Engine", .entry = make_nothing}); }

    // The callback holds a pointer to this scene, so it must not outlive it.
    world::MeshLoader loader() {
        return [this](std::string_view name, std::uint32_t variant, std::vector<std::string>& problems) {
            loads.emplace_back(name, variant);
            if (name == "crate") return crate_slot;
            problems.push_back("mesh '" + std::string(name) + "' is missing");
            // Both returns need the same type, because the lambda's return type is deduced from
            // them; a plain 7 would not compile.
            return std::uint32_t{7};  // a slot that holds nothing
        };
    }
};

TEST(WorldObject, MeshAndCollider) {
    const Transform placed{.location = {10, 0, 0}, .scale = {2, 1, -3}};
    struct Case {
        const char* name;
        ModuleFields modules;
        std::optional<SolidShape> shape;  // none: no collider
        std::vector<std::string> problems;
    };
    const FieldValues mesh{{"mesh", PropValue("crate")}, {"variant", PropValue(-2.0f)}};
    const auto physics = [](const char* collider) {
        return FieldValues{{"collider", PropValue(collider)}, {"collider_scale", PropValue(1.0f)}};
    };
    // Engine, Carryable and Item each rule out a collider although Physics asks for a box. The
    // absent Mesh isn't the cause: the plate in the next test has none either, and its placement
    // is still checked. A mesh collider whose mesh fails to load is left out with only the
    // loader's own problem reported.
    const Case cases[] = {
        {"box", {{"Mesh", mesh}, {"Physics", physics("box")}}, SolidShape::box, {}},
        {"Box is a box", {{"Mesh", mesh}, {"Physics", physics("Box")}}, SolidShape::box, {}},
        {"empty is a box", {{"Mesh", mesh}, {"Physics", physics("")}}, SolidShape::box, {}},
        {"sphere", {{"Mesh", mesh}, {"Physics", physics("sphere")}}, SolidShape::sphere, {}},
        {"mesh", {{"Mesh", mesh}, {"Physics", physics("mesh")}}, SolidShape::mesh, {}},
        {"mesh without a loaded mesh",
         {{"Mesh", {{"mesh", PropValue("gone")}}}, {"Physics", physics("mesh")}},
         std::nullopt,
         {"mesh 'gone' is missing"}},
        {"none", {{"Mesh", mesh}, {"Physics", physics("none")}}, std::nullopt, {}},
        {"no Physics", {{"Mesh", mesh}}, std::nullopt, {}},
        {"content module", {{"Engine", {}}, {"Physics", physics("box")}}, std::nullopt, {}},
        {"carryable", {{"Carryable", {}}, {"Physics", physics("box")}}, std::nullopt, {}},
        {"item", {{"Item", {}}, {"Physics", physics("box")}}, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        WorldObject object = world::object_from_modules("Crate 1", "Crate", placed, c.modules,
                                                        ItemCatalogue{}, scene.registry);
        std::vector<Solid> solids;
        std::vector<std::string> problems;
        world::attach_mesh_and_collider(object, c.modules, placed, scene.loader(), scene.cache, solids,
                                        problems);
        EXPECT_EQ(problems, c.problems);
        // An object without a collider must not leave a solid behind either; one with a collider
        // adds exactly one solid of the same shape.
        if (!c.shape) {
            EXPECT_FALSE(object.collider);
            EXPECT_TRUE(solids.empty());
            continue;
        }
        ASSERT_TRUE(object.collider);
        ASSERT_EQ(solids.size(), 1u);
        EXPECT_EQ(object.collider->shape, *c.shape);
        EXPECT_EQ(solids[0].shape, *c.shape);
    }
}

TEST(WorldObject, ColliderGeometryFromBounds) {
    Scene scene;
    const Transform placed{.location = {10, 0, 0}, .scale = {2, 1, -3}};
    const auto build = [&](const char* collider, float scale) {
        const ModuleFields modules{
            {"Mesh", {{"mesh", PropValue("crate")}, {"variant", PropValue(-2.0f)}}},
            {"Physics", {{"collider", PropValue(collider)}, {"collider_scale", PropValue(scale)}}}};
        WorldObject object =
            world::object_from_modules("Crate 1", "Crate", placed, modules, ItemCatalogue{}, scene.registry);
        std::vector<Solid> solids;
        std::vector<std::string> problems;
        world::attach_mesh_and_collider(object, modules, placed, scene.loader(), scene.cache, solids,
                                        problems);
        EXPECT_TRUE(problems.empty());
        return object;
    };
    // The bounds (-1, 0, -2) to (1, 2, 2) give half extents of (1, 1, 2), which collider_scale
    // halves to (0.5, 0.5, 1). A box stays in the object's own space: neither the placement's
    // location nor its scale shows in these numbers.
    const WorldObject box = build("box", 0.5f);
    EXPECT_EQ(box.mesh, scene.crate_slot);
    // The variant of -2 in the fields reaches the loader as 0.
    EXPECT_EQ(scene.loads.back(), (std::pair<std::string, std::uint32_t>{"crate", 0}));
    EXPECT_EQ(box.bounds_min, Vec3(-1, 0, -2));
    EXPECT_EQ(box.bounds_max, Vec3(1, 2, 2));
    ASSERT_TRUE(box.collider);
    EXPECT_EQ(box.collider->centre, Vec3(0, 1, 0));
    EXPECT_EQ(box.collider->half_extents, Vec3(0.5f, 0.5f, 1.0f));

    // Sphere: at the placement's image of the centre, radius the largest scaled half extent.
    const WorldObject sphere = build("sphere", 1.0f);
    ASSERT_TRUE(sphere.collider);
    EXPECT_EQ(sphere.collider->centre, Vec3(10, 1, 0));
    // The half extents (1, 1, 2) scale to (2, 1, 6); the sign of the mirrored axis is dropped.
    EXPECT_EQ(sphere.collider->radius, 6.0f);  // 2 x |-3|

    // A zero scale can't be inverted: the collider is left out and reported.
    const Transform flat{.scale = {1, 0, 1}};
    const ModuleFields modules{
        {"Physics", {{"collider", PropValue("box")}, {"collider_scale", PropValue(1.0f)}}}};
    WorldObject object =
        world::object_from_modules("Plate", "Plate", flat, modules, ItemCatalogue{}, scene.registry);
    std::vector<Solid> solids;
    std::vector<std::string> problems;
    world::attach_mesh_and_collider(object, modules, flat, scene.loader(), scene.cache, solids, problems);
    EXPECT_FALSE(object.collider);
    EXPECT_TRUE(solids.empty());
    EXPECT_EQ(problems, (std::vector<std::string>{"Plate: its placement can't be inverted (a zero scale)"}));
}

}  // namespace
}  // namespace korvale
