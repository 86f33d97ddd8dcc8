// The keys that act on the world near an actor: the take key of every actor (put down, carry, take an
// item), and the players' interact, hitch and seat keys. Only a world that is not a client's copy
// runs them; everything here fails silently (a target that vanished, a seat taken, a full inventory).

#include "game/world/step_local.h"

#include <cmath>
#include <limits>

namespace korvale {

namespace {

constexpr float hitch_reach = 1.2f;   // m between kingpin and tow point, horizontally, strict
constexpr float hitch_height = 1.0f;  // m between them, vertically, strict

// Takes the frame from the actor's modules when they give one, else the placement of its object,
// else the identity, which leaves the point as it is. The fallback is evaluated even when it isn't
// used, so the index check has to stay.
Vec3 to_world(const World& world, const Actor& actor, Vec3 local) {
    const Mat4 frame = modules::transform(actor.modules, 1.0f)
                           .value_or(actor.object < world.objects.size() ? world.objects[actor.object].placement
                                                                         : Mat4(1.0f));
    return Vec3(frame * glm::vec4(local, 1.0f));
}

// The size of the speed without its direction: a vehicle reversing at -3 gives 3. A vehicle that
// no longer exists counts as standing still.
float speed_of(const World& world, ActorHandle handle) {
    const Actor* actor = world.actors.get(handle);
    return actor == nullptr ? 0.0f : std::abs(world.actor_motion(*actor).speed);
}

// The driver state moves from `from` into `to`: the receiver's old one is discarded, the giver is left
// without one.
void move_driver(Actor& from, Actor& to) {
    to.driver = std::move(from.driver);
    // A moved-from variant still holds its old alternative, so the giver has to be set to
    // `monostate` explicitly to end up without a driver.
    from.driver = std::monostate{};
}

// What the take key reaches from where an actor stands: the nearest carryable and the nearest item
// it could take, each the first on equal distances.
struct TakeTargets {
    std::optional<std::size_t> carryable = {};
    std::optional<std::size_t> item = {};
    float carry_distance = std::numeric_limits<float>::infinity();
    float item_distance = std::numeric_limits<float>::infinity();

    // The item goes first unless the carryable is strictly nearer.
    bool item_first() const { return item && (!carryable || item_distance <= carry_distance); }
};

// One pass over the objects finds both targets. The strict comparisons keep the lower index on a
// tie, and the infinite start lets the first finite distance win. `press_take` and `take_prompt`
// share this, so what is shown and what the key does start from the same choice.
TakeTargets take_targets(const World& world, const Actor& actor) {
    const Vec3 p = world.actor_motion(actor).position;
    TakeTargets t;
    for (std::size_t i = 0; i < world.objects.size(); ++i) {
        if (const std::optional<float> d = carry::in_reach(world, i, p); d && *d < t.carry_distance) {
            t.carryable = i;
            t.carry_distance = *d;
        }
        if (const std::optional<float> d = items::in_reach(world, actor.index, i); d && *d < t.item_distance) {
            t.item = i;
            t.item_distance = *d;
        }
    }
    return t;
}

void press_take(World& world, ActorHandle handle) {
    Actor* actor = world.actors.get(handle);
    if (actor == nullptr) return;
    // Carrying is tested before the seat, so even a seated actor can put its object down. One
    // press never both puts down and picks up.
    if (actor->carried) {
        world.let_go(handle.index);
        return;
    }
    if (actor->seat) return;
    const TakeTargets t = take_targets(world, *actor);
    // A refused item falls through to the carryable. With an item at 0.8 and a carryable at 1.5
    // the item is tried first, and if `take_item` fails the same press picks up the carryable.
    if (t.item_first() && world.take_item(handle.index, *t.item)) return;
    if (!t.carryable) return;
    const auto object = static_cast<std::uint32_t>(*t.carryable);
    const Mat4 offset = world.carry_offset(handle.index, object);
    actor = world.actors.get(handle);
    actor->carried = CarriedObject{.object = object, .offset = offset};
}

// Puts the items a prompt handed over into the player's inventory; what finds no room, and everything
// without an inventory, lies at the player's feet instead of being lost.
void receive_items(World& world, ActorHandle player, const std::vector<ItemCount>& items) {
    for (const ItemCount& given : items) {
        if (given.count == 0) continue;
        Actor* actor = world.actors.get(player);
        if (actor == nullptr) return;
        ItemStack stack = ItemStack::make(*world.item_catalogue, given.item, given.count);
        // `left` is what still needs a place: the rest that `add_stack` hands back, or the whole
        // stack when there is no inventory. Of 5 given with room for 3, the other 2 are dropped.
        std::optional<ItemStack> left =
            actor->inventory ? Inventory::add_stack(*actor->inventory, *world.item_catalogue, std::move(stack))
                             : std::optional<ItemStack>(std::move(stack));
        if (!left) continue;
        const Mat4 at = items::drop_transform(world, world.actor_motion(*actor));
        ++world.drop_counter;
        world.drop_item(std::move(*left), at);
    }
}

// Tries getting out first, then a target nearby, and a press does only one of them. The handle
// must be valid, since the actor is used unchecked; `step::interactions` looks it up just before.
void press_interact(World& world, ActorHandle handle) {
    Actor* actor = world.actors.get(handle);
    // A player at the wheel is found as the vehicle, because the driver state lives there. Seat 0
    // is the driving seat, so its occupant gets the state back before starting to leave, and the
    // speed passed on is the vehicle's.
    if (!actor->occupants.empty() && actor->occupants[0]) {
        Actor* rider = world.actors.get(*actor->occupants[0]);
        if (rider == nullptr) return;
        const ActorHandle rider_handle = *actor->occupants[0];
        move_driver(*actor, *rider);
        world.start_leaving_seat(rider_handle, speed_of(world, handle));
        return;
    }
    if (actor->seat) {
        // Passengers get here. A press while still getting in, or already on the way out, is
        // ignored, so leaving can't start twice.
        if (actor->seat->ride_stage == ride_stage::seated)
            world.start_leaving_seat(handle, speed_of(world, actor->seat->vehicle));
        return;
    }
    const std::optional<InteractTarget> target = world.nearest_target(handle.index, handle.generation);
    if (!target) return;
    if (const auto* talk = std::get_if<interact::Talk>(&*target)) {
        // The talk waits in the AI's inbox for its next drive.
        Actor* other = world.actors.get(talk->actor);
        AiDriver* ai = other != nullptr ? std::get_if<AiDriver>(&other->driver) : nullptr;
        // Only an AI driver has an inbox; talking to an actor with any other driver, or none, ends
        // the press without effect.
        if (ai != nullptr)
            ai->inbox.push_back(ai_event::Talk{.player = world.actor_object_name(handle.index)});
        return;
    }
    if (const auto* board = std::get_if<interact::Board>(&*target)) {
        Actor* vehicle = world.actors.get(board->vehicle);
        if (vehicle == nullptr || !world.seat_is_free(board->vehicle.index, board->seat_index)) return;
        // The timer starts below zero by the blend time: a blend of 0.4 starts at -0.4. A negative
        // blend counts as none.
        actor->seat = SeatState{.seat = board->seat,
                                .vehicle = board->vehicle,
                                .seat_index = static_cast<std::uint32_t>(board->seat_index),
                                .timer = -std::max(board->seat.embark_blend, 0.0f),
                                .holds_itself = false,
                                .ride_stage = ride_stage::getting_in};
        // Boarding is recorded on both sides, the actor's `seat` and the vehicle's occupant list,
        // and the two must agree. The rider is posed only once both are set.
        vehicle->set_seat_occupant(board->seat_index, handle);
        world.pose_rider(handle.index, handle.generation, 0.0f);
        world.finish_seat_changes();
        return;
    }
    const auto& prompt = std::get<interact::Prompt>(*target);
    Actor* owner = world.actors.get(prompt.actor);
    if (owner == nullptr) return;
    owner->asleep.reset();
    const std::string taker = world.actor_object_name(handle.index);
    std::vector<ItemCount> given;
    // Gathers from all the owner's prompting modules first and hands over after the loop, so the
    // drops that `receive_items` may cause in the world happen when the walk over these modules is
    // finished.
    for (ActorModule& m : owner->modules) {
        if (!m.module->prompt()) continue;
        std::vector<ItemCount> part = m.module->take_items(taker);
        given.insert(given.end(), part.begin(), part.end());
    }
    receive_items(world, handle, given);
}

// The key is a toggle. If this actor already tows something, the first one found is let go and the
// press ends; only otherwise is the nearest kingpin in reach looked for.
void hitch(World& world, ActorHandle tower_handle) {
    std::vector<Actor>& list = world.actors.actors();
    for (Actor& towed : list) {
        if (towed.towed_by && *towed.towed_by == tower_handle) {
            towed.towed_by.reset();
            // The load belongs to the tower, not to the towed actor, so it is cleared here
            // together with the link.
            list[tower_handle.index].tow_load = Vec3(0.0f);
            return;
        }
    }
    const Actor& tower = list[tower_handle.index];
    const std::optional<Vec3> tow_local = modules::tow_point(tower.modules);
    if (!tow_local) return;
    const Vec3 tow = to_world(world, tower, *tow_local);
    std::optional<std::size_t> winner;
    float best = std::numeric_limits<float>::infinity();
    for (const Actor& a : list) {
        // Leaves out actors that are gone, the tower itself, those already towed and those sitting
        // in a seat.
        if (a.gone || a.index == tower_handle.index || a.towed_by || a.seat) continue;
        const std::optional<Vec3> pin_local = modules::kingpin(a.modules);
        if (!pin_local) continue;
        const Vec3 pin = to_world(world, a, *pin_local);
        // Distance on the ground in x and z; height is tested apart. Offsets of 0.9 and 0.6 give
        // about 1.08, within reach, while 0.9 and 0.9 give about 1.27, which is not.
        const float h = std::hypot(pin.x - tow.x, pin.z - tow.z);
        if (h < hitch_reach && std::abs(pin.y - tow.y) < hitch_height && h < best) {
            winner = a.index;
            best = h;
        }
    }
    if (!winner) return;
    const ActorHandle won{list[*winner].index, list[*winner].generation};
    // Refused when the winner already pulls the tower, directly or through others.
    std::optional<ActorHandle> up = tower.towed_by;
    // Follows the links upwards from the tower. If the tower is pulled by M and M by the winner,
    // the second round finds the winner and refuses, as the link would close a ring. The guard
    // ends the walk after at most one round more than there are actors, should the links already
    // form a ring.
    for (std::size_t guard = 0; up && guard <= list.size(); ++guard) {
        if (*up == won) return;
        const Actor* next = world.actors.get(*up);
        up = next == nullptr ? std::nullopt : next->towed_by;
    }
    // The link is stored on the towed actor alone, which is why letting go has to search the whole
    // list.
    list[*winner].towed_by = tower_handle;
}

// Moves the sitter to the next free seat of the same vehicle, counting up and wrapping round. With
// no other seat free, nothing changes.
void next_seat(World& world, ActorHandle handle) {
    Actor* actor = world.actors.get(handle);
    ActorHandle sitter_handle = handle;
    // For a player who drives, the handle is the vehicle's, so the one who changes seats is the
    // occupant of seat 0.
    if (!actor->occupants.empty() && actor->occupants[0]) sitter_handle = *actor->occupants[0];
    Actor* sitter = world.actors.get(sitter_handle);
    if (sitter == nullptr || !sitter->seat || sitter->seat->ride_stage != ride_stage::seated) return;
    const ActorHandle vehicle_handle = sitter->seat->vehicle;
    Actor* vehicle = world.actors.get(vehicle_handle);
    if (vehicle == nullptr) return;
    const std::vector<Seat> seats = vehicle->seats();
    const std::size_t n = seats.size();
    const std::size_t s = sitter->seat->seat_index;
    // Starting at 1 and stopping before `n` tries each other seat once and not the sitter's own:
    // with 4 seats and the sitter in 2, the order is 3, 0, 1. A vehicle with one seat or none
    // never enters the loop, so the remainder is never taken by zero.
    for (std::size_t k = 1; k < n; ++k) {
        const std::size_t i = (s + k) % n;
        if (!world.seat_is_free(vehicle_handle.index, i)) continue;
        // The driver state follows seat 0: leaving it takes the state back from the vehicle,
        // entering it hands the state over. Changes between two passenger seats move no state.
        if (s == 0) move_driver(*vehicle, *sitter);
        if (i == 0) move_driver(*sitter, *vehicle);
        vehicle->set_seat_occupant(s, std::nullopt);
        vehicle->set_seat_occupant(i, sitter_handle);
        // The seat index, the copied seat data and the occupant list must change together; the
        // rider is then posed in the new seat at once, with no boarding blend.
        sitter->seat->seat_index = static_cast<std::uint32_t>(i);
        sitter->seat->seat = seats[i];
        sitter->seat->timer = 0.0f;
        world.pose_rider(sitter_handle.index, sitter_handle.generation, 0.0f);
        return;
    }
}

}  // namespace

// Answers for the take key without changing anything. While an object is carried the prompt sits
// on that object; otherwise it sits on the carryable a press would go for, and there is none when
// an item goes first or the actor is seated.
std::optional<TakePrompt> World::take_prompt(std::uint32_t actor_index) const {
    const std::vector<Actor>& list = actors.actors();
    if (actor_index >= list.size() || list[actor_index].gone) return std::nullopt;
    const Actor& actor = list[actor_index];
    // An index past the end of `objects` counts as carrying nothing, which keeps the look-up below
    // in range.
    const bool carrying = actor.carried && actor.carried->object < objects.size();
    std::optional<std::size_t> object;
    if (carrying) {
        object = actor.carried->object;
    } else if (!actor.seat) {
        const TakeTargets t = take_targets(*this, actor);
        if (!t.item_first()) object = t.carryable;
    }
    if (!object) return std::nullopt;
    const WorldObject& o = objects[*object];
    // The middle of the top face in the object's own space: bounds from (-1, 0, -2) to (1, 3, 2)
    // give (0, 3, 0). The placement then takes it into the world.
    const Vec3 top((o.bounds_min.x + o.bounds_max.x) * 0.5f, o.bounds_max.y, (o.bounds_min.z + o.bounds_max.z) * 0.5f);
    return TakePrompt{.point = Vec3(o.placement * glm::vec4(top, 1.0f)), .put_down = carrying};
}

// Take keys come first, for every live actor with controls this step, AI-driven or not. The
// players' other keys follow from their inputs, in the order interact, hitch, seat.
void step::interactions(World& world) {
    if (world.is_copy()) return;
    for (const ActorHandle handle : world.live_actor_handles()) {
        // An actor whose index lies beyond `step_controls` has no controls this step and is passed
        // over.
        if (handle.index < world.step_controls.size() && world.step_controls[handle.index].take != 0)
            press_take(world, handle);
    }
    for (const auto& [id, input] : world.taken_inputs) {
        if (!input.controls) continue;
        const auto player_id = id;  // a copy the lambdas below may capture
        const Controls& c = *input.controls;
        // Called anew for each key: interact can move the driver state between player and vehicle,
        // so an actor found before it may not be the player's any more when hitch or seat runs.
        const auto actor = [&]() -> std::optional<ActorHandle> {
            const std::optional<ActorHandle> h = World::find_player_actor(world.actors, player_id);
            return h && h->is_valid(world.actors) ? h : std::nullopt;
        };
        if (c.interact != 0) {
            if (const std::optional<ActorHandle> h = actor()) press_interact(world, *h);
        }
        if (c.hitch != 0) {
            // A player who drives has its driver state in the vehicle, which is then the tower.
            if (const std::optional<ActorHandle> h = actor()) hitch(world, *h);
        }
        if (c.seat != 0) {
            if (const std::optional<ActorHandle> h = actor()) next_seat(world, *h);
        }
    }
}

}  // namespace korvale
