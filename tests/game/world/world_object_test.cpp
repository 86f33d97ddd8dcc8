#include "game/world/world_object.h"

#include "code/module_runtime.h"
#include "code/registry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace korvale {
namespace {

std::unique_ptr<ModuleRuntime> make_nothing(const FactoryContext&) {
    return nullptr;
}

CodeRegistry test_registry() {
    CodeRegistry registry;
    registry.add_module({.name = "Engine", .entry = make_nothing});
    registry.add_module({.name = "Wheels", .entry = make_nothing});
    return registry;
}

ItemCatalogue test_catalogue() {
    ItemCatalogue c;
    c.emplace("Crate", ItemClass{.name = "Crate", .slots = 2});
    return c;
}

WorldObject build(const ModuleFields& modules, const Transform& transform = {}) {
    return world::object_from_modules("Thing 1", "Crate", transform, modules, test_catalogue(),
                                      test_registry());
}

TEST(WorldObject, ModuleSpecsSkipBuiltInsAndItems) {
    const CodeRegistry registry = test_registry();
    const ModuleFields car{{"Engine", {{"power", PropValue(5.0f)}}}, {"Mesh", {}}, {"Wheels", {}}};
    EXPECT_EQ(world::module_specs(car, registry),
              (std::vector<ModuleSpec>{{"Engine", {{"power", PropValue(5.0f)}}}, {"Wheels", {}}}));
    ModuleFields item = car;
    item["Item"] = {};
    EXPECT_TRUE(world::module_specs(item, registry).empty());
}

TEST(WorldObject, NoBuiltInModulesNoRecords) {
    const WorldObject o = build({}, Transform{.location = {1, 2, 3}});
    EXPECT_EQ(o.name, "Thing 1");
    EXPECT_EQ(o.class_name, "Crate");
    EXPECT_EQ(Vec3(o.placement[3]), Vec3(1, 2, 3));
    EXPECT_FALSE(o.camera || o.shadow || o.marker || o.particles || o.sound || o.carry ||
                 o.inventory_fields || o.item_stack || o.placed_stack || o.mesh);
    EXPECT_EQ(o.bounds_min, Vec3(-0.5f));
    EXPECT_EQ(o.bounds_max, Vec3(0.5f));
    EXPECT_EQ(o.net_id, 0u);
    EXPECT_FALSE(o.gone);
    EXPECT_TRUE(std::holds_alternative<driver_spec::NoDriverSlot>(o.driver));
}

TEST(WorldObject, ShadowMethodsAndClamps) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const FieldValues defaults{
        {"method", PropValue("blob")}, {"darkness", PropValue(0.5f)},     {"radius", PropValue(0.0f)},
        {"softness", PropValue(0.5f)}, {"fade_height", PropValue(15.0f)}, {"resolution", PropValue(128.0f)},
        {"blur", PropValue(1.0f)},     {"direction", PropValue("sun")},   {"length", PropValue(40.0f)}};
    struct Case {
        const char* name;
        FieldValues changes;
        std::optional<std::function<void(ShadowSettings&)>> want;  // none: no shadow
    };
    const Case cases[] = {
        {"defaults", {}, [](ShadowSettings&) {}},
        {"silhouette", {{"method", PropValue("silhouette")}}, [](ShadowSettings& s) { s.method = 1; }},
        {"stencil, straight down",
         {{"method", PropValue("stencil")}, {"direction", PropValue("down")}},
         [](ShadowSettings& s) {
             s.method = 2;
             s.falls_straight_down = true;
         }},
        {"none", {{"method", PropValue("none")}}, std::nullopt},
        {"misspelt", {{"method", PropValue("Blob")}}, std::nullopt},
        {"not trimmed", {{"method", PropValue(" blob")}}, std::nullopt},
        {"resolution 10", {{"resolution", PropValue(10.0f)}}, [](ShadowSettings& s) { s.resolution = 16; }},
        {"resolution 300",
         {{"resolution", PropValue(300.0f)}},
         [](ShadowSettings& s) { s.resolution = 256; }},
        {"resolution negative",
         {{"resolution", PropValue(-5.0f)}},
         [](ShadowSettings& s) { s.resolution = 16; }},
        {"blur 5", {{"blur", PropValue(5.0f)}}, [](ShadowSettings& s) { s.blur = 4; }},
        {"ranges",
         {{"darkness", PropValue(2.0f)},
          {"softness", PropValue(-1.0f)},
          {"radius", PropValue(-3.0f)},
          {"fade_height", PropValue(0.0f)},
          {"length", PropValue(nan)}},
         [](ShadowSettings& s) {
             s.darkness = 1;
             s.softness = 0;
             s.radius = 0;
             s.fade_height = 0.1f;
             s.length = 0.1f;
         }},
        {"direction not exactly down", {{"direction", PropValue("Down")}}, [](ShadowSettings&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FieldValues fields = defaults;
        for (const auto& [k, v] : c.changes) fields[k] = v;
        const WorldObject o = build({{"Shadow", fields}});
        if (!c.want) {
            EXPECT_FALSE(o.shadow);
            continue;
        }
        ShadowSettings want;
        (*c.want)(want);
        ASSERT_TRUE(o.shadow);
        EXPECT_EQ(*o.shadow, want);
    }
}

TEST(WorldObject, OtherBuiltInModules) {
    const Transform turned{.location = {4, 0, -2}, .rotation = {90, 0, 0}};
    const WorldObject o = build(
        {
            {"Camera",
             {{"fov", PropValue(70.0f)},
              {"distance", PropValue(8.0f)},
              {"height", PropValue(2.0f)},
              {"look_height", PropValue(1.0f)},
              {"follow", PropValue(3.0f)},
              {"recenter", PropValue(0.0f)},
              {"dithering", PropValue(false)}}},
            {"Marker",
             {{"next", PropValue(" Gate ")},
              {"action", PropValue("wait")},
              {"wait", PropValue(-1.0f)},
              {"radius", PropValue(0.0f)}}},
            {"Particles",
             {{"effect", PropValue(" smoke ")},
              {"offset_x", PropValue(1.0f)},
              {"offset_z", PropValue(true)},
              {"strength_by", PropValue(" speed")},
              {"strength_scale", PropValue(2.0f)},
              {"strength_min", PropValue(3.0f)},
              {"mirror", PropValue(1.0f)}}},
            {"AudioSource",
             {{"sound", PropValue("hum ")},
              {"volume", PropValue(0.5f)},
              {"range", PropValue(20.0f)},
              {"everywhere", PropValue(true)},
              {"looping", PropValue(false)},
              {"volume_by", PropValue("rpm")},
              {"volume_scale", PropValue(3.0f)},
              {"volume_min", PropValue(-1.0f)}}},
            {"Carryable", {{"reach", PropValue(0.0f)}, {"snap", PropValue("yes")}}},
            {"Item", {{"count", PropValue(0.0f)}}},
            {"Inventory", {{"equipment", PropValue("head, back")}}},
        },
        turned);
    EXPECT_EQ(o.camera, (CameraSettings{.fov = 70,
                                        .distance = 8,
                                        .height = 2,
                                        .look_height = 1,
                                        .follow = 3,
                                        .recenter = 0,
                                        .dithering = false}));
    ASSERT_TRUE(o.marker);
    EXPECT_EQ(o.marker->own_name, "Thing 1");
    EXPECT_EQ(o.marker->next, "Gate");
    EXPECT_EQ(o.marker->action, "wait");
    EXPECT_EQ(o.marker->position, Vec3(4, 0, -2));
    EXPECT_NEAR(o.marker->facing.x, 1.0f, 1e-6f);
    EXPECT_NEAR(o.marker->facing.z, 0.0f, 1e-6f);
    EXPECT_EQ(o.marker->wait, 0.0f);
    EXPECT_EQ(o.marker->radius, 0.05f);
    EXPECT_EQ(o.particles, (ParticleSource{.effect = "smoke",
                                           .strength_by = "speed",
                                           .offset = {1, 0, 1},
                                           .strength_scale = 2,
                                           .strength_min = 1,
                                           .mirror = true}));
    EXPECT_EQ(o.sound, (SoundSource{.sound = "hum",
                                    .volume_by = "rpm",
                                    .volume = 0.5f,
                                    .range = 20,
                                    .volume_scale = 3,
                                    .volume_min = 0,
                                    .everywhere = true,
                                    .looping = false}));
    EXPECT_EQ(o.carry, (CarrySettings{.reach = 0.05f, .snap = false}));
    ASSERT_TRUE(o.item_stack);
    EXPECT_EQ(*o.item_stack, (ItemStack{.item = "Crate", .holds = {std::nullopt, std::nullopt}, .count = 1}));
    EXPECT_EQ(o.placed_stack, o.item_stack);
    EXPECT_EQ(o.inventory_fields, (FieldValues{{"equipment", PropValue("head, back")}}));
    EXPECT_TRUE(o.module_specs.empty());

    // An empty effect or sound leaves its record out.
    const WorldObject quiet = build({{"Particles", {{"effect", PropValue("  ")}}}, {"AudioSource", {}}});
    EXPECT_FALSE(quiet.particles);
    EXPECT_FALSE(quiet.sound);
    EXPECT_EQ(build({{"Item", {{"count", PropValue(7.9f)}}}}).item_stack->count, 7u);
}

}  // namespace
}  // namespace korvale
