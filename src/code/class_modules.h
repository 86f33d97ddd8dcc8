#pragma once
// The content modules of one object, made one by one from its module specs.
//
// `ClassModules` walks an object's module specs (module name -> fields, in module-name order) and,
// for each name that is a registered module, builds its factory context and calls the factory.
// Names that are not registered modules (the built-in modules such as Mesh or Physics) are skipped
// silently. Everything it carries is borrowed and must outlive it.

#include "code/prop_value.h"
#include "code/module_runtime.h"
#include "math/transform.h"
#include "physics/solid.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvale {

class CodeRegistry;
class ContentHost;
namespace grid {
class Ground;
struct SolidGrid;
}  // namespace grid

class ClassModules {
public:
    // `object_name` is the name of the object as placed in the map: its modules' warnings begin with
    // it. `class_name` is the object's class. `solids` and `solid_grid` are the world's static solids
    // and the grid over them (both may be null).
    ClassModules(const ModuleFields& specs, const Transform& placement, const grid::Ground* ground,
                 std::string_view object_name, std::string_view class_name, ContentHost& host,
                 const CodeRegistry& registry, const std::vector<Solid>* solids = nullptr,
                 const grid::SolidGrid* solid_grid = nullptr);

    // The next content module: its name (an owned copy) and the module object; none at the end.
    std::optional<ActorModule> next();

private:
    ModuleFields::const_iterator at_;
    ModuleFields::const_iterator end_;
    Transform placement_;
    const grid::Ground* ground_;
    std::string object_name_;
    std::string class_name_;
    ContentHost& host_;
    const CodeRegistry& registry_;
    const std::vector<Solid>* solids_;
    const grid::SolidGrid* solid_grid_;
};

}  // namespace korvale
