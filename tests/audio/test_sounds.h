#pragma once
// Sound files and sounds made for the audio tests.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "audio/sound.h"
#include "tests/assets/temp_dir.h"

namespace korvale::audio::testing {

inline void put_u16(std::vector<std::uint8_t>& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put_u32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    put_u16(b, v & 0xFFFF);
    put_u16(b, v >> 16);
}
inline void put_tag(std::vector<std::uint8_t>& b, const char* tag) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(tag[i]));
}

// A "fmt " chunk: tag, channels, rate, bits.
inline void put_fmt(std::vector<std::uint8_t>& b, std::uint16_t tag, std::uint16_t channels,
                    std::uint32_t rate, std::uint16_t bits) {
    put_tag(b, "fmt ");
    put_u32(b, 16);
    put_u16(b, tag);
    put_u16(b, channels);
    put_u32(b, rate);
    put_u32(b, rate * channels * bits / 8);
    put_u16(b, static_cast<std::uint16_t>(channels * bits / 8));
    put_u16(b, bits);
}

inline void put_data(std::vector<std::uint8_t>& b, const std::vector<std::int16_t>& samples) {
    put_tag(b, "data");
    put_u32(b, static_cast<std::uint32_t>(samples.size() * 2));
    for (std::int16_t s : samples) put_u16(b, static_cast<std::uint16_t>(s));
}

inline std::vector<std::uint8_t> riff_header() {
    std::vector<std::uint8_t> b;
    put_tag(b, "RIFF");
    put_u32(b, 0);
    put_tag(b, "WAVE");
    return b;
}

// A plain 16-bit WAV file.
inline std::vector<std::uint8_t> wav_bytes(const std::vector<std::int16_t>& samples,
                                           std::uint16_t channels = 1, std::uint32_t rate = 48000) {
    std::vector<std::uint8_t> b = riff_header();
    put_fmt(b, 1, channels, rate, 16);
    put_data(b, samples);
    return b;
}

inline void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A sound holding one value on every sample.
inline std::shared_ptr<const Sound> constant_sound(std::int16_t value, std::size_t frames,
                                                   std::uint16_t channels = 1, std::uint32_t rate = 48000) {
    auto s = std::make_shared<Sound>();
    s->channels = channels;
    s->sample_rate = rate;
    s->samples.assign(frames * channels, value);
    return s;
}

using korvale::testing::TempDir;

}  // namespace korvale::audio::testing
