// Module ticks in towing order and what they hand over; the aim kick, the damage step, module
// events and the trim of the happenings.

#include "code/tick_context.h"
#include "game/world/aim_queries.h"
#include "game/world/step_local.h"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace korvale {

namespace {

constexpr float infinite_mass = std::numeric_limits<float>::infinity();
constexpr double threat_memory = 30.0;  // seconds of clock an attacker is remembered
constexpr float wake_time = 1.0f;       // seconds a hit keeps a sleeper awake

// The player record driving the actor when its client was welcomed: a remote player.
const Player* welcomed_driver(const World& world, const Actor& actor) {
    const std::optional<std::uint32_t> id = actor.player_id();
    if (!id) return nullptr;
    const Player* p = world.player(*id);
    return p != nullptr && p->welcomed ? p : nullptr;
}

Mat4 placement_of(const World& world, const Actor& actor) {
    return actor.object < world.objects.size() ? world.objects[actor.object].placement : Mat4(1.0f);
}

Vec3 position_of(const World& world, const Actor& actor) {
    return Actor::motion(actor.modules, 1.0f, placement_of(world, actor)).position;
}

// Which actors a player controls or rides, by actor index: only their aim excludes anyone (party
// members and no-fighting areas need a player aboard), so the others skip the search.
std::vector<std::uint8_t> players_aboard(const World& world) {
    std::vector<std::uint8_t> aboard(world.actors.actors().size(), 0);
    for (const auto& [id, player] : world.players) {
        const Actor* a = world.actors.get(player.actor);
        if (a == nullptr) continue;
        aboard[a->index] = 1;
        if (a->seat && a->seat->vehicle.index < aboard.size()) aboard[a->seat->vehicle.index] = 1;
    }
    return aboard;
}

// A seated actor's modules tick only where its seat's arms arc lets them; a sleeping or hidden
// actor's never do.
bool ticks_this_step(const World& world, const Actor& actor, ActorHandle handle) {
    if (actor.seat && !world.seat_arms_arc(handle.index, handle.generation)) return false;
    return !actor.asleep && !actor.hidden;
}

// A towed actor's tower, when it has a tow point: that point in the world, and the tower's mass.
void hitch_to_tower(const World& world, const Actor& actor, TickContext& ctx) {
    if (!actor.towed_by) return;
    const Actor* tower = world.actors.get(*actor.towed_by);
    if (tower == nullptr) return;
    const std::optional<Vec3> point = modules::tow_point(tower->modules);
    if (!point) return;
    const std::optional<Mat4> moved = modules::transform(tower->modules, 1.0f);
    const Mat4 to_world = moved ? *moved : placement_of(world, *tower);
    ctx.towed = true;
    ctx.tow_point = Vec3(to_world * glm::vec4(*point, 1.0f));
    ctx.tower_mass = modules::mass(tower->modules).value_or(infinite_mass);
}

// The riders' controls, one entry per occupant entry after the driver's seat's; none where no rider
// sits.
void gather_rider_controls(const World& world, const Actor& actor, TickContext& ctx) {
    if (actor.occupants.size() < 2) return;
    ctx.rider_controls.reserve(actor.occupants.size());
    for (std::size_t i = 0; i < actor.occupants.size(); ++i) {
        const std::optional<ActorHandle>& occupant = actor.occupants[i];
        const Actor* rider = i > 0 && occupant ? world.actors.get(*occupant) : nullptr;
        if (rider == nullptr || !rider->seat || rider->seat->ride_stage != ride_stage::seated ||
            rider->index >= world.step_controls.size()) {
            ctx.rider_controls.emplace_back();
        } else {
            ctx.rider_controls.emplace_back(world.step_controls[rider->index]);
        }
    }
}

// A delayed player's actor ticks against the rewind frame nearest to what its client saw.
std::optional<std::size_t> rewind_frame(const World& world, const Actor& actor) {
    const float delay = rewind::actor_delay(world, actor);
    if (!(delay > 0.0f)) return std::nullopt;
    const double clock = world.shared_values.clock;
    return rewind::nearest_frame(world, clock - static_cast<double>(std::min(delay, world.rewind_window)));
}

// The actors the actor's shots and shapes ignore: what it holds; seated, its vehicle and what that
// holds besides the actor itself.
std::vector<std::uint64_t> ignored_actors(const World& world, const Actor& actor, ActorHandle handle) {
    if (!actor.seat) return World::held_actor_indices(world.actors, handle);
    std::vector<std::uint64_t> ignored;
    ignored.push_back(actor.seat->vehicle.index);
    for (const std::uint64_t i : World::held_actor_indices(world.actors, actor.seat->vehicle)) {
        if (i != handle.index) ignored.push_back(i);
    }
    return ignored;
}

// The slow tick falls due once the actor's slow-tick clock reaches its interval.
void count_slow_tick(Actor& actor, float dt, TickContext& ctx) {
    actor.slow_tick_clock += dt;
    if (!(actor.slow_tick_clock >= actor.slow_tick_interval)) return;
    ctx.slow_tick_due = true;
    ctx.slow_tick_time = actor.slow_tick_clock;
    actor.slow_tick_clock = 0.0f;
}

// The wielded item and its class, when the catalogue knows it.
std::optional<Wielding> wielding_of(const World& world, const Actor& actor) {
    if (!actor.inventory) return std::nullopt;
    const ItemStack* wielded = actor.inventory->wielded();
    if (wielded == nullptr) return std::nullopt;
    const ItemClass* item = world.item_catalogue->find_item(wielded->item);
    if (item == nullptr) return std::nullopt;
    return Wielding{.item = wielded->item, .item_class = item};
}

// The arms arc of the actor's seat, with the vehicle's speed, while it lets the rider's modules aim.
std::optional<SeatArc> seat_arc_of(const World& world, const Actor& actor, ActorHandle handle) {
    if (!actor.seat || !actor.seat->seat.arms_arc) return std::nullopt;
    const std::optional<float> speed = world.seat_arms_arc(handle.index, handle.generation);
    if (!speed) return std::nullopt;
    return SeatArc{.direction = actor.seat->seat.arms_arc->direction,
                   .half_angle = actor.seat->seat.arms_arc->half_width,
                   .vehicle_speed = *speed};
}

// What an actor's modules judge its client's shots with; the storage is kept from actor to actor.
struct ShotJudging {
    std::vector<ShotView> views = {};  // the shots' shapes point into these until the next actor
    std::vector<RewoundShot> shots = {};
};

// Each shot the actor's client reported, judged against the shapes at its own time (else `shapes`).
void list_shots_to_judge(const World& world, std::vector<PendingShot>& taken, const grid::ActorSolids* shapes,
                         const std::vector<std::uint32_t>& excluded,
                         const std::vector<std::uint64_t>& ignored, ActorHandle handle,
                         ShotJudging& judging) {
    const double clock = world.shared_values.clock;
    judging.views.clear();
    judging.shots.clear();
    for (const PendingShot& shot : taken) judging.views.push_back(rewind::view_at(world, shot.time));
    for (std::size_t i = 0; i < taken.size(); ++i) {
        PendingShot& shot = taken[i];
        judging.shots.push_back(RewoundShot{
            .item = std::move(shot.item),
            .shapes = judging.views[i] ? &judging.views[i]->solids : shapes,
            .excluded = excluded,
            .ignored = ignored,
            .shooter = handle.index,
            .number = shot.number,
            .origin = shot.origin,
            .direction = shot.direction,
            .age = static_cast<float>(std::max(clock - shot.time, 0.0)),
        });
    }
}

// Each module of the actor ticks in turn and hands over its hits, used items, shots, asked actions
// and refused words. A remote player's moving modules get no one-shot controls (its client ran them);
// the client's own actor queues its shots and asked actions for the host.
void tick_each_module(World& world, Actor& actor, ActorHandle handle, TickContext& ctx, bool remote,
                      bool client_own) {
    StepScratch& scratch = world.step_scratch;
    const Controls& step_controls =
        handle.index < world.step_controls.size() ? world.step_controls[handle.index] : Controls{};
    for (std::size_t i = 0; i < actor.modules.size(); ++i) {
        ModuleRuntime& module = *actor.modules[i].module;
        ctx.controls =
            remote && module.moves_object() ? step::without_one_shots(step_controls) : step_controls;
        ctx.module_index = i;
        module.tick(ctx);

        scratch.module_hits.clear();
        module.take_hits(scratch.module_hits);
        for (ModuleHit& hit : scratch.module_hits)
            scratch.hits.push_back(
                Hit{.attacker = handle, .target = hit.target, .damage = std::move(hit.damage)});
        module.take_consumed(scratch.consumed);
        scratch.shots.clear();
        module.take_shots(scratch.shots);
        if (client_own) {
            for (ShotRecord& shot : scratch.shots)
                world.copy_part.shots_out.push_back(
                    ShotOut{.module = static_cast<std::uint8_t>(i), .shot = shot});
            if (const std::optional<std::string> action = module.take_action()) {
                Controls asked = step::without_one_shots(step_controls);
                asked.pressed = controls::action_bit(*action);
                world.copy_part.pending_out.push_back(
                    PendingInput{.item_requests = {}, .controls = asked, .respawn = false});
            }
        }
        scratch.refusals.clear();
        module.take_refusals(scratch.refusals);
        for (net_state::Word& word : scratch.refusals)
            world.host_part.refusals.push_back(RefusedWord{.actor = handle, .word = word});
    }
}

// After the modules ticked: the items they used leave the inventory (not on a client's copy), and a
// towed actor's load reaches its tower.
void settle_after_ticks(World& world, Actor& actor, const TickContext& ctx) {
    StepScratch& scratch = world.step_scratch;
    if (actor.inventory && !world.is_copy()) {
        for (const ItemCount& used : scratch.consumed)
            Inventory::remove_item(actor.inventory->slots, used.item, used.count);
    }
    scratch.consumed.clear();
    if (ctx.towed) {
        const Vec3 load = modules::tow_load(actor.modules);
        if (Actor* tower = world.actors.get(*actor.towed_by)) tower->tow_load = load;
    }
}

// One actor's module ticks: its context gathered, its modules ticked, what they used and towed settled.
// `aboard`: a player controls or rides it; `client_own`: it is the client's own actor.
void tick_actor(World& world, Actor& actor, ActorHandle handle, bool aboard, bool client_own, float dt,
                ShotJudging& judging) {
    TickContext ctx;
    hitch_to_tower(world, actor, ctx);
    gather_rider_controls(world, actor, ctx);
    const Player* remote = welcomed_driver(world, actor);
    const std::optional<std::size_t> frame = rewind_frame(world, actor);
    std::vector<PendingShot> taken;
    if (remote != nullptr) taken = rewind::take_shots(world, handle);
    const std::vector<std::uint32_t> excluded =
        aboard ? aim::excluded_targets(world, handle.index, handle.generation) : std::vector<std::uint32_t>{};
    const std::vector<std::uint64_t> ignored = ignored_actors(world, actor, handle);
    count_slow_tick(actor, dt, ctx);
    ctx.wielding = wielding_of(world, actor);
    ctx.seated = actor.seat.has_value();
    ctx.seat_arc = seat_arc_of(world, actor, handle);
    const grid::ActorSolids* shapes = frame ? &world.rewind_history[*frame].solids : &world.actor_solids;
    list_shots_to_judge(world, taken, shapes, excluded, ignored, handle, judging);
    ctx.ground = world.ground;
    ctx.solids = &world.solids;
    ctx.solid_grid = &world.solid_grid;
    ctx.actor_shapes = shapes;
    ctx.excluded_targets = excluded;
    ctx.ignored_actors = ignored;
    ctx.own_index = handle.index;
    ctx.shared_values = &world.shared_values;
    ctx.modules = &actor.modules;
    ctx.inventory = actor.inventory ? &*actor.inventory : nullptr;
    ctx.shots_to_judge = remote != nullptr ? &judging.shots : nullptr;
    ctx.dt = dt;
    ctx.tow_load = actor.tow_load;
    ctx.client_copy = world.is_copy();
    ctx.no_fighting = actor.no_fighting;
    world.step_scratch.consumed.clear();
    tick_each_module(world, actor, handle, ctx, remote != nullptr, client_own);
    settle_after_ticks(world, actor, ctx);
}

}  // namespace

namespace step {

void towing_order(const World& world, std::vector<ActorHandle>& order) {
    order.clear();
    const std::vector<Actor>& list = world.actors.actors();
    std::vector<std::pair<std::size_t, ActorHandle>> depths;
    for (const Actor& actor : list) {
        if (actor.gone) continue;
        std::size_t depth = 0;
        std::optional<ActorHandle> up = actor.towed_by;
        while (up && depth < list.size()) {
            ++depth;
            up = up->index < list.size() ? list[up->index].towed_by : std::nullopt;
        }
        depths.emplace_back(depth, ActorHandle{actor.index, actor.generation});
    }
    // Equal depths keep list order: the index breaks ties (a plain sort needs no scratch buffer).
    std::sort(depths.begin(), depths.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second.index < b.second.index;
    });
    order.reserve(depths.size());
    for (const auto& [depth, handle] : depths) order.push_back(handle);
}

void tick_modules(World& world, float dt) {
    StepScratch& scratch = world.step_scratch;
    scratch.hits.clear();
    towing_order(world, scratch.order);
    const std::optional<ActorHandle> own = world.is_copy() ? world.own_actor() : std::nullopt;
    const std::vector<std::uint8_t> aboard = players_aboard(world);
    ShotJudging judging;
    for (const ActorHandle handle : scratch.order) {
        Actor* actor = world.actors.get(handle);
        if (actor == nullptr || !ticks_this_step(world, *actor, handle)) continue;
        tick_actor(world, *actor, handle, aboard[handle.index] != 0, own && *own == handle, dt, judging);
    }
    aim_kick(world);
    if (!world.is_copy()) world::apply_hits(world, scratch.hits);
    module_events(world);
    trim_happenings(world);
    if (!world.is_copy()) bail_out(world);
}

void aim_kick(World& world) {
    // The first actor in list order driven by each player (`World::find_player_actor`), in one pass.
    std::map<std::uint32_t, std::uint32_t> driven;
    for (const Actor& a : world.actors.actors()) {
        if (const std::optional<std::uint32_t> id = a.player_id()) driven.emplace(*id, a.index);
    }
    for (auto& [id, player] : world.players) {
        const auto found = driven.find(id);
        if (found == driven.end()) continue;
        const Actor& listed = world.actors.actors()[found->second];
        Actor* actor = world.actors.get(ActorHandle{listed.index, listed.generation});
        if (actor == nullptr) continue;
        const Vec2 kick = modules::take_recoil(actor->modules);
        if (kick.x == 0.0f && kick.y == 0.0f) continue;
        PlayerAim& aim = player.aim;
        std::optional<Vec3> target;
        if (aim.soft_lock) {
            if (const Actor* locked = world.actors.get(aim.soft_lock->target)) {
                if (const std::optional<TargetShape> shape = modules::target_shape(locked->modules, 1.0f)) {
                    target = shape->centre;
                } else if (locked->index < world.actor_solids.bounds.size() &&
                           world.actor_solids.bounds[locked->index].present == 1) {
                    target = world.actor_solids.bounds[locked->index].centre;
                }
            }
        }
        if (aim.soft_lock && target) {
            const float d = glm::length(*target - aim.eye);
            aim.soft_lock->climb += Vec2(kick.x * d, kick.y * d);
        } else {
            aim.aim_turn += Vec2(kick.x, -kick.y);
            aim.direction = aim::turn(aim.direction, kick.x, -kick.y);
        }
    }
}

void module_events(World& world) {
    std::vector<TickEvent>& events = world.step_scratch.events;
    const std::optional<ActorHandle> own = world.is_copy() ? world.own_actor() : std::nullopt;
    for (Actor& actor : world.actors.actors()) {
        const ActorHandle handle{actor.index, actor.generation};
        for (std::size_t i = 0; i < actor.modules.size(); ++i) {
            ModuleRuntime& module = *actor.modules[i].module;
            events.clear();
            module.take_events(events);
            if (events.empty()) continue;
            bool keep_all = !world.is_copy();
            if (world.is_copy() && own && *own == handle)
                keep_all = module.moves_object() || module.busy() != Busy::no_answer;
            for (TickEvent& event : events) {
                if (!keep_all && !(world.is_remote_copy() && module.plays_locally(event.name.text())))
                    continue;
                world.happenings.push_back(world::Happening{
                    .what = world::ModuleEvent{
                        .module = static_cast<std::uint32_t>(i), .event = std::move(event), .actor = handle}});
            }
        }
    }
    events.clear();
}

void trim_happenings(World& world) {
    std::vector<world::Happening>& list = world.happenings;
    if (list.size() > world::kept_happenings)
        list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - world::kept_happenings));
}

}  // namespace step

namespace world {

void apply_hits(World& world, const std::vector<Hit>& hits) {
    for (const Hit& hit : hits) {
        std::vector<Actor>& list = world.actors.actors();
        if (hit.target >= list.size()) continue;
        const std::uint32_t target_index = static_cast<std::uint32_t>(hit.target);
        const std::vector<std::uint32_t> party = world.party_actors(hit.attacker.index, hit.attacker.generation);
        if (std::find(party.begin(), party.end(), target_index) != party.end()) continue;

        const std::vector<std::uint32_t> attackers = world.players_in(hit.attacker.index);
        const std::vector<std::uint32_t> targets = world.players_in(target_index);
        const bool player_against_other =
            !targets.empty() && std::any_of(attackers.begin(), attackers.end(), [&](std::uint32_t id) {
                return std::find(targets.begin(), targets.end(), id) == targets.end();
            });
        if (player_against_other) {
            const auto stands_in_area = [&](std::uint32_t index) {
                if (index >= list.size()) return false;
                const Vec3 at = position_of(world, list[index]);
                return world.no_fighting_at(at.x, at.z);
            };
            if (stands_in_area(hit.attacker.index) || stands_in_area(target_index)) continue;
        }
        const std::uint8_t by_player = attackers.empty() ? 0 : 1;
        const double clock = world.shared_values.clock;
        Actor& target = list[target_index];
        const bool other = hit.attacker.index != target_index;
        if (other) target.last_hit = LastHit{.attacker = hit.attacker, .time = clock};
        if (target.asleep) {
            target.asleep.reset();
            target.stay_awake = wake_time;
        }
        const bool down_before = modules::is_down(target.modules);
        float harm = -0.0f;
        for (ActorModule& module : target.modules) harm += module.module->damage(hit.damage);
        if (other) {
            std::erase_if(target.threats,
                          [&](const ThreatEntry& e) { return clock - e.time >= threat_memory; });
            const auto entry = std::find_if(target.threats.begin(), target.threats.end(),
                                            [&](const ThreatEntry& e) { return e.attacker == hit.attacker; });
            if (entry != target.threats.end()) {
                entry->time = clock;
                entry->total += harm;
                entry->by_player = by_player;
            } else {
                target.threats.push_back(
                    ThreatEntry{.attacker = hit.attacker, .time = clock, .total = harm, .by_player = by_player});
            }
        }
        if (harm > 0.0f) {
            const bool downed = !down_before && modules::is_down(target.modules);
            ++world.damage_serial;
            world.happenings.push_back(Happening{.what = DamageDone{.attacker = hit.attacker,
                                                                    .target = hit.target,
                                                                    .damage = hit.damage,
                                                                    .harm = harm,
                                                                    .serial = world.damage_serial,
                                                                    .downed = downed}});
        }
    }
}

}  // namespace world

}  // namespace korvale
