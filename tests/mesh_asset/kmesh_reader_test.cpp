/*
 * Builds .kmesh byte images with the test writer, decodes them from memory and checks the
 * resulting mesh, or the exact error text when the bytes are refused. Cases start from either a
 * full file with every section or a bare triangle, and change it in one of two ways: through the
 * KmeshFile fields before writing, or by patching and cutting the written bytes where the writer
 * could not produce the wrong value itself. Patches rely on fixed header offsets (vertex count at
 * 8, index count at 12, the element sizes from 16 to 24) and on the skeleton being written last.
 * The closing test drives MeshReader directly, to show that a failed read consumes nothing.
 */
#include "mesh_asset/mesh_reader.h"
#include "tests/mesh_asset/kmesh_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace korvale {
namespace {

using test::full_kmesh;
using test::KmeshFile;
using test::put_u32;
using test::write_kmesh;

// Sets only the four lists a small mesh needs and leaves the rest of KmeshFile at its defaults, so
// the decoded texture, matcaps and skeleton come out absent. Each call returns a fresh copy that a
// test may alter. The three per-vertex lists must stay the same length, and the indices below it.
KmeshFile plain_triangle() {
    KmeshFile f;
    f.positions = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    f.normals = {{0, 1, 0}, {0, 1, 0}, {0, 1, 0}};
    f.colours = {{0.5f, 0.5f, 0.5f}, {1, 1, 1}, {0, 0, 0}};
    f.indices = {0, 1, 2};
    return f;
}

TEST(KmeshReader, DecodesEverySection) {
    KmeshFile f = full_kmesh();
    f.normals[1] = {-1, 0, 0};
    f.trailing = {0xDE, 0xAD};  // ignored
    std::vector<std::uint8_t> bytes = write_kmesh(f);
    // An i8 normal of -128 is just below -1 and stays so.
    const std::size_t normals_at = 32 + 3 * 12;
    // After the 32-byte header come three positions of 12 bytes, so the normals start at 68. They
    // take three bytes a vertex here, which makes byte 71 the x of vertex 1. The byte 0x80 is -128
    // and is divided by 127 without clamping, giving about -1.008.
    bytes[normals_at + 3] = 0x80;

    const Result<MeshData> got = mesh_asset::decode_kmesh(bytes);
    ASSERT_TRUE(got.ok()) << got.error();
    const MeshData& m = *got;
    ASSERT_EQ(m.vertices.size(), 3u);
    EXPECT_EQ(m.vertices[1].position, Vec3(1, 0, 0));
    EXPECT_EQ(m.vertices[0].normal, Vec3(0, 1, 0));
    EXPECT_EQ(m.vertices[1].normal.x, -128.0f / 127.0f);
    EXPECT_EQ(m.vertices[0].color, Vec3(1, 0, 0));
    EXPECT_EQ(m.vertices[0].ao, 1.0f);
    EXPECT_EQ(m.vertices[1].ao, 0.0f);
    EXPECT_EQ(m.vertices[2].ao, 0.2f);
    EXPECT_EQ(m.vertices[0].shine, 1.0f);
    EXPECT_EQ(m.vertices[2].shine, 0.2f);
    EXPECT_EQ(m.vertices[0].matcap, 0.0f);
    EXPECT_EQ(m.vertices[1].matcap, 2.0f);
    EXPECT_EQ(m.vertices[2].matcap, 3.0f);  // a byte of 200
    EXPECT_EQ(m.vertices[2].uv, Vec2(0, 1));
    EXPECT_EQ(m.indices, (std::vector<std::uint32_t>{0, 1, 2}));
    ASSERT_TRUE(m.texture);
    EXPECT_EQ(*m.texture, (MeshImage{{1, 2, 3, 4, 5, 6, 7, 8}, 2, 1}));
    ASSERT_TRUE(m.matcaps);
    EXPECT_EQ(*m.matcaps, (MeshImage{{9, 10, 11, 12}, 1, 1}));

    ASSERT_TRUE(m.skeleton);
    const Skeleton& s = *m.skeleton;
    ASSERT_EQ(s.joints.size(), 2u);
    EXPECT_EQ(s.joints[0].name, "root");
    EXPECT_FALSE(s.joints[0].parent);
    EXPECT_EQ(s.joints[1].parent, 0u);
    EXPECT_EQ(s.joints[0].rest.translation, Vec3(1, 2, 3));
    EXPECT_EQ(s.joints[0].rest.rotation, Quat(1, 0, 0, 0));  // (0, 0, 0, 2) divided by its length
    EXPECT_EQ(s.joints[0].rest.scale, Vec3(1, 1, 1));
    ASSERT_EQ(s.skin.size(), 3u);
    EXPECT_EQ(s.skin[0].weights, (std::array<float, 4>{0.5f, 0.5f, 0, 0}));
    // A skin joint past the end is pulled back to the last joint instead of failing the file,
    // unlike a track's joint, which is refused. Weights that are all zero stay zero rather than
    // being divided by their sum.
    EXPECT_EQ(s.skin[1].joints[0], 1u);  // 500 in a two-joint skeleton
    EXPECT_EQ(s.skin[1].weights, (std::array<float, 4>{0, 0, 0, 0}));
    EXPECT_EQ(s.skin[2].weights, (std::array<float, 4>{1, 0, 0, 0}));
    ASSERT_EQ(s.clips.size(), 1u);
    const Clip& clip = s.clips[0];
    EXPECT_EQ(clip.name, "wave");
    EXPECT_EQ(clip.duration, 2.0f);
    ASSERT_EQ(clip.tracks.size(), 2u);
    EXPECT_EQ(clip.tracks[0].kind, TrackKind::rotation);
    EXPECT_TRUE(clip.tracks[0].step);
    EXPECT_EQ(clip.tracks[0].joint, 1u);
    EXPECT_EQ(clip.tracks[0].times, (std::vector<float>{0, 1}));
    EXPECT_EQ(clip.tracks[0].values[1], glm::vec4(0, 1, 0, 0));
    EXPECT_EQ(clip.tracks[1].kind, TrackKind::translation);
    EXPECT_FALSE(clip.tracks[1].step);
    EXPECT_EQ(clip.tracks[1].values[0], glm::vec4(4, 5, 6, 0));  // the fourth float stays 0
}

// A joint's rest rotation is brought to unit length whatever its size; a zero or non-finite one has
// no direction and is read as no rotation.
TEST(KmeshReader, RestRotationsAreNormalisedOrNone) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        float x, y, z, w;  // as written
        Quat read;
    };
    // Four equal components c have length 2c, so each becomes 0.5. Squaring 1e30 directly would
    // give infinity in a float, and squaring 1e-30 would give 0, so both rows fail if the length
    // is taken without scaling first.
    const float half = 0.5f;
    const Case cases[] = {
        {"unit", 0, 1, 0, 0, quat_xyzw(0, 1, 0, 0)},
        {"long", 0, 0, 0, 2, Quat(1, 0, 0, 0)},
        {"squares overflow", 1e30f, 1e30f, 1e30f, 1e30f, quat_xyzw(half, half, half, half)},
        {"squares vanish", 0, 0, -1e-30f, 0, quat_xyzw(0, 0, -1, 0)},
        {"zero", 0, 0, 0, 0, Quat(1, 0, 0, 0)},
        {"minus zero", -0.0f, -0.0f, -0.0f, -0.0f, Quat(1, 0, 0, 0)},
        {"infinite", inf, 0, 0, 0, Quat(1, 0, 0, 0)},
        {"NaN", 0, nan, 0, 1, Quat(1, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KmeshFile f = full_kmesh();
        // The ten floats are translation, rotation as x, y, z, w, then scale. The translation is
        // checked again below, so a bad rotation must not disturb its neighbours or fail the file.
        f.skeleton->joints[0].pose = {1, 2, 3, c.x, c.y, c.z, c.w, 1, 1, 1};
        const Result<MeshData> got = mesh_asset::decode_kmesh(write_kmesh(f));
        ASSERT_TRUE(got.ok()) << got.error();
        ASSERT_TRUE(got->skeleton);
        const Quat q = got->skeleton->joints[0].rest.rotation;
        // Compares component by component, so a quaternion of opposite sign fails here even though
        // it stands for the same rotation.
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(q[i], c.read[i], 1e-6f) << "component " << i;
        EXPECT_EQ(got->skeleton->joints[0].rest.translation, Vec3(1, 2, 3));
    }
}

TEST(KmeshReader, DefaultsAndWidths) {
    struct Case {
        const char* name;
        std::uint32_t normal_size;
        std::uint32_t color_size;
        std::uint32_t index_size;
    };
    // Sizes are bytes per component or index. Between them the two rows cover 2 and 4 byte
    // normals, 4 and 1 byte colours, and 4 and 2 byte indices; one-byte normals are covered by the
    // full file.
    const Case cases[] = {{"i16 normals", 2, 4, 4}, {"f32 normals, u8 colours", 4, 1, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KmeshFile f = plain_triangle();
        f.normal_size = c.normal_size;
        f.color_size = c.color_size;
        f.index_size = c.index_size;
        // The second triangle uses vertex 1 twice. The list must come back unchanged, so
        // degenerate triangles are neither dropped nor reordered.
        f.indices = {2, 1, 0, 1, 1, 2};
        const Result<MeshData> got = mesh_asset::decode_kmesh(write_kmesh(f));
        ASSERT_TRUE(got.ok()) << got.error();
        ASSERT_EQ(got->vertices.size(), 3u);
        for (const MeshVertex& v : got->vertices) {
            EXPECT_EQ(v.normal, Vec3(0, 1, 0));
            EXPECT_EQ(v.ao, 1.0f);
            EXPECT_EQ(v.shine, 0.0f);
            EXPECT_EQ(v.matcap, 0.0f);
            EXPECT_EQ(v.uv, Vec2(0, 0));
        }
        // A one-byte colour can't hold 0.5: 127/255 is about 0.498 and 128/255 about 0.502. Both
        // lie within the tolerance, whichever way the writer rounds.
        EXPECT_NEAR(got->vertices[0].color.x, 0.5f, 0.003f);
        EXPECT_EQ(got->indices, f.indices);
        EXPECT_FALSE(got->texture);
        EXPECT_FALSE(got->matcaps);
        EXPECT_FALSE(got->skeleton);
    }
    KmeshFile none = plain_triangle();
    none.indices = {};
    const Result<MeshData> empty = mesh_asset::decode_kmesh(write_kmesh(none));
    ASSERT_TRUE(empty.ok()) << empty.error();
    EXPECT_TRUE(empty->indices.empty());
}

TEST(KmeshReader, JointParentsAndNames) {
    KmeshFile f = full_kmesh();
    // A parent is kept only when it is at least 0 and below the joint's own index; otherwise the
    // joint becomes a root and decoding goes on. Parents therefore come before their children, and
    // no chain of parents can loop.
    f.skeleton->joints = {
        {.name = "a", .parent = 0},  // its own index
        {.name = "b", .parent = 5},  // past its own index
        {.name = "c", .parent = -1},
        {.name = "d", .parent = 1},
        {.name = std::string("x\xC3", 2) + "y\xE2\x82" + "\xF0\x9F\x98\x80", .parent = -7},
    };
    const Result<MeshData> got = mesh_asset::decode_kmesh(write_kmesh(f));
    ASSERT_TRUE(got.ok()) << got.error();
    const std::vector<Joint>& joints = got->skeleton->joints;
    ASSERT_EQ(joints.size(), 5u);
    EXPECT_FALSE(joints[0].parent);
    EXPECT_FALSE(joints[1].parent);
    EXPECT_FALSE(joints[2].parent);
    EXPECT_EQ(joints[3].parent, 1u);
    EXPECT_FALSE(joints[4].parent);
    // Each broken UTF-8 sequence becomes one U+FFFD (EF BF BD). C3 wants a continuation byte but
    // meets 'y', which is kept; E2 82 lacks its third byte, and the two together give a single
    // replacement. The complete four-byte character passes through.
    EXPECT_EQ(joints[4].name, "x\xEF\xBF\xBDy\xEF\xBF\xBD\xF0\x9F\x98\x80");
}

TEST(KmeshReader, RefusesBadFilesWithTheirText) {
    const auto full = [] { return write_kmesh(full_kmesh()); };
    KmeshFile no_skeleton = full_kmesh();
    no_skeleton.skeleton.reset();
    // Everything before the skeleton is the same length with or without it, so the size of the
    // file lacking one is the offset of the joint count in the full file.
    const std::size_t skeleton_at = write_kmesh(no_skeleton).size();

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* error;
    };
    std::vector<Case> cases;
    // These bytes are too few to hold the magic, so the length error comes before any complaint
    // about the magic.
    cases.push_back({"three bytes", {'K', 'M', 'S'}, "file is cut short"});
    cases.push_back({"empty", {}, "file is cut short"});
    {
        auto b = full();
        b[0] = 'k';
        cases.push_back({"wrong magic", b, "not a .kmesh file"});
    }
    for (std::uint32_t version : {3u, 5u}) {
        KmeshFile f = plain_triangle();
        f.version = version;
        cases.push_back({"version", write_kmesh(f),
                         version == 3 ? ".kmesh version 3 (this engine reads 4; build the game again)"
                                      : ".kmesh version 5 (this engine reads 4; build the game again)"});
    }
    for (std::size_t offset : {16u, 20u, 24u}) {  // index, normal, colour size
        auto b = full();
        put_u32(b, offset, 3);
        cases.push_back({"bad size", b, "bad normal, colour or index size"});
    }
    {
        auto b = write_kmesh(plain_triangle());
        put_u32(b, 8, 0xFFFFFFFF);
        cases.push_back({"vertex count past the file", b, "file is cut short"});
    }
    {
        auto b = write_kmesh(plain_triangle());
        // With four-byte indices this count needs exactly 2^32 bytes, which is 0 in 32-bit
        // arithmetic. The size has to be worked out in 64 bits, or the list would seem to fit.
        put_u32(b, 12, 0x40000000);
        cases.push_back({"index count past the file", b, "file is cut short"});
    }
    {
        KmeshFile f = plain_triangle();
        f.indices = {0, 1, 3};
        cases.push_back({"index equal to the vertex count", write_kmesh(f), "index out of range"});
    }
    {
        KmeshFile f = plain_triangle();
        // At four bytes a pixel, the pixel count itself still fits in 64 bits but the byte count
        // doesn't, hence "bad length". The 0x10000 square below needs 2^34 bytes, a valid length
        // that the file simply doesn't hold.
        f.texture = test::KmeshImage{0xFFFFFFFF, 0xFFFFFFFF, {}};
        cases.push_back({"image size past 64 bits", write_kmesh(f), "bad length"});
        f.texture = test::KmeshImage{0x10000, 0x10000, {}};
        cases.push_back({"image past the file", write_kmesh(f), "file is cut short"});
    }
    {
        auto b = full();
        b.resize(skeleton_at + 4);
        put_u32(b, skeleton_at, 4'000'000);
        cases.push_back({"4,000,000 joints in a short file", b, "file is cut short"});
    }
    {
        KmeshFile f = full_kmesh();
        f.skeleton->clips[0].tracks[0].kind = 3;
        cases.push_back({"track kind 3", write_kmesh(f), "unknown track kind 3"});
    }
    {
        KmeshFile f = full_kmesh();
        f.skeleton->clips[0].tracks[1].joint = 2;
        cases.push_back({"track joint equal to the joint count", write_kmesh(f),
                         "a track animates a joint that doesn't exist"});
        // This file has two faults, the joint and the cut. The cut is reported, which fixes the
        // order: a track's keys are read before its joint is checked.
        auto b = write_kmesh(f);
        b.resize(b.size() - 4);
        cases.push_back({"the same cut inside its keys", b, "file is cut short"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<MeshData> got = mesh_asset::decode_kmesh(c.bytes);
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error(), c.error);
    }
}

// Tries every proper prefix, the empty one included. It needs a full file without trailing bytes,
// since those are ignored and a cut among them would still decode. The single expected text also
// means that no cut may surface as some other error.
TEST(KmeshReader, EveryCutIsCutShort) {
    const std::vector<std::uint8_t> bytes = write_kmesh(full_kmesh());
    ASSERT_TRUE(mesh_asset::decode_kmesh(bytes).ok());
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        SCOPED_TRACE(n);
        const Result<MeshData> got = mesh_asset::decode_kmesh(std::span(bytes).first(n));
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error(), "file is cut short");
    }
}

TEST(MeshReader, FailedReadsLeaveThePosition) {
    // A text length of 9 with only six bytes after it. The length itself reads well, so the failed
    // text read has to give those four bytes back, and the read_u32 below sees the 9 again.
    const std::vector<std::uint8_t> bytes = {9, 0, 0, 0, 'a', 'b', 3, 0, 0, 0};
    MeshReader r(bytes);
    const Result<std::string> text = r.read_text();
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error(), "file is cut short");
    EXPECT_EQ(r.position(), 0u);
    EXPECT_EQ(r.read_u32().value(), 9u);
    const Result<std::span<const std::uint8_t>> huge = r.take(~std::uint64_t(0));  // 4 + that overflows
    ASSERT_FALSE(huge.ok());
    EXPECT_EQ(huge.error(), "bad length");
    EXPECT_EQ(r.position(), 4u);
    // Six bytes are left, enough for one u32 of the image's size but not for two, so this read
    // also fails part-way and must return to 4.
    const Result<MeshImage> image = r.read_image();
    ASSERT_FALSE(image.ok());
    EXPECT_EQ(r.position(), 4u);
}

}  // namespace
}  // namespace korvale
