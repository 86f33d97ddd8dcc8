/*
 * Checks the byte form of a running animation player: `write_state` into a writer, `read_state`
 * from a reader, and how the player goes on afterwards. Two players over the same graph text stand
 * for the two ends, and `snapshot` turns one into bytes that can be compared, cut or altered. A
 * writer made with an id table leaves the poses out, the plain one puts them in. Refused reads are
 * checked by comparing snapshots from before and after.
 */
#include "net_state/net_reader.h"
#include "net_state/net_writer.h"
#include "tests/anim_graph/fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvale {
namespace {

using testing::Bound;

// A clip, a random and a blend state. The tests count on the sizes: three parameters, three states
// (0 to 2) and four transitions, each with a hold timer at the same index.
constexpr const char* wire_graph = R"((
    params: [(name: "x"), (name: "y"), (name: "hit", kind: Trigger)],
    states: [(name: "a", motion: Clip("man/walk")), (name: "b", motion: Random(["man/walk", "man/run"])),
             (name: "c", motion: Blend(param: "x", points: [(clip: "man/walk", sync: true), (value: 2, clip: "man/run")]))],
    transitions: [
        (from: "a", to: "b", conditions: [(param: "x", test: Greater, value: 0.5)], hold: (5, 6)),
        (from: "a", to: "b", conditions: [(param: "y", test: Greater, value: 0.5)], hold: (5, 5)),
        (from: "a", to: "c", conditions: [(param: "x", test: Less, value: 0)]),
        (from: "*", to: "c", conditions: [(param: "hit", test: IsTrue)], blend: 0.5),
    ],
))";

// Everything the player holds, as a full writer puts it.
std::vector<std::uint8_t> snapshot(const AnimGraphPlayer& p) {
    net_state::NetWriter w;
    p.write_state(w);
    return w.take_bytes();
}

// A player with two started and two stopped timers, a fade in progress and a last pose.
void run_a_little(Bound& b) {
    // Both values pass the 0.5 tests, so timers 0 and 1 start. Their holds last at least 5 s, so
    // the 0.5 s run here leaves the player in "a" with no previous pose.
    b.p().set_param("x", 1.0f);
    b.p().set_param("y", 1.0f);
    // Steps of 0.25 add up exactly in binary, so a time of 0.5 survives the rounding on the wire
    // and can be compared with EXPECT_EQ.
    b.p().update(0.25f);
    b.p().update(0.25f);
    (void)b.p().evaluate(b.joints());
}

TEST(AnimGraphPlayerState, WithoutPosesEveryFieldButThePosesComesBackAndAFadeEnds) {
    Bound from(wire_graph);
    run_a_little(from);
    net_state::NetWriter w = net_state::NetWriter::with_id_table({});
    from.p().write_state(w);

    Bound to(wire_graph);
    (void)to.p().evaluate(to.joints());
    // The receiver needs a fade of its own for the read to end. It can start because a pose was
    // evaluated just above, and the 0.05 s step leaves most of its 0.2 s to run.
    ASSERT_TRUE(to.p().move_to_state(2, 0.2f));
    to.p().update(0.05f);
    const Pose kept = to.p().evaluate(to.joints());
    ASSERT_TRUE(to.p().previous());

    net_state::NetReader r(w.bytes());
    // A Status with a value is an error, so the empty one means success.
    ASSERT_EQ(to.p().read_state(r), Status{});
    EXPECT_TRUE(r.at_end());
    EXPECT_EQ(std::vector<float>(to.p().params().begin(), to.p().params().end()),
              std::vector<float>(from.p().params().begin(), from.p().params().end()));
    EXPECT_EQ(to.p().state(), from.p().state());
    EXPECT_EQ(to.p().time(), from.p().time());
    EXPECT_EQ(to.p().phase(), from.p().phase());
    EXPECT_EQ(to.p().pick(), from.p().pick());
    EXPECT_EQ(to.p().at_end(), from.p().at_end());
    ASSERT_EQ(to.p().timers().size(), from.p().timers().size());
    for (std::size_t i = 0; i < to.p().timers().size(); ++i) {
        const HoldTimer& got = to.p().timers()[i];
        const HoldTimer& want = from.p().timers()[i];
        EXPECT_EQ(got.started, want.started);
        EXPECT_EQ(got.elapsed, want.elapsed);
        EXPECT_NEAR(got.target, want.target, want.target * 1e-5f);  // rounded to 17 mantissa bits
    }
    EXPECT_TRUE(to.p().timers()[0].started && to.p().timers()[1].started);
    EXPECT_EQ(to.p().seed(), from.p().seed());
    EXPECT_EQ(to.p().counter(), from.p().counter());
    // With no pose on the wire the receiver's fade is dropped, not carried on, and its last pose
    // stays its own.
    EXPECT_FALSE(to.p().previous());
    EXPECT_EQ(to.p().last_pose().joints, kept.joints);

    // Both go on alike.
    from.p().update(0.1f);
    to.p().update(0.1f);
    EXPECT_EQ(to.p().time(), from.p().time());
    EXPECT_EQ(to.p().counter(), from.p().counter());
}

TEST(AnimGraphPlayerState, WithPosesAFreshPlayerTakesBoth) {
    Bound from(wire_graph);
    run_a_little(from);
    // The any-state transition has no hold, so one update is enough, while timers 0 and 1 still
    // wait for their 5 s.
    from.p().set_param("hit", 1.0f);
    from.p().update(0.1f);  // fires into "c" with a fade
    ASSERT_TRUE(from.p().previous());

    Bound to(wire_graph);
    const std::vector<std::uint8_t> bytes = snapshot(from.p());
    net_state::NetReader reader(bytes);
    ASSERT_EQ(to.p().read_state(reader), Status{});
    ASSERT_TRUE(to.p().previous());
    EXPECT_EQ(to.p().previous()->pose.joints, from.p().previous()->pose.joints);
    EXPECT_EQ(to.p().previous()->remaining, from.p().previous()->remaining);
    EXPECT_EQ(to.p().previous()->total, from.p().previous()->total);
    EXPECT_EQ(to.p().last_pose().joints, from.p().last_pose().joints);
    EXPECT_EQ(snapshot(to.p()), bytes);
}

TEST(AnimGraphPlayerState, TheWireLayoutCountsEveryByte) {
    Bound b(wire_graph);
    run_a_little(b);
    // Timers: two started (9 bytes each), two stopped (1 byte each); no previous pose: one 0 byte.
    const std::size_t head = 4 + 3 * 4 + 4 + 4 + 4 + 4 + 1;
    // A started timer is its flag and two floats, 1 + 4 + 4; a stopped one is the flag alone. With
    // the count that makes 24 bytes, after a head of 33.
    const std::size_t timers = 4 + 9 + 9 + 1 + 1;
    // Seed, counter, a flag for each pose, then the last pose: a joint count and 40 bytes a joint
    // (ten floats for rotation, translation and scale). That is 134, so 191 in all.
    const std::size_t tail = 4 + 4 + 1 + 1 + 4 + 3 * 40;
    const std::vector<std::uint8_t> full = snapshot(b.p());
    ASSERT_EQ(full.size(), head + timers + tail);
    EXPECT_EQ(full[head + timers + 8], 0);  // no previous pose
    EXPECT_EQ(full[head + timers + 9], 1);  // the last pose follows

    net_state::NetWriter lean = net_state::NetWriter::with_id_table({});
    b.p().write_state(lean);
    EXPECT_EQ(lean.size(), head + timers + 4 + 4 + 1 + 1);
    EXPECT_EQ(lean.bytes().back(), 0);
}

TEST(AnimGraphPlayerState, StatesThatDontFitAreRefusedAndChangeNothing) {
    Bound b(wire_graph);
    run_a_little(b);
    const std::vector<std::uint8_t> before = snapshot(b.p());

    // The ASSERT inside returns from the lambda alone, so the other cases still run. They all
    // measure against `before`, which works only while no read gets through.
    const auto refused = [&](const std::vector<std::uint8_t>& bytes, const std::string& error) {
        net_state::NetReader r(bytes);
        const Status st = b.p().read_state(r);
        ASSERT_TRUE(st.has_value());
        EXPECT_EQ(st->text, error);
        EXPECT_EQ(snapshot(b.p()), before);
    };

    {
        SCOPED_TRACE("one more parameter");
        std::string text = wire_graph;
        text.replace(text.find("params: ["), 9, "params: [(name: \"extra\"), ");
        Bound other(text);
        refused(snapshot(other.p()), "from another animation graph");
    }
    {
        SCOPED_TRACE("one transition fewer");
        std::string text = wire_graph;
        const std::string any =
            R"((from: "*", to: "c", conditions: [(param: "hit", test: IsTrue)], blend: 0.5),)";
        ASSERT_NE(text.find(any), std::string::npos);
        text.erase(text.find(any), any.size());
        Bound other(text);
        ASSERT_EQ(other.p().timers().size(), 3u);
        refused(snapshot(other.p()), "from another animation graph");
    }
    {
        SCOPED_TRACE("a state past the graph");
        std::vector<std::uint8_t> bytes = before;
        // Offset 16, after the count and three floats, is where the state index begins. The graph
        // has states 0 to 2.
        bytes[4 + 3 * 4] = 3;
        refused(bytes, "from another animation graph");
    }
    {
        SCOPED_TRACE("poses of two joints");
        Bound other(wire_graph);
        (void)other.p().evaluate(other.joints().first(2));
        refused(snapshot(other.p()), "poses for another skeleton");
    }
    {
        SCOPED_TRACE("a previous pose of two joints");
        // The two-joint evaluation gives the pose that `move_to_state` freezes as the previous
        // one. The evaluation with all the joints comes after it, so that the last pose fits and
        // the previous one is what gets refused.
        Bound other(wire_graph);
        (void)other.p().evaluate(other.joints().first(2));
        ASSERT_TRUE(other.p().move_to_state(1, 0.2f));
        (void)other.p().evaluate(other.joints());
        refused(snapshot(other.p()), "poses for another skeleton");
    }
    {
        SCOPED_TRACE("every cut");
        // Tries each proper prefix, from no bytes to one short of the whole. A cut inside a list
        // can already be noticed at its count, hence the second message.
        for (std::size_t n = 0; n < before.size(); ++n) {
            SCOPED_TRACE(n);
            const std::vector<std::uint8_t> cut(before.begin(), before.begin() + n);
            net_state::NetReader r(cut);
            const Status st = b.p().read_state(r);
            ASSERT_TRUE(st.has_value());
            EXPECT_TRUE(st->text == "it ends too soon" || st->text.rfind("a list of ", 0) == 0) << st->text;
            EXPECT_EQ(snapshot(b.p()), before);
        }
    }
    {
        SCOPED_TRACE("a flag byte of 2");
        std::vector<std::uint8_t> bytes = before;
        bytes[4 + 3 * 4 + 16] = 2;  // at end
        refused(bytes, "2 isn't true or false");
    }
}

TEST(AnimGraphPlayerState, NumbersThatArentFiniteLeaveAWorkingPlayer) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (std::uint32_t state = 0; state < 3; ++state) {
        SCOPED_TRACE(state);
        net_state::NetWriter w;
        // Written by hand in the order `write_state` uses, so a change to the layout has to be
        // made here too.
        w.write_u32(3);
        for (float p : {nan, inf, -inf}) w.write_f32(p);
        w.write_u32(state);
        w.write_f32(inf);          // time
        w.write_f32(nan);          // phase
        w.write_u32(0xFFFFFFFFu);  // pick
        w.write_bool(true);
        w.write_u32(4);
        for (int i = 0; i < 4; ++i) {
            w.write_bool(true);
            w.write_f32(i % 2 ? nan : -inf);
            w.write_f32(i % 2 ? inf : nan);
        }
        w.write_u32(7);
        w.write_u32(0xFFFFFFFFu);
        w.write_bool(true);
        Pose odd;
        odd.joints.assign(
            3,
            JointPose{.rotation = quat_xyzw(nan, 0, 0, inf), .translation = Vec3(inf), .scale = Vec3(nan)});
        w.write_pose(odd);
        w.write_f32(nan);
        w.write_f32(inf);
        w.write_bool(false);

        Bound b(wire_graph);
        net_state::NetReader r(w.bytes());
        // The read accepts such numbers; coping with them is left to the updates and evaluations
        // below.
        ASSERT_EQ(b.p().read_state(r), Status{});
        for (int i = 0; i < 4; ++i) {
            b.p().set_param("x", i == 2 ? inf : nan);
            b.p().update(i == 3 ? inf : 0.1f);
            const Pose pose = b.p().evaluate(b.joints());
            EXPECT_EQ(pose.joints.size(), 3u);
            EXPECT_LT(b.p().state(), 3u);
        }
        // Finite input again: two short steps must bring time and phase back to finite values and
        // end the fade read above.
        b.p().set_param("x", 1.0f);
        b.p().update(0.1f);
        b.p().update(0.1f);
        EXPECT_TRUE(std::isfinite(b.p().time()));
        EXPECT_TRUE(std::isfinite(b.p().phase()));
        EXPECT_FALSE(b.p().previous());
    }
}

}  // namespace
}  // namespace korvale
