// The fighting helpers, and the condition UnderAttack and task ShootAttacker built from them.

#include "combat_fixture.h"

#include "content/Code/AI/Combat.h"
#include "input/actions.h"

#include <glm/geometric.hpp>

#include <functional>

namespace korvale::ai_test {
namespace {

using content::CombatState;
namespace combat = content::combat;

// The townsman Ann with her friend Bob 10 m off; a player and two raiders about.
Scene townsfolk() {
    // Ann stands at the origin, so the coordinates give each actor's distance from her. Raider_2
    // at 15 m is nearer than Raider_1 at 30 m, and Raider_far at 70 m lies outside the 60 m range
    // used by the attacker tests.
    Scene scene("Townsfolk_Ann");
    scene.add("Townsfolk_Bob", {10, 0, 0});
    scene.add("Player", {20, 0, 0});
    scene.add("Raider_1", {0, 0, 30});
    scene.add("Raider_2", {0, 0, 15});
    scene.add("Raider_far", {0, 0, 70});
    return scene;
}

TEST(CombatAttacker, MemoryForgivenessRangeAndNearest) {
    struct Case {
        const char* name;
        // Runs on a fresh scene just before the query, so a case needs to state just what differs
        // from the peaceful start.
        std::function<void(Scene&)> set;
        const char* attacker;  // "" for none
    };
    const Case cases[] = {
        {"a player's stray shots, 20 in all",
         [](Scene& s) {
             // Harm by one attacker adds up over Ann and her friends: 12 + 8 = 20 stays below the
             // 30 forgiven to players.
             s.hurt("Townsfolk_Ann", "Player", 1, 12, true).hurt("Townsfolk_Bob", "Player", 1, 8, true);
         },
         ""},
        {"a player past forgiveness, 31 in all",
         [](Scene& s) {
             // Neither hurt passes 30 alone. Their sum of 31 does, so this case fails if each
             // victim's harm is judged separately.
             s.hurt("Townsfolk_Ann", "Player", 1, 20, true).hurt("Townsfolk_Bob", "Player", 1, 11, true);
         },
         "Player"},
        {"a raider at once", [](Scene& s) { s.hurt("Townsfolk_Ann", "Raider_1", 1, 1); }, "Raider_1"},
        {"a raider beyond range", [](Scene& s) { s.hurt("Townsfolk_Ann", "Raider_far", 1, 50); }, ""},
        {"a wreck",
         [](Scene& s) {
             // Raider_1 is in range and the hurt is fresh, so the down flag alone must rule it
             // out.
             s.hurt("Townsfolk_Ann", "Raider_1", 0.1f, 50);
             s.find("Raider_1")->down = true;
         },
         ""},
        {"forgotten after memory", [](Scene& s) { s.hurt("Townsfolk_Ann", "Raider_1", 20, 50); }, ""},
        {"the nearer of two, a friend's",
         [](Scene& s) { s.hurt("Townsfolk_Ann", "Raider_1", 1, 50).hurt("Townsfolk_Bob", "Raider_2", 1, 5); },
         "Raider_2"},
        {"a friend never", [](Scene& s) { s.hurt("Townsfolk_Ann", "Townsfolk_Bob", 1, 50); }, ""},
        {"a friend out of range",
         [](Scene& s) {
             // Raider_2 is still 15 m from Ann, so it is the distance to the victim that drops
             // this hurt. A friend 100 m away isn't defended.
             s.find("Townsfolk_Bob")->motion.position = {100, 0, 0};
             s.hurt("Townsfolk_Bob", "Raider_2", 1, 5);
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene = townsfolk();
        c.set(scene);
        // The numbers are the 60 m range, the 20 s memory and, last, the 30 harm forgiven to
        // players. The list holds name prefixes, not whole names.
        const ActorView* got =
            combat::find_attacker(scene.ctx, scene.pose.position, 60, 20, {"Townsfolk_"}, 30);
        // No attacker becomes an empty string, so one comparison covers both the null result and
        // the named one.
        EXPECT_EQ(got != nullptr ? got->name : std::string(), c.attacker);
    }
}

TEST(CombatTargets, PreyGroupsAndEnemiesInSight) {
    Scene scene("Raider_A", {0, 0, 0});
    scene.add("Convoy_Lead", {0, 0, 50});
    scene.add("Convoy_Tanker", {0, 0, 80});
    // The tower is set straight on the returned reference, which another add could leave dangling.
    scene.add("Trailer", {0, 0, 20}).tower = "Convoy_Tanker";
    // The tanker's group matches its trailer by the tower's name, nearest first.
    const ActorView* prey =
        combat::pick_prey(scene.ctx.others, scene.pose.position, " Convoy_Tanker ;Convoy_Lead");
    // The trailer at 20 m comes before the tanker at 80 m. The blanks round the listed name have
    // to be trimmed, or nothing would match the first group and the lead would be picked.
    ASSERT_NE(prey, nullptr);
    EXPECT_EQ(prey->name, "Trailer");
    // With the trailer and the tanker both down the first group has nobody left, so the choice
    // passes to the group after the semicolon.
    scene.find("Trailer")->down = true;
    scene.find("Convoy_Tanker")->down = true;
    prey = combat::pick_prey(scene.ctx.others, scene.pose.position, "Convoy_Tanker;Convoy_Lead");
    ASSERT_NE(prey, nullptr);
    EXPECT_EQ(prey->name, "Convoy_Lead");
    EXPECT_EQ(combat::pick_prey(scene.ctx.others, scene.pose.position, "Convoy_Tanker"), nullptr);

    // The string has four pieces between its commas. The two blank ones are dropped and the others
    // trimmed.
    EXPECT_EQ(combat::split_names(" Convoy_, ,Raider ,"), (std::vector<std::string>{"Convoy_", "Raider"}));
    // An empty name counts as listed where the list has an empty entry, though split_names drops
    // such entries. Comparing against the result of split_names would therefore change this
    // answer.
    EXPECT_TRUE(combat::name_listed("", "a,,b"));
    // Names are compared whole here, unlike the prefixes used for friends.
    EXPECT_FALSE(combat::name_listed("Convoy", "Convoy_Lead"));

    // An enemy behind a wall is not seen; one in the open is, if near both it and what it guards.
    Scene guard("Convoy_Lead_Gunner", {0, 0, 0});
    guard.add("Convoy_Tanker", {0, 0, 10});
    guard.add("Raider_hidden", {0, 0, -20});
    guard.add("Raider_open", {30, 0, 0});
    // This raider is 45 m from the gunner, inside the 50 m, but 55 m from the tanker at z = 10.
    // Raider_open is 30 m from the gunner and about 31.6 m from the tanker, so it passes both.
    guard.add("Raider_far_from_tanker", {0, 0, -45});
    // The wall spans x from -5 to 5 at z = -10. It cuts the view to both raiders at negative z and
    // leaves the one at x = 30 in the open.
    guard.world({{{0, 2, -10}, {5, 2, 0.3f}}});
    const ActorView* enemy =
        combat::nearest_enemy(guard.ctx, guard.pose.position, "Convoy_Tanker", "Raider", 50);
    ASSERT_NE(enemy, nullptr);
    EXPECT_EQ(enemy->name, "Raider_open");
    // An empty enemy list matches nobody, rather than everybody.
    EXPECT_EQ(combat::nearest_enemy(guard.ctx, guard.pose.position, "Convoy_Tanker", "", 50), nullptr);
}

TEST(CombatBursts, AlternateWithAFreshMissScaledByDistance) {
    content::BurstState burst;
    const float dt = 0.01f;
    std::vector<float> spells;  // lengths of firing and holding, alternating, firing first
    std::vector<Vec3> misses;
    bool was = false;
    float spell = 0.0f;
    // 400 steps of 0.01 s make 4 s, about three rounds of 0.6 s firing and 0.7 s holding. That is
    // enough for the four spells and three misses needed below.
    for (int i = 0; i < 400; ++i) {
        const combat::BurstStep step = combat::burst_step(burst, dt, 0.6f, 0.7f, 0.5f, 20.0f);
        // The checks further down take even spells as firing, so the sequence has to begin with a
        // burst.
        if (i == 0) {
            ASSERT_TRUE(step.firing);
        }
        // At i = 0 the state seems to change because was starts out false. Without the guard a
        // spell of zero length would be stored first and swap firing with holding.
        if (step.firing != was && i > 0) {
            spells.push_back(spell);
            spell = 0.0f;
        }
        if (step.firing && (i == 0 || !was)) misses.push_back(step.offset);
        was = step.firing;
        spell += dt;
    }
    ASSERT_GE(spells.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // The tolerance is one and a half steps, since a spell can end only on a step.
        EXPECT_NEAR(spells[i], i % 2 == 0 ? 0.6f : 0.7f, 0.015f);
    }
    ASSERT_GE(misses.size(), 3u);
    EXPECT_NE(misses[0], misses[1]);
    EXPECT_NE(misses[1], misses[2]);
    for (const Vec3& m : misses) {
        // At 20 m the miss is unscaled, so these are the bare limits: the 0.5 m spread sideways,
        // and 0.6 of it, 0.3 m, in height.
        EXPECT_LE(std::abs(m.x), 0.5f);
        EXPECT_LE(std::abs(m.y), 0.3f);
        EXPECT_LE(std::abs(m.z), 0.5f);
    }
    // The same burst's miss, seen at 40 m and at 5 m.
    const Vec3 base = burst.miss;
    // A dt of 0 keeps the burst where it is, so the same miss is measured again. The scale is
    // distance over 20 m: 40 m gives 2. At 5 m that would be 0.25, but the factor stops at 0.5.
    EXPECT_EQ(combat::burst_step(burst, 0.0f, 0.6f, 0.7f, 0.5f, 40.0f).offset, base * 2.0f);
    EXPECT_EQ(combat::burst_step(burst, 0.0f, 0.6f, 0.7f, 0.5f, 5.0f).offset, base * 0.5f);
}

// The counts are compared with zero or with ticks, which tells "not once" and "on every tick"
// apart from "sometimes".
struct Shots {
    int fired = 0;
    int crouched = 0;
    int strafed = 0;
    int ticks = 0;
};

// Fights the target for a second and counts what it did.
Shots fight_for_a_second(Scene& scene, const ActorView& target) {
    CombatState state;
    Shots shots;
    // 60 ticks of 1/60 s cover a second, longer than one 0.6 s burst and its 0.2 s pause. The pose
    // isn't moved, so the distance stays as the case set it.
    for (int i = 0; i < 60; ++i) {
        const Controls c = combat::fight(state, scene.pose, target, scene.ctx, 150, {0.6f, 0.2f, 0.5f});
        EXPECT_TRUE(finite(c.aim_direction));
        shots.fired += c.fire;
        shots.crouched += c.down("crouch") ? 1 : 0;
        // Either sign counts, since the test doesn't fix the side to step to.
        shots.strafed += c.steer != 0.0f ? 1 : 0;
        ++shots.ticks;
    }
    return shots;
}

TEST(CombatFight, HoldsFireWhileSomeoneStandsInTheLine) {
    struct Case {
        const char* name;
        Vec3 friend_at;
        bool friend_down;
        bool fires;
    };
    // The shooter is at the origin and the target at z = 19.5, so the line of fire runs along z. A
    // friend at z = 20 is half a metre behind the target and doesn't block, while one at z = 10
    // does unless down or a metre aside.
    const Case cases[] = {
        {"a clear line", {40, 0, 0}, false, true},
        {"a friend in the line", {0, 0, 10}, false, false},
        {"a friend a metre aside", {1.0f, 0, 10}, false, true},
        {"a friend down in the line", {0, 0, 10}, true, true},
        {"a friend beyond the target", {0, 0, 20}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene("Convoy_Guard");
        ActorView& mate = scene.add("Convoy_Mate", c.friend_at);
        // Set before the target is added, because that add may move the actors and leave mate
        // dangling.
        mate.down = c.friend_down;
        const ActorView target = scene.add("Raider_1", {0, 0, 19.5f});
        const Shots shots = fight_for_a_second(scene, target);
        if (c.fires) {
            EXPECT_GT(shots.fired, 0);
            EXPECT_EQ(shots.crouched, shots.ticks);  // far off, crouched and still
            EXPECT_EQ(shots.strafed, 0);
        } else {
            EXPECT_EQ(shots.fired, 0);
            EXPECT_EQ(shots.crouched, 0);
            EXPECT_EQ(shots.strafed, shots.ticks);  // it stands and steps aside
        }
    }
}

TEST(CombatFight, StandsWithinReachAndWalksUpFromFar) {
    Scene scene("Convoy_Guard");
    // No actor is added after this one, so the reference stays good and the test can move the
    // target between calls.
    ActorView& target = scene.add("Raider_1", {0, 0, 50});
    CombatState state;
    // The state is seeded as in the middle of a stand with time left, so it is the 50 m to the
    // target that ends it.
    state.seen = true;
    state.engaged = true;
    state.engage_left = 10.0f;
    // Engaged at 50 m it gives up the stand at once and walks closer.
    Controls c = combat::fight(state, scene.pose, target, scene.ctx, 150, {0.6f, 0.7f, 0.5f});
    EXPECT_FALSE(state.engaged);
    EXPECT_EQ(c.aim, 0);
    EXPECT_GT(c.throttle, 0.9f);
    // At 30 m, just having left, it keeps walking.
    target.motion.position = {0, 0, 30};
    c = combat::fight(state, scene.pose, target, scene.ctx, 150, {0.6f, 0.7f, 0.5f});
    // The same state is carried through all three calls. The band between leaving and returning
    // keeps the fighter from switching back and forth: 30 m doesn't restart the stand, 8 m does.
    EXPECT_FALSE(state.engaged);
    // At 8 m it stands at once.
    target.motion.position = {0, 0, 8};
    c = combat::fight(state, scene.pose, target, scene.ctx, 150, {0.6f, 0.7f, 0.5f});
    EXPECT_TRUE(state.engaged);
    EXPECT_EQ(c.aim, 1);
    ASSERT_TRUE(c.aim_point.has_value());
    EXPECT_EQ(c.throttle, 0.0f);
}

TEST(CombatFight, UnarmedOnlyFaces) {
    Scene scene("Townsfolk_Ann");
    scene.ctx.wielding.reset();
    const ActorView target = scene.add("Raider_1", {10, 0, 0});
    CombatState state;
    const Controls c = combat::fight(state, scene.pose, target, scene.ctx, 80, {0.6f, 0.7f, 0.5f});
    // Comparing the whole mask shows that no other action, such as crouch, is held along with it.
    EXPECT_EQ(c.held, controls::action_bit("face"));
    EXPECT_GT(c.aim_direction.x, 0.99f);
    EXPECT_EQ(c.fire, 0);
    EXPECT_EQ(c.aim, 0);
    EXPECT_FALSE(c.aim_point.has_value());
    EXPECT_EQ(c.throttle, 0.0f);
    EXPECT_EQ(c.steer, 0.0f);
}

TEST(CombatChase, ReplansWhenTheGoalMovesOrItIsStuck) {
    Scene scene("Convoy_Guard");
    // The wall spans x from -4 to 4 at z = 12, across the straight way from the origin to the
    // goal.
    scene.world({{{0, 1, 12}, {4, 2, 0.3f}}});
    const Vec3 goal{0, 0, 30};
    CombatState state;
    // Only the speed is changed, never the position. Whether the walker counts as stuck therefore
    // rests on the speed in the pose.
    const auto chase_for = [&](float seconds, Vec3 g, float speed) {
        scene.pose.speed = speed;
        for (float t = 0.0f; t < seconds; t += scene.ctx.dt)
            combat::chase(state, scene.pose, g, scene.ctx, 80);
    };
    chase_for(1.0f, goal, 2.0f);
    // After a second the search is over: the plan is gone and its result is in the path.
    ASSERT_FALSE(state.plan.has_value());
    ASSERT_FALSE(state.path.empty());
    EXPECT_EQ(state.chase_goal, goal);
    // Round the wall: the first way point is off to a side.
    EXPECT_GT(std::abs(state.path.front().x), 3.0f);

    // A goal that moved 2 m keeps the plan; 10 m (a quarter of the way is 7.5 m) re-plans.
    chase_for(1.1f, goal + Vec3(2, 0, 0), 2.0f);
    EXPECT_EQ(state.chase_goal, goal);
    chase_for(1.1f, goal + Vec3(10, 0, 0), 2.0f);
    EXPECT_EQ(state.chase_goal, goal + Vec3(10, 0, 0));

    // Walking, the plan ages; standing still for 0.8 s it plans again.
    chase_for(1.0f, goal + Vec3(10, 0, 0), 2.0f);
    EXPECT_GT(state.chase_age, 0.9f);
    // Standing for 0.8 s triggers the new plan and resets the age, so 0.9 s leaves it at about
    // 0.1.
    chase_for(0.9f, goal + Vec3(10, 0, 0), 0.0f);
    EXPECT_LT(state.chase_age, 0.2f);
}

TEST(CombatChase, AGoalWithNoDirectionGivesStillAxes) {
    struct Case {
        const char* name;
        Vec3 goal;
    };
    // In both cases the goal has the walker's own x and z, so the flat direction has length zero
    // and normalising it would give NaN. The second shows that height doesn't count as a
    // direction.
    const Case cases[] = {{"under its feet", {3, 0, 4}}, {"straight above", {3, 5, 4}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene("Convoy_Guard", {3, 0, 4});
        CombatState state;
        const Controls got = combat::chase(state, scene.pose, c.goal, scene.ctx, 80);
        EXPECT_EQ(got.throttle, 0.0f);
        EXPECT_EQ(got.steer, 0.0f);
        EXPECT_TRUE(finite(got.aim_direction));
    }
}

TEST(CombatDefend, StandsArmedUntilAttacked) {
    Scene scene = townsfolk();
    CombatState state;
    std::optional<Controls> c = combat::defend(state, scene.pose, scene.ctx, "Townsfolk_", 150, 60, false);
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->brake, 1.0f);
    EXPECT_EQ(c->aim, 0);
    // Ann herself is unhurt; the hurt of a friend 10 m away is enough to make her fight.
    scene.hurt("Townsfolk_Bob", "Raider_2", 2, 10);
    c = combat::defend(state, scene.pose, scene.ctx, "Townsfolk_", 150, 60, false);
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->brake, 0.0f);
    ASSERT_TRUE(c->aim_point.has_value());
    // Raider_2 stands at z = 15, and the loose bound leaves room for the deliberate miss.
    EXPECT_GT(c->aim_point->z, 10.0f);
    scene.ctx.wielding.reset();
    // The attack is still on, but without a weapon the result is empty, which a caller can tell
    // from the controls for standing still.
    EXPECT_FALSE(combat::defend(state, scene.pose, scene.ctx, "Townsfolk_", 150, 60, false).has_value());
}

TEST(UnderAttack, NotesTheNearerAttackerUntilForgotten) {
    Scene scene = townsfolk();
    // The nearer raider's hurt is the older one, 5 s against 3 s, so picking the latest hurt would
    // fail the first check.
    scene.hurt("Townsfolk_Ann", "Raider_1", 3, 10).hurt("Townsfolk_Bob", "Raider_2", 5, 10);
    BtTaskContext ctx = scene.context();
    EXPECT_TRUE(ask("UnderAttack", ctx, {{"friends", PropValue(std::string("Townsfolk_"))}}));
    EXPECT_EQ(ClassFields(scene.blackboard).text("attacker"), "Raider_2");
    // Alone it only minds its own attacker.
    EXPECT_TRUE(ask("UnderAttack", ctx));
    EXPECT_EQ(ClassFields(scene.blackboard).text("attacker"), "Raider_1");
    // 20 s on, the hurts are forgotten though both raiders are still near; the note stays.
    scene.hurt("Townsfolk_Ann", "Raider_1", 20, 10).hurt("Townsfolk_Bob", "Raider_2", 22, 10);
    BtTaskContext later = scene.context();
    EXPECT_FALSE(ask("UnderAttack", later, {{"friends", PropValue(std::string("Townsfolk_"))}}));
    // An ask that answers false leaves the note untouched, so the name on the blackboard alone
    // doesn't mean the attack goes on.
    EXPECT_EQ(ClassFields(scene.blackboard).text("attacker"), "Raider_1");
}

TEST(ShootAttacker, EndsWhenTheAttackerIsOutOfTheFight) {
    struct Case {
        const char* name;
        std::function<void(Scene&)> set;
        BtStatus status;
    };
    const Case cases[] = {
        {"in the fight", [](Scene&) {}, BtStatus::running},
        {"a wreck", [](Scene& s) { s.find("Raider_1")->down = true; }, BtStatus::done},
        {"gone", [](Scene& s) { s.find("Raider_1")->name = "Raider_9"; }, BtStatus::done},
        {"80 m off",
         [](Scene& s) {
             s.find("Raider_1")->motion.position = {0, 0, 80};
         },
         BtStatus::done},
        {"unarmed", [](Scene& s) { s.ctx.wielding.reset(); }, BtStatus::running},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene = townsfolk();
        // The task takes its target from the same blackboard key that UnderAttack writes.
        scene.blackboard.insert_or_assign("attacker", PropValue(std::string("Raider_1")));
        c.set(scene);
        Task task("ShootAttacker");
        BtTaskContext ctx = scene.context();
        task.start(ctx);
        EXPECT_EQ(task.tick(ctx), c.status);
        EXPECT_TRUE(finite(ctx.controls.aim_direction));
        if (c.status == BtStatus::running) {
            // Raider_1 is straight along z. The unarmed case has to pass this too, as it goes on
            // facing the attacker.
            EXPECT_GT(ctx.controls.aim_direction.z, 0.9f);
        }
    }
}

TEST(ShootAttacker, ASkipEndsAtOnce) {
    Scene scene = townsfolk();
    scene.blackboard.insert_or_assign("attacker", PropValue(std::string("Raider_1")));
    Task task("ShootAttacker");
    BtTaskContext ctx{.mode = BtTaskContext::skip_mode,
                      .budget = 30.0f,
                      .view = scene.ctx,
                      .blackboard = scene.blackboard,
                      .pose = scene.pose};
    task.start(ctx);
    // The task stays running but uses up all 30 s of the budget without moving the actor, so
    // nothing is left to simulate in this skip.
    EXPECT_EQ(task.skip(ctx), BtStatus::running);
    EXPECT_LE(ctx.budget, 0.001f);
    EXPECT_FALSE(ctx.moved);
}

}  // namespace
}  // namespace korvale::ai_test
