#pragma once
// The item catalogue: building the item records of inventory/item_class.h from the content's classes,
// one `ItemClass` for every scene-object class that has the built-in `Item` module.

#include "base/result.h"
#include "code/prop_value.h"
#include "inventory/item_class.h"

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvale {

class CodeRegistry;
class ModuleCatalogue;
struct ContentIndex;

namespace text {

// The words of a text split at commas and at spaces (and other white space), empty words dropped:
// "pouch, purse" gives pouch and purse.
std::vector<std::string> split_list(std::string_view text);

}  // namespace text

namespace world {

// The item properties of a class from its resolved modules (every module carrying all its fields,
// unset ones at the catalogue defaults); none when the class has no `Item` module. Text fields are
// trimmed, numbers converted and clamped; a field the module lacks reads as the catalogue default.
// `registry` tells which of the class's modules are content modules.
std::optional<ItemClass> item_class_of(std::string_view class_name, const ModuleFields& modules,
                                       const CodeRegistry& registry);

// Resolves one class by name: its modules with their fields, or the resolution's error text.
using ClassResolver = std::function<Result<ModuleFields>(std::string_view class_name)>;

// A new catalogue from the content's scene-object classes (given in name order): each is resolved,
// a resolution error is appended to `problems` and the class left out.
ItemCatalogue build_item_catalogue(std::span<const std::string> scene_object_classes,
                                   const ClassResolver& resolve, const CodeRegistry& registry,
                                   std::vector<std::string>& problems);

// The catalogue of the content's classes: every class whose kind is SceneObject, in name order,
// resolved against the module catalogue.
ItemCatalogue build_item_catalogue(const ContentIndex& content, const CodeRegistry& registry,
                                   const ModuleCatalogue& modules, std::vector<std::string>& problems);

}  // namespace world
}  // namespace korvale
