#pragma once
// The behaviour-tree runner: the `AiBehaviour` of an actor whose controller runs a tree file.
//
// The tree is flattened once, when the runner is made, into one list of `BtNode`s in pre-order (the
// root at 0, each node before its subtree, children in file order); task objects and parameter maps
// are made then too, so a tick allocates nothing of its own.
//
// Every drive ticks the root once with a fresh `BtTaskContext` and returns the controls the tasks
// wrote. A skip (a catch-up of `slept` seconds) ticks the root in skip mode, at most 1000 times, while
// budget above 0.001 s is left and no task ended the skip; a task that cannot be hurried ends it by
// leaving the budget at 0. The controls built in a skip are dropped; the pose the tasks moved is where
// the actor now is.
//
// Node semantics, per kind:
//   Priority   ticks its children in order; the first that does not fail decides, and halts a running
//              later child (so an earlier branch pre-empts it). All failing, or none: failure.
//   Sequence   runs its children in order; resuming at a later child it first re-checks the watched
//              Condition children before it, failing (and halting the running child) when one does not
//              succeed. Past the last child, or without children: success.
//   Random     draws one child by weight when it starts and keeps it until it finishes; when the draw
//              falls on no child (all weights 0) the last is taken; without children: failure.
//   Repeat     its child until it has succeeded `times` times (0: for ever), one success a tick; a
//              failure fails it; without a child: failure.
//   Invert     swaps success and failure; without a child it runs for ever.
//   Succeed    success once its child finishes either way; without a child: success.
//   Wait       a time drawn in [min, max] when it starts, counted down by the view's dt (and in a skip
//              by the budget as well); the first tick already counts, so 0 s succeeds at once.
//   Condition  the registered condition's answer; unregistered: failure.
//   Task       start when it was not running, then tick (skip in skip mode), stop once it finishes;
//              unregistered: failure.
// The random source is a 32-bit xorshift started from `seed | 1`; only Random and Wait draw from it.
// The blackboard starts empty and takes the driver's fields on the first drive or skip, once.

#include "behaviour_tree/behaviour_tree.h"
#include "code/content_code.h"
#include "code/params.h"
#include "input/controls.h"
#include "math/motion.h"
#include "math/rng.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvale {

class CodeRegistry;

// What every condition and task ticked by one drive or skip gets. Made afresh for each call.
struct BtTaskContext {
    static constexpr std::uint32_t tick_mode = 0;
    static constexpr std::uint32_t skip_mode = 1;

    Controls controls = {};  // starts empty; what the tasks write is the drive's result
    std::uint32_t mode = tick_mode;
    float budget = 0.0f;  // seconds of skip time left; skip mode only
    const AiContext& view;
    FieldValues& blackboard;  // the runner's, kept from call to call
    MotionSample pose = {};   // the actor at the start of the call; in skip mode tasks move it
    bool moved = false;       // a task moved the pose
};

// One node of a flattened tree.
struct BtNode {
    std::string title = {};                // `behaviour_tree::node_title` of the file's node
    std::vector<std::uint32_t> children = {};  // node indices
    FieldValues params = {};  // Condition and Task: registered defaults with the node's own over them
    float wait_min = 0.0f;    // seconds, at least 0
    float wait_max = 0.0f;    // seconds, at least wait_min
    std::unique_ptr<BtTask> task = {};
    BtCondition condition = nullptr;
    std::uint32_t current = 0;  // index into children of the running or chosen child; 0 when idle
    std::uint32_t times = 0;    // Repeat
    float weight = 0.0f;        // at least 0
    std::uint32_t count = 0;    // Repeat: successes since it started
    float wait_left = 0.0f;     // Wait: seconds
    bool watch = false;
    bool running = false;  // its last tick answered running and it was not halted since
    NodeKind kind = NodeKind::Priority;
};

class BtRunner final : public AiBehaviour {
public:
    BtRunner(const BehaviourTreeAsset& tree, const CodeRegistry& registry, std::uint32_t seed);

    Controls drive(const MotionSample& own, AiContext& ctx, const ClassFields& fields) override;
    // The titles along the running path from the root, joined with " > "; an unlabelled Priority,
    // Sequence or Repeat is left out. Empty while the tree is idle.
    std::string status() const override;
    bool may_sleep() const override { return true; }
    std::optional<CatchUp> skip(const MotionSample& own, AiContext& ctx, const ClassFields& fields,
                                float slept) override;

    const std::vector<BtNode>& nodes() const { return nodes_; }
    const FieldValues& blackboard() const { return blackboard_; }

private:
    std::uint32_t flatten(const Node& node, const CodeRegistry& registry);
    void seed_blackboard(const ClassFields& fields);
    BtStatus tick(std::uint32_t index, BtTaskContext& ctx);
    BtStatus tick_kind(BtNode& node, BtTaskContext& ctx);
    void halt(std::uint32_t index, BtTaskContext& ctx);

    std::vector<BtNode> nodes_ = {};
    FieldValues blackboard_ = {};
    Rng rng_ = {};
    bool seeded_ = false;
};

}  // namespace korvale
