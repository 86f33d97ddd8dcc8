#pragma once
// The operating system's file-system facts that the standard library does not give: where the running
// program lies on disk. A module of its own, apart from the window-system services of platform/os, so
// that content code can ask without linking the window system.

#include <filesystem>
#include <optional>

namespace korvale::os {

// The running executable's full path, or none when the system can't say.
std::optional<std::filesystem::path> executable_path();

}  // namespace korvale::os
