/*
 * Binds graphs to the three-joint mesh of the fixture and checks the resolved AnimGraph, the
 * warnings left in the host and the poses the player gives. Binding turns names into indices:
 * states, parameters and clips are looked up once, and what cannot be found is warned about,
 * dropped or replaced by a fallback instead of failing the bind. Only a missing graph gives no
 * player. Tests that look at a pose call update first to move the clock and then evaluate, and
 * each test builds its own host, so warnings never mix.
 */
#include "tests/anim_graph/fixture.h"

#include <gtest/gtest.h>

namespace korvale {
namespace {

using testing::Bound;

TEST(AnimGraphBind, AMissingGraphWarnsAndGivesNoPlayer) {
    testing::FakeHost host;
    FieldValues fields;
    const FactoryContext context(fields, nullptr, "walker_1", "Walker", host, Transform{});
    EXPECT_FALSE(AnimGraphPlayer::bind(context, "Nope", {}).has_value());
    // The prefix is the class name "Walker", not the object name "walker_1".
    EXPECT_EQ(host.warnings, (std::vector<std::string>{"Walker: no animation graph 'Nope'"}));
}

TEST(AnimGraphBind, AGraphWithoutStatesBindsAndPlaysNothing) {
    Bound b("(entry: \"idle\", params: [(name: \"x\")])");
    ASSERT_TRUE(b.player);
    EXPECT_TRUE(b.host.warnings.empty());
    EXPECT_EQ(b.p().state_count(), 0u);
    // The state index is 0 even with no states, so it must not be used on the state list unless
    // state_count is above 0.
    EXPECT_EQ(b.p().state(), 0u);
    EXPECT_EQ(b.p().tag(), "");
    b.p().update(0.5f);
    EXPECT_EQ(b.p().time(), 0.0f);
    EXPECT_EQ(b.p().evaluate(b.joints()).joints, Skeleton::rest_pose(b.joints()).joints);
}

TEST(AnimGraphBind, WarningsComeInStateThenTransitionOrderWithTheClassName) {
    Bound b(R"((
        params: [(name: "speed")],
        states: [
            (name: "idle", motion: Blend(param: "pace", points: [(clip: "man/nope"), (clip: "")])),
            (name: "walk", motion: Random(["ghost/walk", "man / walk", "man"]), speed_param: "absent"),
        ],
        transitions: [
            (from: "*", to: "fly"),
            (from: "idle", to: "walk", conditions: [(param: "tempo"), (param: "speed", test: Less, value: 2)]),
            (from: "swim", to: "idle"),
        ],
        entry: "nowhere",
    ))");
    ASSERT_TRUE(b.player);
    // Three names fail without a warning: the empty clip reference, the speed parameter 'absent'
    // and the entry 'nowhere'. Within the first state the blend parameter is reported before the
    // clips.
    EXPECT_EQ(b.host.warnings,
              (std::vector<std::string>{
                  "Walker: animation graph: state 'idle' blends by unknown parameter 'pace'",
                  "Walker: animation graph: no clip 'man/nope'",
                  "Walker: animation graph: no clip 'ghost/walk'",
                  "Walker: animation graph: no clip 'man'",
                  "Walker: animation graph: transition '*' -> 'fly' names a missing state",
                  "Walker: animation graph: transition 'idle' -> 'walk' tests unknown parameter 'tempo'",
                  "Walker: animation graph: transition 'swim' -> 'idle' names a missing state",
              }));
    const AnimGraph& g = *b.p().graph();
    // An entry that names no state falls back to the first one.
    EXPECT_EQ(g.entry, 0u);
    ASSERT_EQ(g.states.size(), 2u);
    EXPECT_FALSE(g.states[0].blend_param);
    // Clips that fail to resolve keep their place, so clip indices still match the points or
    // references in the asset.
    EXPECT_EQ(g.states[0].clips.size(), 2u);
    EXPECT_FALSE(g.states[1].speed_param);
    ASSERT_EQ(g.states[1].clips.size(), 3u);
    EXPECT_EQ(g.states[1].clips[0].source, ClipSource::unresolved);
    EXPECT_EQ(g.states[1].clips[1].source, ClipSource::direct);  // trimmed around the '/'
    EXPECT_EQ(g.states[1].clips[2].source, ClipSource::unresolved);
    // Of three transitions only 'idle' -> 'walk' is left, as the other two name a missing state.
    // It loses its 'tempo' condition but keeps the one on 'speed', which is parameter 0.
    ASSERT_EQ(g.transitions.size(), 1u);
    EXPECT_EQ(g.transitions[0].conditions.size(), 1u);
    EXPECT_EQ(g.transitions[0].conditions[0].param, 0u);
    EXPECT_EQ(g.transitions[0].conditions[0].test, korvale::Test::less);
}

TEST(AnimGraphBind, NamesFindTheFirstOfTwo) {
    Bound b(R"((
        params: [(name: "x", default: 1), (name: "x", default: 2)],
        states: [(name: "a", tag: "first a"), (name: "b"), (name: "a", tag: "second a")],
        transitions: [(from: "b", to: "a"), (from: "a", to: "b")],
        entry: "a",
    ))");
    ASSERT_TRUE(b.player);
    const AnimGraph& g = *b.p().graph();
    EXPECT_EQ(g.entry, 0u);
    EXPECT_EQ(b.p().tag(), "first a");
    EXPECT_EQ(g.transitions[0].target, 0u);
    EXPECT_EQ(g.transitions[1].source, std::optional<std::uint32_t>(0));
    // Setting by name writes only the first match, so the values go from 1, 2 to 5, 2.
    b.p().set_param("x", 5.0f);
    EXPECT_EQ(std::vector<float>(b.p().params().begin(), b.p().params().end()),
              (std::vector<float>{5.0f, 2.0f}));
    EXPECT_EQ(AnimGraph::state_index(g.asset.states, "A"), std::nullopt);
    EXPECT_EQ(AnimGraph::param_index(g.asset.params, "x"), std::optional<std::uint32_t>(0));
}

TEST(AnimGraphBind, ClipsOfAnotherSkeletonGoThroughAJointMap) {
    Bound b(
        R"((states: [(name: "own", motion: Clip("man/walk")), (name: "other", motion: Clip("copy/walk"))]))");
    ASSERT_TRUE(b.player);
    EXPECT_TRUE(b.host.warnings.empty());
    const AnimGraph& g = *b.p().graph();
    EXPECT_EQ(g.states[0].clips[0].source, ClipSource::direct);
    const BoundClip& mapped = g.states[1].clips[0];
    EXPECT_EQ(mapped.source, ClipSource::mapped);
    // Each entry tells whether the joint of "man" has a namesake in "copy", and at which index.
    // "hips" meets "pelvis" and finds none, while "spine" and "head" match at 1 and 2.
    EXPECT_EQ(mapped.map, (JointMap{{false, 0}, {true, 1}, {true, 2}}));

    const Pose rest = Skeleton::rest_pose(b.joints());
    b.p().update(0.5f);
    const Pose own = b.p().evaluate(b.joints());
    // Sampling starts from the rest pose because "walk" has tracks for the root and the spine
    // only; the head has to keep its rest values.
    Pose want = rest;
    b.host.meshes.at("man")->clips[0].sample(0.5f, want);
    EXPECT_EQ(own.joints, want.joints);
    EXPECT_NE(own.joints[0], rest.joints[0]);

    // The checks below hold only if the new state starts at time 0 and nothing of the first
    // state's moved root is mixed in. Both spines are then sampled at 0.5 s and agree.
    b.p().enter_state(1);
    b.p().update(0.5f);
    const Pose other = b.p().evaluate(b.joints());
    EXPECT_EQ(other.joints[0], rest.joints[0]);  // "hips" has no namesake in the copy
    EXPECT_NEAR(glm::dot(other.joints[1].rotation, own.joints[1].rotation), 1.0f, 1e-5f);
}

TEST(AnimGraphBind, ARandomStateWithAnUnresolvedClipShowsTheRestPoseWhenItIsPicked) {
    Bound b(R"((states: [(name: "r", motion: Random(["man/walk", "man/limp"]))]))");
    ASSERT_TRUE(b.player);
    EXPECT_EQ(b.host.warnings, (std::vector<std::string>{"Walker: animation graph: no clip 'man/limp'"}));
    ASSERT_EQ(b.p().graph()->states[0].clips.size(), 2u);
    ASSERT_EQ(b.p().pick(), 1u);  // a first pick never repeats pick 0
    b.p().update(0.5f);
    EXPECT_EQ(b.p().evaluate(b.joints()).joints, Skeleton::rest_pose(b.joints()).joints);
}

TEST(AnimGraphBind, TheSeedIsTheFnv1aHashOfTheClassName) {
    EXPECT_EQ(anim_graph::fnv1a_32(""), 0x811C9DC5u);
    EXPECT_EQ(anim_graph::fnv1a_32("a"), 0xE40C292Cu);
    EXPECT_EQ(anim_graph::fnv1a_32("foobar"), 0xBF9CF968u);
    Bound b("()");
    ASSERT_TRUE(b.player);
    EXPECT_EQ(b.p().seed(), anim_graph::fnv1a_32("Walker"));
    EXPECT_EQ(b.p().counter(), 0u);
}

}  // namespace
}  // namespace korvale
