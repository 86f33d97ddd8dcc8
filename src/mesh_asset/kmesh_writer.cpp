/*
 * Serialises a mesh by appending its sections to one growing byte list, in the same order in which
 * decode_kmesh takes them. The format stores no section offsets, so moving or resizing a section
 * here needs the same change in the reader. List lengths are not compared with each other: the
 * caller must give normals, colours and the optional per-vertex lists one entry per position, or
 * later sections are read from the wrong place.
 */
#include "mesh_asset/kmesh_writer.h"

#include <bit>
#include <cmath>

namespace korvale::mesh_asset {

namespace {

// Appends values at the end of `bytes`, low byte first whatever the machine's own byte order,
// because the bytes are made by shifting.
class ByteWriter {
public:
    std::vector<std::uint8_t> bytes;

    void u8(std::uint8_t v) { bytes.push_back(v); }
    void u16(std::uint16_t v) {
        u8(static_cast<std::uint8_t>(v));
        u8(static_cast<std::uint8_t>(v >> 8));
    }
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) u8(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void f32(float v) { u32(std::bit_cast<std::uint32_t>(v)); }
    // A u32 byte count and then the raw bytes, with no terminator.
    void text(const std::string& s) {
        u32(static_cast<std::uint32_t>(s.size()));
        bytes.insert(bytes.end(), s.begin(), s.end());
    }
    // The pixel count isn't stored: a reader derives it as width x height x 4, so `pixels` must
    // have exactly that size.
    void image(const KmeshImage& image) {
        u32(image.width);
        u32(image.height);
        bytes.insert(bytes.end(), image.pixels.begin(), image.pixels.end());
    }
};

}  // namespace

// Uses at(), so an offset with fewer than four bytes after it throws std::out_of_range; bytes
// before the end are already changed by then.
void put_u32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.at(offset + i) = static_cast<std::uint8_t>(v >> (8 * i));
}

std::vector<std::uint8_t> write_kmesh(const KmeshFile& f) {
    ByteWriter w;
    // Starting from extra_flags lets a caller announce a section that isn't written, which is how
    // a test can make a lying header.
    std::uint32_t flags = f.extra_flags;
    if (f.uv) flags |= 1;
    if (f.texture) flags |= 2;
    if (f.skeleton) flags |= 4;
    if (f.ao) flags |= 8;
    if (f.shine_matcap) flags |= 16;
    for (char c : std::string("KMSH")) w.u8(static_cast<std::uint8_t>(c));
    w.u32(f.version);
    w.u32(static_cast<std::uint32_t>(f.positions.size()));
    w.u32(static_cast<std::uint32_t>(f.indices.size()));
    w.u32(f.index_size);
    w.u32(f.normal_size);
    w.u32(f.color_size);
    w.u32(flags);
    for (const auto& p : f.positions) {
        for (float v : p) w.f32(v);
    }
    for (const auto& n : f.normals) {
        for (float v : n) {
            if (f.normal_size == 1) {
                // Rounds to the nearest step and goes through int8 to keep the two's complement
                // pattern: -1 becomes -127, stored as 0x81. Values are expected in [-1, 1].
                w.u8(static_cast<std::uint8_t>(static_cast<std::int8_t>(std::lround(v * 127.0f))));
            } else if (f.normal_size == 2) {
                w.u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v * 32767.0f))));
            } else {
                w.f32(v);
            }
        }
    }
    for (const auto& c : f.colours) {
        for (float v : c) {
            if (f.color_size == 1) {
                // Expects [0, 1]: 0.5 gives 127.5, which lround takes away from zero to 128.
                w.u8(static_cast<std::uint8_t>(std::lround(v * 255.0f)));
            } else {
                w.f32(v);
            }
        }
    }
    if (f.ao) {
        for (std::uint8_t v : *f.ao) w.u8(v);
    }
    if (f.shine_matcap) {
        for (const auto& s : *f.shine_matcap) {
            w.u8(s[0]);
            w.u8(s[1]);
        }
    }
    if (f.uv) {
        for (const auto& uv : *f.uv) {
            w.f32(uv[0]);
            w.f32(uv[1]);
        }
    }
    for (std::uint32_t i : f.indices) {
        if (f.index_size == 2) {
            // Keeps the low 16 bits only, so index_size 2 suits meshes of at most 65536 vertices;
            // index 65536 would become 0.
            w.u16(static_cast<std::uint16_t>(i));
        } else {
            w.u32(i);
        }
    }
    if (f.texture) w.image(*f.texture);
    // The matcaps image follows from shine_matcap, not from its own content, because one flag bit
    // announces both.
    if (f.shine_matcap) w.image(f.matcaps);
    if (f.skeleton) {
        const KmeshSkeleton& s = *f.skeleton;
        w.u32(static_cast<std::uint32_t>(s.joints.size()));
        for (const KmeshJoint& j : s.joints) {
            w.text(j.name);
            // A parent of -1 is stored as 0xFFFFFFFF and comes back as -1 when read as i32.
            w.u32(static_cast<std::uint32_t>(j.parent));
            for (float v : j.pose) w.f32(v);
            for (float v : j.base) w.f32(v);
            for (float v : j.inverse_bind) w.f32(v);
        }
        // No count is written, since the reader expects one 12-byte record per vertex.
        for (const KmeshSkin& k : s.skin) {
            for (std::uint16_t j : k.joints) w.u16(j);
            for (std::uint8_t v : k.weights) w.u8(v);
        }
        w.u32(static_cast<std::uint32_t>(s.clips.size()));
        for (const KmeshClip& c : s.clips) {
            w.text(c.name);
            w.f32(c.duration);
            w.u32(static_cast<std::uint32_t>(c.tracks.size()));
            for (const KmeshTrack& t : c.tracks) {
                w.u16(t.joint);
                w.u8(t.kind);
                w.u8(t.step);
                w.u32(static_cast<std::uint32_t>(t.times.size()));
                for (float v : t.times) w.f32(v);
                for (const auto& v : t.values) {
                    // Kind 1 is a rotation and needs all four numbers; the others drop the fourth.
                    for (int i = 0; i < (t.kind == 1 ? 4 : 3); ++i) w.f32(v[i]);
                }
            }
        }
    }
    w.bytes.insert(w.bytes.end(), f.trailing.begin(), f.trailing.end());
    return w.bytes;
}

}  // namespace korvale::mesh_asset
