// The sound system with the real SDL output: a sound played end to end through SDL's file-writing
// driver, and a game without any usable output going on.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "audio/audio.h"
#include "platform/audio_out/audio_out.h"
#include "test_sounds.h"

namespace korvale::audio {
namespace {

using namespace testing;

std::int16_t ramp(std::size_t i) {
    return static_cast<std::int16_t>((static_cast<int>(i % 200) - 100) * 150 + 7);
}

TEST(SdlAudio, PlaysASoundEndToEnd) {
    TempDir dir;
    const std::filesystem::path raw = dir.path() / "out.raw";
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
    ::setenv("SDL_DISKAUDIODELAY", "5", 1);

    constexpr std::size_t frames = 4800;  // 0.1 s at the device's 48 kHz
    std::vector<std::int16_t> samples;
    for (std::size_t i = 0; i < frames; ++i) samples.push_back(ramp(i));
    write_file(dir.path() / "blip_1.wav", wav_bytes(samples));
    const ContentEntry entries[] = {{dir.path() / "blip_1.wav", "blip_1", ContentKind::Sound}};
    {
        Audio audio;  // SDL's output
        audio.register_sounds(entries);
        audio.mixer().set_volume(1);
        ASSERT_TRUE(audio.play("blip", {.volume = 0.5f}, false, false).played);
        // Wait until the voice has played out and been removed, then a little more.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!audio.mixer().lock()->voices.empty() && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(audio.mixer().lock()->voices.empty());
    }

    std::ifstream f(raw, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    // Buffers mixed before the voice arrived are silent; the sound starts at the first sample that is not.
    std::size_t start = 0;
    while (start < out.size() && out[start] == 0.0f) ++start;
    ASSERT_LE(start + 2 * frames + 2, out.size());
    EXPECT_EQ(start % 2, 0u);
    for (std::size_t i = 0; i < frames; ++i) {
        const float want = std::tanh(ramp(i) / 32768.0f * 0.5f);
        ASSERT_NEAR(out[start + 2 * i], want, 1e-6) << i;
        ASSERT_NEAR(out[start + 2 * i + 1], want, 1e-6) << i;
    }
    EXPECT_EQ(out[start + 2 * frames], 0.0f);
    EXPECT_EQ(out[start + 2 * frames + 1], 0.0f);
}

TEST(SdlAudio, WithoutAnyOutputTheGameGoesOn) {
    TempDir dir;
    ::setenv("SDL_AUDIODRIVER", "korvale_none", 1);
    write_file(dir.path() / "blip.wav", wav_bytes({100, 200, 300}));
    const ContentEntry entries[] = {{dir.path() / "blip.wav", "blip", ContentKind::Sound}};

    ::testing::internal::CaptureStderr();
    {
        Audio audio(audio_out::make_sdl_output(), std::chrono::milliseconds(10));
        audio.register_sounds(entries);
        for (int i = 0; i < 60; ++i) {
            EXPECT_TRUE(audio.play("blip", {.volume = 1}, false, false).played);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));  // several retries pass meanwhile
        }
        EXPECT_EQ(audio.mixer().lock()->voices.size(), max_voices);  // they wait for a device
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "sound: Audio target 'korvale_none' not available (trying again now and then)\n");
}

}  // namespace
}  // namespace korvale::audio
