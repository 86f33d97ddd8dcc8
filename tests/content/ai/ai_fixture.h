#pragma once
// A view of the world for AI tasks, built up by hand: markers, others, a player and events; and the
// registered tasks and conditions of the compiled-in content with their default parameters.

#include "behaviour_tree/bt_runner.h"
#include "code/registry.h"
#include "input/controls.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace korvale::ai_test {

struct View {
    std::vector<MarkerSpot> markers;
    AiContext ctx;
    FieldValues blackboard;
    MotionSample pose;

    View() {
        ctx.dt = 1.0f / 60.0f;
        ctx.markers = &markers;
    }
    View& marker(std::string name, Vec3 position, std::string next = {}, std::string action = {}, float wait = 0.0f,
                 float radius = 0.6f, Vec3 facing = Vec3(0, 0, 1)) {
        markers.push_back(MarkerSpot{.own_name = std::move(name),
                                     .next = std::move(next),
                                     .action = std::move(action),
                                     .position = position,
                                     .facing = facing,
                                     .wait = wait,
                                     .radius = radius});
        ctx.markers = &markers;
        return *this;
    }
    View& other(std::string name, Vec3 position, float speed = 0.0f) {
        ActorView actor;
        actor.name = std::move(name);
        actor.motion.position = position;
        actor.motion.speed = speed;
        ctx.others.push_back(std::move(actor));
        return *this;
    }
    View& note(std::string name, PropValue value) {
        blackboard.insert_or_assign(std::move(name), std::move(value));
        return *this;
    }
    BtTaskContext context(std::uint32_t mode = BtTaskContext::tick_mode, float budget = 0.0f) {
        return BtTaskContext{.mode = mode, .budget = budget, .view = ctx, .blackboard = blackboard, .pose = pose};
    }
};

// A registered task with its parameters: the registered defaults, `set` over them.
struct Task {
    std::unique_ptr<BtTask> task;
    FieldValues params;

    explicit Task(std::string_view name, FieldValues set = {}) {
        const BtTaskEntry* entry = code::find_bt_task(name);
        EXPECT_NE(entry, nullptr) << name;
        if (entry == nullptr) return;
        task = entry->entry();
        for (const ParamSpec& spec : entry->params) params.insert_or_assign(std::string(spec.name), spec.default_value);
        for (auto& [key, value] : set) params.insert_or_assign(key, value);
    }
    void start(BtTaskContext& ctx) { task->start(ctx, ClassFields(params)); }
    BtStatus tick(BtTaskContext& ctx) { return task->tick(ctx, ClassFields(params)); }
    BtStatus skip(BtTaskContext& ctx) { return task->skip(ctx, ClassFields(params)); }
    // One drive's tick on a fresh context; the view's pose takes what the context's pose became.
    BtStatus drive(View& view, Controls* out = nullptr) {
        BtTaskContext ctx = view.context();
        const BtStatus status = tick(ctx);
        if (out != nullptr) *out = ctx.controls;
        return status;
    }
};

inline bool ask(std::string_view condition, BtTaskContext& ctx, FieldValues set = {}) {
    const BtConditionEntry* entry = code::find_bt_condition(condition);
    EXPECT_NE(entry, nullptr) << condition;
    if (entry == nullptr) return false;
    FieldValues params;
    for (const ParamSpec& spec : entry->params) params.insert_or_assign(std::string(spec.name), spec.default_value);
    for (auto& [key, value] : set) params.insert_or_assign(key, value);
    return entry->entry(ctx, ClassFields(params));
}

inline bool finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace korvale::ai_test
