/*
 * Resolves the names in a graph against the loaded content and builds a player from the result.
 * `AnimGraphPlayer::bind` fetches the asset, binds each state's clips to the animated skeleton,
 * then the transitions and the entry state, and hands over the finished graph. Bound states and
 * clips keep the positions they have in the asset, because the player reads both lists with the
 * same index. Warnings are gathered on the way and reported together; a missing graph is the one
 * case that yields no player.
 */
#include "anim_graph/anim_graph.h"

#include "code/content_host.h"
#include "code/factory_context.h"

#include <fmt/format.h>

#include <string>

namespace korvale {
namespace {

// Whether `clip_skeleton` has the animated skeleton's joints: the same count, the same name by index.
bool same_joints(std::span<const Joint> animated, const Skeleton& clip_skeleton) {
    // With equal counts, one index is valid in both lists. The comparison is by position, so the
    // same names in another order do not match.
    if (clip_skeleton.joints.size() != animated.size()) return false;
    for (std::size_t i = 0; i < animated.size(); ++i) {
        if (clip_skeleton.joints[i].name != animated[i].name) return false;
    }
    return true;
}

// An empty reference gives a default `BoundClip` silently, since a blend point may have no clip.
// One that is not found gives the same result plus a warning.
BoundClip bind_clip(ContentHost& host, std::string_view reference, std::span<const Joint> animated,
                    std::vector<std::string>& warnings) {
    if (reference.empty()) return {};
    std::optional<ClipHandle> found = anim_graph::resolve_clip(host, reference);
    if (!found) {
        warnings.push_back(fmt::format("animation graph: no clip '{}'", reference));
        return {};
    }
    BoundClip bound{.mesh = std::move(found->mesh.skeleton), .clip = found->clip};
    // With matching joints a clip can be sampled straight into the pose by index. Otherwise the
    // joint map is built once here, and the player passes it to the retargeting sampler at each
    // evaluation.
    if (same_joints(animated, *bound.mesh)) {
        bound.source = ClipSource::direct;
    } else {
        bound.source = ClipSource::mapped;
        bound.map = Skeleton::joint_map(animated, *bound.mesh);
    }
    return bound;
}

// Leaves one entry in `clips` per reference, unresolved ones included. Clip i therefore belongs to
// blend point i or random choice i; leaving out a failed clip would shift the later ones onto the
// wrong point.
BoundState bind_state(ContentHost& host, const AnimGraphAsset& asset, const GraphState& state,
                      std::span<const Joint> animated, std::vector<std::string>& warnings) {
    BoundState bound;
    // Views into the asset's strings, which outlive this call; nothing stored in `bound` keeps
    // them.
    std::vector<std::string_view> references;
    if (const auto* clip = std::get_if<Motion::Clip>(&state.motion.form)) {
        references.push_back(clip->reference);
    } else if (const auto* random = std::get_if<Motion::Random>(&state.motion.form)) {
        references.assign(random->references.begin(), random->references.end());
    } else if (const auto* blend = std::get_if<Motion::Blend>(&state.motion.form)) {
        bound.blend_param = AnimGraph::param_index(asset.params, blend->param);
        // The blend is still bound without its parameter; the player then reads the parameter as
        // 0.
        if (!bound.blend_param) {
            warnings.push_back(fmt::format("animation graph: state '{}' blends by unknown parameter '{}'",
                                           state.name, blend->param));
        }
        for (const BlendPoint& point : blend->points) references.push_back(point.clip);
    }
    bound.clips.reserve(references.size());
    for (std::string_view reference : references) {
        bound.clips.push_back(bind_clip(host, reference, animated, warnings));
    }
    if (!state.speed_param.empty())
        bound.speed_param = AnimGraph::param_index(asset.params, state.speed_param);
    return bound;
}

// In the result, an empty `source` means that the transition starts from any state. Nothing is
// returned when a named state is missing.
std::optional<BoundTransition> bind_transition(const AnimGraphAsset& asset, const Transition& t,
                                               std::vector<std::string>& warnings) {
    const bool any = t.from == "*";
    const std::optional<std::uint32_t> source =
        any ? std::nullopt : AnimGraph::state_index(asset.states, t.from);
    const std::optional<std::uint32_t> target = AnimGraph::state_index(asset.states, t.to);
    // `source` is empty both for "*" and for a name that was not found, so `any` has to be tested
    // too. Without it a misspelt `from` would turn into a transition from any state.
    if ((!any && !source) || !target) {
        warnings.push_back(
            fmt::format("animation graph: transition '{}' -> '{}' names a missing state", t.from, t.to));
        return std::nullopt;
    }
    BoundTransition bound{
        .source = source, .target = *target, .hold = t.hold, .blend = t.blend, .at_end = t.at_end};
    for (const Condition& c : t.conditions) {
        if (const std::optional<std::uint32_t> param = AnimGraph::param_index(asset.params, c.param)) {
            bound.conditions.push_back(BoundCondition{.param = *param, .test = c.test, .value = c.value});
        } else {
            warnings.push_back(
                fmt::format("animation graph: transition '{}' -> '{}' tests unknown parameter '{}'", t.from,
                            t.to, c.param));
        }
    }
    return bound;
}

// When names repeat, the first entry wins and later ones cannot be reached by name. Letter case
// counts.
template <class List>
std::optional<std::uint32_t> first_named(const List& list, std::string_view name) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (std::string_view(list[i].name) == name) return static_cast<std::uint32_t>(i);
    }
    return std::nullopt;
}

}  // namespace

float BoundClip::duration() const {
    // An unresolved clip counts as 0 seconds long, which callers can add up or compare without a
    // special case.
    if (!resolved()) return 0.0f;
    return skeleton::clip_duration(mesh->clips, clip);
}

std::optional<std::uint32_t> AnimGraph::state_index(std::span<const GraphState> states,
                                                    std::string_view name) {
    return first_named(states, name);
}

std::optional<std::uint32_t> AnimGraph::param_index(std::span<const GraphParam> params,
                                                    std::string_view name) {
    return first_named(params, name);
}

namespace anim_graph {

// Looks up the mesh, then the clip within it. A missing mesh, a mesh without a skeleton and an
// unknown clip name give the same empty result.
std::optional<ClipHandle> resolve_clip(ContentHost& host, std::string_view reference) {
    std::optional<MeshSkeleton> mesh = host.mesh_skeleton(code::clip_ref_mesh(reference));
    if (!mesh || !mesh->skeleton) return std::nullopt;
    const std::optional<std::size_t> clip =
        code::index_of_name(mesh->skeleton->clips, code::clip_ref_clip(reference));
    if (!clip) return std::nullopt;
    return ClipHandle{.mesh = std::move(*mesh), .clip = *clip};
}

// 32-bit FNV-1a: xor the byte in first, then multiply, wrapping modulo 2^32. The cast to `uint8_t`
// matters where `char` is signed: byte 0xE9 would otherwise be extended to 0xFFFFFFE9 and alter
// the upper bits.
std::uint32_t fnv1a_32(std::string_view bytes) {
    std::uint32_t hash = 0x811C9DC5u;
    for (const char c : bytes) {
        hash ^= static_cast<std::uint8_t>(c);
        hash *= 0x01000193u;
    }
    return hash;
}

}  // namespace anim_graph

std::optional<AnimGraphPlayer> AnimGraphPlayer::bind(const FactoryContext& context,
                                                     std::string_view graph_name,
                                                     std::span<const Joint> animated) {
    ContentHost& host = context.host;
    const std::shared_ptr<const AnimGraphAsset> asset = host.animation_graph(graph_name);
    if (!asset) {
        host.warn(fmt::format("{}: no animation graph '{}'", context.class_name, graph_name));
        return std::nullopt;
    }

    auto graph = std::make_shared<AnimGraph>();
    // The bound graph gets its own copy of the asset, so the player does not depend on the host
    // keeping this one.
    graph->asset = *asset;
    std::vector<std::string> warnings;
    graph->states.reserve(asset->states.size());
    for (const GraphState& state : asset->states) {
        graph->states.push_back(bind_state(host, *asset, state, animated, warnings));
    }
    // Refused transitions leave no gap: if the second of three is dropped, the third gets index 1.
    // The order is kept, and it decides which transition wins in `update`.
    for (const Transition& t : asset->transitions) {
        if (std::optional<BoundTransition> bound = bind_transition(*asset, t, warnings)) {
            graph->transitions.push_back(std::move(*bound));
        }
    }
    // An entry name that is not found falls back to the first state. With no states the 0 is out
    // of range, which the player treats as having no state.
    graph->entry = AnimGraph::state_index(asset->states, asset->entry).value_or(0);

    for (const std::string& warning : warnings) host.warn(fmt::format("{}: {}", context.class_name, warning));
    // The seed comes from the class name, so players of one class start with the same seed and
    // draw the same random sequence.
    return AnimGraphPlayer(std::move(graph), anim_graph::fnv1a_32(context.class_name));
}

}  // namespace korvale
