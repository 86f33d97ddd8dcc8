// Stream buffers that only grow, and the slices the passes bind.
#include "tests/renderer_gpu/frame_fixture.h"

#include <vector>

namespace korvale {
namespace {

using GrowBufferTest = testing::FrameTest;

TEST_F(GrowBufferTest, GrowsByPowersOfTwoAndKeepsTheBufferWhenEmpty) {
    GrowBuffer b{"particles", gpu::BufferUsage::vertex};
    EXPECT_FALSE(b.slice());
    struct Step {
        std::size_t bytes;
        std::uint64_t capacity;
        bool bound;
    };
    // The last capacity is kept whenever it is enough, so 64 bytes after 100 stay in 128. The
    // closing 128 shows that an exact fit does not grow, and that a buffer left without a slice by
    // an empty write can be bound again.
    const Step steps[] = {{36, 64, true}, {100, 128, true}, {64, 128, true}, {0, 128, false}, {128, 128, true}};
    const gpu::Buffer* last = nullptr;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.bytes);
        const std::vector<std::uint8_t> bytes(s.bytes, 7);
        // A true result from write is an error, so success reads as false here.
        ASSERT_FALSE(b.write(device(), r().gpu.queue, bytes));
        EXPECT_EQ(b.capacity, s.capacity);
        ASSERT_TRUE(b.buffer);
        EXPECT_EQ(b.buffer->size(), s.capacity);
        EXPECT_EQ(b.used, s.bytes);
        const auto slice = b.slice();
        EXPECT_EQ(bool(slice), s.bound);
        if (slice) {
            EXPECT_EQ(slice->offset, 0u);
            EXPECT_EQ(slice->size, s.bytes);
        }
        last = &*b.buffer;
    }
    EXPECT_NE(last, nullptr);
}

TEST_F(GrowBufferTest, InstanceSlicesAreSixtyFourBytesAnInstance) {
    const GrowBuffer::Slice s = r().instances.slice(3, 10);
    EXPECT_EQ(s.buffer, &r().instances.buffer);
    // First instance 3 times 64 bytes gives 192, and the 7 instances up to but excluding 10 give
    // 448.
    EXPECT_EQ(s.offset, 192u);
    EXPECT_EQ(s.size, 448u);
    // A range whose end lies before its start comes out empty instead of wrapping round to a huge
    // unsigned size.
    EXPECT_EQ(r().instances.slice(5, 2).size, 0u);
}

}  // namespace
}  // namespace korvale
