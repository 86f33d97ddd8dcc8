// The AI drivers' phase: every awake AI-driven actor's drive into its kept controls, then the
// shouts those controls carry delivered to the awake AI listeners within their radius.

#include "game/world/step_local.h"

#include "grid/solid_set.h"

#include <glm/geometric.hpp>

#include <algorithm>

namespace korvale {

namespace {

constexpr float drive_dt = 1.0f / 60.0f;  // seconds a drive stands for, whatever the step rate
constexpr double threat_memory = 30.0;    // seconds of clock an attacker's harm is remembered

// An actor whose object index is outside the world's list gets the identity matrix instead of an
// out-of-range read.
Mat4 placement_of(const World& world, const Actor& actor) {
    return actor.object < world.objects.size() ? world.objects[actor.object].placement : Mat4(1.0f);
}

ActorView view_of(const World& world, const Actor& actor, const MotionSample& motion) {
    ActorView view;
    view.max_slope = modules::max_slope(actor.modules);
    if (actor.last_hit) {
        const double clock = world.shared_values.clock;
        ActorLastHitView hit;
        hit.attacker = world.actor_object_name(actor.last_hit->attacker.index);
        // Clamped so that a hit stamped later than the current clock reads as zero seconds ago,
        // not a negative age.
        hit.seconds_ago = static_cast<float>(std::max(clock - actor.last_hit->time, 0.0));
        // The entry must belong to the last attacker and be younger than threat_memory. At clock
        // 100, an entry from 75 counts (25 s) but one from 70 does not (30 is not below 30); the
        // attacker and the hit's age are reported either way, only the damage total and by_player
        // stay at their defaults.
        const auto entry = std::find_if(actor.threats.begin(), actor.threats.end(), [&](const ThreatEntry& e) {
            return e.attacker == actor.last_hit->attacker && clock - e.time < threat_memory;
        });
        if (entry != actor.threats.end()) {
            hit.total_damage = entry->total;
            hit.by_player = entry->by_player;
        }
        view.last_hit = std::move(hit);
    }
    // A gone actor keeps an empty name, which is what makes fill_ai_context leave it out of the
    // others list.
    if (!actor.gone) view.name = world.actor_object_name(actor.index);
    if (actor.towed_by) view.tower = world.actor_object_name(actor.towed_by->index);
    view.motion = motion;
    view.down = modules::is_down(actor.modules);
    return view;
}

}  // namespace

namespace step {

// Fills arrays parallel to the actor list, so an index means the same actor in both as long as the
// list doesn't change. drive_ai builds them once before its first drive, so each driver gets its
// positions and views from the same snapshot.
void build_ai_tables(const World& world, AiTables& tables) {
    const std::vector<Actor>& list = world.actors.actors();
    tables.players = world.player_positions();
    tables.samples.resize(list.size());
    tables.views.resize(list.size());
    tables.carried.resize(list.size());
    tables.seats.resize(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Actor& actor = list[i];
        tables.samples[i] = Actor::motion(actor.modules, 1.0f, placement_of(world, actor));
        tables.views[i] = view_of(world, actor, tables.samples[i]);
        tables.carried[i] = world.carried_object_name(actor.index);
        // Cleared first because the tables may be filled again and would otherwise keep an old
        // seat. Only a fully seated rider in a seat other than index 0 gets the vehicle's name.
        tables.seats[i].reset();
        if (actor.seat && actor.seat->seat_index != 0 && actor.seat->ride_stage == ride_stage::seated)
            tables.seats[i] = world.actor_object_name(actor.seat->vehicle.index);
    }
}

// Refills a context that callers reuse from actor to actor, so values that may be absent are reset
// here too. It doesn't touch ctx.world; the caller must set that before handing the context to a
// behaviour.
void fill_ai_context(World& world, const AiTables& tables, std::size_t index, bool catch_up, AiContext& ctx) {
    Actor& actor = world.actors.actors()[index];
    ctx.nearest_player = actors::nearest_point(tables.players, tables.samples[index].position);
    ctx.self = tables.views[index];
    std::size_t count = 0;
    for (std::size_t j = 0; j < tables.views.size(); ++j) {
        if (j == index || tables.views[j].name.empty()) continue;
        // Assigning over kept entries reuses their storage: no allocation once the list has grown.
        if (count < ctx.others.size()) {
            ctx.others[count] = tables.views[j];
        } else {
            ctx.others.push_back(tables.views[j]);
        }
        ++count;
    }
    // Drops leftovers from a longer earlier list: with five kept entries and four written now, the
    // fifth is cut off.
    ctx.others.resize(count);
    ctx.shared_values = &world.shared_values;
    ctx.markers = &world.markers;
    ctx.events.clear();
    if (auto* driver = std::get_if<AiDriver>(&actor.driver)) {
        // The swap hands the inbox over without copying and leaves the driver the list just
        // cleared. On a catch-up there is no swap, so the clear below discards what was waiting.
        if (!catch_up) std::swap(ctx.events, driver->inbox);
        driver->inbox.clear();
    }
    ctx.carried = tables.carried[index];
    ctx.carrying = ctx.carried.has_value();
    ctx.seat = catch_up ? std::nullopt : tables.seats[index];
    ctx.wielding.reset();
    if (actor.inventory) {
        if (const ItemStack* wielded = actor.inventory->wielded()) ctx.wielding = wielded->item;
    }
    ctx.shared_ai_state = &world.shared_ai_state;
    ctx.clock = world.shared_values.clock;
    // A catch-up passes zero here; the time slept reaches the behaviour as a separate argument of
    // skip.
    ctx.dt = catch_up ? 0.0f : drive_dt;
}

void drive_ai(World& world) {
    AiTables tables;
    build_ai_tables(world, tables);
    // Declared outside the loop because ctx.world points into it during each drive. Without ground
    // it stays empty and the behaviours get a null world.
    std::optional<grid::SolidSet> solids;
    if (world.ground) solids = grid::SolidSet::all(*world.ground, world.solids, &world.solid_grid);

    std::vector<Actor>& list = world.actors.actors();
    AiContext ctx;
    for (std::size_t i = 0; i < list.size(); ++i) {
        Actor& actor = list[i];
        auto* driver = std::get_if<AiDriver>(&actor.driver);
        if (driver == nullptr || actor.gone || actor.asleep) continue;
        fill_ai_context(world, tables, i, false, ctx);
        ctx.world = solids ? &*solids : nullptr;
        actor.controls = driver->behaviour
                             ? driver->behaviour->drive(tables.samples[i], ctx, ClassFields(driver->fields))
                             : braking_controls();
    }

    // Heard at the listeners' next drive; a shouter does not hear itself.
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Actor& shouter = list[i];
        // Gone and sleeping actors are not driven above, so their controls may still hold an old
        // shout; without this test it would be delivered again on each call.
        if (!shouter.controls.shout || shouter.gone || shouter.asleep ||
            !std::holds_alternative<AiDriver>(shouter.driver))
            continue;
        const Shout& shout = *shouter.controls.shout;
        for (std::size_t j = 0; j < list.size(); ++j) {
            Actor& listener = list[j];
            auto* driver = std::get_if<AiDriver>(&listener.driver);
            if (j == i || driver == nullptr || listener.gone || listener.asleep) continue;
            // Written as a negated <= so that a NaN distance or radius counts as out of range. A
            // listener exactly at the radius still hears the shout.
            if (!(glm::length(tables.samples[j].position - tables.samples[i].position) <= shout.radius)) continue;
            driver->inbox.push_back(ai_event::Shout{.from = tables.views[i].name, .word = shout.word});
        }
    }
}

}  // namespace step
}  // namespace korvale
