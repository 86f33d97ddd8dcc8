#pragma once
// An output device for tests: it fails a given number of attempts, then opens streams whose buffers the
// test pulls by hand with `pull`, as the library's stream thread would.

#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/audio_out/audio_out.h"

namespace korvale::audio::testing {

struct FakeDevice {
    std::mutex mutex;
    int failures_left = 0;  // attempts that fail before a stream opens; negative: fail forever
    audio_out::OutputConfig config;
    int attempts = 0;
    bool stream_open = false;
    bool stream_failed = false;  // makes the open stream report failure
    audio_out::StreamDesc desc;  // of the open stream

    // Mixes one buffer of `frames` frames through the open stream; empty when none is open.
    std::vector<float> pull(std::size_t frames) {
        std::lock_guard lock(mutex);
        if (!stream_open) return {};
        std::vector<float> out(frames * static_cast<std::size_t>(desc.channels));
        if (desc.format == audio_out::SampleFormat::i16) {
            std::vector<std::int16_t> s(out.size());
            desc.fill_i16(s);
            for (std::size_t i = 0; i < s.size(); ++i) out[i] = s[i] / 32767.0f;
        } else {
            desc.fill_f32(out);
        }
        return out;
    }
};

class FakeOutput final : public audio_out::Output {
public:
    explicit FakeOutput(std::shared_ptr<FakeDevice> device) : device_(std::move(device)) {}

    Result<audio_out::OutputConfig> default_config() override {
        std::lock_guard lock(device_->mutex);
        ++device_->attempts;
        if (device_->failures_left != 0) {
            if (device_->failures_left > 0) --device_->failures_left;
            return Error{"there is no sound device"};
        }
        return device_->config;
    }

    Result<std::unique_ptr<audio_out::OutputStream>> open_stream(audio_out::StreamDesc desc) override {
        std::lock_guard lock(device_->mutex);
        device_->desc = std::move(desc);
        device_->stream_open = true;
        device_->stream_failed = false;
        return std::unique_ptr<audio_out::OutputStream>(std::make_unique<Stream>(device_));
    }

private:
    class Stream final : public audio_out::OutputStream {
    public:
        explicit Stream(std::shared_ptr<FakeDevice> d) : device_(std::move(d)) {}
        ~Stream() override {
            std::lock_guard lock(device_->mutex);
            device_->stream_open = false;
        }
        Status start() override { return {}; }
        bool has_failed() const override {
            std::lock_guard lock(device_->mutex);
            return device_->stream_failed;
        }

    private:
        std::shared_ptr<FakeDevice> device_;
    };

    std::shared_ptr<FakeDevice> device_;
};

}  // namespace korvale::audio::testing
