#include "game/world/item_catalogue.h"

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
    registry.add_module({.name = "Shooter", .entry = make_nothing});
    return registry;
}

TEST(TextSplitList, WordsAtCommasAndSpaces) {
    struct Case {
        const char* text;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"pouch, purse", {"pouch", "purse"}},
        {"a,,b", {"a", "b"}},
        {"  back  belt,\tlegs ", {"back", "belt", "legs"}},
        {"", {}},
        {" , ,", {}},
        {"main_hand", {"main_hand"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(text::split_list(c.text), c.words);
    }
}

TEST(ItemCatalogue, DefaultsForAnEmptyItemModule) {
    const CodeRegistry registry = test_registry();
    const std::optional<ItemClass> item = world::item_class_of("Apple", ModuleFields{{"Item", {}}}, registry);
    ASSERT_TRUE(item);
    EXPECT_EQ(*item, (ItemClass{.name = "Apple", .label = "Apple"}));
    EXPECT_EQ(item->weight, 0.5f);
    EXPECT_EQ(item->view_height, 1.6f);
    EXPECT_FALSE(world::item_class_of("Rock", ModuleFields{{"Mesh", {}}}, registry));
}

TEST(ItemCatalogue, FieldsClampedAndTrimmed) {
    const CodeRegistry registry = test_registry();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        FieldValues item;
        std::function<void(ItemClass&)> want;  // applied to the defaults
    };
    const Case cases[] = {
        {"stack 0 becomes 1", {{"stack", PropValue(0.0f)}}, [](ItemClass&) {}},
        {"stack saturates", {{"stack", PropValue(1e12f)}}, [](ItemClass& i) { i.stack = 0xFFFFFFFFu; }},
        {"stack 2.9 truncates", {{"stack", PropValue(2.9f)}}, [](ItemClass& i) { i.stack = 2; }},
        {"hands 5 becomes 2", {{"hands", PropValue(5.0f)}}, [](ItemClass& i) { i.hands = 2; }},
        {"hands 0 becomes 1", {{"hands", PropValue(0.0f)}}, [](ItemClass&) {}},
        {"view_zoom 0.5 becomes 1", {{"view_zoom", PropValue(0.5f)}}, [](ItemClass&) {}},
        {"negatives at 0",
         {{"weight", PropValue(-2.0f)},
          {"purse", PropValue(-1.0f)},
          {"money", PropValue(-1.0f)},
          {"view_fov", PropValue(-5.0f)},
          {"slots", PropValue(-3.0f)}},
         [](ItemClass& i) { i.weight = 0.0f; }},
        {"NaN weight at 0", {{"weight", PropValue(nan)}}, [](ItemClass& i) { i.weight = 0.0f; }},
        {"view_height as read",
         {{"view_height", PropValue(-3.0f)}},
         [](ItemClass& i) { i.view_height = -3.0f; }},
        {"slots capped", {{"slots", PropValue(4e9f)}}, [](ItemClass& i) { i.slots = max_item_slots; }},
        {"a flag reads as a number",
         {{"slots", PropValue(true)}, {"stack", PropValue("12")}},
         [](ItemClass& i) { i.slots = 1; }},
        {"texts trimmed, lists split",
         {{"label", PropValue("  Red apple ")},
          {"fits", PropValue("belt,, back")},
          {"holds", PropValue(" ")},
          {"use", PropValue(" eat ")},
          {"icon", PropValue(3.0f)}},
         [](ItemClass& i) {
             i.label = "Red apple";
             i.fits = {"belt", "back"};
             i.use = "eat";
         }},
        {"flags",
         {{"wears", PropValue(true)}, {"quick", PropValue(2.0f)}, {"consumed", PropValue("true")}},
         [](ItemClass& i) {
             i.wears = true;
             i.quick = true;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ItemClass want{.name = "Apple", .label = "Apple"};
        c.want(want);
        const std::optional<ItemClass> got =
            world::item_class_of("Apple", ModuleFields{{"Item", c.item}}, registry);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, want);
    }
}

TEST(ItemCatalogue, HeldMeshAndContentModules) {
    const CodeRegistry registry = test_registry();
    const ModuleFields modules{
        {"Item", {}},
        {"Mesh", {{"mesh", PropValue(" rifle ")}}},
        {"Shooter", {{"rate", PropValue(4.0f)}}},
        {"Physics", {}},  // built in: not kept
    };
    const std::optional<ItemClass> rifle = world::item_class_of("Rifle", modules, registry);
    ASSERT_TRUE(rifle);
    EXPECT_EQ(rifle->held_mesh, "rifle");
    EXPECT_EQ(rifle->modules, (ModuleFields{{"Shooter", {{"rate", PropValue(4.0f)}}}}));

    ModuleFields own = modules;
    own["Item"]["held_mesh"] = PropValue("rifle_held");
    EXPECT_EQ(world::item_class_of("Rifle", own, registry)->held_mesh, "rifle_held");
}

TEST(ItemCatalogue, BuildSkipsFailuresAndNonItems) {
    const CodeRegistry registry = test_registry();
    const std::vector<std::string> classes = {"Apple", "Broken", "Rock"};
    std::vector<std::string> asked;
    const world::ClassResolver resolve = [&](std::string_view name) -> Result<ModuleFields> {
        asked.emplace_back(name);
        if (name == "Broken") return Error{"class 'Broken': no class 'Gone'"};
        if (name == "Rock") return ModuleFields{{"Mesh", {}}};
        return ModuleFields{{"Item", {{"stack", PropValue(10.0f)}}}};
    };
    std::vector<std::string> problems;
    const ItemCatalogue catalogue = world::build_item_catalogue(classes, resolve, registry, problems);
    EXPECT_EQ(asked, classes);
    EXPECT_EQ(problems, (std::vector<std::string>{"class 'Broken': no class 'Gone'"}));
    ASSERT_EQ(catalogue.size(), 1u);
    ASSERT_NE(catalogue.find_item("Apple"), nullptr);
    EXPECT_EQ(catalogue.find_item("Apple")->stack, 10u);
    EXPECT_EQ(catalogue.find_item("apple"), nullptr);
}

}  // namespace
}  // namespace korvale
