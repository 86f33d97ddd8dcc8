// The vehicle's replicated state: sizes, round trips, cut and hostile input, compact bits, the motion
// and mover states.

#include "vehicle_fixture.h"

#include "bits/bits.h"
#include "game/snapshot/motion_state.h"
#include "net_state/net_reader.h"
#include "net_state/net_writer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace korvale {
namespace {

using content::VehicleMovement;
using testing::VehicleRun;

// The kind of writer decides how much write_state puts out: a default-made one gives 196 bytes
// more than one made from an id table, even an empty table. Tests that compare sizes or bytes must
// therefore use the same kind on both sides.
std::vector<std::uint8_t> full_state(const VehicleMovement& v, bool full) {
    net_state::NetWriter w = full ? net_state::NetWriter() : net_state::NetWriter::with_id_table({});
    v.write_state(w);
    return w.take_bytes();
}

// Overwrites four bytes in place, lowest byte first whatever the machine's own order: 1.0f,
// 0x3F800000, becomes 00 00 80 3F. The caller must leave room for them, so at + 4 may not pass the
// end.
void put_f32(std::vector<std::uint8_t>& bytes, std::size_t at, float value) {
    const std::uint32_t b = std::bit_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(b >> (8 * i));
}

TEST(VehicleState, ABodyBlockIs196BytesAndAPlainFullState300) {
    VehicleRun run;
    const VehicleMovement& v = run.make({});
    net_state::NetWriter mover = net_state::NetWriter::with_id_table({});
    v.write_mover_state(mover);
    // 229 bytes in all: the 196 of the body block and 33 that follow it.
    EXPECT_EQ(mover.size(), 196u + 1u + 12u + 12u + 4u + 4u);
    EXPECT_EQ(full_state(v, false).size(), 300u);
    EXPECT_EQ(full_state(v, true).size(), 300u + 196u);
}

// A vehicle that has driven, fired, crashed and blown up, with two cooldowns, one of an actor the
// reader doesn't know.
struct Wrecked {
    // Kept beside the pointer because v refers to the vehicle this run made.
    VehicleRun run;
    VehicleMovement* v = nullptr;

    Wrecked() {
        v = &run.make(testing::buggy_fields({{"twin_axle", PropValue(1.2f)}}));
        run.controls.throttle = 1.0f;
        run.man_gun(Vec3(0.3f, 0.1f, 1.0f), true);
        run.run(0.5f);
        // The velocity passed in differs from the present one by 6 along x, so the call has a
        // sudden change to judge.
        v->check_crash(v->ground_velocity() - Vec3(6.0f, 0.0f, 0.0f), 0.0f);
        // Emptied before the actor is added and the step taken, so the vehicle goes down in that
        // step with somebody standing near it.
        v->durability_for_test().left = 0.0f;
        run.add_actor(v->body().position + Vec3(0.0f, 0.5f, 3.0f));
        run.step();
        run.actors = {};
        // Set after the last step, so no tick can alter it before a test writes the state.
        v->body_for_test().speed = 9.0f;
    }
};

TEST(VehicleState, AFullStateRoundTripsThroughAnIdMap) {
    Wrecked w;
    VehicleMovement& v = *w.v;
    ASSERT_TRUE(v.is_down());
    ASSERT_EQ(v.durability().wreck->parts.size(), 7u);  // six wheels and the turret
    // Cooldowns for actors 1 and 2, of objects 40 and 41; the reader knows only 40.
    net_state::NetWriter writer = net_state::NetWriter::with_id_table({0, 40, 41});
    {
        // Run someone over to fill a cooldown: actor 1 straight ahead.
        VehicleRun& run = w.run;
        run.add_actor(v.body().position + Vec3(0.0f, 0.4f, 0.0f));
        run.step();
    }
    v.write_state(writer);
    const std::vector<std::uint8_t> bytes = writer.take_bytes();

    VehicleRun other;
    VehicleMovement& copy = other.make(testing::buggy_fields({{"twin_axle", PropValue(1.2f)}}));
    const net_state::NetIdMap ids{{40, 7}};
    net_state::NetReader reader(bytes, ids);
    // An empty Status means success; one with a value carries the error's text.
    ASSERT_EQ(copy.read_state(reader), std::nullopt);
    EXPECT_TRUE(reader.at_end());
    ASSERT_TRUE(copy.is_down());
    ASSERT_EQ(copy.durability().wreck->parts.size(), 7u);
    EXPECT_EQ(copy.durability().wreck->parts[6].kind, 1);
    EXPECT_EQ(copy.durability().wreck->parts[5].wheel, 5u);
    // Written again the copy gives the same bytes: nothing was lost or changed on the way.
    net_state::NetWriter again = net_state::NetWriter::with_id_table({0, 0, 0, 0, 0, 0, 0, 40});
    // The table is looked up by local object number. The reader turned 40 into 7, and slot 7 turns
    // it back into 40, so the two byte strings can be compared directly.
    copy.write_state(again);
    EXPECT_EQ(again.bytes(), bytes);
}

// Both offsets lie inside the leading body block, which the full state and the mover state share.
// That is why the same damaged bytes go to both readers and must give the same error from each.
TEST(VehicleState, ReadersFailOnBadBytesAndLeaveTheVehicleAsItWas) {
    Wrecked w;
    const std::vector<std::uint8_t> bytes = full_state(*w.v, false);
    struct Case {
        const char* name;
        std::size_t at;
        std::uint8_t byte;
        bool as_float;
        const char* error;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"a grounded byte of 2", 108, 2, false, "2 isn't true or false"},
        {"a position that isn't finite", 4, 0, true, "a number that isn't finite"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bad = bytes;
        if (c.as_float) {
            put_f32(bad, c.at, nan);
        } else {
            bad[c.at] = c.byte;
        }
        VehicleRun other;
        VehicleMovement& copy = other.make({});
        const Vec3 before = copy.body().position;
        net_state::NetReader reader(bad);
        const Status got = copy.read_state(reader);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->text, c.error);
        // The position must survive even when the bad value comes after it, as the grounded byte
        // at 108 does, so a reader may not store fields in the vehicle as it goes.
        EXPECT_EQ(copy.body().position, before);
        net_state::NetReader mover(bad);
        const Status mover_got = copy.read_mover_state(mover);
        ASSERT_TRUE(mover_got);
        EXPECT_EQ(mover_got->text, c.error);
        EXPECT_EQ(copy.body().position, before);
    }
    // A wreck claiming more parts than the bytes can hold fails before it reserves anything.
    constexpr std::size_t part_bytes = 1 + 64 + 12 + 12 + 16 + 12 + 16 + 12 + 12 + 4 + 1;
    // Found by counting back from the end: a 4-byte field, 8 bytes a cooldown, 162 bytes a part,
    // then the 4-byte part count itself. With seven parts and no cooldowns it starts 4 + 1134 + 4
    // = 1142 bytes before the end. A change to the part layout must be matched in part_bytes.
    const std::size_t count_at = bytes.size() - 4 - 8 * w.v->run_over_state().cooldowns.size() -
                                 part_bytes * w.v->durability().wreck->parts.size() - 4;
    std::vector<std::uint8_t> greedy = bytes;
    // Four bytes of 0xFF make 4294967295, the largest 32-bit count, in either byte order.
    for (std::size_t i = 0; i < 4; ++i) greedy[count_at + i] = 0xFF;
    VehicleRun other;
    net_state::NetReader reader(greedy);
    const Status got = other.make({}).read_state(reader);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->text, "a list of 4294967295 can't fit in " + std::to_string(bytes.size() - count_at - 4) + " bytes");
    EXPECT_FALSE(other.vehicle().is_down());
}

TEST(VehicleState, EveryCutOfAStateFailsAndChangesNothing) {
    Wrecked w;
    const std::vector<std::uint8_t> bytes = full_state(*w.v, true);
    VehicleRun other;
    VehicleMovement& copy = other.make({});
    // Whole states are compared, not just positions, and one vehicle takes all the cuts, so a
    // change left by any of them would still show.
    const std::vector<std::uint8_t> untouched = full_state(copy, true);
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        net_state::NetReader reader(std::span(bytes.data(), n));
        ASSERT_TRUE(copy.read_state(reader)) << "cut at " << n;
        ASSERT_EQ(full_state(copy, true), untouched) << "cut at " << n;
    }
    // The uncut bytes must be accepted by this same vehicle; otherwise the cuts might have failed
    // for some reason other than their length.
    net_state::NetReader whole(bytes);
    EXPECT_EQ(copy.read_state(whole), std::nullopt);
}

TEST(VehicleState, CompactBitsCarryTheShareAndNeverWreck) {
    struct Case {
        const char* name;
        float max;
        float left;
        float read_share;
        float after;
    };
    // The share read replaces what was left, so the 50 in the second case has no bearing on its
    // result. A share of 0 must leave a little durability, since these bits alone may not bring a
    // vehicle down.
    const Case cases[] = {
        {"37 of 100", 100, 37, 1.0f, 100.0f},
        {"a share of 0 leaves 0.01", 100, 50, 0.0f, 0.01f},
        {"durability 0 ignores the bits", 0, 0, 0.5f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VehicleRun run;
        VehicleMovement& v = run.make({{"durability", PropValue(c.max)}});
        v.durability_for_test().left = c.left;
        bits::BitWriter writer;
        EXPECT_TRUE(v.write_bits(writer));
        if (c.max == 100 && c.left == 37) {
            // Seven bits split 0 to 1 into 127 steps: 0.37 x 127 = 46.99, which rounds to 47. The
            // mask drops the first byte's top bit, which isn't part of the share.
            EXPECT_EQ(writer.bytes().at(0) & 0x7F, 47);
        }
        bits::BitWriter share;
        // The reader gets a share packed here rather than the writer's own output, so each case
        // can feed it a value unrelated to the vehicle's durability.
        share.write_ranged_f32(c.read_share, 0.0f, 1.0f, 7);
        const std::vector<std::uint8_t> bytes = share.take_bytes();
        bits::BitReader reader(bytes);
        EXPECT_EQ(v.read_bits(reader), std::nullopt);
        EXPECT_NEAR(v.durability().left, c.after, 1e-4f);
        EXPECT_FALSE(v.is_down());
    }
}

TEST(VehicleState, AMoverStateKeepsTheLocalWheelsAndTheMotionStateSetsTheBody) {
    Wrecked w;  // its wheels are 0.08
    net_state::NetWriter writer = net_state::NetWriter::with_id_table({});
    w.v->write_mover_state(writer);
    VehicleRun other;
    VehicleMovement& copy = other.make({{"tires", PropValue("Knobby")}});
    net_state::NetReader reader(writer.bytes());
    ASSERT_EQ(copy.read_mover_state(reader), std::nullopt);
    EXPECT_NEAR(glm::length(copy.body().position - w.v->body().position), 0.0f, 1e-4f);  // rounded on the wire
    for (const content::VehicleWheel& wheel : copy.body().wheels) EXPECT_FLOAT_EQ(wheel.tire.radius, 0.45f);
    // The previous body is checked as well, because a read that brought in the sender's wheels
    // there would leave the two bodies with different tyres.
    for (const content::VehicleWheel& wheel : copy.previous_body().wheels) EXPECT_FLOAT_EQ(wheel.tire.radius, 0.45f);

    MotionState m;
    ASSERT_TRUE(w.v->motion_state(m));
    const Vec3 velocity = w.v->ground_velocity();
    EXPECT_NEAR(m.velocity.x, velocity.x, 1e-5f);
    // The motion state has one velocity vector: its y is the body's vertical speed, while x comes
    // from the ground velocity.
    EXPECT_NEAR(m.velocity.y, w.v->body().vertical_speed, 1e-5f);
    copy.set_motion_state(m);
    // Compared exactly, unlike the position above, because this state is handed over in memory and
    // never rounded for the wire.
    EXPECT_EQ(copy.body().position, m.position);
    EXPECT_NEAR(glm::length(copy.ground_velocity() - velocity), 0.0f, 1e-4f);
    // The previous body has to move too, or a blend between the two would sweep across from the
    // old place.
    EXPECT_EQ(copy.previous_body().position, m.position);
}

TEST(VehicleState, AnAbsurdButFiniteStateFromAPeerNeverMakesNumbersThatArentFinite) {
    VehicleRun run;
    VehicleMovement& v = run.make({});
    net_state::NetWriter writer;
    v.write_mover_state(writer);
    std::vector<std::uint8_t> bytes = writer.take_bytes();
    // Still finite, so the reader's check lets it through, but close to the float limit of about
    // 3.4e38: merely doubling it gives infinity. The danger is in the ticks that follow, not in
    // the read.
    put_f32(bytes, 16, 3e38f);   // forward speed
    put_f32(bytes, 68, -3e38f);  // slide velocity x
    net_state::NetReader reader(bytes);
    ASSERT_EQ(v.read_mover_state(reader), std::nullopt);
    const Vec3 at = v.body().position;
    run.run(0.5f);
    const content::VehicleBody& b = v.body();
    for (const float x : {b.position.x, b.position.y, b.position.z, b.speed, b.slide.x, b.pitch, b.roll})
        EXPECT_TRUE(std::isfinite(x));
    // Being finite isn't enough, as 1e30 would pass that check; the half second of driving must
    // also keep the vehicle within 50 of where it was.
    EXPECT_LT(glm::length(b.position - at), 50.0f);
}

}  // namespace
}  // namespace korvale
