#pragma once
// Internals shared by the sources of the assets module; not for use outside it.

#include <filesystem>
#include <string>
#include <string_view>

namespace korvale::assets {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The last component of `path` as bytes when it is a file name (not empty, ".", ".." or a root).
bool has_file_name(const std::filesystem::path& path);

}  // namespace korvale::assets
