// The behaviour-tree runner: flattening, the node ticks, halting, drives, skips and the status text.

#include "behaviour_tree/bt_runner.h"

#include "code/registry.h"

#include <algorithm>
#include <cmath>

namespace korvale {

namespace {

constexpr std::uint32_t most_skip_ticks = 1000;
constexpr float least_skip_budget = 0.001f;  // seconds; a skip with no more than this left is over

// A wait's ends from the file's min and max: both at least 0 and in order; NaN counts as 0 (a NaN
// min leaves max alone).
float wait_low(float min) { return min > 0.0f ? min : 0.0f; }
float wait_high(float min, float max) {
    const float high = std::isnan(min) ? max : std::max(min, max);
    return high > 0.0f ? high : 0.0f;
}

bool is_plain_composite(const BtNode& node) {
    return (node.kind == NodeKind::Priority || node.kind == NodeKind::Sequence || node.kind == NodeKind::Repeat) &&
           node.title == behaviour_tree::kind_name(node.kind);
}

}  // namespace

BtRunner::BtRunner(const BehaviourTreeAsset& tree, const CodeRegistry& registry, std::uint32_t seed)
    : rng_{seed | 1u} {
    flatten(tree.root, registry);
}

std::uint32_t BtRunner::flatten(const Node& node, const CodeRegistry& registry) {
    BtNode flat;
    flat.title = behaviour_tree::node_title(node);
    for (const ParamSpec& spec : behaviour_tree::node_params(node, registry))
        flat.params.insert_or_assign(std::string(spec.name), spec.default_value);
    for (const auto& [name, value] : node.params) flat.params.insert_or_assign(name, value);
    if (node.kind == NodeKind::Task) {
        if (const BtTaskEntry* entry = registry.find_bt_task(node.name); entry != nullptr && entry->entry != nullptr)
            flat.task = entry->entry();
    } else if (node.kind == NodeKind::Condition) {
        if (const BtConditionEntry* entry = registry.find_bt_condition(node.name)) flat.condition = entry->entry;
    }
    flat.wait_min = wait_low(node.min);
    flat.wait_max = wait_high(node.min, node.max);
    flat.times = node.times;
    flat.weight = node.weight > 0.0f ? node.weight : 0.0f;
    flat.watch = node.watch;
    flat.kind = node.kind;

    const auto index = static_cast<std::uint32_t>(nodes_.size());
    nodes_.push_back(std::move(flat));
    std::vector<std::uint32_t> children;
    children.reserve(node.children.size());
    for (const Node& child : node.children) children.push_back(flatten(child, registry));
    nodes_[index].children = std::move(children);
    return index;
}

void BtRunner::seed_blackboard(const ClassFields& fields) {
    if (seeded_) return;
    for (const auto& [name, value] : fields.values()) blackboard_.insert_or_assign(name, value);
    seeded_ = true;
}

Controls BtRunner::drive(const MotionSample& own, AiContext& view, const ClassFields& fields) {
    if (nodes_.empty()) return {};
    seed_blackboard(fields);
    BtTaskContext ctx{.mode = BtTaskContext::tick_mode, .view = view, .blackboard = blackboard_, .pose = own};
    static_cast<void>(tick(0, ctx));
    return ctx.controls;
}

std::optional<CatchUp> BtRunner::skip(const MotionSample& own, AiContext& view, const ClassFields& fields,
                                      float slept) {
    if (nodes_.empty()) return std::nullopt;
    seed_blackboard(fields);
    BtTaskContext ctx{
        .mode = BtTaskContext::skip_mode, .budget = slept, .view = view, .blackboard = blackboard_, .pose = own};
    for (std::uint32_t i = 0; i < most_skip_ticks && ctx.mode == BtTaskContext::skip_mode &&
                              ctx.budget > least_skip_budget;
         ++i) {
        static_cast<void>(tick(0, ctx));
    }
    if (!ctx.moved) return std::nullopt;
    return CatchUp{.position = ctx.pose.position, .direction = ctx.pose.heading};
}

std::string BtRunner::status() const {
    std::string text;
    std::uint32_t index = 0;
    while (index < nodes_.size() && nodes_[index].running) {
        const BtNode& node = nodes_[index];
        if (!is_plain_composite(node)) {
            if (!text.empty()) text += " > ";
            text += node.title;
        }
        const std::uint32_t next = node.children.size() == 1 ? 0 : node.current;
        if (next >= node.children.size()) break;
        index = node.children[next];
    }
    return text;
}

BtStatus BtRunner::tick(std::uint32_t index, BtTaskContext& ctx) {
    BtNode& node = nodes_[index];
    const BtStatus status = tick_kind(node, ctx);
    // `nodes_` never grows after flattening, so `node` is still valid after the children's ticks.
    node.running = status == BtStatus::running;
    if (!node.running) {
        node.current = 0;
        node.wait_left = 0.0f;
    }
    return status;
}

BtStatus BtRunner::tick_kind(BtNode& node, BtTaskContext& ctx) {
    const auto child_count = static_cast<std::uint32_t>(node.children.size());
    switch (node.kind) {
        case NodeKind::Priority:
            for (std::uint32_t k = 0; k < child_count; ++k) {
                const BtStatus status = tick(node.children[k], ctx);
                if (status == BtStatus::failed) continue;
                if (node.running && k != node.current && node.current < child_count)
                    halt(node.children[node.current], ctx);
                node.current = k;
                return status;
            }
            return BtStatus::failed;
        case NodeKind::Sequence: {
            const std::uint32_t start = node.running ? node.current : 0;
            for (std::uint32_t j = 0; j < start && j < child_count; ++j) {
                const BtNode& before = nodes_[node.children[j]];
                if (before.kind != NodeKind::Condition || !before.watch) continue;
                if (tick(node.children[j], ctx) != BtStatus::done) {
                    if (node.current < child_count) halt(node.children[node.current], ctx);
                    return BtStatus::failed;
                }
            }
            for (std::uint32_t k = start; k < child_count; ++k) {
                node.current = k;
                const BtStatus status = tick(node.children[k], ctx);
                if (status != BtStatus::done) return status;
            }
            return BtStatus::done;
        }
        case NodeKind::Random: {
            if (!node.running) {
                float sum = 0.0f;
                for (const std::uint32_t child : node.children) sum += nodes_[child].weight;
                float r = rng_.next_f32() * sum;
                std::uint32_t chosen = child_count > 0 ? child_count - 1 : 0;
                for (std::uint32_t k = 0; k < child_count; ++k) {
                    r -= nodes_[node.children[k]].weight;
                    if (r < 0.0f) {
                        chosen = k;
                        break;
                    }
                }
                node.current = chosen;
            }
            if (node.current >= child_count) return BtStatus::failed;
            return tick(node.children[node.current], ctx);
        }
        case NodeKind::Repeat: {
            if (!node.running) node.count = 0;
            if (child_count == 0) return BtStatus::failed;
            const BtStatus status = tick(node.children[0], ctx);
            if (status != BtStatus::done) return status;
            ++node.count;
            return node.times > 0 && node.count >= node.times ? BtStatus::done : BtStatus::running;
        }
        case NodeKind::Invert: {
            if (child_count == 0) return BtStatus::running;
            const BtStatus status = tick(node.children[0], ctx);
            if (status == BtStatus::running) return status;
            return status == BtStatus::done ? BtStatus::failed : BtStatus::done;
        }
        case NodeKind::Succeed: {
            if (child_count == 0) return BtStatus::done;
            const BtStatus status = tick(node.children[0], ctx);
            return status == BtStatus::running ? status : BtStatus::done;
        }
        case NodeKind::Wait: {
            if (!node.running) {
                node.count = 0;
                node.wait_left = node.wait_min + rng_.next_f32() * (node.wait_max - node.wait_min);
            }
            node.wait_left -= ctx.view.dt;
            if (ctx.mode == BtTaskContext::skip_mode) {
                const float take = std::min(ctx.budget, std::max(node.wait_left, 0.0f));
                node.wait_left -= take;
                ctx.budget -= take;
            }
            return node.wait_left > 0.0f ? BtStatus::running : BtStatus::done;
        }
        case NodeKind::Condition:
            if (node.condition == nullptr) return BtStatus::failed;
            return node.condition(ctx, ClassFields(node.params)) ? BtStatus::done : BtStatus::failed;
        case NodeKind::Task: {
            if (!node.task) return BtStatus::failed;
            const ClassFields params(node.params);
            if (!node.running) node.task->start(ctx, params);
            const BtStatus status =
                ctx.mode == BtTaskContext::skip_mode ? node.task->skip(ctx, params) : node.task->tick(ctx, params);
            if (status != BtStatus::running) node.task->stop(ctx);
            return status;
        }
    }
    return BtStatus::failed;
}

void BtRunner::halt(std::uint32_t index, BtTaskContext& ctx) {
    BtNode& node = nodes_[index];
    if (!node.running) return;
    for (const std::uint32_t child : node.children) halt(child, ctx);
    if (node.task) node.task->stop(ctx);
    node.running = false;
    node.current = 0;
    node.wait_left = 0.0f;
}

}  // namespace korvale
