#pragma once
// Animation graphs bound to a skeleton, and the player that runs one for one object.
//
// Binding (`AnimGraphPlayer::bind`) turns the names of an `AnimGraphAsset` into indices once: every
// clip reference becomes a clip of a loaded mesh (sampled directly when that mesh's skeleton has the
// animated skeleton's joints by index and name, otherwise carried over through a `JointMap`), every
// parameter, state and condition name an index. A name that does not resolve is a warning about the
// object being built, handed to `ContentHost::warn` as "{class}: {warning}", and never stops the object:
//   "animation graph: state '{}' blends by unknown parameter '{}'"   the blend then reads 0
//   "animation graph: no clip '{}'"                                  the clip plays nothing
//   "animation graph: transition '{}' -> '{}' names a missing state" the transition is left out
//   "animation graph: transition '{}' -> '{}' tests unknown parameter '{}'"  that condition is left out
// An unknown speed parameter leaves the speed unscaled and an unknown entry starts in state 0, both
// without a warning. Only a missing graph ("{class}: no animation graph '{}'") leaves no player.
//
// The bound `AnimGraph` is shared read-only by the player and its copies. The player's whole state
// (its fields below, in wire order) is replicated with its module's state (`write_state`,
// `read_state`), and every decision the player makes is a function of that state, the graph, the
// parameter values and the step lengths it is given: it reads no clock and draws its hold times and
// random picks from its own counter-based sequence, seeded with the FNV-1a hash of the class name.
//
// Main thread only. Numbers that come from a peer (times, phases, fades, parameters) may be NaN or
// infinite: the player stays well defined with them (comparisons with NaN fail, a time or phase that is
// not finite starts again at 0 in the next update, a weight that is not a number contributes nothing).

#include "anim_graph/anim_graph_asset.h"
#include "base/result.h"
#include "skeleton/skeleton.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace korvale {

class ContentHost;
class FactoryContext;
namespace net_state {
class NetReader;
class NetWriter;
}  // namespace net_state
struct ClipHandle;

enum class ClipSource : std::uint8_t {
    unresolved = 0,  // plays nothing; its weight is skipped
    direct = 1,      // the clip's skeleton is the animated one: sampled straight into the pose
    mapped = 2,      // carried over through `map` (animated skeleton against the clip's)
};

struct BoundClip {
    ClipSource source = ClipSource::unresolved;
    std::shared_ptr<const Skeleton> mesh = {};  // the clip's mesh skeleton, holding its clips
    std::size_t clip = 0;                       // index into mesh->clips
    JointMap map = {};                          // mapped only

    bool resolved() const { return source != ClipSource::unresolved; }
    // The clip's duration in seconds; 0 when unresolved.
    float duration() const;
};

struct BoundState {
    std::optional<std::uint32_t> blend_param = {};  // Blend motions only; none reads 0
    std::optional<std::uint32_t> speed_param = {};  // none: the speed is unscaled
    // Clip: one entry; Random: one per listed reference; Blend: one per point, in the points' order.
    std::vector<BoundClip> clips = {};
};

struct BoundCondition {
    std::uint32_t param = 0;
    Test test = Test::greater;
    float value = 0.0f;
};

struct BoundTransition {
    std::optional<std::uint32_t> source = {};  // none: any state ("*")
    std::vector<BoundCondition> conditions = {};
    std::uint32_t target = 0;
    std::array<float, 2> hold = {};  // (min, max) seconds
    float blend = 0.0f;              // seconds of cross-fade
    bool at_end = false;
};

// One graph bound to one skeleton; never changed after binding.
struct AnimGraph {
    AnimGraphAsset asset = {};
    std::vector<BoundState> states = {};            // one per asset state, same indices
    std::vector<BoundTransition> transitions = {};  // asset order, those naming a missing state left out
    std::uint32_t entry = 0;

    // The first entry named exactly `name` (bytes compared), or none.
    static std::optional<std::uint32_t> state_index(std::span<const GraphState> states,
                                                    std::string_view name);
    static std::optional<std::uint32_t> param_index(std::span<const GraphParam> params,
                                                    std::string_view name);
};

namespace anim_graph {

// The clip a "mesh/clip" reference names: the mesh (split at the first '/', both parts trimmed) must
// have a skeleton with a clip of exactly that name. None otherwise; warns nothing.
std::optional<ClipHandle> resolve_clip(ContentHost& host, std::string_view reference);

// 32-bit FNV-1a of the bytes: the seed of every player of a class.
std::uint32_t fnv1a_32(std::string_view bytes);

}  // namespace anim_graph

struct HoldTimer {
    bool started = false;
    float elapsed = 0.0f;  // seconds the transition's conditions have passed
    float target = 0.0f;   // seconds, drawn when the timer started

    bool operator==(const HoldTimer&) const = default;
};

// A pose being faded out of.
struct FadePose {
    Pose pose = {};
    float remaining = 0.0f;  // seconds
    float total = 0.0f;      // seconds
};

class AnimGraphPlayer {
public:
    // Binds the named graph for the object the context builds, against the animated skeleton's joints,
    // reporting every name that does not resolve. None (after the warning) when there is no such graph.
    static std::optional<AnimGraphPlayer> bind(const FactoryContext& context, std::string_view graph_name,
                                               std::span<const Joint> animated);

    // A fresh player: parameter defaults (0 for triggers), stopped timers, no poses, the given seed,
    // then the graph's entry state entered. `graph` must not be null.
    AnimGraphPlayer(std::shared_ptr<const AnimGraph> graph, std::uint32_t seed);

    // Parameters: the first of that name; an unknown name is ignored. set_bool sets 1.0 or 0.0.
    void set_param(std::string_view name, float value);
    void set_bool(std::string_view name, bool flag);

    // Advances by dt seconds: time and phase, the fade, transitions (the first firing one wins),
    // triggers back to 0, then the new state when a transition fired.
    void update(float dt);
    // The current pose, one entry per joint of the animated skeleton; kept as the last pose.
    Pose evaluate(std::span<const Joint> joints);

    // Makes state `state` current: time, phase and at end cleared, a `Random` state with several clips
    // picks one other than the pick held before, every hold timer stopped. An index past the states
    // leaves nothing to play.
    void enter_state(std::uint32_t state);
    // For the owning module, which learns the state from elsewhere: when `state` exists and is not the
    // current one, fades out of the last pose (when there is one and `fade` > 0) over `fade` seconds
    // and enters it. Answers whether it moved.
    bool move_to_state(std::uint32_t state, float fade);

    // The weight of each of a state's clips, in clip order (empty for a state that doesn't exist).
    std::vector<float> clip_weights(std::uint32_t state) const;
    // Sum over the current state's clips of duration x weight; unresolved clips count 0.
    float state_duration() const;
    // The next number in [0, 1) of the player's sequence.
    float next_random();

    // Replicated state, little-endian, every f32 through the writer's rounding:
    //   u32 P, P x f32 parameter values; u32 state; f32 time; f32 phase; u32 pick; u8 at end;
    //   u32 T, T x (u8 started, then f32 elapsed and f32 target only when started); u32 seed;
    //   u32 counter; u8 previous pose present (1 only when there is one and the writer is `full`),
    //   then the pose, f32 fade remaining, f32 fade total; u8 last pose present (1 when `full`), then
    //   the pose (possibly of 0 joints). Poses are `NetWriter::write_pose`'s.
    // Reading takes every field into temporaries first; the reader's own error (bytes that end early,
    // a count that can't fit, a flag byte that isn't 0 or 1) is returned as it is. Then a parameter or
    // timer count other than the player's, or a state past the graph's, is "from another animation
    // graph"; a pose read whose joint count differs from the player's non-empty last pose is "poses for
    // another skeleton". On any error nothing changes. Otherwise every field is replaced; the previous
    // pose with the one read (dropped when none came: a fade in progress ends), the last pose only when
    // one came.
    void write_state(net_state::NetWriter& writer) const;
    Status read_state(net_state::NetReader& reader);

    const std::shared_ptr<const AnimGraph>& graph() const { return graph_; }
    std::uint32_t state() const { return state_; }
    std::size_t state_count() const { return graph_->states.size(); }
    // The current state's tag; empty when the state doesn't exist.
    std::string_view tag() const;
    std::span<const float> params() const { return params_; }
    float time() const { return time_; }
    float phase() const { return phase_; }
    std::uint32_t pick() const { return pick_; }
    bool at_end() const { return at_end_; }
    std::span<const HoldTimer> timers() const { return timers_; }
    std::uint32_t seed() const { return seed_; }
    std::uint32_t counter() const { return counter_; }
    const std::optional<FadePose>& previous() const { return previous_; }
    const Pose& last_pose() const { return last_pose_; }

private:
    const GraphState* current_asset_state() const;
    void advance(float dt);
    bool passes(const BoundTransition& transition) const;

    // In wire order.
    std::vector<float> params_;
    std::uint32_t state_ = 0;
    float time_ = 0.0f;   // seconds in the state, scaled by speed
    float phase_ = 0.0f;  // [0, 1]: the common phase of a Blend state's synchronised points
    std::uint32_t pick_ = 0;
    bool at_end_ = false;
    std::vector<HoldTimer> timers_;  // one per bound transition
    std::uint32_t seed_ = 0;
    std::uint32_t counter_ = 0;
    std::optional<FadePose> previous_;
    Pose last_pose_;  // empty before the first evaluate

    std::shared_ptr<const AnimGraph> graph_;
};

}  // namespace korvale
