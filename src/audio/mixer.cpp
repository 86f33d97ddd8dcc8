#include "audio/mixer.h"

#include <algorithm>
#include <cmath>

namespace korvale::audio {
namespace {

constexpr float quiet_gain = 0.002f;  // a stopping voice at or below this on both sides is removed

// clamp to 0..1 that also turns a NaN into 0
float unit(float x) {
    return x > 0 ? (x < 1 ? x : 1.0f) : 0.0f;
}

float finite_or_zero(float x) {
    return std::isfinite(x) ? x : 0.0f;
}

void silence(Voice& v) {
    v.stopping = true;
    v.gain = {0, 0};
    v.target_gain = {0, 0};
}

}  // namespace

void Mixer::set_volume(float volume) {
    if (std::isnan(volume)) return;
    std::lock_guard guard(mutex_);
    const float v = std::clamp(volume, 0.0f, 1.0f);
    state_.master_gain = v * v;
}

namespace {

// What every voice of one mix shares: the buffer, its layout and rate, the gain smoothing and the
// level's ramp over the buffer.
struct MixTarget {
    float* out = nullptr;
    std::size_t frames = 0;
    std::size_t channels = 1;
    double rate = 1;
    float smooth = 0;        // the share of the way to a target gain each frame moves
    float level_start = 0;   // the level at the buffer's first frame
    float level_target = 0;  // the level it moves towards
    float master = 1;
};

// Adds one voice into the buffer, resampled linearly, its gains eased to their targets and its sound
// through the one-pole muffle; a voice that runs past its end is silenced (removed by the caller).
void mix_voice(Voice& voice, const MixTarget& target) {
    const Sound& sound = *voice.sound;
    const std::size_t ch = std::max<std::size_t>(sound.channels, 1);
    const std::size_t len = sound.samples.size() / ch;
    const double flen = static_cast<double>(len);
    const std::size_t right_ch = std::min<std::size_t>(1, ch - 1);  // a mono sound feeds both sides
    const std::int16_t* const x = sound.samples.data();
    const float m = 1.0f - 0.85f * unit(voice.muffle);
    const double step = static_cast<double>(sound.sample_rate) * voice.rate / target.rate;
    const float smooth = target.smooth;
    float* const o = target.out;

    // Values that are not finite would turn the whole buffer into noise: such gains count as 0.
    for (int side = 0; side < 2; ++side) {
        voice.gain[side] = finite_or_zero(voice.gain[side]);
        voice.target_gain[side] = finite_or_zero(voice.target_gain[side]);
        voice.filter[side] = finite_or_zero(voice.filter[side]);
    }
    float gl = voice.gain[0], gr = voice.gain[1];
    const float tl = voice.target_gain[0], tr = voice.target_gain[1];
    float fl = voice.filter[0], fr = voice.filter[1];
    double pos = voice.position;
    float t = target.level_start;
    bool ended = false;

    for (std::size_t i = 0; i < target.frames; ++i) {
        if (!(pos < flen)) {  // at or past the end; a position that is not a number ends it too
            ended = true;
            break;
        }
        const std::size_t v = pos > 0 ? static_cast<std::size_t>(pos) : 0;
        std::size_t w = v + 1;
        if (w >= len) w = voice.looping ? 0 : v;
        const float f = static_cast<float>(pos - static_cast<double>(v));

        const float xv0 = x[v * ch], xw0 = x[w * ch];
        const float xv1 = x[v * ch + right_ch], xw1 = x[w * ch + right_ch];
        const float s0 = ((xw0 - xv0) * f + xv0) / 32768.0f;
        const float s1 = ((xw1 - xv1) * f + xv1) / 32768.0f;

        gl += (tl - gl) * smooth;
        gr += (tr - gr) * smooth;
        fl += (s0 - fl) * m;
        fr += (s1 - fr) * m;
        t += (target.level_target - t) * smooth;
        const float g = (voice.follows_level ? t : 1.0f) * target.master;

        if (target.channels == 1) {
            o[i] += (fl * gl * g + fr * gr * g) * 0.5f;
        } else {
            o[i * target.channels] += fl * gl * g;
            o[i * target.channels + 1] += fr * gr * g;
        }

        pos += step;
        if (voice.looping && pos >= flen) pos = std::fmod(pos, flen);
    }
    voice.position = pos;
    voice.filter = {fl, fr};
    voice.gain = {gl, gr};
    if (ended) silence(voice);
}

}  // namespace

void Mixer::mix(const MixContext& ctx, std::span<float> out) {
    std::lock_guard guard(mutex_);
    std::fill(out.begin(), out.end(), 0.0f);

    MixTarget target;
    target.out = out.data();
    target.channels = static_cast<std::size_t>(std::max(ctx.channels, 1));
    target.rate = std::max<double>(ctx.sample_rate, 1);
    const float k = std::exp(-1.0f / (static_cast<float>(target.rate) * 0.02f));
    target.smooth = 1.0f - k;
    target.frames = out.size() / target.channels;
    target.level_start = state_.level;
    target.level_target = finite_or_zero(state_.target_level);
    target.master = state_.master_gain;

    for (Voice& voice : state_.voices) mix_voice(voice, target);

    state_.level = target.level_start +
                   (target.level_target - target.level_start) * (1.0f - std::pow(k, static_cast<float>(target.frames)));

    std::erase_if(state_.voices,
                  [](const Voice& v) { return v.stopping && std::max(v.gain[0], v.gain[1]) <= quiet_gain; });

    for (float& s : out) s = std::tanh(s);
}

void Mixer::fill_i16(MixContext& ctx, std::span<std::int16_t> out) {
    ctx.scratch.resize(out.size(), 0.0f);
    mix(ctx, ctx.scratch);
    const std::size_t n = std::min(out.size(), ctx.scratch.size());
    for (std::size_t i = 0; i < n; ++i) {
        const float x = std::clamp(ctx.scratch[i] * 32767.0f, -32768.0f, 32767.0f);
        out[i] = static_cast<std::int16_t>(std::trunc(x));
    }
}

}  // namespace korvale::audio
