// The townsfolk tasks and conditions against a hand-built view.

#include "ai_fixture.h"
#include "content/Code/AI/Townsfolk.h"

#include <glm/geometric.hpp>

#include <cmath>

namespace korvale::ai_test {
namespace {

using namespace content::townsfolk;

// Walking and acting need the marker itself, so both fail in a live tick and in a skip alike when
// the view holds none by the route's name. NextMarker only needs a name to write, so it still
// finishes, falling back to the route's start.
TEST(Townsfolk, ARouteNamingNoMarker) {
    View view;
    view.note("route", PropValue("Spot_Nobody_1"));
    for (const char* name : {"WalkToMarker", "MarkerAction"}) {
        SCOPED_TRACE(name);
        Task task(name);
        BtTaskContext ctx = view.context();
        task.start(ctx);
        EXPECT_EQ(task.tick(ctx), BtStatus::failed);
        BtTaskContext skip = view.context(BtTaskContext::skip_mode, 5.0f);
        EXPECT_EQ(task.skip(skip), BtStatus::failed);
    }
    Task next("NextMarker");
    EXPECT_EQ(next.drive(view), BtStatus::done);
    EXPECT_EQ(ClassFields(view.blackboard).text("marker"), "Spot_Nobody_1");
}

// With no marker noted yet, the route's A_1 counts as the current one, so the first drive already
// moves on to A_2. A_2 names no next marker, so the second drive goes back to the route's start.
TEST(Townsfolk, NextMarkerFollowsNextAndStartsOverAfterAnEmptyOne) {
    View view;
    view.marker("A_1", Vec3(0), "A_2").marker("A_2", Vec3(5, 0, 0)).note("route", PropValue("A_1"));
    Task next("NextMarker");
    EXPECT_EQ(next.drive(view), BtStatus::done);
    EXPECT_EQ(ClassFields(view.blackboard).text("marker"), "A_2");
    EXPECT_EQ(next.drive(view), BtStatus::done);
    EXPECT_EQ(ClassFields(view.blackboard).text("marker"), "A_1");
}

TEST(Townsfolk, AWalkerWithoutProgressSidestepsThenGivesUpForTheNext) {
    View view;
    view.marker("A_1", Vec3(0, 0, 10), "A_2").marker("A_2", Vec3(0, 0, 20)).note("route", PropValue("A_1"));
    Task walk("WalkToMarker");
    BtTaskContext first = view.context();
    walk.start(first);
    int sidestepping = 0;
    int ticks = 0;
    BtStatus status = BtStatus::running;
    // The limit of 30 s is past the 25 s expected, so a walker that never gave up would fail the
    // status check instead of hanging the test.
    while (status == BtStatus::running && ticks < 60 * 30) {
        Controls controls;
        status = walk.drive(view, &controls);  // it never moves: the pose stays put
        ++ticks;
        ASSERT_EQ(controls.throttle * 64.0f, std::round(controls.throttle * 64.0f));
        // The marker is straight ahead, so a nonzero steer means a sidestep. Only the first 4 s
        // (240 ticks) count, which keeps any later steering out of the tally: 0.9 s at 60 ticks a
        // second gives the 54 expected below.
        if (ticks <= 4 * 60 && controls.steer != 0.0f) ++sidestepping;
    }
    EXPECT_NEAR(sidestepping, 54, 2);  // about 0.9 s from the third second on
    EXPECT_EQ(status, BtStatus::failed);
    EXPECT_NEAR(ticks / 60.0f, 25.0f, 0.05f);
    EXPECT_EQ(ClassFields(view.blackboard).text("marker"), "A_2");
}

TEST(Townsfolk, KeepsClearOfSomeoneInTheWay) {
    struct Case {
        const char* name;
        float ahead;
        float degrees;  // off the straight line to the marker
    };
    const Case cases[] = {{"0.5 m ahead: a step aside", 0.5f, 90.0f},
                          {"2 m ahead: veers", 2.0f, 35.0f},
                          {"3 m ahead: straight on", 3.0f, 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        View view;
        view.marker("A_1", Vec3(0, 0, 10)).note("route", PropValue("A_1")).other("Someone", Vec3(0.2f, 0, c.ahead));
        Task walk("WalkToMarker");
        BtTaskContext ctx = view.context();
        walk.start(ctx);
        EXPECT_EQ(walk.tick(ctx), BtStatus::running);
        // Throttle is the forward axis and steer the sideways one, so atan2 gives the turn off the
        // straight line, here in degrees. The one degree of tolerance leaves room for the axes
        // coming in steps of 1/64.
        const float angle = std::atan2(ctx.controls.steer, ctx.controls.throttle) * 57.29578f;
        EXPECT_NEAR(angle, c.degrees, 1.0f);
        EXPECT_EQ(ctx.controls.steer * 64.0f, std::round(ctx.controls.steer * 64.0f));
        EXPECT_TRUE(Controls::down(ctx.controls.held, "face"));
    }
}

// One marker carries all the words, which shows how long each lasts: sit and pick_up press their
// control for a single tick, sitting and walking are noted on the blackboard and outlast the
// action, and the look and wrench still show in the last tick's controls.
TEST(Townsfolk, MarkerActionWords) {
    View view;
    view.marker("A_1", Vec3(0), {}, "sit look pick_up walking:roll_barrel wrench", 5.0f).note("route", PropValue("A_1"));
    Task action("MarkerAction");
    BtTaskContext start = view.context();
    action.start(start);
    std::vector<Controls> seen;
    BtStatus status = BtStatus::running;
    while (status == BtStatus::running && seen.size() < 600) {
        BtTaskContext ctx = view.context();
        status = action.tick(ctx);
        seen.push_back(ctx.controls);
    }
    EXPECT_EQ(status, BtStatus::done);
    const std::size_t sits = std::count_if(seen.begin(), seen.end(), [](const Controls& c) { return c.sit != 0; });
    const std::size_t takes = std::count_if(seen.begin(), seen.end(), [](const Controls& c) { return c.take != 0; });
    EXPECT_EQ(sits, 1u);
    EXPECT_EQ(takes, 1u);
    EXPECT_TRUE(ClassFields(view.blackboard).flag("sitting"));
    EXPECT_EQ(ClassFields(view.blackboard).text("walking"), "roll_barrel");
    EXPECT_EQ(seen.back().activity.text(), "wrench");
    // The look word comes after sit, so its swing wins.
    const float t = static_cast<float>(seen.size()) / 60.0f;
    // The time t includes the finishing tick, so the look is checked against all the time the
    // action has had. After 5 s, for example, the swing is 0.6 * sin(0.9), about 0.47.
    const Vec3 expected = look_direction(Vec3(0, 0, 1), 0.6f * std::sin(0.18f * t), -0.08f);
    EXPECT_NEAR(glm::length(seen.back().aim_direction - expected), 0.0f, 1e-4f);
    // The wait is the marker's 5 s varied by 0.8 .. 1.2.
    EXPECT_GE(t, 4.0f - 0.02f);
    // The 0.02 s of slack is a little over one tick (1/60 s), since the wait can only end on a
    // whole tick.
    EXPECT_LE(t, 6.0f + 0.02f);
}

TEST(Townsfolk, FacePlayer) {
    View view;
    Task face("FacePlayer", {{"seconds", PropValue(0.0f)}});
    BtTaskContext ctx = view.context();
    face.start(ctx);
    EXPECT_EQ(face.tick(ctx), BtStatus::failed);  // no player
    view.ctx.nearest_player = Vec3(3, 0, 4);
    // Zero seconds sets no time limit: after 6000 ticks, 100 s, the task is still running.
    for (int i = 0; i < 6000; ++i) ASSERT_EQ(face.drive(view), BtStatus::running);
    Task brief("FacePlayer", {{"seconds", PropValue(0.5f)}});
    BtTaskContext again = view.context();
    brief.start(again);
    // Starts at 1 for the tick that ends the loop, which the loop itself doesn't count.
    int ticks = 1;
    while (brief.drive(view) == BtStatus::running) ++ticks;
    EXPECT_NEAR(ticks, 30, 1);
}

TEST(Townsfolk, ConditionsNoteWhoAndMeasureTheDistance) {
    View view;
    BtTaskContext quiet = view.context();
    EXPECT_FALSE(ask("TalkedTo", quiet));
    EXPECT_FALSE(ask("PlayerNear", quiet));
    // The shout must not be taken for talk, and of the two talks the first in the list is the one
    // noted.
    view.ctx.events = {ai_event::Shout{.from = "Lookout"}, ai_event::Talk{.player = "Ann"}, ai_event::Talk{.player = "Bo"}};
    // Height counts in the distance: sqrt(9 + 16) is 5, while the flat distance would be 4 and
    // inside the default limit.
    view.ctx.nearest_player = Vec3(0, 3, 4);
    BtTaskContext ctx = view.context();
    EXPECT_TRUE(ask("TalkedTo", ctx));
    EXPECT_EQ(ClassFields(view.blackboard).text("talker"), "Ann");
    EXPECT_FALSE(ask("PlayerNear", ctx));  // 5 m is not within 5 m
    EXPECT_TRUE(ask("PlayerNear", ctx, {{"distance", PropValue(5.01f)}}));
}

TEST(Townsfolk, CatchUps) {
    {
        SCOPED_TRACE("10 s of walking, 20 m from the marker");
        View view;
        view.marker("A_1", Vec3(20, 0, 0)).note("route", PropValue("A_1"));
        Task walk("WalkToMarker");
        BtTaskContext ctx = view.context(BtTaskContext::skip_mode, 10.0f);
        walk.start(ctx);
        EXPECT_EQ(walk.skip(ctx), BtStatus::running);
        // Walking covers 1.44 m a second, so 10 s give 14.4 m. The marker is then still 5.6 m off,
        // which is why the task stays running with its budget spent.
        EXPECT_NEAR(ctx.pose.position.x, 14.4f, 1e-4f);
        EXPECT_TRUE(ctx.moved);
        EXPECT_NEAR(ctx.budget, 0.0f, 1e-5f);
        EXPECT_EQ(ctx.pose.heading, Vec3(1, 0, 0));
    }
    {
        SCOPED_TRACE("a sitting walker needs 1.8 s of budget to stand");
        View view;
        view.marker("A_1", Vec3(20, 0, 0)).note("route", PropValue("A_1")).note("sitting", PropValue(true));
        Task walk("WalkToMarker");
        // A budget too short for standing up is used up without a step, and nothing of it is
        // credited to the next skip: 2.8 s less the full 1.8 s leaves 1 s of walking, 1.44 m.
        BtTaskContext short_ctx = view.context(BtTaskContext::skip_mode, 1.7f);
        walk.start(short_ctx);
        EXPECT_EQ(walk.skip(short_ctx), BtStatus::running);
        EXPECT_EQ(short_ctx.budget, 0.0f);
        EXPECT_FALSE(short_ctx.moved);
        BtTaskContext ctx = view.context(BtTaskContext::skip_mode, 2.8f);
        EXPECT_EQ(walk.skip(ctx), BtStatus::running);
        EXPECT_NEAR(ctx.pose.position.x, 1.44f, 1e-4f);
        EXPECT_FALSE(ClassFields(view.blackboard).flag("sitting"));
    }
    {
        SCOPED_TRACE("FacePlayer can't be hurried");
        View view;
        view.ctx.nearest_player = Vec3(1, 0, 0);
        Task face("FacePlayer");
        BtTaskContext ctx = view.context(BtTaskContext::skip_mode, 30.0f);
        face.start(ctx);
        EXPECT_EQ(face.skip(ctx), BtStatus::running);
        EXPECT_EQ(ctx.budget, 0.0f);
    }
}

// A zero direction normalises to zero: no NaN reaches the look or the axes.
TEST(Townsfolk, ZeroDirectionsGiveZeroNotNaN) {
    {
        SCOPED_TRACE("the player standing where it stands");
        View view;
        view.ctx.nearest_player = Vec3(0);
        Task face("FacePlayer");
        Controls controls;
        BtTaskContext ctx = view.context();
        face.start(ctx);
        EXPECT_EQ(face.drive(view, &controls), BtStatus::running);
        EXPECT_EQ(controls.aim_direction, Vec3(0));
    }
    {
        SCOPED_TRACE("a marker straight above, as on a roof");
        View view;
        // The way to the marker has no flat part, so the move axes stay zero, yet the 3.6 m of
        // height keep the walker from counting as arrived.
        view.marker("Roof_1", Vec3(0, 3.6f, 0)).note("route", PropValue("Roof_1"));
        Task walk("WalkToMarker");
        Controls controls;
        BtTaskContext ctx = view.context();
        walk.start(ctx);
        EXPECT_EQ(walk.drive(view, &controls), BtStatus::running);
        EXPECT_TRUE(finite(controls.aim_direction));
        EXPECT_EQ(controls.throttle, 0.0f);
        EXPECT_EQ(controls.steer, 0.0f);
    }
    {
        SCOPED_TRACE("a zero move");
        Controls controls;
        set_move_axes(controls, Vec3(0), 1.0f);
        EXPECT_EQ(controls.throttle, 0.0f);
        EXPECT_EQ(controls.steer, 0.0f);
        EXPECT_EQ(controls.aim_direction, Vec3(0));
    }
}

}  // namespace
}  // namespace korvale::ai_test
