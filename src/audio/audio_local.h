#pragma once
// Helpers shared by the audio module's sources; not for use outside src/audio.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace korvale::audio {

bool ends_with_ascii_nocase(std::string_view text, std::string_view suffix);

}  // namespace korvale::audio
