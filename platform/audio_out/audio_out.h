#pragma once
// Sound output: the system's default output device and one output stream on it.
//
// The engine mixes into buffers of interleaved samples; this layer hands those buffers to the audio
// library. A stream's fill callback runs on the library's own thread, never on the caller's, and must
// fill the whole buffer it is given. A stream that the library stops later (a device unplugged, the
// default device changed) says so through `has_failed`; the owner closes it and opens a new one.
//
// An `Output` and its streams are opened, used and destroyed on one thread (the audio device thread).
//
// `Output` is an interface so that the engine's tests can drive the mixer through a fake device.
// `make_sdl_output` gives the real one.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "base/result.h"

namespace korvale::audio_out {

enum class SampleFormat : std::uint8_t {
    f32,    // 32-bit float
    i16,    // signed 16-bit integer
    other,  // anything else the device prefers (the engine asks for f32 then)
};

// A device's preferred output configuration.
struct OutputConfig {
    int channels = 2;                   // at least 1
    std::uint32_t sample_rate = 48000;  // frames per second
    SampleFormat format = SampleFormat::f32;
};

// What a stream is built with. Exactly the callback of `format` is called; it receives the library's
// buffer (interleaved by channel, its length a multiple of `channels`) and must fill all of it.
struct StreamDesc {
    int channels = 2;
    std::uint32_t sample_rate = 48000;
    SampleFormat format = SampleFormat::f32;  // f32 or i16
    std::function<void(std::span<float>)> fill_f32;
    std::function<void(std::span<std::int16_t>)> fill_i16;
};

// An open output stream. Closing it (destroying it) stops the callbacks: once the destructor returns,
// no callback runs any more.
class OutputStream {
public:
    virtual ~OutputStream() = default;
    virtual Status start() = 0;
    // True once the library has stopped the stream on its own after it was started.
    virtual bool has_failed() const = 0;
};

class Output {
public:
    virtual ~Output() = default;
    // The default output device's configuration; fails with "there is no sound device" when there is
    // none, or with the library's text.
    virtual Result<OutputConfig> default_config() = 0;
    // Opens a stream on the default output device with the library's default buffer size.
    virtual Result<std::unique_ptr<OutputStream>> open_stream(StreamDesc desc) = 0;
};

// The output through SDL's audio. Each `default_config` call (re)starts SDL's audio subsystem so that the
// device chosen is whatever is the default at that moment; SDL's own driver choice applies
// (SDL_AUDIODRIVER selects one, e.g. "disk" or "dummy").
std::unique_ptr<Output> make_sdl_output();

}  // namespace korvale::audio_out
