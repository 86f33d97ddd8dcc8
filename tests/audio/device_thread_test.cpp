/*
 * Checks the thread that opens an output stream and keeps it running, against a fake device with a
 * set number of failures. A Rig registers one constant tone; playing it starts the attempts, and
 * the test then waits with eventually and pulls buffers by hand. The device is shared with that
 * thread, so once a sound has been played its state is read and written under its mutex.
 */
#include "audio/device_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include "audio/audio.h"
#include "fake_output.h"
#include "test_sounds.h"

namespace korvale::audio {
namespace {

using namespace testing;

// Waits for a condition that another thread brings about; gives up after a generous bound.
bool eventually(const std::function<bool()>& done) {
    // The condition is tested at least once, and a timeout returns false so that the caller's
    // ASSERT fails instead of hanging.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Members are destroyed in reverse order, so the Audio goes before the folder and the device it
// uses.
struct Rig {
    std::shared_ptr<FakeDevice> device = std::make_shared<FakeDevice>();
    TempDir dir;
    std::unique_ptr<Audio> audio;

    explicit Rig(int failures, audio_out::SampleFormat format = audio_out::SampleFormat::f32) {
        device->failures_left = failures;
        device->config.format = format;
        const auto path = dir.path() / "tone.wav";
        // 16384 / 32768 = 0.5, the level behind the tanh(0.5) that the tests expect in both
        // channels.
        write_file(path, wav_bytes(std::vector<std::int16_t>(48000, 16384)));
        audio = std::make_unique<Audio>(std::make_unique<FakeOutput>(device), std::chrono::milliseconds(5));
        const ContentEntry entries[] = {{path, "tone", ContentKind::Sound}};
        audio->register_sounds(entries);
    }
    bool open() {
        std::lock_guard lock(device->mutex);
        return device->stream_open;
    }
    int attempts() {
        std::lock_guard lock(device->mutex);
        return device->attempts;
    }
};

TEST(DeviceThread, StartsWithTheFirstSoundAndRetriesUntilADeviceComes) {
    ::testing::internal::CaptureStderr();
    Rig rig(3);
    EXPECT_EQ(rig.attempts(), 0);  // nothing opens before a sound plays
    ASSERT_TRUE(rig.audio->play("tone", {.volume = 1}, false, false).played);
    ASSERT_TRUE(eventually([&] { return rig.open(); }));
    // Three failures and the success make 4, yet the message is printed once.
    EXPECT_EQ(rig.attempts(), 4);
    // The voice waited where it was and plays from its start once the stream runs.
    const std::vector<float> out = rig.device->pull(480);
    ASSERT_EQ(out.size(), 960u);
    EXPECT_NEAR(out[0], std::tanh(0.5f), 1e-6);
    EXPECT_NEAR(out[959], std::tanh(0.5f), 1e-6);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "sound: there is no sound device (trying again now and then)\n");
}

TEST(DeviceThread, ReopensAFailedStreamQuietly) {
    ::testing::internal::CaptureStderr();
    Rig rig(0);
    ASSERT_TRUE(rig.audio->play("tone", {.volume = 1}, true, false).played);
    ASSERT_TRUE(eventually([&] { return rig.open(); }));
    {
        // Scoped, because attempts() and open() take the same mutex, which is not recursive.
        std::lock_guard lock(rig.device->mutex);
        rig.device->stream_failed = true;
    }
    // open() alone could still see the old stream, so the second attempt must have been counted
    // too.
    ASSERT_TRUE(eventually([&] { return rig.attempts() == 2 && rig.open(); }));
    EXPECT_EQ(rig.audio->mixer().lock()->voices.size(), 1u);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(DeviceThread, StreamFormatFollowsTheDevice) {
    struct Case {
        audio_out::SampleFormat device;
        audio_out::SampleFormat stream;
    };
    const Case cases[] = {
        {audio_out::SampleFormat::f32, audio_out::SampleFormat::f32},
        {audio_out::SampleFormat::i16, audio_out::SampleFormat::i16},
        {audio_out::SampleFormat::other, audio_out::SampleFormat::f32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.device));
        Rig rig(0, c.device);
        ASSERT_TRUE(rig.audio->play("tone", {.volume = 1}, false, false).played);
        ASSERT_TRUE(eventually([&] { return rig.open(); }));
        {
            std::lock_guard lock(rig.device->mutex);
            EXPECT_EQ(rig.device->desc.format, c.stream);
            EXPECT_EQ(rig.device->desc.channels, 2);
            EXPECT_EQ(rig.device->desc.sample_rate, 48000u);
        }
        // Pulled after the lock above is released, since pull takes it again. The looser tolerance
        // covers rounding to 16 bits, a step of about 0.00003.
        const std::vector<float> out = rig.device->pull(10);
        EXPECT_NEAR(out[0], std::tanh(0.5f), 1e-4);
    }
}

TEST(DeviceThread, EndsWithTheAudio) {
    Rig rig(0);
    ASSERT_TRUE(rig.audio->play("tone", {.volume = 1}, false, false).played);
    ASSERT_TRUE(eventually([&] { return rig.open(); }));
    // The fake stream marks itself closed in its destructor, so the check below shows that the
    // stream is destroyed by the time reset returns.
    rig.audio.reset();
    EXPECT_FALSE(rig.open());  // the stream is closed before the Audio is gone
}

}  // namespace
}  // namespace korvale::audio
