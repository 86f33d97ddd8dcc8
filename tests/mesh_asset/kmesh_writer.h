#pragma once
// Writes .kmesh bytes for the tests: a plain description in, the file's bytes out. Counts come from
// the lists; tests that need a lying header patch it with `put_u32` afterwards.

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvale::test {

struct KmeshImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels = {};  // width x height x 4
};

struct KmeshJoint {
    std::string name = {};  // raw bytes
    std::int32_t parent = -1;
    std::array<float, 10> pose = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1};  // translation, rotation xyzw, scale
    std::array<float, 16> base = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::array<float, 16> inverse_bind = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

struct KmeshTrack {
    std::uint16_t joint = 0;
    std::uint8_t kind = 0;
    std::uint8_t step = 0;
    std::vector<float> times = {};
    std::vector<std::array<float, 4>> values = {};  // 3 of 4 written for kinds other than 1
};

struct KmeshClip {
    std::string name = {};
    float duration = 0.0f;
    std::vector<KmeshTrack> tracks = {};
};

struct KmeshSkin {
    std::array<std::uint16_t, 4> joints = {};
    std::array<std::uint8_t, 4> weights = {};
};

struct KmeshSkeleton {
    std::vector<KmeshJoint> joints = {};
    std::vector<KmeshSkin> skin = {};  // one per vertex
    std::vector<KmeshClip> clips = {};
};

struct KmeshFile {
    std::uint32_t version = 4;
    std::uint32_t index_size = 4;
    std::uint32_t normal_size = 4;
    std::uint32_t color_size = 4;
    std::uint32_t extra_flags = 0;  // bits beyond those the sections below set
    std::vector<std::array<float, 3>> positions = {};
    std::vector<std::array<float, 3>> normals = {};    // as floats; quantised by normal_size
    std::vector<std::array<float, 3>> colours = {};    // as floats; quantised by color_size
    std::optional<std::vector<std::uint8_t>> ao = {};  // flag 8
    std::optional<std::vector<std::array<std::uint8_t, 2>>> shine_matcap = {};  // flag 16, with matcaps
    std::optional<std::vector<std::array<float, 2>>> uv = {};                   // flag 1
    std::vector<std::uint32_t> indices = {};
    std::optional<KmeshImage> texture = {};      // flag 2
    KmeshImage matcaps = {};                     // written when shine_matcap is set
    std::optional<KmeshSkeleton> skeleton = {};  // flag 4
    std::vector<std::uint8_t> trailing = {};
};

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
    void text(const std::string& s) {
        u32(static_cast<std::uint32_t>(s.size()));
        bytes.insert(bytes.end(), s.begin(), s.end());
    }
    void image(const KmeshImage& image) {
        u32(image.width);
        u32(image.height);
        bytes.insert(bytes.end(), image.pixels.begin(), image.pixels.end());
    }
};

inline void put_u32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.at(offset + i) = static_cast<std::uint8_t>(v >> (8 * i));
}

inline std::vector<std::uint8_t> write_kmesh(const KmeshFile& f) {
    ByteWriter w;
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
            w.u16(static_cast<std::uint16_t>(i));
        } else {
            w.u32(i);
        }
    }
    if (f.texture) w.image(*f.texture);
    if (f.shine_matcap) w.image(f.matcaps);
    if (f.skeleton) {
        const KmeshSkeleton& s = *f.skeleton;
        w.u32(static_cast<std::uint32_t>(s.joints.size()));
        for (const KmeshJoint& j : s.joints) {
            w.text(j.name);
            w.u32(static_cast<std::uint32_t>(j.parent));
            for (float v : j.pose) w.f32(v);
            for (float v : j.base) w.f32(v);
            for (float v : j.inverse_bind) w.f32(v);
        }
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
                    for (int i = 0; i < (t.kind == 1 ? 4 : 3); ++i) w.f32(v[i]);
                }
            }
        }
    }
    w.bytes.insert(w.bytes.end(), f.trailing.begin(), f.trailing.end());
    return w.bytes;
}

// A triangle with every section: ao, shine and matcaps, uv, a 2 x 1 texture and a two-joint
// skeleton with one clip.
inline KmeshFile full_kmesh() {
    KmeshFile f;
    f.index_size = 2;
    f.normal_size = 1;
    f.color_size = 1;
    f.positions = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    f.normals = {{0, 1, 0}, {0, 1, 0}, {0, 1, 0}};
    f.colours = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    f.ao = std::vector<std::uint8_t>{255, 0, 51};
    f.shine_matcap = std::vector<std::array<std::uint8_t, 2>>{{255, 0}, {0, 2}, {51, 200}};
    f.uv = std::vector<std::array<float, 2>>{{0, 0}, {1, 0}, {0, 1}};
    f.indices = {0, 1, 2};
    f.texture = KmeshImage{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}};
    f.matcaps = KmeshImage{1, 1, {9, 10, 11, 12}};
    KmeshSkeleton s;
    s.joints = {KmeshJoint{.name = "root", .parent = -1, .pose = {1, 2, 3, 0, 0, 0, 2, 1, 1, 1}},
                KmeshJoint{.name = "arm", .parent = 0}};
    s.skin = {
        {{0, 1, 0, 0}, {255, 255, 0, 0}}, {{500, 0, 0, 0}, {0, 0, 0, 0}}, {{1, 0, 0, 0}, {51, 0, 0, 0}}};
    s.clips = {KmeshClip{
        .name = "wave",
        .duration = 2.0f,
        .tracks = {
            KmeshTrack{
                .joint = 1, .kind = 1, .step = 1, .times = {0, 1}, .values = {{0, 0, 0, 1}, {0, 1, 0, 0}}},
            KmeshTrack{.joint = 0, .kind = 0, .times = {0.5f}, .values = {{4, 5, 6, 99}}}}}};
    f.skeleton = s;
    return f;
}

}  // namespace korvale::test
