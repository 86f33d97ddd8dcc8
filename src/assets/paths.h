#pragma once
// Content folder and paths.
//
// Everything the game reads from disk hangs off the content folder and off the folder that holds it,
// the project folder (where "project.ron", "keybinds.ron" and "sound.ron" lie). The content folder is
// found afresh on every call, never cached:
//   1. "content" beside the running executable, when "build.ron" lies beside it too (a built game);
//   2. else "content" in the working folder, made absolute (a game started from its project folder);
//   3. else, in a development build, the development content path built into the program (the source
//      tree's content folder), returned whether it exists or not; a shipped build has no such place
//      and answers the working folder's "content", made absolute.
// Existence tests follow links.
//
// Also here: the companion path of an image or font (its description file), content-relative paths,
// and the byte-string step of the content fingerprint.

#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace korvale::assets {

// What the content folder search looks at. `find_content_dir()` fills it from the running process;
// tests fill it with folders of their own.
struct ContentSearch {
    std::optional<std::filesystem::path> executable;  // full path of the running executable, when known
    std::filesystem::path working_dir;  // the folder "content" is looked for in; empty: the working folder
    std::optional<std::filesystem::path> development;  // the answer when nothing else is found
};

// The search of the running process: its executable, its working folder and the development path.
ContentSearch process_content_search();

// The fixed development content path of a development build; none in a shipped build.
std::optional<std::filesystem::path> development_content_dir();

// The content folder. Never fails: failures only move the search on to its next step.
std::filesystem::path find_content_dir(const ContentSearch& search);
std::filesystem::path find_content_dir();

// The project folder's file `file_name` for a content folder: the content folder's parent joined with
// the name, or the bare name when the content folder has no parent (empty, a root).
std::filesystem::path project_file_path(const std::filesystem::path& content_dir, std::string_view file_name);

// `file` with its last component cut at its first "." and `suffix` put after the part kept:
// Sprites/Logo.png with ".image.ron" is Sprites/Logo.image.ron, Fonts/Big.tiny.png with ".font.ron" is
// Fonts/Big.font.ron. When the path ends in no file name, the suffix is appended as a new component.
std::filesystem::path companion_path(const std::filesystem::path& file, std::string_view suffix);

// The files as paths relative to the content folder, in the set's order. Components are compared whole
// ("contentx" is not inside "content"). The first file outside the folder fails the whole call with
// "{path} is outside the content folder".
Result<std::vector<std::filesystem::path>> relative_to_content(const std::set<std::filesystem::path>& files,
                                                               const std::filesystem::path& content_dir);

// The content fingerprint's state starts at the FNV-1a 64-bit offset basis.
inline constexpr std::uint64_t fnv1a_offset_basis = 0xcbf29ce484222325ull;
inline constexpr std::uint64_t fnv1a_prime = 0x100000001b3ull;

// One FNV-1a 64-bit step per byte of `bytes`, then one more for a zero byte, so two pieces hashed one
// after the other stay apart ("ab" then "c" differs from "a" then "bc").
void fnv1a_str(std::uint64_t& state, std::string_view bytes);

}  // namespace korvale::assets
