// Keeping each actor's held mesh loaded.

#include "game/items/wielding.h"

#include <fmt/format.h>

#include <cstdio>

namespace korvale::items {

void update_wielded_meshes(std::vector<Actor>& actors, const ItemCatalogue& catalogue,
                           const MeshLoader& load_mesh, std::vector<std::string>& messages) {
    for (Actor& actor : actors) {
        const ItemStack* wielded = actor.inventory ? actor.inventory->wielded() : nullptr;
        const std::string* current = wielded != nullptr ? &wielded->item : nullptr;
        if (current == nullptr && !actor.wielded_item) continue;
        if (current != nullptr && actor.wielded_item && *actor.wielded_item == *current) continue;

        const ItemClass* item = current != nullptr ? catalogue.find_item(*current) : nullptr;
        if (item == nullptr || item->held_mesh.empty()) {
            actor.wielded_item.reset();  // looked up again on the next call
            continue;
        }
        std::vector<std::string> problems;
        actor.held_mesh = load_mesh(item->held_mesh, 0, problems);
        for (const std::string& problem : problems)
            messages.push_back(fmt::format("wielding {}: {}", *current, problem));
        actor.wielded_item = *current;
    }
}

void update_wielded_meshes(World& world) {
    const MeshLoader load = [&](std::string_view mesh, std::uint32_t variant,
                                std::vector<std::string>& problems) {
        return world.load_mesh(mesh, variant, problems);
    };
    std::vector<std::string> messages;
    update_wielded_meshes(world.actors.actors(), *world.item_catalogue, load, messages);
    for (const std::string& line : messages) std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace korvale::items
