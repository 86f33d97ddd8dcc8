// The player's replicated state: the fields in wire order, poses only from a writer that carries them.
#include "anim_graph/anim_graph.h"

#include "net_state/net_reader.h"
#include "net_state/net_writer.h"

namespace korvale {

// The writer is handed bare values with no field names, so read_state has to take them in this
// order and under the same conditions. A field added here needs its read at the same place there.
void AnimGraphPlayer::write_state(net_state::NetWriter& w) const {
    w.write_u32(static_cast<std::uint32_t>(params_.size()));
    for (const float p : params_) w.write_f32(p);
    w.write_u32(state_);
    w.write_f32(time_);
    w.write_f32(phase_);
    w.write_u32(pick_);
    w.write_bool(at_end_);
    w.write_u32(static_cast<std::uint32_t>(timers_.size()));
    for (const HoldTimer& t : timers_) {
        w.write_bool(t.started);
        // A timer that has not started costs one bool; the reader then leaves elapsed and target
        // as a new HoldTimer has them.
        if (t.started) {
            w.write_f32(t.elapsed);
            w.write_f32(t.target);
        }
    }
    w.write_u32(seed_);
    w.write_u32(counter_);
    // A writer that is not full sends false even in the middle of a fade, and the reader then
    // drops its own previous_.
    const bool previous = previous_.has_value() && w.full();
    w.write_bool(previous);
    if (previous) {
        w.write_pose(previous_->pose);
        w.write_f32(previous_->remaining);
        w.write_f32(previous_->total);
    }
    // This flag and the pose after it are what read_state takes back in one call,
    // read_optional_pose.
    w.write_bool(w.full());
    if (w.full()) w.write_pose(last_pose_);
}

// The player must already be set up for its graph, because the incoming state is measured against
// the sizes of params_ and timers_ and against graph_.
Status AnimGraphPlayer::read_state(net_state::NetReader& r) {
    // Every field into temporaries first: a state that fails anywhere changes nothing.
    Result<std::uint32_t> param_count = r.read_list_len();
    if (!param_count) return param_count.take_error();
    std::vector<float> params;
    params.reserve(*param_count);
    for (std::uint32_t i = 0; i < *param_count; ++i) {
        Result<float> p = r.read_f32();
        if (!p) return p.take_error();
        params.push_back(*p);
    }
    Result<std::uint32_t> state = r.read_u32();
    if (!state) return state.take_error();
    Result<float> time = r.read_f32();
    if (!time) return time.take_error();
    Result<float> phase = r.read_f32();
    if (!phase) return phase.take_error();
    Result<std::uint32_t> pick = r.read_u32();
    if (!pick) return pick.take_error();
    Result<bool> at_end = r.read_bool();
    if (!at_end) return at_end.take_error();
    Result<std::uint32_t> timer_count = r.read_list_len();
    if (!timer_count) return timer_count.take_error();
    std::vector<HoldTimer> timers;
    timers.reserve(*timer_count);
    for (std::uint32_t i = 0; i < *timer_count; ++i) {
        HoldTimer t;
        Result<bool> started = r.read_bool();
        if (!started) return started.take_error();
        t.started = *started;
        if (t.started) {
            Result<float> elapsed = r.read_f32();
            if (!elapsed) return elapsed.take_error();
            Result<float> target = r.read_f32();
            if (!target) return target.take_error();
            t.elapsed = *elapsed;
            t.target = *target;
        }
        // Timers that have not started are pushed too, so each keeps its index and the count can
        // be compared with timers_.
        timers.push_back(t);
    }
    Result<std::uint32_t> seed = r.read_u32();
    if (!seed) return seed.take_error();
    Result<std::uint32_t> counter = r.read_u32();
    if (!counter) return counter.take_error();
    std::optional<FadePose> previous;
    Result<bool> has_previous = r.read_bool();
    if (!has_previous) return has_previous.take_error();
    if (*has_previous) {
        Result<Pose> pose = r.read_pose();
        if (!pose) return pose.take_error();
        Result<float> remaining = r.read_f32();
        if (!remaining) return remaining.take_error();
        Result<float> total = r.read_f32();
        if (!total) return total.take_error();
        previous = FadePose{.pose = std::move(*pose), .remaining = *remaining, .total = *total};
    }
    Result<std::optional<Pose>> last = r.read_optional_pose();
    if (!last) return last.take_error();

    // The counts must equal this player's own, and state must be a valid index into the graph's
    // states: with 4 states, 0 to 3 pass and 4 is refused.
    if (params.size() != params_.size() || timers.size() != timers_.size() ||
        *state >= graph_->states.size()) {
        return Error{"from another animation graph"};
    }
    // Zero joints means this player holds no pose to compare with, so poses of any size are
    // accepted. Otherwise each pose that came must match: with 50 joints here, a previous pose of
    // 48 refuses the whole state.
    const std::size_t k = last_pose_.joints.size();
    if (k != 0 && ((last->has_value() && (*last)->joints.size() != k) ||
                   (previous && previous->pose.joints.size() != k))) {
        return Error{"poses for another skeleton"};
    }

    params_ = std::move(params);
    state_ = *state;
    time_ = *time;
    phase_ = *phase;
    pick_ = *pick;
    at_end_ = *at_end;
    timers_ = std::move(timers);
    seed_ = *seed;
    counter_ = *counter;
    // Assigned even when empty, which ends a fade this player was in.
    previous_ = std::move(previous);
    // Without a pose in the state, the player keeps the last one it had.
    if (last->has_value()) last_pose_ = std::move(**last);
    return {};
}

}  // namespace korvale
