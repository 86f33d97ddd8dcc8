/*
 * Checks the bit writer and reader, first against bytes and codes worked out by hand and then
 * against each other. Values go into a BitWriter, and a BitReader over its bytes takes them out
 * again. The stream carries no types or widths, so reads must repeat the order and widths of the
 * writes. Failures come back as results with fixed texts, which the tests compare exactly. The
 * random tests use fixed seeds, so a failing round can be run again.
 */
#include "bits/bits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace korvale {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(BitWriter, PacksLeastSignificantBitFirst) {
    bits::BitWriter w;
    w.write_bits(0b101, 3);
    w.write_bits(0b111111, 6);
    EXPECT_EQ(w.count(), 9u);
    // The 3 bits 101 fill bits 0 to 2 and five of the six ones fill bits 3 to 7, giving 11111101
    // or 0xFD. The sixth one spills into bit 0 of the next byte.
    EXPECT_EQ(w.bytes(), (Bytes{0xFD, 0x01}));

    bits::BitWriter v;
    v.write_bits(0xFFFFFFFFu, 0);  // nothing
    v.write_flag(true);
    v.write_bits(0xDEADBEEFu, 32);
    v.write_bits(0xFF, 4);  // only the low 4 bits
    EXPECT_EQ(v.count(), 37u);
    // The flag takes bit 0, so 0xDEADBEEF is shifted up by one: its low four bytes with the flag
    // are DF 7D 5B BD, and its top bit lands in bit 0 of the fifth byte. Four more ones above it
    // make 0x1F. The count is 1 + 32 + 4 = 37.
    EXPECT_EQ(v.bytes(), (Bytes{0xDF, 0x7D, 0x5B, 0xBD, 0x1F}));
}

TEST(BitReader, ReadsBackAndSaysWhenCutShort) {
    const Bytes none;
    // Reading from no bytes must give an error for even one bit.
    bits::BitReader empty{none};
    const auto bit = empty.read_bits(1);
    ASSERT_FALSE(bit.ok());
    EXPECT_EQ(bit.error(), "bits cut short");

    const Bytes one = {0xA5};
    bits::BitReader r{one};
    EXPECT_EQ(*r.read_bits(8), 0xA5u);
    const auto past = r.read_flag();
    ASSERT_FALSE(past.ok());
    EXPECT_EQ(past.error(), "bits cut short");
    EXPECT_EQ(*r.read_bits(0), 0u);  // no bits asked for: nothing to run out of

    // The bits up to the end are consumed by a read that runs out.
    const Bytes two = {0xFD, 0x01};
    bits::BitReader s{two};
    EXPECT_EQ(*s.read_bits(3), 0b101u);
    // Of 16 bits 3 are gone, so 13 are left and a read of 14 fails. The position then stands at
    // the end, 16, neither back at 3 nor past the end at 17.
    EXPECT_FALSE(s.read_bits(14).ok());
    EXPECT_EQ(s.position(), 16u);
}

// A value is stored as its fraction of the range times 2^n - 1, rounded. For 0.5 in 0..1 with 8
// bits that is 127.5, written as 128 and read back as 128/255. Values outside the range take the
// nearer end, while NaN and infinity take code 0, the minimum. An empty range also writes 0, as it
// has no width to divide by.
TEST(RangedFloat, QuantisesOverTheRange) {
    struct Case {
        const char* name;
        float value, min, max;
        unsigned bits;
        std::uint32_t written;
        float read_back;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {"half rounds away from zero", 0.5f, 0, 1, 8, 128, 128.0f / 255.0f},
        {"above the range", 2.0f, 0, 1, 8, 255, 1.0f},
        {"below the range", -3.0f, -1, 1, 8, 0, -1.0f},
        {"NaN", std::nanf(""), 0, 1, 8, 0, 0.0f},
        {"infinity", inf, -5, 5, 8, 0, -5.0f},
        {"empty range", 3.0f, 3, 3, 8, 0, 3.0f},
        {"one bit", 0.7f, 0, 1, 1, 1, 1.0f},
        {"24 bits at the top", 1.0f, 0, 1, 24, 0xFFFFFF, 1.0f},
        // From 25 bits up 2^n - 1 rounds to 2^n in f32; the top must still read back as the top.
        {"25 bits at the top", 1.0f, 0, 1, 25, 0x1FFFFFF, 1.0f},
        {"31 bits at the top", 10.0f, -10, 10, 31, 0x7FFFFFFF, 10.0f},
        {"32 bits at the top", 1.0f, 0, 1, 32, 0xFFFFFFFF, 1.0f},
        {"31 bits at the bottom", -10.0f, -10, 10, 31, 0, -10.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bits::BitWriter w;
        w.write_ranged_f32(c.value, c.min, c.max, c.bits);
        EXPECT_EQ(w.count(), c.bits);
        // The code is checked on its own before the float is read back, since matching mistakes in
        // the writer and reader would cancel out in a round trip.
        bits::BitReader raw{w.bytes()};
        EXPECT_EQ(*raw.read_bits(c.bits), c.written);
        bits::BitReader r{w.bytes()};
        const auto got = r.read_ranged_f32(c.min, c.max, c.bits);
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_FLOAT_EQ(*got, c.read_back);
    }
    // Finite values inside the range come back within half a step.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> any(-2048.0f, 2048.0f);
    for (int i = 0; i < 500; ++i) {
        const float v = any(rng);
        bits::BitWriter w;
        w.write_ranged_f32(v, -2048, 2048, 17);
        bits::BitReader r{w.bytes()};
        // One step is 4096 / (2^17 - 1), about 0.03125, so rounding to the nearest code is off by
        // at most about 0.0156. The factor 1.001 leaves room for float rounding.
        ASSERT_NEAR(*r.read_ranged_f32(-2048, 2048, 17), v, 4096.0f / 131071.0f / 2.0f * 1.001f);
    }
}

TEST(RangedFloat, RefusesZeroBits) {
    const Bytes some = {0xFF};
    bits::BitReader r{some};
    // Zero bits would leave 2^0 - 1 = 0 steps to scale by, so the width itself is refused, and no
    // input is consumed.
    const auto got = r.read_ranged_f32(0, 1, 0);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), "a ranged float of 0 bits");
    EXPECT_EQ(r.position(), 0u);
}

// A chunked number built chunk by chunk: (chunk, more) pairs of width k.
Bytes chunks(unsigned k, const std::vector<std::pair<std::uint32_t, bool>>& parts) {
    bits::BitWriter w;
    for (const auto& [chunk, more] : parts) {
        // The chunk comes before its flag, and a true flag says another chunk follows. Pairs are
        // given lowest chunk first. Setting the flags by hand allows streams that are too long.
        w.write_bits(chunk, k);
        w.write_flag(more);
    }
    return w.bytes();
}

TEST(ChunkedNumber, ReadsUpTo32Bits) {
    struct Case {
        const char* name;
        unsigned k;
        Bytes bytes;
        // Null means the read must succeed and give `value`; with an error text `value` isn't
        // looked at.
        const char* error;
        std::uint32_t value;
    };
    // Eight chunks of 4 fill exactly 32 bits. The first lands lowest, so F, E, D up to 8 read as
    // 0x89ABCDEF.
    const std::vector<std::pair<std::uint32_t, bool>> eight_of_four = {{0xF, true}, {0xE, true}, {0xD, true},
                                                                       {0xC, true}, {0xB, true}, {0xA, true},
                                                                       {0x9, true}, {0x8, false}};
    auto eight_more = eight_of_four;
    // The ninth chunk holds 0 and would not change the number, yet it is refused: it would start
    // at bit 32, and the limit is on where a chunk starts, not on its value.
    eight_more.back().second = true;
    eight_more.push_back({0, false});
    // With chunks of 5 the seventh starts at bit 30, where 0x1F keeps two bits and gives
    // 0xC0000000, plus the 1 from the first chunk. An eighth would start at bit 35 and is refused.
    // The two cut cases run out at different places: one has 8 of the 11 bits of a chunk, the
    // other a full chunk with no flag after it.
    const Case cases[] = {
        {"eight chunks of 4", 4, chunks(4, eight_of_four), nullptr, 0x89ABCDEFu},
        {"a ninth chunk of 4", 4, chunks(4, eight_more), "a number too long", 0},
        {"seven chunks of 5 then more", 5,
         chunks(5, {{1, true}, {0, true}, {0, true}, {0, true}, {0, true}, {0, true}, {3, true}, {0, false}}),
         "a number too long", 0},
        // The seventh chunk of 5 lands at bit 30: its high bits fall off the top.
        {"seven chunks of 5", 5,
         chunks(5, {{1, true}, {0, true}, {0, true}, {0, true}, {0, true}, {0, true}, {0x1F, false}}),
         nullptr, 0xC0000001u},
        {"zero", 7, chunks(7, {{0, false}}), nullptr, 0},
        {"cut inside a chunk", 11, Bytes{0xFF}, "bits cut short", 0},
        {"cut before the flag", 8, Bytes{0x12}, "bits cut short", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bits::BitReader r{c.bytes};
        const auto got = r.read_chunked_varint(c.k);
        if (c.error) {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error(), c.error);
        } else {
            ASSERT_TRUE(got.ok()) << got.error();
            EXPECT_EQ(*got, c.value);
        }
    }
}

TEST(ChunkedNumber, WritesWhatTheReaderTakes) {
    const unsigned widths[] = {4, 5, 6, 7, 11};
    // 15 and 16 lie on either side of what one chunk of 4 can hold, and the last values need the
    // full 32 bits.
    const std::uint32_t values[] = {0, 1, 15, 16, 1000, 0x1000000, 0x7FFFFFFF, 0xFFFFFFFFu};
    for (const unsigned k : widths) {
        bits::BitWriter zero;
        zero.write_chunked(0, k);
        // Zero still costs one chunk and its flag, since the reader needs a flag to know where to
        // stop.
        EXPECT_EQ(zero.count(), k + 1);
        for (const std::uint32_t v : values) {
            SCOPED_TRACE(testing::Message() << "k " << k << " value " << v);
            bits::BitWriter w;
            w.write_chunked(v, k);
            bits::BitReader r{w.bytes()};
            const auto got = r.read_chunked_varint(k);
            ASSERT_TRUE(got.ok()) << got.error();
            EXPECT_EQ(*got, v);
            // The reader must stop exactly after the last flag, or whatever follows in a stream
            // would be read out of step.
            EXPECT_EQ(r.position(), w.count());
        }
    }
}

// Random sequences of every form, written then read back, and appended to another writer at an odd bit
// offset; then every cut of the bytes fails cleanly.
TEST(BitCodec, RoundTripsRandomStreamsAndTheirCuts) {
    std::mt19937 rng(99);
    for (int round = 0; round < 200; ++round) {
        struct Item {
            // 0 is plain bits, 1 a chunked number and 2 a flag.
            int kind;
            std::uint32_t value;
            unsigned n;
        };
        std::vector<Item> items(1 + rng() % 40);
        bits::BitWriter w;
        for (Item& it : items) {
            it.kind = static_cast<int>(rng() % 3);
            // Chunk widths run from 1 to 11, as a chunk of 0 bits would carry nothing. Plain
            // widths run from 0 to 32, both ends included.
            it.n = it.kind == 1 ? 1 + rng() % 11 : rng() % 33;
            // Always a full 32-bit value, so a narrower write also shows that the bits above its
            // width are dropped.
            it.value = rng();
            if (it.kind == 0) w.write_bits(it.value, it.n);
            if (it.kind == 1) w.write_chunked(it.value, it.n);
            if (it.kind == 2) w.write_flag(it.value & 1);
        }
        bits::BitWriter shifted;
        // Three bits in front move every appended bit off its old place in the byte, so copying
        // whole bytes would not do.
        shifted.write_bits(0b101, 3);
        shifted.append_bits(w);
        // Appending goes by the bit count: the padding in the last byte of `w` must not be carried
        // over.
        ASSERT_EQ(shifted.count(), w.count() + 3);

        // Returns a text instead of asserting, because the same reads must succeed on whole
        // streams and fail on cut ones. Items are read in the order they were written.
        auto read_all = [&](bits::BitReader& r) -> std::string {
            for (const Item& it : items) {
                if (it.kind == 0) {
                    auto got = r.read_bits(it.n);
                    if (!got) return got.error();
                    // Shifting a 32-bit value by 32 is undefined, so the full width needs its own
                    // branch. A width of 0 gives the mask 0 and expects 0.
                    const std::uint32_t want = it.n == 32 ? it.value : it.value & ((1u << it.n) - 1);
                    if (*got != want) return "bits read back wrong";
                } else if (it.kind == 1) {
                    auto got = r.read_chunked_varint(it.n);
                    if (!got) return got.error();
                    if (*got != it.value) return "chunked read back wrong";
                } else {
                    auto got = r.read_flag();
                    if (!got) return got.error();
                    if (*got != bool(it.value & 1)) return "flag read back wrong";
                }
            }
            return "ok";
        };
        bits::BitReader r{w.bytes()};
        ASSERT_EQ(read_all(r), "ok");
        bits::BitReader s{shifted.bytes()};
        ASSERT_EQ(*s.read_bits(3), 0b101u);
        ASSERT_EQ(read_all(s), "ok");
        // Each cut drops at least the last byte, which holds at least one written bit, so some
        // read must run out. The values before the cut are intact and must still match, so the
        // only answer allowed is the cut-short text.
        for (std::size_t cut = 0; cut < w.bytes().size(); ++cut) {
            bits::BitReader c{std::span(w.bytes()).first(cut)};
            ASSERT_EQ(read_all(c), "bits cut short") << "cut at " << cut;
        }
    }
}

// Random input read as random forms: every read succeeds or fails with one of the texts, and the
// position never passes the end.
TEST(BitReader, SurvivesRandomInput) {
    std::mt19937 rng(31);
    for (int round = 0; round < 2000; ++round) {
        Bytes bytes(rng() % 24);
        // About a third of the bytes are forced to all ones. Set flags keep a chunked number
        // going, which makes the too-long case come up more often.
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng() % 3 == 0 ? 0xFF : rng());
        bits::BitReader r{bytes};
        // Reading goes on with the same reader after a failure, so the later calls also test a
        // reader that has already run out.
        for (int i = 0; i < 12; ++i) {
            std::string error;
            switch (rng() % 4) {
                case 0: {
                    auto got = r.read_bits(rng() % 33);
                    if (!got) error = got.error();
                    break;
                }
                case 1: {
                    auto got = r.read_chunked_varint(1 + rng() % 11);
                    if (!got) error = got.error();
                    break;
                }
                case 2: {
                    // The width starts at 1 because 0 bits has an error text of its own, which the
                    // check below doesn't accept.
                    auto got = r.read_ranged_f32(-1, 1, 1 + rng() % 32);
                    if (got) {
                        ASSERT_GE(*got, -1.0f);
                        ASSERT_LE(*got, 1.0f);
                    } else {
                        error = got.error();
                    }
                    break;
                }
                default: {
                    auto got = r.read_flag();
                    if (!got) error = got.error();
                }
            }
            // An empty text stands for a read that succeeded.
            ASSERT_TRUE(error.empty() || error == "bits cut short" || error == "a number too long") << error;
            ASSERT_LE(r.position(), bytes.size() * 8);
        }
    }
}

}  // namespace
}  // namespace korvale
