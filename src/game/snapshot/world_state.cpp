#include "game/snapshot/world_state.h"

#include "code/values.h"
#include "game/world/world.h"
#include "grid/ground.h"
#include "net_state/net_writer.h"

#include <algorithm>
#include <cassert>

namespace korvale {

MotionState MotionState::extrapolate(const MotionState& state, float t, const grid::Ground* ground) {
    return extrapolate(state, t, [ground](float x, float z) {
        return ground ? world::ground_height(*ground, x, z) : no_ground_height;
    });
}

namespace snapshot {

std::vector<net_state::NetId> net_id_table(const World& world) {
    const std::vector<Actor>& actors = world.actors.actors();
    std::vector<net_state::NetId> table(actors.size(), net_state::no_net_id);
    for (std::size_t i = 0; i < actors.size(); ++i) {
        const Actor& a = actors[i];
        if (!a.gone && a.object < world.objects.size()) table[i] = world.objects[a.object].net_id;
    }
    return table;
}

std::vector<std::uint32_t> carried_objects(const World& world) {
    std::vector<std::uint32_t> carried;
    for (const Actor& a : world.actors.actors())
        if (!a.gone && a.carried) carried.push_back(a.carried->object);
    std::sort(carried.begin(), carried.end());
    carried.erase(std::unique(carried.begin(), carried.end()), carried.end());
    return carried;
}

std::vector<ActorHandle> driven_group(const World& world, std::uint32_t player_id) {
    std::vector<ActorHandle> group;
    const std::optional<ActorHandle> driven = World::find_player_actor(world.actors, player_id);
    if (!driven) return group;
    const Actor* actor = world.actors.get(*driven);
    if (actor == nullptr || actor->seat) return group;
    group.push_back(*driven);
    const std::vector<Actor>& actors = world.actors.actors();
    while (true) {
        const ActorHandle last = group.back();
        const auto next = std::find_if(actors.begin(), actors.end(), [&](const Actor& a) {
            const ActorHandle handle{a.index, a.generation};
            return !a.gone && a.towed_by == last &&
                   std::find(group.begin(), group.end(), handle) == group.end();
        });
        if (next == actors.end()) return group;
        group.push_back(ActorHandle{next->index, next->generation});
    }
}

std::vector<MoverState> collect_mover_states(const World& world,
                                             std::span<const std::uint32_t> actor_indexes) {
    const std::vector<net_state::NetId> table = net_id_table(world);
    const std::vector<Actor>& actors = world.actors.actors();
    std::vector<MoverState> states;
    for (const std::uint32_t index : actor_indexes) {
        if (index >= actors.size() || actors[index].gone) continue;
        const ModuleList& modules = actors[index].modules;
        for (std::size_t m = 0; m < modules.size() && m <= 0xFF; ++m) {
            if (!modules[m].module || !modules[m].module->moves_object()) continue;
            net_state::NetWriter w = net_state::NetWriter::with_id_table(table);
            modules[m].module->write_mover_state(w);
            states.push_back(MoverState{
                .id = table[index], .module = static_cast<std::uint8_t>(m), .bytes = w.take_bytes()});
        }
    }
    return states;
}

void write_mover_states(std::span<const MoverState> states, net_state::NetWriter& writer) {
    protocol::write_mover_states(states, writer);
}

std::pair<std::uint8_t, std::vector<std::uint8_t>> module_state(const World& world, std::uint32_t actor_index,
                                                                std::uint8_t module_index) {
    const std::vector<Actor>& actors = world.actors.actors();
    if (actor_index >= actors.size() || module_index >= actors[actor_index].modules.size())
        return {module_index, {}};
    const ActorModule& module = actors[actor_index].modules[module_index];
    if (!module.module) return {module_index, {}};
    net_state::NetWriter w = net_state::NetWriter::with_id_table(net_id_table(world));
    module.module->write_state(w);
    return {module_index, w.take_bytes()};
}

std::vector<std::uint8_t> describe_object(const World& world, std::size_t object_index,
                                          std::span<const std::uint32_t> carried) {
    assert(object_index < world.objects.size());  // the host names its own objects
    const WorldObject& object = world.objects[object_index];
    const bool is_carried = std::binary_search(carried.begin(), carried.end(), object_index);
    return write_description(ObjectDescription{.gone = object.gone,
                                               .carried = is_carried,
                                               .item_count = object.item_stack ? object.item_stack->count : 0,
                                               .placement = object.placement});
}

namespace {

net_state::NetId table_id(const std::vector<net_state::NetId>& table, std::uint32_t actor_index) {
    return actor_index < table.size() ? table[actor_index] : net_state::no_net_id;
}

ActorState actor_state(const World& world, const std::vector<net_state::NetId>& table, const Actor& actor) {
    ActorState state;
    state.modules.reserve(actor.modules.size());
    for (const ActorModule& module : actor.modules) {
        net_state::NetWriter w = net_state::NetWriter::with_id_table(table);
        if (module.module) module.module->write_state(w);
        state.modules.push_back(w.take_bytes());
    }
    state.controls = actor.controls;
    state.wielded = actor.wielded_item;
    if (actor.carried) {
        const std::uint32_t object = actor.carried->object;
        state.carrying =
            std::pair{object < world.objects.size() ? world.objects[object].net_id : net_state::no_net_id,
                      actor.carried->offset};
    }
    if (actor.seat) {
        state.seat = ActorState::Seat{.vehicle = table_id(table, actor.seat->vehicle.index),
                                      .seat = static_cast<std::uint8_t>(actor.seat->seat_index),
                                      .time = actor.seat->timer,
                                      .pose_kind = actor.seat->ride_stage};
    }
    if (actor.towed_by) state.towed = table_id(table, actor.towed_by->index);
    return state;
}

}  // namespace

ActorState actor_state(const World& world, std::uint32_t actor_index) {
    assert(actor_index < world.actors.actors().size());
    return actor_state(world, net_id_table(world), world.actors.actors()[actor_index]);
}

SnapshotTable entity_table(const World& world) {
    const std::vector<net_state::NetId> table = net_id_table(world);
    SnapshotTable entities;
    std::vector<bool> has_actor(world.objects.size(), false);
    for (const Actor& actor : world.actors.actors()) {
        if (actor.gone || actor.object >= world.objects.size()) continue;
        has_actor[actor.object] = true;
        const WorldObject& object = world.objects[actor.object];
        if (object.net_id == net_state::no_net_id) continue;
        entities[object.net_id] = EntityState{.class_name = object.class_name,
                                              .bytes = write_actor_state(actor_state(world, table, actor))};
    }
    const std::vector<std::uint32_t> carried = carried_objects(world);
    for (std::size_t i = 0; i < world.objects.size(); ++i) {
        const WorldObject& object = world.objects[i];
        if (has_actor[i] || object.net_id == net_state::no_net_id || !world.object_differs_from_map(i))
            continue;
        entities[object.net_id] =
            EntityState{.class_name = object.class_name, .bytes = describe_object(world, i, carried)};
    }
    net_state::NetWriter values;
    write_values(world_values(world.shared_values), values);
    entities[world_values_net_id] = EntityState{.class_name = {}, .bytes = values.take_bytes()};
    return entities;
}

WorldValues world_values(const SharedValues& shared) {
    WorldValues v{
        .clock = shared.clock, .wind_heading = shared.wind_heading, .wind_speed = shared.wind_speed};
    v.values.assign(shared.values.begin(), shared.values.end());  // the map keeps name order
    return v;
}

}  // namespace snapshot
}  // namespace korvale
