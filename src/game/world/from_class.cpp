// World objects from a map object and its resolved class, with the world's content.

#include "assets/class_asset.h"
#include "assets/map_asset.h"
#include "assets/module_catalogue.h"
#include "behaviour_tree/behaviour_tree.h"
#include "code/registry.h"
#include "game/world/driver.h"
#include "game/world/tree_check.h"
#include "game/world/world.h"
#include "mesh_asset/mesh_asset.h"

namespace korvale {

namespace {

// What the mesh cache reads of the world's content.
class IndexMeshes final : public MeshContent {
public:
    // Keeps a reference only, so the content must outlive this object. `load_mesh` makes one for
    // the length of a single call.
    explicit IndexMeshes(const ContentIndex& content) : content_(content) {}
    mesh_asset::MeshSource find_mesh(std::string_view name) const override {
        return mesh_asset::find_mesh_source(content_, name);
    }

private:
    const ContentIndex& content_;
};

// The driver's look-ups in the world's content. A behaviour tree the content holds is checked node
// by node against the registry.
DriverLookup content_lookup(const ContentIndex& content, const ModuleCatalogue& catalogue,
                            const CodeRegistry& registry) {
    // The lambdas capture by reference, and what they refer to are the caller's objects, not
    // locals of this function. The result may therefore be returned, but must not outlive the
    // content, the catalogue or the registry.
    return DriverLookup{
        .class_native = [&](std::string_view name) { return assets::class_native(content.classes, name); },
        .resolve = [&](std::string_view name) -> Result<ModuleFields> {
            Result<ResolvedClass> resolved = assets::resolve_class(content.classes, name, catalogue);
            if (!resolved) return resolved.take_error();
            return resolved->values();
        },
        .module_field_names = [&](std::string_view module) -> std::optional<std::vector<std::string>> {
            // An unknown module gives no list, not an empty one; in both cases `driver_spec`
            // refuses the map object's fields for it.
            const ModuleSchema* schema = catalogue.find(module);
            if (schema == nullptr) return std::nullopt;
            std::vector<std::string> names;
            for (const ParamSpec& field : schema->fields) names.emplace_back(field.name);
            return names;
        },
        .check_tree = [&](std::string_view tree) -> std::optional<std::vector<std::string>> {
            const auto found = content.behaviour_trees.find(tree);
            if (found == content.behaviour_trees.end()) return std::nullopt;
            std::vector<std::string> problems;
            // An entry that holds no tree still counts as found: its root isn't touched and the
            // problem list comes back empty.
            if (found->second) behaviour_tree::check_tree_node(found->second->root, registry, problems);
            return problems;
        },
    };
}

}  // namespace

std::uint32_t World::load_mesh(std::string_view name, std::uint32_t variant,
                               std::vector<std::string>& problems) {
    // The temporary `IndexMeshes` lives until the call returns, so it serves this load only.
    return mesh_cache.get_or_load(IndexMeshes(content), name, variant, problems);
}

// Fills in the shared registry and module catalogue. The overload below takes them as arguments,
// which lets a caller build an object against others.
WorldObject WorldObject::from_class(World& world, const MapObject& object, const ResolvedClass& resolved,
                                    std::vector<Solid>& solids, std::vector<std::string>& problems) {
    return from_class(world, object, resolved, solids, problems, code::registry(),
                      ModuleCatalogue::instance());
}

// Builds in three steps that share one set of resolved values: the object from its modules, then
// its driver, then mesh and collider, which need the object already built. Problems from the
// driver and mesh steps gather in `problems`, and an object is returned whatever they report.
WorldObject WorldObject::from_class(World& world, const MapObject& object, const ResolvedClass& resolved,
                                    std::vector<Solid>& solids, std::vector<std::string>& problems,
                                    const CodeRegistry& registry, const ModuleCatalogue& catalogue) {
    const ModuleFields modules = resolved.values();
    // `item_catalogue` is dereferenced here, so the world must have its catalogue before any
    // object is built.
    WorldObject built = world::object_from_modules(object.name, object.class_name, object.transform, modules,
                                                   *world.item_catalogue, registry);
    built.driver = world::driver_spec(object.name, modules, object.driver_fields,
                                      content_lookup(world.content, catalogue, registry), registry, problems);
    // Ties loading to this world: `load_mesh` goes through the same `mesh_cache` that is handed
    // over beside the loader, so a mesh loaded by one can be found through the other.
    const world::MeshLoader load = [&](std::string_view mesh, std::uint32_t variant,
                                       std::vector<std::string>& load_problems) {
        return world.load_mesh(mesh, variant, load_problems);
    };
    world::attach_mesh_and_collider(built, modules, object.transform, load, world.mesh_cache, solids,
                                    problems);
    return built;
}

}  // namespace korvale
