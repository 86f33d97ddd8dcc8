/*
 * Turns the text of an animation graph file into an `AnimGraphAsset`, and lists the mesh names
 * that such an asset refers to. Each record has a reader that pairs the file's keys with the
 * members to fill and hands that table to the notation reader. Nested lists and motions are
 * plugged into the tables as custom slots, so control runs from `deserialize` down through states
 * and transitions to motions, blend points and conditions. Names stay plain text at this stage.
 */
#include "anim_graph/anim_graph_asset.h"

#include "code/factory_context.h"
#include "platform/ron/ron.h"

#include <array>

namespace korvale {
namespace {

// The words stand in the order of the `ParamKind` values, Float 0, Bool 1, Trigger 2; a new or
// moved kind has to change both places alike.
constexpr std::array<std::string_view, 3> param_kind_words{"Float", "Bool", "Trigger"};
constexpr ron::EnumNames param_kind_names{"ParamKind", param_kind_words};
constexpr std::array<std::string_view, 4> test_words{"Greater", "Less", "IsTrue", "IsFalse"};
constexpr ron::EnumNames test_names{"Test", test_words};
// `read_motion` switches on a word's position here, so this order is tied to its cases. A fourth
// word would fall into its default case and be read as `Random`.
constexpr std::array<std::string_view, 3> motion_words{"Clip", "Blend", "Random"};
constexpr ron::EnumNames motion_names{"Motion", motion_words};

// A list of records, each read by `read_one` into a fresh default value.
template <class T, Status (*read_one)(ron::Reader&, T&)>
Status read_records(ron::Reader& r, std::vector<T>& out) {
    return r.read_list([&](ron::Reader& item) -> Status {
        // A new value for each item means a key left out of one record takes its default, not what
        // the record before it had.
        T value;
        // The error returns before the push, so `out` receives just the items that were read to
        // their end.
        if (Status st = read_one(item, value); st.failed()) return st;
        out.push_back(std::move(value));
        return {};
    });
}

Status read_strings(ron::Reader& r, std::vector<std::string>& out) {
    return r.read_list([&](ron::Reader& item) -> Status {
        Result<std::string> text = item.read_string();
        if (!text) return text.take_error();
        out.push_back(std::move(*text));
        return {};
    });
}

Status read_param(ron::Reader& r, GraphParam& p) {
    const ron::Field fields[] = {
        {"name", ron::slot(p.name)},
        {"kind", ron::slot(p.kind, param_kind_names)},
        {"default", ron::slot(p.default_value)},
    };
    return r.read_record("GraphParam", fields);
}

Status read_point(ron::Reader& r, BlendPoint& p) {
    const ron::Field fields[] = {
        {"value", ron::slot(p.value)},
        {"clip", ron::slot(p.clip)},
        {"sync", ron::slot(p.sync)},
    };
    return r.read_record("BlendPoint", fields);
}

Status read_motion(ron::Reader& r, Motion& m) {
    // The variant name is consumed first because it decides the shape of what follows: a single
    // value in brackets for `Clip` and `Random`, a keyed body for `Blend`.
    const Result<std::size_t> variant = r.read_enum(motion_names);
    if (!variant) return Error{variant.error()};
    switch (*variant) {
        case 0: {
            Motion::Clip clip;
            if (Status st =
                    r.read_newtype({}, [&](ron::Reader& inner) { return inner.read_string(clip.reference); }))
                return st;
            m.form = std::move(clip);
            return {};
        }
        case 1: {
            // The parts are read into a local and moved into `m.form` after the body has been
            // read, so a failed blend leaves the motion as it was.
            Motion::Blend blend;
            const ron::Field fields[] = {
                {"param", ron::slot(blend.param), ron::required},
                {"points", ron::custom<&read_records<BlendPoint, &read_point>>(blend.points), ron::required},
            };
            // `read_enum` has already taken the word `Blend`, which is why the body alone is read
            // here, not a whole record with its name.
            if (Status st = r.read_record_body(fields); st.failed()) return st;
            m.form = std::move(blend);
            return {};
        }
        // Serves position 2, `Random`; as the default case it also gives each path through the
        // switch a return.
        default: {
            Motion::Random random;
            if (Status st = r.read_newtype(
                    {}, [&](ron::Reader& inner) { return read_strings(inner, random.references); }); st.failed())
                return st;
            m.form = std::move(random);
            return {};
        }
    }
}

// `motion` goes through `read_motion` because its value is a variant with its own syntax; the
// other keys fill plain members directly.
Status read_state(ron::Reader& r, GraphState& s) {
    const ron::Field fields[] = {
        {"name", ron::slot(s.name)},
        {"motion", ron::custom<&read_motion>(s.motion)},
        {"looping", ron::slot(s.looping)},
        {"speed", ron::slot(s.speed)},
        {"speed_param", ron::slot(s.speed_param)},
        {"tag", ron::slot(s.tag)},
        {"pos", ron::slot(s.pos)},
    };
    return r.read_record("GraphState", fields);
}

Status read_condition(ron::Reader& r, Condition& c) {
    const ron::Field fields[] = {
        {"param", ron::slot(c.param)},
        {"test", ron::slot(c.test, test_names)},
        {"value", ron::slot(c.value)},
    };
    return r.read_record("Condition", fields);
}

Status read_transition(ron::Reader& r, Transition& t) {
    const ron::Field fields[] = {
        {"from", ron::slot(t.from)},
        {"to", ron::slot(t.to)},
        {"conditions", ron::custom<&read_records<Condition, &read_condition>>(t.conditions)},
        {"at_end", ron::slot(t.at_end)},
        {"hold", ron::slot(t.hold)},
        {"blend", ron::slot(t.blend)},
    };
    return r.read_record("Transition", fields);
}

// Appends the mesh part of a reference. A reference without one, such as an empty blend point,
// adds nothing, so callers need no check of their own.
void add_reference_mesh(std::vector<std::string>& out, std::string_view reference) {
    std::string mesh = code::clip_ref_mesh(reference);
    if (!mesh.empty()) out.push_back(std::move(mesh));
}

}  // namespace

Result<AnimGraphAsset> AnimGraphAsset::deserialize(std::string_view text) {
    AnimGraphAsset g;
    // The slots refer to the members of `g`, which are filled in place. A key the file omits
    // leaves the member's initialiser standing, for example 0.12 for a transition's `blend`.
    const ron::Field fields[] = {
        {"description", ron::slot(g.description)},
        {"mesh", ron::slot(g.mesh)},
        {"params", ron::custom<&read_records<GraphParam, &read_param>>(g.params)},
        {"states", ron::custom<&read_records<GraphState, &read_state>>(g.states)},
        {"transitions", ron::custom<&read_records<Transition, &read_transition>>(g.transitions)},
        {"entry", ron::slot(g.entry)},
        {"any_pos", ron::slot(g.any_pos)},
    };
    // On failure the caller gets the error alone; the partly filled `g` is dropped with this
    // scope.
    if (Status st = ron::read_document(text, "AnimGraphAsset", fields); st.failed()) return *st;
    return g;
}

namespace anim_graph {

// Moves the parsed asset into shared, read-only ownership, so its holders can use one copy and
// none of them can change it for the others.
Result<std::shared_ptr<const AnimGraphAsset>> read_asset(std::string_view text) {
    Result<AnimGraphAsset> asset = AnimGraphAsset::deserialize(text);
    if (!asset) return asset.take_error();
    return std::shared_ptr<const AnimGraphAsset>(std::make_shared<AnimGraphAsset>(std::move(*asset)));
}

// Repeated names are kept: a graph with mesh "deer" and states playing "deer/walk" and "wolf/run"
// gives "deer", "deer", "wolf". A caller that needs a set has to remove duplicates itself.
std::vector<std::string> graph_meshes(const AnimGraphAsset& graph) {
    std::vector<std::string> out;
    if (!graph.mesh.empty()) out.push_back(graph.mesh);
    for (const GraphState& state : graph.states) {
        if (const auto* clip = std::get_if<Motion::Clip>(&state.motion.form)) {
            add_reference_mesh(out, clip->reference);
        } else if (const auto* blend = std::get_if<Motion::Blend>(&state.motion.form)) {
            for (const BlendPoint& point : blend->points) add_reference_mesh(out, point.clip);
        } else if (const auto* random = std::get_if<Motion::Random>(&state.motion.form)) {
            for (const std::string& reference : random->references) add_reference_mesh(out, reference);
        }
    }
    return out;
}

}  // namespace anim_graph
}  // namespace korvale
