// Seats of vehicles: starting seated, posing riders, joint matrices and getting out.

#include "code/clip_root_point.h"
#include "code/ride_record.h"
#include "game/world/world.h"
#include "grid/solid_set.h"
#include "skeleton/skeleton.h"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace korvale {

namespace {

// Metres beside the vehicle where a rider gets out.
constexpr float exit_side_offset = 2.2f;
// How far below the exit point the ground is looked for, and the circle of solids probed.
constexpr float exit_ground_reach = 2.0f;
constexpr float exit_solid_radius = 0.1f;

const std::optional<ClipHandle>& stage_clip(const Seat& seat, std::uint8_t stage) {
    switch (stage) {
        case ride_stage::getting_in:
            return seat.embark_clip;
        case ride_stage::seated:
            return seat.drive_clip;
        case ride_stage::getting_out:
            return seat.disembark_clip;
        default:
            return seat.bail_clip ? seat.bail_clip : seat.disembark_clip;
    }
}

}  // namespace

std::vector<Seat> Actor::seats() const {
    std::vector<Seat> list;
    modules::seats(modules, list);
    return list;
}

void Actor::set_seat_occupant(std::uint64_t seat_index, std::optional<ActorHandle> rider) {
    if (occupants.size() <= seat_index) occupants.resize(seat_index + 1);
    occupants[seat_index] = rider;
}

std::optional<Aabb> Actor::module_bounds() const {
    return modules::bounds(modules);
}

bool World::seat_is_free(std::uint32_t vehicle_index, std::uint64_t seat_index) const {
    const std::vector<Actor>& list = actors.actors();
    if (vehicle_index >= list.size()) return true;
    const Actor& vehicle = list[vehicle_index];
    if (seat_index < vehicle.occupants.size() && vehicle.occupants[seat_index]) return false;
    if (seat_index == 0) {
        if (!std::holds_alternative<std::monostate>(vehicle.driver)) return false;
        if (vehicle.object < objects.size() &&
            std::holds_alternative<driver_spec::NoDriverSlot>(objects[vehicle.object].driver))
            return false;
    }
    return true;
}

void World::start_seated(std::uint32_t rider_index, std::uint32_t rider_generation, const MapObject& object,
                         std::optional<ActorHandle> vehicle_handle) {
    Actor* rider = actors.get(ActorHandle{rider_index, rider_generation});
    if (rider == nullptr) return;
    const std::string seat_name = object.seat.empty() ? std::string(Seat::driver_name) : object.seat;

    Actor* vehicle = vehicle_handle ? actors.get(*vehicle_handle) : nullptr;
    std::vector<Seat> seats;
    std::optional<std::size_t> seat_index;
    if (vehicle != nullptr) {
        seats = vehicle->seats();
        for (std::size_t i = 0; i < seats.size(); ++i) {
            if (seats[i].name == seat_name) {
                seat_index = i;
                break;
            }
        }
    }
    if (!modules::can_ride(rider->modules) || vehicle == nullptr || !seat_index) {
        std::fprintf(stderr,
                     "%s: can't start seated in '%s' (%s's seat): it needs to ride, and that to be a vehicle "
                     "with such a seat\n",
                     object.name.c_str(), object.rides_in.c_str(), seat_name.c_str());
        return;
    }
    if (!seat_is_free(vehicle->index, *seat_index) || rider->seat) {
        std::fprintf(
            stderr,
            "%s: can't start seated in '%s': its %s's seat is taken (or its own driver slot drives it)\n",
            object.name.c_str(), object.rides_in.c_str(), seat_name.c_str());
        return;
    }

    rider->seat = SeatState{.seat = seats[*seat_index],
                            .vehicle = *vehicle_handle,
                            .seat_index = static_cast<std::uint32_t>(*seat_index),
                            .timer = 0.0f,
                            .holds_itself = false,
                            .ride_stage = ride_stage::getting_in};
    const ActorHandle handle{rider->index, rider->generation};
    vehicle->set_seat_occupant(*seat_index, handle);
    settle_in_seat(handle);
}

void World::settle_in_seat(ActorHandle rider) {
    Actor* actor = actors.get(rider);
    if (actor == nullptr || !actor->seat) return;
    SeatState& seat = *actor->seat;
    seat.ride_stage = ride_stage::seated;
    seat.timer = 0.0f;
    if (seat.seat_index == 0) {
        if (Actor* vehicle = actors.get(seat.vehicle)) {
            vehicle->driver = std::move(actor->driver);
            actor->driver = std::monostate{};
        }
    }
    pose_rider(rider.index, rider.generation, 0.0f);
}

void World::pose_rider(std::uint32_t rider_index, std::uint32_t rider_generation, float dt) {
    pose_rider_at(rider_index, rider_generation, dt, 1.0f);
}

void World::pose_rider_at(std::uint32_t rider_index, std::uint32_t rider_generation, float dt, float alpha) {
    Actor* rider = actors.get(ActorHandle{rider_index, rider_generation});
    if (rider == nullptr || !rider->seat || rider->seat->vehicle.index == rider_index) return;
    SeatState& seat = *rider->seat;
    const Actor* vehicle = actors.get(seat.vehicle);

    RideRecord record;
    record.seat = actor_matrix(seat.vehicle.index, seat.seat.joint, alpha);
    record.clip = stage_clip(seat.seat, seat.ride_stage);
    if (vehicle != nullptr && seat.seat_index == 0 && seat.ride_stage == ride_stage::seated)
        record.rider_pose = modules::rider_pose(vehicle->modules);
    record.time = std::max(seat.timer, 0.0f);
    record.weight = 1.0f;
    if (seat.timer < 0.0f) {
        // A blend of 0 (or a NaN) would divide to a non-number; it has nothing to fade over.
        const float blend = seat.seat.embark_blend;
        record.weight = blend > 0.0f ? std::clamp(seat.timer / blend + 1.0f, 0.0f, 1.0f) : 1.0f;
    }
    const Actor* driving = seat.seat_index == 0 ? vehicle : rider;
    if (driving != nullptr) {
        if (const std::optional<std::uint32_t> id = driving->player_id()) {
            if (const Player* p = player(*id); p != nullptr && p->pending_input.controls)
                record.aim = p->pending_input.controls->aim_direction;
        }
    }
    record.dt = dt;
    record.ride_stage = seat.ride_stage;
    record.drive_flag = seat.ride_stage == ride_stage::seated ? seat.seat.drive_flag : 0;

    seat.holds_itself = modules::ride(rider->modules, &record);
    seat.timer += dt;
}

Mat4 World::actor_matrix(std::uint32_t actor_index, std::string_view joint, float alpha) const {
    const std::vector<Actor>& list = actors.actors();
    if (actor_index >= list.size()) return Mat4(1.0f);
    const Actor& actor = list[actor_index];
    const WorldObject* object = actor.object < objects.size() ? &objects[actor.object] : nullptr;
    const std::optional<Mat4> moved = modules::transform(actor.modules, alpha);
    const Mat4 transform = moved ? *moved : object != nullptr ? object->placement : Mat4(1.0f);
    if (joint.empty() || object == nullptr || !object->mesh) return transform;

    // The modules pose the joints of the object's rigged mesh.
    const std::uint32_t slot = *object->mesh;
    if (slot >= mesh_cache.slots.size() || mesh_cache.slots[slot] == nullptr) return transform;
    const std::shared_ptr<const Skeleton>& skeleton = mesh_cache.slots[slot]->skeleton;
    if (skeleton == nullptr) return transform;
    const std::optional<std::size_t> found = skeleton->find_joint(joint);
    if (!found) return transform;
    Pose pose = Skeleton::rest_pose(skeleton->joints);
    for (const ActorModule& module : actor.modules) module.module->pose(alpha, pose);
    const std::vector<Mat4> model = Skeleton::model_matrices(skeleton->joints, pose);
    if (*found >= model.size()) return transform;
    return transform * model[*found];
}

void World::unseat(std::uint32_t actor_index) {
    std::vector<Actor>& list = actors.actors();
    if (actor_index >= list.size() || !list[actor_index].seat) return;
    Actor& rider = list[actor_index];
    const SeatState seat = *rider.seat;

    float offset = -exit_side_offset;
    if (!seat.holds_itself) {
        const std::optional<Vec3> root = code::clip_root_point(seat.seat);
        const float x = root ? root->x : 0.0f;
        offset = x >= 0.0f ? -exit_side_offset : exit_side_offset;
    }

    Vec3 position = rider.object < objects.size() ? Vec3(objects[rider.object].placement[3]) : Vec3(0.0f);
    Vec3 facing(0.0f, 0.0f, 1.0f);
    if (const Actor* vehicle = actors.get(seat.vehicle)) {
        const Mat4 fallback =
            vehicle->object < objects.size() ? objects[vehicle->object].placement : Mat4(1.0f);
        const MotionSample sample = Actor::motion(vehicle->modules, 1.0f, fallback);
        position = sample.position;
        facing = sample.heading;
    }
    const Vec3 side = glm::cross(facing, Vec3(0.0f, 1.0f, 0.0f));
    Vec3 exit = position + side * offset;
    if (ground) {
        const grid::GroundHit hit = grid::SolidSet::all(*ground, solids, &solid_grid)
                                        .near(exit, exit_solid_radius)
                                        .ground_below(exit, exit_ground_reach);
        if (hit.hit) exit.y = hit.height;
    }
    const float yaw = std::atan2(facing.x, facing.z);

    if (Actor* vehicle = actors.get(seat.vehicle);
        vehicle != nullptr && seat.seat_index < vehicle->occupants.size())
        vehicle->occupants[seat.seat_index].reset();
    rider.seat.reset();
    for (ActorModule& module : rider.modules) {
        module.module->ride(nullptr);
        if (!seat.holds_itself) module.module->place_at(exit, yaw);
    }
}

}  // namespace korvale
