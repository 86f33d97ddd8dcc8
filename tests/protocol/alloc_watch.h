#pragma once
// The most memory held at once while a watch is on, so that decoding tests can show that hostile counts
// never make a reader hold much more than the payload could describe. alloc_watch.cpp replaces the
// global new and delete of the test program that links it.

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace korvale::alloc_watch {

void start();
// Stops the watch and answers the most bytes held at once since start().
std::size_t stop();
// What a decoder may hold for a payload: a multiple of its size (an empty item slot is one byte on
// the wire and a whole optional stack in memory), plus a little.
std::size_t allowed_for(std::size_t payload_size);
// Takes `bytes` through the replaced new and frees them, to show that the watch sees allocations. It is a
// call into this file because a compiler may leave out a new-expression whose block is never used.
void probe(std::size_t bytes);
// Variants of `seed`: bytes changed, cut, inserted, or a u32 set to a large count, drawn from `rng`.
std::vector<std::uint8_t> mutate(const std::vector<std::uint8_t>& seed, std::mt19937& rng);

}  // namespace korvale::alloc_watch
