#include "audio/device_thread.h"

#include <fmt/format.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>

namespace korvale::audio {

struct DeviceLink::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    bool gone = false;  // the link was dropped: end the thread

    // Waits up to `period`; true when the link is gone.
    bool wait_gone(std::chrono::milliseconds period) {
        std::unique_lock lock(mutex);
        return wake.wait_for(lock, period, [this] { return gone; });
    }
};

namespace {

struct Attempt {
    std::unique_ptr<audio_out::OutputStream> stream;
    std::optional<Error> failure;
};

Attempt open_default_stream(audio_out::Output& output, const std::shared_ptr<Mixer>& mixer) {
    Result<audio_out::OutputConfig> config = output.default_config();
    if (!config) return {nullptr, config.take_error()};

    audio_out::StreamDesc desc;
    desc.channels = std::max(config->channels, 1);
    desc.sample_rate = config->sample_rate;
    desc.format = config->format == audio_out::SampleFormat::i16 ? audio_out::SampleFormat::i16
                                                                 : audio_out::SampleFormat::f32;
    MixContext ctx{.channels = desc.channels, .sample_rate = desc.sample_rate, .scratch = {}};
    if (desc.format == audio_out::SampleFormat::i16) {
        desc.fill_i16 = [mixer, ctx](std::span<std::int16_t> out) mutable { mixer->fill_i16(ctx, out); };
    } else {
        desc.fill_f32 = [mixer, ctx](std::span<float> out) mutable { mixer->fill_f32(ctx, out); };
    }

    Result<std::unique_ptr<audio_out::OutputStream>> stream = output.open_stream(std::move(desc));
    if (!stream) return {nullptr, stream.take_error()};
    Attempt attempt{std::move(stream.value()), std::nullopt};
    if (Status started = attempt.stream->start(); started.failed()) {
        attempt.stream.reset();
        attempt.failure = std::move(*started);
    }
    return attempt;
}

void audio_thread_run(std::shared_ptr<Mixer> mixer, std::shared_ptr<DeviceLink::Shared> link,
                      std::unique_ptr<audio_out::Output> output, std::chrono::milliseconds retry_period) {
    bool reported = false;
    for (;;) {
        Attempt attempt = open_default_stream(*output, mixer);
        if (attempt.failure && !reported) {
            reported = true;
            fmt::print(stderr, "sound: {} (trying again now and then)\n", attempt.failure->text);
        }
        for (;;) {
            if (link->wait_gone(retry_period)) return;  // the stream closes on the way out
            if (attempt.failure || attempt.stream->has_failed()) break;
        }
    }
}

}  // namespace

DeviceLink::DeviceLink(std::shared_ptr<Mixer> mixer, std::unique_ptr<audio_out::Output> output,
                       std::chrono::milliseconds retry_period)
    : shared_(std::make_shared<Shared>()),
      thread_(audio_thread_run, std::move(mixer), shared_, std::move(output), retry_period) {}

DeviceLink::~DeviceLink() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->gone = true;
    }
    shared_->wake.notify_all();
    thread_.join();
}

}  // namespace korvale::audio
