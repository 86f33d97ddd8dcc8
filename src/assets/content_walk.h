#pragma once
// The content walk, file kinds and asset names.
//
// The content folder is turned into one flat list of files before anything is read. Folders carry no
// meaning: a file's asset name is unique per kind across the whole tree (a class named Truck lives in a
// file Truck.class.ron wherever it lies). The walk keeps no file open and reads no contents; kinds and
// names are pure functions of names.
//
// Kinds are recognised in any letter case, names are case-sensitive: Truck.CLASS.RON is a class named
// "Truck.CLASS". Items whose names begin with "." or end with ".ao" or ".shine" (exact case) are skipped,
// folders with everything below them.

#include "assets/content_index.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace korvale::assets {

// Folders nested deeper than this below the content folder are not walked.
inline constexpr std::size_t max_content_folder_depth = 64;

// Walks `folder` and everything below it depth first, appending each folder entered to `index.folders`
// (the folder itself first) and each file to `index.entries`, in the order the system lists them.
// A folder that cannot be listed contributes nothing; nothing is reported. Links are followed, but a
// folder link that leads to a folder already entered (one being walked, or one walked before; folders
// told apart by device and file number) is not entered again, so link loops end and many links to one
// folder don't multiply the walk. Each folder's listing is closed before its sub-folders are walked,
// so one folder is open at a time. A folder more than `max_content_folder_depth` levels below `folder`
// is neither recorded nor entered; the first one met gives the walk's one problem,
// "{path}: folders nest more than 64 deep here; what lies below is left out".
void walk_content(ContentIndex& index, const std::filesystem::path& folder);

// The kind of a file, from its file name and the name of the folder holding it.
ContentKind content_file_kind(const std::filesystem::path& path);

// The asset name of a file: its name without a known record suffix (".class.ron", ".map.ron", ...,
// exact case), else its stem (the name up to its last "."); "?" when that is not valid text.
std::string asset_name(const std::filesystem::path& path);

// Orders entries by kind number, then by name as byte strings, keeping walk order among equals.
void sort_entries(std::vector<ContentEntry>& entries);

}  // namespace korvale::assets
