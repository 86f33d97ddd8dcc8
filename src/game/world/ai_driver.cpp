// AI drivers: made from an AI controller's class, at map start, for spawns and by the scene's
// refresh.

#include "game/world/world.h"

#include "behaviour_tree/bt_runner.h"
#include "code/registry.h"

namespace korvale {

namespace {

constexpr std::string_view tree_kind = "BehaviourTree";

}  // namespace

namespace behaviour_tree {

// Yields null for any other kind and for a name not in the map. A missing or non-text field is
// looked up as an empty name, not treated as an error.
std::shared_ptr<const BehaviourTreeAsset> tree_of_driver(
    std::string_view kind, const FieldValues& fields,
    const std::map<std::string, std::shared_ptr<const BehaviourTreeAsset>, std::less<>>& trees) {
    if (kind != tree_kind) return nullptr;
    const PropValue* field = fields.find_value("tree");
    const std::string name = field != nullptr && field->is_text() ? field->as_text() : std::string();
    const auto found = trees.find(name);
    return found != trees.end() ? found->second : nullptr;
}

}  // namespace behaviour_tree

// A tree found for the kind takes precedence; otherwise the registry is asked for the kind, even
// when it is the tree kind with an unknown tree. If neither gives a behaviour the pointer stays
// null, and drive_ai then applies braking controls.
AiDriver AiDriver::make(std::string name, std::string kind, FieldValues fields,
                        const std::map<std::string, std::shared_ptr<const BehaviourTreeAsset>, std::less<>>& trees,
                        std::uint32_t seed, const CodeRegistry& registry) {
    AiDriver driver;
    driver.tree = behaviour_tree::tree_of_driver(kind, fields, trees);
    if (driver.tree) {
        driver.behaviour = std::make_unique<BtRunner>(*driver.tree, registry, seed);
    } else {
        if (const AiBehaviourEntry* entry = registry.find_ai_behaviour(kind); entry != nullptr && entry->entry != nullptr)
            driver.behaviour = entry->entry();
    }
    // Moved only now, because the lookups above still read kind and fields.
    driver.name = std::move(name);
    driver.kind = std::move(kind);
    driver.fields = std::move(fields);
    return driver;
}

// Gives nothing for an index past the object list or an object without an AI controller. The
// spec's controller becomes the driver's name and its behaviour the kind that selects the code.
std::optional<AiDriver> World::ai_driver_for(std::uint32_t object_index) const {
    if (object_index >= objects.size()) return std::nullopt;
    const auto* spec = std::get_if<driver_spec::AiController>(&objects[object_index].driver);
    if (spec == nullptr) return std::nullopt;
    return AiDriver::make(spec->controller, spec->behaviour, spec->fields, content.behaviour_trees,
                          Actor::ai_seed(object_index), code_registry());
}

}  // namespace korvale
