// The aim phase: every live actor's no-fighting flag, then every player's aim turned by its look
// input while it does not hold a soft lock.

#include "code/soft_lock_settings.h"
#include "game/world/aim_queries.h"
#include "game/world/step_local.h"

#include <algorithm>
#include <utility>

namespace korvale {

namespace {

// Whether the actor, or the vehicle it sits in, stands in a no-fighting area. Only the actors of
// players and those the host gave a name are looked at.
bool in_no_fighting_area(const World& world, const Actor& actor,
                         const std::vector<ActorHandle>& player_actors) {
    const ActorHandle handle{actor.index, actor.generation};
    const bool looked_at = std::find(player_actors.begin(), player_actors.end(), handle) != player_actors.end() ||
                           (actor.object < world.objects.size() &&
                            world.names.count(world.objects[actor.object].net_id) != 0);
    if (!looked_at) return false;
    const Actor* place = &actor;
    if (actor.seat) {
        if (const Actor* vehicle = world.actors.get(actor.seat->vehicle)) place = vehicle;
    }
    const Mat4 fallback = place->object < world.objects.size() ? world.objects[place->object].placement : Mat4(1.0f);
    const Vec3 at = Actor::motion(place->modules, 1.0f, fallback).position;
    return world.no_fighting_at(at.x, at.z);
}

// The aim released: the lock and what it saw dropped, the look input turning the aim direction.
void release_aim(PlayerAim& aim, float dt) {
    aim.aiming = false;
    aim.soft_lock.reset();
    aim.seen_last_step.clear();
    aim.lockout_target.reset();
    aim.look_activity = 0.0f;
    const Vec2 look = std::exchange(aim.pending_look, Vec2(0.0f));
    aim.aim_turn += look;
    aim.direction = aim::turn(aim.direction, look.x, look.y);
    if (aim.broken_lock) aim.broken_lock->age += dt;
}

}  // namespace

void step::aim(World& world, float dt) {
    std::vector<ActorHandle> player_actors;
    for (const auto& [id, player] : world.players) player_actors.push_back(player.actor);
    for (Actor& actor : world.actors.actors()) {
        if (!actor.gone) actor.no_fighting = in_no_fighting_area(world, actor, player_actors);
    }
    for (auto& [id, player] : world.players) {
        const std::optional<ActorHandle> handle = World::find_player_actor(world.actors, id);
        const Actor* actor = handle ? world.actors.get(*handle) : nullptr;
        if (actor == nullptr || player.welcomed) continue;
        SoftLockSettings settings;
        const bool seated_without_arc =
            actor->seat && !world.seat_arms_arc(handle->index, handle->generation).has_value();
        const bool has_settings = !seated_without_arc && modules::aim_settings(actor->modules, settings);
        const bool holds_aim = handle->index < world.step_controls.size() && world.step_controls[handle->index].aim != 0;
        if (!has_settings || !holds_aim) release_aim(player.aim, dt);
    }
}

}  // namespace korvale
