// Behaviour-tree files: what reads, what refuses the file, and the content scan's use of the reader.

#include "behaviour_tree/behaviour_tree.h"

#include "assets/content_scan.h"
#include "code/registry.h"
#include "tests/assets/temp_dir.h"

#include <gtest/gtest.h>

namespace korvale {
namespace {

// Gives the parsed root. A text that fails to read marks the test as failed and yields a default
// Node, so the caller goes on comparing fields instead of reaching into a result that holds no
// asset.
Node read_root(std::string_view text) {
    Result<BehaviourTreeAsset> asset = BehaviourTreeAsset::deserialize(text);
    EXPECT_TRUE(asset.ok()) << (asset.ok() ? "" : asset.error());
    return asset.ok() ? asset->root : Node{};
}

TEST(BehaviourTreeFile, NodesReadWithTheirDefaults) {
    // The outer node names no kind and must come out as Priority, and the first child gives no
    // weight and must get 1.
    const Node kindless = read_root(R"((root: (children: [(kind: Task, name: "walk"), (kind: Wait)])))");
    EXPECT_EQ(kindless.kind, NodeKind::Priority);
    ASSERT_EQ(kindless.children.size(), 2u);
    EXPECT_EQ(kindless.children[0].weight, 1.0f);
    EXPECT_EQ(kindless.children[1].kind, NodeKind::Wait);

    // No name on a Task, min above max on a Wait and a field the reader doesn't know all read.
    const Node nameless = read_root(R"(BehaviourTreeAsset(root: Node(kind: Task, comment: [1, "x"])))");
    EXPECT_EQ(nameless.kind, NodeKind::Task);
    EXPECT_EQ(nameless.name, "");
    const Node wait = read_root(R"((description: "pause", root: (kind: Wait, min: 3, max: 1)))");
    EXPECT_EQ(wait.min, 3.0f);
    EXPECT_EQ(wait.max, 1.0f);

    const Node full = read_root(R"((root: (kind: Condition, label: "near", name: "PlayerNear", watch: true,
        times: 4, weight: 0, params: {"distance": 8, "who": "Ann", "loud": false})))");
    EXPECT_EQ(full.label, "near");
    EXPECT_TRUE(full.watch);
    EXPECT_EQ(full.times, 4u);
    EXPECT_EQ(full.weight, 0.0f);
    // The 8 is written without a decimal point but must arrive as a float property, so the
    // comparison is against 8.0f.
    EXPECT_EQ(full.params, (FieldValues{{"distance", PropValue(8.0f)}, {"loud", PropValue(false)},
                                        {"who", PropValue("Ann")}}));
    // An empty pair of brackets is a whole file: the root may be left out and is then equal to a
    // default Node.
    EXPECT_EQ(read_root("()"), Node{});
}

TEST(BehaviourTreeFile, WhatRefusesTheFile) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {R"((root: (label: "a", label: "b")))", "1:21: duplicate field 'label'"},
        {R"((root: (kind: Selector)))",
         "1:15: unknown variant 'Selector' of NodeKind, expected one of Priority, Sequence, Random, Repeat, "
         "Invert, Succeed, Wait, Condition, Task"},
        {R"((root: (children: [(kind: priority)])))",
         "1:27: unknown variant 'priority' of NodeKind, expected one of Priority, Sequence, Random, Repeat, "
         "Invert, Succeed, Wait, Condition, Task"},
        {R"((root: (times: -1)))", nullptr},
        {R"((root: (params: {"a": [1]})))", nullptr},
        {R"((root: Leaf(kind: Task)))", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Result<BehaviourTreeAsset> asset = BehaviourTreeAsset::deserialize(c.text);
        // Stops here if the file was accepted, because there would be no error text to compare
        // below.
        ASSERT_FALSE(asset.ok());
        if (c.error != nullptr) {
            EXPECT_EQ(asset.error(), c.error);
        }
    }
}

TEST(BehaviourTreeFile, NestingBeyondTheLimitIsRefused) {
    // Builds 200 nodes, each the only child of the one before, with the innermost child list
    // empty. The brackets balance, so the depth is the only thing left to refuse.
    std::string deep = "(root: ";
    for (int i = 0; i < 200; ++i) deep += "(children: [";
    for (int i = 0; i < 200; ++i) deep += "])";
    deep += ")";
    EXPECT_FALSE(BehaviourTreeAsset::deserialize(deep).ok());
}

// A title is the label if there is one, then the name for kinds that refer to code by name, then
// the kind's own word. A Sequence ignores its name, so it is titled "Sequence" and has no
// parameters even though "walk" is registered.
TEST(BehaviourTreeFile, TitlesAndParameterLists) {
    CodeRegistry registry;
    // Only the task's name and parameter list are looked up here, so the entry can stay null. It
    // is registered as a task, which is why a Condition called "walk" finds no parameters.
    registry.add_bt_task({.params = {ParamSpec::flag("run", false, "Run.")}, .name = "walk", .entry = nullptr});
    struct Case {
        Node node;
        const char* title;
        std::size_t params;
    };
    const Case cases[] = {
        {Node{.kind = NodeKind::Task, .label = "stroll", .name = "walk"}, "stroll", 1},
        {Node{.kind = NodeKind::Task, .name = "walk"}, "walk", 1},
        {Node{.kind = NodeKind::Task}, "Task", 0},
        {Node{.kind = NodeKind::Condition, .name = "walk"}, "walk", 0},  // no condition of that name
        {Node{.kind = NodeKind::Sequence, .name = "walk"}, "Sequence", 0},
        {Node{.kind = NodeKind::Wait}, "Wait", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(behaviour_tree::node_title(c.node), c.title);
        EXPECT_EQ(behaviour_tree::node_params(c.node, registry).size(), c.params);
    }
}

TEST(BehaviourTreeFile, TheScanKeepsTreesByNameAndReportsBadAndDuplicateOnes) {
    testing::TempDir tmp;
    const std::filesystem::path root = tmp.make_dir("content");
    // The two routine files differ in their root kind, Sequence here and Wait in Other, so the
    // kept tree shows which file won.
    tmp.write("content/AI/routine.bt.ron", R"((root: (kind: Sequence, children: [(kind: Wait)])))");
    tmp.write("content/Other/routine.bt.ron", R"((root: (kind: Wait)))");
    tmp.write("content/AI/broken.bt.ron", R"((root: (label: "a", label: "b")))");
    const ContentIndex index = assets::scan_content(root, ContentReaders{.behaviour_tree = &behaviour_tree::read_asset});

    // The key is the file name without its folder or the .bt.ron ending, so files in different
    // folders can clash.
    ASSERT_EQ(index.behaviour_trees.count("routine"), 1u);
    // The tree from AI is kept and the later duplicate from Other is reported without replacing
    // it.
    EXPECT_EQ(index.behaviour_trees.at("routine")->root.kind, NodeKind::Sequence);
    EXPECT_EQ(index.behaviour_trees.count("broken"), 0u);
    // Vectors compare in order, so the broken file in AI must be reported before the duplicate in
    // Other. A file that fails to parse adds a problem but doesn't stop the scan.
    EXPECT_EQ(index.problems,
              (std::vector<std::string>{
                  (root / "AI/broken.bt.ron").string() + ": 1:21: duplicate field 'label'",
                  "duplicate behaviour tree name 'routine' at " + (root / "Other/routine.bt.ron").string()}));
}

}  // namespace
}  // namespace korvale
