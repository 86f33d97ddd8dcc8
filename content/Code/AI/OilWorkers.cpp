// Code/AI/OilWorkers: the conditions TargetNear and Heard, the tasks Shout, GoToPost and TendTarget,
// and the registration with the editor tool.

#include "content/Code/AI/OilWorkers.h"

#include "behaviour_tree/bt_runner.h"
#include "code/registry.h"
#include "content/Code/AI/Townsfolk.h"
#include "input/controls.h"
#include "net_state/word.h"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvale::content {

// Lets a worker break off its routine for a target named on the blackboard: two conditions notice
// the target or a called-out word, and three tasks call out, walk a chain of markers to a post,
// and tend the target. A task's tick writes ctx.controls for one step of view.dt, while its skip
// catches up by changing ctx.pose directly and spending seconds of ctx.budget. Shout and GoToPost
// keep progress between calls, which start resets. The target is looked up afresh on each call
// rather than held as a pointer. The registration at the end ties the editor's names and
// parameters to this code.
std::vector<MapObject> place_oil_workers(const ToolView& view, const Params& params);  // OilWorkers_places.cpp

namespace oil_workers {

namespace {

constexpr float still_speed = 0.5f;    // m/s: a target slower than this has stopped
constexpr float post_leave_margin = 1.5f;  // m beyond the post's radius before it counts as away
constexpr float far_away = std::numeric_limits<float>::max();

// Null when the view has no actor of the blackboard's target name, so callers test the result
// before using it.
const ActorView* target_of(const BtTaskContext& ctx) {
    return ctx.view.find(ClassFields(ctx.blackboard).text("target"));
}

float horizontal_distance(Vec3 a, Vec3 b) { return glm::length(Vec2(a.x - b.x, a.z - b.z)); }

}  // namespace

void face_point(BtTaskContext& ctx, Vec3 point) {
    const Vec3 d = point - ctx.pose.position;
    townsfolk::face_towards(ctx, d.x, d.z);
    // Has to follow face_towards, which sets a level aim of its own. For a point 10 m off at the
    // worker's own height the look drops 0.4 m over those 10 m, about 2 degrees.
    ctx.controls.aim_direction = townsfolk::unit_or_zero(Vec3(d.x, d.y - 0.4f, d.z));
}

// Cuts at the first and then at the last underscore: WorkSpot_Lookout_1 leaves Lookout_1, then
// Lookout, which with the prefix ConvoySpot_ gives ConvoySpot_Lookout_1. A route with a single
// underscore loses just the part before it, one with none is kept whole, and an empty one gives
// the prefix and _1.
std::string first_post(std::string_view route, std::string_view prefix) {
    std::string_view who = route;
    if (const std::size_t first = who.find('_'); first != std::string_view::npos) who.remove_prefix(first + 1);
    if (const std::size_t last = who.rfind('_'); last != std::string_view::npos) who = who.substr(0, last);
    return std::string(prefix) + std::string(who) + "_1";
}

namespace {

bool target_near(BtTaskContext& ctx, const ClassFields& params) {
    const ActorView* target = target_of(ctx);
    // The distance is in a straight line, height included. A missing target counts as not near.
    return target != nullptr && glm::length(target->motion.position - ctx.pose.position) < params.number("distance");
}

bool heard(BtTaskContext& ctx, const ClassFields& params) {
    const std::string word = params.text("word");
    // Stops at the first shout of the same word, so with several callers heard_from names the
    // earliest in the event list. Without a match the blackboard stays as it was.
    for (const AiEvent& event : ctx.view.events) {
        const auto* shout = std::get_if<ai_event::Shout>(&event);
        if (shout == nullptr || shout->word.text() != word) continue;
        ctx.blackboard.insert_or_assign("heard_from", PropValue(shout->from));
        return true;
    }
    return false;
}

class Shout final : public BtTask {
public:
    void start(BtTaskContext& ctx, const ClassFields& params) override {
        elapsed_ = 0.0f;
        // Set in start so that the call is made once per run of the task; tick keeps up just the
        // facing and the activity.
        ctx.controls.shout = korvale::Shout{.word = net_state::NameInterner::intern(params.text("word")),
                                            .radius = params.number("range")};
    }
    BtStatus tick(BtTaskContext& ctx, const ClassFields& params) override {
        if (const ActorView* target = target_of(ctx)) face_point(ctx, target->motion.position);
        ctx.controls.activity = net_state::NameInterner::intern(params.text("activity"));
        elapsed_ += ctx.view.dt;
        // The current step is already counted, so with seconds at 0 the task is done on its first
        // tick, after one step of the activity.
        return elapsed_ >= params.number("seconds") ? BtStatus::done : BtStatus::running;
    }
    BtStatus skip(BtTaskContext& ctx, const ClassFields& params) override {
        // Adds to the same elapsed_ as tick, so a wait begun in one mode carries on in the other.
        return townsfolk::spend_wait(ctx, elapsed_, params.number("seconds"));
    }

private:
    float elapsed_ = 0.0f;
};

// Walks the post chain one marker at a time. current_ names the marker being headed for, and the
// one whose next isn't found in the view is the post, where the worker waits until settled holds.
// tick and skip share current_ and at_post_, so either can take over from the other midway.
class GoToPost final : public BtTask {
public:
    void start(BtTaskContext& ctx, const ClassFields& params) override {
        current_ = first_post(ClassFields(ctx.blackboard).text("route"), params.text("prefix"));
        stand_ = stall_ = 0.0f;
        // The largest float makes the first measured distance count as progress.
        best_ = far_away;
        at_post_ = false;
    }

    BtStatus tick(BtTaskContext& ctx, const ClassFields& params) override {
        const ActorView* target = target_of(ctx);
        // Tested before anything else, so a lost target ends the task even while the worker is
        // getting up or waiting at its post.
        if (target == nullptr || beyond(ctx, *target, params.number("far"))) return BtStatus::failed;
        // Still true on the tick that clears the sitting flag, so walking starts one tick later.
        if (townsfolk::stand_up(ctx, stand_)) return BtStatus::running;
        const float dt = ctx.view.dt;
        const MarkerSpot* m = ctx.view.marker(current_);
        if (m == nullptr) return BtStatus::failed;
        // Moves past markers already within reach in one go instead of spending a tick on each. It
        // stops at the marker without a next, because the post has its own arrival test below. The
        // limit of 8 keeps a chain that loops back on itself from holding up the tick.
        for (int i = 0; i < 8; ++i) {
            const MarkerSpot* next = ctx.view.marker(m->next);
            if (next == nullptr || horizontal_distance(m->position, ctx.pose.position) >= m->radius) break;
            current_ = next->own_name;
            // The new marker can be farther off than the last, and the old best distance would
            // then make the walk to it look like a stall.
            stall_ = 0.0f;
            best_ = far_away;
            m = next;
        }
        const float d = horizontal_distance(m->position, ctx.pose.position);
        const bool is_post = ctx.view.marker(m->next) == nullptr;
        if (is_post) {
            // Arriving and leaving use different distances so that a small nudge doesn't set the
            // worker walking again. With a radius of 0.6 m it arrives below 0.6 m and counts as
            // away beyond 2.1 m; in between at_post_ keeps its value.
            if (d < m->radius) at_post_ = true;
            if (d > m->radius + post_leave_margin) at_post_ = false;
        }
        if (is_post && at_post_) {
            face_point(ctx, target->motion.position);
            return settled(*target, *m, params) ? BtStatus::done : BtStatus::running;
        }
        // Progress means getting 0.3 m closer than the best distance so far, so jitter on the spot
        // still counts as a stall. After 3 s the present distance becomes the new best, since a
        // detour may have led away from the marker and regaining that ground should count.
        if (d < best_ - 0.3f) {
            best_ = d;
            stall_ = 0.0f;
        } else {
            stall_ += dt;
            if (stall_ > 3.0f) {
                stall_ = 0.0f;
                best_ = d;
            }
        }
        // As the stall is reset past 3 s, this gives about one second of sidestepping in each
        // three without progress.
        const bool sidestep = stall_ > 2.0f;
        const bool run = params.flag("run");
        const Vec3 to = m->position - ctx.pose.position;
        if (!is_post) {
            // The target's name is passed as the actor to ignore, so the worker doesn't swerve
            // around the very thing it waits for.
            townsfolk::walk_towards(ctx, to, d, 1.0f, sidestep, target->name);
            ctx.controls.run = run ? 1.0f : 0.0f;
        } else {
            // Slows down for the post to avoid overshooting its small circle: full speed from 2 m
            // out, half at 1 m, and no less than 0.35 so that it still gets there.
            townsfolk::walk_towards(ctx, to, d, std::clamp(0.5f * d, 0.35f, 1.0f), sidestep, target->name);
            ctx.controls.run = run && d > 3.0f ? 1.0f : 0.0f;
        }
        return BtStatus::running;
    }

    BtStatus skip(BtTaskContext& ctx, const ClassFields& params) override {
        const ActorView* target = target_of(ctx);
        if (target == nullptr || beyond(ctx, *target, params.number("far"))) return BtStatus::failed;
        if (!townsfolk::stand_up_in_skip(ctx)) return BtStatus::running;
        // The same paces as a walk and a run in the townsfolk catch-up: 1.44 m/s, and 1.44 + 3.06
        // = 4.5 m/s.
        const float speed = params.flag("run") ? 4.5f : 1.44f;
        const MarkerSpot* post = nullptr;
        for (int i = 0; i < 8; ++i) {
            const MarkerSpot* m = ctx.view.marker(current_);
            if (m == nullptr) return BtStatus::failed;
            const float d = horizontal_distance(m->position, ctx.pose.position);
            // Goes to the marker's centre or as far as the budget lasts. Running with 2 s left and
            // a marker 4.5 m away, it covers 4.5 m, keeps 1 s and heads for the next marker with
            // that.
            const float step = std::min(speed * ctx.budget, d);
            const Vec3 flat = townsfolk::flat_unit(m->position - ctx.pose.position);
            // The direction is level, so the catch-up leaves the worker's height unchanged.
            ctx.pose.position += flat * step;
            if (d > 0.001f) ctx.pose.heading = flat;
            ctx.pose.speed = 0.0f;
            ctx.moved = true;
            ctx.budget -= step / speed;
            if (d > step) break;
            const MarkerSpot* next = ctx.view.marker(m->next);
            if (next == nullptr) {
                at_post_ = true;
                post = m;
                break;
            }
            current_ = next->own_name;
        }
        // Covers a worker that was at its post already but whose budget ran out before the post's
        // centre, so the loop didn't set post.
        if (at_post_ && post == nullptr) post = ctx.view.marker(current_);
        if (at_post_ && post != nullptr) {
            if (settled(*target, *post, params)) return BtStatus::done;
            // Waiting uses up whatever budget is left.
            ctx.budget = 0.0f;
        }
        return BtStatus::running;
    }

private:
    static bool beyond(const BtTaskContext& ctx, const ActorView& target, float far) {
        return glm::length(target.motion.position - ctx.pose.position) > far;
    }
    // The target has stopped near the post.
    static bool settled(const ActorView& target, const MarkerSpot& post, const ClassFields& params) {
        // The absolute value makes a target that is reversing count as moving.
        return std::abs(target.motion.speed) < still_speed &&
               glm::length(target.motion.position - post.position) < params.number("near");
    }

    std::string current_ = {};
    float stand_ = 0.0f;
    float stall_ = 0.0f;
    float best_ = far_away;
    bool at_post_ = false;
};

class TendTarget final : public BtTask {
public:
    BtStatus tick(BtTaskContext& ctx, const ClassFields& params) override {
        const ActorView* target = target_of(ctx);
        if (target == nullptr) return BtStatus::failed;
        // A target that has driven off is success here, while one missing from the view is
        // failure.
        if (glm::length(target->motion.position - ctx.pose.position) > params.number("leave")) return BtStatus::done;
        face_point(ctx, target->motion.position);
        // The worker faces the target while it still rolls, but the activity waits until it has
        // stopped.
        if (std::abs(target->motion.speed) < still_speed)
            ctx.controls.activity = net_state::NameInterner::intern(params.text("activity"));
        return BtStatus::running;
    }
    BtStatus skip(BtTaskContext& ctx, const ClassFields& params) override {
        const ActorView* target = target_of(ctx);
        if (target == nullptr) return BtStatus::failed;
        if (glm::length(target->motion.position - ctx.pose.position) > params.number("leave")) return BtStatus::done;
        ctx.budget = 0.0f;
        return BtStatus::running;
    }
};

}  // namespace
}  // namespace oil_workers

void register_ai_oil_workers(CodeRegistry& registry) {
    using namespace oil_workers;
    using townsfolk::make_task;
    // The parameter names are the keys Shout reads, so renaming one here means renaming it in
    // start, tick and skip too. The default word matches that of Heard, which lets the pair work
    // together unconfigured.
    registry.add_bt_task({
        .params = {ParamSpec::text("word", "convoy", "What it calls out."),
                   ParamSpec::number("range", 400.0f, 1.0f, 5000.0f, "How far it carries, metres."),
                   ParamSpec::number("seconds", 5.0f, 0.0f, 60.0f, "How long it keeps at it after calling."),
                   ParamSpec::text("activity", "wave", "What it does meanwhile (an activity its graph shows).")},
        .name = "Shout",
        .description = "Calls out the word once (everyone within range hears it), then faces its target doing the "
                       "activity (wave) for the seconds.",
        .entry = make_task<Shout>,
    });
    // The default prefix has to agree with the marker names the placing tool gives the posts, or
    // the first lookup finds no marker and the task fails.
    registry.add_bt_task({
        .params = {ParamSpec::text("prefix", "ConvoySpot_", "What its post markers' names start with."),
                   ParamSpec::flag("run", true, "Run there."),
                   ParamSpec::number("near", 40.0f, 0.0f, 5000.0f,
                                     "Done once the target stands still within this of the post, metres."),
                   ParamSpec::number("far", 600.0f, 0.0f, 5000.0f,
                                     "Gives up once the target is farther than this, metres.")},
        .name = "GoToPost",
        .description = "Goes to its post for when its target comes: the markers named <prefix><who>_1 and on by "
                       "each one's next, the last being the post (who: its route's first marker's name between its "
                       "first and last _, so WorkSpot_Greaser_1_1 goes to ConvoySpot_Greaser_1_1). Waits there "
                       "facing the target and succeeds once the target has stopped within near of the post. Fails "
                       "without a post or a target, or once the target is farther than far.",
        .entry = make_task<GoToPost>,
    });
    registry.add_bt_task({
        .params = {ParamSpec::text("activity", "haul", "What it does there (an activity its graph shows)."),
                   ParamSpec::number("leave", 30.0f, 0.0f, 5000.0f, "Done once the target is this far away, metres.")},
        .name = "TendTarget",
        .description = "Faces its target doing the activity (haul: unloading) until the target is farther than "
                       "leave, then succeeds.",
        .entry = make_task<TendTarget>,
    });
    registry.add_bt_condition({
        .params = {ParamSpec::number("distance", 250.0f, 0.0f, 5000.0f, "Metres.")},
        .name = "TargetNear",
        .description = "Its target (the BehaviourTree module's target, set under Its driver) is within distance.",
        .entry = target_near,
    });
    registry.add_bt_condition({
        .params = {ParamSpec::text("word", "convoy", "The word it listens for.")},
        .name = "Heard",
        .description = "Someone near called out the word just now (Controls::shout). Notes who on the blackboard "
                       "(heard_from).",
        .entry = heard,
    });
    // Its entry is defined in another source file and declared at the top of this one.
    registry.add_editor_tool({
        .name = "Place oil workers",
        .description =
            "Places the oil field's crew and their routes (markers named WorkSpot_<worker>_<n>): two roughnecks "
            "rolling drums from the tank farm to the loading yard, two greasers going round the pumpjacks, a "
            "lookout watching the road for the tanker (Convoy_Tanker, their target); and the posts they wait at in "
            "the loading yard while it comes in (markers named ConvoySpot_<worker>_<n>). Run it on the Dunes map.",
        .entry = place_oil_workers,
    });
}

}  // namespace korvale::content
