#pragma once
// Reading sound files: 16-bit WAV (mono or stereo) and Ogg Vorbis.
//
// Sound files are outside input. Every failure is a text; nothing here trusts a size field further than
// the bytes that are there, and the decoded length is capped at `max_decoded_samples`.

#include <cstdint>
#include <filesystem>
#include <span>

#include "audio/sound.h"
#include "base/result.h"

namespace korvale::audio {

// The most samples (all channels) one decoded file may hold: about 23 minutes of 48 kHz stereo.
inline constexpr std::size_t max_decoded_samples = std::size_t{1} << 27;

// Reads a whole file: an .ogg name (any letter case) is decoded as Ogg Vorbis, anything else as WAV.
// Failures read "{file name}: {text}", e.g. "shot_1.wav: it has no sound in it".
Result<Sound> load_sound(const std::filesystem::path& path);

// The two decoders on bytes in memory; their failure texts have no file name in front.
Result<Sound> decode_wav(std::span<const std::uint8_t> bytes);
Result<Sound> decode_ogg(std::span<const std::uint8_t> bytes);

}  // namespace korvale::audio
