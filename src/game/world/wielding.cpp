// Keeping each actor's held mesh loaded.

#include "game/world/wielding.h"

#include <fmt/format.h>

namespace korvale::items {

// Compares each actor's wielded item name with the remembered one and loads a held mesh only on a
// change, passing load problems on as messages.
void update_wielded_meshes(std::vector<Actor>& actors, const ItemCatalogue& catalogue,
                           const MeshLoader& load_mesh, std::vector<std::string>& messages) {
    for (Actor& actor : actors) {
        const ItemStack* wielded = actor.inventory ? actor.inventory->wielded() : nullptr;
        const std::string* current = wielded != nullptr ? &wielded->item : nullptr;
        // Nothing wielded and nothing remembered, so there is nothing to forget.
        if (current == nullptr && !actor.wielded_item) continue;
        if (current != nullptr && actor.wielded_item && *actor.wielded_item == *current) continue;

        const ItemClass* item = current != nullptr ? catalogue.find_item(*current) : nullptr;
        if (item == nullptr || item->held_mesh.empty()) {
            // Only the name is cleared; held_mesh keeps its old slot number.
            actor.wielded_item.reset();  // looked up again on the next call
            continue;
        }
        std::vector<std::string> problems;
        actor.held_mesh = load_mesh(item->held_mesh, 0, problems);
        for (const std::string& problem : problems)
            messages.push_back(fmt::format("wielding {}: {}", *current, problem));
        // Set after a failed load too, so the load and its messages are not repeated every call.
        actor.wielded_item = *current;
    }
}

}  // namespace korvale::items
