#pragma once
// One serialize routine per bit record, run by a writing and a reading bit stream.
//
// The bit counterpart of protocol/serialize.h: a record's bit layout is written once, as
//     template <class Stream> void serialize(Stream& s, Record& r) { s.net_id(r.id); s.bits(r.kind, 5); }
// and the same routine writes (`BitWriteStream`, over a `BitWriter`) and reads (`BitReadStream`, over a
// `BitReader`). The writing stream only reads the record; routines are handed a non-const record
// either way.
//
// The reading stream's error is sticky: the first failed read or check is kept and every later
// operation does nothing, so the caller asks `status()` once at the end. Where the two directions
// differ, a routine branches on `Stream::reading`.
//
// The forms are those of `BitWriter` and `BitReader`. A value that travels transformed (a square root,
// a logarithm) is given with its `Transform`, the pair of functions that make the value sent of the
// value and the value read of the value received.

#include "base/result.h"
#include "bits/bits.h"
#include "math/vec.h"
#include "net_state/net_id.h"
#include "net_state/word.h"

#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvale::bits {

// How a float travels: `sent` of the value is written, `read` of what arrives is the value read.
struct Transform {
    float (*sent)(float);
    float (*read)(float);
};
inline constexpr Transform as_is{[](float v) { return v; }, [](float v) { return v; }};

class BitWriteStream {
public:
    static constexpr bool reading = false;
    explicit BitWriteStream(BitWriter& writer) : w_(writer) {}

    bool ok() const { return true; }
    Status status() const { return {}; }
    void fail(Error) {}
    BitWriter& writer() { return w_; }

    // The low n bits (0..32) of an unsigned number.
    template <class U>
    void bits(U& v, unsigned n) {
        w_.write_bits(static_cast<std::uint32_t>(v), n);
    }
    void flag(bool& v) { w_.write_flag(v); }
    void chunked(std::uint32_t& v, unsigned k) { w_.write_chunked(v, k); }
    void ranged(float& v, float min, float max, unsigned n, Transform t = as_is) {
        w_.write_ranged_f32(t.sent(v), min, max, n);
    }
    // The 32 bits of the float's pattern.
    void f32(float& v) { w_.write_bits(std::bit_cast<std::uint32_t>(v), 32); }
    void angle(float& v, unsigned n) { w_.write_angle(v, n); }
    void net_id(net_state::NetId& v) { w_.write_net_id(v); }
    void byte_string(std::vector<std::uint8_t>& v) { w_.write_byte_string(v); }
    // The word's text as a byte string; read back as a word, refused as `refusal` when it is none.
    void word(net_state::Word& v, std::string_view) {
        const std::string_view text = v.text();
        w_.write_byte_string(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
    void point(Vec3& v) { w_.write_point(v); }
    void direction(Vec3& v) { w_.write_direction(v); }

    // A flag, then the value when there is one.
    template <class T, class F>
    void optional(std::optional<T>& v, F&& each) {
        w_.write_flag(v.has_value());
        if (v) each(*v);
    }
    // The value when `present`, a presence sent earlier (one bit of a field of flags).
    template <class T, class F>
    void part(bool present, std::optional<T>& v, F&& each) {
        if (present) each(*v);
    }
    // A set flag before each element, then a 0 flag.
    template <class T, class F>
    void flagged_list(std::vector<T>& v, F&& each) {
        for (T& element : v) {
            w_.write_flag(true);
            each(element);
        }
        w_.write_flag(false);
    }

private:
    BitWriter& w_;
};

class BitReadStream {
public:
    static constexpr bool reading = true;
    explicit BitReadStream(BitReader& reader) : r_(reader) {}

    bool ok() const { return !error_.has_value(); }
    // The first error, or none when every read and check passed.
    Status status() const { return error_; }
    void fail(Error error) {
        if (ok()) error_ = std::move(error);
    }
    BitReader& reader() { return r_; }
    // Keeps a read's value in `into`, or its error (call only while ok()).
    template <class T, class V>
    void take(Result<T> got, V& into) {
        if (!got) return fail(got.take_error());
        into = std::move(*got);
    }

    template <class U>
    void bits(U& v, unsigned n) {
        std::uint32_t got = 0;
        if (ok()) take(r_.read_bits(n), got);
        if (ok()) v = static_cast<U>(got);
    }
    void flag(bool& v) {
        if (ok()) take(r_.read_flag(), v);
    }
    void chunked(std::uint32_t& v, unsigned k) {
        if (ok()) take(r_.read_chunked_varint(k), v);
    }
    void ranged(float& v, float min, float max, unsigned n, Transform t = as_is) {
        float got = 0.0f;
        if (ok()) take(r_.read_ranged_f32(min, max, n), got);
        if (ok()) v = t.read(got);
    }
    void f32(float& v) {
        std::uint32_t pattern = 0;
        if (ok()) take(r_.read_bits(32), pattern);
        if (ok()) v = std::bit_cast<float>(pattern);
    }
    void angle(float& v, unsigned n) {
        if (ok()) take(r_.read_angle(n), v);
    }
    void net_id(net_state::NetId& v) {
        if (ok()) take(r_.read_net_id(), v);
    }
    void byte_string(std::vector<std::uint8_t>& v) {
        if (ok()) take(r_.read_byte_string(), v);
    }
    void word(net_state::Word& v, std::string_view refusal) {
        std::vector<std::uint8_t> bytes;
        byte_string(bytes);
        if (!ok()) return;
        const std::optional<net_state::Word> word =
            net_state::Word::intern(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        if (!word) return fail(Error{std::string(refusal)});
        v = *word;
    }
    void point(Vec3& v) {
        if (ok()) take(r_.read_point(), v);
    }
    void direction(Vec3& v) {
        if (ok()) take(r_.read_direction(), v);
    }

    template <class T, class F>
    void optional(std::optional<T>& v, F&& each) {
        bool present = false;
        flag(present);
        part(present, v, each);
    }
    template <class T, class F>
    void part(bool present, std::optional<T>& v, F&& each) {
        if (!ok() || !present) return;
        v = T{};
        each(*v);
    }
    // Elements while a set flag comes before them.
    template <class T, class F>
    void flagged_list(std::vector<T>& v, F&& each) {
        v.clear();
        while (ok()) {
            bool more = false;
            flag(more);
            if (!more) return;
            each(v.emplace_back());
        }
    }

private:
    BitReader& r_;
    std::optional<Error> error_;
};

}  // namespace korvale::bits
