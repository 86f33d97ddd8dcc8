// The world's advance, the step's phases in their order, the phase timings and the step's shared
// queries.

#include "game/world/step_local.h"

#include "grid/ground.h"

#include <glm/geometric.hpp>

#include <cassert>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace korvale {

namespace {

constexpr float max_owed = 0.1f;                // seconds of frame time ever owed
constexpr std::uint32_t min_rate = 30;          // steps a second
constexpr std::uint32_t max_rate = 1000;
constexpr float housekeeping_due = 0.01665f;    // seconds on the housekeeping clock
constexpr float housekeeping_period = 1.0f / 60.0f;

namespace slot {
constexpr std::uint8_t housekeeping = 1;
constexpr std::uint8_t modules = 2;
constexpr std::uint8_t contacts = 3;
constexpr std::uint8_t riders = 4;
constexpr std::uint8_t quests = 5;
constexpr std::uint8_t rest = 7;
}  // namespace slot

// The housekeeping gate, decided once for the whole step: its clock runs on every world, and the
// work falls due at most once a step, nominally 60 times a second, never on a client's copy.
bool housekeeping_falls_due(World& world, float step) {
    world.housekeeping_clock += step;
    const bool due = world.housekeeping_clock >= housekeeping_due && !world.is_copy();
    if (due) world.housekeeping_clock = std::max(world.housekeeping_clock - housekeeping_period, 0.0f);
    return due;
}

// The housekeeping work: restock, the activity refresh, the sleeping groups and the AI drivers.
void keep_house(World& world, float step) {
    if (world.host_part.phases.restock) world.host_part.phases.restock(world);
    step::refresh_activity(world);
    step::sleeping_groups(world, step);
    step::drive_ai(world);
}

void advance_clock(World& world, float step) {
    world.shared_values.clock += static_cast<double>(step);
}

void tick_map_script(World& world, float step) {
    if (world.map_script)
        world.map_script->tick(MapScriptTick{.dt = step, .seed = world.map.seed}, world.shared_values);
}

void run_quests(World& world, float step) {
    if (world.host_part.phases.quests) world.host_part.phases.quests(world, step);
}

}  // namespace

Timings::Instant Timings::now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Timings::add(std::uint8_t slot, std::int64_t nanoseconds) {
    assert(slot < buckets.size());
    if (nanoseconds <= 0) return;
    Duration& d = buckets[slot];
    const std::uint64_t total = std::uint64_t(d.nanoseconds) + std::uint64_t(nanoseconds);
    d.seconds += total / 1'000'000'000u;
    d.nanoseconds = static_cast<std::uint32_t>(total % 1'000'000'000u);
}

void Timings::lap(std::uint8_t slot, Instant& last) {
    const Instant at = now();
    add(slot, at - last);
    last = at;
}

void World::advance(float dt, std::uint32_t rate) {
    step_accumulator = std::min(step_accumulator + dt, max_owed);
    // A NaN frame time owes nothing.
    if (!(step_accumulator >= 0.0f)) step_accumulator = 0.0f;
    const std::uint32_t clamped = rate < min_rate + 1 ? min_rate : rate > max_rate ? max_rate : rate;
    const float step = 1.0f / static_cast<float>(clamped);
    while (step_accumulator >= step) {
        step_accumulator -= step;
        step_actors(step);
    }
    step_fraction = step_accumulator / step;
}

void World::step_actors(float step) {
    // The host's work runs on every world but a client's copy, which instead queues what its own
    // player's actor asks for in its `CopyPart`.
    const bool host = !is_copy();
    Timings::Instant last = Timings::now();
    actors.forget_players();  // drivers may have changed hands since the last step

    step::take_pending_inputs(*this);  // respawns too, on the host
    timings.lap(slot::rest, last);

    const bool housekeeping = housekeeping_falls_due(*this, step);
    if (housekeeping) keep_house(*this, step);
    timings.lap(slot::housekeeping, last);

    step::build_controls(*this, housekeeping);
    step::aim(*this, step);
    if (host) step::interactions(*this);
    if (host) step::item_requests(*this);
    update_wielded_meshes();
    advance_clock(*this, step);
    if (host) tick_map_script(*this, step);
    timings.lap(slot::rest, last);

    step::tick_modules(*this, step);  // with the damage step, module events and bail-outs
    timings.lap(slot::modules, last);

    step::contacts(*this);
    timings.lap(slot::contacts, last);

    step::pose_riders(*this, step);
    step::seated_hit_shapes(*this);
    timings.lap(slot::riders, last);

    step::record_rewind(*this);
    update_carried();
    finish_seat_changes();
    timings.lap(slot::rest, last);

    if (host) run_quests(*this, step);
    timings.lap(slot::quests, last);

    taken_inputs.clear();  // the step's temporary list
}

std::vector<std::uint32_t> World::player_ids() const {
    std::vector<std::uint32_t> ids;
    ids.reserve(players.size());
    for (const auto& [id, record] : players) ids.push_back(id);
    return ids;
}

std::vector<Vec3> World::player_positions() const {
    std::vector<Vec3> positions;
    for (const auto& [id, record] : players) {
        if (!record.actor.is_valid(actors)) continue;
        if (const std::optional<MotionSample> motion = player_motion(id)) positions.push_back(motion->position);
    }
    return positions;
}

std::function<float(float, float)> World::ground_height_fn() const {
    return [shared = ground](float x, float z) {
        return shared ? world::ground_height(*shared, x, z) : -1000.0f;
    };
}

std::optional<ActorHandle> World::own_actor() const {
    if (players.empty()) return std::nullopt;
    const ActorHandle handle = players.begin()->second.actor;
    if (!handle.is_valid(actors)) return std::nullopt;
    return handle;
}

namespace actors {

std::optional<Vec3> nearest_point(const std::vector<Vec3>& points, Vec3 p) {
    std::optional<Vec3> best;
    float best_distance = 0.0f;
    for (const Vec3& point : points) {
        const float d = glm::length(point - p);
        // A NaN sorts after every number, so it wins only when nothing better came before.
        const bool better = !best || (std::isnan(best_distance) ? !std::isnan(d) : d < best_distance);
        if (better) {
            best = point;
            best_distance = d;
        }
    }
    return best;
}

}  // namespace actors

}  // namespace korvale
