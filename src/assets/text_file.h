#pragma once
// Whole content and settings files read as text.

#include "base/result.h"

#include <filesystem>
#include <string>

namespace korvale::assets {

// The whole file as UTF-8 text, or the system's reason ("No such file or directory", "it is not valid
// UTF-8 text"). Only plain files are read (links followed): a pipe or a device is refused with "it is
// not a plain file", so neither can stall the read or grow it without end. The caller puts the file's
// path in front.
Result<std::string> read_text_file(const std::filesystem::path& path);

}  // namespace korvale::assets
