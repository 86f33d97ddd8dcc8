#pragma once
// Whole content and settings files read as text.

#include "base/result.h"

#include <cstddef>
#include <filesystem>
#include <string>

namespace korvale::assets {

// The largest content or settings text read; a larger file fails with "it is larger than {} bytes".
inline constexpr std::size_t max_text_file_bytes = std::size_t{64} << 20;

// The whole file's bytes, or the system's reason ("No such file or directory"). Read through
// `os::read_file`: only plain files (links followed), a pipe or a device is refused with "it is not a
// plain file", so neither can stall the read or grow it without end; at most `max_text_file_bytes`.
// The bytes are not checked here: the notation reader checks they are UTF-8 and says at which line and
// column they are not. The caller puts the file's path in front.
Result<std::string> read_text_file(const std::filesystem::path& path);

}  // namespace korvale::assets
