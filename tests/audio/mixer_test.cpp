#include "audio/mixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "test_sounds.h"

namespace korvale::audio {
namespace {

using testing::constant_sound;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// A voice heard at full gain from the first frame.
Voice steady_voice(std::shared_ptr<const Sound> sound) {
    Voice v;
    v.id = 1;
    v.sound = std::move(sound);
    v.gain = {1, 1};
    v.target_gain = {1, 1};
    return v;
}

std::vector<float> mix_once(Mixer& mixer, int channels, std::uint32_t rate, std::size_t frames) {
    const MixContext ctx{.channels = channels, .sample_rate = rate, .scratch = {}};
    std::vector<float> out(frames * static_cast<std::size_t>(channels), 99.0f);
    mixer.mix(ctx, out);
    return out;
}

TEST(Mixer, SetVolumeClampsAndSquares) {
    struct Case {
        float volume;
        float gain;
    };
    const Case cases[] = {{0.5f, 0.25f}, {nan, 0.25f}, {-1, 0}, {2, 1}, {1, 1}, {inf, 1}, {-inf, 0}};
    Mixer mixer;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.volume);
        mixer.set_volume(c.volume);  // NaN leaves the gain of the case before
        EXPECT_FLOAT_EQ(mixer.lock()->master_gain, c.gain);
    }
}

TEST(Mixer, GainSmoothingReachesAboutTwoThirdsIn20ms) {
    Mixer mixer;
    Voice v = steady_voice(constant_sound(16384, 4800));  // s = 0.5
    v.gain = {0, 0};
    mixer.lock()->voices.push_back(v);
    const std::vector<float> out = mix_once(mixer, 2, 48000, 960);
    const float k = std::exp(-1.0f / 960.0f);
    EXPECT_NEAR(k, 0.998959f, 1e-6);
    const float gain_after = 1.0f - std::pow(k, 960.0f);  // about 0.632
    EXPECT_NEAR(std::atanh(out[959 * 2]) / 0.5f, gain_after, 1e-4);
    EXPECT_NEAR(mixer.lock()->voices[0].gain[0], 0.632f, 1e-3);
}

TEST(Mixer, MapsSoundChannelsToOutputChannels) {
    struct Case {
        const char* name;
        std::uint16_t sound_channels;
        int out_channels;
        std::vector<float> frame;  // the first output frame before the limiter
    };
    // Stereo sound: left 8192 (0.25), right -16384 (-0.5). Mono sound: 8192 on both sides.
    const Case cases[] = {
        {"stereo to stereo", 2, 2, {0.25f, -0.5f}},
        {"stereo to mono", 2, 1, {(0.25f - 0.5f) * 0.5f}},
        {"stereo to six", 2, 6, {0.25f, -0.5f, 0, 0, 0, 0}},
        {"mono to stereo", 1, 2, {0.25f, 0.25f}},
        {"mono to mono", 1, 1, {0.25f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto sound = std::make_shared<Sound>();
        sound->channels = c.sound_channels;
        sound->sample_rate = 48000;
        for (int i = 0; i < 100; ++i) {
            sound->samples.push_back(8192);
            if (c.sound_channels == 2) sound->samples.push_back(-16384);
        }
        Mixer mixer;
        mixer.lock()->voices.push_back(steady_voice(sound));
        const std::vector<float> out = mix_once(mixer, c.out_channels, 48000, 10);
        for (std::size_t i = 0; i < c.frame.size(); ++i) EXPECT_FLOAT_EQ(out[i], std::tanh(c.frame[i])) << i;
    }
}

TEST(Mixer, InterpolatesBetweenFrames) {
    auto sound = std::make_shared<Sound>();
    sound->sample_rate = 48000;
    sound->samples = {0, 16384};
    Mixer mixer;
    Voice v = steady_voice(sound);
    v.rate = 0.5;
    mixer.lock()->voices.push_back(v);
    const std::vector<float> out = mix_once(mixer, 1, 48000, 6);
    // positions 0, 0.5, 1, 1.5, then the end; the last frame has no next one and holds its value
    const float want[] = {0, 0.125f, 0.25f, 0.25f, 0, 0};  // x 0.5 for the mono mix of two equal sides
    for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(out[i], std::tanh(want[i] * 2.0f)) << i;
    EXPECT_TRUE(mixer.lock()->voices.empty());
}

TEST(Mixer, VoicesEndOrWrap) {
    struct Case {
        const char* name;
        bool looping;
        bool removed;
    };
    const Case cases[] = {{"one-shot ends at an eighth", false, true}, {"loop wraps", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mixer mixer;
        Voice v = steady_voice(constant_sound(16384, 4800));
        v.rate = 8;
        v.looping = c.looping;
        mixer.lock()->voices.push_back(v);
        const std::vector<float> out = mix_once(mixer, 1, 48000, 1000);
        EXPECT_NE(out[599], 0.0f);  // 4800 frames at rate 8 last 600 output frames
        EXPECT_EQ(out[600] == 0.0f, c.removed);
        auto locked = mixer.lock();
        EXPECT_EQ(locked->voices.empty(), c.removed);
        if (!c.removed) {
            EXPECT_NEAR(locked->voices[0].position, 400 * 8, 1e-6);  // 8000 mod 4800
        }
    }
}

TEST(Mixer, MuffleFiltersTheSamples) {
    struct Case {
        float muffle;
        float first;
    };  // the first frame's filtered value for s = 0.5
    const Case cases[] = {
        {0, 0.5f}, {1, 0.5f * 0.15f}, {5, 0.5f * 0.15f}, {0.5f, 0.5f * 0.575f}, {nan, 0.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.muffle);
        Mixer mixer;
        Voice v = steady_voice(constant_sound(16384, 100));
        v.muffle = c.muffle;
        mixer.lock()->voices.push_back(v);
        const std::vector<float> out = mix_once(mixer, 2, 48000, 1);
        EXPECT_FLOAT_EQ(out[0], std::tanh(c.first));
    }
}

TEST(Mixer, WorldSoundsFollowTheLevel) {
    struct Case {
        const char* name;
        bool follows;
        float quiet_below;
        float loud_above;
    };
    const Case cases[] = {{"world sound fades out", true, 1e-3f, -1},
                          {"interface sound stays", false, 2, 0.46f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mixer mixer;
        {
            auto m = mixer.lock();
            m->level = 1;
            m->target_level = 0;
            Voice v = steady_voice(constant_sound(16384, 48000));
            v.follows_level = c.follows;
            m->voices.push_back(v);
        }
        std::vector<float> out;
        for (int i = 0; i < 10; ++i) out = mix_once(mixer, 2, 48000, 960);
        EXPECT_LT(std::fabs(out.back()), c.quiet_below);
        EXPECT_GT(std::fabs(out.back()), c.loud_above);
        const float k = std::exp(-1.0f / 960.0f);
        EXPECT_NEAR(mixer.lock()->level, std::pow(k, 9600.0f), 1e-5);
    }
}

TEST(Mixer, StoppedVoicesFadeThenGo) {
    Mixer mixer;
    Voice v = steady_voice(constant_sound(16384, 48000));
    v.stopping = true;
    v.target_gain = {0, 0};
    mixer.lock()->voices.push_back(v);
    std::vector<float> out = mix_once(mixer, 2, 48000, 480);
    EXPECT_GT(out[479 * 2], 0.1f);  // still audible after 10 ms
    EXPECT_EQ(mixer.lock()->voices.size(), 1u);
    for (int i = 0; i < 7; ++i) out = mix_once(mixer, 2, 48000, 960);
    EXPECT_TRUE(mixer.lock()->voices.empty());  // 0.002 is reached after about 124 ms
}

TEST(Mixer, ValuesThatAreNotFiniteNeverReachTheOutput) {
    struct Case {
        const char* name;
        float target;
        float gain;
        double rate;
        double position;
    };
    const Case cases[] = {
        {"NaN target gain", nan, 1, 1, 0},
        {"infinite gain", 1, inf, 1, 0},
        {"NaN rate", 1, 1, std::nan(""), 0},
        {"NaN position", 1, 1, 1, std::nan("")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mixer mixer;
        Voice bad = steady_voice(constant_sound(16384, 4800));
        bad.target_gain = {c.target, c.target};
        bad.gain = {c.gain, c.gain};
        bad.rate = c.rate;
        bad.position = c.position;
        mixer.lock()->voices.push_back(bad);
        for (int i = 0; i < 3; ++i) {
            for (float s : mix_once(mixer, 2, 48000, 480)) ASSERT_TRUE(std::isfinite(s));
        }
    }
}

TEST(Mixer, SixteenBitStreamsGetTruncatedSamples) {
    Mixer mixer;
    mixer.lock()->voices.push_back(steady_voice(constant_sound(16384, 100)));
    MixContext ctx{.channels = 2, .sample_rate = 48000, .scratch = {}};
    std::vector<std::int16_t> out(20, 1);
    mixer.fill_i16(ctx, out);
    const auto want = static_cast<std::int16_t>(std::trunc(std::tanh(0.5f) * 32767.0f));
    for (std::int16_t s : out) EXPECT_EQ(s, want);
    EXPECT_EQ(ctx.scratch.size(), 20u);
}

}  // namespace
}  // namespace korvale::audio
