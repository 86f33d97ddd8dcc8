#pragma once
// Test lookups of a map's actors by their objects' names, and of a module of theirs by type.

#include "game/world/world.h"

#include <string_view>

namespace korvale::named_actors {

// The first live actor whose object has exactly that name (World::actor_of_object_named), or null.
inline Actor* actor_named(World& world, std::string_view name) {
    const std::optional<ActorHandle> handle = world.actor_of_object_named(name);
    return handle ? world.actors.get(*handle) : nullptr;
}

// The actor's first module of that type, or null.
template <class Module>
Module* module_of(Actor* actor) {
    if (actor == nullptr) return nullptr;
    for (ActorModule& m : actor->modules)
        if (m.module->type_id() == Module::id) return static_cast<Module*>(m.module.get());
    return nullptr;
}

// The module of that type of the actor named so.
template <class Module>
Module* module_named(World& world, std::string_view name) {
    return module_of<Module>(actor_named(world, name));
}

}  // namespace korvale::named_actors
