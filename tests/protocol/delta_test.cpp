#include "protocol/delta.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace korvale::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Leb128, ReadsFromPlainBytes) {
    struct Case {
        const char* name;
        Bytes bytes;
        const char* error;
        std::uint32_t value;
    };
    const Case cases[] = {
        {"zero", {0x00}, nullptr, 0},
        {"127", {0x7F}, nullptr, 127},
        {"128", {0x80, 0x01}, nullptr, 128},
        {"all ones", {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, nullptr, 0xFFFFFFFFu},
        {"fifth byte 0x7F", {0x80, 0x80, 0x80, 0x80, 0x7F}, nullptr, 0xF0000000u},
        {"sixth group", {0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, "a number too long", 0},
        {"cut short", {0x80, 0x80}, "a number cut short", 0},
        {"nothing", {}, "a number cut short", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t position = 0;
        const auto got = read_leb128_at(c.bytes, position);
        if (c.error) {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error(), c.error);
            EXPECT_EQ(position, 0u);
        } else {
            ASSERT_TRUE(got.ok()) << got.error();
            EXPECT_EQ(*got, c.value);
            EXPECT_EQ(position, c.bytes.size());
            if (c.value != 0xF0000000u) {  // that one has dropped bits: not the form the writer makes
                Bytes written;
                push_leb128(written, c.value);
                EXPECT_EQ(written, c.bytes);
            }
        }
    }
}

TEST(PackDelta, WritesRunsOfChangedBytes) {
    struct Case {
        const char* name;
        Bytes base, next, packed;
    };
    const Case cases[] = {
        {"identical", {1, 2, 3}, {1, 2, 3}, {}},
        {"both empty", {}, {}, {}},
        {"empty base", {}, {5, 0, 0, 0, 6}, {0, 1, 5, 3, 1, 6}},
        {"two zeros stay in the literal", {}, {5, 0, 0, 6}, {0, 4, 5, 0, 0, 6}},
        {"one zero stays in the literal", {}, {5, 0, 6}, {0, 3, 5, 0, 6}},
        {"leading zeros", {}, {0, 0, 7}, {2, 1, 7}},
        {"trailing zeros dropped", {}, {7, 0, 0}, {0, 1, 7}},
        {"a change inside the base", {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 7}, {5, 1, 1}},
        {"shorter than the base", {9, 9, 9, 9}, {9, 8}, {1, 1, 1}},
        {"longer than the base", {1}, {1, 0, 2}, {2, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes packed = pack_delta(c.base, c.next);
        EXPECT_EQ(packed, c.packed);
        const auto back = unpack_delta(c.base, c.next.size(), packed);
        ASSERT_TRUE(back.ok()) << back.error();
        EXPECT_EQ(*back, c.next);
    }
    // Zero counts above 127 take two LEB128 bytes.
    Bytes next(300, 0);
    next[200] = 1;
    EXPECT_EQ(pack_delta({}, next), (Bytes{0xC8, 0x01, 1, 1}));
}

TEST(UnpackDelta, RefusesRunsOutsideItsBounds) {
    struct Case {
        const char* name;
        Bytes base;
        std::size_t length;
        Bytes packed;
        const char* error;
    };
    const Case cases[] = {
        {"zeros past the end", {}, 4, {5, 0}, "a run past the end"},
        {"literal past the end", {}, 4, {2, 3, 1, 1, 1}, "a run past the end"},
        {"literal cut short", {}, 8, {0, 3, 1, 1}, "a run cut short"},
        {"count cut short", {}, 8, {0x80}, "a number cut short"},
        {"literal count missing", {}, 8, {1}, "a number cut short"},
        {"count too long", {}, 8, {0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, "a number too long"},
        {"huge zero count", {}, 8, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0}, "a run past the end"},
        {"huge literal count", {}, 8, {0, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, "a run cut short"},
        {"length beyond any bound",
         {1, 2},
         (std::size_t{1} << 20) + 1,
         {0, 1, 1},
         "1048577 bytes from 3 packed"},
        {"length of 4 GiB",
         {},
         std::size_t{0xFFFFFFFF},
         {0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 1, 1},
         "4294967295 bytes from 7 packed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = unpack_delta(c.base, c.length, c.packed);
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error(), c.error);
    }
}

TEST(UnpackDelta, KeepsTheBaseWhereNoRunReaches) {
    // The empty packed form gives the base back; past the base the bytes are 0.
    EXPECT_EQ(*unpack_delta(Bytes{1, 2, 3}, 3, {}), (Bytes{1, 2, 3}));
    EXPECT_EQ(*unpack_delta(Bytes{1, 2, 3}, 5, {}), (Bytes{1, 2, 3, 0, 0}));
    EXPECT_EQ(*unpack_delta(Bytes{1, 2, 3}, 2, {}), (Bytes{1, 2}));
    // Runs the packer would never write are still taken: a zero literal, zero counts of 0.
    EXPECT_EQ(*unpack_delta(Bytes{1, 2, 3}, 3, Bytes{0, 1, 0, 0, 1, 4}), (Bytes{1, 6, 3}));
}

TEST(UnpackDelta, TakesLongZeroRunsFromFewPackedBytes) {
    // A parked vehicle's state against an empty base: mostly zeros, a few set bytes far apart.
    Bytes state(40000, 0);
    state[3] = 1;
    state[20000] = 2;
    state[39990] = 3;
    const Bytes packed = pack_delta({}, state);
    EXPECT_LT(packed.size(), 16u);
    const auto back = unpack_delta({}, state.size(), packed);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, state);
    // All zeros pack to nothing and still unpack.
    const Bytes zeros(5000, 0);
    EXPECT_TRUE(pack_delta({}, zeros).empty());
    EXPECT_EQ(*unpack_delta({}, zeros.size(), {}), zeros);
}

// Random base and new buffers, some with long zero runs and some sharing most bytes with the base:
// every packed form unpacks to the new bytes.
TEST(DeltaPacking, EveryPackedFormUnpacks) {
    std::mt19937 rng(2024);
    for (int round = 0; round < 2000; ++round) {
        const std::size_t base_size = rng() % 400;
        const std::size_t next_size = (round % 10 == 0) ? rng() % 20000 : rng() % 400;
        Bytes base(base_size), next(next_size);
        for (auto& b : base) b = static_cast<std::uint8_t>(rng());
        const int style = round % 4;
        for (std::size_t i = 0; i < next.size(); ++i) {
            const std::uint32_t r = rng();
            if (style == 0) {
                next[i] = static_cast<std::uint8_t>(r);  // unrelated
            } else if (style == 1) {
                next[i] =
                    i < base.size() && r % 10 != 0 ? base[i] : static_cast<std::uint8_t>(r);  // 10 % changed
            } else if (style == 2) {
                next[i] = r % 97 == 0 ? static_cast<std::uint8_t>(r >> 8) : 0;  // mostly zeros
            } else {
                next[i] = static_cast<std::uint8_t>(r % 3);  // short zero runs everywhere
            }
        }
        const Bytes packed = pack_delta(base, next);
        const auto back = unpack_delta(base, next.size(), packed);
        ASSERT_TRUE(back.ok()) << "round " << round << ": " << back.error();
        ASSERT_EQ(*back, next) << "round " << round;
    }
}

// The packer, written the plain way: one byte at a time, the rule of the literals spelt out. The packer
// in src/ finds the same runs from masks of 64 bytes; its output must be this one's, byte for byte.
Bytes pack_one_byte_at_a_time(const Bytes& base, const Bytes& next) {
    const auto difference = [&](std::size_t i) -> std::uint8_t {
        return i < base.size() ? next[i] ^ base[i] : next[i];
    };
    Bytes out;
    std::size_t position = 0;
    while (position < next.size()) {
        std::size_t start = position;
        while (start < next.size() && difference(start) == 0) ++start;
        if (start == next.size()) break;
        // The literal takes gaps of one or two unchanged bytes that more changed bytes follow.
        std::size_t stop = start;
        while (stop < next.size()) {
            if (difference(stop) != 0) {
                ++stop;
                continue;
            }
            std::size_t gap = 1;
            while (gap < 3 && stop + gap < next.size() && difference(stop + gap) == 0) ++gap;
            if (gap > 2 || stop + gap == next.size()) break;
            stop += gap;
        }
        push_leb128(out, static_cast<std::uint32_t>(start - position));
        push_leb128(out, static_cast<std::uint32_t>(stop - start));
        for (std::size_t i = start; i < stop; ++i) out.push_back(difference(i));
        position = stop;
    }
    return out;
}

TEST(DeltaPacking, WordAtATimeGivesTheBytesOfOneAtATime) {
    std::mt19937 rng(77);
    // Sizes around the 64-byte chunks and the 8- and 16-byte words, and the base ending anywhere.
    const std::size_t sizes[] = {0,  1,  2,  3,  7,   8,   9,   15,  16,  17,   62,
                                 63, 64, 65, 66, 127, 128, 129, 130, 191, 1000, 4099};
    for (int round = 0; round < 3000; ++round) {
        const std::size_t next_size = sizes[rng() % std::size(sizes)] + (round % 7 == 0 ? rng() % 300 : 0);
        const std::size_t base_size = round % 3 == 0 ? next_size : sizes[rng() % std::size(sizes)];
        Bytes base(base_size), next(next_size);
        for (auto& b : base) b = static_cast<std::uint8_t>(rng());
        // Changes every few bytes, in clusters, or rarely; gaps of one, two and three bytes are common.
        const std::uint32_t spread = 1 + rng() % 12;
        for (std::size_t i = 0; i < next.size(); ++i) {
            const std::uint8_t was = i < base.size() ? base[i] : 0;
            next[i] = rng() % spread == 0 ? static_cast<std::uint8_t>(was ^ (1 + rng() % 255)) : was;
        }
        const Bytes want = pack_one_byte_at_a_time(base, next);
        ASSERT_EQ(pack_delta(base, next), want)
            << "round " << round << ", " << base_size << " against " << next_size;
        const auto back = unpack_delta(base, next.size(), want);
        ASSERT_TRUE(back.ok()) << back.error();
        ASSERT_EQ(*back, next) << "round " << round;
    }
}

// Random packed input against random lengths: refused or unpacked, never a crash, never an allocation
// beyond the bounds.
TEST(UnpackDelta, SurvivesRandomInput) {
    std::mt19937 rng(5);
    for (int round = 0; round < 5000; ++round) {
        Bytes base(rng() % 64), packed(rng() % 64);
        for (auto& b : base) b = static_cast<std::uint8_t>(rng());
        for (auto& b : packed) b = static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() : rng() % 8);
        const std::size_t length = round % 3 == 0 ? rng() : rng() % 256;
        const auto got = unpack_delta(base, length, packed);
        if (got.ok()) {
            ASSERT_EQ(got->size(), length);
            ASSERT_LE(length,
                      std::max<std::size_t>(max_unpacked_bytes, base.size() + 2 * packed.size() + 64));
        }
    }
}

}  // namespace
}  // namespace korvale::protocol
