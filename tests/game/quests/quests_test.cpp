/*
 * Drives the quest step over a small world whose one quest runs a fake script, and checks what the
 * step copies back to players and actors. A test gives a player a Progress, sets the log's
 * function as the script's behaviour, runs quest steps and then reads the player, the world and
 * the log. Because the factory takes no arguments, the scripts find their log through a file-wide
 * pointer, which has to be set before the first quest step and cleared before the log goes. The
 * last quest test builds a full scene instead and so sets that pointer by hand.
 */
#include "game/quests/quests.h"

#include "code/registry.h"
#include "tests/game/world/scene_fixture.h"
#include "tests/game/world/step_doubles.h"

#include <gtest/gtest.h>

#include <functional>

namespace korvale {
namespace {

using step_test::FakeModule;
using step_test::StepWorld;

// What the fake script does at each step, and what it saw.
struct ScriptLog {
    // Left empty, the script does nothing in its step, which is how a test shows what the quest
    // step does by itself.
    std::function<void(QuestContext&)> on_step = {};
    // True lets the quest step drop the script; false keeps it running, to be asked again on the
    // next quest step.
    bool stop_answer = true;
    int steps = 0;
    int stops = 0;
    std::vector<float> dts = {};
    std::vector<QuestContext> seen = {};  // the contexts as the script got them (outputs empty)
};
ScriptLog* script_log = nullptr;  // the one test's log; set by the fixture

class FakeScript final : public QuestScript {
public:
    // The context is copied into the log before the test's function runs, so the copy keeps the
    // inputs even after the function has written to the original. That is why a seen status text
    // is still empty when the player's already reads "walking".
    void step(QuestContext& ctx) override {
        ++script_log->steps;
        script_log->dts.push_back(ctx.dt);
        script_log->seen.push_back(ctx);
        if (script_log->on_step) script_log->on_step(ctx);
    }
    bool stop(QuestContext&) override {
        ++script_log->stops;
        return script_log->stop_answer;
    }
};
std::unique_ptr<QuestScript> make_fake_script() { return std::make_unique<FakeScript>(); }

// One goal with a count of 2 and no bonus, so a single visit leaves the quest going and the second
// finishes it. Tests that need a bonus change the definition before handing it to the world.
RegisteredQuest water_quest() {
    RegisteredQuest quest{.name = "Water", .factory = make_fake_script};
    quest.def.name = "Water";
    quest.def.title = "Fetch water";
    quest.def.goals = {QuestGoal{.name = "wells", .text = "Visit wells", .count = 2}};
    return quest;
}

// Ties one registry, one log and one player to the step world. The log pointer is shared by the
// whole file, so two of these alive at once would both write to the later one's log, and the first
// to be destroyed would clear it for both.
struct QuestWorld : StepWorld {
    CodeRegistry registry;
    ScriptLog log;
    ActorHandle walker;
    std::uint32_t id = 0;

    explicit QuestWorld(RegisteredQuest quest = water_quest()) {
        registry.add_quest(std::move(quest));
        world.registry = &registry;
        script_log = &log;
        // The position is checked later as the one the script's view of this player carries.
        walker = add("Walker", {}, Vec3(1.0f, 0.0f, 2.0f));
        id = add_player(walker);
    }
    ~QuestWorld() { script_log = nullptr; }
    Player& player() { return world.players.at(id); }
    Progress& progress() { return player().quests.at("Water"); }
    // One quest step: enough step time for the timer.
    void quest_step() { quests::step(world, quests::period); }
};

// Step times add up until the period is reached: six steps of 1/60 s make one run with a dt of
// about 0.1. The expected count is an integer division, so steps 1 to 5 give 0, 6 to 11 give 1 and
// 12 gives 2.
TEST(Quests, RunEverySixthStepAtSixtyAndStartTheTimerAgain) {
    QuestWorld w;
    w.player().quests["Water"] = Progress{};
    for (int i = 1; i <= 12; ++i) {
        quests::step(w.world, 1.0f / 60.0f);
        EXPECT_EQ(w.log.steps, i / 6) << "after step " << i;
    }
    ASSERT_EQ(w.log.dts.size(), 2u);
    // Six rounded floats need not add up to exactly 0.1, hence the tolerance. The timer is
    // compared exactly, because it starts again from zero and keeps no remainder.
    EXPECT_NEAR(w.log.dts[0], 0.1f, 1e-6f);
    EXPECT_EQ(w.world.quests.timer, 0.0f);

    // Nothing on a client's copy.
    w.world.role = WorldRole::local_copy;
    // Twelve more steps would mean two more runs on a host, so an unchanged count shows that the
    // role stops them.
    for (int i = 0; i < 12; ++i) quests::step(w.world, 1.0f / 60.0f);
    EXPECT_EQ(w.log.steps, 2);
}

TEST(Quests, AFixtureQuestRunsFromANewProgressToDoneWithItsNotice) {
    QuestWorld w;
    w.player().quests["Water"] = Progress{};
    // A failed ASSERT in here leaves only the lambda; the test itself goes on to its own checks.
    w.log.on_step = [](QuestContext& ctx) {
        ASSERT_EQ(ctx.players.size(), 1u);
        ctx.players[0].progress.goals["wells"] += 1;
        ctx.players[0].progress.status_text = "walking";
        ctx.players[0].events.push_back(QuestEvent{.name = "well", .text = "a well"});
    };
    // One visit of two: the quest is under way, the event is queued for the player, and no notice
    // has been given.
    w.quest_step();
    EXPECT_EQ(w.progress().stage, Progress::Stage::going);
    EXPECT_EQ(w.progress().status_text, "walking");
    EXPECT_EQ(w.player().pending_quest_events.size(), 1u);
    EXPECT_EQ(w.player().notice.serial, 0u);
    ASSERT_EQ(w.log.seen.size(), 1u);
    EXPECT_EQ(w.log.seen[0].players[0].name, "Walker");
    EXPECT_EQ(w.log.seen[0].players[0].position, Vec3(1.0f, 0.0f, 2.0f));
    EXPECT_EQ(w.log.seen[0].players[0].progress.status_text, "");

    // The second visit reaches the count of 2. This script sets neither status text nor events, so
    // both must come out empty instead of keeping the values of the step before.
    w.log.on_step = [](QuestContext& ctx) { ctx.players[0].progress.goals["wells"] += 1; };
    w.quest_step();
    EXPECT_EQ(w.progress().stage, Progress::Stage::done);
    EXPECT_EQ(w.progress().status_text, "");  // only what the last step set
    EXPECT_TRUE(w.player().pending_quest_events.empty());
    EXPECT_EQ(w.player().notice, (Notice{.text = "Fetch water: done, go and hand it in", .serial = 1}));

    // Done without a bonus: no longer stepped; with no player the script is asked to stop.
    w.quest_step();
    EXPECT_EQ(w.log.steps, 2);
    EXPECT_EQ(w.log.stops, 1);
    EXPECT_TRUE(w.world.quests.running.empty());
    // The script is already gone from the running list, so nobody is left to ask and the stop
    // count stays at 1.
    w.quest_step();
    EXPECT_EQ(w.log.stops, 1);
    EXPECT_EQ(w.player().notice.serial, 1u);
}

TEST(Quests, MarksLastUntilTheQuestsNextStep) {
    QuestWorld w;
    w.player().quests["Water"] = Progress{};
    // A mark that no script placed. The first quest step must replace the list, not append to it,
    // or this one would still be there beside the well.
    w.player().quest_marks = {PlacedMark{.object = "stale", .label = "from before"}};
    w.log.on_step = [](QuestContext& ctx) {
        ctx.players[0].marks.push_back(PlacedMark{.object = "well", .label = "Drink here", .flag = true});
    };
    w.quest_step();
    EXPECT_EQ(w.player().quest_marks,
              (std::vector<PlacedMark>{PlacedMark{.object = "well", .label = "Drink here", .flag = true}}));

    // A step that places none clears them; so does a quest step once the quest is no longer followed.
    w.log.on_step = {};
    w.quest_step();
    EXPECT_TRUE(w.player().quest_marks.empty());
    w.log.on_step = [](QuestContext& ctx) { ctx.players[0].marks.push_back(PlacedMark{.object = "well"}); };
    w.quest_step();
    ASSERT_EQ(w.player().quest_marks.size(), 1u);
    // With no follower the script isn't stepped and can't hand over an empty list, so the quest
    // step itself has to clear the marks.
    w.player().quests.clear();
    w.quest_step();
    EXPECT_TRUE(w.player().quest_marks.empty());
}

// Each case gets a fresh world, so every notice is the first one its player receives.
TEST(Quests, StageRules) {
    struct Case {
        const char* name;
        std::function<void(QuestContext&)> script;
        bool bonus;
        Progress::Stage stage;
        const char* notice;
    };
    const Case cases[] = {
        {"goals met while lost ends lost",
         [](QuestContext& ctx) {
             // The goal is met in full, 2 of 2, yet the stage set by the script wins, and its
             // reason is added to the notice.
             ctx.players[0].progress.goals["wells"] = 2;
             ctx.players[0].progress.stage = Progress::Stage::lost;
             ctx.players[0].progress.why = "the wells ran dry";
         },
         false, Progress::Stage::lost, "Fetch water: lost. the wells ran dry"},
        {"needs override the row", [](QuestContext& ctx) { ctx.players[0].progress.goals["wells"] = 1; }, false,
         Progress::Stage::done, "Fetch water: done, go and hand it in"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuestWorld w;
        w.player().quests["Water"] = Progress{.needs = {{"wells", 1}}};
        // Only the first case's name starts this way. It loses the lowered need and is measured
        // against the quest's own count of 2; the other keeps a need of 1, so its single visit is
        // enough.
        if (std::string_view(c.name).starts_with("goals")) w.player().quests["Water"].needs.clear();
        w.log.on_step = c.script;
        w.quest_step();
        EXPECT_EQ(w.progress().stage, c.stage);
        EXPECT_EQ(w.player().notice.text, c.notice);
    }

    // The needs of one player leave another's count at the row's.
    QuestWorld w;
    // Both players are in the same script step and both reach 1. The first needs 1 and is done;
    // the other has no needs of its own, so it stands at 1 of 2 and is still going.
    const std::uint32_t other = w.add_player(w.add("Other"));
    w.player().quests["Water"] = Progress{.needs = {{"wells", 1}}};
    w.world.players.at(other).quests["Water"] = Progress{};
    w.log.on_step = [](QuestContext& ctx) {
        for (QuestPlayerView& p : ctx.players) p.progress.goals["wells"] = 1;
    };
    w.quest_step();
    EXPECT_EQ(w.progress().stage, Progress::Stage::done);
    EXPECT_EQ(w.world.players.at(other).quests.at("Water").stage, Progress::Stage::going);
}

TEST(Quests, ADoneQuestWithAnUnmetBonusKeepsBeingSteppedWithoutASecondNotice) {
    RegisteredQuest quest = water_quest();
    quest.def.bonus_name = "raiders";
    quest.def.bonus_text = "Wreck all the raiders";
    quest.def.bonus_count = 2;
    QuestWorld w(quest);
    // The goal starts out full, so the first step finishes the quest although the script does
    // nothing. The next two steps raise the bonus to 1 and then 2, and the fourth no longer
    // reaches the script, leaving the count at 3.
    w.player().quests["Water"] = Progress{.goals = {{"wells", 2}}};
    w.quest_step();
    EXPECT_EQ(w.progress().stage, Progress::Stage::done);
    EXPECT_EQ(w.player().notice.serial, 1u);
    w.log.on_step = [](QuestContext& ctx) { ctx.players[0].progress.goals["raiders"] += 1; };
    w.quest_step();
    EXPECT_EQ(w.log.steps, 2);
    EXPECT_EQ(w.player().notice.serial, 1u);
    w.quest_step();  // the bonus is met now
    EXPECT_EQ(w.log.steps, 3);
    w.quest_step();
    EXPECT_EQ(w.log.steps, 3);
    EXPECT_FALSE(quests::is_active(w.player().quests, w.registry.quests()[0]));
}

// Once the quest has no player, each quest step asks the script to stop. Two refusals give two
// stops and leave it in the running list; the first true answer takes it out.
TEST(Quests, AStopThatAnswersFalseKeepsTheScript) {
    QuestWorld w;
    w.log.stop_answer = false;
    w.player().quests["Water"] = Progress{};
    w.quest_step();
    w.player().quests.clear();
    w.quest_step();
    w.quest_step();
    EXPECT_EQ(w.log.stops, 2);
    EXPECT_EQ(w.world.quests.running.size(), 1u);
    w.log.stop_answer = true;
    w.quest_step();
    EXPECT_TRUE(w.world.quests.running.empty());
}

TEST(Quests, ABreakIsTheActorsOwnQuestHitThroughTheDamageStep) {
    QuestWorld w;
    const ActorHandle raider = w.add("Raider", FakeModule::Script{.harm_per_amount = 1e-4f, .down_below = 50.0f},
                                     Vec3(5.0f, 0.0f, 0.0f));
    w.player().quests["Water"] = Progress{};
    w.log.on_step = [](QuestContext& ctx) {
        ctx.breaks.push_back("Raider");
        // No actor has this name. The break has to be passed over without upsetting the one before
        // it or the shared value set after it.
        ctx.breaks.push_back("Nobody");
        ctx.values.emplace_back("alarm", 3.0f);
    };
    w.quest_step();
    EXPECT_EQ(w.fake(raider).health, 0.0f);  // 1,000,000 x 1e-4
    EXPECT_FALSE(w.actor(raider).last_hit);  // a self-hit names no attacker
    ASSERT_FALSE(w.world.happenings.empty());
    const auto* done = std::get_if<world::DamageDone>(&w.world.happenings.back().what);
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->damage.kind.text(), "quest");
    EXPECT_EQ(done->damage.direction, Vec3(0.0f, -1.0f, 0.0f));
    EXPECT_EQ(w.world.shared_values.values.get("alarm"), 3.0f);

    // The next step sees it as newly down, without a killer, once.
    w.log.on_step = {};
    // Breaks are carried out after the script has run, so the script can learn of the fallen
    // raider no earlier than its next step. The step after that must not report it again.
    w.quest_step();
    ASSERT_EQ(w.log.seen.back().downed.size(), 1u);
    EXPECT_EQ(w.log.seen.back().downed[0].name, "Raider");
    EXPECT_EQ(w.log.seen.back().downed[0].killer, std::nullopt);
    w.quest_step();
    EXPECT_TRUE(w.log.seen.back().downed.empty());
}

// The quest step has to look players up again after the script returns, since the script's views
// can outlast them. Writing to the leaver's view is still fine because a view holds its own
// progress, but the result must be dropped and must not bring the player back.
TEST(Quests, APlayerWhoLeftIsSkippedAndDespawnsRemoveTheActor) {
    QuestWorld w;
    const std::uint32_t leaver = w.add_player(w.add("Leaver"));
    w.player().quests["Water"] = Progress{};
    w.world.players.at(leaver).quests["Water"] = Progress{};
    const ActorHandle crate = w.add("Crate");
    w.log.on_step = [&](QuestContext& ctx) {
        ASSERT_EQ(ctx.players.size(), 2u);
        w.world.players.erase(leaver);  // leaves while the script runs
        for (QuestPlayerView& p : ctx.players) p.progress.goals["wells"] = 2;
        ctx.despawns.push_back("Crate");
    };
    w.quest_step();
    EXPECT_FALSE(w.world.players.contains(leaver));
    EXPECT_EQ(w.progress().stage, Progress::Stage::done);
    EXPECT_EQ(w.world.actors.get(crate), nullptr);
}

// Counts are summed by item name at every depth: 2 canteens in the pack, 3 in the bag inside it
// and 1 on the belt make 6. The containers count as items too, while the empty place in the pack
// and the bare hand slot add nothing.
TEST(Quests, CarriedItemsCountNestedStacks) {
    Inventory inventory;
    ItemStack pack{.item = "Pack", .count = 1};
    pack.holds = {ItemStack{.item = "Canteen", .count = 2}, std::nullopt,
                  ItemStack{.item = "Bag", .holds = {ItemStack{.item = "Canteen", .count = 3}}, .count = 1}};
    inventory.slots = {InventorySlot{.name = "back", .stack = pack}, InventorySlot{.name = "hand"},
                       InventorySlot{.name = "belt", .stack = ItemStack{.item = "Canteen", .count = 1}}};
    EXPECT_EQ(quests::carried_items(inventory),
              (std::map<std::string, std::uint32_t>{{"Bag", 1}, {"Canteen", 6}, {"Pack", 1}}));
}

}  // namespace
}  // namespace korvale

namespace korvale {
namespace {

// The rider comes first in the spawn list and names a vehicle that doesn't exist yet, so seating
// must not depend on the order of the list.
TEST(Quests, ARiderSpawnedBeforeItsVehicleIsSeatedInIt) {
    scene_test::Scene s;
    RegisteredQuest quest = water_quest();
    s.registry.add_quest(quest);
    ScriptLog log;
    script_log = &log;
    s.start(scene_test::Scene::yard());
    s.world.players[0].quests["Water"] = Progress{};
    log.on_step = [](QuestContext& ctx) {
        MapObject rider = scene_test::placed("rider2", "Mate", Vec3(-20.0f, 0.0f, 0.0f));
        rider.rides_in = "cart2";
        rider.seat = "passenger";
        ctx.spawns.push_back(rider);
        ctx.spawns.push_back(scene_test::placed("cart2", "Cart", Vec3(-20.0f, 0.0f, 5.0f)));
    };
    testing::internal::CaptureStderr();
    quests::step(s.world, quests::period);
    testing::internal::GetCapturedStderr();
    // Cleared ahead of the ASSERTs, which can return early and would otherwise leave the pointer
    // aimed at a dead local.
    script_log = nullptr;
    const Actor* rider = s.actor("rider2");
    ASSERT_NE(rider, nullptr);
    ASSERT_TRUE(rider->seat);
    EXPECT_EQ(rider->seat->vehicle, s.handle("cart2"));
    EXPECT_EQ(rider->seat->seat.name, "passenger");
}

}  // namespace
}  // namespace korvale
