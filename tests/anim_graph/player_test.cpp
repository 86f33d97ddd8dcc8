/*
 * Checks how an animation player moves through its graph: clip time, hold times, which transition
 * wins, random picks, blend weights, triggers, speed parameters and cross-fades. The tests build
 * small graphs from text with `Bound`, set parameters, step the player with `update` and read its
 * getters. `evaluate` matters beyond its result, as the pose it leaves behind is what a later fade
 * starts from.
 */
#include "tests/anim_graph/fixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace korvale {
namespace {

using testing::Bound;

TEST(AnimGraphPlayer, ALoopingClipSetsAtEndAndKeepsGrowingUntilTheHourWrap) {
    Bound b(R"((states: [(name: "walk", motion: Clip("man/walk"))]))");
    b.p().update(0.9f);
    EXPECT_FALSE(b.p().at_end());
    // The clip lasts 1 s. Going from 0.9 to 1.1 passes its end, and the flag holds for that update
    // alone, while the time isn't taken back to 0.1.
    b.p().update(0.2f);
    EXPECT_TRUE(b.p().at_end());
    EXPECT_FLOAT_EQ(b.p().time(), 1.1f);
    b.p().update(0.1f);
    EXPECT_FALSE(b.p().at_end());

    b.p().update(3599.0f - b.p().time() + 0.95f);  // just below 3600
    EXPECT_LT(b.p().time(), 3600.0f);
    // From about 3599.95 this step passes 3600, and the time comes out near 0.05.
    b.p().update(0.1f);
    EXPECT_GE(b.p().time(), 0.0f);
    EXPECT_LT(b.p().time(), 1.0f);
}

TEST(AnimGraphPlayer, ANonLoopingClipStopsAtItsEnd) {
    Bound b(R"((states: [(name: "fall", motion: Clip("man/walk"), looping: false)]))");
    b.p().update(0.7f);
    EXPECT_FALSE(b.p().at_end());
    // 0.7 + 0.7 would be 1.4, but the time stops at the clip's 1 s and the flag stays set on the
    // further updates.
    for (int i = 0; i < 3; ++i) {
        b.p().update(0.7f);
        EXPECT_TRUE(b.p().at_end());
        EXPECT_EQ(b.p().time(), 1.0f);
    }
}

TEST(AnimGraphPlayer, HoldTimesCountPassingUpdates) {
    struct Case {
        const char* name;
        const char* hold;
        int fires_on;  // the update, counted from 1
    };
    // The update that finds the conditions true starts the timer at 0 without adding its own step.
    // With steps of 0.05 a hold of 0.1 stands at 0, 0.05 and 0.1, so it fires on the third; a hold
    // of 0 is over at once.
    const Case cases[] = {{"no hold", "(0, 0)", 1}, {"a tenth of a second", "(0.1, 0.1)", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bound b(std::string(R"((params: [(name: "go")], states: [(name: "a"), (name: "b")],
            transitions: [(from: "a", to: "b", conditions: [(param: "go", test: IsTrue)], hold: )") +
                c.hold + ")])");
        b.p().update(0.05f);  // the conditions fail: nothing starts
        EXPECT_FALSE(b.p().timers()[0].started);
        b.p().set_bool("go", true);
        int fired = 0;
        for (int i = 1; i <= 5 && fired == 0; ++i) {
            b.p().update(0.05f);
            if (b.p().state() == 1) fired = i;
        }
        EXPECT_EQ(fired, c.fires_on);
    }
}

TEST(AnimGraphPlayer, TheFirstFiringTransitionWinsAndTheOthersStillTick) {
    Bound b(R"((states: [(name: "a"), (name: "b"), (name: "c")],
        transitions: [(from: "*", to: "c"), (from: "a", to: "b"), (from: "a", to: "c")]))");
    // None of the three has conditions or a hold, so all could fire in this one update. The
    // any-state one is first in the text and still loses to "a" to "b".
    b.p().update(0.1f);
    EXPECT_EQ(b.p().state(), 1u);    // own transitions come before any-state ones
    EXPECT_EQ(b.p().counter(), 3u);  // every candidate drew its hold time
}

TEST(AnimGraphPlayer, AnyStateNeverEntersTheCurrentStateButASelfTransitionReEnters) {
    // Time keeps running and nothing is drawn: the transition isn't even a candidate while its
    // target is the current state.
    Bound any(R"((states: [(name: "a")], transitions: [(from: "*", to: "a")]))");
    any.p().update(0.3f);
    EXPECT_FLOAT_EQ(any.p().time(), 0.3f);
    EXPECT_EQ(any.p().counter(), 0u);

    Bound self(R"((states: [(name: "r", motion: Random(["man/walk", "man/run"]))],
        transitions: [(from: "r", to: "r", blend: 0)]))");
    // The starting pick goes in first, so six updates make seven entries. With two clips and no
    // repeat, each re-entry must switch to the other one.
    std::vector<std::uint32_t> picks{self.p().pick()};
    for (int i = 0; i < 6; ++i) {
        self.p().update(0.3f);
        EXPECT_EQ(self.p().time(), 0.0f);
        picks.push_back(self.p().pick());
    }
    EXPECT_EQ(picks, (std::vector<std::uint32_t>{1, 0, 1, 0, 1, 0, 1}));
}

TEST(AnimGraphPlayer, ARandomStateEnteredFromAnotherPlaysItsSecondClip) {
    for (std::uint32_t seed = 0; seed < 50; ++seed) {
        SCOPED_TRACE(seed);
        Bound b(R"((params: [(name: "x")], states: [(name: "c", motion: Clip("man/run")),
            (name: "b", motion: Blend(param: "x", points: [(clip: "man/run")])),
            (name: "r", motion: Random(["man/walk", "man/run"])), (name: "one", motion: Random(["man/run"]))]))");
        AnimGraphPlayer p(b.p().graph(), seed);
        // The player comes from a state with pick 0. A draw that leaves out the pick held before
        // has only 1 left among two clips, so the seed makes no difference.
        p.enter_state(2);
        EXPECT_EQ(p.pick(), 1u);
        p.enter_state(1);
        EXPECT_EQ(p.pick(), 0u);
        p.enter_state(2);
        EXPECT_EQ(p.pick(), 1u);
        p.enter_state(3);
        EXPECT_EQ(p.pick(), 0u);
    }
}

TEST(AnimGraphPlayer, BlendWeightsFollowTheParameterInEitherFileOrder) {
    struct Case {
        const char* name;
        float b;
        std::vector<float> weights;  // for the points (0, 4) in file order
    };
    const Case cases[] = {
        {"between", 1.0f, {0.75f, 0.25f}}, {"at the first", 0.0f, {1.0f, 0.0f}},
        {"below", -3.0f, {1.0f, 0.0f}},    {"at the last", 4.0f, {0.0f, 1.0f}},
        {"above", 9.0f, {0.0f, 1.0f}},     {"not a number", NAN, {0.0f, 0.0f}},
    };
    Bound b(R"((params: [(name: "x")], states: [
        (name: "up", motion: Blend(param: "x", points: [(value: 0, clip: "man/walk"), (value: 4, clip: "man/run")])),
        (name: "down", motion: Blend(param: "x", points: [(value: 4, clip: "man/run"), (value: 0, clip: "man/walk")])),
        (name: "nan", motion: Blend(param: "x", points: [(value: NaN), (value: 0), (value: -NaN), (value: 4)])),
        (name: "unbound", motion: Blend(param: "y", points: [(value: -1), (value: 1)])),
        (name: "single", motion: Blend(param: "x", points: [(value: 3)]))]))");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        b.p().set_param("x", c.b);
        // Weights come back in file order, not sorted by value. At x = 1 between 0 and 4 the point
        // at 4 gets 1/4 = 0.25 and the one at 0 gets 0.75; past either end the nearest point has
        // it all, and NaN gives neither any.
        EXPECT_EQ(b.p().clip_weights(0), c.weights);
        EXPECT_EQ(b.p().clip_weights(1), (std::vector<float>{c.weights[1], c.weights[0]}));
    }
    // NaN points sort to the ends by their sign, so the finite ones bracket as usual.
    b.p().set_param("x", 1.0f);
    // The sorted order is -NaN, 0, 4, NaN, so x = 1 falls between the second and fourth points of
    // the file.
    EXPECT_EQ(b.p().clip_weights(2), (std::vector<float>{0.0f, 0.75f, 0.0f, 0.25f}));
    EXPECT_EQ(b.p().clip_weights(3), (std::vector<float>{0.5f, 0.5f}));  // unbound reads 0
    b.p().set_param("x", NAN);
    EXPECT_EQ(b.p().clip_weights(4), (std::vector<float>{1.0f}));  // a single point always has it all
}

TEST(AnimGraphPlayer, ATriggerIsSeenByOneUpdate) {
    Bound b(R"((params: [(name: "jump", kind: Trigger, default: 1)], states: [(name: "a"), (name: "b")],
        transitions: [(from: "a", to: "b", conditions: [(param: "jump", test: IsTrue)]),
                      (from: "b", to: "a", conditions: [(param: "jump", test: IsTrue)])]))");
    EXPECT_EQ(b.p().params()[0], 0.0f);  // a trigger starts at 0 whatever its default
    b.p().set_param("jump", 1.0f);
    b.p().update(0.1f);
    EXPECT_EQ(b.p().state(), 1u);
    EXPECT_EQ(b.p().params()[0], 0.0f);
    // If the trigger were still set, "b" to "a" would fire here. The update that saw it has
    // already cleared it.
    b.p().update(0.1f);
    EXPECT_EQ(b.p().state(), 1u);
}

TEST(AnimGraphPlayer, ASpeedParameterOfZeroFreezesClipTimeAndBlendPhase) {
    Bound b(R"((params: [(name: "rate")], states: [
        (name: "c", motion: Clip("man/walk"), speed_param: "rate"),
        (name: "b", motion: Blend(param: "rate", points: [(clip: "man/walk", sync: true)]), speed_param: "rate")]))");
    b.p().update(0.4f);
    EXPECT_EQ(b.p().time(), 0.0f);
    b.p().enter_state(1);
    b.p().update(0.4f);
    EXPECT_EQ(b.p().phase(), 0.0f);
    // In a blend state the speed scales the phase and not the time: here 0.4 s pass at phase 0,
    // and later 0.2 s at rate 2 move the phase by 0.4.
    EXPECT_FLOAT_EQ(b.p().time(), 0.4f);
    b.p().set_param("rate", 2.0f);
    b.p().update(0.2f);
    EXPECT_FLOAT_EQ(b.p().phase(), 0.4f);
}

TEST(AnimGraphPlayer, CrossFadesStartOnlyFromAnEvaluatedPose) {
    const char* text = R"((params: [(name: "go")], states: [(name: "a", motion: Clip("man/walk")),
        (name: "b", motion: Clip("man/run"))],
        transitions: [(from: "a", to: "b", conditions: [(param: "go", test: IsTrue)], blend: 0.2)]))";
    // This player was never evaluated, so the transition still fires but there's no pose to fade
    // from.
    Bound fresh(text);
    fresh.p().set_bool("go", true);
    fresh.p().update(0.1f);
    EXPECT_EQ(fresh.p().state(), 1u);
    EXPECT_FALSE(fresh.p().previous());

    Bound b(text);
    b.p().update(0.5f);
    const Pose before = b.p().evaluate(b.joints());
    b.p().set_bool("go", true);
    // The update that fires leaves the fade its whole 0.2 s and the new state's time at 0. The
    // next two steps of 0.1 use the fade up, with the halfway point between them.
    b.p().update(0.1f);
    ASSERT_TRUE(b.p().previous());
    EXPECT_EQ(b.p().previous()->remaining, 0.2f);
    EXPECT_TRUE(
        testing::poses_near(b.p().evaluate(b.joints()), before));  // the fade starts at the frozen pose
    b.p().update(0.1f);
    const Pose half = b.p().evaluate(b.joints());
    EXPECT_FALSE(testing::poses_near(half, before));
    b.p().update(0.1f);
    EXPECT_FALSE(b.p().previous());
    Pose live = Skeleton::rest_pose(b.joints());
    // The new state's clip at 0.2 s, the two steps since it was entered, with nothing of the old
    // pose mixed in.
    b.host.meshes.at("man")->clips[1].sample(0.2f, live);
    EXPECT_TRUE(testing::poses_near(b.p().evaluate(b.joints()), live));
}

TEST(AnimGraphPlayer, AnUnresolvedClipEndsAtOnceOnlyWhenNotLooping) {
    Bound b(R"((states: [(name: "stuck", motion: Clip(""), looping: false), (name: "loop"), (name: "next")],
        transitions: [(from: "stuck", to: "next", at_end: true), (from: "loop", to: "next", at_end: true)]))");
    EXPECT_EQ(b.p().state_duration(), 0.0f);
    b.p().update(0.01f);
    EXPECT_EQ(b.p().state(), 2u);
    b.p().enter_state(1);
    // 2.5 s in all: a looping state with no clip never reaches an end, so the `at_end` transition
    // doesn't fire.
    for (int i = 0; i < 5; ++i) b.p().update(0.5f);
    EXPECT_EQ(b.p().state(), 1u);
    EXPECT_FALSE(b.p().at_end());
}

TEST(AnimGraphPlayer, TheOwnerMovesThePlayerWithItsOwnFade) {
    Bound b(R"((states: [(name: "a", tag: "sitting"), (name: "b", tag: "prop")]))");
    EXPECT_EQ(b.p().tag(), "sitting");
    // Both are refused: state 0 is the current one, and 2 is past the last.
    EXPECT_FALSE(b.p().move_to_state(0, 0.2f));
    EXPECT_FALSE(b.p().move_to_state(2, 0.2f));
    EXPECT_TRUE(b.p().move_to_state(1, 0.2f));
    EXPECT_FALSE(b.p().previous());  // nothing was evaluated yet
    (void)b.p().evaluate(b.joints());
    EXPECT_TRUE(b.p().move_to_state(0, 0.2f));
    ASSERT_TRUE(b.p().previous());
    EXPECT_EQ(b.p().previous()->total, 0.2f);
    EXPECT_EQ(b.p().tag(), "sitting");
}

TEST(AnimGraphPlayer, TheRandomSequenceIsTheCounterHash) {
    // x = counter x 0x9E3779B9 ^ seed, then the 32-bit finaliser; the low 24 bits over 2^24.
    const auto reference = [](std::uint32_t seed, std::uint32_t counter) {
        std::uint32_t x = (counter * 0x9E3779B9u) ^ seed;
        x = (x ^ (x >> 16)) * 0x85EBCA6Bu;
        x = (x ^ (x >> 13)) * 0xC2B2AE35u;
        x ^= x >> 16;
        return static_cast<double>(x & 0xFFFFFF) / 16777216.0;
    };
    Bound b("()");
    AnimGraphPlayer p(b.p().graph(), 0x12345678u);
    // The first draw hashes counter 1, so the counter goes up before the hash, not after. The
    // results are whole multiples of 1/2^24 below 1, which float and double both hold exactly, so
    // EXPECT_EQ can be used.
    for (std::uint32_t i = 1; i <= 4; ++i) EXPECT_EQ(p.next_random(), reference(0x12345678u, i));
    EXPECT_EQ(p.counter(), 4u);
    // counter 1, seed 0: 0x9E3779B9 through the finaliser.
    AnimGraphPlayer zero(b.p().graph(), 0);
    EXPECT_EQ(zero.next_random(), reference(0, 1));
}

}  // namespace
}  // namespace korvale
