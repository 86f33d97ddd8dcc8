#pragma once
// Writes .kmesh files: a plain description of the file's sections in, its bytes out. The content
// baker writes the bundled meshes with it, and tests write their fixtures (a lying header can be
// patched afterwards with `put_u32`). Counts come from the lists; the flag bits come from the optional
// sections that are present, plus `extra_flags`.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvale::mesh_asset {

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

// The file's bytes, little-endian, with no gaps.
std::vector<std::uint8_t> write_kmesh(const KmeshFile& file);

// Overwrites four bytes at `offset` with `v`, little-endian.
void put_u32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t v);

}  // namespace korvale::mesh_asset
