#pragma once
// Variable-length numbers on plain byte lists, and the delta packing of one byte string against an
// older one.
//
// Packed bytes are a sequence of runs. Each run is a LEB128 zero count, a LEB128 literal count and that
// many literal bytes; the literals are the XOR of the new bytes with the base (the base counting as 0
// past its end), and the zero counts skip bytes equal to the base. Trailing bytes equal to the base are
// never written and identical inputs pack to nothing. The packed form does not carry the unpacked
// length: every message that carries packed bytes carries that length beside it.
//
// Unpacking takes input from the network. It refuses an unpacked length it will not allocate: more than
// the base plus twice the packed bytes plus 64, unless it is at most `max_unpacked_bytes` (long zero runs
// and a zero tail legitimately stand for many bytes in few packed bytes, so a ratio alone would refuse
// honest input). Past that guard it allocates the output once and checks and applies the runs in one
// pass; a run that does not fit fails the whole unpacking, and no bytes are returned.
// Errors: "a number too long", "a number cut short" (LEB128), "{} bytes from {} packed" (the length
// refused), "a run past the end", "a run cut short".

#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace korvale::protocol {

// Unpacked lengths up to this are always allocated when the runs fit; beyond it only within the ratio.
inline constexpr std::size_t max_unpacked_bytes = std::size_t{1} << 20;

// Appends the LEB128 form of a value (the shortest; 0 is one byte 0x00).
void push_leb128(std::vector<std::uint8_t>& out, std::uint32_t value);

// Reads one LEB128 number at `position` and moves the position past it; on failure the position is
// unchanged.
Result<std::uint32_t> read_leb128_at(std::span<const std::uint8_t> bytes, std::size_t& position);

// The runs that turn `base` into `next`. The result unpacks with the length of `next`.
std::vector<std::uint8_t> pack_delta(std::span<const std::uint8_t> base, std::span<const std::uint8_t> next);

// The bytes of the given length that `packed` describes against `base`; bytes after the last run are the
// base's (0 past its end).
Result<std::vector<std::uint8_t>> unpack_delta(std::span<const std::uint8_t> base,
                                               std::size_t unpacked_length,
                                               std::span<const std::uint8_t> packed);

}  // namespace korvale::protocol
