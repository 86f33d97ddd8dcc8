/*
 * Decodes .kmesh bytes into a MeshData. MeshReader walks the input once from front to back: its
 * reads go through take, which checks the length and moves the position, so the sections must be
 * asked for in file order. decode_kmesh checks the header, takes the vertex and index runs, builds
 * the mesh from them and then reads the images and the skeleton that the flags announce. The first
 * problem ends the decode with an error, and no partial mesh is returned.
 */
#include "mesh_asset/mesh_reader.h"

#include "base/utf8.h"
#include "math/unit.h"

#include <fmt/format.h>
#include <glm/gtc/quaternion.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace korvale {
namespace {

// These bits must match the ones write_kmesh sets. Bits outside them are ignored here.
constexpr std::uint32_t flag_uv = 1;
constexpr std::uint32_t flag_texture = 2;
constexpr std::uint32_t flag_skeleton = 4;
constexpr std::uint32_t flag_ao = 8;
constexpr std::uint32_t flag_shine = 16;  // shine and matcap slots, and the matcaps image

// Reservation caps: what a corrupt count can make us allocate before its records fail to read. They
// don't limit how many a good file may hold.
constexpr std::uint32_t joint_reserve_cap = 1024;
constexpr std::uint32_t clip_reserve_cap = 256;
constexpr std::uint32_t track_reserve_cap = 4096;

// The *_at helpers check no bounds and need no alignment: the caller must already have taken
// enough bytes at p.
std::uint16_t u16_at(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t u32_at(const std::uint8_t* p) {
    // Each byte is widened before its shift; p[3] << 24 as a plain int could reach the sign bit.
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}
float f32_at(const std::uint8_t* p) {
    return std::bit_cast<float>(u32_at(p));
}

// One normal component of `size` bytes at p.
float normal_at(const std::uint8_t* p, std::uint32_t size) {
    switch (size) {
        case 1:
            // Going through int8 restores the sign: byte 0x81 is -127 and gives -1. Byte 0x80
            // gives -128 / 127, slightly below -1, and is not clamped.
            return static_cast<float>(static_cast<std::int8_t>(p[0])) / 127.0f;
        case 2:
            return static_cast<float>(static_cast<std::int16_t>(u16_at(p))) / 32767.0f;
        default:
            return f32_at(p);
    }
}

float colour_at(const std::uint8_t* p, std::uint32_t size) {
    // Byte 255 gives exactly 1. Float colours are passed on as stored, with no clamp to [0, 1].
    return size == 1 ? static_cast<float>(p[0]) / 255.0f : f32_at(p);
}

// Reads joints, then skin, then clips, the order in the file. Joints come first because their
// count bounds the joint numbers that skin records and tracks may use.
Result<Skeleton> read_skeleton(MeshReader& r, std::uint32_t vertex_count) {
    Skeleton skeleton;
    Result<std::uint32_t> joint_count = r.read_u32();
    if (!joint_count) return joint_count.take_error();
    // Only the reservation is capped. A count of 4 billion in a short file reserves 1024 joints
    // and then fails in the loop when the bytes run out.
    skeleton.joints.reserve(std::min(*joint_count, joint_reserve_cap));
    for (std::uint32_t i = 0; i < *joint_count; ++i) {
        Joint joint;
        Result<std::string> name = r.read_text();
        if (!name) return name.take_error();
        joint.name = std::move(*name);
        Result<std::int32_t> parent = r.read_i32();
        if (!parent) return parent.take_error();
        // A parent is accepted only if it comes earlier in the list, so parent links can't form a
        // cycle and one forward pass meets parents before children. Anything else, such as -1 or
        // the joint's own number, leaves the default parent and is not an error.
        if (*parent >= 0 && static_cast<std::uint32_t>(*parent) < i)
            joint.parent = static_cast<std::uint32_t>(*parent);
        // Ten floats: translation at byte 0, rotation x, y, z, w at 12, scale at 28. One take
        // covers all the fixed offsets below.
        Result<std::span<const std::uint8_t>> pose = r.take(10 * 4);
        if (!pose) return pose.take_error();
        const std::uint8_t* p = pose->data();
        joint.rest.translation = Vec3(f32_at(p), f32_at(p + 4), f32_at(p + 8));
        const Quat rotation = quat_xyzw(f32_at(p + 12), f32_at(p + 16), f32_at(p + 20), f32_at(p + 24));
        // Brought to unit length however large or small; a zero or non-finite rotation has no
        // direction to keep and is read as no rotation.
        joint.rest.rotation = math::unit_quat(rotation).value_or(Quat(1.0f, 0.0f, 0.0f, 0.0f));
        joint.rest.scale = Vec3(f32_at(p + 28), f32_at(p + 32), f32_at(p + 36));
        Result<Mat4> base = r.read_mat4();
        if (!base) return base.take_error();
        joint.base = *base;
        Result<Mat4> inverse_bind = r.read_mat4();
        if (!inverse_bind) return inverse_bind.take_error();
        joint.inverse_bind = *inverse_bind;
        skeleton.joints.push_back(std::move(joint));
    }

    // A record is four u16 joint numbers and four weight bytes, 12 bytes in all. The product is
    // made in 64 bits, so a large vertex count can't wrap to a small length.
    Result<std::span<const std::uint8_t>> skin = r.take(std::uint64_t(vertex_count) * 12);
    if (!skin) return skin.take_error();
    skeleton.skin.reserve(vertex_count);
    // Without joints this is 0 rather than a wrapped 0xFFFFFFFF, so skin records then name joint 0
    // although the joint list is empty.
    const std::uint32_t last_joint = *joint_count == 0 ? 0 : *joint_count - 1;
    for (std::uint32_t v = 0; v < vertex_count; ++v) {
        const std::uint8_t* p = skin->data() + std::size_t(v) * 12;
        VertexSkin record;
        float sum = 0.0f;
        for (int k = 0; k < 4; ++k) {
            // A number past the end is pulled back to the last joint instead of failing the file:
            // with 10 joints, 500 becomes 9. Tracks are treated more strictly below.
            record.joints[k] =
                static_cast<std::uint16_t>(std::min<std::uint32_t>(u16_at(p + 2 * k), last_joint));
            record.weights[k] = static_cast<float>(p[8 + k]) / 255.0f;
            sum += record.weights[k];
        }
        // Makes the weights sum to 1 up to rounding: bytes 128, 64, 0, 0 become about 0.667,
        // 0.333, 0, 0. A record of four zero bytes stays at zero, as dividing would give NaN.
        if (sum > 0.0f) {
            for (float& w : record.weights) w /= sum;
        }
        skeleton.skin.push_back(record);
    }

    Result<std::uint32_t> clip_count = r.read_u32();
    if (!clip_count) return clip_count.take_error();
    skeleton.clips.reserve(std::min(*clip_count, clip_reserve_cap));
    for (std::uint32_t c = 0; c < *clip_count; ++c) {
        Clip clip;
        Result<std::string> name = r.read_text();
        if (!name) return name.take_error();
        clip.name = std::move(*name);
        Result<float> duration = r.read_f32();
        if (!duration) return duration.take_error();
        clip.duration = *duration;
        Result<std::uint32_t> track_count = r.read_u32();
        if (!track_count) return track_count.take_error();
        clip.tracks.reserve(std::min(*track_count, track_reserve_cap));
        for (std::uint32_t t = 0; t < *track_count; ++t) {
            Track track;
            Result<std::uint16_t> joint = r.read_u16();
            if (!joint) return joint.take_error();
            track.joint = *joint;
            Result<std::uint8_t> kind = r.read_u8();
            if (!kind) return kind.take_error();
            // Checked before the cast, so that `kind` holds 0, 1 or 2. An unknown kind must fail,
            // because the size of the values that follow depends on it.
            if (*kind > 2) return Error{fmt::format("unknown track kind {}", *kind)};
            track.kind = static_cast<TrackKind>(*kind);
            Result<std::uint8_t> step = r.read_u8();
            if (!step) return step.take_error();
            // Every non-zero byte counts as true.
            track.step = *step != 0;
            Result<std::uint32_t> key_count = r.read_u32();
            if (!key_count) return key_count.take_error();

            // All the times come first and all the values after them, not in pairs. For 5 rotation
            // keys that is 20 bytes and then 80.
            Result<std::span<const std::uint8_t>> times = r.take(std::uint64_t(*key_count) * 4);
            if (!times) return times.take_error();
            const std::size_t width = track.kind == TrackKind::rotation ? 4 : 3;
            Result<std::span<const std::uint8_t>> values = r.take(std::uint64_t(*key_count) * width * 4);
            if (!values) return values.take_error();
            // No cap is needed here: both runs were taken, so the key count is already bounded by
            // the file's size.
            track.times.reserve(*key_count);
            track.values.reserve(*key_count);
            for (std::uint32_t k = 0; k < *key_count; ++k) {
                track.times.push_back(f32_at(times->data() + std::size_t(k) * 4));
                const std::uint8_t* p = values->data() + std::size_t(k) * width * 4;
                // Every kind is kept as four floats; the fourth is 0 when the file holds three.
                track.values.emplace_back(f32_at(p), f32_at(p + 4), f32_at(p + 8),
                                          width == 4 ? f32_at(p + 12) : 0.0f);
            }
            // Fails for every track when the skeleton has no joints, so the tracks that are
            // returned can index the joint list directly.
            if (track.joint >= *joint_count) return Error{"a track animates a joint that doesn't exist"};
            clip.tracks.push_back(std::move(track));
        }
        skeleton.clips.push_back(std::move(clip));
    }
    // Key times, their order and the clip duration are handed on as stored.
    return skeleton;
}

}  // namespace

// The one place where bytes are checked and the position moves. A failed take leaves the position
// where it was. The span is a view into the input, not a copy, so it is valid only as long as the
// caller's buffer.
Result<std::span<const std::uint8_t>> MeshReader::take(std::uint64_t length) {
    // Written as a subtraction so that the test itself can't overflow. It also makes the cast to
    // size_t below exact where size_t is narrower than 64 bits.
    if (length > std::numeric_limits<std::size_t>::max() - pos_) return Error{"bad length"};
    if (length > remaining()) return Error{"file is cut short"};
    const std::span<const std::uint8_t> run = bytes_.subspan(pos_, static_cast<std::size_t>(length));
    pos_ += static_cast<std::size_t>(length);
    return run;
}

Result<std::uint8_t> MeshReader::read_u8() {
    Result<std::span<const std::uint8_t>> b = take(1);
    if (!b) return b.take_error();
    return (*b)[0];
}

Result<std::uint16_t> MeshReader::read_u16() {
    Result<std::span<const std::uint8_t>> b = take(2);
    if (!b) return b.take_error();
    return u16_at(b->data());
}

Result<std::uint32_t> MeshReader::read_u32() {
    Result<std::span<const std::uint8_t>> b = take(4);
    if (!b) return b.take_error();
    return u32_at(b->data());
}

Result<std::int32_t> MeshReader::read_i32() {
    Result<std::uint32_t> v = read_u32();
    if (!v) return v.take_error();
    // Keeps the bit pattern: 0xFFFFFFFF becomes -1.
    return static_cast<std::int32_t>(*v);
}

Result<float> MeshReader::read_f32() {
    Result<std::uint32_t> v = read_u32();
    if (!v) return v.take_error();
    // Infinities and NaN pass through unchanged.
    return std::bit_cast<float>(*v);
}

// Reads a u32 byte count and that many bytes. Invalid UTF-8 doesn't fail; utf8::lossy makes the
// string from it.
Result<std::string> MeshReader::read_text() {
    const std::size_t start = pos_;
    Result<std::uint32_t> length = read_u32();
    if (!length) return length.take_error();
    Result<std::span<const std::uint8_t>> bytes = take(*length);
    if (!bytes) {
        // read_u32 has already moved past the count, so the position is put back and a failed text
        // consumes nothing.
        pos_ = start;
        return bytes.take_error();
    }
    return utf8::lossy(*bytes);
}

// Reads width, height and then four bytes per pixel. Like read_text it puts the position back when
// the pixels can't be taken.
Result<MeshImage> MeshReader::read_image() {
    const std::size_t start = pos_;
    Result<std::span<const std::uint8_t>> size = take(8);
    if (!size) return size.take_error();
    const std::uint32_t width = u32_at(size->data());
    const std::uint32_t height = u32_at(size->data() + 4);
    const std::uint64_t texels = std::uint64_t(width) * height;
    // The product of two u32 always fits in 64 bits, but four times it may not. 65536 x 65536
    // gives 2^32 texels and passes here, then fails in take unless 2^34 bytes are left.
    if (texels > std::numeric_limits<std::uint64_t>::max() / 4) {
        pos_ = start;
        return Error{"bad length"};
    }
    Result<std::span<const std::uint8_t>> pixels = take(texels * 4);
    if (!pixels) {
        pos_ = start;
        return pixels.take_error();
    }
    // The pixels are copied, so the image doesn't depend on the input buffer.
    return MeshImage{.pixels = std::vector<std::uint8_t>(pixels->begin(), pixels->end()),
                     .width = width,
                     .height = height};
}

Result<Mat4> MeshReader::read_mat4() {
    Result<std::span<const std::uint8_t>> b = take(64);
    if (!b) return b.take_error();
    Mat4 m;
    for (int c = 0; c < 4; ++c) {
        // Columns are stored one after another, as GLM keeps them: the translation m[3] starts at
        // float 12, byte 48.
        for (int r = 0; r < 4; ++r) m[c][r] = f32_at(b->data() + (c * 4 + r) * 4);
    }
    return m;
}

namespace mesh_asset {

// Needs the input only during the call, since everything in the result is copied out of it.
Result<MeshData> decode_kmesh(std::span<const std::uint8_t> bytes) {
    MeshReader r(bytes);
    Result<std::span<const std::uint8_t>> magic = r.take(4);
    if (!magic) return magic.take_error();
    if (std::memcmp(magic->data(), "KMSH", 4) != 0) return Error{"not a .kmesh file"};
    Result<std::uint32_t> version = r.read_u32();
    if (!version) return version.take_error();
    // Compared before the rest of the header is read, because another version may lay it out
    // differently. Only an exact match is accepted.
    if (*version != kmesh_version) {
        return Error{fmt::format(".kmesh version {} (this engine reads {}; build the game again)", *version,
                                 kmesh_version)};
    }
    // Six u32 values: vertex count, index count, the three element sizes and the flags.
    Result<std::span<const std::uint8_t>> header = r.take(24);
    if (!header) return header.take_error();
    const std::uint8_t* h = header->data();
    const std::uint32_t n = u32_at(h);
    const std::uint32_t index_count = u32_at(h + 4);
    const std::uint32_t index_size = u32_at(h + 8);
    const std::uint32_t normal_size = u32_at(h + 12);
    const std::uint32_t color_size = u32_at(h + 16);
    const std::uint32_t flags = u32_at(h + 20);
    // Must come before the runs, whose lengths and strides use these sizes. It also keeps the
    // products small: n x 3 x 4 stays far below 2^64.
    if ((normal_size != 1 && normal_size != 2 && normal_size != 4) || (color_size != 1 && color_size != 4) ||
        (index_size != 2 && index_size != 4)) {
        return Error{"bad normal, colour or index size"};
    }

    // Every run is taken before anything sized by a count is allocated.
    const std::uint64_t count = n;
    // The largest count is harmless for the same reason: a header claiming 4 billion vertices asks
    // for about 48 GB here and fails as cut short.
    Result<std::span<const std::uint8_t>> positions = r.take(count * 12);
    if (!positions) return positions.take_error();
    Result<std::span<const std::uint8_t>> normals = r.take(count * 3 * normal_size);
    if (!normals) return normals.take_error();
    Result<std::span<const std::uint8_t>> colours = r.take(count * 3 * color_size);
    if (!colours) return colours.take_error();
    // An absent optional section leaves its span empty, and the vertex loop tests that instead of
    // the flags. With n = 0 a present section is empty too, but then the loop doesn't run.
    std::span<const std::uint8_t> ao;
    if (flags & flag_ao) {
        Result<std::span<const std::uint8_t>> run = r.take(count);
        if (!run) return run.take_error();
        ao = *run;
    }
    std::span<const std::uint8_t> shine;
    if (flags & flag_shine) {
        Result<std::span<const std::uint8_t>> run = r.take(count * 2);
        if (!run) return run.take_error();
        shine = *run;
    }
    // The uv run comes after ao and shine although its flag bit is the lowest; the order of the
    // bits says nothing about the order in the file.
    std::span<const std::uint8_t> uv;
    if (flags & flag_uv) {
        Result<std::span<const std::uint8_t>> run = r.take(count * 8);
        if (!run) return run.take_error();
        uv = *run;
    }
    Result<std::span<const std::uint8_t>> index_run = r.take(std::uint64_t(index_count) * index_size);
    if (!index_run) return index_run.take_error();

    MeshData mesh;
    // Each vertex has at least 18 bytes in the file (12 + 3 + 3), so this reservation is bounded
    // by the input's size.
    mesh.vertices.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        MeshVertex v;
        const std::uint8_t* p = positions->data() + i * 12;
        v.position = Vec3(f32_at(p), f32_at(p + 4), f32_at(p + 8));
        const std::uint8_t* q = normals->data() + i * 3 * normal_size;
        // The components are `normal_size` bytes apart. The normal is not brought to unit length
        // again after the rounding of small sizes.
        v.normal = Vec3(normal_at(q, normal_size), normal_at(q + normal_size, normal_size),
                        normal_at(q + 2 * normal_size, normal_size));
        const std::uint8_t* c = colours->data() + i * 3 * color_size;
        v.color = Vec3(colour_at(c, color_size), colour_at(c + color_size, color_size),
                       colour_at(c + 2 * color_size, color_size));
        // Without an ao run every vertex counts as fully open, 1.
        v.ao = ao.empty() ? 1.0f : static_cast<float>(ao[i]) / 255.0f;
        // Two bytes a vertex, shine and then matcap slot. The slot is a whole number held in a
        // float and limited to 3, so a stored 9 becomes 3. Without the run both fields keep
        // MeshVertex's defaults.
        if (!shine.empty()) {
            v.shine = static_cast<float>(shine[2 * i]) / 255.0f;
            v.matcap = static_cast<float>(std::min<int>(shine[2 * i + 1], 3));
        }
        if (!uv.empty()) v.uv = Vec2(f32_at(uv.data() + i * 8), f32_at(uv.data() + i * 8 + 4));
        mesh.vertices.push_back(v);
    }

    mesh.indices.reserve(index_count);
    for (std::size_t i = 0; i < index_count; ++i) {
        const std::uint8_t* p = index_run->data() + i * index_size;
        const std::uint32_t index = index_size == 2 ? u16_at(p) : u32_at(p);
        // Checked for each index, so later code can look up vertices without a test. In a mesh
        // without vertices any index fails.
        if (index >= n) return Error{"index out of range"};
        mesh.indices.push_back(index);
    }

    // The texture comes before the matcaps. Swapping these blocks would still decode a file that
    // has just one image, but would exchange the two where both are present.
    if (flags & flag_texture) {
        Result<MeshImage> image = r.read_image();
        if (!image) return image.take_error();
        mesh.texture = std::move(*image);
    }
    if (flags & flag_shine) {
        Result<MeshImage> image = r.read_image();
        if (!image) return image.take_error();
        mesh.matcaps = std::move(*image);
    }
    // Last, because its length is known only by reading it. The vertex count is passed in as the
    // skin section stores none.
    if (flags & flag_skeleton) {
        Result<Skeleton> skeleton = read_skeleton(r, n);
        if (!skeleton) return skeleton.take_error();
        mesh.skeleton = std::move(*skeleton);
    }
    // Bytes left after the last section are ignored, so data that write_kmesh puts in `trailing`
    // doesn't fail the file.
    return mesh;
}

}  // namespace mesh_asset
}  // namespace korvale
