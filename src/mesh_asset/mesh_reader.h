#pragma once
// The baked mesh format ".kmesh" and its reader.
//
// A baked file is outside input: a build step writes it, the program only reads it. All numbers are
// little-endian with no gaps or alignment: a 32-byte header ("KMSH", version 4, vertex and index
// counts, the widths of indices, normals and colours, flag bits), then the sections in fixed order,
// the optional ones present exactly when their flag is set:
//   positions, normals, colours, [ao: flag 8], [shine and matcap slot: flag 16], [uv: flag 1],
//   indices, [texture image: flag 2], [matcaps image: flag 16], [skeleton: flag 4].
// Bytes after the last section are ignored.
//
// Every count is checked against the bytes left before anything sized by it is allocated: the byte
// runs of all vertex and index sections are taken before the first vertex is built, and the joint,
// clip and track lists reserve at most 1024, 256 and 4096 entries before their records are read. The
// first failure ends decoding; nothing partial is returned.

#include "base/result.h"
#include "math/vec.h"
#include "mesh_asset/mesh_data.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace korvale {

// A cursor over a baked file's bytes (borrowed for the reader's life). Every read goes through `take`,
// which checks the length first; a failed read leaves the position where it was.
class MeshReader {
public:
    explicit MeshReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // The next `length` bytes: "bad length" when position + length overflows, "file is cut short"
    // when it passes the end.
    Result<std::span<const std::uint8_t>> take(std::uint64_t length);
    Result<std::uint8_t> read_u8();
    Result<std::uint16_t> read_u16();
    Result<std::uint32_t> read_u32();
    Result<std::int32_t> read_i32();
    Result<float> read_f32();
    // A u32 byte length, then that many bytes of UTF-8; malformed sequences become U+FFFD.
    Result<std::string> read_text();
    // u32 width, u32 height, then width x height RGBA pixels (the byte count in 64-bit arithmetic;
    // one that doesn't fit is "bad length").
    Result<MeshImage> read_image();
    // 16 floats, column by column.
    Result<Mat4> read_mat4();

    std::size_t position() const { return pos_; }
    std::size_t remaining() const { return bytes_.size() - pos_; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

namespace mesh_asset {

inline constexpr std::uint32_t kmesh_version = 4;

// Decodes a whole baked file. The error texts are the bare problems ("file is cut short"); the caller
// puts the path in front.
Result<MeshData> decode_kmesh(std::span<const std::uint8_t> bytes);

}  // namespace mesh_asset
}  // namespace korvale
