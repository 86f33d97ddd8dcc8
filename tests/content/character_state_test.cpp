// The character's replicated state, compact bits, motion state, sounds and shapes.

#include "character_fixture.h"

#include "bits/bits.h"
#include "code/outputs.h"
#include "code/ride_record.h"
#include "code/values.h"
#include "game/snapshot/motion_state.h"
#include "net_state/net_reader.h"
#include "net_state/net_writer.h"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace korvale {
namespace {

using content::CharacterMode;
using testing::Actor;

// Folds a Status into one string, so a single comparison checks both that a call failed and with
// which message. Success becomes "ok", which none of the expected messages equals.
std::string error_of(const Status& s) {
    return s.failed() ? s->text : std::string("ok");
}

// Writes a character's state, reads it into a second actor and compares, once with a plain writer
// and once with one built on an empty id table, which leaves the detail out.
TEST(CharacterState, AFullStateRoundTripsWithAndWithoutDetail) {
    Actor a;
    content::CharacterMovement& ch = a.add_character();
    a.controls.throttle = 1.0f;
    a.controls.aim_direction = Vec3(0.3f, 0.0f, 1.0f);
    // Half a second of movement puts prev_position apart from position, so comparing both fields
    // below means more than comparing two copies of a resting spot.
    a.run(0.5f);
    {
        SCOPED_TRACE("with detail");
        net_state::NetWriter w;
        ch.write_state(w);
        Actor b;
        content::CharacterMovement& copy = b.add_character();
        net_state::NetReader r(w.bytes());
        ASSERT_TRUE(copy.read_state(r).ok());
        // The reader must use up exactly what the writer produced. A field written but not read
        // would leave bytes over, and in a longer stream would shift whatever follows.
        EXPECT_TRUE(r.at_end());
        EXPECT_EQ(copy.data().position, ch.data().position);
        EXPECT_EQ(copy.data().prev_position, ch.data().prev_position);
        EXPECT_EQ(copy.data().pose.joints, ch.data().pose.joints);
        EXPECT_EQ(copy.data().capes[0].tip, ch.data().capes[0].tip);
        net_state::NetWriter again;
        copy.write_state(again);
        // Encoding the copy again and comparing bytes covers the written fields that have no check
        // of their own above.
        EXPECT_EQ(again.bytes(), w.bytes());
    }
    {
        SCOPED_TRACE("without detail");
        net_state::NetWriter w = net_state::NetWriter::with_id_table({});
        ch.write_state(w);
        Actor b;
        content::CharacterMovement& copy = b.add_character();
        // The copy ticks before the read, so the state lands on a character that already has a
        // history rather than on a fresh one.
        b.run(0.2f);
        net_state::NetReader r(w.bytes());
        ASSERT_TRUE(copy.read_state(r).ok());
        // With no detail in the bytes the reader fills the gaps itself: the previous position
        // falls onto the new one, so interpolation has no stretch to sweep across, and the cape
        // tip is cleared.
        EXPECT_EQ(copy.data().prev_position, copy.data().position);
        EXPECT_FALSE(copy.data().capes[0].tip);
        // The compact bits set this field to 0 or 1, so 2 stands for no override at all.
        EXPECT_EQ(copy.data().crouch_override, 2);
    }
}

// A refused read is not rolled back. The movement fields come before the rig checks in the stream,
// so the position has already changed when the error is returned, while the pose keeps its old
// joints.
TEST(CharacterState, AnotherRigIsRefusedAfterTheMovementFieldsApplied) {
    Actor a;
    // Neither this character nor the first reader has an animation graph, so the graph check
    // passes and the skeleton is what gets refused.
    content::CharacterMovement& bare = a.add_character({{"mesh", PropValue("Bare")}, {"anim_graph", PropValue("")}});
    bare.place_at(Vec3(7.0f, 0.0f, 3.0f), 1.0f);
    net_state::NetWriter w;
    bare.write_state(w);
    Actor b;
    content::CharacterMovement& rig = b.add_character({{"anim_graph", PropValue("")}});
    const Pose before = rig.data().pose;
    net_state::NetReader r(w.bytes());
    EXPECT_EQ(error_of(rig.read_state(r)), "poses for another skeleton");
    EXPECT_EQ(rig.data().position, Vec3(7.0f, 0.0f, 3.0f));
    EXPECT_EQ(rig.data().pose.joints, before.joints);

    Actor c;  // a graph on one side only
    content::CharacterMovement& graphed = c.add_character();
    // The same bytes are read again from the start. This character differs from them in skeleton
    // too, so the message also shows that the graph is compared before the pose.
    net_state::NetReader again(w.bytes());
    EXPECT_EQ(error_of(graphed.read_state(again)), "from a character with another animation graph");
}

// Reads each proper prefix of a valid state, from zero bytes to one short of the end, and expects
// a named error with the character still consistent; then plants a mode that is out of range.
TEST(CharacterState, EveryCutIsRefusedWithTheCodecsErrorAndBadCodesAreNamed) {
    Actor a;
    content::CharacterMovement& ch = a.add_character();
    RideRecord ride;
    ride.clip = ClipHandle{.mesh = {.slot = 5, .skeleton = a.host.meshes["Rig"]}, .clip = 3};
    ride.ride_stage = 1;
    ride.weight = 0.5f;
    // Riding puts the character in seated mode before its state is written, so the cuts run
    // through the state of a rider.
    ch.ride(&ride);
    net_state::NetWriter w;
    ch.write_state(w);
    const std::vector<std::uint8_t>& bytes = w.bytes();
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        // Each cut gets a fresh reader, because a failed read leaves its fields partly applied and
        // would colour the next one.
        Actor b;
        content::CharacterMovement& copy = b.add_character();
        net_state::NetReader r(std::span<const std::uint8_t>(bytes).first(n));
        const std::string e = error_of(copy.read_state(r));
        // The message depends on where the cut falls, so several openings are accepted, but "ok"
        // is not among them.
        EXPECT_TRUE(e == "it ends too soon" || e.starts_with("a list of ") || e.starts_with("poses for") ||
                    e.starts_with("a word"))
            << n << ": " << e;
        // These sizes must hold even after a failed read: at most two capes, and one pose joint
        // for each skeleton joint, so that indexing the pose by the skeleton stays in range.
        ASSERT_LE(copy.data().capes.size(), 2u);
        ASSERT_EQ(copy.data().pose.joints.size(), copy.data().skeleton->joints.size());
    }
    // the mode byte follows act word, graph state, position ... and the detail byte: find it by a
    // state of a known layout instead: a character without a graph
    Actor plain;
    content::CharacterMovement& p = plain.add_character({{"anim_graph", PropValue("")}});
    net_state::NetWriter pw;
    p.write_state(pw);
    std::vector<std::uint8_t> bad = pw.bytes();
    // The terms are the sizes of the fields ahead of the mode and add up to 71. Adding or resizing
    // a field before the mode moves that byte, and this sum has to change with it.
    const std::size_t mode_at = 4 + 1 + 12 + 4 + 4 + 12 + 12 + 4 + 1 + 1 + 12 + 4;
    // Six choices are numbered 0 to 5, so 6 is the first value out of range.
    bad[mode_at] = 6;
    net_state::NetReader r(bad);
    EXPECT_EQ(error_of(p.read_state(r)), "no choice 6 of 6");
}

TEST(CharacterState, CompactBitsFollowTheDriver) {
    Actor a;
    content::CharacterMovement& ch = a.add_character();
    // Packs the fields in the order and widths that read_bits expects: 3 bits of mode, two flags
    // and 6 bits of graph state index, 11 bits in all. A change of layout in the character must be
    // repeated here.
    auto bits = [](std::uint32_t mode, bool crouch, bool slide, std::uint32_t index) {
        bits::BitWriter w;
        w.write_bits(mode, 3);
        w.write_flag(crouch);
        w.write_flag(slide);
        w.write_bits(index, 6);
        return w.take_bytes();
    };
    {
        SCOPED_TRACE("mode 7 reads OnFoot");
        // Three bits can carry values beyond the six modes. Here 7 is taken as on_foot instead of
        // failing, unlike the full state, which refuses a mode out of range.
        const auto b = bits(7, true, false, 0);
        bits::BitReader r(b);
        ch.place_at(Vec3(0.0f, 5.0f, 0.0f), 0.0f);
        a.step();
        ASSERT_TRUE(ch.read_bits(r).ok());
        EXPECT_EQ(ch.data().mode, CharacterMode::on_foot);
        EXPECT_EQ(ch.data().crouch_override, 1);
        EXPECT_EQ(ch.data().slide_override, 0);
    }
    {
        SCOPED_TRACE("the same index doesn't restart, a new one cross-fades");
        const auto same = bits(0, false, false, 0);
        bits::BitReader r(same);
        ASSERT_TRUE(ch.read_bits(r).ok());
        // The graph is already in state 0, so receiving index 0 again must not begin a fade; an
        // empty previous() shows that none is running.
        EXPECT_FALSE(ch.data().graph->previous());
        const auto next = bits(0, false, false, 2);
        bits::BitReader r2(next);
        ASSERT_TRUE(ch.read_bits(r2).ok());
        EXPECT_EQ(ch.data().graph->state(), 2u);
        // previous() holds the state being faded out, and its total is the length of the fade.
        ASSERT_TRUE(ch.data().graph->previous());
        EXPECT_FLOAT_EQ(ch.data().graph->previous()->total, 0.2f);
        // Six bits carry 0 to 63, so an index such as 40 fits the format though the graph has no
        // such state. The read still succeeds and state 2 stays.
        const auto past = bits(0, false, false, 40);  // past the graph's states: ignored
        bits::BitReader r3(past);
        ASSERT_TRUE(ch.read_bits(r3).ok());
        EXPECT_EQ(ch.data().graph->state(), 2u);
    }
    {
        SCOPED_TRACE("riding: only the overrides change");
        RideRecord ride;
        ride.clip = ClipHandle{.mesh = {.slot = 5, .skeleton = a.host.meshes["Rig"]}, .clip = 3};
        ch.ride(&ride);
        // The bits carry mode 4 and graph index 1 as well, but while riding the record decides
        // those, so the character stays seated and just the override flags are taken.
        const auto b = bits(4, false, true, 1);
        bits::BitReader r(b);
        ASSERT_TRUE(ch.read_bits(r).ok());
        EXPECT_EQ(ch.data().mode, CharacterMode::seated);
        EXPECT_EQ(ch.data().slide_override, 1);
    }
    bits::BitWriter w;
    EXPECT_TRUE(ch.write_bits(w));
    EXPECT_EQ(w.count(), 11u);
    // Eleven bits take two bytes. Keeping one leaves 8 bits: the mode, both flags and 3 of the 6
    // index bits, so the cut falls inside the last field.
    bits::BitReader cut(std::span<const std::uint8_t>(w.bytes()).first(1));
    EXPECT_EQ(error_of(ch.read_bits(cut)), "bits cut short");
}

TEST(CharacterState, MotionStateAndSetMotionState) {
    Actor a;
    content::CharacterMovement& ch = a.add_character();
    a.controls.throttle = 1.0f;
    a.run(0.5f);
    MotionState m;
    ASSERT_TRUE(ch.motion_state(m));
    // Full throttle without run settles at 1.6 along z. Gravity is reported as 0 while on the
    // ground and as 17 once the action below has started a jump.
    EXPECT_NEAR(m.velocity.z, 1.6f, 1e-4f);
    EXPECT_EQ(m.gravity, 0.0f);
    Actor b;
    content::CharacterMovement& copy = b.add_character();
    // set_motion_state splits a world velocity along the character's own axes. At yaw 0 forward is
    // +z and right is -x, so (-1, 0, 1) gives a forward speed of 1 and a side speed of 1.
    m.velocity = Vec3(-1.0f, 0.0f, 1.0f);
    copy.set_motion_state(m);
    EXPECT_EQ(copy.data().position, m.position);
    EXPECT_NEAR(copy.data().forward_speed, 1.0f, 1e-5f);
    EXPECT_NEAR(copy.data().side_speed, 1.0f, 1e-5f);  // -x is right at yaw 0
    a.controls.action = 1.0f;
    a.step();
    ASSERT_TRUE(ch.motion_state(m));
    EXPECT_EQ(m.gravity, 17.0f);
}

// --- sounds ---

std::vector<std::string> sounds_of(const std::vector<ModuleOutput>& out) {
    std::vector<std::string> names;
    // Keeps the Sound commands in the order they were pushed and skips the other kinds of output.
    for (const ModuleOutput& o : out) {
        if (const auto* s = std::get_if<ModuleOutput::Sound>(&o.command())) names.push_back(s->name);
    }
    return names;
}

TEST(CharacterSounds, NoJumpSoundWhenFirstSeenMidJumpAndFootstepsBySurfaceAndPace) {
    Actor a;
    content::CharacterMovement& ch = a.add_character();
    a.controls.action = 1.0f;
    a.step();
    // An empty memory means this character has not been presented before. A jump already under way
    // is then no change to react to, so it makes no sound.
    PresentState memory;
    std::vector<ModuleOutput> out;
    PresentContext ctx{.dt = 1.0f / 60.0f, .state = &memory, .outputs = &out, .ground = a.ground.get()};
    ch.present(ctx);
    EXPECT_TRUE(sounds_of(out).empty());

    struct Case {
        const char* name;
        const char* surface;
        float speed;
        // Height above the terrain. At 0.5 the walker counts as standing on a floor, so the sand
        // below is ignored and the step sounds like stone.
        float raised;
        std::size_t steps;
        const char* sound;
    };
    const Case cases[] = {
        {"walking on sand", "Sand", 2.0f, 0.0f, 2, "step_sand"},
        {"running on granite", "Granite", 5.0f, 0.0f, 3, "step_stone"},
        {"walking on mud", "Mud", 1.5f, 0.0f, 2, "step_dirt"},
        {"on a floor", "Sand", 2.0f, 0.5f, 2, "step_stone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Actor w;
        w.ground->surface_types = {SurfaceType{.name = c.surface}};
        // Each cell holds index 0, the one surface type listed, so it doesn't matter which cell
        // the walker is in.
        w.ground->surface_cells.assign(25 * 25, 0u);
        w.ground->surface_columns = w.ground->surface_rows = 25;
        w.ground->surface_cell_origin = Vec2(-50.0f);
        content::CharacterMovement& walker = w.add_character();
        MotionState m;
        m.position = Vec3(0.0f, c.raised, 0.0f);
        m.velocity = Vec3(0.0f, 0.0f, c.speed);
        // The speed is set directly and just present() is called afterwards, so the footsteps come
        // from the presented motion without a simulation step.
        walker.set_motion_state(m);
        // One memory serves the whole loop. Footsteps are spread over many calls, and a new memory
        // in each would make every call a first sight.
        PresentState mem;
        std::vector<ModuleOutput> steps;
        PresentContext p{.dt = 1.0f / 60.0f, .state = &mem, .outputs = &steps, .ground = w.ground.get()};
        // The tick count follows from distance over speed: 1.6 / 2 * 60 = 48 on sand, 64 on mud at
        // 1.5, and 5 / 5 * 60 = 60 when running. Speeds above 3 take the running distance.
        const int ticks = static_cast<int>(std::lround((c.speed > 3.0f ? 5.0f : 1.6f) / c.speed * 60.0f));
        for (int i = 0; i < ticks; ++i) walker.present(p);  // 1.6 m walking, 5 m running
        const std::vector<std::string> names = sounds_of(steps);
        EXPECT_EQ(names.size(), c.steps);
        for (const std::string& n : names) EXPECT_EQ(n, c.sound);
    }
}

TEST(CharacterSounds, ASlideLoopsItsSoundStreamsDustAndBurstsOnTheSlideEvent) {
    Actor a;
    content::CharacterMovement& ch = a.add_character({{"slide_effect", PropValue("Dust")}});
    a.controls.throttle = a.controls.run = 1.0f;
    // The slide needs speed, so a second of running comes before crouch is pressed.
    a.run(1.0f);
    a.controls.held = a.controls.pressed = testing::action("crouch");
    a.step();
    ASSERT_TRUE(ch.data().sliding);
    std::vector<TickEvent> events;
    ch.take_events(events);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name.text(), "slide");
    EXPECT_NEAR(events[0].amount, ch.data().forward_speed, 1e-5f);
    events.clear();
    // take_events hands its events over, so a second call finds nothing and an event can't be
    // played twice.
    ch.take_events(events);
    EXPECT_TRUE(events.empty());
    // Presentation takes its events from the context and not from the character, so the slide is
    // handed back by hand, with its name alone.
    events.push_back(TickEvent{.name = net_state::NameInterner::intern("slide")});
    PresentState memory;
    std::vector<ModuleOutput> out;
    PresentContext ctx{.events = events, .state = &memory, .outputs = &out, .ground = a.ground.get()};
    ch.present(ctx);
    std::vector<std::uint32_t> kinds;
    for (const ModuleOutput& o : out) kinds.push_back(o.kind());
    EXPECT_EQ(kinds, (std::vector<std::uint32_t>{3, 0, 1}));  // loop, keyed dust, burst
    EXPECT_TRUE(ch.plays_locally("slide"));
    EXPECT_FALSE(ch.plays_locally("shot"));
}

TEST(CharacterValues, StaminaValuesOnlyWithStamina) {
    Actor a;
    content::CharacterMovement& none = a.add_character();
    NamedValues v;
    none.values(v);
    EXPECT_TRUE(v.empty());
    Actor b;
    content::CharacterMovement& some = b.add_character({{"stamina", PropValue(40.0f)}});
    some.values(v);
    EXPECT_EQ(v.get("stamina"), 40.0f);
    EXPECT_EQ(v.get("stamina_max"), 40.0f);
    // This value is the share left, 40 / 40 = 1, not an amount.
    EXPECT_EQ(v.get("stamina_left"), 1.0f);
    EXPECT_EQ(v.get("winded"), 0.0f);
}

// --- shapes ---

TEST(CharacterShapes, HitBoxesByStanceAndNoneWhenDead) {
    struct Case {
        const char* name;
        std::uint64_t held;
        float run;
        float top;
        float half_depth;
        float head_y;
    };
    // The body box reaches up to 0.32 below the stance height: (1.82 - 0.32) / 2 = 0.75 is half
    // its height standing, (1.3 - 0.32) / 2 = 0.49 crouched. The head's centre lies 0.15 below the
    // top in both.
    const Case cases[] = {
        {"standing", 0, 0.0f, (1.82f - 0.32f) / 2.0f, 0.26f, 1.67f},
        {"crouched", testing::action("crouch"), 0.0f, (1.3f - 0.32f) / 2.0f, 0.3f, 1.15f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Actor a;
        content::CharacterMovement& ch = a.add_character();
        a.controls.held = c.held;
        a.run(0.5f);
        std::vector<Solid> shapes;
        EXPECT_TRUE(ch.hit_shapes(shapes));
        // The order matters to the checks below: the body comes first, the head second.
        ASSERT_EQ(shapes.size(), 2u);
        EXPECT_NEAR(shapes[0].half_extents.y, c.top, 1e-4f);
        EXPECT_NEAR(shapes[0].half_extents.z, c.half_depth, 1e-4f);
        EXPECT_NEAR(shapes[1].centre.y, c.head_y, 1e-4f);
    }
    Actor s;
    content::CharacterMovement& slider = s.add_character();
    s.controls.throttle = s.controls.run = 1.0f;
    s.run(1.0f);
    s.controls.held = s.controls.pressed = testing::action("crouch");
    s.run(0.3f);
    ASSERT_TRUE(slider.data().sliding);
    EXPECT_FLOAT_EQ(slider.data().stance, 1.6f);
    std::vector<Solid> flat;
    slider.hit_shapes(flat);
    // A sliding body is stretched along its depth, with a half extent of 0.6 against 0.26 standing
    // and 0.3 crouched.
    EXPECT_NEAR(flat[0].half_extents.z, 0.6f, 1e-4f);
    EXPECT_EQ(slider.top_speed(), 0.0f);

    Actor d;
    content::CharacterMovement& dead = d.add_character();
    content::Health& h = d.add_health(1.0f);
    h.damage(Damage{.kind = net_state::NameInterner::intern("blast"), .amount = 5.0f});
    d.step();
    std::vector<Solid> none;
    // hit_shapes still answers true for the dead, with an empty list, so true must not be read as
    // there being something to hit.
    EXPECT_TRUE(dead.hit_shapes(none));
    dead.body_shape(none);
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(dead.target_shape(1.0f));
    EXPECT_FALSE(dead.can_ride());
}

TEST(CharacterShapes, ASeatedTransformSlerpsBetweenTheLastTwoSeatsAndMotionIsBelowTheRoot) {
    Actor a;
    content::CharacterMovement& ch = a.add_character();
    RideRecord r;
    r.clip = ClipHandle{.mesh = {.slot = 5, .skeleton = a.host.meshes["Rig"]}, .clip = 3};
    r.ride_stage = 1;
    r.dt = 1.0f / 60.0f;
    r.seat = glm::translate(Mat4(1.0f), Vec3(0.0f, 1.0f, 0.0f));
    ch.ride(&r);
    r.seat = glm::rotate(glm::translate(Mat4(1.0f), Vec3(2.0f, 1.0f, 0.0f)), 1.0f, Vec3(0, 1, 0));
    // The second call moves the first seat into the previous place. Halfway between them x is (0 +
    // 2) / 2 = 1 and the turn is half of 1 radian.
    ch.ride(&r);
    const Mat4 half = *ch.transform(0.5f);
    EXPECT_NEAR(half[3].x, 1.0f, 1e-5f);
    // Column 2 is the turned z axis, (sin, 0, cos) of the yaw, so atan2 of its x and z gives the
    // yaw back.
    EXPECT_NEAR(std::atan2(half[2].x, half[2].z), 0.5f, 1e-4f);
    const MotionSample m = *ch.motion(1.0f);
    // While seated the motion sample sits 0.9 below the root joint and reports no speed of its
    // own, and motion_state below declines to answer.
    EXPECT_NEAR(m.position.y, ch.data().root_point.y - 0.9f, 1e-4f);
    EXPECT_EQ(m.speed, 0.0f);
    MotionState state;
    EXPECT_FALSE(ch.motion_state(state));
    EXPECT_FALSE(ch.target_shape(1.0f));
    std::vector<Solid> spheres;
    ch.hit_shapes(spheres);
    EXPECT_EQ(spheres.size(), 5u);
}

TEST(CharacterShapes, AnUnwrappedYawInterpolatesLinearly) {
    Actor a;
    content::CharacterMovement& ch = a.add_character();
    ch.place_at(Vec3(0.0f), 3.1f);
    a.controls.aim_direction = Vec3(std::sin(3.6f), 0.0f, std::cos(3.6f));
    a.controls.held = testing::action("face");
    a.step();
    const float from = ch.data().prev_yaw;
    const float to = ch.data().yaw;
    EXPECT_GT(to, 3.1f);
    EXPECT_GT(to, std::numbers::pi_v<float>);
    const Mat4 mid = *ch.transform(0.5f);
    // Averaging works because yaw is left past pi. Were 3.3 stored wrapped as -2.98, halfway from
    // 3.1 would be about 0.06, facing nearly the opposite way. Just the expected value is wrapped,
    // since atan2 answers within -pi to pi.
    EXPECT_NEAR(std::atan2(mid[2].x, mid[2].z), content::character::wrap_angle((from + to) / 2.0f), 1e-4f);
    EXPECT_EQ(ch.bounds()->maximum.y, 1.8f);
}

}  // namespace
}  // namespace korvale
