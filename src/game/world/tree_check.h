#pragma once
// The check a behaviour tree gets when an object's driver runs it: child counts by node kind, a
// `Wait`'s range, and that every condition and task is registered and sets only its own parameters.
//
// The tree's nodes are the behaviour-tree asset's: kind (0 Priority, 1 Sequence, 2 Random, 3 Repeat,
// 4 Invert, 5 Succeed, 6 Wait, 7 Condition, 8 Task), title, name (a condition's or task's), parameters
// (name -> value), min and max (a `Wait`'s), and children. `check_node` takes any node record with
// those members, so the asset's own type can be passed as it is.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvale {

class CodeRegistry;
struct Node;

namespace behaviour_tree {

// What the check reads of one node.
struct NodeFacts {
    std::uint8_t kind = 0;
    std::string_view title = {};
    std::string_view name = {};
    std::vector<std::string_view> parameters = {};  // the names the node sets
    float min = 0.0f;
    float max = 0.0f;
    std::size_t children = 0;
};

// Appends the problems of one node, without looking at its children.
void check_facts(const NodeFacts& node, const CodeRegistry& registry, std::vector<std::string>& problems);

// Checks a behaviour-tree file's node by its title (`behaviour_tree::node_title`), then each child
// in order, depth first. (The asset reader bounds the depth.)
void check_tree_node(const Node& node, const CodeRegistry& registry, std::vector<std::string>& problems);

// Checks the node, then each child in order, depth first. (The asset reader bounds the depth.)
template <class Node>
void check_node(const Node& node, const CodeRegistry& registry, std::vector<std::string>& problems) {
    NodeFacts facts{.kind = static_cast<std::uint8_t>(node.kind),
                    .title = node.title,
                    .name = node.name,
                    .min = node.min,
                    .max = node.max,
                    .children = node.children.size()};
    for (const auto& parameter : node.parameters) facts.parameters.push_back(parameter.first);
    check_facts(facts, registry, problems);
    for (const auto& child : node.children) check_node(child, registry, problems);
}

}  // namespace behaviour_tree
}  // namespace korvale
