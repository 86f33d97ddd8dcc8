// The behaviour-tree check of one node.

#include "game/world/tree_check.h"

#include "behaviour_tree/behaviour_tree.h"
#include "code/registry.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace korvale::behaviour_tree {

namespace {

// Tests behaviour-tree nodes against the rules of their kind and the registered content code.
// check_tree_node copies what matters of an asset node into a NodeFacts, passes it to check_facts,
// then repeats this for each child. Faults do not stop the walk; messages are appended to the
// caller's list. The names here are indexed by kind number, so their order must match the asset's
// kinds.
constexpr std::array<std::string_view, 9> kind_names = {
    "Priority", "Sequence", "Random", "Repeat", "Invert", "Succeed", "Wait", "Condition", "Task"};
// Positions in kind_names; the bounds 2 and 5 in check_facts rest on the same order.
constexpr std::uint8_t wait_kind = 6;
constexpr std::uint8_t condition_kind = 7;
constexpr std::uint8_t task_kind = 8;

// Its own title, else a condition's or task's name, else its kind's name.
std::string_view title_of(const NodeFacts& node) {
    if (!node.title.empty()) return node.title;
    if ((node.kind == condition_kind || node.kind == task_kind) && !node.name.empty()) return node.name;
    // The bounds test keeps an unknown kind, such as 9, from reading past the table.
    return node.kind < kind_names.size() ? kind_names[node.kind] : std::string_view("node");
}

// A template because conditions and tasks have separate entry types. Only names the node sets are
// looked up, so a parameter it leaves out gives no message.
template <class Entry>
void check_parameters(const NodeFacts& node, std::string_view title, const Entry& entry,
                      std::vector<std::string>& problems) {
    for (const std::string_view parameter : node.parameters) {
        const bool known = std::any_of(entry.params.begin(), entry.params.end(),
                                       [&](const ParamSpec& spec) { return spec.name == parameter; });
        if (!known) problems.push_back(fmt::format("'{}' has no parameter '{}'", title, parameter));
    }
}

}  // namespace

void check_facts(const NodeFacts& node, const CodeRegistry& registry, std::vector<std::string>& problems) {
    const std::string_view title = title_of(node);
    if (node.kind <= 2) {
        if (node.children == 0) problems.push_back(fmt::format("'{}' needs a child", title));
    } else if (node.kind <= 5) {
        // Exactly one child: 0 gives the first message, 3 the second, never both.
        if (node.children == 0) problems.push_back(fmt::format("'{}' needs a child", title));
        if (node.children > 1) problems.push_back(fmt::format("'{}' takes 1 child", title));
    } else if (node.children > 0) {
        problems.push_back(fmt::format("'{}' takes 0 children", title));
    }

    // Equal ends pass: 2 to 2 is accepted, min 3 with max 2 is reported.
    if (node.kind == wait_kind && node.max < node.min) {
        problems.push_back(fmt::format("'{}': max is below min", title));
    }
    if (node.kind == condition_kind) {
        if (const BtConditionEntry* entry = registry.find_bt_condition(node.name)) {
            check_parameters(node, title, *entry, problems);
        } else {
            problems.push_back(
                fmt::format("no condition '{}' (content code registers conditions)", node.name));
        }
    }
    if (node.kind == task_kind) {
        if (const BtTaskEntry* entry = registry.find_bt_task(node.name)) {
            check_parameters(node, title, *entry, problems);
        } else {
            problems.push_back(fmt::format("no task '{}' (content code registers tasks)", node.name));
        }
    }
}

void check_tree_node(const Node& node, const CodeRegistry& registry, std::vector<std::string>& problems) {
    // Kept in a local because facts.title is only a view and must stay valid through check_facts.
    const std::string title = node_title(node);
    NodeFacts facts{.kind = static_cast<std::uint8_t>(node.kind),
                    .title = title,
                    .name = node.name,
                    .min = node.min,
                    .max = node.max,
                    .children = node.children.size()};
    // By reference, so the stored view points at the node's own key, not at a loop copy.
    for (const auto& parameter : node.params) facts.parameters.push_back(parameter.first);
    check_facts(facts, registry, problems);
    for (const Node& child : node.children) check_tree_node(child, registry, problems);
}

}  // namespace korvale::behaviour_tree
