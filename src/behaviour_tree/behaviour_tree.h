#pragma once
// Behaviour-tree files ("*.bt.ron"): the tree an AI controller runs, as written.
//
// A file is one record, optionally named "BehaviourTreeAsset", with two optional fields: description
// (text, for people) and root (a `Node`). A node is a record, optionally named "Node", whose fields
// may come in any order, each at most once:
//
//   kind      one of the nine `NodeKind` names, exactly (default Priority)
//   label     the node's title when not empty
//   name      Condition and Task: the registered condition or task it runs
//   watch     a Condition under a Sequence that the Sequence re-checks while a later child runs
//   times     Repeat: successes needed (0: for ever)
//   min, max  Wait: shortest and longest wait, seconds
//   weight    its chance under a Random parent, relative to its siblings (default 1)
//   params    Condition and Task: {"name": value}, over the registered defaults
//   children  the child nodes in order
//
// Any other field is read and skipped. A field given twice, a kind outside the nine, a value of the
// wrong form or nesting beyond the notation's limit (each list and record is a level) refuses the
// whole file with the notation reader's "line:column: message". Nothing is checked against the
// registry here: `node_title` and `node_params` give the object builder's tree check what it needs.

#include "base/result.h"
#include "code/prop_value.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvale {

class CodeRegistry;
struct ParamSpec;

// What a node does; the numbers are the variants' order in the file's notation.
enum class NodeKind : std::uint8_t {
    Priority = 0,   // the first child that doesn't fail decides; pre-empts a running later child
    Sequence = 1,   // children in order until one doesn't succeed
    Random = 2,     // one child chosen by weight, kept until it finishes
    Repeat = 3,     // its one child until it has succeeded `times` times
    Invert = 4,     // swaps its child's success and failure
    Succeed = 5,    // success once its child finishes either way
    Wait = 6,       // a random time in [min, max] seconds
    Condition = 7,  // asks the registered condition `name`
    Task = 8,       // runs the registered task `name`
};

struct Node {
    NodeKind kind = NodeKind::Priority;
    std::string label = {};
    std::string name = {};
    bool watch = false;
    std::uint32_t times = 0;
    float min = 0.0f;  // seconds
    float max = 0.0f;  // seconds
    float weight = 1.0f;
    FieldValues params = {};
    std::vector<Node> children = {};

    bool operator==(const Node&) const = default;
};

struct BehaviourTreeAsset {
    std::string description = {};
    Node root = {};

    bool operator==(const BehaviourTreeAsset&) const = default;

    static Result<BehaviourTreeAsset> deserialize(std::string_view text);
};

namespace behaviour_tree {

// The kind's name as files write it.
std::string_view kind_name(NodeKind kind);

// `BehaviourTreeAsset::deserialize` shared, in the form the content scan takes.
Result<std::shared_ptr<const BehaviourTreeAsset>> read_asset(std::string_view text);

// The node's label when not empty; else a Condition's or Task's non-empty name; else its kind's name.
std::string node_title(const Node& node);

// The registered parameters of a Condition (Task) node's condition (task); empty for other kinds and
// for names nothing registered.
std::vector<ParamSpec> node_params(const Node& node, const CodeRegistry& registry);

}  // namespace behaviour_tree
}  // namespace korvale
