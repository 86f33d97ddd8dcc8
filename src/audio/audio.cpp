#include "audio/audio.h"

#include <fmt/format.h>
#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "audio/device_thread.h"
#include "audio/load.h"
#include "platform/audio_out/audio_out.h"

namespace korvale::audio {
namespace {

constexpr float audible = 0.002f;  // quieter requests never reach the mixer

// The extension of a file name: the text after its last "."; none when the only "." is the first
// character or the name is "..".
std::string_view extension(std::string_view file_name) {
    const std::size_t dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || file_name == "..") return {};
    return file_name.substr(dot + 1);
}

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

std::string family_name(std::string_view name) {
    const std::size_t cut = name.rfind('_');
    if (cut == std::string_view::npos) return std::string(name);
    const std::string_view take = name.substr(cut + 1);
    const bool numbered =
        !take.empty() && std::all_of(take.begin(), take.end(), [](char c) { return c >= '0' && c <= '9'; });
    return std::string(numbered ? name.substr(0, cut) : name);
}

std::vector<SoundEntry> sound_files(std::span<const ContentEntry> entries) {
    std::vector<SoundEntry> files;
    for (const ContentEntry& e : entries) {
        if (e.kind != ContentKind::Sound) continue;
        const std::string file_name = e.path.filename().string();
        const std::string_view ext = extension(file_name);
        if (equals_ascii_nocase(ext, "wav") || equals_ascii_nocase(ext, "ogg"))
            files.push_back({e.name, e.path});
    }
    return files;
}

Audio::Audio() : Audio(audio_out::make_sdl_output()) {}

Audio::Audio(std::unique_ptr<audio_out::Output> output, std::chrono::milliseconds retry_period)
    : output_(std::move(output)), retry_period_(retry_period), mixer_(std::make_shared<Mixer>()) {
    mixer_->lock()->voices.reserve(max_voices);  // appending a voice under the lock never allocates
}

Audio::~Audio() = default;

void Audio::register_sounds(std::span<const ContentEntry> entries) {
    families_.clear();
    reported_.clear();
    for (const SoundEntry& file : sound_files(entries)) {
        SoundFamily& family = families_[family_name(file.name)];
        family.paths.push_back(file.path);
        family.sounds.emplace_back();
    }
}

Gains Audio::gains_at_listener(const Listener& listener, const SoundCue& cue) {
    if (cue.at_point != 1) return {cue.volume, cue.volume, 0.0f};
    // fmin/fmax pass over a NaN operand, so an unusable range counts as the smallest one.
    const glm::vec3 d = cue.point - listener.position;
    const float dist = glm::length(d);
    const float fraction = std::fmin(dist / std::fmax(cue.range, 0.1f), 1.0f);
    const float g = (1.0f - fraction) * (1.0f - fraction) * cue.volume;
    const float inverse = 1.0f / dist;
    const glm::vec3 dir = (std::isfinite(inverse) && inverse > 0.0f) ? d * inverse : glm::vec3(0.0f);
    const float pan = std::fmin(dist / 3.0f, 1.0f) * 0.75f * glm::dot(listener.right, dir);
    return {(1.0f - std::fmax(pan, 0.0f)) * g, (1.0f + std::fmin(pan, 0.0f)) * g, fraction};
}

PlayResult Audio::play(std::string_view name, const SoundCue& cue, bool looping, bool follows_level) {
    const Gains gains = gains_at_listener(listener_, cue);
    const float loudness = std::fmax(gains.left, gains.right);
    // Gains that are not finite (a volume or position that is not a number, or infinite) would turn the
    // whole mix into noise; such a request is dropped like an inaudible one.
    if (!(loudness >= audible) || !std::isfinite(gains.left) || !std::isfinite(gains.right)) return {};

    rng_state_ = rng_state_ * 1664525u + 1013904223u;

    const auto found = families_.find(family_name(name));
    if (found == families_.end()) return fail(name, fmt::format("content/Sounds has no '{}'", name));
    SoundFamily& family = found->second;
    const std::uint64_t n = family.paths.size();
    const std::uint64_t pick = n < 2 ? 0 : (family.last + ((rng_state_ >> 16) % (n - 1)) + 1) % n;
    family.last = pick;

    if (!family.sounds[pick]) {
        Result<Sound> loaded = load_sound(family.paths[pick]);
        if (!loaded) return fail(name, loaded.error());
        family.sounds[pick] = std::make_shared<const Sound>(std::move(loaded).value());
    }
    std::shared_ptr<const Sound> sound = family.sounds[pick];

    if (!device_link_) device_link_ = std::make_unique<DeviceLink>(mixer_, std::move(output_), retry_period_);

    const std::uint64_t id = ++next_voice_id_;
    const double start =
        looping ? std::fmod(static_cast<double>(rng_state_ >> 8), static_cast<double>(sound->frames())) : 0.0;

    Mixer::Locked mixer = mixer_->lock();
    std::vector<Voice>& voices = mixer->voices;
    if (voices.size() >= max_voices) {
        std::size_t quietest = 0;
        float quietest_gain = 0;
        for (std::size_t i = 0; i < voices.size(); ++i) {
            const float g = std::fmax(voices[i].target_gain[0], voices[i].target_gain[1]);
            if (i == 0 || g < quietest_gain) quietest = i, quietest_gain = g;
        }
        if (quietest_gain > loudness) return {};
        voices[quietest] = std::move(voices.back());
        voices.pop_back();
    }
    Voice voice;
    voice.id = id;
    voice.position = start;
    voice.rate = std::fmin(std::fmax(static_cast<double>(cue.pitch), 0.05), 8.0);
    voice.gain = looping ? std::array<float, 2>{0.0f, 0.0f} : std::array<float, 2>{gains.left, gains.right};
    voice.target_gain = {gains.left, gains.right};
    voice.sound = std::move(sound);
    voice.muffle = gains.fraction;
    voice.looping = looping;
    voice.follows_level = follows_level;
    voices.push_back(std::move(voice));
    return {true, id};
}

PlayResult Audio::fail(std::string_view name, const std::string& text) {
    if (reported_.insert(std::string(name)).second) fmt::print(stderr, "sound: {}\n", text);
    return {};
}

}  // namespace korvale::audio

namespace korvale::audio {

Listener listener_from_camera(glm::vec3 eye, glm::vec3 look_at) {
    const glm::vec3 f = look_at - eye;
    const glm::vec3 r{-f.z, 0.0f, f.x};  // cross(f, (0, 1, 0))
    const float length = std::sqrt(r.x * r.x + r.z * r.z);
    Listener out;
    out.position = eye;
    out.right = length > 0.0f && std::isfinite(length) ? r / length : glm::vec3(1.0f, 0.0f, 0.0f);
    return out;
}

}  // namespace korvale::audio
