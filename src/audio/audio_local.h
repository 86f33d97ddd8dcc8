#pragma once
// Helpers shared by the audio module's sources; not for use outside src/audio.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace korvale::audio {

// The bytes as UTF-8 text, every invalid sequence replaced by U+FFFD.
std::string lossy_text(std::string_view bytes);

bool ends_with_ascii_nocase(std::string_view text, std::string_view suffix);

}  // namespace korvale::audio
