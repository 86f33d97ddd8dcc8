// The ammo box and the range target: taking and refilling, the wobble, the rail, breaking and rising,
// the pose, the event and sound, their states and the class numbers out of range.

#include "character_fixture.h"

#include "code/draw_record.h"
#include "code/outputs.h"
#include "content/Code/Modules/AmmoBox.h"
#include "content/Code/Modules/RangeTarget.h"
#include "game/snapshot/motion_state.h"
#include "net_state/net_reader.h"
#include "net_state/net_writer.h"
#include "skeleton/skeleton.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace korvale {
namespace {

using net_state::NetReader;
using net_state::NetWriter;
using testing::Actor;

// Handed in as a field value. NaN fails every ordered comparison, so a clamp built from plain
// less-than tests can let it through; the cases using it expect the field's default instead.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// The cast is unchecked, so it holds only while the name "AmmoBox" makes a content::AmmoBox; any
// other class under that name would be undefined behaviour here rather than a failed test.
content::AmmoBox& add_box(Actor& a, FieldValues fields) {
    return static_cast<content::AmmoBox&>(a.add("AmmoBox", fields));
}

// The function returns a value, so it can't use ASSERT, which needs a void function. It notes a
// wrong record count with EXPECT and then returns 0xFFFFFFFF for an empty list instead of indexing
// it; that number matches neither mesh the cases look for, 7 and 0.
std::uint32_t drawn_mesh(const content::AmmoBox& box) {
    std::vector<DrawRecord> records;
    box.draw(1.0f, records);
    EXPECT_EQ(records.size(), 1u);
    return records.empty() ? 0xFFFFFFFFu : records[0].mesh;
}

// Every cut of a state fails with "it ends too soon"; the whole one reads back to the same bytes.
template <class Module>
void check_state_round_trip(const Module& written, Module& reader_module) {
    NetWriter w;
    written.write_state(w);
    const std::vector<std::uint8_t>& bytes = w.bytes();
    // Runs from 0 to one less than the size: a 5-byte state is tried with 0, 1, 2, 3 and 4 bytes.
    // The same reader_module takes all these failed reads, so the full read below also proves that
    // a half-finished one leaves nothing behind that spoils it.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        NetReader r(std::span<const std::uint8_t>(bytes.data(), cut));
        EXPECT_EQ(reader_module.read_state(r), Error{"it ends too soon"}) << cut;
    }
    NetReader r(bytes);
    // ASSERT leaves only this helper; the calling case carries on with its own checks.
    ASSERT_TRUE(reader_module.read_state(r).ok());
    // Catches a reader that takes fewer bytes than the writer put out, which a successful read
    // alone wouldn't show.
    EXPECT_EQ(r.remaining(), 0u);
    NetWriter again;
    // Writing the state out again compares the two modules through their bytes, so Module needs no
    // equality operator, and a value that is read but not kept shows up as a difference.
    reader_module.write_state(again);
    EXPECT_EQ(again.bytes(), bytes);
}

// Each case is a closure that builds its own Actor, so nothing carries over between cases. An
// ASSERT inside one returns from that closure only, and the loop at the end goes on to the next
// case.
TEST(AmmoBox, TakingRefillingAndItsNumbers) {
    struct Case {
        const char* name;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"taken twice: the second take before the refill gets nothing",
         [] {
             Actor a;
             a.placement.location = Vec3(2.0f, 1.0f, 3.0f);
             content::AmmoBox& box = add_box(a, {{"full_mesh", PropValue("Wrench")}});
             ASSERT_TRUE(box.prompt());
             EXPECT_EQ(box.prompt()->text, "take ammo");
             // The prompt floats 0.9 m above the box's location: 1.0 + 0.9 = 1.9, with x and z
             // unchanged.
             EXPECT_EQ(box.prompt()->point, Vec3(2.0f, 1.9f, 3.0f));
             EXPECT_TRUE(box.at_rest());
             // Neither item nor count was given, so this also pins down the defaults: 64 of
             // Ammo9mm.
             EXPECT_EQ(box.take_items("player"), (std::vector<ItemCount>{{.item = "Ammo9mm", .count = 64}}));
             EXPECT_TRUE(box.take_items("player").empty());
             EXPECT_FALSE(box.prompt());
             EXPECT_FALSE(box.at_rest());
             EXPECT_EQ(box.appearance(), 1u);
             EXPECT_EQ(drawn_mesh(box), 7u);  // no empty mesh: the full one
         }},
        {"refill 25: full again after 25 s and drawn full",
         [] {
             Actor a;
             // With both meshes set, the mesh number tells the two looks apart: Crate draws as 0
             // while the box is taken, Wrench as 7 once it is full.
             content::AmmoBox& box =
                 add_box(a, {{"full_mesh", PropValue("Wrench")}, {"empty_mesh", PropValue("Crate")}});
             (void)box.take_items("player");
             EXPECT_EQ(drawn_mesh(box), 0u);
             // Stops one 0.1 s step short of the default 25 s, then takes that last step on its
             // own, so a refill that comes early fails as surely as one that comes late.
             a.run(24.9f, 0.1f);
             EXPECT_TRUE(box.taken());
             a.run(0.1f, 0.1f);
             EXPECT_FALSE(box.taken());
             EXPECT_EQ(drawn_mesh(box), 7u);
             EXPECT_EQ(box.appearance(), 0u);
         }},
        {"refill 0: full again at the next step",
         [] {
             Actor a;
             content::AmmoBox& box = add_box(a, {{"refill", PropValue(0.0f)}});
             (void)box.take_items("player");
             // Even with no waiting time the box counts as taken until a step has run; taking
             // doesn't refill it on the spot.
             EXPECT_TRUE(box.taken());
             a.step();
             EXPECT_FALSE(box.taken());
         }},
        {"count 0, a negative or NaN count and a NaN refill keep to the registered ranges",
         [] {
             // Count is kept to 1..1000 and refill to 0..600, so -5 becomes 1, -3 becomes 0 and
             // 5000 becomes 1000, while NaN gives the defaults 64 and 25. Only the first entry
             // spells out std::tuple; it fixes the element type that the bare braces after it
             // take.
             for (const auto& [count, refill, want_count, want_refill] :
                  {std::tuple{0.0f, 25.0f, 1u, 25.0f}, {-5.0f, -3.0f, 1u, 0.0f}, {nan, nan, 64u, 25.0f},
                   {5000.0f, 9999.0f, 1000u, 600.0f}}) {
                 Actor a;
                 content::AmmoBox& box = add_box(a, {{"count", PropValue(count)}, {"refill", PropValue(refill)}});
                 EXPECT_EQ(box.count(), want_count);
                 EXPECT_EQ(box.refill(), want_refill);
                 // The amount handed out must follow the corrected count, not the raw field. at(0)
                 // throws on an empty list, where plain indexing would be undefined.
                 EXPECT_EQ(box.take_items("p").at(0).count, want_count);
             }
         }},
        {"its state round-trips and says why a bad one fails",
         [] {
             Actor a;
             content::AmmoBox& box = add_box(a, {{"item", PropValue("Shells")}});
             content::AmmoBox& copy = add_box(a, {});
             (void)box.take_items("p");
             a.step(1.0f);
             check_state_round_trip(box, copy);
             // taken() holds the seconds left until the refill, not the seconds gone by: 25 - 1 =
             // 24 after the one-second step. An empty optional means the box is full.
             EXPECT_EQ(copy.taken(), std::optional<float>(24.0f));
             // The state opens with a true-or-false byte, so a lone 2 is refused for its value
             // before the reader can run out of bytes.
             const std::vector<std::uint8_t> bad{2};
             NetReader r(bad);
             EXPECT_EQ(copy.read_state(r), Error{"2 isn't true or false"});
             EXPECT_EQ(box.take_items("p"), std::vector<ItemCount>{});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
    }
}

// The mannequin: Base at the foot, Body on it (the post's foot), Head 1.6 m up the body.
void add_mannequins(testing::CharacterHost& host) {
    // Each joint names its parent by index and sits relative to it, so the parent has to come
    // first. Head ends up 0.05 + 1.55 = 1.6 m above Base.
    Skeleton s;
    s.joints = {testing::joint("Base", std::nullopt, Vec3(0.0f)), testing::joint("Body", 0, Vec3(0.0f, 0.05f, 0.0f)),
                testing::joint("Head", 1, Vec3(0.0f, 1.55f, 0.0f))};
    host.meshes["Mannequin"] = std::make_shared<const Skeleton>(s);
    // Head is last and no joint has it as a parent, so dropping it leaves the other indices valid.
    // The Mannequin entry holds its own copy of the skeleton and keeps its three joints.
    s.joints.pop_back();
    host.meshes["Headless"] = std::make_shared<const Skeleton>(s);
}

// One actor with a Health of 30 points and a RangeTarget beside it. The two pointers refer to
// modules added to the actor, so they are good only as long as this struct lives.
struct Target {
    Actor a;
    content::Health* health = nullptr;
    content::RangeTarget* target = nullptr;
    std::vector<TickEvent> events;

    // The meshes, the placement and the Health go in before the RangeTarget, so they are there
    // whenever it first looks for them. try_emplace leaves a mesh the case has chosen, such as
    // "Headless", and fills in "Mannequin" only where none is given.
    explicit Target(FieldValues fields = {}, float respawn_after = 2.0f, Transform placement = {}) {
        add_mannequins(a.host);
        a.placement = placement;
        health = &a.add_health(30.0f, respawn_after);
        fields.try_emplace("mesh", PropValue("Mannequin"));
        target = static_cast<content::RangeTarget*>(&a.add("RangeTarget", fields));
    }
    // Collects the events after every step, so the list holds all of them since the start and a
    // case can check that something happened exactly once.
    void step(float dt = 1.0f / 60.0f) {
        a.step(dt);
        target->take_events(events);
    }
    // Rounds to whole 60 Hz steps: 0.3 s is 18 of them. Cutting off the fraction instead could
    // lose a step whenever the float product lands just under a whole number.
    void run(float seconds) {
        for (int i = 0; i < static_cast<int>(std::lround(seconds * 60.0f)); ++i) step();
    }
    // Goes to the Health directly, past the target: 100 points against 30. The target therefore
    // records no hit and gets no direction to fall in. Callers run a step before they look at the
    // target's state.
    void kill() { health->damage(Damage{.kind = net_state::NameInterner::intern("blast"), .amount = 100.0f}); }
};

Damage round_along(Vec3 direction, float amount = 7.0f) {
    return Damage{.kind = net_state::NameInterner::intern("bullet"), .amount = amount, .direction = direction};
}

TEST(RangeTarget, WobbleRailBreakAndRise) {
    struct Case {
        const char* name;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"a 7-point round from straight ahead: 0.84 rad/s, settled within about a second",
         [] {
             Target t;
             EXPECT_EQ(t.target->damage(round_along(Vec3(0.0f, 0.0f, 1.0f))), 0.0f);
             // The kick is the damage times hit_kick, whose default works out at 0.84 / 7 = 0.12.
             // A round travelling along +Z tips the target about its X axis.
             EXPECT_FLOAT_EQ(t.target->data().tilt_rate_x, 0.84f);
             EXPECT_EQ(t.target->data().hits, 1u);
             t.run(1.0f);
             EXPECT_LT(std::fabs(t.target->data().now.tilt_x), 0.01f);
             EXPECT_FALSE(t.health->is_down());  // Health takes the damage, not the target
         }},
        {"the wobble never passes 0.6 rad",
         [] {
             Target t;
             (void)t.target->damage(round_along(Vec3(1.0f, 0.0f, 1.0f), 1000.0f));
             // Checks after every step instead of once at the end, since the swing peaks early and
             // has died down by the time a second is over.
             for (int i = 0; i < 60; ++i) {
                 t.step();
                 ASSERT_LE(std::fabs(t.target->data().now.tilt_x), 0.6f);
                 ASSERT_LE(std::fabs(t.target->data().now.tilt_z), 0.6f);
             }
         }},
        {"no rail or no speed: it stands still",
         [] {
             for (const FieldValues& f : {FieldValues{}, FieldValues{{"rail_length", PropValue(4.0f)},
                                                                     {"rail_speed", PropValue(0.0f)}}}) {
                 Target t(f);
                 t.run(3.0f);
                 EXPECT_EQ(t.target->data().now.rail_pos, 0.0f);
             }
         }},
        {"a 4 m rail: between -2 and +2, waiting at each end",
         [] {
             Transform turned;
             turned.rotation = Vec3(90.0f, 0.0f, 0.0f);  // facing +X: its own X axis is the world's -Z
             Target t({{"rail_length", PropValue(4.0f)}, {"rail_wait", PropValue(0.6f)}}, 2.0f, turned);
             float low = 0.0f, high = 0.0f;
             int still_at_end = 0;
             // 600 steps are 10 s. A step counts as waiting only if the position didn't change and
             // is exactly 2 m out, so the rail has to stop on its end and not just near it. A 0.6
             // s wait is 36 steps, but the arriving one still moved, which leaves 35 to count.
             for (int i = 0; i < 600; ++i) {
                 const float before = t.target->data().now.rail_pos;
                 t.step();
                 const float p = t.target->data().now.rail_pos;
                 low = std::min(low, p);
                 high = std::max(high, p);
                 if (p == before && std::fabs(p) == 2.0f) ++still_at_end;
             }
             EXPECT_EQ(high, 2.0f);
             EXPECT_EQ(low, -2.0f);
             EXPECT_GE(still_at_end, 3 * 35);  // three waits of 0.6 s at least
             MotionState carried;
             ASSERT_TRUE(t.target->motion_state(carried));
             Target copy({{"rail_length", PropValue(4.0f)}}, 2.0f, turned);
             copy.target->set_motion_state(carried);  // a copy shows it where the host has it
             EXPECT_NEAR(copy.target->data().now.rail_pos, t.target->data().now.rail_pos, 1e-5f);
             MotionState still;
             EXPECT_FALSE(Target().target->motion_state(still));  // no rail: its placement says it all
             // Turned 90 degrees, the target's own X axis points along the world's -Z: at rail_pos
             // 1.5 it stands at z = -1.5 and x stays 0. A slide along the world's X would fail
             // both checks.
             const Mat4 at = *t.target->transform(1.0f);
             EXPECT_NEAR(at[3].z, -t.target->data().now.rail_pos, 1e-5f);  // along its own X axis
             EXPECT_NEAR(at[3].x, 0.0f, 1e-5f);
         }},
        {"broken: no damage, no wobble, no shapes; it falls towards -Z unhit and bursts once",
         [] {
             Target t;
             t.kill();
             t.step();
             ASSERT_EQ(t.target->data().state, content::TargetState::broken);
             // Turning about -X carries the up direction (0, 1, 0) towards (0, 0, -1), so this
             // axis with a growing angle lays the post down towards -Z.
             EXPECT_EQ(t.target->data().topple_axis, Vec3(-1.0f, 0.0f, 0.0f));
             EXPECT_EQ(t.target->damage(round_along(Vec3(0.0f, 0.0f, 1.0f))), 0.0f);
             EXPECT_EQ(t.target->data().tilt_rate_x, 0.0f);
             std::vector<Solid> shapes;
             t.target->body_shape(shapes);
             EXPECT_TRUE(shapes.empty());
             EXPECT_FALSE(t.target->target_shape(1.0f));
             // Together with the step above this stays below the 2 s respawn time, so the target
             // is still lying broken when it is measured.
             t.run(1.5f);
             EXPECT_NEAR(t.target->data().now.topple_angle, 1.42f, 0.05f);
             EXPECT_LT(t.target->data().now.head_offset.z, -0.5f);
             ASSERT_EQ(t.events.size(), 1u);
             EXPECT_EQ(t.events[0].name.text(), "break");
             EXPECT_NEAR(t.events[0].point.y, 1.18f, 1e-5f);

             Pose pose;
             t.target->pose(1.0f, pose);
             ASSERT_EQ(pose.joints.size(), 3u);
             // At a topple angle of about 1.42 rad the body's up vector has z = -sin(1.42),
             // roughly -0.99, well past the limit of -0.9.
             const Vec3 body_up = pose.joints[1].rotation * Vec3(0.0f, 1.0f, 0.0f);
             EXPECT_LT(body_up.z, -0.9f);  // lying towards -Z
             std::vector<ModuleOutput> out;
             PresentContext ctx{.events = t.events, .outputs = &out};
             t.target->present(ctx);
             ASSERT_EQ(out.size(), 1u);
             EXPECT_EQ(std::get<ModuleOutput::Sound>(out[0].command()).name, "target_break");
         }},
        {"rising over rise_time, and at once with rise_time 0",
         [] {
             for (const float rise : {0.6f, 0.0f}) {
                 SCOPED_TRACE(rise);
                 Target t({{"rise_time", PropValue(rise)}});
                 t.kill();
                 // The Health is back at 2 s, which leaves the target 0.5 s into a 0.6 s rise, so
                 // it must still be rising; another 0.6 s finishes it. With rise_time 0 it is
                 // already standing here.
                 t.run(2.5f);  // broken, then the Health respawns at 2 s
                 if (rise > 0.0f) {
                     EXPECT_EQ(t.target->data().state, content::TargetState::rising);
                     t.run(0.6f);
                 }
                 EXPECT_EQ(t.target->data().state, content::TargetState::standing);
                 // Exact zeros, not near ones: once standing, the fall must be cleared completely
                 // or a little lean would stay for good.
                 EXPECT_EQ(t.target->data().now.topple_angle, 0.0f);
                 EXPECT_EQ(t.target->data().now.head_offset, Vec3(0.0f));
                 EXPECT_TRUE(t.target->target_shape(1.0f));
             }
         }},
        {"without a Head joint the body topples and no head flies",
         [] {
             Target t({{"mesh", PropValue("Headless")}});
             EXPECT_FALSE(t.target->has_head());
             t.kill();
             t.run(1.0f);
             Pose pose;
             t.target->pose(1.0f, pose);
             ASSERT_EQ(pose.joints.size(), 2u);
             // The up vector's y is the cosine of the lean, so below 0.5 means the body has gone
             // more than 60 degrees over.
             EXPECT_LT((pose.joints[1].rotation * Vec3(0.0f, 1.0f, 0.0f)).y, 0.5f);
         }},
        {"appearance cycles 1..14 with hits, shifted while broken and rising",
         [] {
             Target t;
             // Rounds of 0 damage still count as hits. The 15th goes back to 1, not to 0, so a
             // target that has been hit never looks like one that hasn't.
             for (int i = 1; i <= 15; ++i) {
                 (void)t.target->damage(round_along(Vec3(0.0f, 0.0f, 1.0f), 0.0f));
                 EXPECT_EQ(t.target->appearance(), i <= 14 ? i : 1);
             }
             t.kill();
             t.step();
             // After 15 hits the number is 1, and being broken adds 5, which gives 6. The kill
             // itself went through the Health and added no hit.
             EXPECT_EQ(t.target->appearance(), 6u);
             t.target->data().hits = 14;
             EXPECT_EQ(t.target->appearance(), 4u);  // (14 + 5) mod 15
         }},
        {"a NaN stiffness takes the default",
         [] {
             Target t({{"wobble_stiffness", PropValue(nan)}, {"hit_kick", PropValue(50.0f)}});
             (void)t.target->damage(round_along(Vec3(0.0f, 0.0f, 1.0f), 1.0f));
             // Here the damage is 1, so the rate equals the limited hit_kick: 50 is cut to 10, and
             // 1 x 10 = 10 rad/s.
             EXPECT_FLOAT_EQ(t.target->data().tilt_rate_x, 10.0f);  // hit_kick kept to 0..10
             t.run(2.0f);
             EXPECT_TRUE(std::isfinite(t.target->data().now.tilt_x));
             EXPECT_LT(std::fabs(t.target->data().now.tilt_x), 0.01f);
         }},
        {"its state round-trips; a state byte above 2 is refused",
         [] {
             Target t({{"rail_length", PropValue(4.0f)}});
             (void)t.target->damage(round_along(Vec3(0.3f, 0.0f, 1.0f)));
             t.kill();
             // Stops in mid-fall, with the wobble, rail and topple all having had time to move, so
             // the state that is copied isn't just zeros.
             t.run(0.3f);
             Target copy;
             check_state_round_trip(*t.target, *copy.target);
             // Compares the poses themselves as well. A value missing from both the writing and
             // the reading would pass the byte check in the helper, but not this one.
             EXPECT_EQ(copy.target->data().now, t.target->data().now);
             EXPECT_EQ(copy.target->data().previous, t.target->data().previous);
             const std::vector<std::uint8_t> bad{3};
             NetReader r(bad);
             EXPECT_EQ(copy.target->read_state(r), Error{"no state 3"});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
    }
}

}  // namespace
}  // namespace korvale
