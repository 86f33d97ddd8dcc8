// Riders and carried objects: riders posed and their seat transitions finished, bail-outs from
// wrecked vehicles, carried objects kept at their holders' hold points, objects set on the ground.

#include "game/world/step_local.h"

#include "grid/ground.h"
#include "grid/solid_set.h"

#include <algorithm>
#include <limits>

namespace korvale {

namespace {

// Terrain heights at or below this count as no terrain, both when an object is settled and when a
// ground point is looked for.
constexpr float no_ground = -1000.0f;
constexpr float ground_point_radius = 2.0f;  // metres of solids gathered around the point
constexpr float ground_point_reach = 1.5f;   // metres below the point a surface is looked for
constexpr float carry_gap = 0.05f;           // metres between the carrier's body and what it carries

// The box around the eight corners of a local box taken through a matrix.
std::pair<Vec3, Vec3> box_through(const Mat4& m, Vec3 lo, Vec3 hi) {
    // Starts as an inside-out box, so the first corner sets both ends.
    Vec3 out_lo(std::numeric_limits<float>::infinity());
    Vec3 out_hi(-std::numeric_limits<float>::infinity());
    for (int corner = 0; corner < 8; ++corner) {
        // Each bit of `corner` picks the low or high end of one axis: 5 is high x, low y, high z.
        const Vec3 local((corner & 1) ? hi.x : lo.x, (corner & 2) ? hi.y : lo.y, (corner & 4) ? hi.z : lo.z);
        const Vec3 p(m * glm::vec4(local, 1.0f));
        out_lo = glm::min(out_lo, p);
        out_hi = glm::max(out_hi, p);
    }
    return {out_lo, out_hi};
}

}  // namespace

namespace step {

void pose_riders(World& world, float dt) {
    for (const ActorHandle handle : world.live_actor_handles()) world.pose_rider(handle.index, handle.generation, dt);
}

// Riders leave when their vehicle is wrecked or when they are down themselves. The blast hits are
// gathered during the walk and applied after it, so no damage changes actors while their seats are
// still being visited.
void bail_out(World& world) {
    std::vector<Hit> blasts;
    for (const ActorHandle handle : world.live_actor_handles()) {
        Actor* vehicle = world.actors.get(handle);
        if (vehicle == nullptr || vehicle->occupants.empty()) continue;
        const bool wrecked = modules::is_down(vehicle->modules);
        // Each module's blast is taken once per wrecked vehicle and step; every occupant that bails
        // out of it takes all of them.
        std::vector<Blast> taken;
        bool blasts_taken = false;
        // The last one to hit the vehicle is credited with the blast while its handle is still
        // valid; otherwise the vehicle itself is named.
        const ActorHandle attacker =
            vehicle->last_hit && vehicle->last_hit->attacker.is_valid(world.actors) ? vehicle->last_hit->attacker
                                                                                    : handle;
        const std::size_t seats = vehicle->occupants.size();
        for (std::size_t s = 0; s < seats; ++s) {
            // Looked up again for each seat, as the previous turn may have called into the world
            // and a pointer kept from before it could be out of date.
            vehicle = world.actors.get(handle);
            if (vehicle == nullptr || s >= vehicle->occupants.size() || !vehicle->occupants[s]) continue;
            const ActorHandle rider_handle = *vehicle->occupants[s];
            Actor* rider = world.actors.get(rider_handle);
            // Relies on the order of the `ride_stage` values: a rider in a stage past seated is
            // left alone, so one already on the way out is not started again.
            if (rider == nullptr || !rider->seat || rider->seat->ride_stage > ride_stage::seated) continue;
            if (!wrecked && !modules::is_down(rider->modules)) continue;
            // The rider in seat 0 takes the vehicle's driver along, but only if it has none, so
            // its own is not overwritten. The vehicle's is then reset by hand, because a
            // moved-from variant still holds its old alternative.
            if (rider->seat->seat_index == 0 && std::holds_alternative<std::monostate>(rider->driver)) {
                rider->driver = std::move(vehicle->driver);
                vehicle->driver = std::monostate{};
            }
            // Infinite speed exceeds any finite `bail_speed`, so the rider bails out instead of
            // getting out.
            world.start_leaving_seat(rider_handle, std::numeric_limits<float>::infinity());
            // A rider who is down in a vehicle that still works leaves without taking a blast.
            if (!wrecked) continue;
            // Blasts are taken from the modules only once some rider bails out, so a wreck nobody
            // leaves in this step keeps them.
            if (!blasts_taken) {
                blasts_taken = true;
                if (Actor* v = world.actors.get(handle)) {
                    for (ActorModule& m : v->modules) {
                        if (std::optional<Blast> blast = m.module->take_blast()) taken.push_back(*blast);
                    }
                }
            }
            for (const Blast& blast : taken) {
                blasts.push_back(Hit{.attacker = attacker,
                                     .target = rider_handle.index,
                                     .damage = Damage{.kind = blast.kind,
                                                      .amount = blast.strength,
                                                      .point = blast.point,
                                                      .direction = blast.direction}});
            }
        }
    }
    if (!blasts.empty()) world::apply_hits(world, blasts);
}

}  // namespace step

// Only begins the exit: the rider keeps its seat until `finish_seat_changes` finds the timer at
// the end of the clip. A speed equal to `bail_speed` still counts as getting out. The timer
// restarts before the rider is posed, so the new clip begins at its start.
void World::start_leaving_seat(ActorHandle handle, float speed) {
    Actor* actor = actors.get(handle);
    if (actor == nullptr || !actor->seat) return;
    actor->seat->ride_stage = speed > actor->seat->seat.bail_speed ? ride_stage::bailing_out : ride_stage::getting_out;
    actor->seat->timer = 0.0f;
    pose_rider(handle.index, handle.generation, 0.0f);
}

void World::finish_seat_changes() {
    for (const ActorHandle handle : live_actor_handles()) {
        Actor* actor = actors.get(handle);
        if (actor == nullptr || !actor->seat || actor->seat->ride_stage == ride_stage::seated) continue;
        SeatState& seat = *actor->seat;
        if (seat.timer < seat.seat.clip_length(seat.ride_stage, seat.holds_itself)) continue;
        // Both ways out end with the actor unseated. Any other stage that reaches this point is a
        // way in, and ends with the rider settled.
        if (seat.ride_stage == ride_stage::getting_out || seat.ride_stage == ride_stage::bailing_out) {
            unseat(handle.index);
            continue;
        }
        settle_in_seat(handle);
    }
}

// Tries the modules' hold point, then the modules' transform, then the object's placement, then
// identity. The flag is true only for the first, which tells `carry_offset` that there is a real
// hold point to centre on.
std::pair<Mat4, bool> World::hold_matrix(std::uint32_t actor_index) const {
    const std::vector<Actor>& list = actors.actors();
    if (actor_index >= list.size()) return {Mat4(1.0f), false};
    const Actor& actor = list[actor_index];
    if (const std::optional<Mat4> hold = modules::hold_transform(actor.modules, 1.0f)) return {*hold, true};
    if (const std::optional<Mat4> moved = modules::transform(actor.modules, 1.0f)) return {*moved, false};
    return {actor.object < objects.size() ? objects[actor.object].placement : Mat4(1.0f), false};
}

// Works out where the object sits in the hold frame: centred sideways, with its back just ahead of
// the carrier's body. `update_carried` multiplies the hold matrix by such an offset to place the
// object.
Mat4 World::carry_offset(std::uint32_t actor_index, std::uint32_t object_index) const {
    const std::vector<Actor>& list = actors.actors();
    if (actor_index >= list.size() || object_index >= objects.size()) return Mat4(1.0f);
    const Actor& carrier = list[actor_index];
    const WorldObject& object = objects[object_index];
    const auto [hold, from_module] = hold_matrix(actor_index);
    const Mat4 to_hold = glm::inverse(hold);

    // Turned as the hold frame is when it snaps onto a module's hold point, else as it lay relative
    // to the holder.
    const bool snaps = object.carry && object.carry->snap && from_module;
    const Mat4 relative = to_hold * object.placement;
    Mat4 offset = snaps ? Mat4(1.0f) : relative;
    // Only the rotation part is kept for now, so `lo` and `hi` measure the turned box about the
    // object's own origin. The translation is worked out from them below.
    offset[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    const auto [lo, hi] = box_through(offset, object.bounds_min, object.bounds_max);

    // The carrier's body in the hold frame: the box its modules give, else its object's.
    const std::optional<Aabb> body_box = carrier.module_bounds();
    const WorldObject* own = carrier.object < objects.size() ? &objects[carrier.object] : nullptr;
    const Vec3 body_lo = body_box ? body_box->minimum : own != nullptr ? own->bounds_min : Vec3(0.0f);
    const Vec3 body_hi = body_box ? body_box->maximum : own != nullptr ? own->bounds_max : Vec3(0.0f);
    const Mat4 carrier_frame = modules::transform(carrier.modules, 1.0f)
                                   .value_or(own != nullptr ? own->placement : Mat4(1.0f));
    // The furthest reach of the body along the hold frame's +z, the side on which the object is
    // carried.
    const float body_front = box_through(to_hold * carrier_frame, body_lo, body_hi).second.z;

    // At a hold point the box is centred in height: one from 0 to 0.6 is lowered by 0.3. Without
    // one the object keeps its height relative to the holder.
    const float up = from_module ? -(lo.y + hi.y) * 0.5f : relative[3].y;
    // Puts the back face of the box one gap ahead of the body. With a body front of 0.4 and lo.z
    // of -0.5 this is 0.95, so the back face lies at 0.45. A body wholly behind the hold frame
    // counts as 0, which keeps the object from being drawn back behind that frame.
    const float ahead = std::max(body_front, 0.0f) + carry_gap - lo.z;
    offset[3] = glm::vec4(-(lo.x + hi.x) * 0.5f, up, ahead, 1.0f);
    return offset;
}

void World::let_go(std::uint32_t actor_index) {
    std::vector<Actor>& list = actors.actors();
    if (actor_index >= list.size() || !list[actor_index].carried) return;
    // Copied before the reset, which destroys the state that holds it.
    const std::uint32_t object = list[actor_index].carried->object;
    list[actor_index].carried.reset();
    settle_on_ground(object);
}

void World::update_carried() {
    for (const ActorHandle handle : live_actor_handles()) {
        const Actor* actor = actors.get(handle);
        if (actor == nullptr || !actor->carried || actor->carried->object >= objects.size()) continue;
        // Built afresh from the hold matrix and the stored offset, so no error adds up over the
        // steps. The holder has to be in its new pose first, or the object trails behind it.
        objects[actor->carried->object].placement = hold_matrix(handle.index).first * actor->carried->offset;
    }
}

// Moves the object straight up or down until its lowest corner is level with the terrain under the
// centre of its box. With the lowest corner at 3.2 and terrain at 1.0 it drops by 2.2. Solids are
// not consulted here, unlike in `ground_point_under`.
void World::settle_on_ground(std::uint32_t object_index) {
    if (object_index >= objects.size()) return;
    WorldObject& object = objects[object_index];
    const Vec3 lo = object.bounds_min;
    const Vec3 hi = object.bounds_max;
    float lowest = std::numeric_limits<float>::infinity();
    for (int corner = 0; corner < 8; ++corner) {
        const Vec3 local((corner & 1) ? hi.x : lo.x, (corner & 2) ? hi.y : lo.y, (corner & 4) ? hi.z : lo.z);
        // All eight corners are taken through the placement, since on a tilted object the lowest
        // one need not belong to the local bottom.
        lowest = std::min(lowest, (object.placement * glm::vec4(local, 1.0f)).y);
    }
    const Vec3 centre = Vec3(object.placement * glm::vec4((lo + hi) * 0.5f, 1.0f));
    const float height = ground ? world::ground_height(*ground, centre.x, centre.z) : no_ground;
    // Without terrain the object stays where it is. Only the translation changes, so its tilt is
    // kept.
    if (height > no_ground) object.placement[3].y += height - lowest;
}

std::optional<std::string> World::carried_object_name(std::uint32_t actor_index) const {
    const std::vector<Actor>& list = actors.actors();
    if (actor_index >= list.size() || !list[actor_index].carried) return std::nullopt;
    const std::uint32_t object = list[actor_index].carried->object;
    if (object >= objects.size()) return std::nullopt;
    return objects[object].name;
}

// Answers with an empty string when there is no such actor or object, where `carried_object_name`
// gives nullopt.
std::string World::actor_object_name(std::uint32_t actor_index) const {
    const std::vector<Actor>& list = actors.actors();
    if (actor_index >= list.size() || list[actor_index].object >= objects.size()) return {};
    return objects[list[actor_index].object].name;
}

// Prefers a surface close below the point, then terrain at any height, then the point itself; x
// and z are unchanged. For a point at height 10 with no surface down to 8.5 and terrain at 3, the
// answer is at 3.
Vec3 World::ground_point_under(Vec3 point) const {
    if (!ground) return point;
    const grid::GroundHit hit = grid::SolidSet::all(*ground, solids, &solid_grid)
                                    .near(point, ground_point_radius)
                                    .ground_below(point, ground_point_reach);
    if (hit.hit) return Vec3(point.x, hit.height, point.z);
    const float terrain = world::ground_height(*ground, point.x, point.z);
    if (terrain > no_ground) return Vec3(point.x, terrain, point.z);
    return point;
}

}  // namespace korvale
