/*
 * Checks the compound forms built on plain bits: angles, object ids, byte strings, points and
 * directions. Most tests write a value, compare the bit count or the raw code with one worked out
 * by hand, then read the same bytes back through the matching reader. Lossy forms are compared
 * within the size of their rounding error. Bad input is built from the plain writes and must be
 * refused with an exact text.
 */
#include "bits/bits.h"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace korvale {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr float pi = std::numbers::pi_v<float>;

TEST(BitForms, AnglesWrapIntoOneTurn) {
    struct Case {
        const char* name;
        float radians;
        unsigned n;
        std::uint32_t written;
        float read;
    };
    // An angle is stored as its share of a turn times 2^n, rounded and wrapped. With 9 bits half a
    // turn is 256, and codes from 256 up read as negative: 384 is 384 - 512 = -128, a quarter turn
    // back. The tiny negative angle rounds up to the full 2^n, which must wrap to 0 because it
    // doesn't fit in n bits.
    const Case cases[] = {
        {"zero", 0.0f, 9, 0, 0.0f},
        {"half a turn reads back as minus pi", pi, 9, 256, -pi},
        {"a quarter turn", pi / 2, 9, 128, pi / 2},
        {"minus a quarter turn", -pi / 2, 9, 384, -pi / 2},
        {"a full turn wraps to 0", 2 * pi, 9, 0, 0.0f},
        {"a tiny negative angle wraps to 0", -1e-9f, 7, 0, 0.0f},
        {"not finite", std::numeric_limits<float>::quiet_NaN(), 9, 0, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bits::BitWriter w;
        w.write_angle(c.radians, c.n);
        ASSERT_EQ(w.count(), c.n);
        bits::BitReader raw(w.bytes());
        EXPECT_EQ(raw.read_bits(c.n).value(), c.written);
        bits::BitReader r(w.bytes());
        auto got = r.read_angle(c.n);
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_NEAR(*got, c.read, 1e-5f);
    }
}

TEST(BitForms, NetIdsAndTheirCost) {
    struct Case {
        const char* name;
        net_state::NetId id;
        std::uint64_t bits;
        bool spawned;
        std::uint32_t number;
    };
    // An id costs one flag plus 12 bits for each chunk of 11. 2047 is the most one chunk holds, so
    // 2048 takes two and costs 1 + 24 = 25 bits; 0xFFFFFF has 24 bits and takes three chunks, 37
    // in all. Run-time ids start at 0x1000000 and are written as the distance from there, so
    // 0x1000005 costs as little as a small map id.
    const Case cases[] = {
        {"map object 0", 0, 13, false, 0},
        {"map object 2048", 2048, 25, false, 2048},
        {"run-time object", 0x1000005, 13, true, 5},
        {"largest map object", 0xFFFFFF, 37, false, 0xFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bits::BitWriter w;
        w.write_net_id(c.id);
        EXPECT_EQ(w.count(), c.bits);
        bits::BitReader raw(w.bytes());
        EXPECT_EQ(raw.read_flag().value(), c.spawned);
        EXPECT_EQ(raw.read_chunked_varint(11).value(), c.number);
        bits::BitReader r(w.bytes());
        auto got = r.read_net_id();
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_EQ(*got, c.id);
    }
}

TEST(BitForms, ReadersRefuseWhatCannotBe) {
    struct Case {
        const char* name;
        bits::BitWriter input;
        int what;  // 0 net id, 1 byte string
        const char* error;
    };
    std::vector<Case> cases;
    {
        bits::BitWriter w;
        w.write_flag(false);
        // One more than the largest map id, 0xFFFFFF. With the flag false it must not pass as the
        // first run-time id.
        w.write_chunked(0x1000000, 11);
        cases.push_back({"a map id too large", w, 0, "no object 16777216"});
    }
    {
        bits::BitWriter w;
        w.write_flag(true);
        w.write_chunked(0x2000000, 11);
        cases.push_back({"a run-time id too large", w, 0, "no object 33554432"});
    }
    {
        bits::BitWriter w;
        // The length says 3 bytes but only 2 follow. It takes 6 bits, so the stream is 22 bits
        // padded to 24, and the 18 left are fewer than the 24 needed.
        w.write_chunked(3, 5);
        w.write_bits(0xAB, 8);
        w.write_bits(0xCD, 8);
        cases.push_back({"a byte string past the end", w, 1, "3 bytes can't fit"});
    }
    {
        bits::BitWriter w;
        // No contents follow at all. The error names the length, so the length is checked against
        // the remaining bits and not found out by running short.
        w.write_chunked(1000000, 5);
        cases.push_back({"a huge byte string", w, 1, "1000000 bytes can't fit"});
    }
    {
        bits::BitWriter w;
        // Padding to a whole byte leaves 7 bits after the flag, too few for the 11-bit chunk.
        w.write_flag(true);
        cases.push_back({"a net id cut short", w, 0, "bits cut short"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bits::BitReader r(c.input.bytes());
        const std::string error = c.what == 0 ? r.read_net_id().error() : r.read_byte_string().error();
        EXPECT_EQ(error, c.error);
    }
}

TEST(BitForms, ByteStringsPointsAndDirectionsRoundTrip) {
    bits::BitWriter w;
    w.write_flag(true);  // off byte alignment
    const Bytes bytes{0x00, 0xFF, 0x7E, 0x81};
    w.write_byte_string(bytes);
    w.write_byte_string({});
    w.write_point(Vec3(100.25f, -10.5f, -2000.0f));
    w.write_point(Vec3(5000.0f, 300.0f, -5000.0f));  // clamped to the range's ends
    w.write_direction(Vec3(0.0f));
    w.write_direction(Vec3(3.0f, 0.0f, 0.0f));
    w.write_direction(Vec3(0.0f, -2.0f, 0.0f));
    // A byte string has its length in chunks of 5, so 4 and 0 each take 6 bits. A point is 17 + 14
    // + 17 = 48 bits. A zero direction is a lone false flag, any other is the flag with 7 bits of
    // heading and 6 of pitch.
    EXPECT_EQ(w.count(), 1 + (6 + 32) + 6 + 48 + 48 + 1 + 14 + 14);

    bits::BitReader r(w.bytes());
    ASSERT_TRUE(r.read_flag().value());
    EXPECT_EQ(r.read_byte_string().value(), bytes);
    EXPECT_EQ(r.read_byte_string().value(), Bytes{});
    const Vec3 p = r.read_point().value();
    // Half a step on each axis: x and z spread 4096 units over 2^17 - 1 steps, y spreads 512 over
    // 2^14 - 1.
    EXPECT_NEAR(p.x, 100.25f, 4096.0f / 131071 / 2);
    EXPECT_NEAR(p.y, -10.5f, 512.0f / 16383 / 2);
    EXPECT_NEAR(p.z, -2000.0f, 4096.0f / 131071 / 2);
    const Vec3 q = r.read_point().value();
    EXPECT_FLOAT_EQ(q.x, 2048.0f);
    EXPECT_FLOAT_EQ(q.y, 256.0f);
    EXPECT_FLOAT_EQ(q.z, -2048.0f);
    EXPECT_EQ(r.read_direction().value(), Vec3(0.0f));
    const Vec3 right = r.read_direction().value();
    EXPECT_NEAR(right.x, 1.0f, 1e-3f);
    // Pitch has 64 codes from straight down to straight up, an even number, so none is exactly
    // level. The nearest is half of pi / 63 away, about 0.025, hence the wider tolerance.
    EXPECT_NEAR(right.y, 0.0f, 0.03f);
    EXPECT_NEAR(right.z, 0.0f, 1e-3f);
    const Vec3 down = r.read_direction().value();
    EXPECT_NEAR(down.y, -1.0f, 1e-6f);
    // 170 bits were written into 22 bytes, so the 6 padding bits are all that is left.
    EXPECT_EQ(r.remaining(), w.bytes().size() * 8 - w.count());
}

TEST(BitForms, DirectionsOfAnyFiniteLengthKeepTheirWay) {
    struct Case {
        const char* name;
        Vec3 direction;
        Vec3 read;
    };
    // Squared in f32, 1e30 overflows to infinity and 1e-30 drops to zero, so a plain length would
    // lose both directions. Vectors that aren't finite are written as zero.
    const float huge = 1e30f;
    const float tiny = 1e-30f;
    const Case cases[] = {
        {"a unit vector", Vec3(0, 0, 1), Vec3(0, 0, 1)},
        {"a huge vector", Vec3(0, 0, huge), Vec3(0, 0, 1)},
        {"a huge vector downwards", Vec3(0, -huge, 0), Vec3(0, -1, 0)},
        {"a tiny vector", Vec3(tiny, 0, 0), Vec3(1, 0, 0)},
        {"the smallest float", Vec3(0, 0, -std::numeric_limits<float>::denorm_min()), Vec3(0, 0, -1)},
        {"zero", Vec3(0.0f), Vec3(0.0f)},
        {"not finite", Vec3(std::numeric_limits<float>::infinity(), 0, 0), Vec3(0.0f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bits::BitWriter w;
        w.write_direction(c.direction);
        bits::BitReader r(w.bytes());
        const Vec3 got = r.read_direction().value();
        // Six bits of pitch put a level direction 0.025 off the horizon.
        EXPECT_NEAR(got.x, c.read.x, 1e-3f);
        EXPECT_NEAR(got.y, c.read.y, 0.03f);
        EXPECT_NEAR(got.z, c.read.z, 1e-3f);
    }
}

// Every one of the 8192 codes of a non-zero direction (7 bits of heading, 6 of pitch) reads as a unit
// vector that writes back as the same 14 bits; the end pitch codes, straight up and down, included.
TEST(BitForms, EveryDirectionCodeReadsBackToItself) {
    for (std::uint32_t code = 0; code < (1u << 13); ++code) {
        // The flag is bit 0, the heading bits 1 to 7 and the pitch bits 8 to 13.
        const std::uint32_t bits = 1u | (code << 1);  // the non-zero flag, heading, pitch
        SCOPED_TRACE(testing::Message()
                     << "heading code " << (code & 0x7F) << ", pitch code " << (code >> 7));
        bits::BitWriter given;
        given.write_bits(bits, 14);
        bits::BitReader r(given.bytes());
        const Vec3 got = r.read_direction().value();
        EXPECT_NEAR(glm::length(got), 1.0f, 1e-6f);
        bits::BitWriter back;
        back.write_direction(got);
        ASSERT_EQ(back.count(), 14u);
        // Straight up and down have almost no horizontal part, yet the heading must survive there
        // too, so what is left in x and z has to keep its signs.
        EXPECT_EQ(back.bytes(), given.bytes());
    }
    // The case that flipped: heading 0 straight down read as (-0, -1, -0.0002), written back as 81 00.
    const Bytes flipped{0x01, 0x00};
    bits::BitReader r(flipped);
    const Vec3 down = r.read_direction().value();
    // A negative z, even -0, turns the heading by half a turn. That is code 64, whose only set bit
    // lands in bit 7 of the first byte and turns 01 into 81.
    EXPECT_FALSE(std::signbit(down.z));
    EXPECT_EQ(down.y, -1.0f);
}

}  // namespace
}  // namespace korvale
