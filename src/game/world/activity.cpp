// The activity refresh: how near every actor is to what the players see.

#include "game/world/sight.h"
#include "game/world/step_local.h"

#include "math/saturate.h"

#include <cmath>
#include <limits>

namespace korvale {

namespace {

constexpr float refresh_period = 0.25f;     // seconds between two refreshes
constexpr float housekeeping_tick = 1.0f / 60.0f;
constexpr double near_time = 5.0;           // seconds a cell or a seen actor stays near
constexpr float cell_size = 64.0f;          // m
constexpr float cell_reach = 100.0f;        // m around an eye whose cells are marked
constexpr float wake_share = 0.6f;          // of the seeing range: an actor this near stays awake
constexpr float factor_unit = 40.0f;        // m beyond the range per unit of sleep factor
constexpr float min_sleep_factor = 1.0f;
constexpr float max_sleep_factor = 30.0f;
constexpr float seen_sleep_factor = 0.5f;
constexpr float infinity = std::numeric_limits<float>::infinity();

std::int32_t cell_of(float v) { return math::saturate_to_i32(std::floor(v / cell_size)); }

// d < best in the total order of floats, where a (positive) NaN sorts after every number.
bool nearer(float d, float best) { return std::isnan(best) ? !std::isnan(d) : d < best; }

float slow_tick_interval(float d) {
    if (d < 25.0f) return 1.0f / 60.0f;
    if (d < 50.0f) return 1.0f / 30.0f;
    if (d < 100.0f) return 1.0f / 15.0f;
    return 1.0f / 8.0f;
}

}  // namespace

namespace step {

void refresh_activity(World& world) {
    world.activity_timer -= housekeeping_tick;
    if (world.activity_timer > 0.0f) return;
    world.activity_timer = refresh_period;

    const double clock = world.shared_values.clock;
    std::vector<PlayerView> views;
    for (const std::uint32_t id : world.player_ids()) {
        if (std::optional<PlayerView> view = sight::player_view(world, id)) views.push_back(*view);
    }

    for (const PlayerView& view : views) {
        const std::int64_t x0 = cell_of(view.eye.x - cell_reach), x1 = cell_of(view.eye.x + cell_reach);
        const std::int64_t z0 = cell_of(view.eye.z - cell_reach), z1 = cell_of(view.eye.z + cell_reach);
        for (std::int64_t cx = x0; cx <= x1; ++cx) {
            for (std::int64_t cz = z0; cz <= z1; ++cz)
                world.player_live_cells[{static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cz)}] = clock + near_time;
        }
    }
    std::erase_if(world.player_live_cells, [&](const auto& cell) { return cell.second <= clock; });

    const float range = sight::sight_range(world.map.environment);
    for (Actor& actor : world.actors.actors()) {
        if (actor.gone || actor.object >= world.objects.size()) continue;
        const SightSphere sphere = sight::actor_sphere(actor, world.objects[actor.object]);
        float seen = infinity;  // the smallest excess over the views at the full range
        float woken = infinity;  // the same at 60 % of the size-based reach
        float distance = std::numeric_limits<float>::quiet_NaN();
        bool any_distance = false;
        for (const PlayerView& view : views) {
            const sight::Margins m = sight::range_margins(view, sphere.centre, sphere.radius, 1.0f, wake_share, range);
            if (m.first < seen) seen = m.first;  // a NaN compares false and is skipped
            if (m.second < woken) woken = m.second;
            const float d = m.distance;
            if (!any_distance || nearer(d, distance)) distance = d;
            any_distance = true;
        }
        if (woken <= 0.0f) actor.awake_until = clock + near_time;
        actor.sleep_factor =
            seen <= 0.0f ? seen_sleep_factor : std::min(max_sleep_factor, std::max(min_sleep_factor, seen / factor_unit));
        actor.slow_tick_interval = views.empty() ? infinity : slow_tick_interval(distance);
    }
}

}  // namespace step
}  // namespace korvale
