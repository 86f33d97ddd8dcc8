// Making an actor for a world object.

#include "code/class_modules.h"
#include "code/content_host.h"
#include "code/registry.h"
#include "game/world/actor.h"
#include "game/world/world_object.h"

namespace korvale {

namespace {

// The world's content host with the factories' warnings collected into the caller's problem list.
class CollectingHost final : public ContentHost {
public:
    // Keeps references only, so the inner host and the problem list must both outlive this object.
    // from_world_object creates it on its stack and uses it only within that call.
    CollectingHost(ContentHost& inner, std::vector<std::string>& problems)
        : inner_(inner), problems_(problems) {}

    std::uint32_t mesh_slot(std::string_view name) override { return inner_.mesh_slot(name); }
    std::optional<MeshSkeleton> mesh_skeleton(std::string_view name) override {
        return inner_.mesh_skeleton(name);
    }
    std::uint32_t mesh_slot_with(std::string_view name, const MeshData& mesh) override {
        return inner_.mesh_slot_with(name, mesh);
    }
    std::shared_ptr<const TriangleTree> mesh_collision(std::string_view name) override {
        return inner_.mesh_collision(name);
    }
    std::shared_ptr<const Tire> tire(std::string_view name) const override { return inner_.tire(name); }
    std::shared_ptr<const AnimGraphAsset> animation_graph(std::string_view name) const override {
        return inner_.animation_graph(name);
    }
    std::shared_ptr<const ParticleEffect> particle_effect(std::string_view name) const override {
        return inner_.particle_effect(name);
    }
    // The one call that isn't forwarded: the text is appended to the caller's list and the inner
    // host never receives it.
    void warn(std::string text) override { problems_.push_back(std::move(text)); }

private:
    ContentHost& inner_;
    std::vector<std::string>& problems_;
};

}  // namespace

// Gathers the object's module specs, draws modules from ClassModules until it runs out, then
// attaches a player driver if one applies. Warnings raised through the collecting host are
// appended to problems, so entries already there stay.
Actor Actor::from_world_object(const WorldObject& object, std::uint32_t object_index,
                               std::string_view map_object_name, const Transform& placement,
                               bool is_players_object, std::uint32_t player_id, const grid::Ground* ground,
                               ContentHost& host, const CodeRegistry& registry,
                               std::vector<std::string>& problems, const std::vector<Solid>* solids,
                               const grid::SolidGrid* solid_grid) {
    Actor actor;
    actor.object = object_index;

    ModuleFields specs;
    // When two specs share a name, the later one replaces the earlier one's fields.
    for (const ModuleSpec& spec : object.module_specs) specs.insert_or_assign(spec.name, spec.fields);
    CollectingHost collecting(host, problems);
    ClassModules modules(specs, placement, ground, map_object_name, object.class_name, collecting, registry,
                         solids, solid_grid);
    // Only an empty optional ends the loop. A result holding a null module is skipped and the next
    // one is still asked for.
    while (std::optional<ActorModule> made = modules.next()) {
        if (made->module)
            actor.modules.push_back(std::move(*made));  // a factory that made nothing adds nothing
    }

    // Both conditions must hold: a player controller on an object that isn't this player's leaves
    // the driver at its default, and so does an AI controller, whose driver World::ai_driver_for
    // makes.
    if (const auto* player = std::get_if<driver_spec::PlayerController>(&object.driver)) {
        if (is_players_object) {
            actor.driver = PlayerDriver{
                .controller = player->controller, .bindings = player->bindings, .player_id = player_id};
        }
    }
    return actor;
}

}  // namespace korvale
