#pragma once
// What drives a world object: its class's `DriverSlot` names a controller class, which either reads
// the player's keys (`PlayerInput`) or runs an AI behaviour (`BehaviourTree` or a registered one).
//
// Working this out reads other classes of the content, its behaviour trees and the module catalogue;
// the caller hands those in as `DriverLookup`. Every problem met is appended to the caller's list as
// a text; none stops the build, and the object gets an empty slot wherever its driver is unusable.

#include "code/prop_value.h"
#include "base/result.h"
#include "game/world/world_object.h"
#include "input/bindings.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvale {

class CodeRegistry;

struct DriverLookup {
    // The native kind ("SceneObject" or "Controller") of the root of a class's parent chain; none
    // when the class is missing or its chain fails.
    std::function<std::optional<std::string>(std::string_view class_name)> class_native;
    // A class's modules with all their fields, or the resolution's error text.
    std::function<Result<ModuleFields>(std::string_view class_name)> resolve;
    // The field names the module catalogue lists for a module; none when it has no entry.
    std::function<std::optional<std::vector<std::string>>(std::string_view module)> module_field_names;
    // The node check's problems for the behaviour tree of that name; none when there is no such tree.
    std::function<std::optional<std::vector<std::string>>(std::string_view tree)> check_tree;
};

namespace world {

// The 22 key lists of a `PlayerInput` module's fields and its named actions; key names that name no
// key are appended to `unknown` as written.
KeyBindings read_key_bindings(const FieldValues& player_input, std::vector<std::string>& unknown);

// The driver of an object named `object_name` whose resolved class is `resolved_class`, with the
// map object's `driver_fields` laid over an AI behaviour's fields.
DriverSpec driver_spec(std::string_view object_name, const ModuleFields& resolved_class,
                       const FieldValues& driver_fields, const DriverLookup& lookup,
                       const CodeRegistry& registry, std::vector<std::string>& problems);

}  // namespace world
}  // namespace korvale
