// Code/AI/Combat: the fighting helpers, the condition UnderAttack and the task ShootAttacker, and
// their registration.

#include "content/Code/AI/Combat.h"

#include "behaviour_tree/bt_runner.h"
#include "code/registry.h"
#include "grid/solid_set.h"
#include "input/actions.h"
#include "input/controls.h"
#include "math/noise.h"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvale::content {

namespace combat {

namespace {

constexpr Vec3 up(float h) {
    return Vec3(0.0f, h, 0.0f);
}

std::string_view trimmed(std::string_view s) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

float flat_distance(Vec3 a, Vec3 b) {
    return glm::length(Vec2(a.x - b.x, a.z - b.z));
}

}  // namespace

std::vector<std::string> split_names(std::string_view text) {
    std::vector<std::string> names;
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view piece = trimmed(text.substr(0, comma));
        if (!piece.empty()) names.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return names;
}

bool name_listed(std::string_view name, std::string_view list) {
    while (true) {
        const std::size_t comma = list.find(',');
        if (trimmed(list.substr(0, comma)) == name) return true;
        if (comma == std::string_view::npos) return false;
        list.remove_prefix(comma + 1);
    }
}

bool has_prefix(std::string_view name, const std::vector<std::string>& prefixes) {
    for (const std::string& p : prefixes) {
        if (name.starts_with(p)) return true;
    }
    return false;
}

Vec3 unit_or_zero(Vec3 v) {
    return unit_or(v, Vec3(0.0f));
}

Vec3 unit_or(Vec3 v, Vec3 fallback) {
    const float length = glm::length(v);
    return length > 0.0f && std::isfinite(1.0f / length) ? v / length : fallback;
}

const ActorView* pick_prey(const std::vector<ActorView>& others, Vec3 position, std::string_view prey) {
    while (true) {
        const std::size_t semicolon = prey.find(';');
        const std::string_view group = prey.substr(0, semicolon);
        const ActorView* best = nullptr;
        float best_distance = 0.0f;
        for (const ActorView& other : others) {
            if (other.down) continue;
            if (!name_listed(other.name, group) && !(!other.tower.empty() && name_listed(other.tower, group)))
                continue;
            const float d = glm::length(other.motion.position - position);
            if (best == nullptr || d < best_distance) {
                best = &other;
                best_distance = d;
            }
        }
        if (best != nullptr) return best;
        if (semicolon == std::string_view::npos) return nullptr;
        prey.remove_prefix(semicolon + 1);
    }
}

const ActorView* find_attacker(const AiContext& view, Vec3 position, float range, float memory,
                               const std::vector<std::string>& friends, float forgives) {
    const std::string& own = view.self.name;
    const auto is_friend = [&](std::string_view name) { return name == own || has_prefix(name, friends); };
    // The actor itself, then its friends within range: whose hurts count, and whose harm adds up.
    std::vector<const ActorView*> side{&view.self};
    for (const ActorView& other : view.others) {
        if (is_friend(other.name) && glm::length(other.motion.position - position) < range)
            side.push_back(&other);
    }
    const auto forgiven = [&](std::string_view attacker) {
        float harm = 0.0f;
        bool by_player = false;
        for (const ActorView* member : side) {
            if (!member->last_hit || member->last_hit->attacker != attacker) continue;
            harm += member->last_hit->total_damage;
            by_player = by_player || member->last_hit->by_player != 0;
        }
        return by_player && forgives >= harm;
    };
    const ActorView* best = nullptr;
    float best_distance = 0.0f;
    for (const ActorView* member : side) {
        if (!member->last_hit) continue;
        const ActorLastHitView& hurt = *member->last_hit;
        if (!(hurt.seconds_ago < memory) || is_friend(hurt.attacker) || forgiven(hurt.attacker)) continue;
        const ActorView* attacker = view.find(hurt.attacker);
        if (attacker == nullptr || attacker->down) continue;
        const float d = glm::length(attacker->motion.position - position);
        if (!(d < range)) continue;
        if (best == nullptr || d < best_distance) {
            best = attacker;
            best_distance = d;
        }
    }
    return best;
}

const ActorView* nearest_enemy(const AiContext& view, Vec3 position, std::string_view guarded,
                               std::string_view enemies, float range) {
    const std::vector<std::string> prefixes = split_names(enemies);
    if (prefixes.empty()) return nullptr;
    const ActorView* guard = view.find(guarded);
    const Vec3 g = guard != nullptr ? guard->motion.position : position;
    const ActorView* best = nullptr;
    float best_distance = 0.0f;
    for (const ActorView& other : view.others) {
        if (other.down || !has_prefix(other.name, prefixes)) continue;
        const float d = glm::length(other.motion.position - position);
        if (!(d < range) || !(glm::length(other.motion.position - g) < range)) continue;
        if (best != nullptr && !(d < best_distance)) continue;
        if (!line_clear(view, position + up(eye_height), other.motion.position + up(sight_height))) continue;
        best = &other;
        best_distance = d;
    }
    return best;
}

bool line_clear(const AiContext& view, Vec3 from, Vec3 to) {
    return view.world == nullptr || world::line_of_sight(*view.world, from, to);
}

float draw(CombatState& state, std::string_view name, float lo, float hi) {
    state.draws += 1;
    std::uint32_t h = 17;
    for (const char c : name) h = h * 31u + static_cast<std::uint8_t>(c);
    return lo + math::hash2(h, state.draws) * (hi - lo);
}

float miss_noise(std::uint32_t n, std::uint32_t axis) {
    return math::hash2(axis + 7u * n, 13u * n - axis) * 2.0f - 1.0f;
}

BurstStep burst_step(BurstState& burst, float dt, float burst_length, float pause, float miss,
                     float distance) {
    burst.timer -= dt;
    if (burst.timer <= 0.0f) {
        if (burst.firing) {
            burst.firing = false;
            burst.timer = pause;
        } else {
            burst.firing = true;
            burst.timer = burst_length;
            burst.count += 1;
            burst.miss = Vec3(miss_noise(burst.count, 1) * miss, miss_noise(burst.count, 2) * 0.6f * miss,
                              miss_noise(burst.count, 3) * miss);
        }
    }
    return {burst.firing, burst.miss * std::max(distance / 20.0f, 0.5f)};
}

NavSearch start_on_foot(const MotionSample& pose, std::optional<float> max_slope) {
    return NavSearch(pose.position, NavMode::on_foot(max_slope.has_value(), max_slope.value_or(0.0f)));
}

namespace {

void drop_plan(CombatState& state) {
    state.plan.reset();
    state.path.clear();
}

}  // namespace

Controls chase(CombatState& state, const MotionSample& pose, Vec3 goal, const AiContext& view, float range) {
    const Vec3 own = pose.position;
    const Vec3 eye = own + up(eye_height);
    const Vec3 chest = goal + up(chest_height);
    const float dt = view.dt;
    state.chase_age += dt;
    const bool moved = glm::length(state.chase_goal - goal) > std::max(0.25f * glm::length(own - goal), 3.0f);
    if ((state.path.empty() && state.chase_age > 0.4f && !state.plan) || (moved && state.chase_age > 1.0f) ||
        state.stuck_time > 0.8f) {
        state.plan = start_on_foot(pose, view.self.max_slope);
        state.chase_goal = goal;
        state.chase_age = 0.0f;
        state.stuck_time = 0.0f;
    }
    if (state.plan && view.world != nullptr) {
        const bool close = glm::length(own - chest) < 38.0f && line_clear(view, eye, chest);
        const float reach = close ? std::max(0.6f * glm::length(own - goal), 9.0f) : std::min(range, 38.0f);
        const auto reached = [&](Vec3 n) {
            if (!(glm::length(n - goal) < reach) || !line_clear(view, n + up(eye_height), chest))
                return false;
            for (const ActorView& other : view.others) {
                const Vec3 p = other.motion.position;
                if (glm::length(p - n) < 2.5f && !(glm::length(p - goal) < 0.5f)) return false;
            }
            return true;
        };
        const auto heuristic = [&](Vec3 n) { return glm::length(n - goal); };
        NavResult result = state.plan->step(*view.world, 24, reached, heuristic);
        if (result.status != NavStatus::searching) {
            state.path.assign(result.path.begin(), result.path.end());
            state.plan.reset();
        }
    }
    while (!state.path.empty() && flat_distance(state.path.front(), own) < 0.6f) state.path.pop_front();

    Controls controls;
    Vec3 look = unit_or(chest - eye, pose.heading);
    if (state.path.empty() && view.world != nullptr) {
        controls.aim_direction = look;
        return controls;
    }
    const Vec3 toward = state.path.empty() ? goal : state.path.front();
    const Vec3 dir(toward.x - own.x, 0.0f, toward.z - own.z);
    if (glm::dot(look, dir) <= 0.0f || !line_clear(view, eye, chest)) look = unit_or(dir, pose.heading);
    state.stuck_time = std::abs(pose.speed) < 0.4f ? state.stuck_time + dt : 0.0f;
    const float pace = glm::length(dir) < 1.6f && state.path.size() >= 2 ? 0.4f : 1.0f;
    // A goal right under its feet has no direction: it stands rather than walk along NaN.
    const Vec3 d = unit_or_zero(dir);
    const Vec3 flat_look(look.x, 0.0f, look.z);
    const Vec3 f = glm::length(flat_look) < 0.001f ? d : unit_or_zero(flat_look);
    controls.throttle = std::round(64.0f * glm::dot(d, f)) / 64.0f;
    controls.steer = std::round(64.0f * (d.z * f.x - d.x * f.z)) / 64.0f;
    controls.run = pace;
    controls.aim_direction = look;
    return controls;
}

Controls fight(CombatState& state, const MotionSample& pose, const ActorView& target, const AiContext& view,
               float range, BurstShape shape) {
    const Vec3 own = pose.position;
    const Vec3 eye = own + up(eye_height);
    const Vec3 target_at = target.motion.position;
    const Vec3 chest = target_at + up(chest_height);
    const float distance = glm::length(eye - chest);
    if (!view.wielding) {
        Controls controls;
        controls.aim_direction = unit_or(chest - eye, pose.heading);
        controls.held = controls::action_bit("face");
        return controls;
    }
    const float dt = view.dt;
    if (line_clear(view, eye, chest)) {
        state.seen = true;
        state.last_seen = target_at;
        state.visible_time += dt;
        state.hidden_time = 0.0f;
    } else {
        state.hidden_time += dt;
        if (state.hidden_time > 0.3f) state.visible_time = 0.0f;
    }
    if (!state.seen || state.hidden_time > 0.3f) {
        state.engaged = false;
        state.engage_left = 0.0f;
        const Vec3 goal = state.seen && state.hidden_time < 5.0f ? state.last_seen : target_at;
        return chase(state, pose, goal, view, range);
    }
    const std::string& own_name = view.self.name;
    state.engage_left -= dt;
    if (state.engaged) {
        if (distance > 45.6f || (distance > 9.0f && state.engage_left <= 0.0f)) {
            state.engaged = false;
            state.engage_left = draw(state, own_name, 1.2f, 2.6f);
            drop_plan(state);
        }
    } else if (distance <= 9.0f || (distance <= 38.0f && state.engage_left <= 0.0f)) {
        state.engaged = true;
        state.engage_left = draw(state, own_name, 3.0f, 5.5f);
    }
    if (!state.engaged) return chase(state, pose, target_at, view, range);

    drop_plan(state);
    const bool crouch = distance > 13.0f && line_clear(view, own + up(chest_height), chest);
    const float burst_length = crouch ? shape.burst * 1.5f : shape.burst;
    const float miss = crouch ? shape.miss * 0.45f : shape.miss;
    const BurstStep step = burst_step(state.burst, dt, burst_length, shape.pause, miss, distance);
    const Vec3 aim = chest + step.offset;
    const Vec3 line = aim - eye;
    bool blocked = false;
    for (const ActorView& other : view.others) {
        if (other.name == target.name || other.down) continue;
        const Vec3 q = other.motion.position + up(chest_height);
        const float t = glm::dot(q - eye, line) / std::max(glm::dot(line, line), 0.001f);
        if (t >= 0.0f && t < 0.95f && glm::length(q - (eye + line * t)) < 0.7f) blocked = true;
    }
    state.strafe_left -= dt;
    if (state.strafe_left <= 0.0f) {
        state.strafe = state.strafe > 0.0f ? -1.0f : 1.0f;
        state.strafe_left = draw(state, own_name, 0.7f, 1.9f);
    }
    Controls controls;
    controls.aim_point = aim;
    controls.aim_direction = unit_or(line, pose.heading);
    controls.aim = 1;
    controls.fire = step.firing && !blocked && state.visible_time > 0.35f && distance < range ? 1 : 0;
    if (crouch && !blocked) controls.held = controls::action_bit("crouch");
    controls.steer = !crouch || blocked ? state.strafe : 0.0f;
    return controls;
}

std::optional<Controls> defend(CombatState& state, const MotionSample& pose, const AiContext& view,
                               std::string_view friends, float range, float forgives, bool has_prey) {
    if (!view.wielding) return std::nullopt;
    const ActorView* attacker =
        find_attacker(view, pose.position, range, 30.0f, split_names(friends), forgives);
    if (attacker == nullptr) {
        Controls controls;
        controls.brake = 1.0f;
        return controls;
    }
    return fight(state, pose, *attacker, view, range, {0.5f, 0.8f, has_prey ? 3.5f : 0.7f});
}

}  // namespace combat

namespace {

bool under_attack(BtTaskContext& ctx, const ClassFields& params) {
    const ActorView* attacker =
        combat::find_attacker(ctx.view, ctx.pose.position, params.number("range"), params.number("memory"),
                              combat::split_names(params.text("friends")), params.number("forgives"));
    if (attacker == nullptr) return false;
    ctx.blackboard.insert_or_assign("attacker", PropValue(attacker->name));
    return true;
}

class ShootAttacker final : public BtTask {
public:
    void start(BtTaskContext&, const ClassFields&) override { state_ = CombatState{}; }
    BtStatus tick(BtTaskContext& ctx, const ClassFields& params) override {
        const std::string name = ClassFields(ctx.blackboard).text("attacker");
        const float range = params.number("range");
        const ActorView* target = ctx.view.find(name);
        if (target == nullptr || target->down ||
            !(glm::length(target->motion.position - ctx.pose.position) < range)) {
            return BtStatus::done;
        }
        ctx.controls = combat::fight(state_, ctx.pose, *target, ctx.view, range,
                                     {params.number("burst"), params.number("pause"), params.number("miss")});
        return BtStatus::running;
    }
    // Time skipped never passes in a fight: the catch-up ends here.
    BtStatus skip(BtTaskContext& ctx, const ClassFields&) override {
        ctx.budget = 0.0f;
        return BtStatus::running;
    }

private:
    CombatState state_ = {};
};

std::unique_ptr<BtTask> make_shoot_attacker() {
    return std::make_unique<ShootAttacker>();
}

}  // namespace

void register_ai_combat(CodeRegistry& registry) {
    registry.add_bt_condition({
        .params = {ParamSpec::number("range", 60.0f, 1.0f, 1000.0f,
                                     "Metres: how near a hurt friend must be, and how near the attacker."),
                   ParamSpec::number("memory", 20.0f, 0.0f, 600.0f, "Seconds a hurt is remembered."),
                   ParamSpec::text(
                       "friends", "",
                       "Name prefixes of those it stands with (Townsfolk_, Worker_), separated by commas: "
                       "whoever hurts them is an attacker too, and they never are. Empty: only itself."),
                   ParamSpec::number(
                       "forgives", 30.0f, 0.0f, 10000.0f,
                       "The harm a player may do by stray shots (to it and its friends near, together, "
                       "without half a minute's rest) before that counts as an attack.")},
        .name = "UnderAttack",
        .description =
            "Someone hurt it, or one of its friends within range, in the last `memory` seconds, and is "
            "still in the fight (not a wreck, not dead) within range. Notes the nearest such attacker on "
            "the blackboard (attacker). Friends never count as attackers, nor players whose shots may "
            "have strayed (`forgives`).",
        .entry = under_attack,
    });
    registry.add_bt_task({
        .params = {ParamSpec::number("range", 80.0f, 1.0f, 1000.0f, "Metres: it gives up past this."),
                   ParamSpec::number("burst", 0.6f, 0.05f, 10.0f, "Seconds of each burst."),
                   ParamSpec::number("pause", 0.7f, 0.0f, 10.0f, "Seconds between bursts."),
                   ParamSpec::number("miss", 0.5f, 0.0f, 10.0f,
                                     "How far off it aims, metres at 20 m standing (more further away, less "
                                     "crouched).")},
        .name = "ShootAttacker",
        .description =
            "Fights the attacker (on the blackboard, from UnderAttack): armed, goes after it until it has "
            "it in sight, closes in, shoots in bursts (a little off, a fresh miss each burst), crouched "
            "from far off, stepping aside close to. Unarmed it only turns on it. Succeeds when it is out "
            "of the fight, gone or out of range.",
        .entry = make_shoot_attacker,
    });
}

}  // namespace korvale::content
