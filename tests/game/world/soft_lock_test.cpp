// The soft lock, stepped through time: targets are fake modules that answer alive and a target shape
// the test moves; walls are static boxes. Sway is off unless a test turns it on, so every aim is
// exact to rounding.

#include "code/soft_lock_settings.h"
#include "game/world/aim_queries.h"
#include "game/world/step_local.h"
#include "grid/solid_grid.h"
#include "grid/solid_set.h"
#include "physics/triangle_tree.h"
#include "step_doubles.h"

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>

#include <cmath>
#include <memory>
#include <string>
#include <tuple>

namespace korvale {
namespace {

using step_test::StepWorld;

constexpr float dt = 0.125f;  // a step length that sums exactly
const Vec3 eye(0.0f, 1.5f, 0.0f);
const Vec3 body(0.4f, 0.9f, 0.4f);  // half extents of a standing character

SoftLockSettings test_settings() {
    return SoftLockSettings{.cone = 0.5f,
                            .range = 50.0f,
                            .turn = 10.0f,
                            .stiffness = 20.0f,
                            .drift = 0.0f,
                            .recoil_back = 0.0f,
                            .sight_grace = 0.5f,
                            .stray = 0.3f,
                            .switch_angle = 0.15f,
                            .switch_ratio = 3.0f,
                            .switch_time = 0.25f};
}

// The gun the aimer wields: answers the fixture's settings.
class Gun final : public ModuleRuntime {
public:
    explicit Gun(const SoftLockSettings* settings) : settings_(settings) {}
    TypeId type_id() const override { return TypeId{20, 5}; }
    void tick(TickContext&) override {}
    bool aim_settings(SoftLockSettings& settings) const override {
        settings = *settings_;
        return true;
    }

private:
    const SoftLockSettings* settings_;
};

// A target: alive, with a shape the test moves (none when `shaped` is off).
class Dummy final : public ModuleRuntime {
public:
    TypeId type_id() const override { return TypeId{20, 6}; }
    void tick(TickContext&) override {}
    bool alive() const override { return live; }
    std::optional<TargetShape> target_shape(float) const override {
        if (!shaped) return std::nullopt;
        return TargetShape{.centre = centre, .half_extents = half};
    }
    Vec3 centre{0.0f};
    Vec3 half = body;
    bool live = true;
    bool shaped = true;
};

// The way from the eye at `yaw` to the right of straight ahead (+Z), `distance` away.
Vec3 at_yaw(float yaw, float distance) {
    return eye + distance * Vec3(std::sin(-yaw), 0.0f, std::cos(-yaw));
}

struct LockWorld {
    StepWorld s;
    SoftLockSettings settings = test_settings();
    ActorHandle me;
    std::uint32_t id = 0;

    LockWorld() {
        me = s.add("aimer");
        s.actor(me).modules.push_back({.name = "Gun", .module = std::make_unique<Gun>(&settings)});
        id = s.add_player(me);
        aim().eye = eye;
    }

    PlayerAim& aim() { return s.world.players.at(id).aim; }

    ActorHandle target(Vec3 centre) {
        const ActorHandle h = s.add("target" + std::to_string(s.world.actors.actors().size()), {}, centre);
        auto dummy = std::make_unique<Dummy>();
        dummy->centre = centre;
        s.actor(h).modules.push_back({.name = "Dummy", .module = std::move(dummy)});
        return h;
    }
    Dummy& dummy(ActorHandle h) { return static_cast<Dummy&>(*s.actor(h).modules[1].module); }

    void wall(Vec3 centre, Vec3 half) {
        s.world.solids.push_back(
            Solid::new_box(glm::translate(Mat4(1.0f), centre), Vec3(0.0f), half).value());
        rebuild_grid();
    }
    void clear_walls() {
        s.world.solids.clear();
        rebuild_grid();
    }
    void rebuild_grid() {
        std::vector<Sphere> spheres;
        for (const Solid& solid : s.world.solids) spheres.push_back(solid.bounding_sphere());
        s.world.solid_grid.rebuild(spheres);
    }

    // One aim phase with the aim held (or not) and the cycle key.
    Controls& step(bool hold = true, std::int8_t cycle = 0) {
        s.world.step_controls.assign(s.world.actors.actors().size(), Controls{});
        s.world.step_controls[me.index].aim = hold ? 1 : 0;
        s.world.step_controls[me.index].cycle = cycle;
        step::aim(s.world, dt);
        return s.world.step_controls[me.index];
    }
    void steps(int n) {
        for (int i = 0; i < n; ++i) step();
    }

    std::optional<ActorHandle> locked() {
        return aim().soft_lock ? std::optional<ActorHandle>(aim().soft_lock->target) : std::nullopt;
    }
    float angle_to(ActorHandle h) {
        return aim::angle_to(aim().direction, eye, dummy(h).centre, aim().direction);
    }
};

float distance(Vec3 a, Vec3 b) {
    return glm::length(a - b);
}

TEST(AimMaths, TurnsAnglesOffsetsAndTheEase) {
    const struct {
        const char* name;
        Vec3 a, b;
    } pairs[] = {
        {"a little right and up", {0.0f, 0.0f, 1.0f}, glm::normalize(Vec3(-0.3f, 0.2f, 1.0f))},
        {"across the back", glm::normalize(Vec3(-1.0f, 0.5f, -1.0f)),
         glm::normalize(Vec3(1.0f, -0.3f, -1.0f))},
        {"turned right round", {0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, -1.0f}},
        {"from high to low", glm::normalize(Vec3(0.2f, 2.0f, 0.3f)),
         glm::normalize(Vec3(0.5f, -2.0f, -0.1f))},
    };
    for (const auto& c : pairs) {
        SCOPED_TRACE(c.name);
        const Vec2 diff = aim::angle_diff(c.a, c.b);
        EXPECT_LT(distance(aim::turn(c.a, diff.x, diff.y), c.b), 1e-5f);
        EXPECT_GE(diff.x, -std::numbers::pi_v<float>);
        EXPECT_LT(diff.x, std::numbers::pi_v<float>);
    }

    // Straight up or down the aim stops 1.45 rad off level.
    EXPECT_FLOAT_EQ(std::asin(aim::turn({0.0f, 0.0f, 1.0f}, 0.0f, -3.0f).y), 1.45f);
    EXPECT_FLOAT_EQ(std::asin(aim::turn({0.0f, 1.0f, 0.0f}, 0.2f, -0.5f).y), 1.45f);
    EXPECT_FLOAT_EQ(std::asin(aim::turn({0.0f, -1.0f, 0.0f}, 0.0f, 0.5f).y), -1.45f);
    // A positive yaw turns towards the basis's right.
    const auto [right, up] = aim::basis({0.0f, 0.0f, 1.0f});
    EXPECT_GT(glm::dot(aim::turn({0.0f, 0.0f, 1.0f}, 0.1f, 0.0f), right), 0.0f);
    EXPECT_GT(glm::dot(aim::turn({0.0f, 0.0f, 1.0f}, 0.0f, -0.1f), up), 0.0f);
    EXPECT_EQ(aim::basis({0.0f, 2.0f, 0.0f}).first, Vec3(1.0f, 0.0f, 0.0f));

    // An aim through a point off the target's centre reads back that offset, and a lock drifted by it
    // wants that aim.
    const Vec3 d(3.0f, 1.0f, 20.0f);
    const auto [r, u] = aim::basis(d);
    const Vec3 through = glm::normalize(d + 0.3f * r - 0.2f * u);
    const Vec2 offset = aim::offset_at(through, d);
    EXPECT_NEAR(offset.x, 0.3f, 1e-4f);
    EXPECT_NEAR(offset.y, -0.2f, 1e-4f);
    EXPECT_LT(distance(aim::desired(SoftLock{.drift = offset}, d, Vec3(0.0f, 0.0f, 1.0f)), through), 1e-5f);

    EXPECT_EQ(aim::ease(0.0f), 0.0f);
    EXPECT_EQ(aim::ease(1.0f), 1.0f);
    for (float s = 0.0f; s < 1.0f; s += 0.125f) EXPECT_LT(aim::ease(s), aim::ease(s + 0.125f)) << s;

    const struct {
        float c, k, spent;
    } spends[] = {
        {0.5f, -0.2f, 0.3f}, {0.5f, -0.8f, 0.0f},   {-0.5f, 0.2f, -0.3f},
        {0.5f, 0.2f, 0.5f},  {-0.5f, -0.2f, -0.5f}, {0.0f, 0.3f, 0.0f},
    };
    for (const auto& c : spends) EXPECT_FLOAT_EQ(aim::spend(c.c, c.k), c.spent) << c.c << " against " << c.k;
}

TEST(SoftLock, ARunLocksOnCyclesAndBreaksOff) {
    LockWorld w;
    const ActorHandle a = w.target(at_yaw(0.05f, 20.0f));
    const ActorHandle b = w.target(at_yaw(-0.25f, 25.0f));

    // Taking aim locks onto the target nearest the crosshair and steers onto it.
    Controls& first = w.step();
    EXPECT_EQ(w.locked(), a);
    EXPECT_EQ(first.soft_lock, 1);
    ASSERT_TRUE(first.aim_point.has_value());
    EXPECT_NEAR(distance(*first.aim_point, eye), 20.0f, 1e-4f);
    w.steps(3);
    EXPECT_LT(w.angle_to(a), 0.01f);
    EXPECT_TRUE(w.aim().soft_lock->settled);

    // The cycle key to the left swings over to the other target.
    w.step(true, -1);
    EXPECT_EQ(w.locked(), b);
    EXPECT_TRUE(std::holds_alternative<SoftLockSwing>(w.aim().soft_lock->phase));
    w.steps(3);
    EXPECT_TRUE(std::holds_alternative<SoftLockHold>(w.aim().soft_lock->phase));
    EXPECT_LT(w.angle_to(b), 1e-3f);
    // And back to the right.
    w.step(true, 1);
    EXPECT_EQ(w.locked(), a);
    w.steps(3);
    EXPECT_LT(w.angle_to(a), 1e-3f);

    // Hidden behind a wall for the sight grace, it lets go and stays locked out while in the cone.
    w.wall(eye + Vec3(0.0f, 0.0f, 10.0f), Vec3(2.0f, 2.0f, 0.1f));
    w.steps(3);
    EXPECT_EQ(w.locked(), a);
    Controls& broke = w.step();
    EXPECT_FALSE(w.locked().has_value());
    EXPECT_EQ(broke.soft_lock, 0);
    EXPECT_FALSE(broke.aim_point.has_value());
    EXPECT_EQ(w.aim().lockout_target, a);
    ASSERT_TRUE(w.aim().broken_lock.has_value());
    EXPECT_EQ(w.aim().broken_lock->centre, w.dummy(a).centre);
    EXPECT_EQ(w.aim().broken_lock->half_extents, body);
    EXPECT_EQ(w.aim().broken_lock->age, 0.0f);
    w.clear_walls();
    w.steps(2);
    EXPECT_FALSE(w.locked().has_value());  // a is locked out, b was seen all along
    EXPECT_EQ(w.aim().lockout_target, a);
    EXPECT_EQ(w.aim().broken_lock->age, 2 * dt);

    // Letting go of the aim forgets it all; taking aim again locks afresh.
    w.step(false);
    EXPECT_FALSE(w.aim().aiming);
    EXPECT_FALSE(w.aim().lockout_target.has_value());
    w.step();
    EXPECT_EQ(w.locked(), a);
}

TEST(SoftLock, ItHoldsWithinReachAndTheSightGrace) {
    struct Case {
        const char* name;
        float reach;       // the target moved to this many times the range
        int hidden_steps;  // then hidden for this many steps
        float grace;
        bool kept;
    };
    const Case cases[] = {
        {"at exactly 1.15 x range", 1.15f, 0, 0.5f, true},
        {"beyond 1.15 x range", 1.16f, 0, 0.5f, false},
        {"hidden for less than the grace", 0.4f, 3, 0.5f, true},
        {"hidden for exactly the grace", 0.4f, 4, 0.5f, false},
        {"no grace, in sight", 0.4f, 0, 0.0f, true},
        {"no grace, hidden", 0.4f, 1, 0.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LockWorld w;
        w.settings.sight_grace = c.grace;
        const ActorHandle t = w.target(eye + Vec3(0.0f, 0.0f, 10.0f));
        w.step();
        ASSERT_EQ(w.locked(), t);
        w.dummy(t).centre = eye + Vec3(0.0f, 0.0f, w.settings.range * c.reach);
        if (c.hidden_steps > 0) w.wall(eye + Vec3(0.0f, 0.0f, 5.0f), Vec3(1.0f, 1.0f, 0.1f));
        for (int i = 0; i < std::max(c.hidden_steps, 1); ++i) w.step();
        EXPECT_EQ(w.locked().has_value(), c.kept);
        if (!c.kept) {
            EXPECT_EQ(w.aim().lockout_target, t);
            EXPECT_EQ(w.aim().broken_lock->centre, w.dummy(t).centre);
        }
    }
}

TEST(SoftLock, SwitchingSwingsOverInTheSwitchTime) {
    struct Case {
        const char* name;
        float switch_time;
        int steps_to_land;
    };
    const Case cases[] = {{"no switch time lands in one step", 0.0f, 1},
                          {"a switch time of two steps", 2 * dt, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LockWorld w;
        w.settings.switch_time = c.switch_time;
        const ActorHandle a = w.target(at_yaw(0.0f, 20.0f));
        const ActorHandle b = w.target(at_yaw(0.3f, 20.0f));
        w.steps(2);
        ASSERT_EQ(w.locked(), a);
        const Vec3 from = w.aim().direction;
        const Vec2 turned = w.aim().aim_turn;
        for (int i = 1; i < c.steps_to_land; ++i) {
            w.step(true, i == 1 ? 1 : 0);
            EXPECT_TRUE(std::holds_alternative<SoftLockSwing>(w.aim().soft_lock->phase));
            EXPECT_GT(w.angle_to(b), 1e-3f);
        }
        w.step(true, c.steps_to_land == 1 ? 1 : 0);
        EXPECT_EQ(w.locked(), b);
        EXPECT_TRUE(std::holds_alternative<SoftLockHold>(w.aim().soft_lock->phase));
        EXPECT_TRUE(w.aim().soft_lock->settled);
        EXPECT_LT(w.angle_to(b), 1e-5f);
        // The aim turn says how far the phase turned the aim.
        const Vec2 swing = aim::angle_diff(from, w.aim().direction);
        EXPECT_NEAR(w.aim().aim_turn.x - turned.x, swing.x, 1e-5f);
    }
}

TEST(SoftLock, LookInputMovesTheDriftInASwingAndOnlyTheAimInHold) {
    struct Case {
        const char* name;
        std::variant<SoftLockStart, SoftLockSwing, SoftLockHold> phase;
        bool settled;
    };
    const Case cases[] = {
        {"swinging", SoftLockSwing{.yaw = 0.2f, .pitch = 0.0f}, false},
        {"holding, not settled", SoftLockHold{}, false},
        {"holding, settled", SoftLockHold{}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LockWorld w;
        w.settings.switch_time = 10.0f;
        const ActorHandle t = w.target(eye + Vec3(0.0f, 0.0f, 20.0f));
        PlayerAim& aim = w.aim();
        aim.aiming = true;
        aim.aim_time = 1.0f;
        aim.direction = aim::turn(Vec3(0.0f, 0.0f, 1.0f), c.settled ? 0.0f : -0.2f, 0.0f);
        aim.soft_lock =
            SoftLock{.phase = c.phase, .target = t, .climb = Vec2(0.2f, 0.1f), .settled = c.settled};
        const Vec3 before = aim.direction;
        const Vec2 look(-0.005f, 0.002f);
        aim.pending_look = look;
        w.step();
        ASSERT_EQ(w.locked(), t);
        const SoftLock& lock = *aim.soft_lock;
        EXPECT_EQ(aim.look_activity, 1.0f);
        if (c.name == cases[0].name) {
            EXPECT_NEAR(lock.drift.x, look.x * 20.0f, 1e-5f);
            EXPECT_NEAR(lock.drift.y, -look.y * 20.0f, 1e-5f);
            EXPECT_EQ(lock.climb, Vec2(0.2f, 0.1f));
        } else if (!c.settled) {
            // The spring rests while the player looks: the look alone turns the aim.
            EXPECT_EQ(lock.drift, Vec2(0.0f));
            EXPECT_EQ(lock.climb, Vec2(0.2f, 0.1f));
            EXPECT_LT(distance(aim.direction, aim::turn(before, look.x, look.y)), 1e-6f);
            EXPECT_NEAR(aim.aim_turn.x, look.x, 1e-6f);
        } else {
            // A settled lock re-bases on the new aim: the look spends the climb it pulls against and
            // the lock then wants where the player aims.
            EXPECT_NEAR(lock.climb.x, 0.2f - 0.005f * 20.0f, 1e-5f);
            EXPECT_NEAR(lock.climb.y, 0.1f - 0.002f * 20.0f, 1e-5f);
            ASSERT_TRUE(lock.last_aim.has_value());
            EXPECT_LT(distance(*lock.last_aim, aim.direction), 1e-5f);
        }
    }
}

TEST(SoftLock, CyclingPicksTheNextTargetOnTheKeysSide) {
    // Yaw offsets from the aim: a (locked) 0.2, b 0.5, c -0.3; d at 1.2 is too far aside, e is hidden,
    // f out of range, g in line with a.
    struct Case {
        const char* name;
        bool locked_on_a;
        std::int8_t cycle;
        const char* picked;
    };
    const Case cases[] = {
        {"right of the lock", true, 1, "b"},
        {"left of the lock", true, -1, "c"},
        {"right of the crosshair without a lock", false, 1, "a"},
        {"left of the crosshair without a lock", false, -1, "c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LockWorld w;
        w.settings.cone = 0.05f;  // nothing is taken without the key
        std::map<std::string, ActorHandle> t;
        t["a"] = w.target(at_yaw(0.2f, 20.0f));
        t["b"] = w.target(at_yaw(0.5f, 20.0f));
        t["c"] = w.target(at_yaw(-0.3f, 20.0f));
        t["d"] = w.target(at_yaw(1.2f, 10.0f));
        t["e"] = w.target(at_yaw(0.3f, 20.0f));
        t["f"] = w.target(at_yaw(0.25f, 60.0f));
        t["g"] = w.target(at_yaw(0.2f + 0.0005f, 30.0f));
        w.wall(at_yaw(0.3f, 10.0f), Vec3(0.5f, 2.0f, 0.5f));
        PlayerAim& aim = w.aim();
        aim.aiming = true;
        aim.aim_time = 1.0f;
        if (c.locked_on_a)
            aim.soft_lock = SoftLock{.phase = SoftLockHold{}, .target = t["a"], .settled = true};
        // The lock holds a's offset so that the aim stays put through the step.
        if (c.locked_on_a) aim.soft_lock->drift = aim::offset_at(aim.direction, w.dummy(t["a"]).centre - eye);
        w.step(true, c.cycle);
        ASSERT_TRUE(w.locked().has_value());
        EXPECT_EQ(*w.locked(), t[c.picked]);
        EXPECT_TRUE(std::holds_alternative<SoftLockSwing>(aim.soft_lock->phase));
    }
}

TEST(SoftLock, AFreshLockOnTheBodyKeepsItsOffset) {
    struct Case {
        const char* name;
        Vec2 offset;  // right and up of the centre, m
        bool kept;
    };
    const Case cases[] = {
        {"the head", {0.0f, 0.7f}, true},
        {"above the head", {0.0f, 0.75f}, false},
        {"the side", {-0.3f, -0.5f}, true},
        {"beside it", {0.35f, 0.0f}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LockWorld w;
        w.settings.stiffness = 1.0f;  // slow enough not to settle in the first step
        const ActorHandle t = w.target(eye + Vec3(1.0f, 0.5f, 6.0f));
        const Vec3 d = w.dummy(t).centre - eye;
        const auto [right, up] = aim::basis(d);
        w.aim().direction = glm::normalize(d + c.offset.x * right + c.offset.y * up);
        const Vec3 before = w.aim().direction;
        w.step();
        ASSERT_EQ(w.locked(), t);
        const SoftLock& lock = *w.aim().soft_lock;
        EXPECT_EQ(lock.settled, c.kept);
        if (c.kept) {
            EXPECT_NEAR(lock.drift.x, c.offset.x, 1e-4f);
            EXPECT_NEAR(lock.drift.y, c.offset.y, 1e-4f);
            EXPECT_LT(distance(w.aim().direction, before), 1e-5f);
        } else {
            EXPECT_EQ(lock.drift, Vec2(0.0f));
            EXPECT_GT(distance(w.aim().direction, before), 1e-3f);  // pulled towards the centre
        }
    }
}

TEST(SoftLock, WhoAimsAndWhatCanBeAimedAt) {
    struct Case {
        const char* name;
        bool welcomed = false;
        bool shaped = true;   // the target answers a shape
        bool bounds = false;  // the target has hit bounds of the last contacts
        bool live = true;
        bool target_seated = false;
        int seat = 0;  // 1: the aimer sits in a seat with an arms arc, 2: without
        bool locks = true;
    };
    const Case cases[] = {
        {.name = "a player on foot"},
        {.name = "a welcomed player is skipped", .welcomed = true, .locks = false},
        {.name = "a target without a shape falls back on its bounds", .shaped = false, .bounds = true},
        {.name = "a target without a shape or bounds", .shaped = false, .locks = false},
        {.name = "a target that is not alive", .live = false, .locks = false},
        {.name = "a seated target", .target_seated = true, .locks = false},
        {.name = "a seat with an arms arc", .seat = 1},
        {.name = "a seat without an arms arc", .seat = 2, .locks = false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LockWorld w;
        const ActorHandle t = w.target(eye + Vec3(0.0f, 0.0f, 20.0f));
        w.dummy(t).shaped = c.shaped;
        w.dummy(t).live = c.live;
        if (c.bounds) {
            w.s.world.actor_solids.bounds.assign(w.s.world.actors.actors().size(), grid::ActorBounds{});
            w.s.world.actor_solids.bounds[t.index] =
                grid::ActorBounds{.present = 1, .centre = w.dummy(t).centre, .radius = 0.6f};
        }
        const ActorHandle truck = w.s.add("truck", {.seats = {Seat{}, Seat{}}}, eye + Vec3(5.0f, 0.0f, 0.0f));
        if (c.target_seated) w.s.seat(t, truck, 1);
        if (c.seat != 0) {
            Seat seat;
            if (c.seat == 1) seat.arms_arc = SeatArmsArc{};
            w.s.seat(w.me, truck, 1, seat);
        }
        w.s.world.players.at(w.id).welcomed = c.welcomed;
        w.aim().pending_look = Vec2(0.01f, 0.0f);
        w.step();
        EXPECT_EQ(w.locked().has_value(), c.locks);
        if (c.welcomed) {
            EXPECT_EQ(w.aim().pending_look, Vec2(0.01f, 0.0f));  // untouched
            EXPECT_FALSE(w.aim().aiming);
        } else {
            EXPECT_EQ(w.aim().pending_look, Vec2(0.0f));
        }
        if (c.bounds) {
            EXPECT_EQ(w.aim().seen_last_step, std::vector<ActorHandle>{t});
        }
    }
}

// The targets an aim sees are those in its cone that every line of sight finds in sight, however the
// walls stand around it: the phase's shortcuts over whole groups of walls leave none out.
TEST(SoftLock, TheTargetsSeenAmongManyWallsAreThoseEveryLineOfSightSees) {
    LockWorld w;
    std::uint32_t seed = 12345;
    const auto next = [&seed](float low, float high) {
        seed = seed * 1664525u + 1013904223u;
        return low + (high - low) * float(seed >> 8) / float(1u << 24);
    };
    std::vector<ActorHandle> targets;
    for (int i = 0; i < 80; ++i) {
        const float yaw = next(-3.2f, 3.2f);
        targets.push_back(w.target(at_yaw(yaw, next(2.0f, 58.0f)) + Vec3(0.0f, next(-3.0f, 3.0f), 0.0f)));
    }
    for (int i = 0; i < 50; ++i) {
        const Vec3 centre =
            at_yaw(next(-3.2f, 3.2f), next(1.5f, 70.0f)) + Vec3(0.0f, next(-2.0f, 2.0f), 0.0f);
        const Mat4 placed =
            glm::rotate(glm::translate(Mat4(1.0f), centre), next(0.0f, 3.0f), Vec3(0.0f, 1.0f, 0.0f));
        w.s.world.solids.push_back(
            Solid::new_box(placed, Vec3(0.0f), Vec3(next(0.2f, 1.5f), next(0.3f, 1.5f), next(0.2f, 1.0f)))
                .value());
    }
    w.rebuild_grid();
    grid::Ground ground;
    ground.terrain = std::make_shared<const TriangleTree>();
    const grid::SolidSet every = grid::SolidSet::all(ground, w.s.world.solids, nullptr);

    struct Case {
        const char* name;
        float cone;
        float pitch;
    };
    const Case cases[] = {{"a narrow cone", 0.15f, 0.0f},
                          {"the usual cone", 0.5f, 0.0f},
                          {"a cone looking down", 0.5f, -0.3f},
                          {"a cone wider than a right angle", 1.7f, 0.1f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w.settings.cone = c.cone;
        std::size_t seen_anything = 0;
        std::size_t in_cone = 0;
        for (int k = 0; k < 16; ++k) {
            SCOPED_TRACE(k);
            const Vec3 direction = aim::turn(Vec3(0.0f, 0.0f, 1.0f), 0.4f * float(k), c.pitch);
            w.aim() = PlayerAim{.eye = eye, .direction = direction};
            w.step();
            std::vector<ActorHandle> expected;
            for (const ActorHandle t : targets) {
                const aim::AimTarget target{
                    .index = t.index, .generation = t.generation, .centre = w.dummy(t).centre};
                if (!aim::in_cone(target, eye, direction, w.settings.range, c.cone)) continue;
                ++in_cone;
                if (world::line_of_sight(every, eye, target.centre)) expected.push_back(t);
            }
            EXPECT_EQ(w.aim().seen_last_step, expected);
            seen_anything += expected.size();
        }
        // The walls hide some of the targets in the cone, not all.
        EXPECT_GT(seen_anything, 0u);
        EXPECT_LT(seen_anything, in_cone);
    }
}

// The same among solids of every shape, for two aimers at different eyes in one step: spheres and
// meshes beside turned boxes, a wall far longer than the rest, and rows of targets that one wall
// hides one after another while others show through the gaps.
TEST(SoftLock, TheTargetsSeenAmongSolidsOfEveryShapeAreThoseEveryLineOfSightSeesFromEachEye) {
    LockWorld w;
    const ActorHandle other = w.s.add("second aimer");
    w.s.actor(other).modules.push_back({.name = "Gun", .module = std::make_unique<Gun>(&w.settings)});
    const std::uint32_t other_id = w.s.add_player(other);
    const Vec3 other_eye = eye + Vec3(6.0f, 0.5f, -3.0f);
    w.s.world.players.at(other_id).aim.eye = other_eye;

    std::uint32_t seed = 777;
    const auto next = [&seed](float low, float high) {
        seed = seed * 1664525u + 1013904223u;
        return low + (high - low) * float(seed >> 8) / float(1u << 24);
    };
    std::vector<ActorHandle> targets;
    std::vector<float> row_yaws;
    for (int row = 0; row < 6; ++row) {
        const float yaw = next(-3.2f, 3.2f);
        row_yaws.push_back(yaw);
        for (int k = 0; k < 12; ++k)
            targets.push_back(w.target(at_yaw(yaw + 0.03f * float(k), 25.0f + 2.0f * float(row)) +
                                       Vec3(0.0f, next(-0.5f, 0.5f), 0.0f)));
    }
    for (int i = 0; i < 40; ++i) {
        const Vec3 centre =
            at_yaw(next(-3.2f, 3.2f), next(3.0f, 45.0f)) + Vec3(0.0f, next(-1.0f, 1.0f), 0.0f);
        const float size = next(0.3f, 1.5f);
        switch (i % 3) {
            case 0:
                w.s.world.solids.push_back(Solid::new_sphere(centre, size));
                break;
            case 1: {
                // An upright square of two triangles facing the eye's side, turned about y.
                auto tree = std::make_shared<const TriangleTree>(TriangleTree::build(
                    {Triangle{{-size, -size, 0.0f}, {size, -size, 0.0f}, {size, size, 0.0f}},
                     Triangle{{-size, -size, 0.0f}, {size, size, 0.0f}, {-size, size, 0.0f}}}));
                const Mat4 placed =
                    glm::rotate(glm::translate(Mat4(1.0f), centre), next(0.0f, 3.0f), Vec3(0.0f, 1.0f, 0.0f));
                w.s.world.solids.push_back(Solid::new_mesh(placed, std::move(tree)).value());
                break;
            }
            default: {
                const Mat4 placed =
                    glm::rotate(glm::translate(Mat4(1.0f), centre), next(0.0f, 3.0f), Vec3(0.0f, 1.0f, 0.0f));
                w.s.world.solids.push_back(
                    Solid::new_box(placed, Vec3(0.0f), Vec3(size, next(0.3f, 1.5f), 0.3f)).value());
            }
        }
    }
    // A long wall with its middle far beyond the targets that still crosses some of their lines.
    w.s.world.solids.push_back(
        Solid::new_box(glm::translate(Mat4(1.0f), at_yaw(0.9f, 60.0f)), Vec3(0.0f), Vec3(40.0f, 2.0f, 0.2f))
            .value());
    // A wall across the first row 1 m before it, its middle 10 m to one side: further from the eye
    // than the targets it hides.
    const float across = -row_yaws[0];
    const Vec3 side(std::cos(across), 0.0f, -std::sin(across));
    w.s.world.solids.push_back(
        Solid::new_box(glm::rotate(glm::translate(Mat4(1.0f), at_yaw(row_yaws[0], 24.0f) + 10.0f * side),
                                   across, Vec3(0.0f, 1.0f, 0.0f)),
                       Vec3(0.0f), Vec3(15.0f, 3.0f, 0.2f))
            .value());
    w.rebuild_grid();
    grid::Ground ground;
    ground.terrain = std::make_shared<const TriangleTree>();
    const grid::SolidSet every = grid::SolidSet::all(ground, w.s.world.solids, nullptr);

    std::size_t seen_anything = 0;
    std::size_t in_cone = 0;
    for (int k = 0; k < 16; ++k) {
        SCOPED_TRACE(k);
        const Vec3 direction = aim::turn(Vec3(0.0f, 0.0f, 1.0f), 0.4f * float(k), 0.0f);
        const Vec3 other_direction = aim::turn(direction, 0.3f, 0.05f);
        w.aim() = PlayerAim{.eye = eye, .direction = direction};
        w.s.world.players.at(other_id).aim = PlayerAim{.eye = other_eye, .direction = other_direction};
        w.s.world.step_controls.assign(w.s.world.actors.actors().size(), Controls{});
        w.s.world.step_controls[w.me.index].aim = 1;
        w.s.world.step_controls[other.index].aim = 1;
        step::aim(w.s.world, dt);
        for (const auto& [id, from, way] :
             {std::tuple{w.id, eye, direction}, std::tuple{other_id, other_eye, other_direction}}) {
            SCOPED_TRACE(id == w.id ? "the first aimer" : "the second aimer");
            std::vector<ActorHandle> expected;
            for (const ActorHandle t : targets) {
                const aim::AimTarget target{
                    .index = t.index, .generation = t.generation, .centre = w.dummy(t).centre};
                if (!aim::in_cone(target, from, way, w.settings.range, w.settings.cone)) continue;
                ++in_cone;
                if (world::line_of_sight(every, from, target.centre)) expected.push_back(t);
            }
            EXPECT_EQ(w.s.world.players.at(id).aim.seen_last_step, expected);
            seen_anything += expected.size();
        }
    }
    // The solids hide some of the targets in the cones, not all.
    EXPECT_GT(seen_anything, 0u);
    EXPECT_LT(seen_anything, in_cone);
}

TEST(SoftLock, AnAimThatStraysLetsGoAndANearerTargetTakesOver) {
    LockWorld w;
    w.settings.turn = 0.1f;  // the lock can hardly follow
    const ActorHandle a = w.target(at_yaw(0.0f, 20.0f));
    w.steps(3);
    ASSERT_EQ(w.locked(), a);
    // The target dashes aside faster than the lock turns: past the stray angle the lock lets go.
    w.dummy(a).centre = at_yaw(0.4f, 20.0f);
    w.step();
    EXPECT_FALSE(w.locked().has_value());
    EXPECT_EQ(w.aim().lockout_target, a);

    // Another target three times nearer the aim than the locked one, past the switch angle, takes the
    // lock.
    LockWorld v;
    v.settings.turn = 0.1f;
    const ActorHandle p = v.target(at_yaw(0.0f, 20.0f));
    v.steps(3);
    ASSERT_EQ(v.locked(), p);
    const ActorHandle q = v.target(at_yaw(0.02f, 30.0f));
    v.dummy(p).centre = at_yaw(0.2f, 20.0f);
    v.step();
    EXPECT_EQ(v.locked(), q);
    EXPECT_TRUE(
        std::holds_alternative<SoftLockStart>(v.aim().soft_lock->phase));  // swings from the next step
    EXPECT_EQ(v.aim().broken_lock, std::nullopt);
}

TEST(SoftLock, TheSwayWandersWithinTheWeaponsAmplitude) {
    LockWorld w;
    w.settings.sway_still = 0.01f;
    w.settings.sway_walk = 0.02f;
    w.settings.sway_run = 0.05f;
    w.settings.sway_rate = 0.5f;
    const ActorHandle t = w.target(eye + Vec3(0.0f, 0.0f, 20.0f));
    std::vector<Vec2> sways;
    for (int i = 0; i < 64; ++i) {
        w.step();
        ASSERT_EQ(w.locked(), t);
        sways.push_back(w.aim().soft_lock->sway);
        EXPECT_LE(std::fabs(sways.back().x), w.aim().sway_amplitude);
        EXPECT_LE(std::fabs(sways.back().y), w.aim().sway_amplitude);
    }
    // Standing still, the amplitude eases towards the standing sway.
    EXPECT_NEAR(w.aim().sway_amplitude, 0.01f, 1e-4f);
    EXPECT_FLOAT_EQ(w.aim().sway_clock, 64 * dt);
    EXPECT_NE(sways.front(), sways.back());
    // The lock follows its swaying aim point: the aim stays near the sway's way off the centre.
    const Vec3 want = aim::turn(glm::normalize(w.dummy(t).centre - eye), sways.back().x, sways.back().y);
    EXPECT_LT(aim::angle_to(w.aim().direction, Vec3(0.0f), want, want), 0.005f);
}

}  // namespace
}  // namespace korvale
