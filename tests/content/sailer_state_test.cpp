// The sand sailer's construction and state: the class numbers clamped, a sailer without a mesh, one
// placed on a slope, the booster flame, the rig's pose, the seat and rider graph, the wire forms and
// their readers, the motion state, the named values and the looping sounds.

#include "sailer_fixture.h"

#include "code/draw_record.h"
#include "code/outputs.h"
#include "code/ride_record.h"
#include "game/snapshot/motion_state.h"
#include "net_state/net_reader.h"
#include "net_state/net_writer.h"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

namespace korvale {
namespace {

using content::SailBody;
using content::SailMovement;
using net_state::NetReader;
using net_state::NetWriter;
using testing::SailWorld;

constexpr float pi = std::numbers::pi_v<float>;
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
// The last float of a block starts at byte 119, so a block ends at 123. The offsets poked into raw
// bytes further down depend on this layout and must move with it.
constexpr std::size_t block_bytes = 123;

void expect_near(Vec3 got, Vec3 want, float tolerance = 1e-4f) {
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
}

// A writer of snapshots: no detail, rounded floats.
NetWriter snapshot_writer() {
    return NetWriter::with_id_table({});
}

// With detail on, the bytes also carry the previous body and the numbers read back exactly. With
// it off they are rounded, so comparisons on that path need a tolerance.
std::vector<std::uint8_t> state_of(const SailMovement& s, bool detail = true) {
    NetWriter w = detail ? NetWriter() : snapshot_writer();
    s.write_state(w);
    return w.bytes();
}

// A sailer that has sailed a while on a beam reach, so that every field has a value of its own.
SailMovement& sailed(SailWorld& w, FieldValues fields = testing::sailer_fields()) {
    // The reference stays good while `w` lives, because the world holds the module through a
    // pointer. The wind starts 1.8 rad (about 103 degrees) off the bow, near the best angle of the
    // polar, and the held steer keeps turning the sailer through the 360 steps.
    SailMovement& s = w.add(std::move(fields));
    w.blow(pi - 1.8f, 9.0f);
    w.controls.steer = 0.3f;
    w.run(6.0f);
    return s;
}

// Runs the same table through construction and through reload_fields, so a range that holds on one
// path only shows up here.
TEST(SailMovement, ClassNumbersAreClampedToTheirRangesAndANaNTakesTheDefault) {
    struct Case {
        const char* name;
        const char* field;
        float value;
        // A pointer to member lets one table reach different tuning numbers.
        float content::SailTuning::*member;
        float want;
    };
    // Zero, a negative and infinity each lie on a known side of a range, so they land on its
    // nearer end. NaN has no nearer end, which is why it falls back to the default of 300 instead
    // of the least mass of 10.
    const Case cases[] = {
        {"a mass of 0 is the least mass", "mass", 0.0f, &content::SailTuning::mass, 10.0f},
        {"a NaN mass is the default", "mass", nan, &content::SailTuning::mass, 300.0f},
        {"an inertia of 0 is 1", "inertia_yaw", 0.0f, &content::SailTuning::inertia_yaw, 1.0f},
        {"a turn rate past the range", "turn_rate", 1000.0f, &content::SailTuning::turn_rate, 360.0f},
        {"a negative drive is none", "max_drive", -5.0f, &content::SailTuning::max_drive, 0.0f},
        {"a sail response of 0 is the least", "sail_response", 0.0f, &content::SailTuning::sail_response, 0.05f},
        {"an infinite burn time is the longest", "boost_burn_time", std::numeric_limits<float>::infinity(), 
         &content::SailTuning::boost_burn_time, 60.0f},
        {"a number in range is kept", "com_left", -1.25f, &content::SailTuning::com_left, -1.25f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SailWorld w;
        SailMovement& s = w.add(testing::sailer_fields({{c.field, PropValue(c.value)}}));
        // Exact comparison is right here: the result is a range's end, the default or the input
        // itself, with no arithmetic in between.
        EXPECT_EQ(s.body().tuning.*c.member, c.want);
        // reload_fields reads them the same way; the previous body keeps its old numbers for a tick
        SailWorld other;
        SailMovement& r = other.add();
        const FieldValues fields = testing::sailer_fields({{c.field, PropValue(c.value)}});
        r.reload_fields(FactoryContext(fields, other.ground.get(), "sailer_1", "Sailer", other.host, other.placement));
        EXPECT_EQ(r.body().tuning.*c.member, c.want);
        // The fixture's usual fields set no tuning number, so the body from before the reload
        // carries plain defaults. The step below then moves the new numbers into the previous
        // body.
        EXPECT_EQ(r.previous_body().tuning, content::SailTuning{});
        other.step();
        EXPECT_EQ(r.previous_body().tuning.*c.member, c.want);
    }
    // a missing field is its default
    SailWorld w;
    EXPECT_EQ(w.add(FieldValues{}).body().tuning, content::SailTuning{});
}

// An empty field set names no mesh and no rider graph, which counts as a valid sailer and not as a
// mistake: no warning is raised, and the hard-coded spheres and box take the place of the rig.
TEST(SailMovement, WithoutAMeshItIsABoxOnThreeSpheresAndDrawsOnlyItsFlame) {
    SailWorld w;
    w.placement.location = Vec3(4.0f, 0.0f, -3.0f);
    SailMovement& s = w.add(FieldValues{});
    EXPECT_TRUE(w.host.warnings.empty());
    EXPECT_FALSE(s.rig().has_value());
    EXPECT_FALSE(s.rider().has_value());
    ASSERT_EQ(s.spheres().size(), 3u);
    // The first two spheres sit fore and aft on the hull and the third out at the float, on +X.
    // All three reach 0.3 m below the origin (0.6 - 0.9 and 0.3 - 0.6).
    EXPECT_EQ(s.spheres()[0], (Sphere{Vec3(0.0f, 0.6f, 1.0f), 0.9f}));
    EXPECT_EQ(s.spheres()[1], (Sphere{Vec3(0.0f, 0.6f, -1.2f), 0.9f}));
    EXPECT_EQ(s.spheres()[2], (Sphere{Vec3(3.2f, 0.3f, 0.0f), 0.6f}));
    std::vector<Solid> shapes;
    s.body_shape(shapes);
    ASSERT_EQ(shapes.size(), 1u);
    EXPECT_EQ(shapes[0].shape, SolidShape::box);
    // Centre and half extents are in the sailer's own frame, so the box spans x from -0.5 to 3.5
    // and z from -2.9 to 2.8. The placement goes into to_world alone.
    expect_near(shapes[0].centre, Vec3(1.5f, 0.65f, -0.05f));
    expect_near(shapes[0].half_extents, Vec3(2.0f, 0.55f, 2.85f));
    expect_near(Vec3(shapes[0].to_world[3]), Vec3(4.0f, 0.0f, -3.0f));
    Pose pose;
    s.pose(1.0f, pose);
    EXPECT_TRUE(pose.joints.empty());

    std::vector<DrawRecord> draws;
    s.draw(1.0f, draws);
    EXPECT_TRUE(draws.empty()) << "no flame without a boost";
    // Charge alone draws nothing. The step has to see the action held with charge left before it
    // raises boost, which is what draw looks at.
    s.body_for_test().charge = 1.0f;
    w.controls.action = 1.0f;
    w.step();
    s.draw(1.0f, draws);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].mesh, s.flame_mesh());
    // at the stern, pointing backwards, 0.8 to 1.2 of 1.6 m long
    const Mat4 body = *s.transform(1.0f);
    // There is no rig here, so the single record is the flame. Its offset is given in the body
    // frame and must go through the same transform the sailer is drawn with.
    expect_near(Vec3(draws[0].world[3]), Vec3(body * glm::vec4(0.0f, 0.5f, -2.88f, 1.0f)));
    // The flame mesh is one unit long on z, so the length of the scaled z axis is the flame's
    // length in metres: between 1.28 and 1.92.
    const float length = glm::length(Vec3(draws[0].world[2]));
    EXPECT_GE(length, 0.8f * 1.6f);
    EXPECT_LE(length, 1.2f * 1.6f);
}

// Only x, z and the yaw of the placement survive. The height of 30 gives way to the ground's 0.2 x
// 6 = 1.2, and the pitch of 25 and roll of -40 degrees are dropped.
TEST(SailMovement, PlacedOnASlopeItStandsUprightWithItsOriginOnTheGround) {
    SailWorld w;
    w.ground = testing::sloped_ground(0.2f);
    w.placement.location = Vec3(6.0f, 30.0f, 2.0f);
    w.placement.rotation = Vec3(90.0f, 25.0f, -40.0f);
    SailMovement& s = w.add();
    const Quat want = glm::angleAxis(pi / 2.0f, Vec3(0.0f, 1.0f, 0.0f));
    // A quaternion and its negative are the same turn, so the size of the dot product is compared.
    // The other rotation checks below do the same.
    EXPECT_NEAR(std::fabs(glm::dot(s.body().rotation, want)), 1.0f, 1e-6f);
    expect_near(content::sail::offset_point(s.body()), Vec3(6.0f, 0.2f * 6.0f, 2.0f));
    // The body's position is not the sailer's origin but lies 1.45 to the left of it and 0.55 up.
    // The yaw of 90 degrees turns that offset into (0, 0.55, -1.45).
    expect_near(s.body().position - content::sail::offset_point(s.body()), want * Vec3(1.45f, 0.55f, 0.0f));
    // No step has run: the contacts are already filled in by construction, so a fresh sailer
    // doesn't count as airborne. Equal bodies keep the first drawn frame from blending in some
    // other place.
    EXPECT_EQ(s.body().contacts, 5);
    EXPECT_EQ(s.previous_body(), s.body());
}

// One sailer has a rig and the other has none, yet both ask the host for the same generated name.
// The host keeps the first mesh under that name and hands out its slot again.
TEST(SailMovement, TwoSailersShareOneFlameMesh) {
    SailWorld w;
    SailMovement& a = w.add();
    SailMovement& b = w.add(FieldValues{});
    EXPECT_EQ(a.flame_mesh(), b.flame_mesh());
    ASSERT_EQ(w.host.order, std::vector<std::string>{"#sail_booster_flame"});
    // twelve triangles: six on the cone, six on its base
    const MeshData& flame = w.host.generated.at("#sail_booster_flame");
    EXPECT_EQ(flame.indices.size(), 36u);
    float tip = 0.0f;
    for (const MeshVertex& v : flame.vertices) tip = std::min(tip, v.position.z);
    // The tip at -1 gives the cone unit length, which lets draw set the flame's length by scaling
    // z alone.
    EXPECT_FLOAT_EQ(tip, -1.0f);
}

// Writes the sail's state straight into the body and poses it without a step, so the expected
// joints can be worked out by hand from the rest pose.
TEST(SailMovement, ThePoseSwingsBoomAndRiderFlutterAndBelliesTheSail) {
    struct Case {
        const char* name;
        const char* mesh;
        float luff;
        float belly;
    };
    const Case cases[] = {
        {"a full sail, still", "Sailer", 0.0f, 1.0f},
        {"flapping, it shows no belly", "Sailer", 1.0f, 1.0f},
        {"half and half", "Sailer", 0.5f, 0.6f},
        {"a rig without a boom still swings its rider", "NoBoom", 0.0f, 1.0f},
    };
    using namespace testing::sailer;
    // The mast leans about 1.7 degrees towards the stern, so the swing is not a plain turn about
    // the up axis.
    const Vec3 mast = glm::normalize(Vec3(0.0f, 5.78f, -0.172f));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SailWorld w;
        SailMovement& s = w.add(testing::sailer_fields({{"mesh", PropValue(c.mesh)}, {"belly_depth", PropValue(0.8f)}}));
        // Built apart from the host's copy, with the same joints in the same order, to get the
        // rest pose the results are measured against.
        const Skeleton rig = testing::make_sailer(std::string_view(c.mesh) == "Sailer");
        SailBody& b = s.body_for_test();
        b.boom = 0.7f;
        b.luff = c.luff;
        b.belly = c.belly;
        b.belly_side = -1.0f;
        Pose pose;
        s.pose(1.0f, pose);
        ASSERT_EQ(pose.joints.size(), rig.joints.size());
        const Pose rest = Skeleton::rest_pose(rig.joints);
        const std::vector<Mat4> rest_model = Skeleton::model_matrices(rig.joints, rest);
        const std::vector<Mat4> model = Skeleton::model_matrices(rig.joints, pose);
        // Drops the translation and normalizes away rounding, leaving a turn that can be compared.
        auto rotation = [](const Mat4& m) { return glm::normalize(glm::quat_cast(glm::mat3(m))); };
        // A positive boom angle means out to the left, towards +X. The boom trails aft from the
        // mast, so a negative turn about the upward axis takes it there.
        const Quat swing = glm::angleAxis(-0.7f, mast);
        // each swings by -boom about the mast in the body frame
        EXPECT_NEAR(std::fabs(glm::dot(rotation(model[rider]), swing * rotation(rest_model[rider]))), 1.0f, 1e-5f);
        if (std::string_view(c.mesh) == "Sailer") {
            // The swing goes on the left because it happens in the body frame. The boom's rest
            // turn of 0.3 about z would tilt the axis if the swing were applied after it in the
            // joint's own frame.
            EXPECT_NEAR(std::fabs(glm::dot(rotation(model[boom]), swing * rotation(rest_model[boom]))), 1.0f, 1e-5f);
        } else {
            // In this rig the third joint is named "Spar". Joints are found by name, so it must
            // stay at rest although its index is the boom's.
            EXPECT_NEAR(std::fabs(glm::dot(rotation(model[boom]), rotation(rest_model[boom]))), 1.0f, 1e-6f);
        }
        // the belly bows out by side x depth x belly x (1 - luff) along the boom's frame x
        const Vec3 bow = glm::conjugate(glm::normalize(glm::quat_cast(glm::mat3(rest_model[boom])))) *
                         Vec3(-0.8f * c.belly * (1.0f - c.luff), 0.0f, 0.0f);
        // Traced for the half and half case: 0.8 x 0.6 x (1 - 0.5) = 0.24 m towards -x in the body
        // frame. Undoing the boom's rest turn of 0.3 makes that about (-0.229, 0.071, 0) in the
        // frame the belly's translation is stored in.
        Pose want_belly = rest;
        // Below a luff of 0.01 the clip is left out. Above it the clip is blended in by the luff,
        // sampled at time 0 since no step has moved the flutter clock.
        if (c.luff > 0.01f) {
            Pose flutter = rest;
            rig.clips[0].sample(0.0f, flutter);
            want_belly = Pose::blend(rest, flutter, c.luff);
        }
        // The bow is added on top of the blended translation and must leave the belly's rotation
        // as the clip set it.
        expect_near(pose.joints[belly].translation, want_belly.joints[belly].translation + bow, 1e-5f);
        EXPECT_NEAR(std::fabs(glm::dot(pose.joints[belly].rotation, want_belly.joints[belly].rotation)), 1.0f, 1e-6f);
    }
}

TEST(SailMovement, ItsSeatAndRiderGraphPoseTheRider) {
    SailWorld w;
    SailMovement& s = w.add(testing::sailer_fields({{"bail_speed", PropValue(7.0f)}, {"embark_blend", PropValue(0.4f)}}));
    EXPECT_TRUE(w.host.warnings.empty()) << w.host.warnings.front();
    std::vector<Seat> seats;
    s.seats(seats);
    ASSERT_EQ(seats.size(), 1u);
    EXPECT_EQ(seats[0].name, "driver");
    EXPECT_EQ(seats[0].joint, "Rider");
    ASSERT_TRUE(seats[0].drive_clip.has_value());
    EXPECT_FALSE(seats[0].embark_clip.has_value());
    EXPECT_EQ(seats[0].bail_speed, 7.0f);
    EXPECT_EQ(seats[0].embark_blend, 0.4f);
    EXPECT_TRUE(seats[0].screens.empty());
    ASSERT_TRUE(s.rider().has_value());
    const std::shared_ptr<const RiderPose> first = s.rider_pose();
    ASSERT_NE(first, nullptr);
    // The rider's pose is for the character's skeleton, taken from the seat's drive clip, and not
    // for the sailer's own rig.
    EXPECT_EQ(first->skeleton, seats[0].drive_clip->mesh.skeleton);
    // A pose is ready before the first step, so a rider seated at once has something to show.
    EXPECT_EQ(first->pose.joints.size(), first->skeleton->joints.size());
    // in the air the graph goes to its airborne state
    s.body_for_test().position.y += 20.0f;
    // From 20 m up, half a second is too short to land, so the contacts stay empty long enough for
    // the graph to leave "Sail" for "Air".
    w.run(0.5f);
    EXPECT_EQ(s.rider()->player.tag(), "airborne");
    // Stepping makes a new pose object and leaves the old one alone, so a holder of the earlier
    // pointer keeps a steady pose. `first` is still held here, so its address can't have been
    // reused.
    EXPECT_NE(s.rider_pose(), first);
    // without a seat clip there is nothing to bind the graph on
    SailWorld bare;
    FieldValues fields = testing::sailer_fields();
    fields.erase("drive_animation");
    // The graph is still named in these fields. Losing the drive clip is enough, since the
    // skeleton to bind on comes from it.
    EXPECT_FALSE(bare.add(fields).rider().has_value());
    EXPECT_EQ(bare.add(fields).rider_pose(), nullptr);
}

TEST(SailMovement, TheBodyBlockIs123BytesAndASnapshotWriterSendsNoPreviousBody) {
    SailWorld w;
    SailMovement& s = sailed(w, FieldValues{});
    const std::vector<std::uint8_t> bytes = state_of(s, false);
    // block, P = 0, G = 0, lean vane flutter, no pose
    ASSERT_EQ(bytes.size(), block_bytes + 1 + 1 + 12 + 1);
    EXPECT_EQ(bytes[block_bytes], 0);
    EXPECT_EQ(bytes[block_bytes + 1], 0);
    EXPECT_EQ(bytes.back(), 0);
    const std::vector<std::uint8_t> detailed = state_of(s);
    EXPECT_EQ(detailed.size(), 2 * block_bytes + 1 + 1 + 12 + 1);
    EXPECT_EQ(detailed[block_bytes], 1);

    SailWorld other;
    // The reader has no rider graph either. The two must agree on that or the read fails, as the
    // next test shows.
    SailMovement& r = other.add(FieldValues{});
    NetReader reader(bytes);
    ASSERT_TRUE(r.read_state(reader).ok());
    EXPECT_EQ(reader.remaining(), 0u);
    // with no previous body sent, the previous is the current one: nothing interpolates from stale
    EXPECT_EQ(r.previous_body(), r.body());
    expect_near(r.body().position, s.body().position, 1e-3f);
    EXPECT_EQ(r.body().contacts, s.body().contacts);
    EXPECT_NEAR(r.lean(), s.lean(), 1e-3f);
    EXPECT_NEAR(r.flutter_clock(), s.flutter_clock(), 1e-3f);
    // the detailed state reads back exactly
    SailWorld third;
    SailMovement& exact = third.add(FieldValues{});
    NetReader full(detailed);
    ASSERT_TRUE(exact.read_state(full).ok());
    EXPECT_EQ(exact.body(), s.body());
    EXPECT_EQ(exact.previous_body(), s.previous_body());
    // Writing the state out again also covers what the body comparisons leave out, such as the
    // lean, the vane and the flutter clock.
    EXPECT_EQ(state_of(exact), detailed);
}

// The mismatch is found after both bodies have been read and stored, and nothing is rolled back. A
// caller that gets this error is left with a sailer that has already moved to the sender's place.
TEST(SailMovement, AStateFromAnotherRiderGraphFailsAfterItsBodiesAreApplied) {
    struct Case {
        const char* name;
        bool writer_graph;
        bool reader_graph;
    };
    const Case cases[] = {{"a graph into none", true, false}, {"none into a graph", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SailWorld w;
        SailMovement& s = sailed(w, c.writer_graph ? testing::sailer_fields() : FieldValues{});
        SailWorld other;
        SailMovement& r = other.add(c.reader_graph ? testing::sailer_fields() : FieldValues{});
        const std::vector<std::uint8_t> bytes = state_of(s);
        NetReader reader(bytes);
        EXPECT_EQ(r.read_state(reader), Error{"from a sailer with another rider graph"});
        EXPECT_EQ(r.body(), s.body());
        EXPECT_EQ(r.previous_body(), s.previous_body());
    }
}

TEST(SailMovement, ARiderPoseForAnotherSkeletonFailsBeforeItsJointsAreRead) {
    SailWorld w;
    SailMovement& s = sailed(w);
    std::vector<std::uint8_t> bytes = state_of(s);
    const std::size_t joints = s.rider()->skeleton->joints.size();
    // the pose is last: a presence byte, a u32 count, 40 bytes a joint
    const std::size_t count_at = bytes.size() - joints * 40 - 4;
    ASSERT_EQ(bytes[count_at - 1], 1);
    ASSERT_EQ(bytes[count_at], joints);
    // Lowers the count and cuts one joint's 40 bytes to match. The list stays well formed and only
    // the comparison with the skeleton can refuse it.
    bytes[count_at] = static_cast<std::uint8_t>(joints - 1);
    bytes.resize(count_at + 4 + (joints - 1) * 40);
    SailWorld other;
    SailMovement& r = other.add();
    const std::shared_ptr<const RiderPose> before = r.rider_pose();
    NetReader reader(bytes);
    EXPECT_EQ(r.read_state(reader), Error{"a rider pose for another skeleton"});
    // The same pointer means the refused pose did not replace the one in use.
    EXPECT_EQ(r.rider_pose(), before);
    // a count the bytes can't hold is the codec's error
    bytes[count_at + 2] = 0x7f;
    NetReader huge(bytes);
    const Status got = r.read_state(huge);
    ASSERT_TRUE(got.failed());
    EXPECT_EQ(got->text.rfind("a list of ", 0), 0u) << got->text;
    // and a sailer without a graph reads a pose and drops it
    SailWorld bare;
    SailMovement& none = bare.add(FieldValues{});
    const std::vector<std::uint8_t> mine = state_of(none);
    // Swaps the closing "no pose" byte for a 1 and a pose of six joints. With no graph there is no
    // joint count to hold it to, but its bytes must still be used up so that whatever follows in
    // the stream is read from the right place.
    std::vector<std::uint8_t> with_pose(mine.begin(), mine.end() - 1);
    with_pose.push_back(1);
    NetWriter pose;
    pose.write_pose(Skeleton::rest_pose(testing::make_sailer().joints));
    with_pose.insert(with_pose.end(), pose.bytes().begin(), pose.bytes().end());
    NetReader dropped(with_pose);
    EXPECT_TRUE(none.read_state(dropped).ok());
    EXPECT_EQ(dropped.remaining(), 0u);
}

// Every prefix of a valid state must fail with an error, from no bytes at all up to one byte
// short. Each try gets a fresh sailer so an earlier partial read can't help a later one.
TEST(SailMovement, EveryCutOfItsStateEndsTooSoonAndAnyNumberThatIsntFiniteFails) {
    SailWorld w;
    SailMovement& s = sailed(w);
    const std::vector<std::uint8_t> bytes = state_of(s);
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        SailWorld other;
        SailMovement& r = other.add();
        NetReader reader(std::span<const std::uint8_t>(bytes.data(), cut));
        const Status got = r.read_mover_state(reader);
        ASSERT_TRUE(got.failed()) << cut;
        // the pose's count is checked against the bytes left before its joints are read
        if (got->text != "it ends too soon") {
            // A cut inside the joints leaves the count whole but too few bytes behind it, which
            // gives the list error instead of the usual one.
            EXPECT_EQ(got->text.rfind("a list of ", 0), 0u) << cut << ": " << got->text;
        }
    }
    // the first block's numbers, one at a time: nothing of the block is applied
    const std::size_t numbers[] = {0, 4, 8, 12, 24, 36, 40, 44, 48, 52, 56, 60, 64, 68, 75, 79, 83, 87, 91, 95, 107, 119};
    for (const std::size_t at : numbers) {
        for (const float bad : {std::numeric_limits<float>::infinity(), nan}) {
            std::vector<std::uint8_t> hostile = bytes;
            const auto bits = std::bit_cast<std::uint32_t>(bad);
            // Overwrites four bytes in little-endian order, the order the reader expects.
            for (std::size_t i = 0; i < 4; ++i) hostile[at + i] = static_cast<std::uint8_t>(bits >> (8 * i));
            SailWorld other;
            SailMovement& r = other.add();
            const SailBody before = r.body();
            NetReader reader(hostile);
            EXPECT_EQ(r.read_mover_state(reader), Error{"a number that isn't finite"}) << at;
            // The whole body is compared, so even numbers that precede the bad one in the block
            // must not have been stored.
            EXPECT_EQ(r.body(), before) << at;
        }
    }
    // a flag byte other than 0 or 1
    std::vector<std::uint8_t> bad_flag = bytes;
    // Byte 72 follows the float at 68 and holds a flag.
    bad_flag[72] = 2;
    SailWorld other;
    NetReader reader(bad_flag);
    EXPECT_EQ(other.add().read_state(reader), Error{"2 isn't true or false"});
}

// A peer's block with numbers outside the ranges the sailer's own step keeps them in (a full belly
// of 1e30 bowed the sail's middle out to infinity) is brought into them; an honest block reads back
// exactly (above).
TEST(SailMovement, APeersNumbersOutsideTheirRangesAreBroughtIntoThem) {
    SailWorld w;
    SailMovement& s = w.add();
    SailBody& b = s.body_for_test();
    b.steer = 9.0f;
    b.boom = -7.0f;
    b.twist = 1e30f;
    b.charge = 4.0f;
    b.boost = -2.0f;
    b.airtime = -3.0f;
    b.wing_roll = 2.0f;
    b.belly = 1e30f;
    b.belly_side = -5.0f;
    b.luff = -1.0f;
    b.hike = 3.0f;
    const std::vector<std::uint8_t> bytes = state_of(s);
    SailWorld other;
    SailMovement& r = other.add();
    NetReader reader(bytes);
    ASSERT_TRUE(r.read_state(reader).ok());
    const SailBody& got = r.body();
    EXPECT_FLOAT_EQ(got.steer, 60.0f * pi / 180.0f);
    EXPECT_FLOAT_EQ(got.boom, -pi / 2.0f);
    EXPECT_FLOAT_EQ(got.twist, pi / 2.0f);
    EXPECT_EQ(got.charge, 1.0f);
    EXPECT_EQ(got.boost, 0.0f);
    EXPECT_EQ(got.airtime, 0.0f);
    EXPECT_EQ(got.wing_roll, 1.0f);
    EXPECT_EQ(got.belly, 1.0f);
    EXPECT_EQ(got.belly_side, -1.0f);
    EXPECT_EQ(got.luff, 0.0f);
    EXPECT_EQ(got.hike, 1.0f);
    Pose pose;
    // Halfway between the previous and the current body. The belly bows mostly along x, so that is
    // the coordinate an unlimited belly would ruin.
    r.pose(0.5f, pose);
    for (const JointPose& j : pose.joints) EXPECT_TRUE(std::isfinite(j.translation.x));
}

// The same bytes are read in two ways: as a mover state the reader's charge of 0.25 stands, as a
// full state the sender's 1.0 replaces it. The burn itself is taken over in both, so the flame
// still shows.
TEST(SailMovement, AMoverStateKeepsTheReadersOwnBooster) {
    SailWorld w;
    SailMovement& s = sailed(w);
    s.body_for_test().charge = 1.0f;
    s.body_for_test().boost_ready = true;
    s.body_for_test().boost = 1.0f;
    NetWriter writer;
    s.write_mover_state(writer);
    SailWorld other;
    SailMovement& r = other.add();
    r.body_for_test().charge = 0.25f;
    r.body_for_test().boost_ready = true;
    NetReader reader(writer.bytes());
    ASSERT_TRUE(r.read_mover_state(reader).ok());
    EXPECT_EQ(r.body().charge, 0.25f);
    EXPECT_TRUE(r.body().boost_ready);
    EXPECT_EQ(r.body().boost, 1.0f);
    expect_near(r.body().position, s.body().position);
    NamedValues values;
    r.values(values);
    EXPECT_EQ(values.get("charge"), 0.25f);
    EXPECT_EQ(values.get("boost_ready"), 1.0f);
    // a full state takes the sender's booster
    NetReader full(writer.bytes());
    ASSERT_TRUE(r.read_state(full).ok());
    EXPECT_EQ(r.body().charge, 1.0f);
}

TEST(SailMovement, AnglesGoThroughTheMotionStateAndBack) {
    struct Case {
        float yaw;
        float pitch;
        float roll;
    };
    const Case cases[] = {{0.0f, 0.0f, 0.0f},   {1.2f, 0.0f, 0.0f},    {-2.9f, 0.3f, -0.2f},
                          {0.4f, -0.6f, 1.1f},  {3.0f, 1.2f, 2.5f},    {-0.7f, 0.05f, -3.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.yaw << " " << c.pitch << " " << c.roll);
        SailWorld w;
        SailMovement& s = w.add(FieldValues{});
        // Put in the air by hand, which decides the gravity reported below: 4 without contacts, 0
        // for the sailer left on the ground at the end. Setting a motion state leaves the contacts
        // alone.
        s.body_for_test().contacts = 0;
        s.body_for_test().airtime = 0.5f;
        MotionState in{.position = Vec3(3.0f, 2.0f, -1.0f), .yaw = c.yaw, .pitch = c.pitch, .roll = c.roll,
                       .velocity = Vec3(1.0f, -2.0f, 5.0f)};
        s.set_motion_state(in);
        // The sailer jumps to the new state: both bodies match, so no frame is drawn between the
        // old place and the new, and any spin is cleared.
        EXPECT_EQ(s.previous_body(), s.body());
        EXPECT_EQ(s.body().angular_velocity, Vec3(0.0f));
        MotionState out;
        ASSERT_TRUE(s.motion_state(out));
        expect_near(out.position, in.position);
        // The angles come back as given because each pitch stays within a quarter turn and each
        // yaw and roll within half a turn. Outside those ranges another triple could describe the
        // same rotation.
        EXPECT_NEAR(out.yaw, c.yaw, 1e-4f);
        EXPECT_NEAR(out.pitch, c.pitch, 1e-4f);
        EXPECT_NEAR(out.roll, c.roll, 1e-4f);
        expect_near(out.velocity, in.velocity);
        EXPECT_EQ(out.gravity, 4.0f);
        // the rotation is yaw, then pitch about the body x, then roll about its z
        const Quat want = glm::angleAxis(c.yaw, Vec3(0, 1, 0)) * glm::angleAxis(c.pitch, Vec3(1, 0, 0)) *
                          glm::angleAxis(c.roll, Vec3(0, 0, 1));
        EXPECT_NEAR(std::fabs(glm::dot(s.body().rotation, want)), 1.0f, 1e-5f);
    }
    // straight up the yaw takes the whole turn
    SailWorld w;
    SailMovement& s = w.add(FieldValues{});
    // At a pitch of 90 degrees yaw and roll turn about the same line and can't be told apart, so
    // only the pitch is checked.
    s.set_motion_state(MotionState{.yaw = 0.5f, .pitch = pi / 2.0f, .roll = 0.0f});
    MotionState out;
    ASSERT_TRUE(s.motion_state(out));
    EXPECT_NEAR(out.pitch, pi / 2.0f, 1e-3f);
    EXPECT_EQ(out.gravity, 0.0f);
}

// No step runs, so the values and sounds come straight from the numbers written into the body.
TEST(SailMovement, ValuesAndSoundsFollowTheSailAndTheBooster) {
    struct Case {
        const char* name;
        float forward;  // m/s along the bow
        std::uint8_t contacts;
        float luff;
        float true_wind;
        float boost;
        std::vector<std::pair<std::uint64_t, float>> sounds;  // key, volume
    };
    // Skiing gives 0.04 of volume for each m/s: 10 gives 0.4 and reversing at 4 gives 0.16. In the
    // last case nothing touches the sand and the sail is full, so neither 30 m/s nor a wind of 20
    // adds a sound to the booster's.
    const Case cases[] = {
        {"at rest it is silent", 0.0f, 5, 0.0f, 0.0f, 0.0f, {}},
        {"a flapping sail in still air at the floor of 0.2", 0.0f, 5, 1.0f, 0.0f, 0.0f, {{1, 0.2f}}},
        {"skiing at 10 m/s, flapping a little in 5 m/s", 10.0f, 5, 0.5f, 5.0f, 0.0f, {{0, 0.4f}, {1, 0.25f}}},
        {"reversing: the speed is still positive", -4.0f, 3, 0.0f, 12.0f, 0.0f, {{0, 0.16f}}},
        {"boosting in the air", 30.0f, 0, 0.0f, 20.0f, 1.0f, {{2, 1.0f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SailWorld w;
        SailMovement& s = w.add(FieldValues{});
        SailBody& b = s.body_for_test();
        b.velocity = Vec3(0.0f, 0.0f, c.forward);
        b.contacts = c.contacts;
        b.luff = c.luff;
        b.true_wind = Vec3(c.true_wind, 0.0f, 0.0f);
        b.boost = c.boost;
        NamedValues values;
        s.values(values);
        // From m/s to km/h and without a sign, so reversing at 4 m/s reads 14.4.
        EXPECT_NEAR(values.get("speed"), std::fabs(c.forward) * 3.6f, 1e-4f);
        EXPECT_EQ(values.get("boosting"), c.boost > 0.0f ? 1.0f : 0.0f);
        EXPECT_EQ(values.get("luff"), c.luff);
        std::vector<ModuleOutput> out;
        PresentContext ctx{.outputs = &out};
        s.present(ctx);
        // Must stop the test on a mismatch, since the loop indexes both lists by the same number.
        ASSERT_EQ(out.size(), c.sounds.size());
        for (std::size_t i = 0; i < out.size(); ++i) {
            const auto& held = std::get<ModuleOutput::HeldSound>(out[i].command());
            EXPECT_EQ(held.key, c.sounds[i].first);
            EXPECT_NEAR(held.cue.volume, c.sounds[i].second, 1e-5f);
            // The key tells the held loops apart, so each name must keep its own key.
            EXPECT_EQ(held.name, held.key == 0 ? "ski_loop" : held.key == 1 ? "sail_flap" : "booster_loop");
            expect_near(held.cue.point, b.position);
        }
    }
}

}  // namespace
}  // namespace korvale
