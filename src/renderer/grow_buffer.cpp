// Buffers rewritten every frame that only grow, and the slices the passes bind.
#include "renderer/renderer.h"

#include <algorithm>


namespace korvale {

Status GrowBuffer::write(gpu::Device& device, gpu::Queue& queue, std::span<const std::uint8_t> bytes) {
    // Set before the early return, so an empty write makes slice() give none while the buffer
    // stays allocated for later writes.
    used = bytes.size();
    if (bytes.empty()) return {};
    if (!buffer || capacity < bytes.size()) {
        const std::uint64_t size = std::max<std::uint64_t>(renderer::grown_capacity(bytes.size()), 4);
        auto made = device.create_buffer({.label = label, .size = size, .usage = usage | gpu::BufferUsage::copy_dst});
        if (!made) {
            // Any older buffer is kept but lacks these bytes, so slice() must not offer it.
            used = 0;
            return Error{label + ": " + made.error()};
        }
        buffer = std::move(*made);
        capacity = size;
    }
    return queue.write_buffer(*buffer, 0, bytes);
}

std::optional<GrowBuffer::Slice> GrowBuffer::slice() const {
    if (!buffer || used == 0) return std::nullopt;
    return Slice{.buffer = &*buffer, .offset = 0, .size = used};
}

GrowBuffer::Slice InstanceBuffer::slice(std::uint64_t first, std::uint64_t end) const {
    // A reversed range becomes empty instead of wrapping round: 5 to 3 gives offset 320 and size
    // 0, while 2 to 5 gives offset 128 and size 192.
    if (end < first) end = first;
    return {.buffer = &buffer, .offset = first * 64, .size = (end - first) * 64};
}

}  // namespace korvale
