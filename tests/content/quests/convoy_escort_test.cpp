/*
 * Drives the convoy escort script step by step in a scene that plays the host, and checks the
 * goals, marks, texts and requests that a step leaves behind. A test places riders and vehicles,
 * moves the tanker, steps, then reads the script's own state, the last step's context or the
 * progress kept on a rider. An escort starts when the tanker has been seen resting in the yard and
 * is then seen away from it, which is what set_out() plays out. Moving the tanker carries the
 * other convoy vehicles along but not the riders, so the tests place those by hand.
 */
#include "content/Code/Quests/ConvoyEscort.h"

#include "tests/content/quests/escort_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvale {
namespace {

using content::escort::clock_text;
using content::escort::set_goal;
using escort_test::EscortScene;
using escort_test::Rider;
using escort_test::field;
using escort_test::yard;

// Flattens the marks to text such as "Convoy_Tanker: Protect the truck (main)", so that one vector
// comparison checks their number, order, wording and flag together.
std::vector<std::string> labels(const QuestPlayerView& p) {
    std::vector<std::string> out;
    for (const PlacedMark& m : p.marks) out.push_back(m.object + ": " + m.label + (m.flag ? " (main)" : ""));
    return out;
}

// Builds the whole map with the bonus goal "raiders" included, so comparing against it also fails
// on a missing or an extra goal.
std::map<std::string, std::uint32_t> goals(std::uint32_t set_out, std::uint32_t arrive, std::uint32_t fill,
                                           std::uint32_t home, std::uint32_t raiders) {
    return {{"set_out", set_out}, {"arrive", arrive}, {"fill", fill}, {"home", home}, {"raiders", raiders}};
}

TEST(ConvoyEscortQuest, RegistersItsFieldsOnceAndRefusesASecond) {
    // A null result has to stop the test here, because the next lines read through the pointer.
    const RegisteredQuest* quest = code::find_quest("ConvoyEscort");
    ASSERT_NE(quest, nullptr);
    EXPECT_EQ(quest->source, "Code/Quests/ConvoyEscort");
    const QuestDef& def = quest->def;
    EXPECT_EQ(def.name, "ConvoyEscort");
    EXPECT_EQ(def.title, "Riding shotgun");
    EXPECT_TRUE(def.journal.starts_with("The dispatcher at the loading yard is a gunner short."));
    EXPECT_TRUE(def.journal.ends_with("The dispatcher pays when the truck is back in the yard."));
    EXPECT_TRUE(def.offer.starts_with("You can shoot? Good. My rear gunner walked out on me this morning,"));
    EXPECT_TRUE(def.offer.ends_with("filled and back in one piece. Then come and see me."));
    EXPECT_EQ(def.hand_in_text,
              "Back, and full, and not burning. That's all I ask. Here's your pay. Come by the yard tomorrow, they "
              "always need someone.");
    EXPECT_EQ(def.giver, "Yard_Dispatcher");
    EXPECT_EQ(quest->hand_in_object(), "Yard_Dispatcher");
    EXPECT_TRUE(def.prerequisites.empty());
    EXPECT_TRUE(def.needed_items.empty());
    struct Goal {
        std::string_view name, text;
        std::uint64_t count;
    };
    // Compared index by index below, so the order of the goals is part of what is checked.
    const Goal want[] = {
        {"set_out", "Man the rear buggy's gun, or bring your own vehicle, as the convoy sets out", 1},
        {"arrive", "See the fuel truck through to the oil field", 1},
        {"fill", "Guard the oil station while the truck fills up", 1},
        {"home", "Bring the full truck back to the town's yard", 1},
    };
    // The loop indexes want by the registered count, so a different size must end the test before
    // it reads past the array.
    ASSERT_EQ(def.goals.size(), std::size(want));
    for (std::size_t i = 0; i < def.goals.size(); ++i) {
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(def.goals[i].name, want[i].name);
        EXPECT_EQ(def.goals[i].text, want[i].text);
        EXPECT_EQ(def.goals[i].count, want[i].count);
    }
    EXPECT_EQ(def.lost_if, "The fuel truck is blown up, or you let the convoy go on without you");
    ASSERT_EQ(def.reward_items.size(), 1u);
    EXPECT_EQ(def.reward_items[0].item, "Ammo9mm");
    EXPECT_EQ(def.reward_items[0].count, 64u);
    EXPECT_EQ(def.money, 60.0f);
    EXPECT_EQ(def.experience, 100u);
    EXPECT_EQ(def.classes, (std::vector<std::string_view>{"RaiderBuggy", "Raider", "RaiderGunner"}));
    EXPECT_EQ(def.bonus_name, "raiders");
    EXPECT_EQ(def.bonus_text, "Wreck all the raiders");
    // Nine is the total for a single member: three waves of three raiders. Larger groups get their
    // own need in their progress.
    EXPECT_EQ(def.bonus_count, 9u);
    ASSERT_EQ(def.bonus_reward_items.size(), 1u);
    EXPECT_EQ(def.bonus_reward_items[0].item, "MedRoll");
    EXPECT_EQ(def.bonus_reward_items[0].count, 2u);
    EXPECT_EQ(def.bonus_money, 40.0f);
    EXPECT_EQ(def.bonus_experience, 50u);
    EXPECT_EQ(def.required_experience, 0u);
    EXPECT_EQ(def.repeat, 2);
    ASSERT_NE(quest->factory, nullptr);
    EXPECT_NE(quest->factory(), nullptr);

    // A registry of its own keeps the double registration away from the one find_quest() reads.
    // The second call leaves the first quest in place and adds a single message.
    CodeRegistry registry;
    registry.set_source("Code/Quests/ConvoyEscort");
    content::register_quests_convoy_escort(registry);
    content::register_quests_convoy_escort(registry);
    EXPECT_EQ(registry.quests().size(), 1u);
    EXPECT_EQ(registry.messages(),
              (std::vector<std::string>{"Code/Quests/ConvoyEscort: a quest called 'ConvoyEscort' is already registered"}));
}

TEST(ConvoyEscortQuest, ClockTextsRoundUpAndNeverGoBelowZero) {
    struct Case {
        float seconds;
        const char* text;
    };
    // The seconds are rounded up before they are split into minutes: 119.2 becomes 120 and reads
    // 2:00, 600.5 becomes 601 and reads 10:01. Negative and NaN inputs both give 0:00.
    const Case cases[] = {{65.0f, "1:05"}, {59.0f, "0:59"}, {120.0f, "2:00"}, {119.2f, "2:00"},
                          {0.0f, "0:00"},  {-3.0f, "0:00"}, {std::nanf(""), "0:00"}, {600.5f, "10:01"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(clock_text(c.seconds), c.text);
    }
}

TEST(ConvoyEscortQuest, GoalsAreCappedAtWhatThePlayerNeedsAndUnknownOnesAreReported) {
    const RegisteredQuest quest = content::escort::registration();
    struct Case {
        const char* name;
        const char* goal;
        std::uint32_t value;
        std::map<std::string, std::uint32_t> needs;
        std::optional<std::uint32_t> result;  // none: the goal is left alone
        const char* error;
    };
    // The cap is the player's own need where there is one, otherwise the registered count. A value
    // of 12 becomes 9 with no need set, stays 12 under a need of 24 and becomes 3 under a need of
    // 3.
    const Case cases[] = {
        {"a goal needing one", "home", 5, {}, 1, ""},
        {"the bonus goal at its registered count", "raiders", 12, {}, 9, ""},
        {"the bonus goal at the player's own need", "raiders", 12, {{"raiders", 24}}, 12, ""},
        {"a need below the value", "raiders", 12, {{"raiders", 3}}, 3, ""},
        {"zero", "fill", 0, {}, 0, ""},
        {"unknown", "bogus", 1, {}, std::nullopt, "quest ConvoyEscort: it has no goal 'bogus'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuestPlayerView p{.name = "ann", .quest = &quest};
        p.progress.needs = c.needs;
        // Capturing has to begin before the call. The cases with an empty error also check that a
        // known goal prints nothing.
        testing::internal::CaptureStderr();
        set_goal(p, c.goal, c.value);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.error);
        if (c.result) {
            EXPECT_EQ(p.progress.goals.at(c.goal), *c.result);
        } else {
            // A refused goal must not leave an entry behind, not even one with the value zero.
            EXPECT_TRUE(p.progress.goals.empty());
        }
    }
}

TEST(ConvoyEscortQuest, TheYardCountdownRunsWhileTheTankerStandsAndStopsAtZero) {
    EscortScene s;
    s.rider("ann", yard);
    // Looks the view up again on each call, since every step replaces the context it lives in.
    const auto count = [&] { return s.seen("ann").progress.note_text; };
    s.step();
    EXPECT_EQ(count(), "THE CONVOY LEAVES IN 2:00");
    EXPECT_EQ(s.seen("ann").progress.goals, goals(0, 0, 0, 0, 0));
    // The scene holds no rear buggy here; the mark names it all the same.
    EXPECT_EQ(labels(s.seen("ann")), std::vector<std::string>{"Convoy_Rear: Man the gun"});
    // Eleven steps make 1.1 s, which leaves 118.9 s on the clock, and rounding up shows that as
    // 1:59.
    s.steps(10);
    EXPECT_EQ(count(), "THE CONVOY LEAVES IN 1:59");
    s.steps(1199);  // 121 s in all, so the sum's rounding can't leave a second on the clock
    EXPECT_EQ(count(), "THE CONVOY LEAVES IN 0:00");
    // Ten more seconds neither clear the text nor take it below zero.
    s.steps(100);
    EXPECT_EQ(count(), "THE CONVOY LEAVES IN 0:00");

    // Moving, even inside the yard, there is no countdown, and it starts over once the tanker stands.
    s.tanker().motion.speed = 0.5f;
    s.step();
    EXPECT_EQ(count(), "");
    // The size of the speed decides, not its sign: 0.5 counts as moving, while -0.4 still counts
    // as standing. The clock is back at 2:00 because the moving step dropped the earlier count.
    s.tanker().motion.speed = -0.4f;
    s.step();
    EXPECT_EQ(count(), "THE CONVOY LEAVES IN 2:00");

    // Beyond 30 m of the yard point it does not count either.
    s.tanker().motion.speed = 0.0f;
    s.tanker().motion.position = yard + Vec3(0.0f, 0.0f, 31.0f);
    s.step();
    EXPECT_EQ(count(), "");

    // A player at the rear buggy's gun: the tanker's mark says the convoy sets out soon.
    s.tanker().motion.position = yard;
    // Once the player has the gun there is no need to point at the rear buggy, so the mark moves
    // to the tanker.
    s.riders[0].seat = std::pair{"Convoy_Rear", "gunner"};
    s.step();
    EXPECT_EQ(labels(s.seen("ann")), std::vector<std::string>{"Convoy_Tanker: Setting out soon (main)"});
}

TEST(ConvoyEscortQuest, TheEscortStartsWithThePlayersNearTheTankerAsItLeaves) {
    EscortScene s;
    s.convoy();
    s.rider("ann", yard);
    // Bob will be about 54 m from the tanker, close enough to join, so it is his finished stage
    // that keeps him out.
    s.rider("bob", yard + Vec3(0.0f, 0.0f, 20.0f)).progress.stage = Progress::Stage::done;
    s.rider("cat", yard + Vec3(-50.0f - 131.0f, 0.0f, 0.0f));  // 131 m from where the tanker will be
    // Dan stands exactly where ann does, so being down is the one thing that excludes him.
    s.rider("dan", yard).down = true;
    s.set_out();

    // The starting step still shows the idle goals and the convoy leaving.
    ASSERT_TRUE(s.script.members().has_value());
    ASSERT_EQ(s.script.members()->size(), 1u);
    EXPECT_EQ(s.script.members()->front().name, "ann");
    for (const char* name : {"ann", "cat", "dan"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(s.seen(name).progress.goals, goals(0, 0, 0, 0, 0));
        EXPECT_EQ(labels(s.seen(name)), std::vector<std::string>{"Convoy_Tanker: The convoy, on its way back (main)"});
    }
    EXPECT_TRUE(s.seen("bob").marks.empty());  // done: left alone

    // The step after the start is the first to show a member the escort's goals and marks, and it
    // writes the raiders needed into the member's progress.
    s.riders[0].position = s.tanker().motion.position;
    s.step();
    EXPECT_EQ(s.seen("ann").progress.goals, goals(1, 0, 0, 0, 0));
    EXPECT_EQ(s.seen("ann").progress.needs.at("raiders"), 9u);
    EXPECT_EQ(labels(s.seen("ann")), std::vector<std::string>{"Convoy_Tanker: Protect the truck (main)"});
    // Cat still has the quest but is no member: the goal stays at zero, the mark merely reports
    // the convoy, and the departure does not lose the quest.
    EXPECT_EQ(s.seen("cat").progress.goals.at("set_out"), 0u);
    EXPECT_EQ(labels(s.seen("cat")), std::vector<std::string>{"Convoy_Tanker: The convoy, under way (main)"});
    EXPECT_EQ(s.seen("cat").progress.stage, Progress::Stage::going);

    // A tanker already out when the quest is first needed starts nothing.
    EscortScene late;
    late.rider("ann", yard);
    late.move_tanker(yard + Vec3(-60.0f, 0.0f, 0.0f));
    late.steps(3);
    EXPECT_FALSE(late.script.members().has_value());
}

TEST(ConvoyEscortQuest, RaidersPerWaveGrowWithTheMembers) {
    struct Case {
        int members;
        std::uint32_t per_wave;
        std::uint32_t needs;
    };
    // One member brings 3 raiders a wave and six bring 8, but twelve bring 10, not 14, so the size
    // levels off. The need is three times the wave: 3 * 8 = 24.
    for (const Case c : {Case{1, 3, 9}, Case{6, 8, 24}, Case{12, 10, 30}}) {
        SCOPED_TRACE(c.members);
        EscortScene s;
        s.convoy();
        // The riders all stand 50 m from where the tanker will be on the starting step, near
        // enough to join.
        for (int i = 0; i < c.members; ++i) s.rider("p" + std::to_string(i), yard);
        s.set_out();
        // The need reaches a player's progress one step after the start, so set_out() alone is not
        // enough.
        s.step();
        EXPECT_EQ(s.script.per_wave(), c.per_wave);
        EXPECT_EQ(s.seen("p0").progress.needs.at("raiders"), c.needs);
    }
}

TEST(ConvoyEscortQuest, AMemberLeftBehindIsWarnedThenLoses) {
    EscortScene s;
    s.convoy();
    s.rider("ann", yard);
    s.set_out();
    s.dt = 0.5f;  // exact halves keep the count free of rounding
    Rider& ann = s.riders[0];
    ann.position = s.tanker().motion.position + Vec3(0.0f, 0.0f, 200.0f);  // 150 m and more from each vehicle
    std::vector<std::string> warns;
    // Nineteen steps use 9.5 s of the 10 s allowed, so the player is still in the quest when the
    // loop ends.
    for (int i = 0; i < 19; ++i) {
        s.step();
        warns.push_back(s.seen("ann").progress.status_text);
    }
    // 0.5 s steps: 9.5 s left shows 10, 9.0 shows 9, ... 0.5 shows 1.
    std::vector<std::string> want;
    for (int i = 1; i <= 19; ++i) want.push_back("Back to the convoy! " + std::to_string(int(std::ceil(10.0 - 0.5 * i))));
    EXPECT_EQ(warns, want);
    EXPECT_EQ(ann.progress.stage, Progress::Stage::going);

    // Back within 150 m of the rear buggy the count starts over.
    ann.position = s.find("Convoy_Rear")->motion.position + Vec3(0.0f, 0.0f, 149.0f);
    s.step();
    EXPECT_EQ(s.seen("ann").progress.status_text, "");
    // This puts the player 209 m from the rear buggy. A fresh count begins at 9.5 s, shown as 10,
    // and the 19 steps after it use up the rest.
    ann.position.z += 60.0f;
    s.step();
    EXPECT_EQ(s.seen("ann").progress.status_text, "Back to the convoy! 10");
    s.steps(19);
    EXPECT_EQ(ann.progress.stage, Progress::Stage::lost);
    EXPECT_EQ(ann.progress.why, "The convoy went on without you");
}

TEST(ConvoyEscortQuest, AMemberOutOfAWreckedRearBuggyIsFetchedByTheLead) {
    EscortScene s;
    Rider& ann = s.rear_gunner("ann");
    s.set_out();
    // Riders are not carried by move_tanker(), not even seated ones, so the gunner has to be put
    // back beside the buggy.
    ann.position = s.find("Convoy_Rear")->motion.position;
    s.step();
    EXPECT_EQ(s.script.members()->front().vehicle, "Convoy_Rear");

    s.wreck("Convoy_Rear");
    // The scene does not empty the seats of a wreck, so the test takes the player out itself.
    ann.seat.reset();
    ann.position += Vec3(0.0f, 0.0f, 3.0f);
    s.step();
    // The script asks for the wrecked buggy's driver to be put down. The scene applies that after
    // the step and reports him as downed in the next one.
    EXPECT_EQ(s.last.breaks, std::vector<std::string>{"Convoy_Rear_Driver"});
    EXPECT_EQ(s.value("Convoy_Lead.fetch"), 1.0f);
    EXPECT_EQ(s.value("Convoy_Lead.fetch_x"), ann.position.x);
    EXPECT_EQ(s.value("Convoy_Lead.fetch_z"), ann.position.z);
    EXPECT_EQ(s.script.members()->front().fetcher, "Convoy_Lead");

    // The convoy drives on; the values follow the player, the driver is not broken again, and the
    // player is never counted away while fetched.
    s.move_tanker(s.tanker().motion.position + Vec3(-400.0f, 0.0f, 0.0f));
    // 200 steps of 0.1 s are 20 s, twice what a member left behind is allowed, and the convoy is
    // hundreds of metres off. The away count staying at zero shows that being fetched suspends it.
    for (int i = 0; i < 200; ++i) {
        ann.position.x -= 0.5f;
        s.step();
        ASSERT_TRUE(s.last.breaks.empty());
        ASSERT_EQ(s.value("Convoy_Lead.fetch_x"), ann.position.x);
        ASSERT_EQ(s.script.members()->front().away, 0.0f);
        ASSERT_EQ(s.seen("ann").progress.status_text, "");
    }

    // Aboard the lead, nobody is fetching any more.
    ann.seat = std::pair{"Convoy_Lead", "gunner"};
    s.step();
    // Comparing the whole list shows that the lead is released with a single value and that no
    // further target position is sent.
    EXPECT_EQ(s.last.values, (std::vector<std::pair<std::string, float>>{{"Convoy_Lead.fetch", 0.0f}}));
    EXPECT_FALSE(s.script.members()->front().fetcher.has_value());
}

TEST(ConvoyEscortQuest, AWreckedTankerLosesTheQuestForEveryMemberAndEndsTheEscort) {
    EscortScene s;
    Rider& ann = s.rear_gunner("ann");
    s.rider("bob", yard);
    s.set_out();
    // Cal joins the scene after the starting step, so he is on the quest without being a member.
    s.rider("cal", yard);  // took the quest after the convoy left
    s.step();
    s.wreck("Convoy_Rear");
    ann.seat.reset();
    s.step();
    // The lead has to be fetching at this point, or the release checked below would prove nothing.
    ASSERT_EQ(s.value("Convoy_Lead.fetch"), 1.0f);

    s.wreck("Convoy_Tanker");
    s.step();
    for (const char* name : {"ann", "bob"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(s.rider_named(name).progress.stage, Progress::Stage::lost);
        EXPECT_EQ(s.rider_named(name).progress.why, "The fuel truck was blown up");
    }
    // value() returns the last entry of that name, so a 1 written earlier in the same step would
    // not count. What matters is that the step ends with the lead released.
    EXPECT_EQ(s.value("Convoy_Lead.fetch"), 0.0f);  // the last word on it
    EXPECT_FALSE(s.script.members().has_value());
    // The lost riders are left out of this context, so it shows what a player who was no member
    // sees afterwards.
    s.step();
    EXPECT_EQ(labels(s.seen("cal")), std::vector<std::string>{"Convoy_Tanker: The convoy, on its way back (main)"});
    EXPECT_EQ(s.rider_named("cal").progress.stage, Progress::Stage::going);
}

// Runs an escort of one member through to the yard: out, at the field, filling, home.
void drive_home(EscortScene& s) {
    // The jumps skip the riverbed and the filling time is far too short for the station wave, so
    // this drive brings no raiders of its own. Standing 10 m from the field point makes it stage
    // 1.
    s.move_tanker(field + Vec3(0.0f, 0.0f, 10.0f), 0.0f);
    s.riders[0].position = s.tanker().motion.position;
    s.step();
    EXPECT_EQ(s.script.stage(), 1);
    // The stage follows the tanker: moving 50 m from the field point is the way home, however
    // little time was spent filling.
    s.move_tanker(field + Vec3(50.0f, 0.0f, 0.0f));
    s.riders[0].position = s.tanker().motion.position;
    s.step();
    EXPECT_EQ(s.script.stage(), 2);
    // No step is taken here. The caller takes it, and so can add raiders first or look at the very
    // step that ends the escort.
    s.move_tanker(yard + Vec3(0.0f, 0.0f, 10.0f), 0.0f);
    s.riders[0].position = s.tanker().motion.position;
}

TEST(ConvoyEscortQuest, BackAtTheYardWithNoRaiderAliveTheGoalsAreMetAndTheEscortEnds) {
    EscortScene s;
    s.convoy();
    s.rider("ann", yard);
    s.set_out();
    drive_home(s);
    // With no raider alive, this one step meets the last goal, clears the marks and ends the
    // escort.
    s.step();
    EXPECT_EQ(s.seen("ann").progress.goals, goals(1, 1, 1, 1, 0));
    EXPECT_TRUE(s.seen("ann").marks.empty());
    EXPECT_FALSE(s.script.members().has_value());
}

// The tanker is held from the step the escort starts to the step it ends, however it ends, so that the
// world's restock leaves the convoy on the road; the value is set only when it changes.
TEST(ConvoyEscortQuest, TheTankerIsHeldWhileTheEscortRuns) {
    struct Case {
        const char* what;
        void (*end)(EscortScene&);
    };
    // Each ending finishes on the very step or stop that must release the tanker, because the
    // value is looked for in the last context alone.
    const std::vector<Case> cases = {
        {"the tanker wrecked", [](EscortScene& s) { s.wreck("Convoy_Tanker"); s.step(); }},
        {"back at the yard", [](EscortScene& s) { drive_home(s); s.step(); }},
        {"nobody on the quest", [](EscortScene& s) { (void)s.stop(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EscortScene s;
        s.convoy();
        s.rider("ann", yard);
        // The two halves of set_out() are written out here so that the idle step between them can
        // be checked.
        s.tanker().motion.speed = 0.0f;
        s.step();
        EXPECT_FALSE(s.value("Convoy_Tanker.held").has_value());  // idle: nothing to hold
        s.move_tanker(yard + Vec3(-50.0f, 0.0f, 0.0f));
        s.step();
        ASSERT_TRUE(s.script.members().has_value());
        EXPECT_EQ(s.value("Convoy_Tanker.held"), 1.0f);
        s.step();
        // Nothing is written while the hold stays as it is, so an absent value means unchanged,
        // not released.
        EXPECT_FALSE(s.value("Convoy_Tanker.held").has_value());
        c.end(s);
        EXPECT_FALSE(s.script.members().has_value());
        EXPECT_EQ(s.value("Convoy_Tanker.held"), 0.0f);
        s.step();
        EXPECT_FALSE(s.value("Convoy_Tanker.held").has_value());
    }
}

TEST(ConvoyEscortQuest, StageThreeWaitsForTheRaidersItSpawnedInTheYard) {
    EscortScene s;
    s.convoy();
    s.rider("ann", yard);
    s.set_out();
    // Past the riverbed: the first wave comes.
    s.move_tanker(Vec3(-430.0f, 0.0f, 30.0f));
    s.riders[0].position = s.tanker().motion.position;
    s.step();
    ASSERT_EQ(s.script.waves(), 1u);
    drive_home(s);
    // Raider_2 is set down at the yard point and Raider_3 stays by the riverbed. With Raider_1
    // wrecked, the two living buggies keep their marks, while the tanker no longer has one.
    s.find("Raider_2")->motion.position = yard;
    s.wreck("Raider_1");
    s.step();
    EXPECT_TRUE(s.script.members().has_value());
    // The goals are already met while the escort still waits, and the wrecked buggy counts towards
    // the bonus.
    EXPECT_EQ(s.seen("ann").progress.goals, goals(1, 1, 1, 1, 1));
    EXPECT_EQ(labels(s.seen("ann")), (std::vector<std::string>{"Raider_2: Raider", "Raider_3: Raider"}));
    // Out of the yard's 42 m circle the escort ends though raiders live.
    s.move_tanker(yard + Vec3(43.0f, 0.0f, 0.0f));
    s.step();
    EXPECT_FALSE(s.script.members().has_value());
}

TEST(ConvoyEscortQuest, StopAnswersWhetherRaidersAreLeft) {
    EscortScene s;
    s.convoy();
    s.rider("ann", yard);
    // With no escort running and no raider about, there is nothing left to do.
    EXPECT_TRUE(s.stop());

    s.set_out();
    s.step();
    // No wave spawned this gunner; the name alone makes it one of the raiders that stop() looks
    // for.
    s.object("Raider_4_Gunner", "Raider", yard + Vec3(0.0f, 0.0f, 100.0f));
    EXPECT_FALSE(s.stop());  // the player's actor is 100 m from it
    EXPECT_FALSE(s.script.members().has_value());
    EXPECT_TRUE(s.last.despawns.empty());
    // stop() is given no quest players, so distance can be judged just from the player actors in
    // the context. At 200 m the gunner is removed, yet this call still answers false; the next one
    // finds none left and answers true.
    s.riders[0].position = yard + Vec3(0.0f, 0.0f, -100.0f);  // 200 m away
    EXPECT_FALSE(s.stop());
    EXPECT_EQ(s.last.despawns, std::vector<std::string>{"Raider_4_Gunner"});
    EXPECT_TRUE(s.stop());
}

}  // namespace
}  // namespace korvale
