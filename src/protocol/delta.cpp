#include "protocol/delta.h"

#include <fmt/format.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>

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
    std::size_t i = position;
    for (unsigned group = 0;; ++group) {
        if (group == 5) return RunProblem::number_too_long;
        if (i >= bytes.size()) return RunProblem::number_cut_short;
        const std::uint8_t byte = bytes[i++];
        value |= std::uint32_t(byte & 0x7F) << (7 * group);  // the fifth group's bits above 31 drop out
        if ((byte & 0x80) == 0) break;
    }
    position = i;
    return RunProblem::none;
}

}  // namespace

Result<std::uint32_t> read_leb128_at(std::span<const std::uint8_t> bytes, std::size_t& position) {
    std::uint32_t value = 0;
    if (const RunProblem p = take_leb128(bytes, position, value); p != RunProblem::none) return run_error(p);
    return value;
}

namespace {

// The XOR of the new bytes with the base, the base counting as 0 past its end; computed on the fly so
// that packing makes no copy of either input.
class Difference {
public:
    Difference(std::span<const std::uint8_t> base, std::span<const std::uint8_t> next)
        : base_(base), next_(next), shared_(std::min(base.size(), next.size())) {}

    std::size_t size() const { return next_.size(); }
    std::uint8_t at(std::size_t i) const { return i < shared_ ? next_[i] ^ base_[i] : next_[i]; }

    // The number of zero bytes from i on, up to the end.
    std::size_t zeros_from(std::size_t i) const {
        const std::size_t start = i;
        // Eight bytes at a time where both inputs are present.
        while (i + 8 <= shared_) {
            std::uint64_t a, b;
            std::memcpy(&a, next_.data() + i, 8);
            std::memcpy(&b, base_.data() + i, 8);
            if (a != b) break;
            i += 8;
        }
        while (i < next_.size() && at(i) == 0) ++i;
        return i - start;
    }

private:
    std::span<const std::uint8_t> base_;
    std::span<const std::uint8_t> next_;
    std::size_t shared_;  // bytes where both inputs are present
};

}  // namespace

std::vector<std::uint8_t> pack_delta(std::span<const std::uint8_t> base, std::span<const std::uint8_t> next) {
    assert(next.size() <= std::numeric_limits<std::uint32_t>::max());
    const Difference x(base, next);
    const std::size_t n = x.size();
    std::vector<std::uint8_t> out;
    std::size_t p = 0;
    while (p < n) {
        const std::size_t z = x.zeros_from(p);
        if (p + z == n) break;  // trailing zeros are never written
        const std::size_t d = p + z;
        std::size_t e = d;
        while (e < n) {
            if (x.at(e) != 0) {
                ++e;
                continue;
            }
            // Zero runs of 1 or 2 between non-zero bytes cost less inside the literal than a new run.
            std::size_t r = 1;
            while (r < 3 && e + r < n && x.at(e + r) == 0) ++r;
            if (r > 2 || e + r == n) break;
            e += r;
        }
        push_leb128(out, static_cast<std::uint32_t>(z));
        push_leb128(out, static_cast<std::uint32_t>(e - d));
        for (std::size_t i = d; i < e; ++i) out.push_back(x.at(i));
        p = e;
    }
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
    std::size_t i = 0;
    std::uint64_t o = 0;
    while (i < packed.size()) {
        std::uint32_t z = 0, n = 0;
        if (const RunProblem p = take_leb128(packed, i, z); p != RunProblem::none) return p;
        if (const RunProblem p = take_leb128(packed, i, n); p != RunProblem::none) return p;
        // o <= unpacked_length and z, n < 2^32, so none of the sums below can overflow 64 bits.
        if (o + z > unpacked_length) return RunProblem::past_the_end;
        if (n > packed.size() - i) return RunProblem::cut_short;
        if (o + z + n > unpacked_length) return RunProblem::past_the_end;
        on_run(Run{static_cast<std::size_t>(o + z), i, n});
        o += std::uint64_t{z} + n;
        i += n;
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
    // Every run is checked before the output is allocated.
    if (const RunProblem p = walk_runs(unpacked_length, packed, [](const Run&) {}); p != RunProblem::none) {
        return run_error(p);
    }

    // The base where it reaches, zeros past it; the runs' literals are XOR-ed in.
    std::vector<std::uint8_t> out;
    out.reserve(unpacked_length);
    const std::size_t from_base = std::min(base.size(), unpacked_length);
    out.assign(base.begin(), base.begin() + static_cast<std::ptrdiff_t>(from_base));
    out.resize(unpacked_length, 0);
    std::uint8_t* const dst = out.data();
    const std::uint8_t* const src = packed.data();
    const RunProblem done = walk_runs(unpacked_length, packed, [&](const Run& run) {
        for (std::size_t k = 0; k < run.literal_size; ++k) dst[run.output_at + k] ^= src[run.literal_at + k];
    });
    assert(done == RunProblem::none);
    (void)done;
    return out;
}

}  // namespace korvale::protocol
