#pragma once
// The content index: what start-up learns about the content folder, for the rest of the game to read
// content from. The walk fills `folders` and `entries`; the entries are then sorted by kind, then name.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace korvale {

// A content file's kind, from the end of its file name in any letter case. The numbers are fixed:
// they order the entry list and other code selects kinds by number.
enum class ContentKind : std::uint8_t {
    Class = 0,           // .class.ron
    Map = 1,             // .map.ron
    Tire = 2,            // .tire.ron
    ParticleEffect = 3,  // .particles.ron
    AnimGraph = 4,       // .animgraph.ron
    BehaviourTree = 5,   // .bt.ron
    UiScreen = 6,        // .ui.ron
    Image = 7,           // .png, .kimg
    FontImage = 8,       // .png, .kimg in a folder named exactly "Fonts"
    Mesh = 9,            // .mesh.ron, .kmesh, .obj, .glb, .fbx
    Code = 10,           // .cpp: the compiled-in content code
    Sound = 11,          // .wav, .ogg, .mp3, .flac
    Other = 12,          // anything else, companion description files included
};

// One file the walk found.
struct ContentEntry {
    std::filesystem::path path;  // the content folder joined with the sub-folders and file name
    std::string name;            // the asset name (`assets::asset_name`)
    ContentKind kind = ContentKind::Other;

    bool operator==(const ContentEntry&) const = default;
};

struct ContentIndex {
    std::vector<std::filesystem::path> folders;  // every folder the walk entered, the content folder first
    std::vector<ContentEntry> entries;           // every file recorded, sorted by kind, then name (stable)
};

}  // namespace korvale
