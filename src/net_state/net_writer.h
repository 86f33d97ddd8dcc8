#pragma once
// The byte writer of replicated state and messages.
//
// A `NetWriter` appends values to one growing byte list, little-endian, with no field names, tags or
// lengths beyond those each form defines: the reader (`NetReader`) must take the fields back in the same
// order. Wire forms (bytes in brackets):
//   u8 [1], bool [1: 0 or 1], u16 [2], u32 [4], u64 [8], f32 [4: the IEEE pattern],
//   Vec3 [12: x, y, z], quaternion [16: x, y, z, w], Mat4 [64: 16 f32 column after column],
//   optional value [a u8 tag, 0 none or 1 present, then the value when present],
//   byte string or text [u32 length, then the bytes], LEB128 u32 [1 to 5],
//   object reference [u32 NetId],
//   pose [u32 joint count J, then per joint translation (3 f32), rotation (4 f32: x, y, z, w) and
//   scale (3 f32): 40 bytes a joint], optional pose [u8 flag, 1 only when a pose is given and the
//   writer is `full`, then the pose when the flag is 1].
//
// Beside the bytes a writer carries:
// - an id table (actor index -> NetId of the actor's object, 0xFFFFFFFF for a gone actor) through which
//   object references are written; empty when the writer translates nothing;
// - `full`: module state writers also write what only an exact copy needs (previous places, poses);
//   the codec itself never looks at it, and writers that honour it record their choice in the stream;
// - `round_floats`: every finite f32 written is rounded to 17 mantissa bits, so that replicated state
//   packs well and host and clients hold the same rounded values.
// A default writer (messages, a client's local backup of a state) has no table, full set and no
// rounding; `with_id_table` makes the writer of replicated state: a table, full clear, rounding on.
// Writing never fails.

#include "math/vec.h"
#include "net_state/net_id.h"
#include "net_state/word.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvale {

struct Pose;

namespace net_state {

class NetWriter {
public:
    // Empty bytes, no id table, full set, no float rounding.
    NetWriter() { bytes_.reserve(initial_capacity); }

    // Empty bytes, the given id table, full clear, float rounding on.
    static NetWriter with_id_table(std::vector<NetId> id_table);

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::vector<std::uint8_t> take_bytes() { return std::move(bytes_); }
    std::size_t size() const { return bytes_.size(); }

    const std::vector<NetId>& id_table() const { return id_table_; }
    bool full() const { return full_; }
    bool round_floats() const { return round_floats_; }

    // Fixed-width numbers.
    void write_u8(std::uint8_t value) { bytes_.push_back(value); }
    void write_bool(bool value) { bytes_.push_back(value ? 1 : 0); }
    void write_u16(std::uint16_t value);
    void write_u32(std::uint32_t value);
    void write_u64(std::uint64_t value);
    void write_f32(float value);  // rounded when round_floats is set
    void write_f32x2(const std::array<float, 2>& values);
    void write_f32x5(const std::array<float, 5>& values);
    void write_u32_pair(const std::pair<std::uint32_t, std::uint32_t>& values);

    // A fieldless enumeration of four values as one byte 0..3 (asserted).
    void write_choice4(std::uint8_t choice);

    // Vectors and matrices; every component goes through write_f32.
    void write_vec3(const Vec3& v);
    void write_quat(const Quat& q);  // x, y, z, w
    void write_position_rotation(const Vec3& position, const Quat& rotation);
    void write_mat4(const Mat4& m);
    void write_f32_vec3_pair(float value, const Vec3& first, const Vec3& second);

    // Optional values: tag 0, or tag 1 and the value.
    void write_option_f32(const std::optional<float>& value);
    void write_option_vec3(const std::optional<Vec3>& value);
    void write_option_vec3_pair(const std::optional<std::pair<Vec3, Vec3>>& value);
    void write_option_mat4(const std::optional<Mat4>& value);
    void opt_u32(const std::optional<std::uint32_t>& value);
    void opt_string(const std::optional<std::string_view>& value);

    // Poses (the form above); every component goes through write_f32. A pose is written only by a
    // writer that carries poses (`full`); otherwise the flag is 0 and nothing follows.
    void write_pose(const Pose& pose);
    void write_optional_pose(const std::optional<Pose>& pose);

    // Byte strings and texts: u32 length, then the bytes.
    void write_bytes(std::span<const std::uint8_t> bytes);
    void write_str(std::string_view text);
    void write_word(Word word) { write_str(word.text()); }
    // The same bytes on the wire as write_bytes.
    void write_byte_list(std::span<const std::uint8_t> bytes) { write_bytes(bytes); }
    // u32 count, then per entry the text and the number.
    void write_text_u32_list(std::span<const std::pair<std::string, std::uint32_t>> entries);

    // An object reference given as a local actor index. Without an id table the index itself is written,
    // truncated to 32 bits (no actor becomes 0xFFFFFFFF); with one, the table's entry for an index
    // inside it and 0xFFFFFFFF for any other index.
    void write_object_ref(std::uint64_t actor_index);

    // LEB128: 7 bits a byte, least significant group first, the shortest form.
    void write_leb128_u32(std::uint32_t value);
    // LEB128 length, then the bytes. A string longer than 2^32 - 1 bytes is a programmer error.
    void write_leb128_bytes(std::span<const std::uint8_t> bytes);

private:
    // Room for a typical module state, so that small writers grow once or never.
    static constexpr std::size_t initial_capacity = 128;

    void write_raw_u32(std::uint32_t value);

    std::vector<std::uint8_t> bytes_;
    std::vector<NetId> id_table_;
    bool full_ = true;
    bool round_floats_ = false;
};

// The bit pattern write_f32 puts on the wire for a value when rounding is on: a finite value's 23-bit
// mantissa rounded to its upper 17 bits, halves away from zero; NaNs and infinities unchanged.
std::uint32_t rounded_f32_bits(float value);

}  // namespace net_state
}  // namespace korvale
