#pragma once
// The audio device thread: keeps an output stream open on the default output device.
//
// It opens a stream with the device's own channel count and rate (16-bit when the device prefers 16-bit,
// 32-bit float otherwise) whose callback is the mixer. When there is no device or opening fails, it prints
// "sound: {text} (trying again now and then)" once in its life and tries again every retry period
// (2 s in the game). A stream that the library stops later is closed and opened again within one period.
// While no stream runs, the mixer is not called: voices wait where they are.
//
// `DeviceLink` is the thread's lifetime: the thread runs until the link is destroyed, which wakes it,
// lets it close its stream, and waits for it to end, so the thread never outlives what it uses.

#include <chrono>
#include <memory>
#include <thread>

#include "audio/mixer.h"
#include "platform/audio_out/audio_out.h"

namespace korvale::audio {

class DeviceLink {
public:
    DeviceLink(std::shared_ptr<Mixer> mixer, std::unique_ptr<audio_out::Output> output,
               std::chrono::milliseconds retry_period);
    ~DeviceLink();
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;

    struct Shared;  // the thread's side of the link

private:
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace korvale::audio
