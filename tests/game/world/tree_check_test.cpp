#include "game/world/tree_check.h"

#include "code/prop_value.h"
#include "code/registry.h"

#include <gtest/gtest.h>

namespace korvale {
namespace {

// A node with the members of the behaviour-tree asset's nodes.
struct Node {
    std::uint8_t kind = 0;
    std::string title = {};
    std::string name = {};
    FieldValues parameters = {};
    float min = 0.0f;
    float max = 0.0f;
    std::vector<Node> children = {};
};

enum : std::uint8_t { Priority, Sequence, Random, Repeat, Invert, Succeed, Wait, Condition, Task };

std::unique_ptr<BtTask> make_walk() {
    return nullptr;
}
bool sees(BtTaskContext&, const ClassFields&) {
    return true;
}

TEST(BehaviourTreeCheck, ProblemsDepthFirst) {
    CodeRegistry registry;
    registry.add_bt_task(
        {.params = {ParamSpec::number("speed", 1, 0, 10, "m/s")}, .name = "walk", .entry = make_walk});
    registry.add_bt_condition({.params = {}, .name = "sees", .entry = sees});
    struct Case {
        const char* name;
        Node tree;
        std::vector<std::string> problems;
    };
    const Case cases[] = {
        {"a sequence without children", Node{.kind = Sequence}, {"'Sequence' needs a child"}},
        {"an untitled wait with a child",
         Node{.kind = Wait, .children = {Node{.kind = Succeed, .children = {{.kind = Wait}}}}},
         {"'Wait' takes 0 children"}},
        {"a repeat with two children, then the children",
         Node{.kind = Repeat, .title = "Loop", .children = {Node{.kind = Succeed}, Node{.kind = Invert}}},
         {"'Loop' takes 1 child", "'Succeed' needs a child", "'Invert' needs a child"}},
        {"a wait whose max is below its min",
         Node{.kind = Wait, .title = "Pause", .min = 2, .max = 1},
         {"'Pause': max is below min"}},
        {"an unregistered condition, by name",
         Node{.kind = Condition, .title = "Look", .name = "hears"},
         {"no condition 'hears' (content code registers conditions)"}},
        {"an unregistered task, by name",
         Node{.kind = Task, .title = "Dig", .name = "dig"},
         {"no task 'dig' (content code registers tasks)"}},
        {"a parameter the task lacks, titled by name",
         Node{.kind = Task,
              .name = "walk",
              .parameters = {{"colour", PropValue("red")}, {"speed", PropValue(2.0f)}}},
         {"'walk' has no parameter 'colour'"}},
        {"a registered condition", Node{.kind = Condition, .name = "sees"}, {}},
        {"a sound tree",
         Node{.kind = Priority,
              .children = {Node{.kind = Sequence,
                                .children = {Node{.kind = Condition, .name = "sees"},
                                             Node{.kind = Task, .name = "walk"}}},
                           Node{.kind = Wait, .min = 1, .max = 1}}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> problems;
        behaviour_tree::check_node(c.tree, registry, problems);
        EXPECT_EQ(problems, c.problems);
    }
}

}  // namespace
}  // namespace korvale
