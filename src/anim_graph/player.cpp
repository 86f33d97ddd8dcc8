/*
 * Plays a bound graph and produces a pose from it. Game code sets parameters, `update` advances
 * the current state's time, tests its transitions and may enter another state, and `evaluate`
 * samples the weighted clips and mixes in a running fade. `last_pose_` ties the two together:
 * `evaluate` stores it and a state change copies it as the start of the fade, so a change before
 * the first `evaluate` switches without one. Asset states and bound states are parallel lists read
 * with one index, as are transitions and their hold timers.
 */
#include "anim_graph/anim_graph.h"

#include "math/saturate.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <numeric>

namespace korvale {
namespace {

// The non-negative remainder of t by d (d > 0): in [0, d), also for negative t.
float positive_remainder(float t, float d) {
    // `fmod` keeps the sign of t: for t = -0.5 and d = 2 it gives -0.5, and adding d makes 1.5.
    float r = std::fmod(t, d);
    if (r < 0.0f) r += d;
    if (r >= d) r = 0.0f;  // a tiny negative remainder plus d can round up to d
    return r;
}

bool is_finite(float v) {
    return std::isfinite(v);
}

// A key whose unsigned order is the total order of floats: -NaN < -inf < ... < -0 < +0 < ... < +inf
// < +NaN. Sorting by it stays well defined when a file gives a NaN.
std::uint32_t total_order_key(float v) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
    // Among negative floats a larger magnitude has larger bits, so flipping them reverses the
    // order; setting the top bit puts the positive ones above. -1.0 (0xBF800000) becomes
    // 0x407FFFFF and 1.0 (0x3F800000) becomes 0xBF800000.
    return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

// The point indices ordered by value under the total order of floats; ties keep their file order.
std::vector<std::size_t> points_in_order(const std::vector<BlendPoint>& points) {
    std::vector<std::size_t> order(points.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return total_order_key(points[a].value) < total_order_key(points[b].value);
    });
    return order;
}

}  // namespace

AnimGraphPlayer::AnimGraphPlayer(std::shared_ptr<const AnimGraph> graph, std::uint32_t seed)
    : seed_(seed), graph_(std::move(graph)) {
    assert(graph_ != nullptr);
    params_.reserve(graph_->asset.params.size());
    for (const GraphParam& p : graph_->asset.params) {
        // A trigger ignores the file's default, because a nonzero start would fire it before game
        // code had set it.
        params_.push_back(p.kind == ParamKind::trigger ? 0.0f : p.default_value);
    }
    timers_.assign(graph_->transitions.size(), HoldTimer{});
    // Comes last because entering a state may draw a random clip and resets the timers made above.
    enter_state(graph_->entry);
}

void AnimGraphPlayer::set_param(std::string_view name, float value) {
    // An unknown name is ignored without a report, so callers may set parameters that a given
    // graph does not have.
    if (const std::optional<std::uint32_t> i = AnimGraph::param_index(graph_->asset.params, name)) {
        params_[*i] = value;
    }
}

void AnimGraphPlayer::set_bool(std::string_view name, bool flag) {
    set_param(name, flag ? 1.0f : 0.0f);
}

const GraphState* AnimGraphPlayer::current_asset_state() const {
    return state_ < graph_->asset.states.size() ? &graph_->asset.states[state_] : nullptr;
}

std::string_view AnimGraphPlayer::tag() const {
    const GraphState* s = current_asset_state();
    return s ? std::string_view(s->tag) : std::string_view();
}

// Mixes a running counter with the seed, so a sequence can be repeated: equal seed and counter
// give equal numbers. An added or removed call shifts the later clip picks and hold times.
float AnimGraphPlayer::next_random() {
    counter_ += 1;
    std::uint32_t x = (counter_ * 0x9E3779B9u) ^ seed_;
    x ^= x >> 16;
    x *= 0x85EBCA6Bu;
    x ^= x >> 13;
    x *= 0xC2B2AE35u;
    x ^= x >> 16;
    // Keeps 24 bits, as many as a float holds exactly, and scales them into [0, 1). The largest
    // result is 16777215/16777216, so 1 is not reached.
    return static_cast<float>(x & 0xFFFFFFu) * 0x1p-24f;
}

void AnimGraphPlayer::enter_state(std::uint32_t state) {
    // Has to be set before `current_asset_state`, which looks up the state being entered.
    state_ = state;
    time_ = 0.0f;
    phase_ = 0.0f;
    at_end_ = false;
    const GraphState* s = current_asset_state();
    const auto* random = s ? std::get_if<Motion::Random>(&s->motion.form) : nullptr;
    const std::size_t n = random ? graph_->states[state].clips.size() : 0;
    if (n > 1) {
        // floor(n x r) saturates (0 for NaN or a negative product), so the cast is always defined.
        std::uint64_t k = math::saturate_to_u32(std::floor(static_cast<float>(n) * next_random())) % n;
        // A draw equal to the stored pick moves on one place, so entering a random state again
        // does not repeat its clip. With three clips and a stored pick of 2, a draw of 2 becomes 3
        // and wraps to 0.
        if (k == pick_) k = k + 1 == n ? 0 : k + 1;
        pick_ = static_cast<std::uint32_t>(k);
    } else {
        pick_ = 0;
    }
    // Hold times restart with the state, also for transitions from any state, whose conditions may
    // have been passing for a while.
    for (HoldTimer& t : timers_) t = HoldTimer{};
}

bool AnimGraphPlayer::move_to_state(std::uint32_t state, float fade) {
    // Refusing the current state means that a caller may ask for the same state each step without
    // restarting its clip.
    if (state == state_ || state >= graph_->states.size()) return false;
    if (!last_pose_.joints.empty() && fade > 0.0f) {
        previous_ = FadePose{.pose = last_pose_, .remaining = fade, .total = fade};
    }
    enter_state(state);
    return true;
}

// Gives one weight per bound clip, in file order. A clip or random state puts 1 on the picked
// clip, and a blend shares the weight between the two points around the parameter. A NaN parameter
// with several points matches no branch and leaves the weights at 0, which `evaluate` shows as the
// rest pose.
std::vector<float> AnimGraphPlayer::clip_weights(std::uint32_t state) const {
    if (state >= graph_->states.size()) return {};
    const std::size_t n = graph_->states[state].clips.size();
    std::vector<float> weights(n, 0.0f);
    const GraphState& s = graph_->asset.states[state];
    const auto* blend = std::get_if<Motion::Blend>(&s.motion.form);
    if (!blend) {
        if (pick_ < n) weights[pick_] = 1.0f;
        return weights;
    }
    const std::vector<BlendPoint>& points = blend->points;
    if (points.empty()) return weights;
    if (points.size() == 1) {  // whatever the parameter (NaN included) and the point's value
        weights[0] = 1.0f;
        return weights;
    }
    const std::optional<std::uint32_t> param = graph_->states[state].blend_param;
    // A blend whose parameter was not found is evaluated at 0.
    const float b = param && *param < params_.size() ? params_[*param] : 0.0f;
    const std::vector<std::size_t> order = points_in_order(points);
    const std::size_t first = order.front();
    const std::size_t last = order.back();
    if (b <= points[first].value) {
        weights[first] = 1.0f;
    } else if (b >= points[last].value) {
        weights[last] = 1.0f;
    } else {
        for (std::size_t i = 0; i + 1 < order.size(); ++i) {
            const BlendPoint& a = points[order[i]];
            const BlendPoint& c = points[order[i + 1]];
            if (a.value <= b && b <= c.value) {
                // Points at 0, 2 and 6 with b = 3 meet in the second pair: l = (3 - 2) / 4 = 0.25,
                // so the weights are 0, 0.75 and 0.25. They are written through `order` because
                // the result follows file order, not sorted order.
                const float l = (b - a.value) / std::max(c.value - a.value, 0.000001f);
                weights[order[i + 1]] = l;
                weights[order[i]] = 1.0f - l;
                break;
            }
        }
    }
    return weights;
}

float AnimGraphPlayer::state_duration() const {
    if (state_ >= graph_->states.size()) return 0.0f;
    const std::vector<BoundClip>& clips = graph_->states[state_].clips;
    const std::vector<float> weights = clip_weights(state_);
    float d = 0.0f;
    for (std::size_t i = 0; i < clips.size() && i < weights.size(); ++i) {
        if (clips[i].resolved()) d += clips[i].duration() * weights[i];
    }
    return d;
}

// The update's time and phase, whether it is at its end, and the wrap.
void AnimGraphPlayer::advance(float dt) {
    // Indexes without a check; `update` has already made sure that `state_` is in range.
    const GraphState& s = graph_->asset.states[state_];
    const BoundState& bound = graph_->states[state_];
    const float v = s.speed * dt;
    const float m =
        bound.speed_param && *bound.speed_param < params_.size() ? params_[*bound.speed_param] : 1.0f;
    at_end_ = false;
    // A time or phase that is not a number (or infinite) could only have come from a peer or a broken
    // step; it would stay so for ever, so the state starts again from its beginning.
    if (!is_finite(time_)) time_ = 0.0f;
    if (!is_finite(phase_)) phase_ = 0.0f;

    const auto* blend = std::get_if<Motion::Blend>(&s.motion.form);
    if (!blend) {
        const float d = state_duration();
        const float old = time_;
        time_ = time_ + v * m;
        if (s.looping) {
            // The end of a loop is the crossing of a multiple of d. With d = 2, going from 1.9 to
            // 2.1 changes the floor from 0 to 1. `time_` itself runs on, and `evaluate` wraps it
            // per clip.
            at_end_ = d > 0.0f && std::floor(old / d) != std::floor(time_ / d);
        } else {
            // Once a state that does not loop has stopped at d, this holds in each later update
            // too, as long as it is not played backwards. With a duration of 0 it holds from the
            // first forward step.
            at_end_ = time_ >= d;
            time_ = std::min(time_, std::max(d, 0.0f));
        }
        // Keeps `time_` from growing until small steps are lost to rounding. Removing whole loops
        // leaves the pose unchanged: with d = 2.5, 3601 becomes 1.
        if (s.looping && time_ > 3600.0f) time_ = d > 0.0f ? positive_remainder(time_, d) : time_ - 3600.0f;
        return;
    }

    const std::vector<float> weights = clip_weights(state_);
    float w_sum = 0.0f;
    float d_sum = 0.0f;
    for (std::size_t i = 0; i < blend->points.size() && i < weights.size() && i < bound.clips.size(); ++i) {
        // Only synced points that carry weight set the pace of the common phase. The negated test
        // also skips a NaN weight.
        if (!blend->points[i].sync || !(weights[i] > 0.0f)) continue;
        w_sum += weights[i];
        if (bound.clips[i].resolved()) d_sum += bound.clips[i].duration() * weights[i];
    }
    time_ = time_ + v;
    if (w_sum > 0.0f && d_sum > 0.0f) {
        // The phase moves by the step as a fraction of the mean synced length. For clips of 1 s
        // and 3 s at equal weight the mean is 2 s, so a step of 0.1 s adds 0.05; from 0.98 that
        // gives 1.03, which is an end and wraps to 0.03.
        const float p = phase_ + v * m / (d_sum / w_sum);
        at_end_ = p < 0.0f || p >= 1.0f;
        phase_ = s.looping ? p - std::floor(p) : std::clamp(p, 0.0f, 1.0f);
        if (!(phase_ >= 0.0f && phase_ <= 1.0f)) phase_ = 0.0f;  // NaN, or p - floor(p) rounding to 1
    } else {
        const float d = state_duration();
        // With nothing synced the phase stands still, and the end is found from time. Subtracting
        // v gives back the time before this step.
        at_end_ = d > 0.0f && std::floor((time_ - v) / d) != std::floor(time_ / d);
    }
    if (s.looping && time_ > 3600.0f) time_ -= 3600.0f;
}

// A transition without conditions passes, leaving its hold time and `at_end` to decide. A NaN
// parameter fails each of the four tests, `is_false` included.
bool AnimGraphPlayer::passes(const BoundTransition& transition) const {
    for (const BoundCondition& c : transition.conditions) {
        const float p = c.param < params_.size() ? params_[c.param] : 0.0f;
        bool ok = false;
        switch (c.test) {
            case Test::greater:
                ok = p > c.value;
                break;
            case Test::less:
                ok = p < c.value;
                break;
            case Test::is_true:
                ok = p > 0.5f;
                break;
            case Test::is_false:
                ok = p <= 0.5f;
                break;
        }
        if (!ok) return false;
    }
    return true;
}

void AnimGraphPlayer::update(float dt) {
    if (graph_->states.empty()) return;
    if (state_ >= graph_->states.size()) return;  // cannot happen: reads and moves check the index
    // Runs before the transitions because they read the `at_end_` it sets for this step.
    advance(dt);

    if (previous_) {
        previous_->remaining -= dt;
        // Written as a negation so that a NaN remainder also ends the fade.
        if (!(previous_->remaining > 0.0f)) previous_.reset();
    }

    const std::vector<BoundTransition>& transitions = graph_->transitions;
    const BoundTransition* fired = nullptr;
    const auto try_candidate = [&](std::size_t i) {
        const BoundTransition& t = transitions[i];
        HoldTimer& timer = timers_[i];
        if (!passes(t)) {
            timer = HoldTimer{};
            return;
        }
        if (!timer.started) {
            // The hold time is drawn once, when the conditions begin to pass: hold (1, 3) and a
            // draw of 0.25 give 1.5 s. A maximum below the minimum counts as the minimum. Failing
            // once clears the timer, so the next start draws anew.
            timer.target = t.hold[0] + next_random() * std::max(t.hold[1] - t.hold[0], 0.0f);
            timer.elapsed = 0.0f;
        } else {
            timer.elapsed += dt;
        }
        timer.started = true;
        // The small margin absorbs rounding from adding up many steps. `elapsed` is 0 in the first
        // passing update, so a hold of 0 can fire at once. The first candidate to get here keeps
        // `fired`.
        if (!fired && timer.elapsed + 0.000001f >= timer.target && (!t.at_end || at_end_)) fired = &t;
    };
    // Transitions naming the current state are tried first, so they win over those from any state
    // wherever they stand in the file. Order in the file decides within each pass.
    for (std::size_t i = 0; i < transitions.size(); ++i) {
        if (transitions[i].source && *transitions[i].source == state_) try_candidate(i);
    }
    for (std::size_t i = 0; i < transitions.size(); ++i) {
        // Skipping the current state as target keeps a transition from any state from restarting
        // its own target while its conditions still pass.
        if (!transitions[i].source && transitions[i].target != state_) try_candidate(i);
    }

    // Triggers are cleared after both passes, so each candidate sees them in this update, and
    // whether or not one fired they do not last into the next.
    for (std::size_t i = 0; i < params_.size(); ++i) {
        if (graph_->asset.params[i].kind == ParamKind::trigger) params_[i] = 0.0f;
    }

    if (fired) {
        if (fired->blend > 0.0f && !last_pose_.joints.empty()) {
            // `last_pose_` already includes a fade in progress, so a change in the middle of one
            // starts from what was shown and does not jump.
            previous_ = FadePose{.pose = last_pose_, .remaining = fired->blend, .total = fired->blend};
        }
        enter_state(fired->target);
    }
}

// `joints` has to be the skeleton the graph was bound for, because direct clips and joint maps go
// by its indices. Without a playable clip the rest pose is the result.
Pose AnimGraphPlayer::evaluate(std::span<const Joint> joints) {
    const Pose rest = Skeleton::rest_pose(joints);
    Pose result = rest;
    if (state_ < graph_->states.size()) {
        const GraphState& s = graph_->asset.states[state_];
        const std::vector<BoundClip>& clips = graph_->states[state_].clips;
        const auto* blend = std::get_if<Motion::Blend>(&s.motion.form);
        const std::vector<float> weights = clip_weights(state_);
        float sum = 0.0f;
        Pose sample;
        for (std::size_t i = 0; i < clips.size() && i < weights.size(); ++i) {
            const BoundClip& clip = clips[i];
            const float w = weights[i];
            if (!clip.resolved() || !(w > 0.0f)) continue;
            const float duration = clip.duration();
            const bool synced = blend && i < blend->points.size() && blend->points[i].sync;
            // A synced clip is placed by the shared phase: at 0.5, clips of 1 s and 2 s are
            // sampled at 0.5 s and 1 s, so their cycles line up despite the different lengths.
            float t = synced ? duration * phase_ : time_;
            if (duration > 0.0f && s.looping && is_finite(t)) t = positive_remainder(t, duration);
            // Starts each clip from the rest pose, so nothing is carried over from the clip
            // sampled before it.
            sample = rest;
            if (clip.source == ClipSource::direct) {
                clip.mesh->clips[clip.clip].sample(t, sample);
            } else {
                Skeleton::sample_clip_retargeted(joints, *clip.mesh, clip.clip, t, clip.map, sample);
            }
            sum += w;
            // A running weighted mean: dividing by the sum so far makes up for skipped clips. If
            // the clip weighted 0.75 is unresolved, the one at 0.25 is the first sampled and is
            // shown in full.
            result = sum == w ? sample : Pose::blend(result, sample, w / sum);
        }
    }
    if (previous_ && previous_->pose.joints.size() == result.joints.size()) {
        // A fade whose times are not numbers shows the live pose.
        float f = previous_->total > 0.0f ? previous_->remaining / previous_->total : 0.0f;
        if (!(f > 0.0f)) f = 0.0f;
        if (f > 1.0f) f = 1.0f;
        const float b = 1.0f - f;
        // Eases the fade in and out: a quarter of the way through, the live pose has weight 0.25 x
        // 0.25 x 2.5 = 0.156. The curve gives exactly 0 and 1 at its ends.
        result = Pose::blend(previous_->pose, result, b * b * (3.0f - 2.0f * b));
    }
    // Stored after the fade is mixed in, because the next state change has to start from the pose
    // that was returned.
    last_pose_ = result;
    return result;
}

}  // namespace korvale
