// The tree runner against logged fake tasks and conditions: node semantics by kind, halting, skips,
// the status text, the blackboard and the random source.

#include "behaviour_tree/bt_runner.h"

#include "code/registry.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>

namespace korvale {
namespace {

// What the fakes did, and what they answer: tasks and conditions are told apart by their "id"
// parameter. A task answers running unless told otherwise; a condition answers false.
struct Script {
    std::vector<std::string> log;
    std::map<std::string, BtStatus, std::less<>> status;
    std::map<std::string, bool, std::less<>> truth;
};
Script& script() {
    static Script s;
    return s;
}

class LoggedTask final : public BtTask {
public:
    void start(BtTaskContext&, const ClassFields& params) override {
        id_ = params.text("id");
        script().log.push_back("start " + id_);
    }
    BtStatus tick(BtTaskContext&, const ClassFields&) override {
        script().log.push_back("tick " + id_);
        return answer();
    }
    void stop(BtTaskContext&) override { script().log.push_back("stop " + id_); }
    // Stands for one second of the budget and walks 1 m along +x in it.
    BtStatus skip(BtTaskContext& ctx, const ClassFields&) override {
        script().log.push_back(fmt::format("skip {} {:.3f}", id_, ctx.budget));
        ctx.budget = std::max(ctx.budget - 1.0f, 0.0f);
        ctx.pose.position.x += 1.0f;
        ctx.moved = true;
        return answer();
    }

private:
    BtStatus answer() const {
        const auto found = script().status.find(id_);
        return found == script().status.end() ? BtStatus::running : found->second;
    }
    std::string id_;
};

// A task whose skip spends nothing and answers running: only the skip's tick cap ends it.
class IdleTask final : public BtTask {
public:
    BtStatus tick(BtTaskContext&, const ClassFields&) override { return BtStatus::running; }
    BtStatus skip(BtTaskContext&, const ClassFields&) override {
        script().log.push_back("idle");
        return BtStatus::running;
    }
};

// A task that can't be hurried: its skip ends the skip.
class StubbornTask final : public BtTask {
public:
    BtStatus tick(BtTaskContext&, const ClassFields&) override { return BtStatus::running; }
    BtStatus skip(BtTaskContext& ctx, const ClassFields&) override {
        script().log.push_back("stubborn");
        ctx.budget = 0.0f;
        return BtStatus::running;
    }
};

// Notes the blackboard's route in the log and then moves it on.
class NoteTask final : public BtTask {
public:
    BtStatus tick(BtTaskContext& ctx, const ClassFields&) override {
        script().log.push_back("route " + ClassFields(ctx.blackboard).text("route"));
        ctx.blackboard.insert_or_assign("route", PropValue("Spot_2"));
        return BtStatus::done;
    }
    BtStatus skip(BtTaskContext&, const ClassFields&) override { return BtStatus::done; }
};

bool logged_condition(BtTaskContext&, const ClassFields& params) {
    const std::string id = params.text("id");
    script().log.push_back("check " + id);
    const auto found = script().truth.find(id);
    return found != script().truth.end() && found->second;
}

struct Registry {
    CodeRegistry registry;
    Registry() {
        registry.add_bt_task({.params = {ParamSpec::text("id", "", "Who.")},
                              .name = "logged",
                              .entry = [] { return std::unique_ptr<BtTask>(std::make_unique<LoggedTask>()); }});
        registry.add_bt_task({.name = "idle", .entry = [] { return std::unique_ptr<BtTask>(std::make_unique<IdleTask>()); }});
        registry.add_bt_task(
            {.name = "stubborn", .entry = [] { return std::unique_ptr<BtTask>(std::make_unique<StubbornTask>()); }});
        registry.add_bt_task({.name = "note", .entry = [] { return std::unique_ptr<BtTask>(std::make_unique<NoteTask>()); }});
        registry.add_bt_condition({.params = {ParamSpec::text("id", "", "Which.")}, .name = "if", .entry = logged_condition});
    }
};

// A logged task titled by its id unless labelled.
Node task(const char* id, const char* label = nullptr) {
    return Node{.kind = NodeKind::Task, .label = label != nullptr ? label : id, .name = "logged", .params = {{"id", PropValue(id)}}};
}
Node condition(const char* id, bool watch = false) {
    return Node{.kind = NodeKind::Condition, .name = "if", .watch = watch, .params = {{"id", PropValue(id)}}};
}
Node of(NodeKind kind, std::vector<Node> children, const char* label = "") {
    return Node{.kind = kind, .label = label, .children = std::move(children)};
}

// One drive of a scripted case: what the fakes answer this time, then what the drive must log, the
// status text after it and whether the root is still running.
struct Drive {
    std::map<std::string, BtStatus, std::less<>> status = {};
    std::map<std::string, bool, std::less<>> truth = {};
    std::vector<std::string> log = {};
    std::string text = {};
    bool running = true;
};

struct Runner {
    Registry registry;
    AiContext view{.dt = 1.0f / 60.0f};
    FieldValues fields;
    BtRunner runner;

    explicit Runner(const Node& root, std::uint32_t seed = 7)
        : runner(BehaviourTreeAsset{.root = root}, registry.registry, seed) {
        script() = {};
    }
    Controls drive() { return runner.drive(MotionSample{}, view, ClassFields(fields)); }
    std::optional<CatchUp> skip(float budget) {
        AiContext still = view;
        still.dt = 0.0f;
        return runner.skip(MotionSample{}, still, ClassFields(fields), budget);
    }
};

TEST(BtRunner, NodeSemanticsDriveByDrive) {
    using enum NodeKind;
    const BtStatus done = BtStatus::done;
    const BtStatus failed = BtStatus::failed;
    struct Case {
        const char* name;
        Node root;
        std::vector<Drive> drives;
    };
    const Case cases[] = {
        {"an earlier branch of a Priority pre-empts the running one and stops its task",
         of(Priority, {condition("c"), task("a"), task("b")}),
         {{.status = {{"a", failed}},
           .log = {"check c", "start a", "tick a", "stop a", "start b", "tick b"},
           .text = "b"},
          {.truth = {{"c", true}}, .log = {"check c", "stop b"}, .running = false}}},
        {"a watched condition turning false fails the Sequence without ticking the task",
         of(Sequence, {condition("w", true), task("t")}),
         {{.truth = {{"w", true}}, .log = {"check w", "start t", "tick t"}, .text = "t"},
          {.truth = {{"w", true}}, .log = {"check w", "tick t"}, .text = "t"},
          {.log = {"check w", "stop t"}, .running = false}}},
        {"an unwatched condition is not asked again while the Sequence resumes",
         of(Sequence, {condition("w"), task("t")}),
         {{.truth = {{"w", true}}, .log = {"check w", "start t", "tick t"}, .text = "t"},
          {.log = {"tick t"}, .text = "t"}}},
        {"Repeat 3 over a task that succeeds at once succeeds on the third drive",
         Node{.kind = Repeat, .times = 3, .children = {task("a")}},
         {{.status = {{"a", done}}, .log = {"start a", "tick a", "stop a"}, .text = ""},
          {.status = {{"a", done}}, .log = {"start a", "tick a", "stop a"}, .text = ""},
          {.status = {{"a", done}}, .log = {"start a", "tick a", "stop a"}, .running = false}}},
        {"Repeat 0 never finishes; a failing child fails it",
         Node{.kind = Repeat, .label = "again", .children = {task("a")}},
         {{.status = {{"a", done}}, .log = {"start a", "tick a", "stop a"}, .text = "again"},
          {.status = {{"a", done}}, .log = {"start a", "tick a", "stop a"}, .text = "again"},
          {.status = {{"a", failed}}, .log = {"start a", "tick a", "stop a"}, .running = false}}},
        {"Invert and Succeed pass running through and turn what finishes",
         of(Sequence, {of(Invert, {task("a")}), of(Succeed, {task("b")}), task("c")}),
         {{.log = {"start a", "tick a"}, .text = "Invert > a"},
          {.status = {{"a", failed}, {"b", failed}}, .log = {"tick a", "stop a", "start b", "tick b", "stop b",
                                                              "start c", "tick c"}, .text = "c"}}},
        {"the status names labelled composites on the running path",
         of(Sequence, {task("w", "walk")}, "routine"),
         {{.log = {"start w", "tick w"}, .text = "routine > walk"}}},
        {"an unlabelled Sequence is left out of the status", of(Sequence, {task("w", "walk")}),
         {{.log = {"start w", "tick w"}, .text = "walk"}}},
        {"Wait 0 s succeeds on its first drive", Node{.kind = Wait}, {{.running = false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Runner r(c.root);
        for (std::size_t i = 0; i < c.drives.size(); ++i) {
            SCOPED_TRACE(fmt::format("drive {}", i + 1));
            const Drive& d = c.drives[i];
            script().log.clear();
            script().status = d.status;
            script().truth = d.truth;
            r.drive();
            EXPECT_EQ(script().log, d.log);
            EXPECT_EQ(r.runner.status(), d.text);
            EXPECT_EQ(r.runner.nodes()[0].running, d.running);
        }
    }
}

TEST(BtRunner, EveryKindWithoutChildren) {
    using enum NodeKind;
    struct Case {
        NodeKind kind;
        bool running;  // after one drive
        std::optional<BtStatus> status;  // of the root, when it finished: seen through a Sequence after it
    };
    // Each kind is the first child of a Sequence whose second child logs when it is reached: it is
    // reached exactly when the first succeeded.
    const Case cases[] = {
        {Priority, false, BtStatus::failed}, {Sequence, false, BtStatus::done}, {Random, false, BtStatus::failed},
        {Repeat, false, BtStatus::failed},   {Invert, true, std::nullopt},      {Succeed, false, BtStatus::done},
        {Wait, false, BtStatus::done},       {Condition, false, BtStatus::failed}, {Task, false, BtStatus::failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(behaviour_tree::kind_name(c.kind));
        Runner r(of(Sequence, {Node{.kind = c.kind}, task("next")}));
        r.drive();
        EXPECT_EQ(r.runner.nodes()[1].running, c.running);
        const bool reached = !script().log.empty();
        EXPECT_EQ(reached, c.status == BtStatus::done);
    }
}

TEST(BtRunner, RandomDrawsByWeight) {
    const auto weighted = [](std::vector<float> weights) {
        Node random{.kind = NodeKind::Random};
        for (std::size_t i = 0; i < weights.size(); ++i) {
            Node child = Node{.kind = NodeKind::Task, .name = "logged", .weight = weights[i],
                              .params = {{"id", PropValue(fmt::format("{}", i))}}};
            random.children.push_back(std::move(child));
        }
        return random;
    };
    script().status = {{"0", BtStatus::done}, {"1", BtStatus::done}, {"2", BtStatus::done}};
    {
        Runner r(weighted({0.0f, 0.0f, 0.0f}));
        script().status = {{"0", BtStatus::done}, {"1", BtStatus::done}, {"2", BtStatus::done}};
        for (int i = 0; i < 50; ++i) r.drive();
        EXPECT_EQ(std::count(script().log.begin(), script().log.end(), "start 2"), 50);
    }
    {
        Runner r(weighted({1.0f, 3.0f}));
        script().status = {{"0", BtStatus::done}, {"1", BtStatus::done}};
        for (int i = 0; i < 4000; ++i) r.drive();
        const auto first = std::count(script().log.begin(), script().log.end(), "start 0");
        EXPECT_NEAR(static_cast<double>(first), 1000.0, 90.0);
    }
    {
        // A running child is kept: no new draw until it finishes.
        Runner r(weighted({1.0f, 1.0f}));
        for (int i = 0; i < 20; ++i) r.drive();
        EXPECT_EQ(std::count_if(script().log.begin(), script().log.end(),
                                [](const std::string& s) { return s.starts_with("start"); }),
                  1);
    }
}

TEST(BtRunner, TwoRunnersWithOneSeedRunAlike) {
    Node random{.kind = NodeKind::Random};
    for (const char* id : {"a", "b", "c", "d"}) random.children.push_back(task(id));
    const Node root = of(NodeKind::Sequence, {Node{.kind = NodeKind::Wait, .min = 0.0f, .max = 0.05f}, random});
    const auto run = [&](std::uint32_t seed) {
        Runner r(root, seed);
        script().status = {{"a", BtStatus::done}, {"b", BtStatus::done}, {"c", BtStatus::done}, {"d", BtStatus::done}};
        for (int i = 0; i < 300; ++i) r.drive();
        return script().log;
    };
    EXPECT_EQ(run(41), run(41));
    EXPECT_NE(run(41), run(42));
    EXPECT_EQ(run(0), run(1));  // the seed is used as seed | 1
}

TEST(BtRunner, Skips) {
    using enum NodeKind;
    {
        SCOPED_TRACE("a budget of 0.001 s ticks nothing and gives no pose");
        Runner r(task("a"));
        EXPECT_FALSE(r.skip(0.001f));
        EXPECT_TRUE(script().log.empty());
    }
    {
        SCOPED_TRACE("a Wait of min 2 and max 1 takes exactly 2 s of the budget");
        Runner r(of(Sequence, {Node{.kind = Wait, .min = 2.0f, .max = 1.0f}, task("a")}));
        const std::optional<CatchUp> moved = r.skip(3.5f);
        EXPECT_EQ(script().log, (std::vector<std::string>{"start a", "skip a 1.500", "skip a 0.500"}));
        ASSERT_TRUE(moved);
        EXPECT_EQ(moved->position.x, 2.0f);
    }
    {
        SCOPED_TRACE("a task that can't be hurried ends the skip at once");
        Runner r(Node{.kind = Task, .name = "stubborn"});
        EXPECT_FALSE(r.skip(60.0f));
        EXPECT_EQ(script().log, (std::vector<std::string>{"stubborn"}));
    }
    {
        SCOPED_TRACE("1000 root ticks end a skip with budget left");
        Runner r(Node{.kind = Task, .name = "idle"});
        EXPECT_FALSE(r.skip(60.0f));
        EXPECT_EQ(script().log.size(), 1000u);
    }
    {
        SCOPED_TRACE("the controls a skip builds are dropped and the next drive resumes the task");
        Runner r(task("a"));
        r.skip(1.0f);
        script().log.clear();
        r.drive();
        EXPECT_EQ(script().log, (std::vector<std::string>{"tick a"}));
    }
}

TEST(BtRunner, TheBlackboardIsSeededOnceFromTheDriversFields) {
    Runner r(Node{.kind = NodeKind::Task, .name = "note"});
    r.fields = {{"route", PropValue("Spot_1")}, {"tree", PropValue("walker")}};
    r.drive();
    r.drive();
    r.skip(1.0f);
    r.drive();
    EXPECT_EQ(script().log, (std::vector<std::string>{"route Spot_1", "route Spot_2", "route Spot_2"}));
    EXPECT_EQ(ClassFields(r.runner.blackboard()).text("tree"), "walker");
}

TEST(BtRunner, NodeParametersSitOverTheRegisteredDefaults) {
    Registry registry;
    registry.registry.add_bt_task({.params = {ParamSpec::number("speed", 2, 0, 10, "m/s."), ParamSpec::flag("run", true, "Run.")},
                                   .name = "walk",
                                   .entry = [] { return std::unique_ptr<BtTask>(std::make_unique<IdleTask>()); }});
    const BtRunner runner(BehaviourTreeAsset{.root = Node{.kind = NodeKind::Task, .name = "walk",
                                                          .min = NAN, .max = 4.0f,
                                                          .params = {{"speed", PropValue(5.0f)}, {"extra", PropValue("x")}}}},
                          registry.registry, 1);
    const BtNode& node = runner.nodes()[0];
    EXPECT_EQ(node.params, (FieldValues{{"extra", PropValue("x")}, {"run", PropValue(true)}, {"speed", PropValue(5.0f)}}));
    EXPECT_TRUE(node.task);
    EXPECT_EQ(node.wait_min, 0.0f);
    EXPECT_EQ(node.wait_max, 4.0f);
}

}  // namespace
}  // namespace korvale
