// The oil-field crew's tasks and conditions against a hand-built view.

#include "ai_fixture.h"
#include "content/Code/AI/OilWorkers.h"

#include <glm/geometric.hpp>

namespace korvale::ai_test {
namespace {

using content::oil_workers::face_point;
using content::oil_workers::first_post;

// The part before the first underscore is swapped for the new prefix, and the rest of the route
// name is kept: "WorkSpot_Lookout_1" keeps "Lookout_1".
TEST(OilWorkers, ThePostRouteComesFromTheWorkRoute) {
    EXPECT_EQ(first_post("WorkSpot_Greaser_1_1", "ConvoySpot_"), "ConvoySpot_Greaser_1_1");
    EXPECT_EQ(first_post("WorkSpot_Lookout_1", "ConvoySpot_"), "ConvoySpot_Lookout_1");
    // A name with no underscore has no prefix to swap, so it is kept whole and gets "_1" appended.
    // An empty name goes the same way instead of failing, hence the double underscore.
    EXPECT_EQ(first_post("Lookout", "Post_"), "Post_Lookout_1");
    EXPECT_EQ(first_post("", "Post_"), "Post__1");
}

// A crew member at the origin whose target stands in the yard, with a one-marker post route.
View yard(Vec3 target, float target_speed, Vec3 post) {
    View view;
    // The marker's name must be what first_post makes of the "route" note below, or GoToPost finds
    // no post. It names no next marker, so the route ends here.
    view.marker("ConvoySpot_Greaser_1_1", post, {}, {}, 0.0f, 0.6f)
        .other("Convoy_Tanker", target, target_speed)
        .note("route", PropValue("WorkSpot_Greaser_1_1"))
        .note("target", PropValue("Convoy_Tanker"));
    return view;
}

TEST(OilWorkers, GoToPost) {
    struct Case {
        const char* name;
        View view;
        BtStatus status;
    };
    View missing = yard(Vec3(20, 0, 0), 0.0f, Vec3(0));
    missing.markers.clear();
    View no_target = yard(Vec3(20, 0, 0), 0.0f, Vec3(0));
    // The "target" note still names the tanker. The failure comes from the name matching nobody in
    // view, not from a missing note.
    no_target.ctx.others.clear();
    // GoToPost gets no parameters here, so its default limits decide. The last three cases stand
    // 0.2 m from the post, inside its 0.6 m radius, which leaves the target to settle the result:
    // 0.4 m/s counts as stopped and 1 m/s does not, while 20 m is near enough and 45 m is not.
    Case cases[] = {
        {"a missing post fails at once", missing, BtStatus::failed},
        {"no target fails", no_target, BtStatus::failed},
        {"a target beyond far fails", yard(Vec3(700, 0, 0), 0.0f, Vec3(0)), BtStatus::failed},
        {"at the post with the target rolling at 1 m/s", yard(Vec3(20, 0, 0), 1.0f, Vec3(0.2f, 0, 0)),
         BtStatus::running},
        {"at the post with the target stopped", yard(Vec3(20, 0, 0), 0.4f, Vec3(0.2f, 0, 0)), BtStatus::done},
        {"at the post with the target stopped beyond near", yard(Vec3(45, 0, 0), 0.0f, Vec3(0.2f, 0, 0)),
         BtStatus::running},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        Task go("GoToPost");
        BtTaskContext ctx = c.view.context();
        go.start(ctx);
        EXPECT_EQ(go.tick(ctx), c.status);
        // Checked for the failing cases too, and for posts at the crew member's own position,
        // where normalizing a zero-length direction would give NaN.
        EXPECT_TRUE(finite(ctx.controls.aim_direction));
    }
}

TEST(OilWorkers, GoToPostKeepsToItsPostWithinAMargin) {
    // The post's radius is 0.6: reached inside it, kept up to 2.1 m away, left beyond.
    View view = yard(Vec3(20, 0, 0), 3.0f, Vec3(0.5f, 0, 0));
    view.pose.heading = Vec3(1, 0, 0);  // facing the post, so it walks without turning first
    Task go("GoToPost");
    BtTaskContext first = view.context();
    go.start(first);
    // Each call moves the crew member and drives the same task with fresh controls. What the task
    // remembers carries over between calls, so the order of the checks below matters.
    const auto walking = [&](float x) {
        view.pose.position = Vec3(x, 0, 0);
        Controls controls;
        EXPECT_EQ(go.drive(view, &controls), BtStatus::running);
        return controls.throttle != 0.0f || controls.steer != 0.0f;
    };
    EXPECT_TRUE(walking(-1.5f));   // 2 m out, never there yet: walks
    EXPECT_FALSE(walking(0.2f));   // there
    EXPECT_FALSE(walking(-0.5f));  // 1 m out: still at its post
    // Same place as the first check but the opposite answer: the post has been reached since, and
    // 2 m is still inside the 2.1 m it is kept for.
    EXPECT_FALSE(walking(-1.5f));  // 2 m out
    EXPECT_TRUE(walking(-1.7f));   // 2.2 m out: away again
}

TEST(OilWorkers, GoToPostCatchesUpAlongThePostRoute) {
    View view;
    view.marker("ConvoySpot_Lookout_1", Vec3(10, 0, 0), "ConvoySpot_Lookout_2", {}, 0.0f, 1.5f)
        .marker("ConvoySpot_Lookout_2", Vec3(10, 0, 10), {}, {}, 0.0f, 0.6f)
        .other("Convoy_Tanker", Vec3(15, 0, 15), 0.0f)
        .note("route", PropValue("WorkSpot_Lookout_1"))
        .note("target", PropValue("Convoy_Tanker"));
    // With run off the skip is charged at walking pace, the 1.44 m/s in the budget check below.
    Task go("GoToPost", {{"run", PropValue(false)}});
    BtTaskContext ctx = view.context(BtTaskContext::skip_mode, 60.0f);
    go.start(ctx);
    EXPECT_EQ(go.skip(ctx), BtStatus::done);
    // The skip goes through the first marker and ends on the last one itself, not at the edge of
    // its radius. The target is then about 7.1 m away and stopped, so the task is done.
    EXPECT_NEAR(glm::length(ctx.pose.position - Vec3(10, 0, 10)), 0.0f, 1e-4f);
    // Two legs of 10 m take 20 / 1.44 = 13.9 s, leaving about 46.1 s of the 60.
    EXPECT_NEAR(ctx.budget, 60.0f - 20.0f / 1.44f, 1e-3f);  // the rest is kept
}

TEST(OilWorkers, HeardIsCaseExactAndNotesTheCaller) {
    View view;
    // The shout with the wrong case comes first, so a match that ignored case and took the first
    // hit would note Worker_Lookout instead.
    view.ctx.events = {ai_event::Shout{.from = "Worker_Lookout", .word = net_state::NameInterner::intern("Convoy")},
                       ai_event::Shout{.from = "Worker_Lookout_2", .word = net_state::NameInterner::intern("convoy")}};
    BtTaskContext ctx = view.context();
    // No word is passed, so this relies on the condition's default, "convoy".
    EXPECT_TRUE(ask("Heard", ctx));
    EXPECT_EQ(ClassFields(view.blackboard).text("heard_from"), "Worker_Lookout_2");
    EXPECT_FALSE(ask("Heard", ctx, {{"word", PropValue("CONVOY")}}));
}

TEST(OilWorkers, ShoutCallsOnceAndOnlyInADrive) {
    View view;
    view.other("Convoy_Tanker", Vec3(0, 0, 100)).note("target", PropValue("Convoy_Tanker"));
    Task shout("Shout", {{"seconds", PropValue(1.0f)}});
    BtTaskContext ctx = view.context();
    shout.start(ctx);
    EXPECT_EQ(shout.tick(ctx), BtStatus::running);
    // Fatal on failure, because the next lines dereference the optional.
    ASSERT_TRUE(ctx.controls.shout);
    EXPECT_EQ(ctx.controls.shout->word.text(), "convoy");
    EXPECT_EQ(ctx.controls.shout->radius, 400.0f);
    EXPECT_EQ(ctx.controls.activity.text(), "wave");
    // Fresh controls, so an empty shout here means this drive added none, not that an old one was
    // cleared.
    Controls later;
    EXPECT_EQ(shout.drive(view, &later), BtStatus::running);
    EXPECT_FALSE(later.shout);

    // In a skip the start's controls are the skip's, which the runner drops; the skip spends the seconds.
    BtTaskContext skip = view.context(BtTaskContext::skip_mode, 10.0f);
    // The same task is started again after running above. The full second is charged, so start has
    // to begin the count anew.
    shout.start(skip);
    EXPECT_EQ(shout.skip(skip), BtStatus::done);
    EXPECT_NEAR(skip.budget, 9.0f, 1e-5f);
}

TEST(OilWorkers, TargetNearAndTendTarget) {
    struct Case {
        float distance;
        float speed;
        bool near;     // TargetNear with distance 30
        BtStatus tend;  // TendTarget with leave 30
        const char* act;
    };
    // At 31 m the target is past the 30 m limit, so tending ends. Within it the task keeps running
    // whether or not the target moves, but the work is acted out only beside a standing one: at 2
    // m/s the activity stays empty.
    const Case cases[] = {
        {31.0f, 0.0f, false, BtStatus::done, ""},
        {20.0f, 0.0f, true, BtStatus::running, "haul"},
        {20.0f, 2.0f, true, BtStatus::running, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.distance);
        View view;
        view.other("Convoy_Tanker", Vec3(c.distance, 0, 0), c.speed).note("target", PropValue("Convoy_Tanker"));
        BtTaskContext ctx = view.context();
        EXPECT_EQ(ask("TargetNear", ctx, {{"distance", PropValue(30.0f)}}), c.near);
        Task tend("TendTarget");
        tend.start(ctx);
        EXPECT_EQ(tend.tick(ctx), c.tend);
        EXPECT_EQ(ctx.controls.activity.text(), c.act);
    }
    // Neither a target note nor anyone else in view: the task fails and the condition answers
    // false.
    View alone;
    BtTaskContext ctx = alone.context();
    Task tend("TendTarget");
    EXPECT_EQ(tend.tick(ctx), BtStatus::failed);
    EXPECT_FALSE(ask("TargetNear", ctx));
}

TEST(OilWorkers, FacingAPointStraightAboveLooksNowhere) {
    View view;
    BtTaskContext ctx = view.context();
    face_point(ctx, Vec3(0, 0.4f, 0));
    EXPECT_EQ(ctx.controls.aim_direction, Vec3(0));
    // Height is dropped before normalizing: (3, 4) has length 5, which gives (0.6, 0, 0.8). For
    // the point straight above nothing is left to normalize, so the result is a zero vector.
    face_point(ctx, Vec3(3, 0.4f, 4));
    EXPECT_NEAR(glm::length(ctx.controls.aim_direction - Vec3(0.6f, 0, 0.8f)), 0.0f, 1e-6f);
}

}  // namespace
}  // namespace korvale::ai_test
