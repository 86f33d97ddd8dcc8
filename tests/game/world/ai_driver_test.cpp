// AI drivers made from an AI controller: a registered behaviour's object, or none; the world's
// drivers at map start and when the scene refreshes.

#include "behaviour_tree/behaviour_tree.h"
#include "code/registry.h"
#include "scene_fixture.h"
#include "step_doubles.h"

#include <gtest/gtest.h>

namespace korvale::step_test {
namespace {

std::unique_ptr<AiBehaviour> make_scripted() { return std::make_unique<ScriptedAi>(ScriptedAi::Script{}, nullptr); }

TEST(AiDriverMake, ARegisteredBehaviourIsMadeByItsFactory) {
    CodeRegistry registry;
    registry.add_ai_behaviour({.name = "Scripted", .entry = make_scripted});
    const std::map<std::string, std::shared_ptr<const BehaviourTreeAsset>, std::less<>> no_trees;
    struct Case {
        const char* kind;
        FieldValues fields;
        bool has_behaviour;
    };
    const Case cases[] = {
        {"Scripted", {{"speed", PropValue(3.0f)}}, true},
        {"BehaviourTree", {{"tree", PropValue("patrol")}}, false},  // no such tree, nor a runner for one
        {"BehaviourTree", {}, false},
        {"Nothing", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const AiDriver driver = AiDriver::make("Bot", c.kind, c.fields, no_trees, Actor::ai_seed(3), registry);
        EXPECT_EQ(driver.name, "Bot");
        EXPECT_EQ(driver.kind, c.kind);
        EXPECT_EQ(driver.fields, c.fields);
        EXPECT_TRUE(driver.inbox.empty());
        EXPECT_FALSE(driver.tree);
        ASSERT_EQ(driver.behaviour != nullptr, c.has_behaviour);
        if (c.has_behaviour) {
            EXPECT_EQ(driver.behaviour->status(), "scripted");
        }
    }
}

TEST(AiDriverMake, AnExistingTreeIsRunByATreeRunner) {
    const CodeRegistry registry;
    const auto tree = std::make_shared<const BehaviourTreeAsset>(
        BehaviourTreeAsset{.root = Node{.kind = NodeKind::Wait, .label = "idle", .min = 5.0f}});
    const std::map<std::string, std::shared_ptr<const BehaviourTreeAsset>, std::less<>> trees{{"patrol", tree}};
    AiDriver driver = AiDriver::make("Bot", "BehaviourTree", {{"tree", PropValue("patrol")}}, trees, 9, registry);
    EXPECT_EQ(driver.tree, tree);
    ASSERT_NE(driver.behaviour, nullptr);
    EXPECT_TRUE(driver.behaviour->may_sleep());
    AiContext view{.dt = 1.0f / 60.0f};
    const FieldValues fields;
    (void)driver.behaviour->drive(MotionSample{}, view, ClassFields(fields));
    EXPECT_EQ(driver.behaviour->status(), "idle");
}

TEST(AiDriverMake, TheWorldMakesOneForAnAiControllerObjectOnly) {
    CodeRegistry registry;
    registry.add_ai_behaviour({.name = "Scripted", .entry = make_scripted});
    StepWorld w;
    w.world.registry = &registry;
    w.add("bot");
    w.add("crate");
    w.world.objects[0].driver = driver_spec::AiController{.controller = "Bot", .behaviour = "Scripted", .fields = {}};
    std::optional<AiDriver> bot = w.world.ai_driver_for(0);
    ASSERT_TRUE(bot);
    EXPECT_EQ(bot->name, "Bot");
    EXPECT_NE(bot->behaviour, nullptr);
    EXPECT_FALSE(w.world.ai_driver_for(1));
    EXPECT_FALSE(w.world.ai_driver_for(7));  // past the objects
}

TEST(AiDriverMake, AMapStartEmptiesTheSharedAiStateAndTheLiveCells) {
    scene_test::Scene s;
    EXPECT_EQ(s.start(scene_test::Scene::yard()), "");
    s.world.shared_ai_state.insert_or_assign("alarm", PropValue(true));
    s.world.player_live_cells[{0, 0}] = 9.0;
    s.world.activity_timer = 0.2f;
    s.world.start_map();
    EXPECT_TRUE(s.world.shared_ai_state.empty());
    EXPECT_TRUE(s.world.player_live_cells.empty());
    EXPECT_EQ(s.world.activity_timer, 0.0f);
}

}  // namespace
}  // namespace korvale::step_test
