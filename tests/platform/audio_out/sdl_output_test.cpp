// The SDL output on SDL's file-writing driver: what the callback writes arrives in the file.

#include "platform/audio_out/audio_out.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace korvale::audio_out {
namespace {

std::filesystem::path scratch_file(const char* name) {
    return std::filesystem::temp_directory_path() /
           (std::string("korvale_") + std::to_string(::getpid()) + "_" + name);
}

std::vector<char> read_bytes(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

TEST(SdlOutput, DiskDriverReceivesTheStreamsSamples) {
    struct Case {
        SampleFormat format;
        std::size_t sample_bytes;
    };
    for (const Case c : {Case{SampleFormat::f32, 4}, Case{SampleFormat::i16, 2}}) {
        SCOPED_TRACE(static_cast<int>(c.format));
        const std::filesystem::path file = scratch_file("disk.raw");
        ::setenv("SDL_AUDIODRIVER", "disk", 1);
        ::setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
        ::setenv("SDL_DISKAUDIODELAY", "5", 1);

        std::unique_ptr<Output> output = make_sdl_output();
        const Result<OutputConfig> config = output->default_config();
        ASSERT_TRUE(config.ok()) << config.error();
        EXPECT_EQ(config->channels, 2);
        EXPECT_EQ(config->sample_rate, 48000u);

        // Every sample is its index in the stream (plus one, so never 0), so the file shows order and
        // completeness. SDL writes silence while the device is paused before `start`; that is skipped.
        std::size_t written = 0;
        StreamDesc desc{
            .channels = 2, .sample_rate = 48000, .format = c.format, .fill_f32 = {}, .fill_i16 = {}};
        desc.fill_f32 = [&written](std::span<float> out) {
            for (float& s : out) s = static_cast<float>(written++ % 1000 + 1) / 1000.0f;
        };
        desc.fill_i16 = [&written](std::span<std::int16_t> out) {
            for (std::int16_t& s : out) s = static_cast<std::int16_t>(written++ % 1000 + 1);
        };
        Result<std::unique_ptr<OutputStream>> stream = output->open_stream(std::move(desc));
        ASSERT_TRUE(stream.ok()) << stream.error();
        ASSERT_FALSE(stream.value()->start());
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::error_code ec;
        while ((std::filesystem::file_size(file, ec) < 200000 || ec) &&
               std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_FALSE(stream.value()->has_failed());
        stream.value().reset();
        output.reset();

        const std::vector<char> bytes = read_bytes(file);
        std::filesystem::remove(file);
        const std::size_t count = bytes.size() / c.sample_bytes;
        auto sample = [&](std::size_t i) -> float {
            if (c.format == SampleFormat::f32) {
                float s;
                std::memcpy(&s, bytes.data() + 4 * i, 4);
                return s * 1000.0f;
            }
            std::int16_t s;
            std::memcpy(&s, bytes.data() + 2 * i, 2);
            return s;
        };
        std::size_t start = 0;
        while (start < count && sample(start) == 0.0f) ++start;
        ASSERT_GE(count, start + 5000);
        for (std::size_t i = 0; i < 5000; ++i) {
            ASSERT_NEAR(sample(start + i), static_cast<float>(i % 1000 + 1), 1e-3) << i;
        }
    }
}

TEST(SdlOutput, NoUsableDriverIsAnError) {
    ::setenv("SDL_AUDIODRIVER", "korvale_none", 1);
    std::unique_ptr<Output> output = make_sdl_output();
    const Result<OutputConfig> config = output->default_config();
    ASSERT_FALSE(config.ok());
    EXPECT_EQ(config.error(), "Audio target 'korvale_none' not available");
    const Result<std::unique_ptr<OutputStream>> stream = output->open_stream(StreamDesc{});
    ASSERT_FALSE(stream.ok());
    EXPECT_EQ(stream.error(), "there is no sound device");
}

}  // namespace
}  // namespace korvale::audio_out
