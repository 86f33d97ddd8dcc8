#include "game/watch/watch.h"

#include "code/module_runtime.h"
#include "code/outputs.h"
#include "game/snapshot/world_state.h"
#include "game/watch/watch_local.h"
#include "net_state/net_reader.h"
#include "net_state/net_writer.h"
#include "net_state/state_error.h"
#include "protocol/client_message.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <utility>

namespace korvale {

namespace {

constexpr double link_silence_limit = 3.0;  // seconds, while joined

void merge_module_states(ClientConnection& connection, ServerMessage::ModuleStates states) {
    auto& pending = connection.pending_module_states;
    auto entry = std::find_if(pending.begin(), pending.end(),
                              [&](const PendingModuleStates& p) { return p.id == states.id; });
    if (entry == pending.end()) {
        pending.push_back(PendingModuleStates{states.id, std::move(states.states)});
    } else {
        auto& list = entry->states;
        for (const auto& state : states.states) {
            const auto index = state.first;
            std::erase_if(list, [&](const auto& kept) { return kept.first == index; });
        }
        for (auto& state : states.states)
            list.push_back(std::move(state));
    }
    // A host cannot grow the list without bound: the oldest entries go first.
    if (pending.size() > max_pending_module_states)
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(pending.size() -
                                                                                     max_pending_module_states));
}

void apply_inventory_view(Actor& actor, InventoryUpdate view, const ItemCatalogue& catalogue) {
    if (view.equipment) {
        Inventory inventory;
        inventory.wield_slot = std::move(view.equipment->wield_slot);
        for (auto& [name, stack] : view.equipment->slots)
            inventory.slots.push_back(InventorySlot{.name = std::move(name), .stack = std::move(stack)});
        actor.inventory = std::move(inventory);
    } else {
        actor.inventory.reset();
    }
    actor.held_out.clear();
    for (HeldOutView& held : view.held_out)
        actor.held_out.push_back(HeldOutItem{.item = std::move(held.item),
                                             .path = std::move(held.slot_path),
                                             .hold_screen = std::move(held.screen),
                                             .hands = held.hands});
    if (actor.held_item && view.looks_through && actor.held_item->path == *view.looks_through)
        return;
    actor.held_item.reset();
    if (!view.looks_through || !actor.inventory)
        return;
    const ItemStack* stack = Inventory::stack_at(actor.inventory->slots, catalogue, *view.looks_through);
    if (!stack)
        return;
    if (const ItemClass* item = catalogue.find_item(stack->item))
        actor.held_item = HeldItem::from_item(*item, *view.looks_through);
}

}  // namespace

void Watch::apply_message(ClientConnection& connection, World& world, ServerMessage message) {
    std::visit(
        [&](auto& body) {
            using T = std::decay_t<decltype(body)>;
            if constexpr (std::is_same_v<T, ServerMessage::Welcome>) {
                connection.phase = phase::Joined{body.player};
                connection.token = body.token;
            } else if constexpr (std::is_same_v<T, ServerMessage::Refused>) {
                connection.phase = phase::Ended{body.refusal.text()};
            } else if constexpr (std::is_same_v<T, ServerMessage::Mirror>) {
                // Kept by `update` as the batch's newest byte snapshot.
            } else if constexpr (std::is_same_v<T, ServerMessage::SentAway>) {
                connection.phase = phase::Ended{fmt::format("The server sent you away: {}", body.reason)};
            } else if constexpr (std::is_same_v<T, ServerMessage::MoverStates>) {
                if (body.number > connection.mover_states_number) {
                    const auto group = snapshot::driven_group(world, 0);
                    (void)snapshot::apply_mover_states(world, group, body.states);
                    connection.mover_states_number = body.number;
                }
            } else if constexpr (std::is_same_v<T, InventoryUpdate>) {
                connection.inventory_view = std::move(body);
            } else if constexpr (std::is_same_v<T, ServerMessage::ModuleStates>) {
                merge_module_states(connection, std::move(body));
            } else if constexpr (std::is_same_v<T, ServerMessage::Enters>) {
                auto state = snapshot::read_description(body.description);
                if (!state)
                    return;
                const auto tracked = connection.tracked_objects.find(body.id);
                const auto [applied, index] = apply_object_state(
                    world, body.id, body.class_name, *state,
                    tracked == connection.tracked_objects.end() ? std::nullopt
                                                                : std::optional<std::uint32_t>(tracked->second));
                if (applied && body.id >= net_state::first_spawned_net_id)
                    connection.tracked_objects[body.id] = index;
            } else if constexpr (std::is_same_v<T, ServerMessage::Gone>) {
                const auto tracked = connection.tracked_objects.find(body.id);
                if (tracked != connection.tracked_objects.end()) {
                    if (tracked->second < world.objects.size())
                        world.objects[tracked->second].gone = true;
                    connection.tracked_objects.erase(tracked);
                }
            } else if constexpr (std::is_same_v<T, ServerMessage::Name>) {
                world.names[body.id] = std::move(body.name);
            } else if constexpr (std::is_same_v<T, PartyView>) {
                connection.party = std::move(body);
            } else if constexpr (std::is_same_v<T, ServerMessage::Handoff>) {
                connection.phase = phase::Moving{std::move(body.pass), std::move(body.text)};
            } else if constexpr (std::is_same_v<T, QuestJournal>) {
                connection.quest_journal = std::move(body);
            } else if constexpr (std::is_same_v<T, std::vector<QuestMarker>>) {
                connection.quest_marks = std::move(body);
            } else if constexpr (std::is_same_v<T, ServerMessage::Delay>) {
                if (!connection.local)
                    connection.delay_target = std::clamp(body.seconds, 0.0f, 0.5f);
            } else if constexpr (std::is_same_v<T, ServerMessage::Chat>) {
                connection.chat_log.push_back(std::move(body));
                while (connection.chat_log.size() > max_chat_lines)
                    connection.chat_log.pop_front();
            } else if constexpr (std::is_same_v<T, Happening>) {
                push_happening(world, body);
            } else if constexpr (std::is_same_v<T, ServerMessage::Snapshot>) {
                // A local host sends byte snapshots; a bit snapshot counts only once joined.
                if (connection.joined() && !connection.local)
                    apply_snapshot(connection, world, body.snapshot);
            }
        },
        message.body);
}

void Watch::update(ClientConnection& connection, World& world, float dt, std::uint32_t step_rate) {
    // The batch, each message decoded to its last byte or dropped.
    std::optional<Bytes> newest_mirror;
    if (connection.transport) {
        for (Bytes& bytes : connection.transport->receive()) {
            auto message = ServerMessage::decode(bytes);
            if (!message)
                continue;
            if (auto* mirror = std::get_if<ServerMessage::Mirror>(&message->body)) {
                newest_mirror = std::move(mirror->snapshot);
                continue;
            }
            apply_message(connection, world, std::move(*message));
        }
    }

    // The link check.
    const bool open = connection.transport && connection.transport->is_open();
    const bool silent =
        connection.joined() && connection.transport &&
        std::chrono::duration<double>(connection.transport->silence()).count() > link_silence_limit;
    if ((silent || !open) &&
        (connection.joined() || std::holds_alternative<phase::Connecting>(connection.phase))) {
        connection.phase = phase::Ended{connection.transport ? connection.transport->failure_text()
                                                             : std::string("The connection to the server was lost.")};
        connection.lost = true;
    }

    // The entity states of bit snapshots, then the held full module states (network only).
    if (!connection.local) {
        apply_states(connection, world);
        apply_pending_module_states(connection, world);
    }

    // The host's view of the own actor's items.
    if (connection.own_actor && connection.inventory_view) {
        InventoryUpdate view = std::move(*connection.inventory_view);
        connection.inventory_view.reset();
        if (Actor* own = world.actors.get(*connection.own_actor))
            apply_inventory_view(*own, std::move(view), *world.item_catalogue);
    }

    // The byte snapshot read in a frame in which the world steps, or while there is no own actor.
    const float step = 1.0f / static_cast<float>(std::clamp<std::uint32_t>(step_rate, 30, 1000));
    const bool will_step = world.step_accumulator + dt >= step;
    if ((will_step || !connection.own_actor) && connection.pending_byte_snapshot)
        (void)read_byte_snapshot(connection, world);
    // A byte snapshot of this batch waits for a later frame.
    if (newest_mirror)
        connection.pending_byte_snapshot = std::move(newest_mirror);

    // 8 and 9.
    world.advance(dt, step_rate);
    connection.since_base += dt;
    connection.local_clock += dt;
    connection.ack_delay_ms = static_cast<std::uint8_t>(
        std::clamp(std::round((connection.local_clock - connection.local_clock_at_newest) * 1000.0), 0.0, 255.0));
    const double slice = std::clamp(connection.clock_error, -0.05 * dt, 0.05 * dt);
    connection.clock_error -= slice;
    connection.since_base += slice;
    const float most = 0.05f * dt;
    connection.delay += std::clamp(connection.delay_target - connection.delay, -most, most);

    // Other entities at the render time (network only).
    if (!connection.local)
        play_back(connection, world, dt);

    // What the client sends.
    send_moves(connection, world);
    send_requests(connection, world);
    report(connection, world, dt);
}

void Watch::apply_pending_module_states(ClientConnection& connection, World& world) {
    if (connection.pending_module_states.empty())
        return;
    std::vector<PendingModuleStates> pending = std::move(connection.pending_module_states);
    connection.pending_module_states.clear();
    const std::vector<ActorHandle> group =
        connection.own_actor ? snapshot::driven_group(world, 0) : std::vector<ActorHandle>{};
    const net_state::NetIdMap ids = snapshot::net_id_map(world);
    for (PendingModuleStates& entry : pending) {
        const std::optional<ActorHandle> handle = actor_for(connection, world, entry.id);
        Actor* actor = handle ? world.actors.get(*handle) : nullptr;
        if (!actor || !connection.seen.contains(entry.id)) {
            if (!connection.own_actor || connection.views.contains(entry.id))
                connection.pending_module_states.push_back(std::move(entry));
            continue;
        }
        const bool own = connection.own_actor && *connection.own_actor == *handle;
        const bool grouped = own || std::find(group.begin(), group.end(), *handle) != group.end();
        PendingModuleStates held{entry.id, {}};
        for (auto& [index, bytes] : entry.states) {
            if (index >= actor->modules.size() || !actor->modules[index].module)
                continue;
            ModuleRuntime& module = *actor->modules[index].module;
            if (!grouped) {
                (void)apply_module_state(module, bytes, false, ids);
            } else if (own && module.busy() != Busy::no_answer && connection.correction_hold > 0.0f) {
                held.states.emplace_back(index, std::move(bytes));
            } else if (module.moves_object()) {
                if (module.takes_state_when_driven())
                    (void)apply_module_state(module, bytes, true, ids);
            } else {
                (void)apply_module_state(module, bytes, false, ids);
            }
        }
        if (!held.states.empty())
            connection.pending_module_states.push_back(std::move(held));
    }
}

std::optional<ActorHandle> Watch::actor_for(const ClientConnection& connection, const World& world,
                                            net_state::NetId id) {
    if (const auto it = connection.spawned_actors.find(id); it != connection.spawned_actors.end())
        return it->second;
    if (id >= net_state::first_spawned_net_id) return std::nullopt;
    for (const ActorHandle handle : world.live_actor_handles()) {
        const Actor* actor = world.actors.get(handle);
        if (actor && actor->object < world.objects.size() && world.objects[actor->object].net_id == id)
            return handle;
    }
    return std::nullopt;
}

Status Watch::apply_module_state(ModuleRuntime& module, std::span<const std::uint8_t> state, bool keep_mover,
                                 const net_state::NetIdMap& ids) {
    std::optional<net_state::NetWriter> saved;
    if (keep_mover) {
        saved.emplace();
        module.write_mover_state(*saved);
    }
    net_state::NetReader reader(state, ids);
    Status read = module.read_state(reader);
    if (read.ok())
        read = net_state::check_all_read(reader);
    if (read.ok() && saved) {
        const std::vector<std::uint8_t> bytes = saved->bytes();
        net_state::NetReader back(bytes, ids);
        (void)module.read_mover_state(back);
    }
    return read;
}

namespace watch {

void send(ClientConnection& connection, const ClientMessage& message, std::uint8_t on) {
    if (connection.transport)
        connection.transport->send(on, message.encode());
}

SnapshotAck snapshot_ack(const ClientConnection& connection) {
    return SnapshotAck{.newest = connection.newest_snapshot,
                       .mask = connection.snapshot_mask,
                       .delay = connection.ack_delay_ms};
}

void take_world_values(World& world, const WorldValues& values) {
    world.shared_values.clock = values.clock;
    world.shared_values.wind_heading = values.wind_heading;
    world.shared_values.wind_speed = values.wind_speed;
    world.shared_values.values = {};
    for (const auto& [name, value] : values.values)
        world.shared_values.set_number(name, value);
}

bool joined_as(const ClientConnection& connection, net_state::NetId id) {
    const auto* joined = std::get_if<phase::Joined>(&connection.phase);
    return joined && joined->player == id;
}

std::optional<ActorHandle> spawn_actor(ClientConnection& connection, World& world, net_state::NetId id,
                                       const std::string& class_name) {
    MapObject object = MapObject::make();
    object.name = fmt::format("{} {}", class_name, id);
    object.class_name = class_name;
    const auto handle = world.spawn(object, joined_as(connection, id), 0);
    if (!handle)
        return std::nullopt;
    if (Actor* actor = world.actors.get(*handle); actor && actor->object < world.objects.size())
        world.objects[actor->object].net_id = id;
    connection.spawned_actors[id] = *handle;
    return handle;
}

void adopt_own_actor(ClientConnection& connection, World& world, ActorHandle handle) {
    const Actor* actor = world.actors.get(handle);
    if (!actor)
        return;
    const Mat4 fallback = actor->object < world.objects.size() ? world.objects[actor->object].placement : Mat4(1.0f);
    const MotionSample motion = Actor::motion(actor->modules, 1.0f, fallback);
    Player player;
    player.name = connection.player_name;
    player.actor = handle;
    player.respawn_position = motion.position;
    player.respawn_yaw = std::atan2(motion.heading.x, motion.heading.z);
    world.players[0] = std::move(player);
    connection.own_actor = handle;
    // Stray driver states of player 0 go, except the one the own actor handed to the vehicle whose
    // driver's seat it sits in: the map can seat the player's actor there from the start, before the
    // copy knows which actor is its own.
    std::optional<ActorHandle> driven;
    if (actor->seat && actor->seat->seat_index == 0 && actor->seat->ride_stage == ride_stage::seated)
        driven = actor->seat->vehicle;
    for (Actor& other : world.actors.actors()) {
        const auto* driver = std::get_if<PlayerDriver>(&other.driver);
        const ActorHandle other_handle{other.index, other.generation};
        if (driver && driver->player_id == 0 && other_handle != handle && other_handle != driven)
            other.driver = std::monostate{};
    }
}

}  // namespace watch

void push_happening(World& world, const Happening& happening) {
    const net_state::NetIdMap ids = snapshot::net_id_map(world);
    auto live_actor = [&](net_state::NetId id) -> std::optional<ActorHandle> {
        const auto found = ids.find(id);
        if (found == ids.end() || found->second >= world.actors.actors().size())
            return std::nullopt;
        const Actor& actor = world.actors.actors()[found->second];
        if (actor.gone)
            return std::nullopt;
        return ActorHandle{actor.index, actor.generation};
    };
    const std::optional<ActorHandle> target = live_actor(happening.target);
    if (!target)
        return;
    world::Happening out;
    if (const auto* event = std::get_if<Happening::Event>(&happening.body)) {
        out.what = world::ModuleEvent{.module = happening.module ? *happening.module : whole_actor_event,
                                      .event = TickEvent{.name = event->word,
                                                         .second_place = event->second,
                                                         .point = event->point,
                                                         .direction = event->direction,
                                                         .amount = event->magnitude},
                                      .actor = *target};
    } else {
        const auto& hit = std::get<Happening::Hit>(happening.body);
        const std::optional<ActorHandle> hit_actor = live_actor(hit.hit);
        out.what = world::DamageDone{
            .attacker = *target,
            .target = hit_actor ? hit_actor->index : unpushed_actor_index,
            .damage = Damage{.kind = hit.kind, .amount = hit.amount, .point = hit.point, .direction = hit.direction},
            .harm = hit.taken,
            .serial = hit.serial,
            .downed = hit.downed};
    }
    world.happenings.push_back(std::move(out));
    // The copy keeps what the world keeps: the newest.
    if (world.happenings.size() > world::kept_happenings)
        world.happenings.erase(world.happenings.begin(),
                               world.happenings.begin() +
                                   static_cast<std::ptrdiff_t>(world.happenings.size() - world::kept_happenings));
}

std::pair<bool, std::uint32_t> apply_object_state(World& world, net_state::NetId id,
                                                  const std::string& class_name,
                                                  const ObjectDescription& state,
                                                  std::optional<std::uint32_t> tracked) {
    std::uint32_t index = 0;
    if (tracked) {
        index = *tracked;
    } else if (id < world.first_runtime_object) {
        index = id;
    } else {
        // An item the host's world dropped: it lies here as this copy's own dropped item.
        if (!world.item_catalogue || !world.item_catalogue->find_item(class_name))
            return {false, 0};
        const auto [dropped, at] =
            world.drop_item(ItemStack::make(*world.item_catalogue, class_name, state.item_count), state.placement);
        if (!dropped)
            return {false, 0};
        index = static_cast<std::uint32_t>(at);
        world.objects[index].net_id = id;
    }
    if (index >= world.objects.size())
        return {false, 0};
    WorldObject& object = world.objects[index];
    if (object.class_name != class_name)
        return {false, 0};
    object.gone = state.gone;
    if (object.item_stack)
        object.item_stack->count = state.item_count == 0 ? 1 : state.item_count;
    if (!state.carried)
        object.placement = state.placement;
    return {true, index};
}

}  // namespace korvale
