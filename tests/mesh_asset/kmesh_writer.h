#pragma once
// The .kmesh writer under the tests' names, and a fixture with every section.

#include "mesh_asset/kmesh_writer.h"

namespace korvale::test {

using mesh_asset::KmeshClip;
using mesh_asset::KmeshFile;
using mesh_asset::KmeshImage;
using mesh_asset::KmeshJoint;
using mesh_asset::KmeshSkeleton;
using mesh_asset::KmeshSkin;
using mesh_asset::KmeshTrack;
using mesh_asset::put_u32;
using mesh_asset::write_kmesh;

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
