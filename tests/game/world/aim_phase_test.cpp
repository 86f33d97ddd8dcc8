/*
 * Runs the aim step on small hand-built worlds and checks what it leaves behind: the no-fighting
 * flag that an actor gets from the markers around it, and the loose aim that a player falls back
 * to when no soft lock applies. Each test walks a table of cases and builds a fresh world per
 * case, so nothing carries over. Actors, markers and controls have to be in place before
 * step::aim, as the checks read the result of a single step. The area lookup is also queried
 * directly, without a step.
 */
#include "code/soft_lock_settings.h"
#include "game/world/aim_queries.h"
#include "game/world/step_local.h"
#include "step_doubles.h"

#include <gtest/gtest.h>

#include <string>

namespace korvale {
namespace {

using step_test::FakeModule;
using step_test::StepWorld;

// Answers soft-lock settings, as a module of an actor that wields a gun does.
class Gun final : public ModuleRuntime {
public:
    TypeId type_id() const override { return TypeId{20, 5}; }
    void tick(TickContext&) override {}
    // Returning true says that settings were given. Without such a module the aim is loose even
    // while aim is held.
    bool aim_settings(SoftLockSettings& settings) const override {
        settings.cone = 0.2f;
        settings.range = 50.0f;
        return true;
    }
};

TEST(AimPhase, NoFightingFlagsOfPlayersAndNamedActors) {
    struct Case {
        const char* name;
        float x;
        bool player;
        bool named;
        bool flag;
    };
    // The marker is given no position and x is the actor's distance from it: 1 m is inside the 3 m
    // radius, exactly 3 m is already outside.
    const Case cases[] = {
        {"a player inside", 1.0f, true, false, true},
        {"a player at exactly the radius", 3.0f, true, false, false},
        {"a named actor inside", 1.0f, false, true, true},
        {"an unnamed actor is not looked at", 1.0f, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StepWorld s;
        s.world.markers.push_back(MarkerSpot{.own_name = "camp", .action = "no_fighting", .radius = 3.0f});
        const ActorHandle a = s.add("someone", {}, Vec3(c.x, 0.0f, 0.0f));
        if (c.player) s.add_player(a);
        // Names are kept by net id, so the way from an actor to its name goes through its object.
        if (c.named) s.world.names[s.world.objects[s.actor(a).object].net_id] = "Ada";
        // Controls are looked up by actor index, so the list needs an entry for each actor, here
        // one.
        s.world.step_controls.assign(1, Controls{});
        step::aim(s.world, 0.01f);
        EXPECT_EQ(s.actor(a).no_fighting, c.flag);
    }
}

}  // namespace
}  // namespace korvale

namespace korvale {
namespace {

TEST(AimPhase, NoFightingAreasOfCirclesAndMarkerChains) {
    // A 10 m square a-b-c-d and a 2 m circle at (30, 0); d's next either closes the square or names
    // no marker, which leaves the edge d-a out.
    struct Case {
        const char* name;
        std::string d_next;
        float x, z;
        bool inside;
    };
    // The square's rows fit a count of the edges met going towards +x, where an odd count is
    // inside. From (5, 5) only b-c is met. From (-5, 5) both d-a and b-c are met, so it is
    // outside, but without d-a the count drops to 1 and the same point is inside.
    const Case cases[] = {
        {"inside the square", "a", 5.0f, 5.0f, true},
        {"outside the square", "a", -5.0f, 5.0f, false},
        {"beyond the far edge", "a", 15.0f, 5.0f, false},
        {"the left-out edge no longer closes it", "nowhere", -5.0f, 5.0f, true},
        {"inside the circle", "a", 31.5f, 0.0f, true},
        {"at exactly the circle's radius", "a", 32.0f, 0.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World world;
        const auto spot = [](std::string name, std::string next, float x, float z) {
            return MarkerSpot{.own_name = std::move(name),
                              .next = std::move(next),
                              .action = "no_fighting",
                              .position = Vec3(x, 0.0f, z)};
        };
        world.markers = {
            spot("a", "b", 0, 0),
            spot("b", "c", 10, 0),
            spot("c", "d", 10, 10),
            spot("d", c.d_next, 0, 10),
            MarkerSpot{
                .own_name = "well", .action = "no_fighting", .position = Vec3(30, 0, 0), .radius = 2.0f},
            MarkerSpot{.own_name = "e", .next = "a", .action = "spawn", .position = Vec3(-50, 0, 0)}};
        EXPECT_EQ(world.no_fighting_at(c.x, c.z), c.inside);
    }
}

TEST(AimPhase, ALooseAimTurnsByTheLookInput) {
    struct Case {
        const char* name;
        bool gun;
        bool holds_aim;
        bool seated;  // in a seat without an arms arc
        bool released;
    };
    const Case cases[] = {
        {"no settings", false, true, false, true},
        {"aim not held", true, false, false, true},
        {"a seat without an arms arc gives no lock", true, true, true, true},
        {"holding aim with a gun", true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StepWorld s;
        const ActorHandle a = s.add("walker");
        const ActorHandle truck =
            s.add("truck", FakeModule::Script{.seats = {Seat{}, Seat{}}}, Vec3(5.0f, 0.0f, 0.0f));
        if (c.gun) s.actor(a).modules.push_back({.name = "Gun", .module = std::make_unique<Gun>()});
        const std::uint32_t id = s.add_player(a);
        if (c.seated) s.seat(a, truck, 1);
        PlayerAim& look = s.world.players.at(id).aim;
        look.pending_look = Vec2(0.1f, 0.0f);
        look.aiming = true;
        look.soft_lock = SoftLock{.target = truck};
        look.broken_lock = BrokenLock{.age = 1.0f};
        s.world.step_controls.assign(2, Controls{});
        s.world.step_controls[a.index].aim = c.holds_aim ? 1 : 0;
        step::aim(s.world, 0.5f);
        if (!c.released) {
            EXPECT_TRUE(look.aiming);
            EXPECT_FALSE(look.soft_lock.has_value());  // the truck is no target: nothing is alive
            continue;
        }
        // The 0.1 of pending look is used up: it moves into aim_turn and turns the direction away
        // from +z. The broken lock stays and ages by the step, 1.0 + 0.5 = 1.5.
        EXPECT_FALSE(look.aiming);
        EXPECT_FALSE(look.soft_lock.has_value());
        EXPECT_EQ(look.pending_look, Vec2(0.0f));
        EXPECT_EQ(look.aim_turn, Vec2(0.1f, 0.0f));
        EXPECT_NEAR(glm::length(look.direction - aim::turn(Vec3(0.0f, 0.0f, 1.0f), 0.1f, 0.0f)), 0.0f, 1e-6f);
        EXPECT_FLOAT_EQ(look.broken_lock->age, 1.5f);
    }
}

}  // namespace
}  // namespace korvale
