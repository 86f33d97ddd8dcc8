// Code/AI/Townsfolk: the tasks WalkToMarker, MarkerAction, NextMarker and FacePlayer, the conditions
// TalkedTo and PlayerNear, their walking helpers, and the registration with the editor tool.

#include "content/Code/AI/Townsfolk.h"

#include "anim_graph/anim_graph.h"
#include "behaviour_tree/bt_runner.h"
#include "code/registry.h"
#include "input/actions.h"
#include "input/controls.h"
#include "math/noise.h"
#include "net_state/word.h"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace korvale::content {

// Moves characters along named markers and has them act there, talk and look at the player. The
// blackboard carries the state that tasks share: marker and route say where to head, sitting
// whether the character has to get up first, and walking what it does while carrying. A round is
// WalkToMarker, MarkerAction, then NextMarker, which stores the name the next walk reads. tick
// steers through ctx.controls, while skip changes the pose directly and pays for it from
// ctx.budget. The helpers outside the unnamed namespaces also serve the oil workers' tasks.
std::vector<MapObject> place_townsfolk(const ToolView& view, const Params& params);  // Townsfolk_places.cpp

namespace townsfolk {

namespace {

constexpr float pi = std::numbers::pi_v<float>;
constexpr float arrive_height = 1.2f;  // m: a marker further above or below isn't reached
constexpr float stand_up_time = 1.8f;  // s: sitting down or getting up
constexpr float walk_pace = 1.44f;     // m/s of a walk in a catch-up; a run adds 3.06
constexpr float run_extra_pace = 3.06f;
constexpr float far_away = std::numeric_limits<float>::max();

// Folds an angle into [-pi, pi). fmod keeps the sign of its input, hence the correction for
// negative results: -4 becomes -0.86 after adding pi, then 5.42 and finally 2.28, the same
// direction as -4.
float wrap_angle(float a) {
    a = std::fmod(a + pi, 2.0f * pi);
    if (a < 0.0f) a += 2.0f * pi;
    return a - pi;
}

bool sitting(const FieldValues& blackboard) { return ClassFields(blackboard).flag("sitting"); }

float horizontal_distance(Vec3 a, Vec3 b) { return glm::length(Vec2(a.x - b.x, a.z - b.z)); }

net_state::Word word_of(std::string_view text) { return net_state::NameInterner::intern(text); }

}  // namespace

// An empty marker entry means the route's first marker, so a character that has not started and
// one sent on to an empty name both begin the route. Null when the view has no marker of that
// name.
const MarkerSpot* current_marker(const AiContext& view, const FieldValues& blackboard) {
    const ClassFields board(blackboard);
    std::string name = board.text("marker");
    if (name.empty()) name = board.text("route");
    return view.marker(name);
}

Vec3 flat_unit(Vec3 v) { return unit_or_zero(Vec3(v.x, 0.0f, v.z)); }

Vec3 unit_or_zero(Vec3 v) {
    const float length = glm::length(v);
    // The reciprocal test catches vectors so short that 1 / length overflows to infinity; they
    // give zero like the zero vector does. A NaN length fails the first comparison and also gives
    // zero.
    return length > 0.0f && std::isfinite(1.0f / length) ? v / length : Vec3(0.0f);
}

// Asks for a turn and returns how far the body still is from it, in radians from 0 to pi, so
// callers can wait or slow down. It sets a level aim, which callers that want to look up or down
// overwrite afterwards. A zero offset gives a zero aim and is measured as if it were +Z.
float face_towards(BtTaskContext& ctx, float dx, float dz) {
    ctx.controls.aim_direction = flat_unit(Vec3(dx, 0.0f, dz));
    ctx.controls.held |= controls::action_bit("face");
    const float wanted = std::atan2(dx, dz);
    const float heading = std::atan2(ctx.pose.heading.x, ctx.pose.heading.z);
    return std::abs(wrap_angle(wanted - heading));
}

// The share of the way from walking to running pace, 0 to 1. It serves as the run control in tick
// and scales the extra pace in skip, so both modes agree on the speed.
float walk_share(const AiContext& view, const ClassFields& params) {
    if (params.flag("run")) return 1.0f;
    if (view.carrying) return params.number("carry_boost");
    return 0.0f;
}

void set_move_axes(Controls& controls, Vec3 move, float speed) {
    const Vec3 m = flat_unit(move);
    Vec3& look = controls.aim_direction;
    // look refers to the control itself, so a missing level aim is replaced by the direction of
    // travel, for the look as well as for the axes.
    if (glm::length(Vec2(look.x, look.z)) < 0.001f) look = m;
    const Vec3 f = flat_unit(look);
    // Splits the movement into a part along the look and a part to its right, in steps of 1/64.
    // Looking along +Z and moving along (-0.7, 1) at speed 1 gives a throttle of 52/64 and a steer
    // of 37/64.
    controls.throttle = std::round(64.0f * speed * glm::dot(m, f)) / 64.0f;
    controls.steer = std::round(64.0f * speed * (m.z * f.x - m.x * f.z)) / 64.0f;
}

// Heads along dir while looking that way, stepping right around people in front. dist is the
// distance left to the goal, ignore an actor not to step around, and sidestep the caller's sign
// that the character is stuck.
void walk_towards(BtTaskContext& ctx, Vec3 dir, float dist, float speed, bool sidestep, std::string_view ignore) {
    const Vec3 n = flat_unit(dir);
    const float err = face_towards(ctx, n.x, n.z);
    // Turns on the spot when more than about 80 degrees off and creeps from about 46, which keeps
    // it from walking a wide arc or away from the goal.
    if (err >= 1.4f) {
        speed = 0.0f;
    } else if (err >= 0.8f) {
        speed *= 0.3f;
    }
    Vec3 move = n;
    for (const ActorView& other : ctx.view.others) {
        if (!ignore.empty() && other.name == ignore) continue;
        const Vec3 r = other.motion.position - ctx.pose.position;
        // lateral is the other's distance from the line of travel and ahead its distance along it.
        const float lateral = std::abs(r.z * n.x - r.x * n.z);
        const float ahead = glm::dot(r, n);
        // Someone is in the way within 1 m of the line, up to 2.5 m ahead and on about the same
        // level. The last test leaves out people well beyond the goal, who needn't be passed.
        if (lateral < 1.0f && ahead > 0.0f && ahead < 2.5f && std::abs(r.y) < 1.5f && glm::length(r) < dist + 0.5f) {
            // Closer than 1 m it steps straight to the right; farther off it veers about 35
            // degrees right and keeps going forward. With several in the way the last one in the
            // list decides.
            move = ahead < 1.0f ? Vec3(-n.z, 0.0f, n.x) : Vec3(n.x - 0.7f * n.z, 0.0f, 0.7f * n.x + n.z);
        }
    }
    // Being stuck overrides both the avoidance and the slowing for a turn, so there is some
    // movement even when the body faces the wrong way.
    if (sidestep) {
        move = Vec3(-n.z, 0.0f, n.x);
        speed = 0.7f;
    }
    set_move_axes(ctx.controls, move, speed);
}

// Turns facing about the vertical axis and then tilts it. A positive yaw takes +Z towards +X, and
// a negative pitch looks down.
Vec3 look_direction(Vec3 facing, float yaw, float pitch) {
    const float c = std::cos(yaw);
    const float s = std::sin(yaw);
    const Vec3 v(facing.x * c + facing.z * s, facing.y, -facing.x * s + facing.z * c);
    const float cp = std::cos(pitch);
    return Vec3(v.x * cp, v.y * cp + std::sin(pitch), v.z * cp);
}

bool stand_up(BtTaskContext& ctx, float& stand) {
    if (!sitting(ctx.blackboard)) return false;
    // stand at 0 means nothing has been asked yet. The request goes out once because the same
    // control also sits a character down, so the caller has to zero stand before each use.
    if (stand == 0.0f) ctx.controls.sit = 1;
    stand += ctx.view.dt;
    // The flag clears once the movement has had its 1.8 s, and the result is still true on that
    // tick.
    if (stand > stand_up_time) ctx.blackboard.insert_or_assign("sitting", PropValue(false));
    return true;
}

// Getting up is all or nothing: a budget of 1 s is used up and leaves it sitting, while 5 s leaves
// 3.2 s to go on with. False tells the caller to stop for this skip.
bool stand_up_in_skip(BtTaskContext& ctx) {
    if (!sitting(ctx.blackboard)) return true;
    if (ctx.budget < stand_up_time) {
        ctx.budget = 0.0f;
        return false;
    }
    ctx.budget -= stand_up_time;
    ctx.blackboard.insert_or_assign("sitting", PropValue(false));
    ctx.moved = true;
    return true;
}

BtStatus spend_wait(BtTaskContext& ctx, float& elapsed, float seconds) {
    // Takes no more than the wait still needs: with 3 of 5 s elapsed and a budget of 10 s it takes
    // 2 and leaves 8 for what follows. The max keeps a wait that has already run over from adding
    // to the budget.
    const float take = std::min(ctx.budget, std::max(seconds - elapsed, 0.0f));
    elapsed += take;
    ctx.budget -= take;
    return elapsed >= seconds ? BtStatus::done : BtStatus::running;
}

namespace {

// Arrived: within the marker's radius across and 1.2 m up or down.
bool arrived(const MarkerSpot& marker, Vec3 own) {
    return horizontal_distance(marker.position, own) < marker.radius &&
           std::abs(marker.position.y - own.y) < arrive_height;
}

class WalkToMarker final : public BtTask {
public:
    void start(BtTaskContext&, const ClassFields&) override {
        best_ = far_away;
        stall_ = lost_ = sidestep_ = stand_ = 0.0f;
    }

    BtStatus tick(BtTaskContext& ctx, const ClassFields& params) override {
        const MarkerSpot* marker = current_marker(ctx.view, ctx.blackboard);
        if (marker == nullptr) return BtStatus::failed;
        const float d = horizontal_distance(marker->position, ctx.pose.position);
        // Tested before standing up, so a character sitting at the very marker it is sent to stays
        // seated.
        if (arrived(*marker, ctx.pose.position)) return BtStatus::done;
        if (stand_up(ctx, stand_)) return BtStatus::running;
        const float dt = ctx.view.dt;
        // Getting 0.3 m closer than the best so far clears both timers. stall_ starts a sidestep
        // after 3 s, while lost_ runs on through those sidesteps and gives the marker up after 25
        // s.
        if (d < best_ - 0.3f) {
            best_ = d;
            stall_ = lost_ = 0.0f;
            sidestep_ -= dt;
        } else {
            stall_ += dt;
            lost_ += dt;
            if (stall_ > 3.0f) {
                stall_ = 0.0f;
                // The detour may lead farther away, so progress is measured from here on.
                best_ = d;
                // The sidestep lasts while this stays above 0.6, so starting near 1.5 gives about
                // 0.9 s of it.
                sidestep_ = 1.5f - dt;
            } else {
                sidestep_ -= dt;
            }
            if (lost_ > 25.0f) {
                // Skips the unreachable marker before failing, so the next attempt heads
                // elsewhere. An empty next leads back to the route's first.
                ctx.blackboard.insert_or_assign("marker", PropValue(marker->next));
                return BtStatus::failed;
            }
        }
        walk_towards(ctx, marker->position - ctx.pose.position, d, 1.0f, sidestep_ > 0.6f, {});
        ctx.controls.run = walk_share(ctx.view, params);
        // The word was stored by a walking: entry at an earlier marker.
        if (ctx.view.carrying) ctx.controls.activity = word_of(ClassFields(ctx.blackboard).text("walking"));
        return BtStatus::running;
    }

    BtStatus skip(BtTaskContext& ctx, const ClassFields& params) override {
        const MarkerSpot* marker = current_marker(ctx.view, ctx.blackboard);
        if (marker == nullptr) return BtStatus::failed;
        if (!stand_up_in_skip(ctx)) return BtStatus::running;
        if (arrived(*marker, ctx.pose.position)) return BtStatus::done;
        const float d = horizontal_distance(marker->position, ctx.pose.position);
        const float speed = walk_share(ctx.view, params) * run_extra_pace + walk_pace;
        // Stops at the marker even when the budget would carry it farther; the rest stays for the
        // next task.
        const float step = std::min(ctx.budget * speed, d);
        const Vec3 to = marker->position - ctx.pose.position;
        // The offset keeps its height, so the character climbs or drops in proportion. Walking for
        // 2 s towards a marker 5.76 m away covers 2.88 m, half the way and half the height
        // difference. The max avoids dividing by zero for a marker straight above or below.
        ctx.pose.position += to * (step / std::max(d, 0.001f));
        if (const Vec3 heading = flat_unit(to); heading != Vec3(0.0f)) ctx.pose.heading = heading;
        ctx.pose.speed = 0.0f;
        ctx.moved = true;
        ctx.budget -= step / speed;
        return step >= d ? BtStatus::done : BtStatus::running;
    }

private:
    float best_ = far_away;
    float stall_ = 0.0f;
    float lost_ = 0.0f;
    float sidestep_ = 0.0f;
    float stand_ = 0.0f;
};

// The i32 of the clock's second (saturating, NaN as 0), as the hash's second input.
std::uint32_t clock_second(double clock) {
    const auto seconds = static_cast<float>(clock);
    if (std::isnan(seconds)) return 0;
    // The upper limit is the largest float below 2^31, so the cast to a signed 32-bit integer
    // can't overflow.
    const float clamped = std::clamp(seconds, -2147483648.0f, 2147483520.0f);
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(clamped));
}

class MarkerAction final : public BtTask {
public:
    void start(BtTaskContext& ctx, const ClassFields&) override {
        const MarkerSpot* marker = current_marker(ctx.view, ctx.blackboard);
        wait_ = 0.0f;
        if (marker != nullptr) {
            const float h = math::hash2(anim_graph::fnv1a_32(marker->own_name), clock_second(ctx.view.clock));
            // Varies the wait by marker and by the second of arrival: with h at 0.25, a wait of 10
            // s becomes 9 s. The clock is an input so that later visits to the same marker can
            // differ.
            wait_ = marker->wait * (0.8f + 0.4f * h);
        }
        elapsed_ = turning_ = 0.0f;
        turned_ = carried_ = false;
    }

    BtStatus tick(BtTaskContext& ctx, const ClassFields&) override {
        const MarkerSpot* marker = current_marker(ctx.view, ctx.blackboard);
        if (marker == nullptr) return BtStatus::failed;
        // A plain waypoint is over at once, without turning to its facing.
        if (marker->action.empty() && marker->wait <= 0.0f) return BtStatus::done;
        const float dt = ctx.view.dt;
        const bool seated = sitting(ctx.blackboard);
        // Turning comes first and doesn't count towards the wait. It ends within 0.12 rad, about 7
        // degrees, or after 3 s so that a blocked turn can't hold the character for good. A seated
        // one doesn't turn.
        if (!seated && !turned_) {
            const float err = face_towards(ctx, marker->facing.x, marker->facing.z);
            turning_ += dt;
            if (err > 0.12f && turning_ < 3.0f) return BtStatus::running;
            turned_ = true;
        }
        elapsed_ += dt;
        const float t = elapsed_;
        // Slow sways of the look in radians, driven by the time spent here. guard and look swing
        // smoothly; browse and sit are cut off at their ends, so the gaze rests on one side and
        // then moves across. browse rests for about two thirds of the time.
        const float guard = 1.1f * std::sin(0.25f * t);
        const float browse = 0.35f * std::clamp(2.0f * std::sin(0.4f * t), -1.0f, 1.0f);
        const float look = 0.6f * std::sin(0.18f * t);
        const float sit = 0.6f * std::clamp(3.0f * std::sin(0.21f * t), -1.0f, 1.0f);

        // The words are applied again on each tick. Where several set the aim or the activity, the
        // last one wins.
        code::Pieces words(marker->action, ' ');
        while (const std::optional<std::string> word = words.next_trimmed_piece()) {
            if (*word == "sit") {
                // Asked for just when the flag is clear, since the same control would get a seated
                // character up again.
                if (!sitting(ctx.blackboard)) {
                    ctx.controls.sit = 1;
                    ctx.blackboard.insert_or_assign("sitting", PropValue(true));
                }
                ctx.controls.aim_direction = look_direction(marker->facing, sit, -0.05f);
            } else if (*word == "look") {
                ctx.controls.aim_direction = look_direction(marker->facing, look, -0.08f);
            } else if (*word == "browse") {
                ctx.controls.aim_direction = look_direction(marker->facing, browse, -0.45f);
            } else if (*word == "guard") {
                ctx.controls.aim_direction = look_direction(marker->facing, guard, -0.03f);
            } else if (*word == "pick_up" || *word == "put_down") {
                // A character already holding something doesn't pick up and one with empty hands
                // doesn't put down. carried_ limits it to one request per visit, because
                // view.carrying needn't change by the next tick.
                const bool wanted = *word == "pick_up" ? !ctx.view.carrying : ctx.view.carrying;
                if (!carried_ && wanted) {
                    ctx.controls.take = 1;
                    carried_ = true;
                }
            } else if (word->starts_with("walking:")) {
                // walking: is 8 characters long, so walking:roll_barrel stores roll_barrel.
                ctx.blackboard.insert_or_assign("walking", PropValue(word->substr(8)));
            } else {
                ctx.controls.activity = word_of(*word);
            }
        }
        // Tested after the words, so a marker with an action but no wait still carries it out
        // once.
        return elapsed_ >= wait_ ? BtStatus::done : BtStatus::running;
    }

    BtStatus skip(BtTaskContext& ctx, const ClassFields&) override {
        const MarkerSpot* marker = current_marker(ctx.view, ctx.blackboard);
        if (marker == nullptr) return BtStatus::failed;
        if (marker->action.empty() && marker->wait <= 0.0f) return BtStatus::done;
        code::Pieces words(marker->action, ' ');
        while (const std::optional<std::string> word = words.next_trimmed_piece()) {
            // Of the words just this one takes effect in a skip, because the walk that follows
            // depends on it.
            if (word->starts_with("walking:"))
                ctx.blackboard.insert_or_assign("walking", PropValue(word->substr(8)));
        }
        // The turn is made at once and costs no budget. A facing without a level part leaves the
        // heading alone.
        if (!turned_ && !sitting(ctx.blackboard)) {
            if (const Vec3 facing = flat_unit(marker->facing); facing != Vec3(0.0f)) ctx.pose.heading = facing;
            ctx.moved = true;
            turned_ = true;
        }
        return spend_wait(ctx, elapsed_, wait_);
    }

private:
    float elapsed_ = 0.0f;
    float turning_ = 0.0f;
    float wait_ = 0.0f;
    bool turned_ = false;
    bool carried_ = false;
};

// Takes no time in either mode. It stores a name without looking it up, so a wrong one shows when
// the next task finds no marker and fails.
BtStatus next_marker(BtTaskContext& ctx) {
    const MarkerSpot* marker = current_marker(ctx.view, ctx.blackboard);
    const std::string next =
        marker != nullptr && !marker->next.empty() ? marker->next : ClassFields(ctx.blackboard).text("route");
    ctx.blackboard.insert_or_assign("marker", PropValue(next));
    return BtStatus::done;
}

class NextMarker final : public BtTask {
public:
    BtStatus tick(BtTaskContext& ctx, const ClassFields&) override { return next_marker(ctx); }
    BtStatus skip(BtTaskContext& ctx, const ClassFields&) override { return next_marker(ctx); }
};

class FacePlayer final : public BtTask {
public:
    void start(BtTaskContext&, const ClassFields&) override { elapsed_ = 0.0f; }

    BtStatus tick(BtTaskContext& ctx, const ClassFields& params) override {
        if (!ctx.view.nearest_player) return BtStatus::failed;
        const Vec3 d = *ctx.view.nearest_player - ctx.pose.position;
        const bool seated = sitting(ctx.blackboard);
        const float eye = seated ? 0.9f : 1.6f;
        if (params.flag("turn") && !seated) face_towards(ctx, d.x, d.z);
        // Replaces the level aim set by face_towards. The look goes to 1.6 m above the player's
        // position from the character's own eye height, so a seated one looks up by 0.7 m on level
        // ground.
        ctx.controls.aim_direction = unit_or_zero(Vec3(d.x, d.y + 1.6f - eye, d.z));
        elapsed_ += ctx.view.dt;
        const float seconds = params.number("seconds");
        // With seconds at 0 it doesn't end by itself and runs until it is stopped or no player is
        // near enough to be in the view.
        return seconds > 0.0f && elapsed_ >= seconds ? BtStatus::done : BtStatus::running;
    }

    BtStatus skip(BtTaskContext& ctx, const ClassFields&) override {
        // Uses up the whole catch-up without advancing elapsed_.
        ctx.budget = 0.0f;
        return BtStatus::running;
    }

private:
    float elapsed_ = 0.0f;
};

bool talked_to(BtTaskContext& ctx, const ClassFields&) {
    // The first talk event wins, and talker keeps its old value when there is none.
    for (const AiEvent& event : ctx.view.events) {
        if (const auto* talk = std::get_if<ai_event::Talk>(&event)) {
            ctx.blackboard.insert_or_assign("talker", PropValue(talk->player));
            return true;
        }
    }
    return false;
}

bool player_near(BtTaskContext& ctx, const ClassFields& params) {
    // The test for a player comes first because the distance reads through the optional.
    return ctx.view.nearest_player &&
           glm::length(*ctx.view.nearest_player - ctx.pose.position) < params.number("distance");
}

}  // namespace
}  // namespace townsfolk

void register_ai_townsfolk(CodeRegistry& registry) {
    using namespace townsfolk;
    // walk_share reads both parameters under these names, and run takes precedence over
    // carry_boost.
    registry.add_bt_task({
        .params = {ParamSpec::flag("run", false, "Run instead of walking."),
                   ParamSpec::number("carry_boost", 0.0f, 0.0f, 1.0f,
                                     "How much faster than a walk it goes while it carries something (rolling a "
                                     "drum): 0 walks, 1 runs.")},
        .name = "WalkToMarker",
        .description = "Walks to the marker it is heading for (the route's first to begin with), standing up first "
                       "if it sits, keeping right of anyone in the way. Succeeds there; fails if it can't get there.",
        .entry = make_task<WalkToMarker>,
    });
    // Has no parameters because what to do and for how long come from the marker.
    registry.add_bt_task({
        .name = "MarkerAction",
        .description =
            "At its marker: turns the way the marker faces and does what it says (sit, look, browse, guard; pick_up "
            "the nearest carryable thing, put_down what it holds; walking:<word> sets what it does on the way on "
            "while it carries something; any other word is an activity its character's graph may show: wrench, "
            "binoculars...; several words, space-separated, do them all) for its wait. Succeeds when the wait is "
            "over; sitting, it stays seated until it walks on.",
        .entry = make_task<MarkerAction>,
    });
    registry.add_bt_task({
        .name = "NextMarker",
        .description = "Heads for the marker's next (back to the route's first when it names none). Succeeds at once.",
        .entry = make_task<NextMarker>,
    });
    registry.add_bt_task({
        .params = {ParamSpec::number("seconds", 5.0f, 0.0f, 600.0f, "How long (0: until the branch is stopped)."),
                   ParamSpec::flag("turn", true, "Turn the body to face them (else only the head turns).")},
        .name = "FacePlayer",
        .description = "Stops and looks at the player (turning to face them unless sitting).",
        .entry = make_task<FacePlayer>,
    });
    registry.add_bt_condition({
        .name = "TalkedTo",
        .description = "The player pressed interact (E) next to it just now. Notes who on the blackboard (talker).",
        .entry = talked_to,
    });
    registry.add_bt_condition({
        .params = {ParamSpec::number("distance", 5.0f, 0.0f, 200.0f, "Metres.")},
        .name = "PlayerNear",
        .description = "The player is within distance.",
        .entry = player_near,
    });
    registry.add_editor_tool({
        .name = "Place townsfolk",
        .description = "Places the Dunes town's NPCs and their routes (markers named Spot_<npc>_<n>): market "
                       "browsers, a shop visitor, a pilgrim to the hilltop view, two in the bar, guards at the west "
                       "gate and caravanserai and at the south gate. Run it on the Dunes map.",
        .entry = place_townsfolk,
    });
}

}  // namespace korvale::content
