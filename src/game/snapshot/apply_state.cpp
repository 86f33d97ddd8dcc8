#include "game/snapshot/apply_state.h"

#include <algorithm>

namespace korvale::snapshot {

namespace {

// A rider that gets or bails out with less than this of its clip left finishes it.
constexpr float leaving_grace = 0.5f;  // seconds

std::optional<ActorHandle> actor_of(const ActorList& actors, std::optional<net_state::NetId> id,
                                    const net_state::NetIdMap& ids) {
    if (!id)
        return std::nullopt;
    const auto found = ids.find(*id);
    if (found == ids.end() || found->second >= actors.actors().size())
        return std::nullopt;
    const Actor& actor = actors.actors()[found->second];
    if (actor.gone)
        return std::nullopt;
    return ActorHandle{actor.index, actor.generation};
}

}  // namespace

void apply_carried_and_wielded(World& world, ActorHandle handle,
                               const std::optional<std::pair<net_state::NetId, Mat4>>& carrying,
                               const std::optional<std::string>& wielded, bool own) {
    Actor* actor = world.actors.get(handle);
    if (!actor)
        return;
    actor->carried.reset();
    if (carrying) {
        if (const auto object = world.find_object(carrying->first))
            actor->carried = CarriedObject{.object = static_cast<std::uint32_t>(*object), .offset = carrying->second};
    }
    if (own || !actor->inventory)
        return;
    Inventory& inventory = *actor->inventory;
    const ItemStack* now = inventory.wielded();
    const std::optional<std::string> held = now ? std::optional<std::string>(now->item) : std::nullopt;
    if (held == wielded)
        return;
    const auto slot = std::find_if(inventory.slots.begin(), inventory.slots.end(),
                                   [&](const InventorySlot& s) { return s.name == inventory.wield_slot; });
    if (slot == inventory.slots.end() || inventory.wield_slot.empty())
        return;
    slot->stack.reset();
    if (wielded)
        slot->stack = ItemStack::make(*world.item_catalogue, *wielded, 1);
}

void apply_towed_by(ActorList& actors, ActorHandle handle, std::optional<net_state::NetId> tower,
                    const net_state::NetIdMap& ids) {
    Actor* actor = actors.get(handle);
    if (!actor)
        return;
    // What an actor tows is found from the towed actors' links, so only this link changes.
    actor->towed_by = actor_of(actors, tower, ids);
}

void move_driver_state(ActorList& actors, ActorHandle from, ActorHandle to) {
    Actor* source = actors.get(from);
    Actor* target = actors.get(to);
    if (!source || !target || from == to)
        return;
    target->driver = std::move(source->driver);
    source->driver = std::monostate{};
}

void return_driver_state(ActorList& actors, ActorHandle handle) {
    const Actor* actor = actors.get(handle);
    if (!actor || !actor->seat || actor->seat->seat_index != 0 || actor->seat->ride_stage != ride_stage::seated)
        return;
    move_driver_state(actors, actor->seat->vehicle, handle);
}

void seat_actor(World& world, ActorHandle handle, ActorHandle vehicle_handle, const ActorState::Seat& seat) {
    Actor* vehicle = world.actors.get(vehicle_handle);
    Actor* actor = world.actors.get(handle);
    if (!vehicle || !actor || handle == vehicle_handle)
        return;
    const std::vector<Seat> seats = vehicle->seats();
    if (seat.seat >= seats.size())
        return;
    actor->seat = SeatState{.seat = seats[seat.seat],
                            .vehicle = vehicle_handle,
                            .seat_index = seat.seat,
                            .timer = seat.time,
                            .holds_itself = false,
                            .ride_stage = seat.pose_kind};
    vehicle->set_seat_occupant(seat.seat, handle);
    if (seat.seat == 0 && seat.pose_kind == ride_stage::seated)
        move_driver_state(world.actors, handle, vehicle_handle);
    world.pose_rider(handle.index, handle.generation, 0.0f);
}

void apply_seat(World& world, ActorHandle handle, const std::optional<ActorState::Seat>& seat,
                const net_state::NetIdMap& ids) {
    Actor* actor = world.actors.get(handle);
    if (!actor)
        return;
    const std::optional<ActorHandle> vehicle = seat ? actor_of(world.actors, seat->vehicle, ids) : std::nullopt;

    if (!actor->seat) {
        if (vehicle && seat->pose_kind <= ride_stage::seated)
            seat_actor(world, handle, *vehicle, *seat);
        return;
    }
    const SeatState current = *actor->seat;
    if (!vehicle) {
        const bool leaving = current.ride_stage > ride_stage::seated;
        if (leaving &&
            current.seat.clip_length(current.ride_stage, current.holds_itself) - current.timer < leaving_grace)
            return;
        return_driver_state(world.actors, handle);
        world.unseat(handle.index);
        return;
    }
    if (*vehicle == current.vehicle && seat->seat == current.seat_index) {
        if (seat->pose_kind == current.ride_stage)
            return;
        if (seat->pose_kind < ride_stage::getting_out) {
            // Getting in only moves on to seated; the driver's seat then takes over the driving.
            if (current.ride_stage != ride_stage::getting_in || seat->pose_kind != ride_stage::seated)
                return;
            if (seat->seat == 0)
                move_driver_state(world.actors, handle, *vehicle);
        } else {
            if (current.ride_stage >= ride_stage::getting_out)
                return;
            return_driver_state(world.actors, handle);
        }
        actor = world.actors.get(handle);
        actor->seat->ride_stage = seat->pose_kind;
        actor->seat->timer = seat->time;
        world.pose_rider(handle.index, handle.generation, 0.0f);
        return;
    }
    return_driver_state(world.actors, handle);
    if (Actor* old = world.actors.get(current.vehicle))
        old->set_seat_occupant(current.seat_index, std::nullopt);
    world.actors.get(handle)->seat.reset();
    seat_actor(world, handle, *vehicle, *seat);
}

}  // namespace korvale::snapshot
