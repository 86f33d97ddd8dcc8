// Reading behaviour-tree files.

#include "behaviour_tree/behaviour_tree.h"

#include "code/registry.h"
#include "platform/ron/ron.h"

#include <array>

namespace korvale {

namespace {

// Position is meaning here: `kind_name` indexes this table with the enum's numeric value, so the
// word at index 1, "Sequence", names the kind whose value is 1. Adding or reordering kinds means
// changing both together.
constexpr std::array<std::string_view, 9> kind_words = {
    "Priority", "Sequence", "Random", "Repeat", "Invert", "Succeed", "Wait", "Condition", "Task"};
constexpr ron::EnumNames kind_names{"NodeKind", kind_words};

// Declared ahead because `read_children` and `read_node` call each other, once per level of
// nesting.
Status read_node(ron::Reader& r, Node& node);

Status read_children(ron::Reader& r, std::vector<Node>& children) {
    return r.read_list([&](ron::Reader& item) -> Status {
        Node child;
        if (Status st = read_node(item, child); st.failed()) return st;
        // A child is appended only after its whole subtree has been read; on an error the siblings
        // before it stay in the list.
        children.push_back(std::move(child));
        return {};
    });
}

Status read_node(ron::Reader& r, Node& node) {
    const ron::Field fields[] = {
        {"kind", ron::slot(node.kind, kind_names)},
        {"label", ron::slot(node.label)},
        {"name", ron::slot(node.name)},
        {"watch", ron::slot(node.watch)},
        {"times", ron::slot(node.times)},
        {"min", ron::slot(node.min)},
        {"max", ron::slot(node.max)},
        {"weight", ron::slot(node.weight)},
        {"params", ron::custom<&FieldValues::read_into>(node.params)},
        {"children", ron::custom<&read_children>(node.children)},
    };
    return r.read_record("Node", fields);
}

}  // namespace

Result<BehaviourTreeAsset> BehaviourTreeAsset::deserialize(std::string_view text) {
    BehaviourTreeAsset asset;
    const ron::Field fields[] = {
        {"description", ron::slot(asset.description)},
        {"root", ron::custom<&read_node>(asset.root)},
    };
    // A failed read returns the error alone; the partly filled `asset` is dropped.
    if (Status st = ron::read_document(text, "BehaviourTreeAsset", fields); st.failed()) return *st;
    return asset;
}

namespace behaviour_tree {

std::string_view kind_name(NodeKind kind) {
    const auto index = static_cast<std::size_t>(kind);
    // With nine words, values 0 to 8 are in the table; a larger one gives "node" instead of
    // reading past the end.
    return index < kind_words.size() ? kind_words[index] : std::string_view("node");
}

Result<std::shared_ptr<const BehaviourTreeAsset>> read_asset(std::string_view text) {
    Result<BehaviourTreeAsset> asset = BehaviourTreeAsset::deserialize(text);
    if (!asset) return asset.take_error();
    return std::shared_ptr<const BehaviourTreeAsset>(std::make_shared<BehaviourTreeAsset>(std::move(*asset)));
}

// The label wins over everything. Without one, a Task named "flee" is titled "flee", but a Wait
// with that name is titled "Wait".
std::string node_title(const Node& node) {
    if (!node.label.empty()) return node.label;
    if ((node.kind == NodeKind::Condition || node.kind == NodeKind::Task) && !node.name.empty()) return node.name;
    return std::string(kind_name(node.kind));
}

// An empty list means either a kind other than Condition and Task or a name that is not
// registered; callers can't tell these apart from the result.
std::vector<ParamSpec> node_params(const Node& node, const CodeRegistry& registry) {
    if (node.kind == NodeKind::Condition) {
        if (const BtConditionEntry* entry = registry.find_bt_condition(node.name)) return entry->params;
    } else if (node.kind == NodeKind::Task) {
        if (const BtTaskEntry* entry = registry.find_bt_task(node.name)) return entry->params;
    }
    return {};
}

}  // namespace behaviour_tree
}  // namespace korvale
