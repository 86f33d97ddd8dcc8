// The bit reader and its value forms. The input starts with a short program of reads (two bytes each:
// the form and its width or range), the rest is the bit stream. Round trip: every value read is written
// again in its form, and the written bits read back to the same values. Ranged floats and angles are
// tried up to 20 bits: finer steps than that lie within a float's rounding of the decoded value, so a
// decoded value may land on the neighbouring step when written again.

#include "bits/bits.h"
#include "fuzz/fuzz.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <cstring>
#include <numbers>
#include <optional>
#include <string>

namespace korvale {
namespace {

enum class Form : std::uint8_t { bits, flag, ranged, chunked, angle, net_id, byte_string, point, direction };
constexpr std::uint8_t form_count = 9;

struct Range {
    float min, max;
};
// The ranges the snapshot forms use, and two plain ones.
constexpr Range ranges[] = {{-2048.0f, 2048.0f}, {-256.0f, 256.0f}, {-1.571f, 1.571f},       {0.0f, 32.0f},
                            {-1.0f, 10.0f},      {0.0f, 1.0f},      {-std::numbers::pi_v<float> / 2, 1.5707964f}};

struct Read {
    Form form;
    unsigned n;  // bits, chunk width or range index, by form
};

Read read_of(std::uint8_t a, std::uint8_t b) {
    const Form form = static_cast<Form>(a % form_count);
    switch (form) {
        case Form::bits: return {form, b % 33u};
        case Form::ranged: return {form, (b & 0x1F) % 20u + 1 + 32u * ((b >> 5) % unsigned(std::size(ranges)))};
        case Form::chunked: return {form, b % 32u + 1};
        case Form::angle: return {form, b % 20u + 1};
        default: return {form, 0};
    }
}

void append_f32(std::string& out, float f) {
    const auto u = std::bit_cast<std::uint32_t>(f);
    out.append(reinterpret_cast<const char*>(&u), 4);
}
std::string hex(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        out += "0123456789abcdef"[c >> 4];
        out += "0123456789abcdef"[c & 15];
    }
    return out;
}
void append_u32(std::string& out, std::uint32_t u) { out.append(reinterpret_cast<const char*>(&u), 4); }

// Reads one value; answers its bytes for comparison (none when the read fails) and, with a writer,
// writes the value again in the same form.
std::optional<std::string> read_one(bits::BitReader& r, const Read& read, bits::BitWriter* w) {
    std::string v;
    switch (read.form) {
        case Form::bits: {
            const auto got = r.read_bits(read.n);
            if (!got.ok()) return std::nullopt;
            append_u32(v, got.value());
            if (w) w->write_bits(got.value(), read.n);
            return v;
        }
        case Form::flag: {
            const auto got = r.read_flag();
            if (!got.ok()) return std::nullopt;
            v += got.value() ? '1' : '0';
            if (w) w->write_flag(got.value());
            return v;
        }
        case Form::ranged: {
            const Range range = ranges[read.n / 32];
            const unsigned n = read.n % 32;
            const auto got = r.read_ranged_f32(range.min, range.max, n);
            if (!got.ok()) return std::nullopt;
            append_f32(v, got.value());
            if (w) w->write_ranged_f32(got.value(), range.min, range.max, n);
            return v;
        }
        case Form::chunked: {
            const auto got = r.read_chunked_varint(read.n);
            if (!got.ok()) return std::nullopt;
            append_u32(v, got.value());
            if (w) w->write_chunked(got.value(), read.n);
            return v;
        }
        case Form::angle: {
            const auto got = r.read_angle(read.n);
            if (!got.ok()) return std::nullopt;
            append_f32(v, got.value());
            if (w) w->write_angle(got.value(), read.n);
            return v;
        }
        case Form::net_id: {
            const auto got = r.read_net_id();
            if (!got.ok()) return std::nullopt;
            append_u32(v, got.value());
            if (w) w->write_net_id(got.value());
            return v;
        }
        case Form::byte_string: {
            const auto got = r.read_byte_string();
            if (!got.ok()) return std::nullopt;
            v.assign(got.value().begin(), got.value().end());
            if (w) w->write_byte_string(got.value());
            return v;
        }
        case Form::point:
        case Form::direction: {
            const auto got = read.form == Form::point ? r.read_point() : r.read_direction();
            if (!got.ok()) return std::nullopt;
            for (int i = 0; i < 3; ++i) append_f32(v, got.value()[i]);
            if (w) read.form == Form::point ? w->write_point(got.value()) : w->write_direction(got.value());
            return v;
        }
    }
    return std::nullopt;
}

}  // namespace

std::vector<fuzz::Bytes> fuzz::seeds() {
    // A program of every form, then bits that read under it.
    Bytes program;
    for (std::uint8_t f = 0; f < form_count; ++f) {
        program.push_back(f);
        program.push_back(static_cast<std::uint8_t>(7 + 32 * f));
    }
    bits::BitWriter w;
    w.write_bits(0x55, 7);
    w.write_flag(true);
    w.write_ranged_f32(0.5f, -2048.0f, 2048.0f, 8);
    w.write_chunked(5000, 1);
    w.write_angle(1.0f, 8);
    w.write_net_id(net_state::first_spawned_net_id + 77);
    const std::uint8_t text[] = {'h', 'i'};
    w.write_byte_string(text);
    w.write_point({1.5f, -20.0f, 300.0f});
    w.write_direction({0.0f, -1.0f, 0.0002f});
    // The program's length comes from the input's last byte (FuzzedDataProvider takes integers from
    // the end).
    Bytes seed = program;
    seed.insert(seed.end(), w.bytes().begin(), w.bytes().end());
    seed.push_back(form_count);
    return {seed};
}

}  // namespace korvale

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvale;
    FuzzedDataProvider in(data, size);
    const std::size_t count = in.ConsumeIntegralInRange<std::size_t>(0, 32);
    std::vector<Read> program;
    for (std::size_t i = 0; i < count && in.remaining_bytes() >= 2; ++i) {
        const auto a = in.ConsumeIntegral<std::uint8_t>();
        program.push_back(read_of(a, in.ConsumeIntegral<std::uint8_t>()));
    }
    const std::vector<std::uint8_t> stream = in.ConsumeRemainingBytes<std::uint8_t>();

    bits::BitReader r(stream);
    bits::BitWriter w;
    std::vector<std::string> values;
    for (const Read& read : program) {
        const std::uint64_t before = r.position();
        std::optional<std::string> v = read_one(r, read, &w);
        if (!v) break;
        fuzz::check(r.position() - before <= 32 + 8 * std::uint64_t(stream.size()), "a read took more bits than there are");
        values.push_back(std::move(*v));
    }
    bits::BitReader back(w.bytes());
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::optional<std::string> v = read_one(back, program[i], nullptr);
        fuzz::check(v.has_value(), "written bits do not read back");
        fuzz::check(*v == values[i], "written bits read back as another value: form " +
                                         std::to_string(int(program[i].form)) + ", width " +
                                         std::to_string(program[i].n) + ", " + hex(values[i]) + " then " + hex(*v));
    }
    return 0;
}
