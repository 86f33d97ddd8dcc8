// The Shooter's firing: the first fill and reloads, the rate, bursts and spread, the aim, walls,
// falloff and disarming; then the judging of a remote player's shots and the agreed stray.

#include "shooter_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

namespace korvale {
namespace {

using testing::Range;

// Pi / 180: the gun's fields give spread in degrees, while current_spread() answers in radians.
constexpr float degrees = 0.017453292f;
const Vec3 ahead(0.0f, 1.4f, 30.0f);  // the crosshair's point for most cases: straight ahead

// A gun whose rounds go exactly where it aims.
FieldValues true_gun(FieldValues extra = {}) {
    FieldValues f{{"spread", PropValue(0.0f)}, {"first_shot", PropValue(0.0f)}, {"bloom", PropValue(0.0f)},
                  {"moving_spread", PropValue(0.0f)}};
    // The caller's fields go in last and replace the zeros, so a case can bring back one kind of
    // spread and keep the others off.
    for (auto& [k, v] : extra) f.insert_or_assign(k, v);
    return f;
}

// Each case builds its own Range, so nothing carries over from one to the next. A failed ASSERT
// returns from that case's lambda only, and the cases after it still run.
TEST(ShooterFiring, ThroughTime) {
    struct Case {
        const char* name;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"the first wield of a 32-round magazine with 20 rounds takes 20 once",
         [] {
             Range r({}, {}, 20);
             r.step();
             EXPECT_EQ(r.loaded(), 20u);
             ASSERT_EQ(r.taken.size(), 1u);
             EXPECT_EQ(r.taken[0], (ItemCount{.item = "Ammo9mm", .count = 20}));
             r.step();
             EXPECT_EQ(r.shooter->data().carried, 0u);
             r.wielding = false;
             r.step();
             EXPECT_FALSE(r.shooter->data().gun);
             // The rounds carried go up to 50 while the gun is away. A second fill on wielding
             // would show as more than 20 loaded and as another entry in taken.
             r.set_rounds(50);
             r.wielding = true;
             r.step();
             EXPECT_EQ(r.loaded(), 20u);
             EXPECT_EQ(r.taken.size(), 1u);  // nothing more on the second wield
             EXPECT_EQ(r.shooter->data().carried, 50u);
         }},
        {"endless ammo loads a full magazine, takes nothing and always carries a magazine",
         [] {
             Range r({}, {{"endless_ammo", PropValue(true)}}, 5);
             r.step();
             EXPECT_EQ(r.loaded(), 32u);
             EXPECT_TRUE(r.taken.empty());
             // The count reported is one magazine, not the 5 rounds really carried, which stay
             // untouched.
             EXPECT_EQ(r.shooter->data().carried, 32u);
             EXPECT_EQ(r.rounds_carried(), 5u);
         }},
        {"reload_time 0: a reload that starts in a step ends in it",
         [] {
             Range r(true_gun({{"magazine", PropValue(3.0f)}, {"reload_time", PropValue(0.0f)},
                               {"fire_rate", PropValue(100.0f)}}),
                     {}, 10);
             r.raise_at(ahead);
             r.a.controls.fire = 1;
             while (r.loaded() > 0) r.step();
             // The loop above ends with the magazine empty. This one step must both start and
             // finish the reload, so reloading is already false after it.
             r.step();
             EXPECT_FALSE(r.shooter->data().reloading);
             EXPECT_EQ(r.rounds_carried(), 4u);  // 3 at the first fill, 3 now
         }},
        {"a dry magazine reloads by itself; reload on a full magazine does nothing",
         [] {
             Range r(true_gun({{"magazine", PropValue(3.0f)}, {"fire_rate", PropValue(100.0f)}}), {}, 10);
             r.raise_at(ahead);
             r.a.controls.pressed = testing::action("reload");
             r.step();
             EXPECT_FALSE(r.shooter->data().reloading);  // full
             // Rate 100 means 0.01 s between rounds, less than a 1/60 s step, so the three rounds
             // are gone within a few steps.
             r.a.controls.fire = 1;
             while (r.loaded() > 0) r.step();
             r.step();
             EXPECT_TRUE(r.shooter->data().reloading);
             EXPECT_TRUE(r.shooter->data().auto_reload);
             EXPECT_EQ(r.shooter->take_action(), std::optional<std::string>("reload"));
             // Taking the action clears it, so one reload is announced once.
             EXPECT_EQ(r.shooter->take_action(), std::nullopt);
             // The trigger must be let go here, or the gun would fire again after the reload and
             // the count of 3 below would not hold.
             r.a.controls.fire = 0;
             r.run(2.4f);
             EXPECT_FALSE(r.shooter->data().reloading);
             EXPECT_EQ(r.loaded(), 3u);
             // 10 rounds less 3 at the first fill and 3 at the reload.
             EXPECT_EQ(r.rounds_carried(), 4u);
         }},
        {"rate 9 at 60 Hz: a round about every seventh step",
         [] {
             Range r(true_gun());
             r.raise_at(ahead);
             r.a.controls.fire = 1;
             std::vector<int> at;
             for (int i = 0; i < 60; ++i) {
                 const std::size_t before = r.shots.size();
                 r.step();
                 if (r.shots.size() > before) at.push_back(i);
                 EXPECT_LE(r.shots.size() - before, 1u);
             }
             ASSERT_GE(at.size(), 9u);
             EXPECT_LE(at.size(), 10u);
             for (std::size_t i = 1; i < at.size(); ++i) {
                 // 1/9 s is 6.67 steps of 1/60 s, so rounds fall 6 or 7 steps apart. A steady 7
                 // would mean that the remainder is lost at each round and the gun fires too
                 // slowly.
                 EXPECT_GE(at[i] - at[i - 1], 6);
                 EXPECT_LE(at[i] - at[i - 1], 7);
             }
         }},
        {"a step longer than 1/9 s fires two rounds",
         [] {
             Range r(true_gun());
             r.raise_at(ahead);
             r.a.controls.fire = 1;
             r.step(0.2f);
             // Rounds are due at 0 s and 0.111 s. The third, at 0.222 s, falls after the end of
             // the 0.2 s step.
             EXPECT_EQ(r.shots.size(), 2u);
             EXPECT_EQ(r.loaded(), 30u);
         }},
        {"the burst starts over after 0.3 s without a round at rate 9",
         [] {
             Range r(true_gun());
             r.raise_at(ahead);
             r.a.controls.fire = 1;
             r.run(0.5f);
             // Steps on until one more round leaves, so that the pause measured below starts right
             // after a round and not somewhere between two.
             for (const std::size_t n = r.shots.size(); r.shots.size() == n;) r.step();
             EXPECT_GT(r.shooter->data().burst, 3u);
             r.a.controls.fire = 0;
             r.run(0.25f);
             EXPECT_GT(r.shooter->data().burst, 0u);
             // 0.25 s of quiet keeps the burst and 0.35 s ends it, which brackets the 0.3 s limit.
             r.run(0.1f);
             EXPECT_EQ(r.shooter->data().burst, 0u);
         }},
        {"... and after 1.5 s at rate 1",
         [] {
             Range r(true_gun({{"fire_rate", PropValue(1.0f)}}));
             r.raise_at(ahead);
             r.a.controls.fire = 1;
             r.step();
             r.a.controls.fire = 0;
             // 1.5 s is one and a half intervals at rate 1. With the 0.3 s limit of the case
             // above, the burst would end before a slow gun could fire its next round.
             r.run(1.45f);
             EXPECT_EQ(r.shooter->data().burst, 1u);
             r.run(0.1f);
             EXPECT_EQ(r.shooter->data().burst, 0u);
         }},
        {"first_shot only standing, raised and settled",
         [] {
             Range r({{"first_shot", PropValue(0.05f)}, {"spread", PropValue(0.9f)}, {"moving_spread", PropValue(0.6f)}});
             r.step();
             TickContext ctx = r.a.context(2, 1.0f / 60.0f);
             EXPECT_FLOAT_EQ(r.shooter->current_spread(ctx), 0.9f * degrees);  // not raised
             r.raise_at(ahead);
             ctx = r.a.context(2, 1.0f / 60.0f);
             // Once raised, standing still and without bloom, first_shot takes the place of spread
             // and is not added to it.
             EXPECT_FLOAT_EQ(r.shooter->current_spread(ctx), 0.05f * degrees);
             ctx.controls.throttle = 0.5f;
             // Half throttle already adds the whole moving_spread: 0.9 + 0.6 = 1.5 degrees.
             EXPECT_FLOAT_EQ(r.shooter->current_spread(ctx), 1.5f * degrees);
             ctx.controls.run = 1.0f;
             // Running adds moving_spread twice: 0.9 + 2 x 0.6 = 2.1 degrees.
             EXPECT_FLOAT_EQ(r.shooter->current_spread(ctx), 2.1f * degrees);
             ctx.controls.throttle = ctx.controls.run = 0.0f;
             r.shooter->data().bloom_now = 0.001f;
             // Even a trace of bloom means the gun has not settled, so the base is spread again
             // and not first_shot. Bloom is kept in radians and added as it is.
             EXPECT_FLOAT_EQ(r.shooter->current_spread(ctx), 0.9f * degrees + 0.001f);
         }},
        {"an aim point more than 60 degrees off the barrel is ignored",
         [] {
             Range r(true_gun());
             r.raise_at(ahead);
             r.a.controls.aim_point = Vec3(30.0f, 1.4f, 0.5f);  // off to the side
             r.a.controls.fire = 1;
             r.step();
             ASSERT_EQ(r.shots.size(), 1u);
             // Column 2 of the gun's transform is its local Z axis, the way the barrel points. A
             // dot product of 1 means that the round followed it and not the aim point.
             const Vec3 barrel = glm::normalize(Vec3((*r.shooter->data().gun_transform)[2]));
             EXPECT_NEAR(glm::dot(r.shots[0].direction, barrel), 1.0f, 1e-5f);
         }},
        {"a barrel poked through a wall hits the wall, not the target beyond",
         [] {
             Range r(true_gun());
             const std::uint64_t target = r.add_target(Vec3(0.0f, 0.0f, 10.0f));
             r.raise_at(ahead);
             const Vec3 muzzle = *r.shooter->data().muzzle_point;
             // The wall is centred 0.1 m behind the muzzle, so the barrel's end is already through
             // it. A ray that started at the muzzle would miss the wall and reach the target.
             r.a.solids.push_back(testing::box_at(Vec3(0.0f, 1.0f, muzzle.z - 0.1f), Vec3(2.0f, 2.0f, 0.02f)));
             r.a.controls.fire = 1;
             r.step();
             ASSERT_EQ(r.events.size(), 1u);
             EXPECT_TRUE(r.hits.empty());
             ASSERT_TRUE(r.events[0].second_place);
             // The near face: 0.1 m back to the wall's centre and 0.02 m more for half its
             // thickness.
             EXPECT_NEAR(r.events[0].second_place->first.z, muzzle.z - 0.12f, 0.05f);
             (void)target;
         }},
        {"falloff: 7 up close, 5.18 at 25 m, 2.45 from 40 m on",
         [] {
             // The shares of the full 7 are 0.74 at 25 m and 0.35 at 40 m. The case at 60 m shows
             // that damage falls no further.
             for (const auto& [distance, amount] : {std::pair{10.0f, 7.0f}, {25.0f, 5.18f}, {40.0f, 2.45f}, {60.0f, 2.45f}}) {
                 SCOPED_TRACE(distance);
                 Range r(true_gun());
                 r.raise_at(ahead);
                 const Vec3 m = *r.shooter->data().muzzle_point;
                 r.a.controls.aim_point = m + Vec3(0.0f, 0.0f, 100.0f);
                 // The box reaches 0.3 m either way, so with its centre 0.3 m further on its near
                 // face is exactly the wanted distance from the muzzle.
                 r.add_target(Vec3(m.x, 0.0f, m.z + distance + 0.3f), Vec3(0.3f, 2.0f, 0.3f));
                 r.a.controls.fire = 1;
                 r.step();
                 ASSERT_EQ(r.hits.size(), 1u);
                 EXPECT_EQ(r.hits[0].target, 1u);
                 EXPECT_EQ(r.hits[0].damage.kind.text(), "bullet");
                 EXPECT_NEAR(r.hits[0].damage.amount, amount, 0.002f);
                 ASSERT_EQ(r.events.size(), 1u);
                 EXPECT_FALSE(r.events[0].second_place);  // a round in an actor hits no surface
                 EXPECT_EQ(r.shooter->data().since_hit, 0.0f);
             }
         }},
        {"dying with the gun raised drops it",
         [] {
             Range r(true_gun());
             r.raise_at(ahead);
             r.health->damage(Damage{.kind = net_state::NameInterner::intern("blast"), .amount = 100.0f});
             r.step();
             EXPECT_FALSE(r.shooter->data().gun);
             EXPECT_EQ(r.shooter->data().raise, 0.0f);
             EXPECT_EQ(r.loaded(), 32u);  // the magazine is kept
         }},
        {"stepping into a no-fighting area drops it",
         [] {
             Range r(true_gun());
             r.raise_at(ahead);
             r.no_fighting = true;
             r.a.controls.fire = 1;
             r.step();
             EXPECT_FALSE(r.shooter->data().gun);
             EXPECT_TRUE(r.shots.empty());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
    }
}

// A shot that passes the checks as it stands, for the cases to spoil in one respect. The gun must
// be raised first, since muzzle_point is read without a check, and the shot points into r, which
// has to outlive it.
RewoundShot client_shot(const Range& r, std::uint32_t number, float age = 0.0f) {
    return RewoundShot{.item = "Rifle",
                       .shapes = &r.actors,
                       .number = number,
                       .origin = *r.shooter->data().muzzle_point,
                       .direction = Vec3(0.0f, 0.0f, 1.0f),
                       .age = age};
}

// A host's copy of a remote player's walker, raised, with a target 10 m ahead.
Range judging_range() {
    Range r(true_gun());
    // An engaged list, even an empty one, makes this an actor whose shots are judged. Shots are
    // queued in it before a step.
    r.to_judge.emplace();
    r.raise_at(ahead);
    r.add_target(*r.shooter->data().muzzle_point + Vec3(0.0f, -1.2f, 10.0f), Vec3(0.3f, 2.0f, 0.3f));
    return r;
}

// Each refused case changes one thing about a shot or the shooter's state, so the reason given
// tells which check stopped it. The cases with nullptr sit just inside a limit and must pass.
TEST(ShooterClientShots, EachReasonInTurn) {
    struct Case {
        const char* reason;  // nullptr: accepted
        std::function<void(Range&, std::vector<RewoundShot>&)> shots;
    };
    const Case cases[] = {
        {"weapon", [](Range& r, auto& s) { s.push_back(client_shot(r, 1)); s.back().item = "Pistol"; }},
        {"ammo", [](Range& r, auto& s) { r.shooter->data().set_rounds("Rifle", 0); s.push_back(client_shot(r, 1)); }},
        {"not_raised", [](Range& r, auto& s) { r.shooter->data().raise = 0.4f; r.a.controls.aim = 0; s.push_back(client_shot(r, 1)); }},
        {"repeated",
         [](Range& r, auto& s) {
             r.shooter->data().last_client_shot = content::AcceptedShot{.time = 0.0, .serial = 5};
             s.push_back(client_shot(r, 5));
         }},
        {nullptr,
         [](Range& r, auto& s) {  // the serial wraps: 0 is newer than 2^32 - 1
             r.shooter->data().last_client_shot = content::AcceptedShot{.time = 0.0, .serial = 0xFFFFFFFFu};
             s.push_back(client_shot(r, 0));
         }},
        {"repeated",
         [](Range& r, auto& s) {
             // Serials are compared by their wrapped difference: 2^32 - 1 counts as one before 0,
             // so it is old although the number is larger.
             r.shooter->data().last_client_shot = content::AcceptedShot{.time = 0.0, .serial = 0u};
             s.push_back(client_shot(r, 0xFFFFFFFFu));
         }},
        {"fire_rate",
         [](Range& r, auto& s) {
             for (std::uint32_t n = 1; n <= 3; ++n) s.push_back(client_shot(r, n));  // accepted
             // Shots arriving together get some leeway, so the first three pass in one step and
             // the fourth is one too many.
             s.push_back(client_shot(r, 4));
         }},
        {"direction", [](Range& r, auto& s) { s.push_back(client_shot(r, 1)); s.back().direction = Vec3(0.0f, 0.0f, 1.02f); }},
        {"origin", [](Range& r, auto& s) { s.push_back(client_shot(r, 1)); s.back().origin.x += 0.76f; }},
        {nullptr,
         [](Range& r, auto& s) {  // 0.1 s old, it may start 1.75 m from the muzzle
             s.push_back(client_shot(r, 1, 0.1f));
             s.back().origin.x += 1.74f;
         }},
        {"origin",
         [](Range& r, auto& s) {
             s.push_back(client_shot(r, 1, 0.1f));
             // With the case above this brackets the limit at 1.75 m: 1.74 passes and 1.76 does
             // not. A shot of age 0 is refused at 0.76 m, so the allowance grows with age.
             s.back().origin.x += 1.76f;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason ? c.reason : "accepted");
        Range r = judging_range();
        const std::uint32_t loaded = r.loaded();
        r.clear_taken();
        c.shots(r, *r.to_judge);
        const std::size_t sent = r.to_judge->size();
        // Size and last shot are copied before the step, so the checks below don't depend on what
        // judging leaves in the queue.
        const RewoundShot last = r.to_judge->back();
        r.step();
        if (c.reason) {
            ASSERT_EQ(r.refusals.size(), 1u);
            EXPECT_EQ(r.refusals[0], c.reason);
            // Only the last shot of a refused case is bad. That gives 3 events for fire_rate,
            // where 4 are sent, and 0 for the others.
            EXPECT_EQ(r.events.size(), sent - 1);
        } else {
            EXPECT_TRUE(r.refusals.empty());
            ASSERT_EQ(r.events.size(), 1u);
            EXPECT_EQ(r.loaded(), loaded - 1);
            // The shooter's own serial moves past the accepted one, so after the wrapped shot 0 it
            // is 1.
            EXPECT_EQ(r.shooter->data().serial, last.number + 1);
            ASSERT_TRUE(r.shooter->data().last_client_shot);
            EXPECT_EQ(r.shooter->data().last_client_shot->serial, last.number);
        }
        EXPECT_TRUE(r.shots.empty());  // a judged actor fires nothing of its own
    }
}

TEST(ShooterClientShots, AcceptedShotsHitWithTheShapesTheyCarryAndTheDeadRefuseAll) {
    Range r = judging_range();
    r.clear_taken();
    grid::ActorSolids then = r.actors;  // where the target stood when the shot was fired: 2 m to the left
    // The box is 0.3 m wide to either side, so moved 2 m along X it is well clear of a shot that
    // flies straight along Z from the muzzle.
    then.solids[0] = testing::box_at(then.solids[0].bounding_sphere().centre + Vec3(2.0f, 0.0f, 0.0f), Vec3(0.3f, 2.0f, 0.3f));
    r.to_judge->push_back(client_shot(r, 1));
    r.to_judge->push_back(client_shot(r, 2));
    // The two shots are alike but for the shapes they are judged against. The pointer refers to a
    // local copy, which must live until the step is done.
    r.to_judge->back().shapes = &then;
    r.step();
    ASSERT_EQ(r.hits.size(), 1u);  // the second shot missed where the target stood then
    EXPECT_EQ(r.hits[0].target, 1u);
    EXPECT_FLOAT_EQ(r.hits[0].damage.amount, 7.0f);

    // Empties what the first half recorded, so the refusals and events below come from the dead
    // shooter alone.
    r.clear_taken();
    r.health->damage(Damage{.kind = net_state::NameInterner::intern("blast"), .amount = 100.0f});
    r.to_judge->push_back(client_shot(r, 3));
    r.to_judge->push_back(client_shot(r, 4));
    r.step();
    EXPECT_EQ(r.refusals, (std::vector<std::string>{"dead", "dead"}));
    EXPECT_TRUE(r.events.empty());
}

TEST(ShooterStray, OneClassNameGivesTheSameRoundsAnotherClassOthers) {
    auto burst = [](const char* class_name) {
        Range r({{"bloom", PropValue(0.5f)}});
        // The Range's own module already belongs to a Walker. For another class name a new Shooter
        // is built with that name in its context and put in the same slot.
        if (std::string_view(class_name) != "Walker") {
            const FieldValues none;
            const FactoryContext ctx(none, r.a.ground.get(), "walker_1", class_name, r.a.host, r.a.placement);
            r.a.modules[2].module = code::find_module("Shooter")->entry(ctx);
            // The pointer must follow the swap, or the calls below would still go to the module
            // that was replaced.
            r.shooter = static_cast<content::Shooter*>(r.a.modules[2].module.get());
        }
        r.raise_at(ahead);
        r.a.controls.fire = 1;
        r.run(1.0f);
        return std::pair{r.shots, r.shooter->data().recoil_pending};
    };
    const auto [a, kick_a] = burst("Walker");
    const auto [b, kick_b] = burst("Walker");
    const auto [c, kick_c] = burst("Raider");
    ASSERT_EQ(a.size(), b.size());
    ASSERT_GE(a.size(), 9u);
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].number, b[i].number);
        // Compares the bytes, not nearly equal values: two machines that work out the stray
        // separately must get the very same direction.
        EXPECT_EQ(std::memcmp(&a[i].direction, &b[i].direction, sizeof(Vec3)), 0);
    }
    EXPECT_EQ(std::memcmp(&kick_a, &kick_b, sizeof(Vec2)), 0);
    ASSERT_EQ(c.size(), a.size());
    // With gun and trigger time the same, only the class name can make this round differ. Index 3
    // exists, as at least 9 rounds were fired.
    EXPECT_NE(std::memcmp(&a[3].direction, &c[3].direction, sizeof(Vec3)), 0);
    EXPECT_GT(kick_a.y, 0.0f);  // the look climbs
}

}  // namespace
}  // namespace korvale
