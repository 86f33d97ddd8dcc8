#pragma once
// The bit codec of snapshot entries, motion states and modules' compact snapshot bits.
//
// Bits are packed least significant bit first: bit p of a stream is bit (p & 7) of byte p / 8. The bits
// of the last byte beyond the count written are 0. On top of plain n-bit numbers and flags there are:
// - ranged floats: a value quantised to n bits over [min, max]. Writing clamps to the range (a
//   non-finite value writes 0, read back as min); a finite value in range reads back within half a step
//   (max - min) / (2^n - 1). Both sides must use the same n, min and max.
// - chunked numbers with chunk width k: k bits of the number, then a flag saying whether more chunks
//   follow, least significant chunk first; zero is one chunk of zeros and a 0 flag (k + 1 bits).
//
// Reads return their value or a `StateError`: "bits cut short" past the end of the input (the bits
// read before the end stay consumed), "a number too long" for a chunked number beyond 32 bits, and
// "a ranged float of 0 bits" for a ranged read given no bits. Writing never fails. Bit counts above 32
// and chunk widths of 0 or above 32 are programmer errors (asserted).

#include "base/result.h"
#include "math/vec.h"
#include "net_state/net_id.h"
#include "net_state/state_error.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace korvale::bits {

class BitWriter {
public:
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::vector<std::uint8_t> take_bytes() { return std::move(bytes_); }
    // The number of bits written.
    std::uint64_t count() const { return count_; }

    // Appends the low n bits of the value (n in 0..32).
    void write_bits(std::uint32_t value, unsigned n);
    // Appends one bit, 1 for true.
    void write_flag(bool value) { write_bits(value ? 1u : 0u, 1); }
    // Appends the value quantised to n bits (1..32) over [min, max].
    void write_ranged_f32(float value, float min, float max, unsigned n);
    // Appends a chunked number of chunk width k (1..32).
    void write_chunked(std::uint32_t value, unsigned k);
    // Appends every bit of another writer, in order.
    void append_bits(const BitWriter& other);

    // The value forms of snapshots (forms.cpp).
    // An angle in radians as n bits (1..32) of a turn: q = round(fraction of a turn in [0, 1) x 2^n),
    // written mod 2^n; a non-finite angle writes 0.
    void write_angle(float radians, unsigned n);
    // A flag set for ids of objects made at run time, then chunked(11) of the id less 0x1000000 when
    // set, else of the id.
    void write_net_id(net_state::NetId id);
    // chunked(5) of the length, then every byte as 8 bits.
    void write_byte_string(std::span<const std::uint8_t> bytes);
    // x and z as ranged(-2048, 2048, 17), then y as ranged(-256, 256, 14).
    void write_point(const Vec3& point);
    // The normalised vector: a flag set when it is not zero, then its heading atan2(x, z) as angle(7)
    // and asin(y) as ranged(-1.571, 1.571, 6).
    void write_direction(const Vec3& direction);

private:
    std::vector<std::uint8_t> bytes_;
    std::uint64_t count_ = 0;
};

class BitReader {
public:
    // Borrows the bytes; they must outlive the reader.
    explicit BitReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // The index of the next bit to read.
    std::uint64_t position() const { return pos_; }
    // Bits left before the end of the input (the padding bits of the last byte count).
    std::uint64_t remaining() const { return std::uint64_t(bytes_.size()) * 8 - pos_; }

    // The next n bits (0..32), least significant first.
    Result<std::uint32_t> read_bits(unsigned n);
    Result<bool> read_flag();
    // u * (max - min) / (2^n - 1) + min for the next n bits u (n in 1..32).
    Result<float> read_ranged_f32(float min, float max, unsigned n);
    // A chunked number of chunk width k (1..32).
    Result<std::uint32_t> read_chunked_varint(unsigned k);

    // The counterparts of the value forms above. Beyond the codec's own errors:
    // read_net_id refuses a chunked number of 0x1000000 or more with "no object {}", and
    // read_byte_string a length beyond the bits left with "{} bytes can't fit".
    // An angle in [-pi, pi).
    Result<float> read_angle(unsigned n);
    Result<net_state::NetId> read_net_id();
    Result<std::vector<std::uint8_t>> read_byte_string();
    Result<Vec3> read_point();
    // A unit vector, or zero. The pitch is clamped to within pi / 2 before its cosine is taken, so
    // the heading never flips and writing the vector back gives the same bits.
    Result<Vec3> read_direction();

private:
    std::span<const std::uint8_t> bytes_;  // borrowed
    std::uint64_t pos_ = 0;
};

// The quantised integer write_ranged_f32 writes for a value: round(t * (2^n - 1)) with halves away from
// zero, t the value's clamped place in [min, max]; never above 2^n - 1.
std::uint32_t quantise(float value, float min, float max, unsigned n);

}  // namespace korvale::bits
