// Players' pending input: merged between steps, taken at the start of each, and the respawn; the
// step's controls of every actor.

#include "game/world/step_local.h"

#include <variant>

namespace korvale {

namespace step {

// Values that are held from step to step, such as the brake, pass through untouched, so the result
// can be applied again in a later step without repeating a press.
Controls without_one_shots(Controls controls) {
    controls.pressed = 0;
    controls.sit = controls.interact = controls.hitch = controls.seat = controls.take = 0;
    controls.cycle = 0;
    controls.shout.reset();
    return controls;
}

Controls empty_controls() {
    return Controls{};
}

Controls braking_controls() {
    Controls controls;
    controls.brake = 1.0f;
    return controls;
}

namespace {

// Held controls alone do not count: an input that only steers or brakes gives false, while a
// respawn, an item request or a one-shot gives true.
bool holds_anything(const PendingInput& input) {
    return input.respawn || !input.item_requests.empty() || (input.controls && input.controls->has_one_shot());
}

}  // namespace

void take_pending_inputs(World& world) {
    world.taken_inputs.clear();
    for (auto& [id, player] : world.players) {
        PendingInput& pending = player.pending_input;
        // The copy must come before the clearing below, or this step would lose its requests,
        // presses and respawn.
        world.taken_inputs.emplace(id, pending);
        pending.item_requests.clear();
        // The held part stays pending, so a player whose next input has not arrived by the
        // following step keeps steering as before, but a press acts once.
        if (pending.controls) pending.controls = without_one_shots(*pending.controls);
        pending.respawn = false;
    }
    if (world.is_copy()) {
        for (const auto& [id, input] : world.taken_inputs) {
            if (!holds_anything(input)) continue;
            PendingInput out;
            out.item_requests = input.item_requests;
            // Controls holding only held values are left out, so an entry queued for an item
            // request may carry no controls.
            if (input.controls && input.controls->has_one_shot()) out.controls = input.controls;
            out.respawn = input.respawn;
            world.copy_part.pending_out.push_back(std::move(out));
        }
        return;
    }
    for (const auto& [id, input] : world.taken_inputs) {
        if (input.respawn) world.respawn_player(id);
    }
}

void build_controls(World& world, bool housekeeping) {
    // Moving the list out and back reuses its storage. One entry is pushed per actor, sleeping
    // ones included, because the module ticks look controls up by actor index.
    std::vector<Controls> list = std::move(world.step_controls);
    list.clear();
    const std::vector<Actor>& actors = world.actors.actors();
    list.reserve(actors.size());
    for (const Actor& actor : actors) {
        // The order of the cases matters: a player's actor keeps its input even when asleep, and
        // on a copy a sleeping AI keeps its held controls instead of braking.
        if (const PlayerDriver* player = std::get_if<PlayerDriver>(&actor.driver)) {
            const auto taken = world.taken_inputs.find(player->player_id);
            list.push_back(taken != world.taken_inputs.end() && taken->second.controls ? *taken->second.controls
                                                                                      : empty_controls());
        } else if (world.is_copy() && !std::holds_alternative<std::monostate>(actor.driver)) {
            list.push_back(without_one_shots(actor.controls));
        } else if (std::holds_alternative<std::monostate>(actor.driver) || actor.asleep) {
            list.push_back(braking_controls());
        } else {
            // An AI: its press acts in the step of its drive only, whatever the step rate.
            list.push_back(housekeeping ? actor.controls : without_one_shots(actor.controls));
        }
    }
    world.step_controls = std::move(list);
}

}  // namespace step

void World::respawn_player(std::uint32_t player_id) {
    Player* record = player(player_id);
    if (record == nullptr) return;
    const ActorHandle handle = record->actor;
    // An unknown player or a stale handle leaves everything as it was, the aim included.
    if (!handle.is_valid(actors)) return;
    const Vec3 position = record->respawn_position;
    const float yaw = record->respawn_yaw;

    Actor* actor = actors.get(handle);
    if (actor->seat) {
        const SeatState seat = *actor->seat;
        if (seat.seat_index == 0 && seat.ride_stage == ride_stage::seated) {
            if (Actor* vehicle = actors.get(seat.vehicle); vehicle != nullptr) {
                // A fully seated driver's control sits on the vehicle, so it moves back to the
                // actor. The vehicle is left without a driver, which build_controls answers with
                // braking controls.
                actor->driver = std::move(vehicle->driver);
                vehicle->driver = std::monostate{};
            }
        }
        unseat(handle.index);
        // Looked up again, so the code below does not rely on a pointer obtained before unseat.
        actor = actors.get(handle);
    }
    let_go(handle.index);
    actor->held_item.reset();
    actor->held_out.clear();
    actor->last_hit.reset();
    actor->threats.clear();
    for (ActorModule& module : actor->modules) {
        module.module->respawn_reset();
        module.module->place_at(position, yaw);
    }

    PlayerAim& aim = record->aim;
    // These two values outlive the reset, so they are saved before the assignment wipes them.
    const float aim_time = aim.aim_time;
    const float look_activity = aim.look_activity;
    aim = PlayerAim{};
    aim.direction = Vec3(0.0f);
    aim.aim_time = aim_time;
    aim.look_activity = look_activity;
}

namespace play {

// Held values come from the newest call, while earlier presses survive until a step takes them:
// pending bits 01 merged with new bits 10 give 11.
void merge_controls(std::map<std::uint32_t, Player>& players, std::uint32_t player_id, const Controls& controls,
                    bool respawn) {
    const auto found = players.find(player_id);
    if (found == players.end()) return;
    PendingInput& pending = found->second.pending_input;
    Controls merged = controls;
    if (pending.controls) {
        const Controls& was = *pending.controls;
        merged.pressed |= was.pressed;
        merged.sit |= was.sit;
        merged.interact |= was.interact;
        merged.hitch |= was.hitch;
        merged.seat |= was.seat;
        merged.take |= was.take;
        // Cycles do not add up: pending 1 then 2 gives 2, and pending 1 then 0 keeps 1.
        if (merged.cycle == 0) merged.cycle = was.cycle;
    }
    pending.controls = merged;
    pending.respawn = pending.respawn || respawn;
}

// Requests are appended, not merged, so duplicates and their order are kept; one for an unknown
// player is dropped.
void queue_action(std::map<std::uint32_t, Player>& players, std::uint32_t player_id, PlayerAction action) {
    const auto found = players.find(player_id);
    if (found == players.end()) return;
    found->second.pending_input.item_requests.push_back(std::move(action));
}

}  // namespace play

}  // namespace korvale
