#pragma once
// Wielding: an actor wields the stack in its inventory's wield slot (`Inventory::wielded`). The
// item's held mesh is drawn where the wielder's module wields it, and the item's class is handed to
// the wielder's modules each tick.
//
// Each actor remembers the item whose held mesh it last loaded (`Actor::wielded_item`) and that
// mesh's slot in the world's mesh cache (`Actor::held_mesh`). Bringing them up to date loads a mesh
// only when the wielded item's name changes, so swapping the wielded stack for another stack of the
// same item loads nothing again.

#include "game/world/actor.h"
#include "game/world/item_catalogue.h"
#include "game/world/world_object.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace korvale::items {

// Loads a mesh into the world's mesh cache (variant 0 here); see `world::MeshLoader`.
using MeshLoader = world::MeshLoader;

// For every actor in list order: the item it wields now; when that differs from the remembered one,
// loads the new item's held mesh (remembering the item and the slot, even when the load failed) or,
// for no item or an item without a class or held mesh, forgets the wielded item. Each load problem
// becomes a line "wielding {item}: {problem}" in `messages`, for the caller to print.
void update_wielded_meshes(std::vector<Actor>& actors, const ItemCatalogue& catalogue,
                           const MeshLoader& load_mesh, std::vector<std::string>& messages);

}  // namespace korvale::items
