// The byte reader of messages and replicated state. The input's first byte is the length of a program of
// reads (one byte each, choosing the form), the program follows, the rest is the bytes read. Round trip:
// every value read is written again by the byte writer; the written bytes read back under the same
// program and write the same bytes again (bytes are compared, so a NaN counts as itself, and an over-long
// LEB128 number has been written in its short form once).

#include "fuzz/fuzz.h"
#include "net_state/net_reader.h"
#include "net_state/net_writer.h"

#include <array>

namespace korvale {
namespace {

// Reads one value of a form and writes it again; false when the read fails.
using Form = bool (*)(net_state::NetReader&, net_state::NetWriter&);

template <class T, class Write>
bool again(const Result<T>& got, Write write) {
    if (!got.ok()) return false;
    write(got.value());
    return true;
}

// The fixed-width numbers come first: a failed read of one of them leaves the position where it was.
constexpr Form forms[] = {
    [](net_state::NetReader& r, net_state::NetWriter& w) {
        return again(r.read_byte(), [&](auto v) { w.write_u8(v); });
    },
    [](net_state::NetReader& r, net_state::NetWriter& w) {
        return again(r.read_bool(), [&](auto v) { w.write_bool(v); });
    },
    [](net_state::NetReader& r, net_state::NetWriter& w) {
        return again(r.read_u16(), [&](auto v) { w.write_u16(v); });
    },
    [](net_state::NetReader& r, net_state::NetWriter& w) {
        return again(r.read_u32(), [&](auto v) { w.write_u32(v); });
    },
    [](net_state::NetReader& r, net_state::NetWriter& w) {
        return again(r.read_index(), [&](auto v) { w.write_u32(static_cast<std::uint32_t>(v)); });
    },
    [](net_state::NetReader& r, net_state::NetWriter& w) {
        return again(r.read_u64(), [&](auto v) { w.write_u64(v); });
    },
    [](net_state::NetReader& r, net_state::NetWriter& w) {
        return again(r.read_f32(), [&](auto v) { w.write_f32(v); });
    },
    [](net_state::NetReader& r, net_state::NetWriter& w) {
        return again(r.read_f32x2(), [&](const auto& v) { w.write_f32x2(v); });
    },
    [](net_state::NetReader& r, net_state::NetWriter& w) {
        return again(r.read_f32x5(), [&](const auto& v) { w.write_f32x5(v); });
    },
    [](net_state::NetReader& r, net_state::NetWriter& w) {
        return again(r.read_u32_pair(), [&](const auto& v) { w.write_u32_pair(v); });
    },
    [](net_state::NetReader& r, net_state::NetWriter& w) {
        return again(r.read_choice4(), [&](auto v) { w.write_choice4(v); });
    },
    [](net_state::NetReader& r, net_state::NetWriter& w) {
        return again(r.read_vec3(), [&](const auto& v) { w.write_vec3(v); });
    },
    [](net_state::NetReader& r, net_state::NetWriter& w) {
        return again(r.read_quat(), [&](const auto& v) { w.write_quat(v); });
    },
    [](net_state::NetReader& r, net_state::NetWriter& w) {
        return again(r.read_four_u32(), [&](const auto& v) {
            for (std::uint32_t u : v) w.write_u32(u);
        });
    },
    [](net_state::NetReader& r, net_state::NetWriter& w) {
        return again(r.read_position_rotation(),
                     [&](const auto& v) { w.write_position_rotation(v.position, v.rotation); });
    },
    [](net_state::NetReader& r, net_state::NetWriter& w) {
        return again(r.read_mat4(), [&](const auto& v) { w.write_mat4(v); });
    },
    [](net_state::NetReader& r, net_state::NetWriter& w) {
        return again(r.read_f32_vec3_pair(), [&](const auto& v) { w.write_f32_vec3_pair(v.value, v.first, v.second); });
    },
    [](net_state::NetReader& r, net_state::NetWriter& w) {
        return again(r.read_option_f32(), [&](const auto& v) { w.write_option_f32(v); });
    },
    [](net_state::NetReader& r, net_state::NetWriter& w) {
        return again(r.read_option_vec3(), [&](const auto& v) { w.write_option_vec3(v); });
    },
    [](net_state::NetReader& r, net_state::NetWriter& w) {
        return again(r.read_option_vec3_pair(), [&](const auto& v) { w.write_option_vec3_pair(v); });
    },
    [](net_state::NetReader& r, net_state::NetWriter& w) {
        return again(r.read_option_mat4(), [&](const auto& v) { w.write_option_mat4(v); });
    },
    [](net_state::NetReader& r, net_state::NetWriter& w) {
        return again(r.read_opt_u32(), [&](const auto& v) { w.opt_u32(v); });
    },
    [](net_state::NetReader& r, net_state::NetWriter& w) {
        return again(r.read_opt_string(), [&](const std::optional<std::string>& v) {
            w.opt_string(v ? std::optional<std::string_view>(*v) : std::nullopt);
        });
    },
    [](net_state::NetReader& r, net_state::NetWriter& w) {
        return again(r.read_byte_list(), [&](const auto& v) { w.write_byte_list(v); });
    },
    [](net_state::NetReader& r, net_state::NetWriter& w) {
        return again(r.read_word_text(), [&](const auto& v) { w.write_str(v); });
    },
    [](net_state::NetReader& r, net_state::NetWriter& w) {
        return again(r.read_word(), [&](net_state::Word v) { w.write_word(v); });
    },
    [](net_state::NetReader& r, net_state::NetWriter& w) {
        return again(r.read_word_list(), [&](const auto& v) { w.write_text_u32_list(v); });
    },
    [](net_state::NetReader& r, net_state::NetWriter& w) {
        return again(r.read_object_ref(), [&](auto v) { w.write_object_ref(v); });
    },
    [](net_state::NetReader& r, net_state::NetWriter& w) {
        return again(r.read_leb128_u32(), [&](auto v) { w.write_leb128_u32(v); });
    },
    [](net_state::NetReader& r, net_state::NetWriter& w) {
        return again(r.read_leb128_bytes(), [&](const auto& v) { w.write_leb128_bytes(v); });
    },
};
constexpr std::size_t form_count = std::size(forms);

// Runs the program over `bytes`, writing what it reads; answers how many reads succeeded.
std::size_t run(std::span<const std::uint8_t> program, std::span<const std::uint8_t> bytes, net_state::NetWriter& w) {
    net_state::NetReader r(bytes);
    std::size_t done = 0;
    for (std::uint8_t op : program) {
        const std::size_t before = r.position();
        if (!forms[op % form_count](r, w)) {
            fuzz::check(r.position() == before || op % form_count > 10, "a failed fixed-width read moved the position");
            break;
        }
        ++done;
    }
    return done;
}

}  // namespace

std::vector<fuzz::Bytes> fuzz::seeds() {
    net_state::NetWriter w;
    Bytes program;
    auto form = [&](std::size_t i) { program.push_back(static_cast<std::uint8_t>(i)); };
    form(0), w.write_u8(7);
    form(1), w.write_bool(true);
    form(2), w.write_u16(513);
    form(3), w.write_u32(0xDEADBEEF);
    form(5), w.write_u64(1ull << 40);
    form(6), w.write_f32(-1.5f);
    form(11), w.write_vec3({1, 2, 3});
    form(12), w.write_quat({1, 0, 0, 0});
    form(15), w.write_mat4(Mat4(1.0f));
    form(17), w.write_option_f32(2.0f);
    form(20), w.write_option_mat4(std::nullopt);
    form(22), w.opt_string(std::string_view("hello"));
    const std::uint8_t some[] = {1, 2, 3};
    form(23), w.write_byte_list(some);
    form(25), w.write_str("walk");
    const std::pair<std::string, std::uint32_t> entries[] = {{"a", 1}, {"bb", 2}};
    form(26), w.write_text_u32_list(entries);
    form(28), w.write_leb128_u32(300);
    form(29), w.write_leb128_bytes(some);
    Bytes seed{static_cast<std::uint8_t>(program.size())};
    seed.insert(seed.end(), program.begin(), program.end());
    seed.insert(seed.end(), w.bytes().begin(), w.bytes().end());
    return {seed};
}

}  // namespace korvale

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvale;
    if (size == 0) return 0;
    const std::size_t length = std::min<std::size_t>(data[0], size - 1);
    const std::span<const std::uint8_t> program(data + 1, length);
    const std::span<const std::uint8_t> bytes(data + 1 + length, size - 1 - length);
    net_state::NetWriter first;
    const std::size_t done = run(program, bytes, first);
    net_state::NetWriter second;
    fuzz::check(run(program.first(done), first.bytes(), second) == done, "written values do not read back");
    fuzz::check(second.bytes() == first.bytes(), "values read back write other bytes");
    return 0;
}
