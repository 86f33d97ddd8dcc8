// The character's pose: look twist, capes, gun arms, act words, wield; and riding.

#include "character_fixture.h"

#include "code/draw_record.h"
#include "code/ride_record.h"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace korvale {
namespace {

using content::CharacterMode;
using testing::Actor;
namespace rig = testing::rig;

constexpr float pi = std::numbers::pi_v<float>;

// Reads a graph parameter by name. An unknown name gives -1, which differs from the 0 and 1 the
// tests expect, so a missing parameter fails instead of passing as unset. The character must have
// a graph, as the pointer is used unchecked.
float param(const content::CharacterMovement& ch, std::string_view name) {
    const AnimGraphPlayer& g = *ch.data().graph;
    const auto i = AnimGraph::param_index(g.graph()->asset.params, name);
    return i ? g.params()[*i] : -1.0f;
}

// A horizontal unit look with the angle measured as yaw: 0 is +z, positive angles turn towards +x,
// and pi is straight behind a character with yaw 0.
Vec3 look_at(float angle) {
    return Vec3(std::sin(angle), 0.0f, std::cos(angle));
}

TEST(CharacterPose, WithoutAGraphItStillTwistsSwingsItsCapesAndHoldsAGun) {
    Actor a;
    testing::FakeShooter& gun = a.add_shooter();
    content::CharacterMovement& ch =
        a.add_character({{"anim_graph", PropValue("")}, {"gun_hold_animation", PropValue("Rig/Hold")}});
    // With no throttle the body stays at yaw 0, so the whole 1 rad of the look has to be taken up
    // by the twist.
    a.controls.aim_direction = look_at(1.0f);
    a.controls.throttle = 0.0f;
    a.run(1.0f);
    EXPECT_NEAR(ch.data().twist_yaw, 1.0f, 0.01f);
    EXPECT_GT(ch.data().twist_weight, 0.99f);
    // the head turns towards the look: its world facing is about 1 rad to the left
    const std::vector<Mat4> model = Skeleton::model_matrices(ch.data().skeleton->joints, ch.data().final_pose);
    // With w = 0 only the joint's rotation applies, not its position, which leaves the direction
    // of the head's +z axis. final_pose is used because it contains the twist.
    const Vec3 facing(model[rig::head] * glm::vec4(0.0f, 0.0f, 1.0f, 0.0f));
    EXPECT_NEAR(std::atan2(facing.x, facing.z), 1.0f, 0.05f);
    ASSERT_EQ(ch.data().capes.size(), 2u);
    EXPECT_TRUE(ch.data().capes[0].tip);
    EXPECT_FLOAT_EQ(ch.data().armed, 1.0f);
    EXPECT_TRUE(ch.wield(1.0f));
    // Once the shooter reports no gun, half a second is enough for the arms to come down fully,
    // and wield then has nothing to return.
    gun.gun = false;
    a.run(0.5f);
    EXPECT_FLOAT_EQ(ch.data().armed, 0.0f);
    EXPECT_FALSE(ch.wield(1.0f));
}

TEST(CharacterPose, TheAimClipStandsInForAMissingHoldClip) {
    Actor a;
    a.add_shooter();
    content::CharacterMovement& ch = a.add_character({{"gun_aim_animation", PropValue("Rig/Aim")}});
    a.run(0.5f);
    // Only the aim clip was given, so a hold frame here can only come from it.
    ASSERT_TRUE(ch.data().hold_frame);
    // the Aim clip turns the right upper arm by 1.2 rad about +X
    const Quat want = glm::angleAxis(1.2f, Vec3(1.0f, 0.0f, 0.0f));
    // A quaternion and its negative are the same rotation, so the absolute value of the dot
    // product is compared with 1.
    EXPECT_NEAR(std::fabs(glm::dot(ch.data().pose.joints[rig::upper_arm_r].rotation, want)), 1.0f, 1e-4f);
}

TEST(CharacterPose, NoTwistLookingBehindAndItComesBackSmoothly) {
    Actor a;
    content::CharacterMovement& ch = a.add_character();
    a.controls.aim_direction = look_at(pi);
    // Two seconds at the time constant of 1/8 s used below are 16 time constants, enough for the
    // weight to fade to practically zero.
    a.run(2.0f);
    EXPECT_LT(ch.data().twist_weight, 0.001f);
    a.controls.aim_direction = look_at(0.5f);
    a.step(1.0f / 8.0f);  // one time constant
    // A single long tick must cover the share 1 - 1/e = 0.63 of the way from 0 to 1, so the blend
    // depends on elapsed time and doesn't jump when the look comes back into range.
    EXPECT_NEAR(ch.data().twist_weight, 1.0f - std::exp(-1.0f), 0.02f);
}

// Each tick rebuilds where the cape tip would be without any swing and compares the simulated tip
// with it, once for the angle and once for the side it swings to.
TEST(CharacterPose, CapesStayWithinTheirAngleAndNeverSwingInFront) {
    Actor a;
    content::CharacterMovement& ch = a.add_character({{"cape_max_angle", PropValue(30.0f)}});
    a.controls.throttle = a.controls.run = 1.0f;
    for (int i = 0; i < 240; ++i) {
        // Changes direction every 40 ticks, starting backwards: three stretches each way in 240
        // ticks.
        a.controls.throttle = (i / 40) % 2 ? 1.0f : -1.0f;  // sudden stops and turns
        a.step();
        // Places the model at this tick's position and yaw, because the cape tips are kept in
        // world space.
        const Mat4 world = glm::rotate(glm::translate(Mat4(1.0f), ch.data().position), ch.data().yaw, Vec3(0, 1, 0));
        const Vec3 forward(std::sin(ch.data().yaw), 0.0f, std::cos(ch.data().yaw));
        for (const content::CapeSpring& cape : ch.data().capes) {
            ASSERT_TRUE(cape.tip);
            // the keyed pose is the pose before the capes were swung
            const std::vector<Mat4> model = Skeleton::model_matrices(ch.data().skeleton->joints, ch.data().pose);
            const Mat4 m = world * model[cape.joint];
            const Vec3 o(m[3]);
            // The unswung tip lies cape.length along the joint's own +Y axis.
            const Vec3 keyed(m * glm::vec4(0.0f, cape.length, 0.0f, 1.0f));
            // Angle at the joint between the unswung and the simulated direction. Rounding can
            // push the dot product slightly past 1, where acos would return NaN, hence the clamp.
            const float angle = std::acos(std::clamp(glm::dot(glm::normalize(keyed - o), glm::normalize(*cape.tip - o)), -1.0f, 1.0f));
            EXPECT_LE(angle, 30.0f * 0.017453292f + 1e-3f);
            // The tip's offset from its unswung place may have no forward part, as that would
            // carry the cape into the body.
            EXPECT_LE(glm::dot(*cape.tip - keyed, forward), 1e-4f);
        }
    }
}

TEST(CharacterPose, TheActWordSetsItsParameterAndANewWordZeroesTheOld) {
    Actor a;
    content::CharacterMovement& ch = a.add_character();
    a.controls.activity = net_state::NameInterner::intern("wave");
    a.step();
    // Compared exactly after one tick: the parameter is set outright and not eased in.
    EXPECT_EQ(param(ch, "wave"), 1.0f);
    a.controls.activity = net_state::NameInterner::intern("dance");
    a.step();
    EXPECT_EQ(param(ch, "wave"), 0.0f);
    EXPECT_EQ(param(ch, "dance"), 1.0f);
    // An empty word names no parameter, but it must still clear the one set before.
    a.controls.activity = net_state::Word{};
    a.step();
    EXPECT_EQ(param(ch, "dance"), 0.0f);
}

TEST(CharacterPose, AGunIsNotWieldedDeadOrTurnedWhileLowered) {
    Actor a;
    testing::FakeShooter& gun = a.add_shooter();
    content::CharacterMovement& ch = a.add_character({{"gun_hold_animation", PropValue("Rig/Hold")}});
    a.controls.aim_point = Vec3(5.0f, 1.5f, 5.0f);
    a.run(0.5f);
    const std::optional<Mat4> lowered = ch.wield(1.0f);
    ASSERT_TRUE(lowered);
    // The controls do carry an aim point; it is not taken over while the gun is down.
    EXPECT_FALSE(ch.data().aim_point);  // not aiming: no aim point, no turn
    gun.raised = 1.0f;
    a.run(0.1f);
    ASSERT_TRUE(ch.data().aim_point);
    const std::optional<Mat4> raised = ch.wield(1.0f);
    ASSERT_TRUE(raised);
    // Column 3 of the wield matrix is the gun's position and column 2 its +Z axis, taken as the
    // barrel's direction.
    const Vec3 to = glm::normalize(*ch.data().aim_point - Vec3((*raised)[3]));
    const Vec3 barrel = glm::normalize(Vec3((*raised)[2]));
    // The hold frame placed by the character's transform alone, which is the gun before any turn
    // towards the aim point. The test asks only that the turn brings the barrel closer, not that
    // it lines up exactly.
    const Vec3 before = glm::normalize(Vec3((*ch.transform(1.0f) * *ch.data().hold_frame)[2]));
    EXPECT_GT(glm::dot(barrel, to), glm::dot(before, to));  // turned towards the aim point
    content::Health& health = a.add_health(10.0f);
    health.damage(Damage{.kind = net_state::NameInterner::intern("blast"), .amount = 20.0f});
    // Death is noticed in the tick, so a step is needed between the damage and the wield check.
    a.step();
    EXPECT_FALSE(ch.wield(1.0f));
}

TEST(CharacterPose, ThePropFrameFollowsThePropJointOffSeats) {
    Actor a;
    content::CharacterMovement& ch = a.add_character({{"prop", PropValue("Wrench")}});
    std::vector<DrawRecord> draws;
    ch.draw(1.0f, draws);
    EXPECT_TRUE(draws.empty());  // not while the state isn't tagged "prop"
    a.controls.activity = net_state::NameInterner::intern("carry");
    // Gives the graph time to react to the word and reach the state tagged "prop", which is what
    // makes the prop appear.
    a.run(0.2f);
    EXPECT_EQ(ch.state_tag(), "prop");
    ASSERT_TRUE(ch.hold_transform(1.0f));
    ch.draw(1.0f, draws);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].mesh, 7u);
    // Drawing and hold_transform must give the same matrix for the same blend factor, or the prop
    // would be seen away from where others attach to it.
    EXPECT_EQ(draws[0].world, *ch.hold_transform(1.0f));
    RideRecord record;
    record.clip = ClipHandle{.mesh = {.slot = 5, .skeleton = a.host.meshes["Rig"]}, .clip = 3};
    record.ride_stage = 1;
    // Sitting down takes the prop away at once, without a tick in between.
    EXPECT_TRUE(ch.ride(&record));
    EXPECT_FALSE(ch.hold_transform(1.0f));
    draws.clear();
    ch.draw(1.0f, draws);
    EXPECT_TRUE(draws.empty());
}

// --- riding ---

RideRecord drive_record(const Actor& a, float time, std::uint8_t stage = 1, float weight = 1.0f) {
    // A filled record as the seat's owner would send it for one tick. The defaults are the driving
    // phase at full weight, and drive_flag is set so that the arms may hold a gun; tests change
    // single fields from there.
    RideRecord r;
    r.seat = glm::translate(Mat4(1.0f), Vec3(2.0f, 1.0f, 0.0f));
    r.clip = ClipHandle{.mesh = {.slot = 5, .skeleton = a.host.meshes.at("Rig")}, .clip = 3};
    r.time = time;
    r.weight = weight;
    r.dt = 1.0f / 60.0f;
    r.ride_stage = stage;
    r.drive_flag = 1;
    return r;
}

TEST(CharacterRiding, GettingInBlendsByTimeOrByTheWorldsBlendIn) {
    Actor a;
    content::CharacterMovement& ch = a.add_character();
    RideRecord r = drive_record(a, 0.0f);
    // With full weight from the start the character blends in by its own time, from a stored
    // seat_blend_pose.
    EXPECT_TRUE(ch.ride(&r));
    EXPECT_EQ(ch.data().mode, CharacterMode::seated);
    EXPECT_TRUE(ch.data().seat_blend_pose);
    EXPECT_FALSE(ch.data().entry_pose);

    Actor b;
    content::CharacterMovement& c = b.add_character();
    // Stage 0 with a partial weight leaves the blend to the record: entry_pose is kept as the pose
    // to blend from until the weight reaches 1.
    RideRecord half = drive_record(b, 0.0f, 0, 0.5f);
    c.ride(&half);
    EXPECT_TRUE(c.data().entry_pose);
    EXPECT_FALSE(c.data().seat_blend_pose);
    half.weight = 1.0f;
    c.ride(&half);
    EXPECT_FALSE(c.data().entry_pose);

    RideRecord nothing;
    EXPECT_FALSE(c.ride(&nothing));  // neither clip nor rider pose
}

TEST(CharacterRiding, TheDriveClipLoopsAndOtherPhasesHoldTheirLastFrame) {
    struct Case {
        std::uint8_t stage;
        float time;
        float hips_angle;
    };
    // The angles fit a clip of 1 s that turns the hips 1 rad. Stage 1 wraps the time, so 1.25 and
    // -0.75 both land on 0.25, while stage 2 stops at the end and stays at 1.0.
    for (const Case& c : {Case{1, 1.25f, 0.25f}, Case{2, 1.25f, 1.0f}, Case{1, -0.75f, 0.25f}}) {
        SCOPED_TRACE(c.stage);
        Actor a;
        // No blending in, so the pose is the clip's own right after the first ride call.
        content::CharacterMovement& ch = a.add_character({{"blend_time", PropValue(0.0f)}});
        RideRecord r = drive_record(a, c.time, c.stage);
        ch.ride(&r);
        const Quat want = glm::angleAxis(c.hips_angle, Vec3(0.0f, 1.0f, 0.0f));
        EXPECT_NEAR(std::fabs(glm::dot(ch.data().pose.joints[rig::hips].rotation, want)), 1.0f, 1e-4f);
    }
}

TEST(CharacterRiding, GettingOutStandsWhereItSatAndBailingThrows) {
    struct Case {
        const char* name;
        std::uint8_t last_stage;
        Vec3 seat_speed;
        CharacterMode after;
    };
    const Case cases[] = {
        {"slow", 2, Vec3(0.0f), CharacterMode::on_foot},
        {"bail at a standstill", 3, Vec3(0.0f), CharacterMode::airborne},
        {"faster than 3 m/s", 2, Vec3(4.0f, 0.0f, 0.0f), CharacterMode::airborne},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Actor a;
        content::CharacterMovement& ch = a.add_character();
        Mat4 seat = glm::rotate(glm::translate(Mat4(1.0f), Vec3(2.0f, 1.0f, 0.0f)), 0.7f, Vec3(0, 1, 0));
        for (int i = 0; i < 30; ++i) {
            // Twenty ticks of driving, then ten in the row's last stage, which is the one that
            // counts when the ride ends.
            RideRecord r = drive_record(a, i / 60.0f, i < 20 ? 1 : c.last_stage);
            // Multiplied from the left, the step moves the seat in world space whatever its 0.7
            // rad turn. 4 / 60 m a tick at a dt of 1/60 s makes 4 m/s, above the 3 m/s limit.
            seat = glm::translate(Mat4(1.0f), c.seat_speed / 60.0f) * seat;
            r.seat = seat;
            ch.ride(&r);
        }
        const Skeleton& sk = *ch.data().skeleton;
        // Must be read before ride(nullptr), which ends the seated state this position is taken
        // from.
        const Vec3 seated_root(ch.data().seat_now * Skeleton::model_matrices(sk.joints, ch.data().pose)[0][3]);
        ch.ride(nullptr);
        EXPECT_EQ(ch.data().mode, c.after);
        EXPECT_FALSE(ch.data().riding);
        // Set although no key was pressed: the jump key counts as held until it is seen released,
        // so a key still down from the ride can't cause a leap.
        EXPECT_TRUE(ch.data().jump_held);
        // the standing body's root is where the seated one was
        const Mat4 world = *ch.transform(1.0f);
        const Vec3 standing_root(world * Skeleton::model_matrices(sk.joints, ch.data().pose)[0][3]);
        EXPECT_NEAR(glm::length(standing_root - seated_root), 0.0f, 1e-4f);
    }
}

TEST(CharacterRiding, ASeatWithoutWeaponsLowersTheGunAtOnce) {
    Actor a;
    testing::FakeShooter& gun = a.add_shooter();
    gun.raised = 1.0f;
    content::CharacterMovement& ch = a.add_character({{"gun_hold_animation", PropValue("Rig/Hold")}});
    a.run(0.5f);
    ASSERT_FLOAT_EQ(ch.data().armed, 1.0f);
    RideRecord r = drive_record(a, 0.0f);
    r.drive_flag = 0;
    ch.ride(&r);
    // Exactly zero directly after the call, with no tick to fade in: clearing drive_flag drops the
    // gun in ride itself.
    EXPECT_EQ(ch.data().armed, 0.0f);
    EXPECT_EQ(ch.data().aim_raise, 0.0f);
    EXPECT_FALSE(ch.data().hold_frame);
}

TEST(CharacterRiding, WhileSeatedTheTickOnlyMovesTheArms) {
    Actor a;
    a.add_shooter();
    content::CharacterMovement& ch = a.add_character({{"gun_hold_animation", PropValue("Rig/Hold")}});
    RideRecord r = drive_record(a, 0.0f);
    ch.ride(&r);
    // Throttle and jump are both pressed from here on, so any movement code that still ran would
    // change the position or the mode.
    a.seated = true;
    a.controls.throttle = 1.0f;
    a.controls.action = 1.0f;
    const Vec3 at = ch.data().position;
    a.run(0.5f);
    EXPECT_EQ(ch.data().position, at);
    EXPECT_EQ(ch.data().mode, CharacterMode::seated);
    EXPECT_FLOAT_EQ(ch.data().armed, 1.0f);  // the seat pose is active, so the arms may hold the gun
    a.seated = false;
    ch.ride(nullptr);
    a.step();
    EXPECT_NE(ch.data().mode, CharacterMode::leaping);  // the held key doesn't jump
}

TEST(CharacterRiding, WithoutASkeletonRideIsIgnored) {
    Actor a;
    content::CharacterMovement& ch = a.add_character({{"mesh", PropValue("")}, {"anim_graph", PropValue("")}});
    RideRecord r = drive_record(a, 0.0f);
    // The clip in the record has no joints to pose, so the call is refused and the character stays
    // in the mode it had.
    EXPECT_FALSE(ch.ride(&r));
    EXPECT_EQ(ch.data().mode, CharacterMode::on_foot);
}

}  // namespace
}  // namespace korvale
