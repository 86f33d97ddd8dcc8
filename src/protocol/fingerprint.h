#pragma once
// The content fingerprint: one 64-bit number for the content a map needs, carried by the hello so that
// a host refuses a client whose files differ from its own.
//
// It is FNV-1a 64 over, in the gathered order of the map's needed files, every class, map, tire,
// particle effect, animation graph and behaviour tree file: its path relative to the content folder
// (backslashes as '/') and its bytes without carriage returns, each piece followed by a zero byte;
// then the four little-endian bytes of the project's `physics_rate`. Line endings and path separators
// do not change it; anything else in a hashed file does. Screens, images, fonts, meshes, code and
// sounds are left out.

#include "base/result.h"

#include <cstdint>
#include <string_view>

namespace korvale {

struct ContentIndex;
struct GatherContext;

// The fingerprint of the map called `map_name` in the scanned content, or the first error: the map's
// own load error, the gathering's, or "{path}: {reason}" for a needed file that can't be read. The
// project settings are read afresh from the project folder (the content folder's parent); a missing or
// unreadable settings file hashes the default rate.
Result<std::uint64_t> content_fingerprint(const ContentIndex& content, std::string_view map_name,
                                          const GatherContext& context);
Result<std::uint64_t> content_fingerprint(const ContentIndex& content, std::string_view map_name);

}  // namespace korvale
