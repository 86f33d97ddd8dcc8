#pragma once
// Which file a path names, as the file system tells files apart: two paths name the same file or
// folder exactly when their identities are equal, however many links or ".." lie on the way. Asking
// costs one look-up of the path; nothing is opened on Linux.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace korvale::os {

struct FileIdentity {
    std::uint64_t device = 0;  // the file system's device (Windows: the volume's serial number)
    std::uint64_t file = 0;    // the file's number on that device (inode; Windows: the file index)

    auto operator<=>(const FileIdentity&) const = default;
};

// The identity of what the path leads to (links followed), or none when it can't be looked up.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

}  // namespace korvale::os
