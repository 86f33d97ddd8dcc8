#include "net_state/net_writer.h"

#include <bit>
#include <cassert>
#include <limits>

namespace korvale::net_state {

std::uint32_t rounded_f32_bits(float value) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    constexpr std::uint32_t exponent_mask = 0x7F800000u;
    if ((bits & exponent_mask) == exponent_mask) return bits;  // NaN or infinity: unchanged
    const std::uint32_t rounded = (bits + 32u) & 0xFFFFFFC0u;
    // The largest finite magnitudes would round up into infinity; they keep the largest value with 17
    // mantissa bits instead.
    if ((rounded & exponent_mask) == exponent_mask) return bits & 0xFFFFFFC0u;
    return rounded;
}

NetWriter NetWriter::with_id_table(std::vector<NetId> id_table) {
    NetWriter w;
    w.id_table_ = std::move(id_table);
    w.full_ = false;
    w.round_floats_ = true;
    return w;
}

void NetWriter::write_u16(std::uint16_t value) {
    bytes_.push_back(static_cast<std::uint8_t>(value));
    bytes_.push_back(static_cast<std::uint8_t>(value >> 8));
}

void NetWriter::write_raw_u32(std::uint32_t value) {
    const std::size_t at = bytes_.size();
    bytes_.resize(at + 4);
    std::uint8_t* p = bytes_.data() + at;
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
    p[2] = static_cast<std::uint8_t>(value >> 16);
    p[3] = static_cast<std::uint8_t>(value >> 24);
}

void NetWriter::write_u32(std::uint32_t value) {
    write_raw_u32(value);
}

void NetWriter::write_u64(std::uint64_t value) {
    write_raw_u32(static_cast<std::uint32_t>(value));
    write_raw_u32(static_cast<std::uint32_t>(value >> 32));
}

void NetWriter::write_f32(float value) {
    write_raw_u32(round_floats_ ? net_state::rounded_f32_bits(value) : std::bit_cast<std::uint32_t>(value));
}

void NetWriter::write_f32x2(const std::array<float, 2>& values) {
    for (const float v : values) write_f32(v);
}

void NetWriter::write_f32x5(const std::array<float, 5>& values) {
    for (const float v : values) write_f32(v);
}

void NetWriter::write_u32_pair(const std::pair<std::uint32_t, std::uint32_t>& values) {
    write_u32(values.first);
    write_u32(values.second);
}

void NetWriter::write_choice4(std::uint8_t choice) {
    assert(choice < 4);
    write_u8(choice);
}

void NetWriter::write_vec3(const Vec3& v) {
    write_f32(v.x);
    write_f32(v.y);
    write_f32(v.z);
}

void NetWriter::write_quat(const Quat& q) {
    write_f32(q.x);
    write_f32(q.y);
    write_f32(q.z);
    write_f32(q.w);
}

void NetWriter::write_position_rotation(const Vec3& position, const Quat& rotation) {
    write_vec3(position);
    write_quat(rotation);
}

void NetWriter::write_mat4(const Mat4& m) {
    for (int column = 0; column < 4; ++column) {
        for (int row = 0; row < 4; ++row) write_f32(m[column][row]);
    }
}

void NetWriter::write_f32_vec3_pair(float value, const Vec3& first, const Vec3& second) {
    write_f32(value);
    write_vec3(first);
    write_vec3(second);
}

void NetWriter::write_option_f32(const std::optional<float>& value) {
    write_bool(value.has_value());
    if (value) write_f32(*value);
}

void NetWriter::write_option_vec3(const std::optional<Vec3>& value) {
    write_bool(value.has_value());
    if (value) write_vec3(*value);
}

void NetWriter::write_option_vec3_pair(const std::optional<std::pair<Vec3, Vec3>>& value) {
    write_bool(value.has_value());
    if (value) {
        write_vec3(value->first);
        write_vec3(value->second);
    }
}

void NetWriter::write_option_mat4(const std::optional<Mat4>& value) {
    write_bool(value.has_value());
    if (value) write_mat4(*value);
}

void NetWriter::opt_u32(const std::optional<std::uint32_t>& value) {
    write_bool(value.has_value());
    if (value) write_u32(*value);
}

void NetWriter::opt_string(const std::optional<std::string_view>& value) {
    write_bool(value.has_value());
    if (value) write_str(*value);
}

void NetWriter::write_bytes(std::span<const std::uint8_t> bytes) {
    assert(bytes.size() <= std::numeric_limits<std::uint32_t>::max());
    write_u32(static_cast<std::uint32_t>(bytes.size()));
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

void NetWriter::write_str(std::string_view text) {
    write_bytes(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void NetWriter::write_text_u32_list(std::span<const std::pair<std::string, std::uint32_t>> entries) {
    assert(entries.size() <= std::numeric_limits<std::uint32_t>::max());
    write_u32(static_cast<std::uint32_t>(entries.size()));
    for (const auto& [text, number] : entries) {
        write_str(text);
        write_u32(number);
    }
}

void NetWriter::write_object_ref(std::uint64_t actor_index) {
    if (id_table_.empty()) {
        write_u32(static_cast<std::uint32_t>(actor_index));
    } else {
        write_u32(actor_index < id_table_.size() ? id_table_[actor_index] : no_net_id);
    }
}

void NetWriter::write_leb128_u32(std::uint32_t value) {
    while (value > 127) {
        bytes_.push_back(static_cast<std::uint8_t>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    bytes_.push_back(static_cast<std::uint8_t>(value));
}

void NetWriter::write_leb128_bytes(std::span<const std::uint8_t> bytes) {
    assert(bytes.size() <= std::numeric_limits<std::uint32_t>::max());
    write_leb128_u32(static_cast<std::uint32_t>(bytes.size()));
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

}  // namespace korvale::net_state
