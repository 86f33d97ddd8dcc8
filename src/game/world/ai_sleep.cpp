// Sleeping groups: actors far from every player, grouped by seat, tow and AI leader, sleep instead
// of ticking; a sleeping AI actor is moved now and then by its behaviour's catch-up, and a group
// wakes whole once one member needs to be awake.

#include "game/world/step_local.h"

#include "grid/solid_set.h"
#include "math/saturate.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string_view>
#include <unordered_map>

namespace korvale {

namespace {

constexpr std::size_t max_links = 8;          // parent links followed to a group's root
constexpr float housekeeping_tick = 1.0f / 60.0f;  // seconds
constexpr double hit_memory = 45.0;           // seconds a hit keeps an actor from sleeping
constexpr float cell_size = 64.0f;            // m, as the activity refresh marks them

Mat4 placement_of(const World& world, const Actor& actor) {
    return actor.object < world.objects.size() ? world.objects[actor.object].placement : Mat4(1.0f);
}

std::pair<std::int32_t, std::int32_t> cell_of(Vec3 p) {
    return {math::saturate_to_i32(std::floor(p.x / cell_size)), math::saturate_to_i32(std::floor(p.z / cell_size))};
}

// An AI driver lets its actor sleep unless its behaviour object says no; one without an object sleeps.
bool may_sleep(const Actor& actor) {
    const auto* driver = std::get_if<AiDriver>(&actor.driver);
    return driver != nullptr && (!driver->behaviour || driver->behaviour->may_sleep());
}

bool fully_seated(const World& world, const std::optional<ActorHandle>& occupant) {
    if (!occupant) return true;
    const Actor* rider = world.actors.get(*occupant);
    return rider == nullptr || (rider->seat && rider->seat->ride_stage == ride_stage::seated);
}

// The tow point of the actor in the world, at its current placement.
std::optional<Vec3> hitch_of(const World& world, const Actor& actor) {
    const std::optional<Vec3> point = modules::tow_point(actor.modules);
    if (!point) return std::nullopt;
    const std::optional<Mat4> moved = modules::transform(actor.modules, 1.0f);
    const Mat4 to_world = moved ? *moved : placement_of(world, actor);
    return Vec3(to_world * glm::vec4(*point, 1.0f));
}

void catch_up(World& world, std::uint32_t index, float slept, step::AiTables& tables, bool& tables_built,
              AiContext& ctx) {
    Actor& actor = world.actors.actors()[index];
    auto* driver = std::get_if<AiDriver>(&actor.driver);
    if (driver == nullptr) return;
    if (!driver->behaviour) {
        driver->inbox.clear();  // what was called out to a sleeper is lost
        return;
    }
    if (!tables_built) {
        step::build_ai_tables(world, tables);
        tables_built = true;
    }
    step::fill_ai_context(world, tables, index, true, ctx);
    std::optional<grid::SolidSet> solids;
    if (world.ground) solids = grid::SolidSet::all(*world.ground, world.solids, &world.solid_grid);
    ctx.world = solids ? &*solids : nullptr;
    const MotionSample own = tables.samples[index];
    const std::optional<CatchUp> place = driver->behaviour->skip(own, ctx, ClassFields(driver->fields), slept);
    if (!place) return;

    const float yaw = std::atan2(place->direction.x, place->direction.z);
    const Vec3 at = world.ground_point_under(place->position);
    for (ActorModule& module : actor.modules) module.module->place_at(at, yaw);
    // Followers caught up after it in this pass (its escorts) see where it is now.
    tables.samples[index].position = at;
    tables.samples[index].heading = Vec3(std::sin(yaw), 0.0f, std::cos(yaw));
    tables.samples[index].speed = 0.0f;
    tables.views[index].motion = tables.samples[index];

    const std::optional<Vec3> hitch = hitch_of(world, actor);
    if (!hitch) return;
    const ActorHandle self{actor.index, actor.generation};
    const float c = std::cos(yaw), s = std::sin(yaw);
    for (Actor& trailer : world.actors.actors()) {
        if (trailer.gone || !trailer.towed_by || !(*trailer.towed_by == self)) continue;
        const std::optional<Vec3> k = modules::kingpin(trailer.modules);
        if (!k) continue;
        const Vec3 turned(k->x * c + k->z * s, 0.0f, -k->x * s + k->z * c);
        const Vec3 point = world.ground_point_under(Vec3(hitch->x - turned.x, hitch->y, hitch->z - turned.z));
        for (ActorModule& module : trailer.modules) module.module->place_at(point, yaw);
    }
}

}  // namespace

namespace step {

void sleeping_groups(World& world, float step) {
    std::vector<Actor>& list = world.actors.actors();
    const std::size_t n = list.size();
    const double clock = world.shared_values.clock;
    // Below 60 steps a second the tick runs every step, so it stands for the whole step.
    const float slept_per_tick = std::max(housekeeping_tick, step);

    // Parent links: the vehicle it sits in, else what tows it, else the AI leader by name.
    std::unordered_map<std::string_view, std::uint32_t> first_named;
    for (std::size_t i = 0; i < n; ++i) {
        if (list[i].gone || list[i].object >= world.objects.size()) continue;
        first_named.emplace(world.objects[list[i].object].name, static_cast<std::uint32_t>(i));
    }
    std::vector<std::uint32_t> parent(n);
    std::vector<std::uint8_t> has_parent(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const Actor& actor = list[i];
        std::optional<std::uint32_t> up;
        if (actor.seat) {
            up = actor.seat->vehicle.index;
        } else if (actor.towed_by) {
            up = actor.towed_by->index;
        } else if (const auto* driver = std::get_if<AiDriver>(&actor.driver); driver && driver->behaviour) {
            const std::optional<std::string> leader = driver->behaviour->leader(ClassFields(driver->fields));
            if (leader && !leader->empty()) {
                if (const auto found = first_named.find(*leader); found != first_named.end()) up = found->second;
            }
        }
        if (up && *up != i && *up < n) {
            parent[i] = *up;
            has_parent[i] = 1;
        }
    }

    // Roots at most 8 links up, and the depth reached.
    std::vector<std::uint32_t> root(n);
    std::vector<std::uint8_t> depth(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t at = static_cast<std::uint32_t>(i);
        std::uint8_t links = 0;
        while (links < max_links && has_parent[at] != 0) {
            at = parent[at];
            ++links;
        }
        root[i] = at;
        depth[i] = links;
    }

    // Per root: the smallest sleep factor of its group, and whether the group sleeps.
    std::vector<float> factor(n, std::numeric_limits<float>::infinity());
    for (std::size_t i = 0; i < n; ++i) {
        if (list[i].gone) continue;
        if (list[i].sleep_factor < factor[root[i]]) factor[root[i]] = list[i].sleep_factor;  // NaN ignored
    }
    std::vector<std::uint8_t> sleeps(n, 1);
    for (std::size_t i = 0; i < n; ++i) {
        const Actor& actor = list[i];
        if (actor.gone) continue;
        const Vec3 p = Actor::motion(actor.modules, 1.0f, placement_of(world, actor)).position;
        const bool far = world.player_live_cells.find(cell_of(p)) == world.player_live_cells.end() &&
                         clock >= actor.awake_until &&
                         (!actor.last_hit || clock - actor.last_hit->time > hit_memory);
        const bool root_allows = may_sleep(list[root[i]]);
        bool may = (!actor.seat || actor.seat->ride_stage == ride_stage::seated) &&
                   std::all_of(actor.occupants.begin(), actor.occupants.end(),
                               [&](const std::optional<ActorHandle>& o) { return fully_seated(world, o); }) &&
                   actor.stay_awake <= housekeeping_tick;
        if (may) {
            if (std::holds_alternative<std::monostate>(actor.driver)) {
                const bool at_rest = !actor.modules.empty() && modules::at_rest(actor.modules);
                may = at_rest || (far && root_allows);
            } else if (std::holds_alternative<PlayerDriver>(actor.driver)) {
                may = false;
            } else {
                may = far && may_sleep(actor) && root_allows;
            }
        }
        if (!may) sleeps[root[i]] = 0;
    }

    // Roots first, so that a trailer placed by its tower's catch-up is not moved again.
    std::vector<std::uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return depth[a] < depth[b]; });

    AiTables tables;
    bool tables_built = false;
    AiContext ctx;
    for (const std::uint32_t i : order) {
        Actor& actor = list[i];
        if (actor.gone) continue;
        actor.stay_awake = std::max(actor.stay_awake - housekeeping_tick, 0.0f);
        const bool group_sleeps = sleeps[root[i]] != 0;
        if (!actor.asleep) {
            if (group_sleeps) actor.asleep = 0.0f;
            continue;
        }
        float slept = *actor.asleep;
        if (!group_sleeps) {
            actor.asleep.reset();
            catch_up(world, i, slept, tables, tables_built, ctx);
            continue;
        }
        slept += slept_per_tick;
        if (slept >= factor[root[i]] && std::holds_alternative<AiDriver>(actor.driver)) {
            actor.asleep = 0.0f;
            catch_up(world, i, slept, tables, tables_built, ctx);
        } else {
            actor.asleep = slept;
        }
    }
}

}  // namespace step
}  // namespace korvale
