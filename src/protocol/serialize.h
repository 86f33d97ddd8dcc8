#pragma once
// One serialize routine per wire record, run by a writing and a reading stream.
//
// A record's layout is written once, as
//     template <class Stream> void serialize(Stream& s, Record& r) { s.u32(r.number); s.text(r.name); }
// and the same routine writes (`WriteStream`, over a `NetWriter`) and reads (`ReadStream`, over a
// `NetReader`), so writer and reader cannot drift apart. The writing stream only reads the record;
// routines are handed a non-const record either way.
//
// The reading stream's error is sticky: the first failed read or check is kept and every later
// operation does nothing, so a routine reads as a plain column of fields and the caller asks
// `status()` once at the end. Loops over a read count stop at the first error. Where the two
// directions differ (a count checked only when reading, a field derived when writing), a routine
// branches on `Stream::reading`.
//
// The forms are those of `NetWriter` and `NetReader`; `text` is written as a string and read as a
// UTF-8 word text, `flag` is a 0/1 byte held in a u8, `f64` is the u64 of the bit pattern.

#include "base/result.h"
#include "net_state/net_reader.h"
#include "net_state/net_writer.h"
#include "net_state/state_error.h"

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvale::protocol {

class WriteStream {
public:
    static constexpr bool reading = false;
    explicit WriteStream(net_state::NetWriter& writer) : w_(writer) {}

    bool ok() const { return true; }
    Status status() const { return {}; }
    // Checks of outside input: nothing to do when writing.
    void check(bool, std::string_view) {}
    void fail(Error) {}

    void u8(std::uint8_t& v) { w_.write_u8(v); }
    void u16(std::uint16_t& v) { w_.write_u16(v); }
    void u32(std::uint32_t& v) { w_.write_u32(v); }
    void u64(std::uint64_t& v) { w_.write_u64(v); }
    void f32(float& v) { w_.write_f32(v); }
    void f64(double& v) { w_.write_u64(std::bit_cast<std::uint64_t>(v)); }
    void boolean(bool& v) { w_.write_bool(v); }
    void flag(std::uint8_t& v) { w_.write_bool(v != 0); }
    void vec3(Vec3& v) { w_.write_vec3(v); }
    void option_vec3(std::optional<Vec3>& v) { w_.write_option_vec3(v); }
    void option_vec3_pair(std::optional<std::pair<Vec3, Vec3>>& v) { w_.write_option_vec3_pair(v); }
    void opt_u32(std::optional<std::uint32_t>& v) { w_.opt_u32(v); }
    void u32_pair(std::pair<std::uint32_t, std::uint32_t>& v) { w_.write_u32_pair(v); }
    void text(std::string& v) { w_.write_str(v); }
    void word(net_state::Word& v) { w_.write_word(v); }
    void byte_list(std::vector<std::uint8_t>& v) { w_.write_byte_list(v); }
    void text_u32_list(std::vector<std::pair<std::string, std::uint32_t>>& v) { w_.write_text_u32_list(v); }
    void leb128_u32(std::uint32_t& v) { w_.write_leb128_u32(v); }
    void leb128_bytes(std::vector<std::uint8_t>& v) { w_.write_leb128_bytes(v); }
    void mat4(Mat4& v) { w_.write_mat4(v); }
    void choice4(std::uint8_t& v) { w_.write_u8(v); }
    // A record with a writer and reader of its own.
    template <class T, class R>
    void record(T& v, void (*write)(const T&, net_state::NetWriter&), R (*)(net_state::NetReader&)) {
        write(v, w_);
    }

    // An enumeration as its byte.
    template <class E>
    void kind(E& v, E, std::string_view) {
        w_.write_u8(static_cast<std::uint8_t>(v));
    }
    // A bool, then the value when there is one.
    template <class T, class F>
    void optional(std::optional<T>& v, F&& each) {
        w_.write_bool(v.has_value());
        if (v) each(*v);
    }
    // A u32 count, then each element.
    template <class T, class F>
    void list(std::vector<T>& v, std::size_t, F&& each) {
        w_.write_u32(static_cast<std::uint32_t>(v.size()));
        for (T& element : v) each(element);
    }

private:
    net_state::NetWriter& w_;
};

class ReadStream {
public:
    static constexpr bool reading = true;
    explicit ReadStream(net_state::NetReader& reader) : r_(reader) {}

    bool ok() const { return !error_.has_value(); }
    // The first error, or none when every read and check passed.
    Status status() const { return error_; }
    // Fails with `text` unless `holds` (and nothing failed before).
    void check(bool holds, std::string_view text) {
        if (ok() && !holds) error_ = Error{std::string(text)};
    }
    void fail(Error error) {
        if (ok()) error_ = std::move(error);
    }
    std::size_t remaining() const { return r_.remaining(); }
    net_state::NetReader& reader() { return r_; }

    void u8(std::uint8_t& v) { take(&net_state::NetReader::read_u8, v); }
    void u16(std::uint16_t& v) { take(&net_state::NetReader::read_u16, v); }
    void u32(std::uint32_t& v) { take(&net_state::NetReader::read_u32, v); }
    void u64(std::uint64_t& v) { take(&net_state::NetReader::read_u64, v); }
    void f32(float& v) { take(&net_state::NetReader::read_f32, v); }
    void f64(double& v) {
        std::uint64_t bits = 0;
        take(&net_state::NetReader::read_u64, bits);
        v = std::bit_cast<double>(bits);
    }
    void boolean(bool& v) { take(&net_state::NetReader::read_bool, v); }
    void flag(std::uint8_t& v) {
        bool b = false;
        take(&net_state::NetReader::read_bool, b);
        v = b ? 1 : 0;
    }
    void vec3(Vec3& v) { take(&net_state::NetReader::read_vec3, v); }
    void option_vec3(std::optional<Vec3>& v) { take(&net_state::NetReader::read_option_vec3, v); }
    void option_vec3_pair(std::optional<std::pair<Vec3, Vec3>>& v) {
        take(&net_state::NetReader::read_option_vec3_pair, v);
    }
    void opt_u32(std::optional<std::uint32_t>& v) { take(&net_state::NetReader::read_opt_u32, v); }
    void u32_pair(std::pair<std::uint32_t, std::uint32_t>& v) { take(&net_state::NetReader::read_u32_pair, v); }
    void text(std::string& v) { take(&net_state::NetReader::read_word_text, v); }
    void word(net_state::Word& v) { take(&net_state::NetReader::read_word, v); }
    void byte_list(std::vector<std::uint8_t>& v) { take(&net_state::NetReader::read_byte_list, v); }
    void text_u32_list(std::vector<std::pair<std::string, std::uint32_t>>& v) {
        take(&net_state::NetReader::read_word_list, v);
    }
    void leb128_u32(std::uint32_t& v) { take(&net_state::NetReader::read_leb128_u32, v); }
    void leb128_bytes(std::vector<std::uint8_t>& v) { take(&net_state::NetReader::read_leb128_bytes, v); }
    void mat4(Mat4& v) { take(&net_state::NetReader::read_mat4, v); }
    // A byte 0..3, refused above ("no choice {} of {}").
    void choice4(std::uint8_t& v) { take(&net_state::NetReader::read_choice4, v); }
    template <class T, class R>
    void record(T& v, void (*)(const T&, net_state::NetWriter&), R (*read)(net_state::NetReader&)) {
        if (!ok()) return;
        R got = read(r_);
        if (!got) {
            error_ = got.take_error();
            return;
        }
        v = std::move(*got);
    }

    // An enumeration's byte, refused above `last` as "no {what} {byte}".
    template <class E>
    void kind(E& v, E last, std::string_view what) {
        std::uint8_t byte = 0;
        take(&net_state::NetReader::read_u8, byte);
        if (!ok()) return;
        if (byte > static_cast<std::uint8_t>(last)) return fail(net_state::unknown_variant(what, byte));
        v = static_cast<E>(byte);
    }
    template <class T, class F>
    void optional(std::optional<T>& v, F&& each) {
        bool present = false;
        take(&net_state::NetReader::read_bool, present);
        if (!ok() || !present) return;
        // Not `emplace()`: clang takes a nested record with member initialisers as not default
        // constructible while its enclosing record is being defined, and keeps that answer.
        v = T{};
        each(*v);
    }
    // A count the bytes left can hold, then each element; at most count / `min_bytes` elements are
    // reserved, `min_bytes` being the fewest bytes an element takes.
    template <class T, class F>
    void list(std::vector<T>& v, std::size_t min_bytes, F&& each) {
        std::uint32_t count = 0;
        take(&net_state::NetReader::read_list_len, count);
        if (!ok()) return;
        v.clear();
        v.reserve(count / min_bytes);
        for (std::uint32_t i = 0; i < count && ok(); ++i) each(v.emplace_back());
    }

private:
    template <class T, class V>
    void take(Result<T> (net_state::NetReader::*read)(), V& into) {
        if (!ok()) return;
        Result<T> got = (r_.*read)();
        if (!got) {
            error_ = got.take_error();
            return;
        }
        into = std::move(*got);
    }

    net_state::NetReader& r_;
    std::optional<Error> error_;
};

// Writes `record` with its serialize routine.
template <class T>
void write_record(const T& record, net_state::NetWriter& writer) {
    WriteStream s(writer);
    serialize(s, const_cast<T&>(record));  // the writing stream never changes the record
}

// Reads a `T` with its serialize routine.
template <class T>
Result<T> read_record(net_state::NetReader& reader) {
    ReadStream s(reader);
    T record;
    serialize(s, record);
    if (Status st = s.status(); st.failed()) return std::move(*st);
    return record;
}

}  // namespace korvale::protocol
