#pragma once
// The mixer: the state the audio output stream plays.
//
// One `Mixer` per program, shared (std::shared_ptr) between the main thread, which adds, steers and
// stops voices and sets the volume and the world level target, and the audio library's stream thread,
// which calls `fill_f32`/`fill_i16` for every output buffer. One lock guards all of it: the stream thread
// holds it for a whole buffer, so each buffer is mixed from one consistent state; the main thread holds it
// (through `Mixer::lock`) only for short changes.
//
// Mixing rules, per output frame and per voice: linear interpolation between neighbouring frames of the
// sound (the only resampling), a one-pole smoother with a 20 ms time constant moving each gain towards its
// target, a one-pole low-pass for muffling, the world level for voices that follow it, the master gain,
// and finally tanh over the whole buffer as a soft limiter. A voice that reaches its end stops at once and
// is removed in that buffer; a voice stopped by its caller fades with the smoother and is removed once both
// gains are at most 0.002.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "audio/sound.h"

namespace korvale::audio {

// One playing sound.
struct Voice {
    std::uint64_t id = 0;                // from Audio::play; callers find a voice by it
    double position = 0;                 // read position in frames of the sound, with a fraction
    double rate = 1;                     // playback speed factor, 0.05..8
    std::array<float, 2> gain{};         // current left and right gains
    std::array<float, 2> target_gain{};  // what `gain` moves towards
    std::array<float, 2> filter{};       // state of the left and right low-pass filters
    std::shared_ptr<const Sound> sound;  // never null
    float muffle = 0;                    // low-pass amount, 0 (none) to 1 (strongest); clamped
    bool looping = false;                // starts again at frame 0 at the end
    bool follows_level = false;          // scaled by the world level (world sounds), else by 1
    bool stopping = false;               // ended or fading out; removed once quiet
};

// What a stream's callback mixes for: its channel count and rate, plus the f32 scratch buffer that a
// 16-bit stream mixes into (kept between calls so it is allocated only when it grows).
struct MixContext {
    int channels = 2;
    std::uint32_t sample_rate = 48000;
    std::vector<float> scratch;
};

class Mixer {
public:
    // Everything the lock guards.
    struct State {
        std::vector<Voice> voices;
        float master_gain = 1;   // the user's volume squared
        float level = 0;         // the world level that world sounds follow
        float target_level = 0;  // what `level` moves towards: 1 while a game is played, else 0
    };

    // The locked state; the lock is held while this lives. Keep it short on the main thread.
    class Locked {
    public:
        State* operator->() { return state_; }
        State& operator*() { return *state_; }

    private:
        friend class Mixer;
        Locked(std::mutex& m, State& s) : lock_(m), state_(&s) {}
        std::unique_lock<std::mutex> lock_;
        State* state_;
    };

    Locked lock() { return Locked(mutex_, state_); }

    // Sets `master_gain` to the volume clamped to 0..1 and squared. A volume that is not a number
    // is ignored (the gain stays as it was), so it can never reach the mix.
    void set_volume(float volume);

    // Fills the whole of `out` (interleaved by the context's channel count). Takes the lock for the
    // whole buffer; call it without holding the lock.
    void mix(const MixContext& ctx, std::span<float> out);

    // The data callbacks of a 32-bit float and a 16-bit stream.
    void fill_f32(MixContext& ctx, std::span<float> out) { mix(ctx, out); }
    void fill_i16(MixContext& ctx, std::span<std::int16_t> out);

private:
    std::mutex mutex_;
    State state_;
};

}  // namespace korvale::audio
