// The convoy escort quest and its raider waves.

#include "content/Code/Quests/ConvoyEscort.h"

#include "code/registry.h"
#include "content/Code/AI/ConvoyRoute.h"
#include "content/Code/Tools/riverbeds.h"
#include "game/world/quest_state.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

namespace korvale::content {

namespace escort {

namespace {

constexpr std::string_view tanker = "Convoy_Tanker";
constexpr std::array<std::string_view, 2> escorts = {"Convoy_Lead", "Convoy_Rear"};
constexpr std::array<std::string_view, 3> convoy = {"Convoy_Tanker", "Convoy_Lead", "Convoy_Rear"};
// Indexed by wave. The group starts each raider's name, so names of different waves do not clash.
constexpr std::array<std::string_view, 3> groups = {"Raider", "StationRaider", "HomeRaider"};

constexpr Vec3 yard_point{-102.0f, 0.0f, 40.0f};    // the town's loading yard; y unused
constexpr Vec3 field_point{-905.0f, 0.0f, -44.0f};  // the oil field's
// The gap to standing_near keeps the stages from flickering: filling starts within 30 m of the
// field point and ends beyond 42 m, so a truck shifting about at 35 m changes nothing.
constexpr float yard_near = 42.0f;         // m: the tanker is in the yard (or at the field) within this
constexpr float standing_near = 30.0f;     // m: it stands to load, fill or unload within this
constexpr float standing_speed = 0.5f;     // m/s: slower than this, it stands
constexpr float yard_wait = 120.0f;        // s: the convoy's wait in each yard
constexpr float join_reach = 130.0f;       // m: players this near the tanker as it leaves ride along
constexpr float convoy_reach = 150.0f;     // m: a member farther than this from every convoy vehicle is away
constexpr float away_limit = 10.0f;        // s away before the quest is lost
constexpr std::uint32_t most_per_wave = 10;
// Must not be below most_per_wave: spawn_wave and clean_up look no further than this index, so
// both would miss an eleventh buggy.
constexpr std::uint32_t group_names = 10;  // indices 1..10 of a group are looked for as leftovers

// The waves.
constexpr float riverbed_due = 60.0f;       // m from the riverbed at which a riverbed wave comes
constexpr float station_due = 25.0f;        // s of filling before the station wave comes
constexpr float riverbed_start = 230.0f;    // m along the riverbed from the crossing to the first buggy
constexpr float buggy_spacing = 16.0f;      // m between buggies
constexpr float station_distance = 260.0f;  // m from the oil field point to the first station buggy
constexpr float road_lane = 2.5f;           // m right of the road's middle
constexpr float spawn_lift = 0.4f;          // m above the ground
constexpr float degrees = 57.29578f;

// Leftovers.
constexpr float leftover_reach = 160.0f;  // m: nearer a player, a leftover stays
constexpr float leftover_wait = 40.0f;    // s after which wrecked leftovers go even near players

constexpr std::string_view idle_goals[] = {"set_out", "arrive", "fill", "home", "raiders"};

float flat_distance(Vec3 a, Vec3 b) { return std::hypot(a.x - b.x, a.z - b.z); }
float distance(Vec3 a, Vec3 b) { return glm::length(a - b); }

// Wrecked actors are returned too: step needs them to notice a blown-up tanker, spawn_wave to
// clear old wrecks. The pointer leads into ctx.actors and is good only while that list stays
// unchanged.
const QuestActorView* find_actor(const QuestContext& ctx, std::string_view name) {
    for (const QuestActorView& actor : ctx.actors) {
        if (actor.name == name) return &actor;
    }
    return nullptr;
}
const QuestActorView* find_live(const QuestContext& ctx, std::string_view name) {
    const QuestActorView* actor = find_actor(ctx, name);
    return actor != nullptr && !actor->down ? actor : nullptr;
}

bool is_member(const std::vector<EscortMember>& members, std::string_view name) {
    return std::any_of(members.begin(), members.end(), [&](const EscortMember& m) { return m.name == name; });
}

// Indices start at 1: wave 1 with i = 2 gives "StationRaider_2", with "StationRaider_2_Driver" and
// "StationRaider_2_Gunner" as its crew. Spawning, counting and clean-up rebuild the names this way
// instead of keeping a list.
std::string buggy_name(std::uint64_t wave, std::uint32_t i) { return fmt::format("{}_{}", group(wave), i); }
std::string driver_name(std::string_view buggy) { return fmt::format("{}_Driver", buggy); }
std::string gunner_name(std::string_view buggy) { return fmt::format("{}_Gunner", buggy); }
std::string fetch_value(std::string_view escort) { return fmt::format("{}.fetch", escort); }

// Has to come before set_goal(p, "raiders", ...), which caps the value at the need it finds;
// without an own need the cap would be the definition's 9, even with 18 buggies due.
void set_needs_raiders(QuestPlayerView& p, std::uint32_t n) { p.progress.needs["raiders"] = n; }

void mark(QuestPlayerView& p, std::string_view object, std::string_view label) {
    p.marks.push_back(PlacedMark{.object = std::string(object), .label = std::string(label)});
}
// The tanker's mark is the player's main one.
void tanker_mark(QuestPlayerView& p, std::string_view label) {
    mark(p, tanker, label);
    p.marks.back().flag = true;
}

struct AliveRaider {
    std::string name;
    Vec3 position{0.0f};
};

void mark_raiders(QuestPlayerView& p, const std::vector<AliveRaider>& alive) {
    for (const AliveRaider& raider : alive) mark(p, raider.name, "Raider");
}

// The driver, the gunner and the buggy of one raider, in that order.
void add_raider(QuestContext& ctx, const std::string& buggy, const SpawnPoint& at, const std::string& prey,
                const std::string& friends) {
    const float ground = ctx.ground_height ? ctx.ground_height(at.x, at.z) : 0.0f;
    Transform placed;
    placed.location = Vec3(at.x, ground + spawn_lift, at.z);
    placed.rotation = Vec3(at.heading, 0.0f, 0.0f);
    const auto crew = [&](std::string name, std::string_view seat, std::string_view controller) {
        MapObject object = MapObject::make();
        object.name = std::move(name);
        object.class_name = "Raider";
        object.transform = placed;
        object.driver_slot["driver"] = PropValue(controller);
        object.driver_fields["prey"] = PropValue(prey);
        object.driver_fields["friends"] = PropValue(friends);
        object.rides_in = buggy;
        object.seat = std::string(seat);
        return object;
    };
    ctx.spawns.push_back(crew(driver_name(buggy), "driver", "RaiderDriver"));
    ctx.spawns.push_back(crew(gunner_name(buggy), "gunner", "RaiderGunner"));
    MapObject vehicle = MapObject::make();
    vehicle.name = buggy;
    vehicle.class_name = "RaiderBuggy";
    vehicle.transform = placed;
    ctx.spawns.push_back(std::move(vehicle));
}

// `wave` is the number of waves spawned so far, thus the index of the next one. Each wave belongs
// to one stage, and wave 1 is not considered until wave 0 has come. The riverbed distance is taken
// to the bed's points, not to the lines between them.
bool wave_due(std::uint64_t wave, std::uint8_t stage, float fill_time, Vec3 at) {
    const auto near_riverbed = [&] {
        float nearest = std::numeric_limits<float>::max();
        for (const riverbeds::Point& p : riverbeds::bed_1) nearest = std::min(nearest, std::hypot(at.x - p.x, at.z - p.z));
        return nearest <= riverbed_due;
    };
    switch (wave) {
        case 0: return stage == 0 && near_riverbed();
        case 1: return stage == 1 && fill_time > station_due;
        case 2: return stage == 2 && near_riverbed();
        default: return false;
    }
}

}  // namespace

std::string_view group(std::uint64_t wave) { return groups[std::min<std::uint64_t>(wave, groups.size() - 1)]; }

// The crossing is the bed point nearest the road. From there the bed is walked segment by segment,
// placing a point whenever the next wanted distance falls inside the current one. With 100 m
// segments, point 0 at 230 m lies in the third, where walked is 200 and t is 0.3; point 1 at 246 m
// follows there with t 0.46.
std::vector<SpawnPoint> riverbed_points(bool homeward, std::uint32_t n) {
    std::vector<riverbeds::Point> bed(std::begin(riverbeds::bed_1), std::end(riverbeds::bed_1));
    const ConvoyRoute road = ConvoyRoute::build(road_lane);
    std::size_t crossing = 0;
    float nearest = std::numeric_limits<float>::max();
    for (std::size_t i = 0; i < bed.size(); ++i) {
        const float d = road.project(bed[i].x, bed[i].z).distance;
        if (d < nearest) {
            nearest = d;
            crossing = i;
        }
    }
    if (homeward) {
        std::reverse(bed.begin(), bed.end());
        // Reversing moves the crossing too: of 10 points, index 3 becomes 10 - 1 - 3 = 6.
        crossing = bed.size() - 1 - crossing;
    }
    std::vector<SpawnPoint> points;
    float walked = 0.0f;  // metres from the crossing to point j
    for (std::size_t j = crossing; j + 1 < bed.size() && points.size() < n; ++j) {
        const riverbeds::Point a = bed[j];
        const riverbeds::Point b = bed[j + 1];
        const float length = std::hypot(b.x - a.x, b.z - a.z);
        // Facing back down the riverbed, towards the road.
        const float heading = std::atan2(a.x - b.x, a.z - b.z) * degrees;
        while (points.size() < n) {
            const float along = riverbed_start + buggy_spacing * static_cast<float>(points.size());
            // A distance at or before `walked` was already placed by an earlier segment, so a
            // segment of zero length breaks out here before the division by length.
            if (!(along <= walked + length)) break;
            const float t = (along - walked) / length;
            points.push_back(SpawnPoint{.x = a.x * (1.0f - t) + b.x * t, .z = a.z * (1.0f - t) + b.z * t,
                                        .heading = heading});
        }
        walked += length;
    }
    return points;
}

// Steps back from yards[0] along the road, 2 m at a time, until the straight-line distance to
// field_point reaches 260 m. Each further buggy sits 16 m behind the last, so the third is 32 m
// behind the first.
std::vector<SpawnPoint> station_points(std::uint32_t n) {
    const ConvoyRoute road = ConvoyRoute::build(road_lane);
    const auto from_field = [&](float s) {
        const RoadPoint p = road.point_at(s);
        return std::hypot(p.x - field_point.x, p.z - field_point.z);
    };
    float s = road.yards[0];
    // Bounded by the loop's length: the whole loop can't lie within the distance.
    for (float walked = 0.0f; from_field(s) < station_distance && walked < road.length; walked += 2.0f) s -= 2.0f;
    std::vector<SpawnPoint> points;
    for (std::uint32_t k = 0; k < n; ++k) {
        const float at = s - buggy_spacing * static_cast<float>(k);
        const RoadPoint p = road.point_at(at);
        points.push_back(SpawnPoint{.x = p.x, .z = p.z, .heading = road.heading_at(at) * degrees});
    }
    return points;
}

// A member last seen in a convoy vehicle, or in none yet, adds nothing; one riding "X" gives
// "Convoy_Lead, Convoy_Rear, X". The text is built as a wave spawns, so a later change of vehicle
// shows up only in the next wave's text.
std::string prey_text(const std::vector<EscortMember>& members) {
    std::string text = fmt::format("{}, {}", escorts[0], escorts[1]);
    for (const EscortMember& m : members) {
        if (m.vehicle && !m.vehicle->starts_with("Convoy_")) text += ", " + *m.vehicle;
    }
    return text;
}

std::string friends_text() { return fmt::format("{}_, {}_, {}_", groups[0], groups[1], groups[2]); }

// Rounding up keeps the clock off 0:00 while time is left: 0.2 gives "0:01" and 59.5 gives "1:00".
// The cap is needed because converting a float beyond the range of the integer type is undefined
// behaviour.
std::string clock_text(float seconds) {
    const float up = seconds > 0.0f ? std::ceil(seconds) : 0.0f;  // below zero and NaN go to 0
    const std::uint32_t s = up >= 4294967295.0f ? std::numeric_limits<std::uint32_t>::max()
                                                : static_cast<std::uint32_t>(up);
    return fmt::format("{}:{:02}", s / 60, s % 60);
}

// The cap is the player's own entry in progress.needs if there is one, else the definition's
// count, with the listed goals searched before the bonus. With a need of 18, a value of 20 is
// stored as 18.
void set_goal(QuestPlayerView& p, std::string_view name, std::uint32_t value) {
    const QuestDef& def = p.quest->def;
    std::optional<std::uint64_t> count;
    for (const QuestGoal& goal : def.goals) {
        if (goal.name == name) {
            count = goal.count;
            break;
        }
    }
    if (!count && !def.bonus_name.empty() && def.bonus_name == name) count = def.bonus_count;
    if (!count) {
        std::fputs(fmt::format("quest {}: it has no goal '{}'\n", def.name, name).c_str(), stderr);
        return;
    }
    const std::string key(name);
    const auto own = p.progress.needs.find(key);
    const std::uint64_t needed = own != p.progress.needs.end() ? own->second : *count;
    p.progress.goals[key] = static_cast<std::uint32_t>(std::min<std::uint64_t>(value, needed));
}

void lose(QuestPlayerView& p, std::string_view why) {
    if (p.progress.stage == Progress::Stage::done) return;
    p.progress.stage = Progress::Stage::lost;
    p.progress.why = std::string(why);
}

// Whether members_ is set picks the branch, and either branch may change that: an escort set up by
// step_idle first runs in the next step. hold_tanker comes last so that the held value follows
// such a change at once. Without a tanker actor nothing runs and all state is kept.
void ConvoyEscort::step(QuestContext& ctx) {
    const QuestActorView* truck = find_actor(ctx, tanker);
    if (truck == nullptr) return;
    const Vec3 at = truck->motion.position;
    const float d_yard = flat_distance(at, yard_point);
    if (!members_) {
        step_idle(ctx, truck->down, truck->motion.speed, d_yard, at);
    } else {
        step_running(ctx, truck->down, truck->motion.speed, d_yard, at);
    }
    hold_tanker(ctx);
}

// While an escort runs the tanker is held, so that the world's restock does not start the convoy
// again in the yard when an escort buggy lies wrecked on the road; set only when it changes.
void ConvoyEscort::hold_tanker(QuestContext& ctx) {
    const bool running = members_.has_value();
    if (running != holding_) ctx.values.emplace_back(fmt::format("{}.held", tanker), running ? 1.0f : 0.0f);
    holding_ = running;
}

void ConvoyEscort::step_idle(QuestContext& ctx, bool tanker_down, float speed, float d_yard, Vec3 at) {
    (void)clean_up(ctx);

    bool away = true;
    bool start = false;
    // Only a move from inside the yard (0) to outside starts an escort. On the first step the flag
    // is 2, so a convoy already on the road is let go. step_running doesn't touch the flag, so
    // after an escort the tanker must be seen in the yard again before the next one.
    if (!tanker_down && d_yard > yard_near) {
        start = yard_flag_ == 0;
    } else if (!tanker_down) {
        away = false;
    }
    yard_flag_ = away ? 1 : 0;

    const bool gunner_seated = std::any_of(ctx.players.begin(), ctx.players.end(), [](const QuestPlayerView& p) {
        return p.seat && p.seat->first == escorts[1] && p.seat->second == "gunner";
    });

    std::string count;
    // The count only shows how long the tanker has stood; it starts nothing itself. After 30 s it
    // reads "1:30", and one step of moving or of being outside the 30 m circle brings back the
    // full wait.
    if (!away && std::abs(speed) < standing_speed && d_yard < standing_near) {
        countdown_ += ctx.dt;
        if (countdown_ > 0.0f) count = fmt::format("THE CONVOY LEAVES IN {}", clock_text(yard_wait - countdown_));
    } else {
        countdown_ = 0.0f;
    }

    if (start) {
        std::vector<EscortMember> joining;
        for (const QuestPlayerView& p : ctx.players) {
            // The negated comparison also turns away a player whose distance is NaN. If nobody
            // qualifies, members_ stays empty and this departure is missed, as yard_flag_ is
            // already 1.
            if (p.down || p.progress.stage == Progress::Stage::done || !(distance(p.position, at) <= join_reach)) {
                continue;
            }
            joining.push_back(EscortMember{.name = p.name});
        }
        if (!joining.empty()) {
            members_ = std::move(joining);
            waves_ = 0;
            // Holds only until step_running works out the number from the members, before the
            // first wave can spawn.
            per_wave_ = 3;
            wrecked_ = 0;
            fill_time_ = 0.0f;
            stage_ = 0;
        }
    }

    for (QuestPlayerView& p : ctx.players) {
        if (p.progress.stage == Progress::Stage::done) continue;
        // Every idle step puts the goals back to 0, so a player who isn't done carries nothing
        // from one escort into the next.
        for (std::string_view goal : idle_goals) set_goal(p, goal, 0);
        if (!count.empty()) p.progress.note_text = count;
        if (away) {
            tanker_mark(p, "The convoy, on its way back");
        } else if (gunner_seated) {
            tanker_mark(p, "Setting out soon");
        } else {
            mark(p, escorts[1], "Man the gun");
        }
    }
}

void ConvoyEscort::step_running(QuestContext& ctx, bool tanker_down, float speed, float d_yard, Vec3 at) {
    // A reference into members_ that dangles after a reset, hence the return right behind each
    // reset below and end_escort as the last call.
    std::vector<EscortMember>& members = *members_;
    // Until the first wave, members gone from ctx.players are dropped and the wave size follows
    // the rest: one gives 3 buggies, four give 6, eight or more give 10. Afterwards the size is
    // frozen, because the buggy names and the bonus need are rebuilt from per_wave_ each step.
    if (waves_ == 0) {
        std::erase_if(members, [&](const EscortMember& m) {
            return std::none_of(ctx.players.begin(), ctx.players.end(),
                                [&](const QuestPlayerView& p) { return p.name == m.name; });
        });
        if (members.empty()) {
            members_.reset();
            return;
        }
        per_wave_ = static_cast<std::uint32_t>(std::min<std::size_t>(members.size() + 2, most_per_wave));
    }

    const float d_field = flat_distance(at, field_point);
    const std::uint8_t was = stage_;
    // At most one stage per step, and never backwards. Filling ends when the truck drives off, not
    // when the fill time runs out.
    if (stage_ == 0 && d_field < standing_near) {
        stage_ = 1;
    } else if (stage_ == 1 && d_field > yard_near) {
        stage_ = 2;
    } else if (stage_ == 2 && d_yard < standing_near) {
        stage_ = 3;
    }
    const bool left_field_now = stage_ != was && stage_ >= 2;
    // The time pauses when the truck moves and goes on when it stands again; unlike the yard
    // countdown, it isn't reset.
    if (!left_field_now && stage_ == 1 && std::abs(speed) < standing_speed) fill_time_ += ctx.dt;

    if (wave_due(waves_, stage_, fill_time_, at)) spawn_wave(ctx);

    std::vector<std::string> buggies;
    for (std::uint64_t wave = 0; wave < waves_; ++wave) {
        for (std::uint32_t i = 1; i <= per_wave_; ++i) buggies.push_back(buggy_name(wave, i));
    }
    // Only buggy names match, so crew don't count. Each entry adds one, whoever caused it, so the
    // tally relies on ctx.downed naming a wreck in a single step.
    for (const QuestDowned& downed : ctx.downed) {
        if (std::find(buggies.begin(), buggies.end(), downed.name) != buggies.end()) ++wrecked_;
    }
    std::vector<AliveRaider> alive;
    for (const std::string& name : buggies) {
        if (const QuestActorView* raider = find_live(ctx, name)) alive.push_back({name, raider->motion.position});
    }
    std::vector<Vec3> convoy_at;
    for (std::string_view name : convoy) {
        if (const QuestActorView* vehicle = find_live(ctx, name)) convoy_at.push_back(vehicle->motion.position);
    }
    std::vector<std::string_view> down_names;
    for (const QuestActorView& actor : ctx.actors) {
        if (actor.down) down_names.push_back(actor.name);
    }
    // Three waves of per_wave_ buggies: two members give 4 * 3 = 12.
    const std::uint32_t needed = per_wave_ * 3;

    // Returns before the member loop, so from here on nobody loses by straying. Escorts still out
    // fetching are released first. The escort runs on while raiders live and the tanker is within
    // 42 m, so that late wrecks still count for the bonus.
    if (stage_ == 3) {
        for (EscortMember& m : members) {
            if (m.fetcher) ctx.values.emplace_back(fetch_value(*m.fetcher), 0.0f);
            m.fetcher.reset();
        }
        for (QuestPlayerView& p : ctx.players) {
            if (!is_member(members, p.name)) continue;
            for (std::string_view goal : {"set_out", "arrive", "fill", "home"}) set_goal(p, goal, 1);
            set_needs_raiders(p, needed);
            set_goal(p, "raiders", wrecked_);
            mark_raiders(p, alive);
        }
        if (alive.empty() || !(d_yard < yard_near)) members_.reset();
        return;
    }

    struct Candidate {
        std::string_view name;
        Vec3 position{0.0f};
    };
    std::vector<Candidate> candidates;
    for (std::string_view name : escorts) {
        if (const QuestActorView* vehicle = find_live(ctx, name)) candidates.push_back({name, vehicle->motion.position});
    }
    const auto is_down = [&](std::string_view name) {
        return std::find(down_names.begin(), down_names.end(), name) != down_names.end();
    };

    for (QuestPlayerView& p : ctx.players) {
        if (p.progress.stage == Progress::Stage::done) continue;
        const auto found = std::find_if(members.begin(), members.end(),
                                        [&](const EscortMember& m) { return m.name == p.name; });
        if (found == members.end()) {
            set_goal(p, "set_out", 0);
            tanker_mark(p, "The convoy, under way");
            continue;
        }
        EscortMember& m = *found;
        // Kept after the player leaves the seat, because the fetch check below needs to know which
        // vehicle it was thrown from.
        if (p.seat) m.vehicle = p.seat->first;
        // Once set, this stays for the rest of the escort. Before the first wave it is not set, so
        // even a downed member's away time can count.
        if (waves_ > 0) m.excused = m.excused || p.down || (m.vehicle && is_down(*m.vehicle));

        // A member thrown out of a wrecked escort is fetched by the nearest other live escort.
        std::optional<std::string> choice;
        const bool own_escort_wrecked = m.vehicle &&
                                        std::find(escorts.begin(), escorts.end(), *m.vehicle) != escorts.end() &&
                                        is_down(*m.vehicle);
        if (own_escort_wrecked && !p.seat && !p.down) {
            float best = std::numeric_limits<float>::max();
            for (const Candidate& c : candidates) {
                if (c.name == *m.vehicle) continue;
                const float d = distance(c.position, p.position);
                if (d < best) {
                    best = d;
                    choice = std::string(c.name);
                }
            }
        }
        // Sent in the step a fetch begins and not while it goes on, since m.fetcher is set below.
        if (choice && !m.fetcher) ctx.breaks.push_back(driver_name(*m.vehicle));
        // An empty choice differs from a set fetcher too, so the old escort is released both when
        // the member is back in a seat and when another escort takes over. The position is sent
        // again each step to follow a member who walks.
        if (m.fetcher && choice != m.fetcher) ctx.values.emplace_back(fetch_value(*m.fetcher), 0.0f);
        if (choice) {
            ctx.values.emplace_back(fetch_value(*choice), 1.0f);
            ctx.values.emplace_back(fmt::format("{}.fetch_x", *choice), p.position.x);
            ctx.values.emplace_back(fmt::format("{}.fetch_z", *choice), p.position.z);
        }
        // Cleared with no choice, so that a member back aboard counts as away again when it strays.
        m.fetcher = choice;

        const bool near_convoy =
            std::any_of(convoy_at.begin(), convoy_at.end(), [&](Vec3 v) { return distance(v, p.position) <= convoy_reach; });
        if (near_convoy) {
            // One step near the convoy wipes the time: after 8 s away and a brief return, the next
            // absence starts from 0.
            m.away = 0.0f;
        } else if (!m.excused && !m.fetcher) {
            m.away += ctx.dt;
        } else {
            m.away = 0.0f;
        }

        set_goal(p, "set_out", 1);
        set_goal(p, "arrive", stage_ >= 1 ? 1 : 0);
        set_goal(p, "fill", stage_ >= 2 ? 1 : 0);
        set_needs_raiders(p, needed);
        set_goal(p, "raiders", wrecked_);

        if (tanker_down) {
            lose(p, "The fuel truck was blown up");
        } else if (m.away >= away_limit) {
            lose(p, "The convoy went on without you");
        } else {
            // m.away is below 10 here, so the number is at least 1: 3.4 s away leaves 6.6, shown
            // as 7.
            if (m.away > 0.0f) p.progress.status_text = fmt::format("Back to the convoy! {}", static_cast<int>(std::ceil(away_limit - m.away)));
            if (stage_ == 1 && fill_time_ > 0.0f) {
                // 45 s of standing shows "1:15"; past 120 s clock_text holds it at "0:00".
                p.progress.note_text = fmt::format("TANK FULL IN {}", clock_text(yard_wait - fill_time_));
            }
            tanker_mark(p, stage_ == 1   ? "Guard the truck while it fills up"
                           : stage_ == 2 ? "Bring the truck home"
                                         : "Protect the truck");
            mark_raiders(p, alive);
        }
    }

    // Comes after the loop, so that the members get their loss before the list is cleared.
    if (tanker_down) end_escort(ctx);
}

void ConvoyEscort::spawn_wave(QuestContext& ctx) {
    const std::uint64_t wave = waves_;
    const std::vector<SpawnPoint> points =
        wave == 1 ? station_points(per_wave_) : riverbed_points(wave == 2, per_wave_);
    // The new wave reuses these names, so whatever still carries one from an earlier escort, live
    // or wrecked, is listed for removal. All ten indices are searched, as that escort may have had
    // bigger waves.
    for (std::uint32_t i = 1; i <= group_names; ++i) {
        const std::string buggy = buggy_name(wave, i);
        for (const std::string& name : {buggy, driver_name(buggy), gunner_name(buggy)}) {
            if (find_actor(ctx, name) != nullptr) ctx.despawns.push_back(name);
        }
    }
    const std::string prey = prey_text(*members_);
    const std::string friends = friends_text();
    for (std::size_t k = 0; k < points.size(); ++k) {
        add_raider(ctx, buggy_name(wave, static_cast<std::uint32_t>(k + 1)), points[k], prey, friends);
    }
    waves_ = wave + 1;
}

// One clock serves all leftovers: it runs while any of the names is found and returns to 0 when
// none is. The result says whether none were found as the call began, so a call that removes the
// last ones still returns false.
bool ConvoyEscort::clean_up(QuestContext& ctx) {
    std::vector<const QuestActorView*> gathered;
    for (std::uint64_t wave = 0; wave < groups.size(); ++wave) {
        for (std::uint32_t i = 1; i <= group_names; ++i) {
            const std::string buggy = buggy_name(wave, i);
            for (const std::string& name : {buggy, driver_name(buggy), gunner_name(buggy)}) {
                if (const QuestActorView* actor = find_actor(ctx, name)) gathered.push_back(actor);
            }
        }
    }
    leftover_time_ = gathered.empty() ? 0.0f : leftover_time_ + ctx.dt;
    for (const QuestActorView* actor : gathered) {
        bool remove = leftover_time_ > leftover_wait && actor->down;
        if (!remove) {
            // With no player among the actors this stays at the maximum, so the leftover goes at
            // once.
            float nearest = std::numeric_limits<float>::max();
            for (const QuestActorView& other : ctx.actors) {
                if (other.player) nearest = std::min(nearest, distance(other.motion.position, actor->motion.position));
            }
            remove = nearest > leftover_reach;
        }
        if (remove) ctx.despawns.push_back(actor->name);
    }
    return gathered.empty();
}

// Needs members_ to be set. The fetchers' names live in the members, so the escorts are released
// before the list is cleared.
void ConvoyEscort::end_escort(QuestContext& ctx) {
    for (const EscortMember& m : *members_) {
        if (m.fetcher) ctx.values.emplace_back(fetch_value(*m.fetcher), 0.0f);
    }
    members_.reset();
}

// Ending the escort first lets hold_tanker see it gone and write 0 to the held value. The flag
// goes back to 2 so that a later step doesn't take an old yard state for a departure. On a
// repeated call only clean_up still has work to do.
bool ConvoyEscort::stop(QuestContext& ctx) {
    if (members_) end_escort(ctx);
    hold_tanker(ctx);
    yard_flag_ = 2;
    return clean_up(ctx);
}

std::unique_ptr<QuestScript> make_convoy_escort() { return std::make_unique<ConvoyEscort>(); }

RegisteredQuest registration() {
    RegisteredQuest quest{.name = quest_name, .factory = make_convoy_escort};
    QuestDef& def = quest.def;
    def.name = quest_name;
    def.title = "Riding shotgun";
    def.journal =
        "The dispatcher at the loading yard is a gunner short. I'm to man the gun on the rear buggy and see the "
        "fuel truck to the oil field, keep the raiders off it while it fills up, and bring it home full. Raiders "
        "have been using the dry riverbeds round the road. The dispatcher pays when the truck is back in the yard.";
    def.offer =
        "You can shoot? Good. My rear gunner walked out on me this morning, and the truck leaves for the oil field "
        "whether the gun's manned or not. Raiders come down the dry riverbeds, out there and by the field, and a "
        "full truck is worth more to them than an empty one. Climb up behind that gun while we're loading, or bring "
        "wheels of your own, and get the truck there, filled and back in one piece. Then come and see me.";
    def.hand_in_text =
        "Back, and full, and not burning. That's all I ask. Here's your pay. Come by the yard tomorrow, they always "
        "need someone.";
    def.giver = "Yard_Dispatcher";
    def.hand_in_object = {};
    def.prerequisites = {};
    // These names are the strings the steps pass to set_goal; one that matches neither a goal nor
    // the bonus is reported on stderr and the player's progress stays as it was.
    def.goals = {
        QuestGoal{.name = "set_out",
                  .text = "Man the rear buggy's gun, or bring your own vehicle, as the convoy sets out",
                  .count = 1},
        QuestGoal{.name = "arrive", .text = "See the fuel truck through to the oil field", .count = 1},
        QuestGoal{.name = "fill", .text = "Guard the oil station while the truck fills up", .count = 1},
        QuestGoal{.name = "home", .text = "Bring the full truck back to the town's yard", .count = 1},
    };
    def.needed_items = {};
    def.lost_if = "The fuel truck is blown up, or you let the convoy go on without you";
    def.reward_items = {QuestItems{.item = "Ammo9mm", .count = 64}};
    def.money = 60.0f;
    def.experience = 100;
    // The gunners' controller too: the gunners are Raiders whose spawn names it, so nothing in a class
    // leads the map's content gathering to it.
    def.classes = {"RaiderBuggy", "Raider", "RaiderGunner"};
    def.bonus_name = "raiders";
    def.bonus_text = "Wreck all the raiders";
    // Fits a single member, with 3 buggies in each of 3 waves; during an escort each member's own
    // need from set_needs_raiders takes its place.
    def.bonus_count = 9;
    def.bonus_reward_items = {QuestItems{.item = "MedRoll", .count = 2}};
    def.bonus_money = 40.0f;
    def.bonus_experience = 50;
    def.required_experience = 0;
    def.repeat = 2;
    return quest;
}

}  // namespace escort

void register_quests_convoy_escort(CodeRegistry& registry) { registry.add_quest(escort::registration()); }

}  // namespace korvale::content
