#pragma once
// One decoded sound file. It never changes once made and is shared (std::shared_ptr<const Sound>)
// between the sound cache and every voice that plays it.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvale::audio {

struct Sound {
    std::vector<std::int16_t> samples;  // interleaved by channel, frame after frame
    std::uint16_t channels = 1;         // at least 1
    std::uint32_t sample_rate = 0;      // frames per second

    std::size_t frames() const { return samples.size() / (channels > 0 ? channels : 1); }
};

}  // namespace korvale::audio
