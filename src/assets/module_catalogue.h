#pragma once
// The module catalogue: every module a class file may name, with its field descriptors and help texts.
//
// The list holds the twelve built-in modules (Mesh, Physics, Shadow, AudioSource, Camera, Particles,
// Carryable, Item, Inventory, Marker, BehaviourTree, PlayerInput), then one schema per content module
// and one per AI behaviour of the content-code registry, in registration order. The `DriverSlot`
// schema is held apart from the list. Class resolution checks every module and field against it and
// takes every default from it; map content gathering reads its field kinds.
//
// Names may clash: a registered module sharing a built-in's name is listed but never found, since
// the first schema of a name wins.
//
// The process-wide catalogue (`ModuleCatalogue::instance`) is built once, on first use from any
// thread (after the content-code registry), and is read-only afterwards. Tests build their own from
// a registry of their own with `ModuleCatalogue::build`.

#include "code/params.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvale {

class CodeRegistry;

// One module.
struct ModuleSchema {
    std::vector<ParamSpec> fields = {};  // in the module's own order
    std::string name = {};               // what class files write, case-sensitive
    std::string description = {};        // the module's help text
    bool controller_only = false;        // true: belongs in controller classes, false: in scene objects

    // The first field of that exact name, or nullptr.
    const ParamSpec* field(std::string_view field_name) const;
};

class ModuleCatalogue {
public:
    // The catalogue of a registry: the built-ins, then its content modules, then its AI behaviours.
    static ModuleCatalogue build(const CodeRegistry& registry);
    // The `DriverSlot` schema alone.
    static ModuleSchema build_driver_slot();
    // The process-wide catalogue, built from `code::registry()` on the first call.
    static const ModuleCatalogue& instance();

    // "DriverSlot" gives the driver slot's schema; any other name the first schema of the list with
    // exactly that name; nullptr when there is none.
    const ModuleSchema* find(std::string_view module_name) const;

    const std::vector<ModuleSchema>& modules() const { return modules_; }
    const ModuleSchema& driver_slot() const { return driver_slot_; }

private:
    std::vector<ModuleSchema> modules_ = {};
    ModuleSchema driver_slot_ = {};
};

}  // namespace korvale
