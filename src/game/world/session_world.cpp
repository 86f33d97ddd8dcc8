// The host's world of a local game, made from the client's loaded world.

#include "game/world/world.h"

namespace korvale::world {

World build_session_world(const World& source) {
    World made = World::make(source.content, source.map_path, source.map, source.ground, source.mesh_cache);
    made.registry = source.registry;
    made.module_catalogue = source.module_catalogue;

    const std::size_t map_objects = std::min<std::size_t>(source.objects.size(), source.first_runtime_object);
    made.objects.assign(source.objects.begin(),
                        source.objects.begin() + static_cast<std::ptrdiff_t>(map_objects));
    made.first_runtime_object = source.first_runtime_object;
    made.solids = source.solids;
    made.solid_grid = source.solid_grid;
    made.markers = source.markers;
    made.item_catalogue = source.item_catalogue;
    made.timings = source.timings;  // the host's phase times go on from the client's
    return made;
}

}  // namespace korvale::world
