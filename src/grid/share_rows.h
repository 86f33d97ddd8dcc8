#pragma once
// Work shared out over the cores for building a map's ground and what is made from it.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

namespace korvale::grid {

// Calls work(first, last) on chunks of `per_chunk` rows that cover [0, count) once each, on the
// calling thread and up to `workers` - 1 more (0: one per hardware thread); the chunks must write
// apart. Each thread takes the next chunk as it is free, so a thread the busy machine holds back
// costs only its own chunk, and a thread the system refuses leaves the work to the others.
template <class Work>
void share_rows(std::uint64_t count, std::uint64_t per_chunk, std::uint32_t workers, const Work& work) {
    if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
    const std::uint64_t chunks = (count + per_chunk - 1) / per_chunk;
    std::atomic<std::uint64_t> next{0};
    const auto take_chunks = [&] {
        for (std::uint64_t chunk = next++; chunk < chunks; chunk = next++)
            work(chunk * per_chunk, std::min(count, (chunk + 1) * per_chunk));
    };
    std::vector<std::jthread> threads;
    const std::uint64_t helpers =
        std::min<std::uint64_t>(workers, chunks) - std::min<std::uint64_t>(chunks, 1);
    threads.reserve(helpers);
    for (std::uint64_t i = 0; i < helpers; ++i) {
        try {
            threads.emplace_back(take_chunks);
        } catch (const std::system_error&) {
            break;
        }
    }
    take_chunks();
}  // the threads join as they go out of scope

}  // namespace korvale::grid
