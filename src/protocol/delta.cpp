#include "protocol/delta.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvale::protocol {

void push_leb128(std::vector<std::uint8_t>& out, std::uint32_t value) {
    while (value > 127) {
        out.push_back(static_cast<std::uint8_t>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(value));
}

namespace {

enum class RunProblem : std::uint8_t { none, number_too_long, number_cut_short, past_the_end, cut_short };

Error run_error(RunProblem problem) {
    switch (problem) {
        case RunProblem::number_too_long:
            return Error{"a number too long"};
        case RunProblem::number_cut_short:
            return Error{"a number cut short"};
        case RunProblem::past_the_end:
            return Error{"a run past the end"};
        default:
            return Error{"a run cut short"};
    }
}

// One LEB128 number at `position`, moving the position past it; on failure the position is unchanged.
// No Result is built here: runs are short, and this is the unpacker's inner loop.
RunProblem take_leb128(std::span<const std::uint8_t> bytes, std::size_t& position, std::uint32_t& value) {
    value = 0;
    std::size_t read_at = position;
    for (unsigned group = 0;; ++group) {
        if (group == 5) return RunProblem::number_too_long;
        if (read_at >= bytes.size()) return RunProblem::number_cut_short;
        const std::uint8_t byte = bytes[read_at++];
        value |= std::uint32_t(byte & 0x7F) << (7 * group);  // the fifth group's bits above 31 drop out
        if ((byte & 0x80) == 0) break;
    }
    position = read_at;
    return RunProblem::none;
}

}  // namespace

Result<std::uint32_t> read_leb128_at(std::span<const std::uint8_t> bytes, std::size_t& position) {
    std::uint32_t value = 0;
    if (const RunProblem problem = take_leb128(bytes, position, value); problem != RunProblem::none)
        return run_error(problem);
    return value;
}

namespace {

// Eight bytes in memory order as one word: byte k of the memory is bits 8k..8k+7 of the word.
std::uint64_t load_word(const std::uint8_t* at) {
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    return word;
}

void store_word(std::uint8_t* at, std::uint64_t word) {
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    std::memcpy(at, &word, 8);
}

// The low `count` bytes of a word set (count 0..8).
std::uint64_t low_bytes(std::size_t count) {
    return count >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * count)) - 1;
}

// One bit for each byte of a word that is not zero, gathered into the low eight bits.
std::uint64_t nonzero_byte_bits(std::uint64_t word) {
    word |= word >> 4;
    word |= word >> 2;
    word |= word >> 1;
    word &= 0x0101010101010101u;
    return (word * 0x0102040810204080u) >> 56;  // bit 8k moves to bit 56 + k
}

// The difference of the new bytes with the base: their XOR, the base counting as 0 past its end.
// Computed on the fly, so packing makes no copy of either input. A small value of pointers and sizes,
// passed by value, so the packer keeps it in registers while it writes bytes.
struct Difference {
    const std::uint8_t* next;
    const std::uint8_t* base;
    std::size_t length;  // of the new bytes
    std::size_t shared;  // bytes where both inputs are present

    std::uint8_t at(std::size_t offset) const {
        return offset < shared ? next[offset] ^ base[offset] : next[offset];
    }

    // The eight bytes of the difference from `offset` on; `offset + 8` must not pass the end.
    std::uint64_t word_at(std::size_t offset) const {
        const std::uint64_t next_word = load_word(next + offset);
        if (offset + 8 <= shared) return next_word ^ load_word(base + offset);
        std::uint64_t base_word = 0;  // the base ends inside these eight bytes, or before them
        for (std::size_t from = offset; from < shared; ++from)
            base_word |= std::uint64_t{base[from]} << (8 * (from - offset));
        return next_word ^ base_word;
    }

    // Bit k set when the byte at `offset + k` differs, for k in 0..63; bytes past the end count as
    // equal.
    std::uint64_t changed_bits(std::size_t offset) const {
        if (offset + 64 <= shared) {
#if defined(__SSE2__)
            const auto equal_16 = [&](std::size_t from) {
                const __m128i next_16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(next + from));
                const __m128i base_16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + from));
                const int equal = _mm_movemask_epi8(_mm_cmpeq_epi8(next_16, base_16));
                return std::uint64_t{static_cast<std::uint16_t>(equal)};
            };
            return ~(equal_16(offset) | equal_16(offset + 16) << 16 | equal_16(offset + 32) << 32 |
                     equal_16(offset + 48) << 48);
#else
            std::uint64_t changed = 0;
            for (std::size_t step = 0; step < 64; step += 8)
                changed |=
                    nonzero_byte_bits(load_word(next + offset + step) ^ load_word(base + offset + step))
                    << step;
            return changed;
#endif
        }
        return changed_bits_near_the_end(*this, offset);
    }

    // `changed_bits` where the base or the new bytes end within the 64 bytes.
    [[gnu::noinline]] static std::uint64_t changed_bits_near_the_end(Difference difference,
                                                                     std::size_t offset) {
        std::uint64_t changed = 0;
        std::size_t step = 0;
        for (; step < 64 && offset + step + 8 <= difference.length; step += 8)
            changed |= nonzero_byte_bits(difference.word_at(offset + step)) << step;
        for (; step < 64 && offset + step < difference.length; ++step)
            changed |= std::uint64_t{difference.at(offset + step) != 0} << step;
        return changed;
    }

    // Writes the difference of `count` bytes from `offset` on to `out`, which has 16 bytes of room
    // beyond.
    void copy_to(std::uint8_t* out, std::size_t offset, std::size_t count) const {
        // Most literals are short: two words cover them without a loop whose turns vary.
        if (count <= 16 && offset + 16 <= shared) {
            store_word(out, load_word(next + offset) ^ load_word(base + offset));
            store_word(out + 8, load_word(next + offset + 8) ^ load_word(base + offset + 8));
            return;
        }
        std::size_t done = 0;
        for (; done < count && offset + done + 8 <= length; done += 8)
            store_word(out + done, word_at(offset + done));
        for (; done < count; ++done) out[done] = at(offset + done);
    }
};

// A LEB128 number written at `out`; returns the byte after it (at most 5 bytes are written).
std::uint8_t* put_leb128(std::uint8_t* out, std::uint32_t value) {
    while (value > 127) {
        *out++ = static_cast<std::uint8_t>((value & 0x7F) | 0x80);
        value >>= 7;
    }
    *out++ = static_cast<std::uint8_t>(value);
    return out;
}

}  // namespace

// The bytes are taken 64 at a time as a mask of the changed ones. A byte belongs to a literal when it
// changed, or when it is one of a gap of one or two unchanged bytes between changed ones (keeping such
// a gap in the literal costs less than starting a new run); every other unchanged byte is skipped by a
// zero count. Within a chunk the literal bytes are found with shifts of the mask and each literal's
// start and stop are its edges, so the work per run is a few bit operations and the literal's copy.
std::vector<std::uint8_t> pack_delta(std::span<const std::uint8_t> base, std::span<const std::uint8_t> next) {
    assert(next.size() <= std::numeric_limits<std::uint32_t>::max());
    const Difference difference{next.data(), base.data(), next.size(), std::min(base.size(), next.size())};
    const std::size_t length = next.size();
    // Written through a pointer into room made ahead; cut to what was written at the end.
    std::vector<std::uint8_t> out(length / 4 + 64);
    std::uint8_t* buffer = out.data();
    std::size_t buffer_size = out.size();
    std::size_t written = 0;
    std::size_t skipped_from = 0;  // where the bytes after the last literal begin
    std::size_t open_literal = 0;  // where a literal that goes on into the next chunk started
    bool literal_is_open = false;

    std::uint64_t changed_before = 0;  // the previous chunk's mask (0 before the first)
    std::uint64_t literal_before = 0;  // the previous chunk's literal bytes
    std::uint64_t changed = length > 0 ? difference.changed_bits(0) : 0;
    for (std::size_t chunk = 0; chunk <= length; chunk += 64) {
        const std::uint64_t changed_after = chunk + 64 < length ? difference.changed_bits(chunk + 64) : 0;
        // Bit k of each: whether the byte one or two places before or after byte k changed.
        const std::uint64_t one_before = changed << 1 | changed_before >> 63;
        const std::uint64_t two_before = changed << 2 | changed_before >> 62;
        const std::uint64_t one_after = changed >> 1 | changed_after << 63;
        const std::uint64_t two_after = changed >> 2 | changed_after << 62;
        const std::uint64_t literal =
            changed | (one_before & one_after) | (one_before & two_after) | (two_before & one_after);
        // Edges: a literal starts where the byte before is outside one and stops where it is inside,
        // so starts and stops take turns.
        std::uint64_t edges = literal ^ (literal << 1 | literal_before >> 63);
        while (edges != 0) {
            std::size_t literal_start = open_literal;
            if (!literal_is_open) {
                literal_start = chunk + static_cast<std::size_t>(std::countr_zero(edges));
                edges &= edges - 1;
                if (edges == 0) {  // it stops in a later chunk
                    open_literal = literal_start;
                    literal_is_open = true;
                    break;
                }
            }
            literal_is_open = false;
            const std::size_t literal_stop = chunk + static_cast<std::size_t>(std::countr_zero(edges));
            edges &= edges - 1;
            const std::size_t literal_size = literal_stop - literal_start;
            // Two numbers of at most five bytes, the literal, and the sixteen bytes word stores may
            // write past it.
            const std::size_t room = 10 + literal_size + 16;
            if (buffer_size - written < room) {
                out.resize(std::max(2 * buffer_size, written + room));
                buffer = out.data();
                buffer_size = out.size();
            }
            std::uint8_t* cursor = buffer + written;
            const auto zero_count = static_cast<std::uint32_t>(literal_start - skipped_from);
            if ((zero_count | literal_size) < 128) {  // both counts one byte each, as in most runs
                cursor[0] = static_cast<std::uint8_t>(zero_count);
                cursor[1] = static_cast<std::uint8_t>(literal_size);
                cursor += 2;
            } else {
                cursor = put_leb128(cursor, zero_count);
                cursor = put_leb128(cursor, static_cast<std::uint32_t>(literal_size));
            }
            difference.copy_to(cursor, literal_start, literal_size);
            written = static_cast<std::size_t>(cursor - buffer) + literal_size;
            skipped_from = literal_stop;
        }
        changed_before = changed;
        literal_before = literal;
        changed = changed_after;
    }
    out.resize(written);
    return out;
}

namespace {

struct Run {
    std::size_t output_at;   // where the literal goes in the unpacked bytes
    std::size_t literal_at;  // where the literal is in the packed bytes
    std::size_t literal_size;
};

// Walks every run of the packed bytes against the unpacked length; calls `on_run` for each run that fits
// and stops at the first that doesn't.
template <class OnRun>
RunProblem walk_runs(std::size_t unpacked_length, std::span<const std::uint8_t> packed, OnRun on_run) {
    std::size_t read_at = 0;
    std::uint64_t output_at = 0;
    const std::size_t packed_size = packed.size();
    while (read_at < packed_size) {
        std::uint32_t zeros = 0, literal_size = 0;
        // Both counts are one byte each in most runs.
        if (read_at + 2 <= packed_size && (packed[read_at] | packed[read_at + 1]) < 0x80) {
            zeros = packed[read_at];
            literal_size = packed[read_at + 1];
            read_at += 2;
        } else {
            if (const RunProblem problem = take_leb128(packed, read_at, zeros); problem != RunProblem::none)
                return problem;
            if (const RunProblem problem = take_leb128(packed, read_at, literal_size);
                problem != RunProblem::none)
                return problem;
        }
        // output_at <= unpacked_length and both counts < 2^32, so none of the sums below can overflow.
        if (output_at + zeros > unpacked_length) return RunProblem::past_the_end;
        if (literal_size > packed_size - read_at) return RunProblem::cut_short;
        if (output_at + zeros + literal_size > unpacked_length) return RunProblem::past_the_end;
        on_run(Run{static_cast<std::size_t>(output_at + zeros), read_at, literal_size});
        output_at += std::uint64_t{zeros} + literal_size;
        read_at += literal_size;
    }
    return RunProblem::none;
}

}  // namespace

Result<std::vector<std::uint8_t>> unpack_delta(std::span<const std::uint8_t> base,
                                               std::size_t unpacked_length,
                                               std::span<const std::uint8_t> packed) {
    // A hostile length must not make us allocate much. Honest input can stand for many more bytes than it
    // holds (long zero runs, a zero tail past the base), so lengths up to a fixed cap always pass.
    const std::uint64_t ratio_bound = std::uint64_t{base.size()} + 2 * std::uint64_t{packed.size()} + 64;
    if (unpacked_length > ratio_bound && unpacked_length > max_unpacked_bytes) {
        return Error{fmt::format("{} bytes from {} packed", unpacked_length, packed.size())};
    }
    // The base where it reaches, zeros past it; the runs' literals are XOR-ed in as each is checked, in
    // one pass. A run that does not fit ends it, and the bytes made so far are dropped.
    std::vector<std::uint8_t> out;
    out.reserve(unpacked_length);
    const std::size_t from_base = std::min(base.size(), unpacked_length);
    out.assign(base.begin(), base.begin() + static_cast<std::ptrdiff_t>(from_base));
    out.resize(unpacked_length, 0);
    std::uint8_t* const output = out.data();
    const std::uint8_t* const literals = packed.data();
    const RunProblem applied = walk_runs(unpacked_length, packed, [&](const Run& run) {
        // A word at a time where eight bytes are there on both sides; a word's bytes past the literal
        // are masked off, so they XOR in nothing. A literal of up to eight bytes, most of them, takes
        // one word and no loop.
        std::uint8_t* const target = output + run.output_at;
        const std::uint8_t* const source = literals + run.literal_at;
        const bool words_fit = run.output_at + 8 <= unpacked_length && run.literal_at + 8 <= packed.size();
        if (run.literal_size <= 8 && words_fit) {
            store_word(target, load_word(target) ^ (load_word(source) & low_bytes(run.literal_size)));
            return;
        }
        std::size_t done = 0;
        for (; done < run.literal_size && run.output_at + done + 8 <= unpacked_length &&
               run.literal_at + done + 8 <= packed.size();
             done += 8) {
            const std::uint64_t literal = load_word(source + done) & low_bytes(run.literal_size - done);
            store_word(target + done, load_word(target + done) ^ literal);
        }
        for (; done < run.literal_size; ++done) target[done] ^= source[done];
    });
    if (applied != RunProblem::none) return run_error(applied);
    return out;
}

}  // namespace korvale::protocol
