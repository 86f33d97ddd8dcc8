#pragma once
// Internals shared by the sources of the assets module; not for use outside it.

#include <filesystem>
#include <string>
#include <string_view>

namespace korvale::assets {

// The last component of `path` as bytes when it is a file name (not empty, ".", ".." or a root).
bool has_file_name(const std::filesystem::path& path);

}  // namespace korvale::assets
