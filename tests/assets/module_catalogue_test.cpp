#include "assets/module_catalogue.h"

#include "code/registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvale {
namespace {

// A registry with one content module named like a built-in, one of its own and one AI behaviour.
CodeRegistry registry_with_content() {
    CodeRegistry registry = CodeRegistry::with_builtins();
    registry.add_module(
        ModuleEntry{.params = {ParamSpec::number("power", 1.0f, 0.0f, 5.0f, "How strong.").editor(),
                               ParamSpec::text("secret", "", "Not for files.")},
                    .name = "Pumpjack",
                    .description = "Pumps oil."});
    registry.add_module(
        ModuleEntry{.name = "Mesh", .description = "A content module named like a built-in."});
    registry.add_ai_behaviour(AiBehaviourEntry{.name = "Convoy", .description = "Follows the leader."});
    return registry;
}

std::vector<std::string> names_of(const ModuleCatalogue& catalogue) {
    std::vector<std::string> names;
    for (const ModuleSchema& m : catalogue.modules()) names.push_back(m.name);
    return names;
}

TEST(ModuleCatalogue, BuiltInsComeFirstThenContentModulesThenBehaviours) {
    const std::vector<std::string> built_ins{"Mesh",      "Physics",   "Shadow",        "AudioSource",
                                             "Camera",    "Particles", "Carryable",     "Item",
                                             "Inventory", "Marker",    "BehaviourTree", "PlayerInput"};
    const ModuleCatalogue plain = ModuleCatalogue::build(CodeRegistry::with_builtins());
    EXPECT_EQ(names_of(plain), built_ins);

    const ModuleCatalogue catalogue = ModuleCatalogue::build(registry_with_content());
    std::vector<std::string> all = built_ins;
    all.insert(all.end(), {"Pumpjack", "Mesh", "Convoy"});
    EXPECT_EQ(names_of(catalogue), all);

    // The first schema of a name wins: the built-in Mesh, not the content module.
    const ModuleSchema* mesh = catalogue.find("Mesh");
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh, &catalogue.modules()[0]);
    EXPECT_EQ(catalogue.find("mesh"), nullptr);
    EXPECT_EQ(catalogue.find("Nothing"), nullptr);

    const ModuleSchema* convoy = catalogue.find("Convoy");
    ASSERT_NE(convoy, nullptr);
    EXPECT_TRUE(convoy->controller_only);
    EXPECT_TRUE(convoy->fields.empty());
    EXPECT_EQ(convoy->description, "Follows the leader.");

    const ModuleSchema* pump = catalogue.find("Pumpjack");
    ASSERT_NE(pump, nullptr);
    EXPECT_FALSE(pump->controller_only);
    ASSERT_NE(pump->field("power"), nullptr);
    EXPECT_TRUE(pump->field("power")->editable);
    ASSERT_NE(pump->field("secret"), nullptr);
    EXPECT_FALSE(pump->field("secret")->editable);
}

TEST(ModuleCatalogue, DriverSlotIsHeldApartFromTheList) {
    const ModuleCatalogue catalogue = ModuleCatalogue::build(CodeRegistry::with_builtins());
    const ModuleSchema* slot = catalogue.find("DriverSlot");
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot, &catalogue.driver_slot());
    EXPECT_FALSE(slot->controller_only);
    EXPECT_EQ(
        slot->description,
        "Who controls objects of this class during play: a controller class. Its controls go to the object's "
        "modules.");
    ASSERT_EQ(slot->fields.size(), 1u);
    EXPECT_EQ(slot->fields[0].name, "driver");
    EXPECT_EQ(slot->fields[0].kind, FieldKind::of(FieldKindTag::ClassName));
    EXPECT_EQ(slot->fields[0].default_value, PropValue(""));
    EXPECT_TRUE(slot->fields[0].editable);
}

TEST(ModuleCatalogue, BuiltInFieldsFollowTheirTables) {
    const ModuleCatalogue catalogue = ModuleCatalogue::build(CodeRegistry::with_builtins());
    struct Count {
        const char* module;
        std::size_t fields;
        bool controller_only;
    };
    const Count counts[] = {
        {"Mesh", 2, false},        {"Physics", 2, false},      {"Shadow", 9, false},
        {"AudioSource", 8, false}, {"Camera", 7, false},       {"Particles", 8, false},
        {"Carryable", 2, false},   {"Item", 23, false},        {"Inventory", 6, false},
        {"Marker", 4, false},      {"BehaviourTree", 3, true}, {"PlayerInput", 23, true},
    };
    for (const Count& c : counts) {
        SCOPED_TRACE(c.module);
        const ModuleSchema* schema = catalogue.find(c.module);
        ASSERT_NE(schema, nullptr);
        EXPECT_EQ(schema->fields.size(), c.fields);
        EXPECT_EQ(schema->controller_only, c.controller_only);
        for (const ParamSpec& f : schema->fields) {
            EXPECT_TRUE(f.editable) << f.name;
            EXPECT_EQ(f.shown_when.has_value(), std::string_view(c.module) == "Shadow" && f.name != "method")
                << f.name;
        }
    }

    struct Field {
        const char* module;
        const char* field;
        FieldKind kind;
        PropValue default_value;
    };
    const Field fields[] = {
        {"Mesh", "mesh", FieldKind::of(FieldKindTag::MeshName), PropValue("")},
        {"Mesh", "variant", FieldKind::number(1.0f, 0.0f, 9999.0f), PropValue(0.0f)},
        {"Physics", "collider_scale", FieldKind::number(0.01f, 0.1f, 3.0f), PropValue(1.0f)},
        {"AudioSource", "looping", FieldKind::of(FieldKindTag::Flag), PropValue(true)},
        {"AudioSource", "sound", FieldKind::of(FieldKindTag::SoundName), PropValue("")},
        {"Camera", "height", FieldKind::number(0.05f, -10.0f, 50.0f), PropValue(4.5f)},
        {"Particles", "effect", FieldKind::of(FieldKindTag::EffectName), PropValue("")},
        {"Carryable", "reach", FieldKind::number(0.05f, 0.1f, 20.0f), PropValue(1.5f)},
        {"Item", "icon", FieldKind::of(FieldKindTag::ImageName), PropValue("")},
        {"Item", "view_screen", FieldKind::of(FieldKindTag::ScreenName), PropValue("")},
        {"Item", "money", FieldKind::number(0.1f, 0.0f, 1000000.0f), PropValue(0.0f)},
        {"Inventory", "equipment", FieldKind::of(FieldKindTag::Text),
         PropValue("head, face, body, hands, back, belt, legs, feet, main_hand, off_hand")},
        {"Inventory", "wield_slot", FieldKind::of(FieldKindTag::Text), PropValue("main_hand")},
        {"Marker", "next", FieldKind::of(FieldKindTag::ObjectName), PropValue("")},
        {"BehaviourTree", "tree", FieldKind::of(FieldKindTag::TreeName), PropValue("")},
        {"PlayerInput", "quickslots", FieldKind::of(FieldKindTag::Keys), PropValue("1, 2, 3, 4, 5, 6")},
        {"PlayerInput", "actions", FieldKind::of(FieldKindTag::Text), PropValue("")},
    };
    for (const Field& f : fields) {
        SCOPED_TRACE(std::string(f.module) + "." + f.field);
        const ParamSpec* spec = catalogue.find(f.module)->field(f.field);
        ASSERT_NE(spec, nullptr);
        EXPECT_EQ(spec->kind, f.kind);
        EXPECT_EQ(spec->default_value, f.default_value);
    }

    const ParamSpec* direction = catalogue.find("Shadow")->field("direction");
    ASSERT_NE(direction, nullptr);
    EXPECT_EQ(direction->kind.tag, FieldKindTag::Choice);
    EXPECT_EQ(std::vector<std::string_view>(direction->kind.options.begin(), direction->kind.options.end()),
              (std::vector<std::string_view>{"sun", "down"}));
    EXPECT_EQ(direction->default_value, PropValue("sun"));
    ASSERT_TRUE(direction->shown_when.has_value());
    EXPECT_EQ(direction->shown_when->field, "method");
    EXPECT_EQ(std::vector<std::string_view>(direction->shown_when->values.begin(),
                                            direction->shown_when->values.end()),
              (std::vector<std::string_view>{"silhouette", "stencil"}));
    EXPECT_EQ(
        catalogue.find("Item")->field("use")->description,
        "Used (a quickslot's key, or double-clicked in a slot): this word goes to its user's modules "
        "(`ModuleRuntime::use_item`; the demo's Health takes \"heal 25\"). Empty: using it does only what "
        "view_fov says.");
}

TEST(ModuleCatalogue, TheProcessCatalogueIsBuiltOnce) {
    const ModuleCatalogue& a = ModuleCatalogue::instance();
    EXPECT_EQ(&a, &ModuleCatalogue::instance());
    EXPECT_NE(a.find("PlayerInput"), nullptr);
}

}  // namespace
}  // namespace korvale
