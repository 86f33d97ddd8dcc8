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
// The largest sound file read: a WAV of `max_decoded_samples` with room for its chunks around them.
// A larger file fails with "it is larger than {} bytes" before it is read.
inline constexpr std::size_t max_sound_file_bytes = max_decoded_samples * 2 + (std::size_t{1} << 20);

// Reads a whole file: an .ogg name (any letter case) is decoded as Ogg Vorbis, anything else as WAV.
// Only plain files are read (`os::read_file`). Failures read "{file name}: {text}", e.g.
// "shot_1.wav: it has no sound in it", "shot_1.wav: it is not a plain file".
Result<Sound> load_sound(const std::filesystem::path& path);

// The two decoders on bytes in memory; their failure texts have no file name in front.
Result<Sound> decode_wav(std::span<const std::uint8_t> bytes);
Result<Sound> decode_ogg(std::span<const std::uint8_t> bytes);

}  // namespace korvale::audio
