#include "tests/protocol/alloc_watch.h"

#include <cstdlib>
#include <new>

// Every form of new and delete but the aligned ones (which keep their own pair) is replaced for the
// whole test program: each block is malloc'd with a header holding its size.
namespace {
thread_local bool alloc_watching = false;
thread_local std::size_t alloc_live = 0;
thread_local std::size_t alloc_peak = 0;
constexpr std::size_t alloc_header = 16;  // keeps the block aligned for any fundamental type
}  // namespace

// Never inlined: inlined into the vector code below, the header arithmetic trips the compiler's
// array-bounds check, which cannot see that the block came from this new.
[[gnu::noinline]] void* operator new(std::size_t size) {
    auto* block = static_cast<unsigned char*>(std::malloc(size + alloc_header));
    if (block == nullptr) std::abort();
    *reinterpret_cast<std::size_t*>(block) = size;
    if (alloc_watching) {
        alloc_live += size;
        if (alloc_live > alloc_peak) alloc_peak = alloc_live;
    }
    return block + alloc_header;
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return ::operator new(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return ::operator new(size); }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // new above is malloc: free is its match
[[gnu::noinline]] void operator delete(void* p) noexcept {
    if (p == nullptr) return;
    unsigned char* block = static_cast<unsigned char*>(p) - alloc_header;
    const std::size_t size = *reinterpret_cast<std::size_t*>(block);
    if (alloc_watching) alloc_live = alloc_live >= size ? alloc_live - size : 0;
    std::free(block);
}
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
#pragma GCC diagnostic pop

namespace korvale::alloc_watch {

void start() {
    alloc_live = 0;
    alloc_peak = 0;
    alloc_watching = true;
}

std::size_t stop() {
    alloc_watching = false;
    return alloc_peak;
}

std::size_t allowed_for(std::size_t payload_size) { return 128 * payload_size + 16384; }

void probe(std::size_t bytes) { ::operator delete(::operator new(bytes)); }

std::vector<std::uint8_t> mutate(const std::vector<std::uint8_t>& seed, std::mt19937& rng) {
    std::vector<std::uint8_t> b = seed;
    auto below = [&](std::size_t n) { return n == 0 ? std::size_t{0} : std::size_t(rng() % n); };
    switch (rng() % 5) {
        case 0:
            for (int i = 0, n = 1 + int(rng() % 4); i < n && !b.empty(); ++i)
                b[below(b.size())] = std::uint8_t(rng());
            break;
        case 1:
            b.resize(below(b.size() + 1));
            break;
        case 2:
            b.insert(b.begin() + std::ptrdiff_t(below(b.size() + 1)), std::uint8_t(rng()));
            break;
        case 3:
            if (b.size() >= 4) {
                const std::size_t at = below(b.size() - 3);
                const std::uint32_t count = rng() % 2 ? 0xFFFFFFFFu : std::uint32_t(b.size() - at - 4);
                for (int k = 0; k < 4; ++k) b[at + k] = std::uint8_t(count >> (8 * k));
            }
            break;
        default:
            b.resize(below(64));
            for (std::uint8_t& byte : b) byte = std::uint8_t(rng());
            if (!b.empty() && !seed.empty()) b[0] = seed[0];
            break;
    }
    return b;
}

}  // namespace korvale::alloc_watch
