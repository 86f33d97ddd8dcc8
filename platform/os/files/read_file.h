#pragma once
// The one way the program reads a whole file from disk: content, settings, sounds, meshes alike.
//
// Contract:
// - Only plain files are read (links are followed). A folder answers the system's "Is a directory";
//   a pipe, a socket or a device answers "it is not a plain file". Neither can stall the read (a pipe
//   with no writer) or grow it without end (a link to /dev/zero): a pipe is opened without waiting and
//   refused before a byte is read.
// - Each caller names its own cap, `max_bytes`: a file larger than that answers
//   "it is larger than {max_bytes} bytes" before anything is allocated for its contents, and a file
//   that grows past the cap while it is read answers the same. A file of exactly `max_bytes` is read.
// - Anything else the system refuses (a missing file, no permission, a read error) answers the
//   system's own text ("No such file or directory", "Permission denied").
// - The bytes come back as they are: no text check, no line-ending change. The caller puts the file's
//   path in front of an error.
// - Nothing is thrown; the file is closed before the call returns.

#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace korvale::os {

// The whole file's bytes as a string (texts and byte formats alike), at most `max_bytes` of them.
Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes);

// The same read, the bytes in a byte vector, for the binary decoders.
Result<std::vector<std::uint8_t>> read_file_bytes(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace korvale::os
