// Working out an object's driver from its DriverSlot.

#include "game/world/driver.h"

#include "code/params.h"
#include "code/registry.h"

#include <fmt/format.h>

#include <algorithm>

namespace korvale {

namespace {

// Used twice in `driver_spec`: to accept this behaviour without a registry entry, and to decide
// whether the `tree` field gets checked.
constexpr std::string_view behaviour_tree_module = "BehaviourTree";

// Puts ", " between the texts for one problem line: {"Foo", "Bar"} gives "Foo, Bar", and an empty
// list gives an empty text.
std::string join(const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& t : texts) {
        if (!out.empty()) out += ", ";
        out += t;
    }
    return out;
}

}  // namespace

KeyBindings world::read_key_bindings(const FieldValues& player_input, std::vector<std::string>& unknown) {
    const ClassFields f(player_input);
    KeyBindings b;
    // In the order the lists are read, which is the order unknown names are reported in.
    const std::pair<std::string_view, KeyList*> lists[] = {
        {"throttle", &b.throttle},
        {"reverse", &b.reverse},
        {"steer_left", &b.steer_left},
        {"steer_right", &b.steer_right},
        {"brake", &b.brake},
        {"action", &b.action},
        {"respawn", &b.respawn},
        {"run", &b.run},
        {"sit", &b.sit},
        {"interact", &b.interact},
        {"hitch", &b.hitch},
        {"seat", &b.seat},
        {"take", &b.take},
        {"quickslots", &b.quickslots},
        {"inventory", &b.inventory},
        {"party", &b.party},
        {"quests", &b.quests},
        {"chat", &b.chat},
        {"lock_left", &b.lock_left},
        {"lock_right", &b.lock_right},
        {"fire", &b.fire},
        {"aim", &b.aim},
    };
    // The pointers lead into `b`, so this assignment fills the bindings themselves. A key list
    // without an entry in the table above keeps its default, and its unknown names go unreported.
    for (const auto& [name, list] : lists) *list = bindings::parse_key_list(f.text(name), unknown);
    b.named = bindings::parse_actions(f.text("actions"), unknown);
    return b;
}

// Narrows down in steps: slot, controller name, native kind, resolved modules, then `PlayerInput`
// before any AI behaviour, so a controller with both is the player's. Each early return stands for
// a step that the later ones rely on.
DriverSpec world::driver_spec(std::string_view object_name, const ModuleFields& resolved_class,
                              const FieldValues& driver_fields, const DriverLookup& lookup,
                              const CodeRegistry& registry, std::vector<std::string>& problems) {
    const FieldValues* slot = resolved_class.find_module("DriverSlot");
    // No `DriverSlot` module at all is a different answer from a slot that names nobody, which
    // gives `EmptySlot` below. Neither counts as a problem.
    if (slot == nullptr) return driver_spec::NoDriverSlot{};
    const std::string controller = ClassFields(*slot).text("driver");
    if (controller.empty()) return driver_spec::EmptySlot{};

    // An empty optional also differs from "Controller", so this one test turns away a class that
    // is missing, one whose parent chain fails, and one of another kind such as "SceneObject".
    if (lookup.class_native(controller) != std::optional<std::string>("Controller")) {
        problems.push_back(
            fmt::format("{}: its driver '{}' isn't a controller class", object_name, controller));
        return driver_spec::EmptySlot{};
    }
    Result<ModuleFields> resolved = lookup.resolve(controller);
    if (!resolved) {
        problems.push_back(resolved.take_error().text);
        return driver_spec::EmptySlot{};
    }
    const ModuleFields& modules = *resolved;

    if (const FieldValues* input = modules.find_module("PlayerInput")) {
        std::vector<std::string> unknown;
        driver_spec::PlayerController player{.controller = controller,
                                             .bindings = read_key_bindings(*input, unknown)};
        // Unknown key names are only reported; the controller still drives with the bindings that
        // were read.
        if (!unknown.empty()) {
            problems.push_back(
                fmt::format("controller '{}': unknown key name(s) {}", controller, join(unknown)));
        }
        // The map object's fields are laid over AI behaviours only. For a player's controller they
        // are reported once and otherwise ignored.
        if (!driver_fields.empty()) {
            problems.push_back(fmt::format("{}: sets driver fields, but its driver '{}' is the player's",
                                           object_name, controller));
        }
        return player;
    }

    // The first match in the order of `modules` wins, so any further behaviour module on the same
    // controller is passed over without a problem.
    const auto behaviour = std::find_if(modules.begin(), modules.end(), [&](const auto& module) {
        return module.first == behaviour_tree_module || registry.find_ai_behaviour(module.first) != nullptr;
    });
    if (behaviour == modules.end()) {
        problems.push_back(
            fmt::format("controller '{}' has neither PlayerInput nor an AI behaviour module (BehaviourTree "
                        "or content code's), "
                        "so it drives nothing",
                        controller));
        return driver_spec::EmptySlot{};
    }
    // `fields` starts from the class's values, and the map object's are written over them below. A
    // class value of 10 and a map value of 25 for the same field leave 25.
    driver_spec::AiController ai{
        .controller = controller, .behaviour = behaviour->first, .fields = behaviour->second};
    const std::optional<std::vector<std::string>> known = lookup.module_field_names(ai.behaviour);
    for (const auto& [field, value] : driver_fields) {
        // When the catalogue has no entry for the behaviour, `known` is empty and each driver
        // field is refused. A refused field is skipped and the others still apply.
        if (!known || std::find(known->begin(), known->end(), field) == known->end()) {
            problems.push_back(
                fmt::format("{}: its driver's {} has no field '{}'", object_name, ai.behaviour, field));
            continue;
        }
        ai.fields.insert_or_assign(field, value);
    }
    // Comes after the overlay, so a `tree` set by the map object is the one looked up, not the
    // class's.
    if (ai.behaviour == behaviour_tree_module) {
        const std::string tree = ClassFields(ai.fields).text("tree");
        const std::optional<std::vector<std::string>> tree_problems = lookup.check_tree(tree);
        // No value means there is no tree of that name; an empty list means the tree exists and
        // has nothing to report.
        if (!tree_problems) {
            problems.push_back(fmt::format("controller '{}': no behaviour tree '{}'", controller, tree));
        } else {
            for (const std::string& p : *tree_problems)
                problems.push_back(fmt::format("behaviour tree {}: {}", tree, p));
        }
    }
    return ai;
}

}  // namespace korvale
