// The world's advance and the actor step: the clock, pending input and respawns, the step's
// controls and what a client's copy leaves out.

#include "step_doubles.h"

#include <gtest/gtest.h>

#include <cmath>

namespace korvale {
namespace {

using step_test::FakeMapScript;
using step_test::FakeModule;
using step_test::StepWorld;

TEST(WorldAdvance, ClampsTheRateAndOwesAtMostATenthOfASecond) {
    struct Case {
        const char* name;
        std::uint32_t rate;
        std::uint32_t stepped_at;  // the rate the steps run at
    };
    const Case cases[] = {{"rate 0", 0, 30}, {"rate 30", 30, 30}, {"rate 31", 31, 31}, {"rate 5000", 5000, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StepWorld w;
        // Two and a half steps of the clamped rate: two steps, half a step left over.
        w.world.advance(2.5f / static_cast<float>(c.stepped_at), c.rate);
        EXPECT_NEAR(w.world.shared_values.clock, 2.0 / c.stepped_at, 1e-6);
        EXPECT_NEAR(w.world.step_fraction, 0.5f, 1e-3f);
    }

    StepWorld w;
    w.world.advance(0.5f, 60);
    EXPECT_LE(w.world.shared_values.clock, 0.1 + 1e-6);
    EXPECT_GE(w.world.shared_values.clock, 0.1 - 1.0 / 60 - 1e-6);
    const double after = w.world.shared_values.clock;
    w.world.advance(0.0f, 60);  // the rest of the long frame is dropped, not owed
    EXPECT_EQ(w.world.shared_values.clock, after);

    // A frame time that is not a number owes nothing and leaves the world able to step on.
    StepWorld odd;
    odd.world.advance(std::nanf(""), 60);
    EXPECT_EQ(odd.world.step_accumulator, 0.0f);
    odd.world.advance(1.5f / 60.0f, 60);
    EXPECT_NEAR(odd.world.shared_values.clock, 1.0 / 60.0, 1e-6);

    StepWorld small;
    small.world.advance(0.004f, 120);
    EXPECT_EQ(small.world.shared_values.clock, 0.0);
    EXPECT_NEAR(small.world.step_fraction, 0.48f, 1e-4f);
}

// An AI's press reaches its modules only in the steps whose housekeeping tick runs.
std::vector<int> presses_per_step(float step, int steps, bool client_copy = false) {
    StepWorld w(client_copy);
    const ActorHandle bot = w.add("bot");
    w.add_ai(bot, "reload");
    w.actor(bot).awake_until = 1e9;  // seen: its group never sleeps
    std::vector<int> seen;
    for (int i = 0; i < steps; ++i) {
        w.actor(bot).controls.pressed = controls::action_bit("reload");  // as its drive leaves it
        const int before = w.fake(bot).presses;
        w.world.step_actors(step);
        seen.push_back(w.fake(bot).presses - before);
    }
    return seen;
}

TEST(WorldStep, HousekeepingRunsNominallySixtyTimesASecond) {
    // The clock starts at 1/60, so the first two steps at 120 Hz both run it; then every second one.
    EXPECT_EQ(presses_per_step(1.0f / 120.0f, 6), (std::vector<int>{1, 1, 0, 1, 0, 1}));
    EXPECT_EQ(presses_per_step(1.0f / 30.0f, 4), (std::vector<int>{1, 1, 1, 1}));
    EXPECT_EQ(presses_per_step(1.0f / 240.0f, 8), (std::vector<int>{1, 0, 0, 1, 0, 0, 0, 1}));
    // A client's copy never runs it, so an AI's kept press never acts there.
    EXPECT_EQ(presses_per_step(1.0f / 30.0f, 3, true), (std::vector<int>{0, 0, 0}));

    StepWorld slow;
    for (int i = 0; i < 3; ++i) slow.world.step_actors(1.0f / 30.0f);
    // Each step adds 1/30 and takes 1/60 off: the clock grows by 1/60 a step without harm.
    EXPECT_NEAR(slow.world.housekeeping_clock, 1.0f / 60.0f + 3.0f / 60.0f, 1e-6f);
}

TEST(WorldStep, OneShotsAreTakenOnceAndHeldStateStays) {
    StepWorld w;
    const ActorHandle hero = w.add("hero");
    const std::uint32_t id = w.add_player(hero);
    Controls frame;
    frame.throttle = 1.0f;
    frame.pressed = controls::action_bit("jump");
    frame.sit = 1;
    play::merge_controls(w.world.players, id, frame, false);
    // Released before the step: the next frame holds nothing, but the press was merged in.
    Controls released;
    released.throttle = 1.0f;
    play::merge_controls(w.world.players, id, released, false);

    w.world.advance(2.0f / 60.0f + 1e-4f, 60);  // two steps in one frame
    const std::vector<Controls>& seen = w.fake(hero).seen;
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].pressed, controls::action_bit("jump"));
    EXPECT_EQ(seen[0].sit, 1);
    EXPECT_EQ(seen[1].pressed, 0u);
    EXPECT_EQ(seen[1].sit, 0);
    EXPECT_EQ(seen[0].throttle, 1.0f);
    EXPECT_EQ(seen[1].throttle, 1.0f);
    EXPECT_GT(w.fake(hero).position.z, 0.0f);  // the scripted player drives its mover
}

TEST(PlayControls, MergeKeepsEveryPressUntilTheStepTakesIt) {
    std::map<std::uint32_t, Player> players;
    players.emplace(4, Player{});
    Controls a;
    a.pressed = 0b01;
    a.take = 1;
    a.cycle = -1;
    a.steer = 1.0f;
    play::merge_controls(players, 4, a, true);
    Controls b;
    b.pressed = 0b10;
    b.steer = -0.5f;
    play::merge_controls(players, 4, b, false);
    play::merge_controls(players, 9, b, true);  // nobody: nothing happens

    const PendingInput& p = players.at(4).pending_input;
    ASSERT_TRUE(p.controls);
    EXPECT_EQ(p.controls->pressed, 0b11u);
    EXPECT_EQ(p.controls->take, 1);
    EXPECT_EQ(p.controls->cycle, -1);       // kept while the new one is 0
    EXPECT_EQ(p.controls->steer, -0.5f);    // held state replaced
    EXPECT_TRUE(p.respawn);
    EXPECT_EQ(players.size(), 1u);

    Controls c;
    c.cycle = 1;
    play::merge_controls(players, 4, c, false);
    EXPECT_EQ(players.at(4).pending_input.controls->cycle, 1);

    play::queue_action(players, 4, items::Use{"quick/1"});
    play::queue_action(players, 7, items::Use{"quick/2"});
    EXPECT_EQ(players.at(4).pending_input.item_requests, (std::vector<items::ItemRequest>{items::Use{"quick/1"}}));
}

TEST(WorldStep, AClientCopyQueuesWhatHoldsSomethingAndSkipsTheHostsWork) {
    struct Case {
        const char* name;
        PendingInput input;
        bool queued;
        bool with_controls;
    };
    Controls held;
    held.throttle = 1.0f;
    held.held = 1;
    Controls shout_only = held;
    shout_only.shout = Shout{.word = net_state::Word::intern("hey").value(), .radius = 5.0f};
    Controls pressed = held;
    pressed.interact = 1;
    const Case cases[] = {
        {"held only", PendingInput{.controls = held}, false, false},
        {"shout only", PendingInput{.controls = shout_only}, false, false},
        {"item request", PendingInput{.item_requests = {items::Drop{"bag"}}, .controls = held}, true, false},
        {"a press", PendingInput{.controls = pressed}, true, true},
        {"respawn", PendingInput{.controls = held, .respawn = true}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StepWorld w(true);
        int script_ticks = 0;
        w.world.map_script = std::make_unique<FakeMapScript>(&script_ticks);
        const ActorHandle hero = w.add("hero", FakeModule::Script{.deals = {ModuleHit{.target = 1, .damage = {.amount = 5}}},
                                                                 .uses = {ItemCount{"ammo", 1}}});
        w.add("target", FakeModule::Script{.harm_per_amount = 1.0f});
        const std::uint32_t id = w.add_player(hero);
        w.actor(hero).inventory = Inventory{};
        w.actor(hero).inventory->slots.push_back(InventorySlot{.name = "main_hand", .stack = ItemStack{.item = "ammo", .count = 3}});
        const Inventory before = *w.actor(hero).inventory;
        w.world.players.at(id).pending_input = c.input;
        w.world.players.at(id).respawn_position = Vec3(50.0f, 0.0f, 0.0f);

        w.world.step_actors(1.0f / 60.0f);

        ASSERT_EQ(w.world.copy_part.pending_out.size(), c.queued ? 1u : 0u);
        if (c.queued) {
            EXPECT_EQ(w.world.copy_part.pending_out[0].controls.has_value(), c.with_controls);
            EXPECT_EQ(w.world.copy_part.pending_out[0].item_requests, c.input.item_requests);
            EXPECT_EQ(w.world.copy_part.pending_out[0].respawn, c.input.respawn);
        }
        EXPECT_EQ(script_ticks, 0);
        EXPECT_TRUE(w.world.happenings.empty());         // no damage step
        EXPECT_EQ(w.fake(ActorHandle{1, 2}).health, 100.0f);
        EXPECT_EQ(*w.actor(hero).inventory, before);     // no used items removed
        EXPECT_NE(w.fake(hero).position.x, 50.0f);        // no respawn
        EXPECT_EQ(w.fake(hero).seen.back().throttle, 1.0f);  // its controls still drive it
    }
}

TEST(WorldStep, TheHostRunsTheMapScriptAndRespawns) {
    StepWorld w;
    int script_ticks = 0;
    w.world.map.seed = 77;
    w.world.map_script = std::make_unique<FakeMapScript>(&script_ticks);
    const ActorHandle hero = w.add("hero");
    const std::uint32_t id = w.add_player(hero);
    w.world.players.at(id).respawn_position = Vec3(50.0f, 0.0f, 0.0f);
    w.world.players.at(id).pending_input.respawn = true;
    w.world.step_actors(1.0f / 60.0f);
    EXPECT_EQ(script_ticks, 1);
    EXPECT_EQ(w.world.shared_values.values.get("seed"), 77.0f);
    EXPECT_EQ(w.fake(hero).position, Vec3(50.0f, 0.0f, 0.0f));
    EXPECT_FALSE(w.world.players.at(id).pending_input.respawn);
    EXPECT_TRUE(w.world.copy_part.pending_out.empty());
}

TEST(RespawnPlayer, GivesTheDriverBackAndLetsGoWhereItStood) {
    StepWorld w;
    const ActorHandle hero = w.add("hero", FakeModule::Script{.rides = true}, Vec3(3.0f, 0.0f, 0.0f));
    const ActorHandle truck = w.add("truck", FakeModule::Script{.seats = {Seat{.name = "driver"}}});
    const std::uint32_t id = w.add_player(hero);
    w.seat(hero, truck, 0);
    ASSERT_TRUE(std::holds_alternative<PlayerDriver>(w.actor(truck).driver));
    w.world.players.at(id).respawn_position = Vec3(50.0f, 0.0f, 0.0f);
    w.world.players.at(id).aim.soft_lock = SoftLock{};
    w.world.players.at(id).aim.aim_time = 2.0f;

    w.world.respawn_player(id);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(w.actor(truck).driver));
    EXPECT_TRUE(std::holds_alternative<PlayerDriver>(w.actor(hero).driver));
    EXPECT_FALSE(w.actor(hero).seat);
    EXPECT_FALSE(w.actor(truck).occupants[0]);
    EXPECT_EQ(w.fake(hero).position, Vec3(50.0f, 0.0f, 0.0f));
    EXPECT_FALSE(w.world.players.at(id).aim.soft_lock);
    EXPECT_EQ(w.world.players.at(id).aim.aim_time, 2.0f);

    // Carrying: the object stays where the actor stood (no ground: it is not moved at all).
    WorldObject crate;
    crate.name = "crate";
    crate.placement = glm::translate(Mat4(1.0f), Vec3(51.0f, 1.0f, 0.0f));
    w.world.objects.push_back(crate);
    w.actor(hero).carried = CarriedObject{.object = static_cast<std::uint32_t>(w.world.objects.size() - 1)};
    w.world.players.at(id).respawn_position = Vec3(0.0f, 0.0f, 90.0f);
    w.world.respawn_player(id);
    EXPECT_FALSE(w.actor(hero).carried);
    EXPECT_EQ(Vec3(w.world.objects.back().placement[3]), Vec3(51.0f, 1.0f, 0.0f));
    w.world.respawn_player(99);  // nobody: nothing happens
}

TEST(StepControls, EachActorGetsItsDriversControlsOrADefault) {
    StepWorld w;
    const ActorHandle walker = w.add("walker");  // a player without input
    const ActorHandle parked = w.add("parked");  // nobody drives it
    const ActorHandle sleeper = w.add("sleeper", {}, Vec3(10000.0f, 0.0f, 0.0f));  // far from the player
    const ActorHandle bot = w.add("bot");
    w.add_player(walker);
    w.add_ai(sleeper, "reload");
    w.actor(sleeper).asleep = 1.0f;
    Controls driven;
    driven.throttle = 0.5f;
    driven.sit = 1;
    w.add_scripted_ai(bot, {.controls = driven});
    w.world.step_actors(1.0f / 120.0f);
    const std::vector<Controls>& list = w.world.step_controls;
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[walker.index], Controls{});
    EXPECT_EQ(list[parked.index].brake, 1.0f);
    EXPECT_EQ(list[sleeper.index].brake, 1.0f);
    EXPECT_EQ(list[bot.index].throttle, 0.5f);
    EXPECT_EQ(list[bot.index].sit, 1);  // the housekeeping step
    w.world.step_actors(1.0f / 120.0f);  // the second step at 120 Hz still drives (the clock starts at 1/60)
    w.world.step_actors(1.0f / 120.0f);
    EXPECT_EQ(w.world.step_controls[bot.index].sit, 0);  // between two drives
    EXPECT_EQ(w.world.step_controls[bot.index].throttle, 0.5f);

    StepWorld copy(true);
    const ActorHandle remote_bot = copy.add("bot");
    copy.add_ai(remote_bot, "reload");
    copy.actor(remote_bot).controls.pressed = 1;
    copy.actor(remote_bot).controls.steer = 1.0f;
    copy.world.step_actors(1.0f / 60.0f);
    EXPECT_EQ(copy.world.step_controls[0].pressed, 0u);
    EXPECT_EQ(copy.world.step_controls[0].steer, 1.0f);
}

TEST(StepTimings, BucketsOnlyGrowAndTravelWithTheSessionWorld) {
    Timings t;
    t.add(7, 1'500'000'000);
    t.add(7, 600'000'000);
    t.add(7, -5);  // a clock that went backwards adds nothing
    EXPECT_EQ(t.buckets[7], (Timings::Duration{.seconds = 2, .nanoseconds = 100'000'000}));
    Timings::Instant last = Timings::now();
    const Timings::Instant start = last;
    t.lap(2, last);
    EXPECT_GE(last, start);

    StepWorld w;
    w.world.timings = t;
    EXPECT_EQ(world::build_session_world(w.world).timings.buckets, t.buckets);
}

TEST(StepQueries, NearestPointAndPlayerPositions) {
    const float nan = std::nanf("");
    EXPECT_FALSE(actors::nearest_point({}, Vec3(0.0f)));
    EXPECT_EQ(actors::nearest_point({Vec3(nan), Vec3(3, 0, 0), Vec3(-3, 0, 0)}, Vec3(0.0f)), Vec3(3, 0, 0));
    EXPECT_EQ(actors::nearest_point({Vec3(5, 0, 0), Vec3(1, 0, 0)}, Vec3(0.0f)), Vec3(1, 0, 0));

    StepWorld w;
    const ActorHandle a = w.add("a", {}, Vec3(1, 0, 0));
    const ActorHandle b = w.add("b", {}, Vec3(2, 0, 0));
    w.add_player(b);
    w.add_player(a);
    w.world.players.emplace(7, Player{});  // no actor
    EXPECT_EQ(w.world.player_ids(), (std::vector<std::uint32_t>{0, 1, 7}));
    EXPECT_EQ(w.world.player_positions(), (std::vector<Vec3>{Vec3(2, 0, 0), Vec3(1, 0, 0)}));
    EXPECT_EQ(w.world.own_actor(), b);
    EXPECT_EQ(w.world.ground_height_fn()(0.0f, 0.0f), -1000.0f);
}

}  // namespace
}  // namespace korvale

#include "scene_fixture.h"

namespace korvale {
namespace {

TEST(StepOnAScene, AMapStartEmptiesTheHappeningsAndTheSceneSteps) {
    scene_test::Scene scene;
    scene.start(scene_test::Scene::yard());
    scene.world.happenings.push_back(world::Happening{});
    scene.start(scene_test::Scene::yard());
    EXPECT_TRUE(scene.world.happenings.empty());
    testing::internal::CaptureStderr();
    for (int i = 0; i < 10; ++i) scene.world.advance(1.0f / 60.0f, 60);
    testing::internal::GetCapturedStderr();
    EXPECT_NEAR(scene.world.shared_values.clock, 10.0 / 60.0, 1e-3);
    EXPECT_EQ(scene.world.step_controls.size(), scene.world.actors.actors().size());

    // An object let go high above the ground comes to rest on it with its lowest corner.
    ASSERT_TRUE(scene.world.ground);
    const float ground = world::ground_height(*scene.world.ground, 3.0f, 4.0f);
    ASSERT_GT(ground, -1000.0f);
    WorldObject crate;
    crate.placement = glm::translate(Mat4(1.0f), Vec3(3.0f, ground + 20.0f, 4.0f));
    scene.world.objects.push_back(crate);
    scene.world.settle_on_ground(static_cast<std::uint32_t>(scene.world.objects.size() - 1));
    EXPECT_NEAR(scene.world.objects.back().placement[3].y, ground + 0.5f, 1e-3f);
    EXPECT_NEAR(scene.world.ground_height_fn()(3.0f, 4.0f), ground, 1e-6f);
}

}  // namespace
}  // namespace korvale
