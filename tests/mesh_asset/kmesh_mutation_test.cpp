// Mutated baked files: decoding never crashes and never makes a large allocation, whatever the
// counts say. Run under the sanitizer build as well.
#include "mesh_asset/mesh_reader.h"
#include "tests/mesh_asset/kmesh_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>

namespace {

std::atomic<bool> tracking{false};
std::atomic<std::size_t> largest{0};

void note(std::size_t size) {
    if (!tracking.load(std::memory_order_relaxed)) return;
    std::size_t seen = largest.load(std::memory_order_relaxed);
    while (size > seen && !largest.compare_exchange_weak(seen, size)) {
    }
}

}  // namespace

// Every allocation of the program goes through these while the test runs; only those made while
// `tracking` is set are measured.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    note(size);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop

namespace korvale {
namespace {

TEST(KmeshMutation, NoCrashAndNoLargeAllocation) {
    std::vector<std::vector<std::uint8_t>> seeds = {test::write_kmesh(test::full_kmesh())};
    {
        test::KmeshFile plain = test::full_kmesh();
        plain.skeleton.reset();
        plain.texture.reset();
        seeds.push_back(test::write_kmesh(plain));
    }
    std::mt19937 rng(1234);
    const std::uint32_t big_values[] = {0xFFFFFFFF, 0x80000000, 0x7FFFFFFF, 4'000'000, 65536, 1024, 3, 0};
    constexpr std::size_t limit = 1 << 20;  // far above what these small files need
    int decoded = 0;
    for (int round = 0; round < 4000; ++round) {
        std::vector<std::uint8_t> bytes = seeds[round % seeds.size()];
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = rng() % bytes.size();
            switch (rng() % 4) {
                case 0:
                    bytes[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
                    break;
                case 1:
                    bytes[at] = static_cast<std::uint8_t>(rng());
                    break;
                case 2:
                    if (at + 4 <= bytes.size())
                        test::put_u32(bytes, at, big_values[rng() % std::size(big_values)]);
                    break;
                default:
                    bytes.resize(at);
                    break;
            }
            if (bytes.empty()) break;
        }
        largest = 0;
        tracking = true;
        const Result<MeshData> got = mesh_asset::decode_kmesh(bytes);
        tracking = false;
        decoded += got.ok();
        ASSERT_LE(largest.load(), limit)
            << "round " << round << " allocated " << largest.load() << " bytes at once";
    }
    EXPECT_GT(decoded, 0);
}

// A count that claims more than the file holds fails as a cut file, having reserved no more than the
// joint, clip and track caps allow and nothing at all for vertices, indices, texts, images or keys.
TEST(KmeshMutation, LyingCountsAllocateAtMostTheCaps) {
    using test::full_kmesh;
    using test::KmeshFile;
    using test::put_u32;
    using test::write_kmesh;
    constexpr std::size_t small = 4096;  // the honest parts of these tiny files

    KmeshFile no_skeleton = full_kmesh();
    no_skeleton.skeleton.reset();
    const std::size_t skeleton_at = write_kmesh(no_skeleton).size();
    // The writer puts an empty list's count last, so it can be patched at the end.
    const auto with_last_count = [](KmeshFile f, std::uint32_t count) {
        std::vector<std::uint8_t> bytes = write_kmesh(f);
        put_u32(bytes, bytes.size() - 4, count);
        return bytes;
    };

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::size_t most;
    };
    std::vector<Case> cases;
    {
        auto b = write_kmesh(full_kmesh());
        put_u32(b, 8, 0xFFFFFFFF);
        cases.push_back({"vertex count", b, small});
        b = write_kmesh(full_kmesh());
        put_u32(b, 12, 0xFFFFFFFF);
        cases.push_back({"index count", b, small});
        b = write_kmesh(full_kmesh());
        put_u32(b, skeleton_at + 4, 0xFFFFFFFF);
        cases.push_back({"joint name length", b, small});
    }
    {
        KmeshFile f = full_kmesh();
        f.texture = test::KmeshImage{0x10000, 0x10000, {}};
        cases.push_back({"texture size", write_kmesh(f), small});
    }
    {
        auto b = write_kmesh(full_kmesh());
        b.resize(skeleton_at + 4);
        put_u32(b, skeleton_at, 4'000'000);
        cases.push_back({"4,000,000 joints", b, 1024 * sizeof(Joint)});
    }
    {
        KmeshFile f = full_kmesh();
        f.skeleton->clips.clear();
        cases.push_back({"clip count", with_last_count(f, 0xFFFFFFFF), 256 * sizeof(Clip)});
        f.skeleton->clips = {test::KmeshClip{.name = "idle", .duration = 1.0f}};
        cases.push_back({"track count", with_last_count(f, 0xFFFFFFFF), 4096 * sizeof(Track)});
        f.skeleton->clips[0].tracks = {test::KmeshTrack{.joint = 0, .kind = 1}};
        cases.push_back({"key count", with_last_count(f, 0xFFFFFFFF), small});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        largest = 0;
        tracking = true;
        const Result<MeshData> got = mesh_asset::decode_kmesh(c.bytes);
        tracking = false;
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error(), "file is cut short");
        EXPECT_LE(largest.load(), c.most);
    }
}

}  // namespace
}  // namespace korvale
