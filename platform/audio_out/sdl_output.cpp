// The output through SDL2's audio.

#include <SDL.h>

#include <string>

#include "platform/audio_out/audio_out.h"

namespace korvale::audio_out {
namespace {

std::string sdl_error() {
    const char* text = SDL_GetError();
    return (text && *text) ? std::string(text) : std::string("the audio library failed");
}

// Used when the driver cannot tell its default device's configuration (SDL's file-writing and null
// drivers cannot): the configuration most devices run at.
constexpr OutputConfig fallback_config{.channels = 2, .sample_rate = 48000, .format = SampleFormat::f32};

class SdlStream final : public OutputStream {
public:
    explicit SdlStream(StreamDesc desc) : desc_(std::move(desc)) {}

    ~SdlStream() override {
        if (device_ != 0) SDL_CloseAudioDevice(device_);  // waits for a running callback to return
    }

    Status open() {
        SDL_AudioSpec want{};
        want.freq = static_cast<int>(desc_.sample_rate);
        want.format = desc_.format == SampleFormat::i16 ? AUDIO_S16SYS : AUDIO_F32SYS;
        want.channels = static_cast<Uint8>(desc_.channels);
        want.samples = 0;  // the library's default buffer size
        want.callback = &SdlStream::callback;
        want.userdata = this;
        SDL_AudioSpec have{};
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);  // SDL converts to the device's own form
        if (device_ == 0) return Error{sdl_error()};
        return {};
    }

    Status start() override {
        SDL_PauseAudioDevice(device_, 0);
        started_ = true;
        return {};
    }

    bool has_failed() const override {
        return started_ && SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED;
    }

private:
    static void callback(void* user, Uint8* bytes, int len) {
        auto* self = static_cast<SdlStream*>(user);
        const std::size_t n = len > 0 ? static_cast<std::size_t>(len) : 0;
        if (self->desc_.format == SampleFormat::i16) {
            self->desc_.fill_i16(std::span<std::int16_t>(reinterpret_cast<std::int16_t*>(bytes), n / 2));
        } else {
            self->desc_.fill_f32(std::span<float>(reinterpret_cast<float*>(bytes), n / 4));
        }
    }

    StreamDesc desc_;
    SDL_AudioDeviceID device_ = 0;
    bool started_ = false;
};

class SdlOutput final : public Output {
public:
    ~SdlOutput() override {
        if (initialised_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
        SDL_TLSCleanup();  // SDL keeps this thread's error texts until told; the output's thread ends with it
    }

    Result<OutputConfig> default_config() override {
        // Restarting the subsystem makes SDL look at the devices afresh, so a failed or replaced default
        // device is found again. No stream of this output is open at this point.
        if (initialised_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
        initialised_ = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
        if (!initialised_) return Error{sdl_error()};

        SDL_AudioSpec spec{};
        char* name = nullptr;
        if (SDL_GetDefaultAudioInfo(&name, &spec, 0) == 0) {
            SDL_free(name);
            OutputConfig config;
            config.channels = spec.channels > 0 ? spec.channels : fallback_config.channels;
            config.sample_rate =
                spec.freq > 0 ? static_cast<std::uint32_t>(spec.freq) : fallback_config.sample_rate;
            config.format = spec.format == AUDIO_S16SYS   ? SampleFormat::i16
                            : spec.format == AUDIO_F32SYS ? SampleFormat::f32
                                                          : SampleFormat::other;
            return config;
        }
        if (SDL_GetNumAudioDevices(0) > 0) return fallback_config;
        return Error{"there is no sound device"};
    }

    Result<std::unique_ptr<OutputStream>> open_stream(StreamDesc desc) override {
        if (!initialised_) return Error{"there is no sound device"};
        auto stream = std::make_unique<SdlStream>(std::move(desc));
        if (Status s = stream->open(); s.failed()) return std::move(*s);
        return std::unique_ptr<OutputStream>(std::move(stream));
    }

private:
    bool initialised_ = false;
};

}  // namespace

std::unique_ptr<Output> make_sdl_output() {
    return std::make_unique<SdlOutput>();
}

}  // namespace korvale::audio_out
