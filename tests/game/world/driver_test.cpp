/*
 * Checks how an object's driver is worked out from its class and what is reported on the way.
 * driver_spec reads the class name in DriverSlot, asks a DriverLookup for that class's native kind
 * and resolved modules, and returns one of the DriverSpec alternatives: no slot, an empty slot, a
 * player controller or an AI controller. Problems are appended to the caller's list and a spec is
 * returned all the same. Content plays the lookup with a small table of classes and a registry
 * holding one behaviour, Hunt.
 */
#include "game/world/driver.h"

#include "code/module_runtime.h"
#include "code/registry.h"
#include "net_state/word.h"

#include <gtest/gtest.h>

namespace korvale {
namespace {

// A null behaviour is enough: the specs compared below hold a behaviour's name and field values,
// not an instance.
std::unique_ptr<AiBehaviour> make_hunt() {
    return nullptr;
}

struct Content {
    CodeRegistry registry;
    std::map<std::string, std::pair<std::string, ModuleFields>, std::less<>>
        classes;  // name -> (native, modules)

    Content() {
        registry.add_ai_behaviour({.params = {ParamSpec::number("range", 10, 0, 100, "how far")},
                                   .name = "Hunt",
                                   .entry = make_hunt});
        classes["Crate"] = {"SceneObject", {}};
        // Spaces and letter case don't matter in key names and some keys have a second spelling,
        // so throttle reads as Ctrl, Enter, RightCtrl. Foo is no key and jump has no colon, so
        // both are reported and the rest is kept.
        classes["Walker"] = {"Controller",
                             {{"PlayerInput",
                               {{"throttle", PropValue("ctrl, Return ,rightcontrol")},
                                {"reverse", PropValue("Foo, W")},
                                {"actions", PropValue("reload: R; crouch: Ctrl, MouseBack; jump")}}}}};
        classes["Idle"] = {"Controller", {{"Mesh", {}}}};
        // The spaces around patrol are trimmed for finding the tree and for the problem text,
        // while the spec keeps the field as written.
        classes["Guard"] = {
            "Controller", {{"BehaviourTree", {{"tree", PropValue(" patrol ")}, {"speed", PropValue(1.0f)}}}}};
        classes["Lost"] = {"Controller", {{"BehaviourTree", {{"tree", PropValue("gone")}}}}};
        // Aaa is listed before Hunt but isn't a registered behaviour, so it has to be passed over.
        classes["Wolf"] = {"Controller", {{"Aaa", {}}, {"Hunt", {{"range", PropValue(5.0f)}}}}};
    }

    // The callbacks hold a pointer to this Content, which must outlive the lookup.
    DriverLookup lookup() const {
        return DriverLookup{
            .class_native = [this](std::string_view name) -> std::optional<std::string> {
                // Broken passes as a controller but isn't in classes, so resolve fails on it. That
                // separates it from Nobody, which already has no native kind.
                if (name == "Broken") return "Controller";
                const auto it = classes.find(name);
                if (it == classes.end()) return std::nullopt;
                return it->second.first;
            },
            .resolve = [this](std::string_view name) -> Result<ModuleFields> {
                const auto it = classes.find(name);
                if (it == classes.end()) return Error{"class '" + std::string(name) + "': no parent 'Base'"};
                return it->second.second;
            },
            .module_field_names = [this](std::string_view module) -> std::optional<std::vector<std::string>> {
                // These names decide which driver fields may override the controller's: for Guard,
                // speed is taken, while colour is reported and dropped.
                if (module == "BehaviourTree") return std::vector<std::string>{"tree", "speed"};
                const AiBehaviourEntry* entry = registry.find_ai_behaviour(module);
                if (entry == nullptr) return std::nullopt;
                std::vector<std::string> names;
                for (const ParamSpec& p : entry->params) names.emplace_back(p.name);
                return names;
            },
            .check_tree = [](std::string_view tree) -> std::optional<std::vector<std::string>> {
                // A list holds the problems of a tree that exists; nullopt says that there is no
                // such tree.
                if (tree == "patrol") return std::vector<std::string>{"'Sequence' needs a child"};
                return std::nullopt;
            },
        };
    }
};

ModuleFields with_driver(const char* controller) {
    return {{"DriverSlot", {{"driver", PropValue(controller)}}}};
}

// The parsed key is dereferenced unchecked, so pass only names that parse.
InputCode key(std::string_view name) {
    return *bindings::parse_key_name(name);
}

TEST(Driver, SpecAndProblems) {
    const Content content;
    struct Case {
        const char* name;
        ModuleFields object_class;
        FieldValues driver_fields;
        DriverSpec want;
        std::vector<std::string> problems;
    };
    // A driver that can't be used leaves an empty slot, as with Crate, Nobody, Broken and Idle. A
    // problem in the behaviour tree doesn't: Guard and Lost keep their AI spec and the problem is
    // only reported. A slot of blanks counts as empty and reports nothing.
    const Case cases[] = {
        {"no slot", {{"Mesh", {}}}, {}, driver_spec::NoDriverSlot{}, {}},
        {"empty slot", with_driver("  "), {}, driver_spec::EmptySlot{}, {}},
        {"a scene object class",
         with_driver("Crate"),
         {},
         driver_spec::EmptySlot{},
         {"Car: its driver 'Crate' isn't a controller class"}},
        {"no such class",
         with_driver("Nobody"),
         {},
         driver_spec::EmptySlot{},
         {"Car: its driver 'Nobody' isn't a controller class"}},
        {"resolution error",
         with_driver("Broken"),
         {},
         driver_spec::EmptySlot{},
         {"class 'Broken': no parent 'Base'"}},
        {"drives nothing",
         with_driver("Idle"),
         {},
         driver_spec::EmptySlot{},
         {"controller 'Idle' has neither PlayerInput nor an AI behaviour module (BehaviourTree or content "
          "code's), so it drives nothing"}},
        {"behaviour tree with overrides",
         with_driver("Guard"),
         {{"speed", PropValue(2.0f)}, {"colour", PropValue("red")}},
         driver_spec::AiController{.controller = "Guard",
                                   .behaviour = "BehaviourTree",
                                   .fields = {{"tree", PropValue(" patrol ")}, {"speed", PropValue(2.0f)}}},
         {"Car: its driver's BehaviourTree has no field 'colour'",
          "behaviour tree patrol: 'Sequence' needs a child"}},
        {"missing tree",
         with_driver("Lost"),
         {},
         driver_spec::AiController{
             .controller = "Lost", .behaviour = "BehaviourTree", .fields = {{"tree", PropValue("gone")}}},
         {"controller 'Lost': no behaviour tree 'gone'"}},
        {"registered behaviour",
         with_driver("Wolf"),
         {{"range", PropValue(7.0f)}},
         driver_spec::AiController{
             .controller = "Wolf", .behaviour = "Hunt", .fields = {{"range", PropValue(7.0f)}}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> problems;
        const DriverSpec got = world::driver_spec("Car", c.object_class, c.driver_fields, content.lookup(),
                                                  content.registry, problems);
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(problems, c.problems);
    }
}

TEST(Driver, PlayerControllerKeys) {
    const Content content;
    std::vector<std::string> problems;
    // Unknown key names from different fields of the controller are gathered in one message, ahead
    // of the one about speed, which a player's controller has no use for.
    const DriverSpec got = world::driver_spec("Hero", with_driver("Walker"), {{"speed", PropValue(3.0f)}},
                                              content.lookup(), content.registry, problems);
    EXPECT_EQ(problems,
              (std::vector<std::string>{
                  "controller 'Walker': unknown key name(s) Foo, jump (actions go \"name: keys; name: "
                  "keys\")",
                  "Hero: sets driver fields, but its driver 'Walker' is the player's"}));
    const auto* player = std::get_if<driver_spec::PlayerController>(&got);
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->controller, "Walker");
    EXPECT_EQ(player->bindings.throttle, (KeyList{key("Ctrl"), key("Enter"), key("RightCtrl")}));
    EXPECT_EQ(player->bindings.reverse, (KeyList{key("W")}));
    EXPECT_TRUE(player->bindings.fire.empty());  // not set in the class
    // Named actions keep the order in which the class lists them, and so do the keys of each.
    EXPECT_EQ(player->bindings.named,
              (std::vector<NamedAction>{
                  {net_state::NameInterner::intern("reload"), {key("R")}},
                  {net_state::NameInterner::intern("crouch"), {key("Ctrl"), key("MouseBack")}}}));
}

}  // namespace
}  // namespace korvale
