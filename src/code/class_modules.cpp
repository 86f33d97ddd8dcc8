/*
 * Makes one pass over an object's module specs: the constructor puts a cursor on the first spec,
 * and each call of next() goes on from where the last one stopped, so a second pass needs a new
 * object.
 */
#include "code/class_modules.h"

#include "code/factory_context.h"
#include "code/registry.h"

namespace korvale {

ClassModules::ClassModules(const ModuleFields& specs, const Transform& placement, const grid::Ground* ground,
                           std::string_view object_name, std::string_view class_name, ContentHost& host,
                           const CodeRegistry& registry, const std::vector<Solid>* solids,
                           const grid::SolidGrid* solid_grid)
    : at_(specs.begin()),
      end_(specs.end()),
      placement_(placement),
      ground_(ground),
      object_name_(object_name),
      class_name_(class_name),
      host_(host),
      registry_(registry),
      solids_(solids),
      solid_grid_(solid_grid) {}

std::optional<ActorModule> ClassModules::next() {
    while (at_ != end_) {
        // The cursor moves on before the checks below, so a skipped name is not looked at again.
        const auto& [name, fields] = *at_++;
        const ModuleEntry* entry = registry_.find_module(name);
        if (entry == nullptr || entry->entry == nullptr) continue;
        FactoryContext ctx(fields, ground_, object_name_, class_name_, host_, placement_);
        // The context starts with both pointers null, so they must be set before the factory runs.
        ctx.solids = solids_;
        ctx.solid_grid = solid_grid_;
        return ActorModule{.name = name, .module = entry->entry(ctx)};
    }
    return std::nullopt;
}

}  // namespace korvale
