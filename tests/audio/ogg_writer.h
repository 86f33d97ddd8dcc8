#pragma once
// Encodes samples as an Ogg Vorbis file in memory, for the decoder tests.

#include <cstdint>
#include <vector>

namespace korvale::audio::testing {

// `samples` interleaved by channel, in -1..1.
std::vector<std::uint8_t> ogg_bytes(const std::vector<float>& samples, int channels, long rate);

}  // namespace korvale::audio::testing
