#pragma once
// Animation graph files ("*.animgraph.ron"): how one kind of animated object picks and mixes its clips.
//
// A graph has named parameters that game code sets every step, states that each play a motion (one
// clip, a blend of clips along a parameter, or a clip picked at random when the state is entered), and
// transitions between states guarded by tests on the parameters. This header is the file's record as
// written; nothing is resolved here. Binding (`AnimGraphPlayer::bind`, anim_graph.h) turns the names
// into indices and reports the ones that do not resolve.
//
// The file is one record, optionally named "AnimGraphAsset". Every record may carry its own type name
// (another name is an error); every key is optional and takes the default below, except the two keys of
// the `Blend` motion, which are required. A key given twice is an error; a key a record does not know
// is skipped with its value. Variant names (`Float`, `IsTrue`, `Blend`, ...) match exactly, letter case
// included. Any error refuses the whole file.
//
// A clip reference is "mesh/clip": the mesh name is what comes before the first '/', the clip name what
// follows it, both trimmed of white space.

#include "base/result.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace korvale {

// The kind of a parameter. Every parameter holds one f32 at run time. (`float_` and `bool_` carry a
// trailing underscore only because `float` and `bool` are keywords.)
enum class ParamKind : std::uint8_t {
    float_ = 0,
    bool_ = 1,    // 1.0 or 0.0 when set through `AnimGraphPlayer::set_bool`
    trigger = 2,  // starts at 0 and goes back to 0 after every update of the player
};

struct GraphParam {
    std::string name = {};  // the name game code sets it by
    ParamKind kind = ParamKind::float_;
    float default_value = 0.0f;  // "default" in the file; a trigger always starts at 0

    bool operator==(const GraphParam&) const = default;
};

struct BlendPoint {
    float value = 0.0f;     // the point's place along the blend parameter
    std::string clip = {};  // a clip reference; empty for none
    bool sync = false;      // the clip follows the blend's common phase instead of the state's time

    bool operator==(const BlendPoint&) const = default;
};

// What a state plays: `Clip("mesh/clip")`, `Blend(param: "speed", points: [...])` or
// `Random(["mesh/a", "mesh/b"])`.
struct Motion {
    struct Clip {
        std::string reference = {};
        bool operator==(const Clip&) const = default;
    };
    struct Blend {
        std::string param = {};  // the blend parameter's name
        std::vector<BlendPoint> points = {};
        bool operator==(const Blend&) const = default;
    };
    struct Random {
        std::vector<std::string> references = {};  // one is picked when the state is entered
        bool operator==(const Random&) const = default;
    };

    std::variant<Clip, Blend, Random> form = Clip{};

    bool operator==(const Motion&) const = default;
};

struct GraphState {
    std::string name = {};
    Motion motion = {};
    bool looping = true;            // time (or phase) wraps at the end instead of stopping there
    float speed = 1.0f;             // playback rate
    std::string speed_param = {};   // a parameter that multiplies the rate; empty for none
    std::string tag = {};           // a label the owning module reads ("sitting", "prop")
    std::array<float, 2> pos = {};  // editor layout only

    bool operator==(const GraphState&) const = default;
};

enum class Test : std::uint8_t {
    greater = 0,   // the parameter > value
    less = 1,      // the parameter < value
    is_true = 2,   // the parameter > 0.5
    is_false = 3,  // the parameter <= 0.5
};

struct Condition {
    std::string param = {};
    Test test = Test::greater;
    float value = 0.0f;  // the threshold of greater and less

    bool operator==(const Condition&) const = default;
};

struct Transition {
    std::string from = {};  // a state's name, or "*" for any state
    std::string to = {};
    std::vector<Condition> conditions = {};  // all must pass
    bool at_end = false;             // fires only in an update in which the current state reached its end
    std::array<float, 2> hold = {};  // (min, max) seconds the conditions must keep passing
    float blend = 0.12f;             // seconds of cross-fade; 0 or less switches at once

    bool operator==(const Transition&) const = default;
};

struct AnimGraphAsset {
    std::string description = {};
    std::string mesh = {};                     // the mesh the clips were written for; binding doesn't read it
    std::vector<GraphParam> params = {};       // their order is the order of values on the wire
    std::vector<GraphState> states = {};       // a state is named by its index at run time
    std::vector<Transition> transitions = {};  // earlier ones win when several fire
    std::string entry = {};                    // the state a new player starts in
    std::array<float, 2> any_pos = {};         // editor layout only

    bool operator==(const AnimGraphAsset&) const = default;

    // Reads a whole file; the error is the notation reader's ("line:column: message").
    static Result<AnimGraphAsset> deserialize(std::string_view text);
};

namespace anim_graph {

// `AnimGraphAsset::deserialize` in the shape the content scan's reader table takes.
Result<std::shared_ptr<const AnimGraphAsset>> read_asset(std::string_view text);

// The mesh names a graph uses, for gathering a map's content: its mesh, then the mesh part of every
// clip reference of its states' motions, state by state (empty names left out).
std::vector<std::string> graph_meshes(const AnimGraphAsset& graph);

}  // namespace anim_graph
}  // namespace korvale
