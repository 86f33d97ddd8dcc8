#include "bits/bits.h"

#include "math/saturate.h"

#include <cassert>
#include <cmath>

namespace korvale::bits {

namespace {

Error cut_short() {
    return Error{"bits cut short"};
}

// 2^n - 1 as the 32-bit float both sides compute it with. From 25 bits up it rounds to 2^n.
float ranged_scale(unsigned n) {
    return static_cast<float>((std::uint64_t{1} << n) - 1);
}

std::uint32_t low_mask(unsigned n) {
    return n >= 32 ? 0xFFFFFFFFu : (std::uint32_t{1} << n) - 1;
}

}  // namespace

std::uint32_t quantise(float value, float min, float max, unsigned n) {
    assert(n >= 1 && n <= 32);
    float t = 0.0f;
    if (std::isfinite(value)) {
        t = (value - min) / (max - min);
        if (!(t >= 0.0f)) t = 0.0f;  // below the range, or NaN when min == max == value
        if (t > 1.0f) t = 1.0f;
    }
    const std::uint32_t u = math::saturate_to_u32(std::round(t * ranged_scale(n)));
    // From 25 bits up the f32 scale is 2^n, so t = 1 would give 2^n, whose low n bits are 0: the
    // maximum would come back as the minimum.
    return u > low_mask(n) ? low_mask(n) : u;
}

void BitWriter::write_bits(std::uint32_t value, unsigned n) {
    assert(n <= 32);
    if (n == 0) return;
    value &= low_mask(n);
    unsigned offset = static_cast<unsigned>(count_ & 7);
    count_ += n;
    std::uint64_t pending = std::uint64_t{value};
    if (offset != 0) {
        // Fill the rest of the last byte first.
        bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | (pending << offset));
        const unsigned taken = 8 - offset;
        if (n <= taken) return;
        pending >>= taken;
        n -= taken;
    }
    while (true) {
        bytes_.push_back(static_cast<std::uint8_t>(pending));
        if (n <= 8) return;
        pending >>= 8;
        n -= 8;
    }
}

void BitWriter::write_ranged_f32(float value, float min, float max, unsigned n) {
    write_bits(bits::quantise(value, min, max, n), n);
}

void BitWriter::write_chunked(std::uint32_t value, unsigned k) {
    assert(k >= 1 && k <= 32);
    std::uint64_t rest = value;
    do {
        write_bits(static_cast<std::uint32_t>(rest), k);
        rest >>= k;
        write_flag(rest != 0);
    } while (rest != 0);
}

void BitWriter::append_bits(const BitWriter& other) {
    if ((count_ & 7) == 0) {
        bytes_.insert(bytes_.end(), other.bytes_.begin(), other.bytes_.end());
        count_ += other.count_;
        return;
    }
    std::uint64_t left = other.count_;
    for (std::size_t i = 0; left > 0; ++i) {
        const unsigned n = left >= 8 ? 8 : static_cast<unsigned>(left);
        write_bits(other.bytes_[i], n);
        left -= n;
    }
}

Result<std::uint32_t> BitReader::read_bits(unsigned n) {
    assert(n <= 32);
    if (n > remaining()) {
        // The bits up to the end are consumed before the read runs out.
        pos_ = std::uint64_t(bytes_.size()) * 8;
        return cut_short();
    }
    std::uint32_t value = 0;
    unsigned got = 0;
    while (got < n) {
        const std::size_t byte = static_cast<std::size_t>(pos_ >> 3);
        const unsigned offset = static_cast<unsigned>(pos_ & 7);
        unsigned take = 8 - offset;
        if (take > n - got) take = n - got;
        const std::uint32_t bits = (std::uint32_t{bytes_[byte]} >> offset) & ((1u << take) - 1);
        value |= bits << got;
        got += take;
        pos_ += take;
    }
    return value;
}

Result<bool> BitReader::read_flag() {
    auto bit = read_bits(1);
    if (!bit) return bit.take_error();
    return *bit == 1;
}

Result<float> BitReader::read_ranged_f32(float min, float max, unsigned n) {
    // 0 bits carry no value, and the scale 2^0 - 1 would divide by zero.
    if (n == 0) return Error{"a ranged float of 0 bits"};
    auto u = read_bits(n);
    if (!u) return u.take_error();
    return static_cast<float>(*u) * (max - min) / ranged_scale(n) + min;
}

Result<std::uint32_t> BitReader::read_chunked_varint(unsigned k) {
    assert(k >= 1 && k <= 32);
    std::uint32_t result = 0;
    unsigned shift = 0;
    while (true) {
        auto chunk = read_bits(k);
        if (!chunk) return chunk.take_error();
        auto more = read_flag();
        if (!more) return more.take_error();
        result |= static_cast<std::uint32_t>(std::uint64_t{*chunk} << shift);  // bits above 31 are lost
        if (!*more) return result;
        shift += k;
        if (shift > 31) return Error{"a number too long"};
    }
}

}  // namespace korvale::bits
