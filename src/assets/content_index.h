#pragma once
// The content index: what start-up learns about the content folder, for the rest of the game to read
// content from.
//
// The walk fills `folders` and `entries`; the entries are then sorted by kind, then name. The content
// scan (`assets::scan_content`) reads the text assets held in memory into the name-keyed maps and lists
// every problem it met. Keys are asset names compared as byte strings (exact, case-sensitive, iterated
// in byte order). For each read kind a name is in the asset map exactly when it is in the matching
// `*_entries` map, which gives the file it was read from; every name of `meshes` is in `mesh_entries`,
// which also holds the baked and model mesh files. Maps, images, fonts, code, sounds and other files
// appear only in `entries`.
//
// The records of particle effects, animation graphs, behaviour trees, interface screens and mesh
// descriptions belong to the modules that own those formats; the index holds them shared and read-only,
// so copies of the index share them.

#include "assets/class_asset.h"
#include "assets/tire.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace korvale {

struct AnimGraphAsset;
struct BehaviourTreeAsset;
struct MeshAsset;
struct ParticleEffect;
struct UiScreen;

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

// Asset name -> T.
template <class T>
using NameMap = std::map<std::string, T, std::less<>>;
// Asset name -> the path of the file it came from.
using EntryMap = NameMap<std::filesystem::path>;

struct ContentIndex {
    std::filesystem::path content_dir;           // the folder the scan was given
    std::vector<std::filesystem::path> folders;  // every folder the walk entered, the content folder first
    std::vector<ContentEntry> entries;           // every file recorded, sorted by kind, then name (stable)
    std::vector<std::string> problems;           // every problem found, in the order found
    ClassMap classes;
    EntryMap class_entries;
    NameMap<Tire> tires;
    EntryMap tire_entries;
    NameMap<std::shared_ptr<const ParticleEffect>> particle_effects;
    EntryMap particle_effect_entries;
    NameMap<std::shared_ptr<const AnimGraphAsset>> anim_graphs;
    EntryMap anim_graph_entries;
    NameMap<std::shared_ptr<const BehaviourTreeAsset>> behaviour_trees;
    EntryMap behaviour_tree_entries;
    NameMap<std::shared_ptr<const UiScreen>> ui_screens;
    EntryMap ui_screen_entries;
    NameMap<std::shared_ptr<const MeshAsset>> meshes;  // mesh description files (".mesh.ron") read
    EntryMap mesh_entries;  // every mesh file accepted: descriptions read, baked meshes, model files
};

}  // namespace korvale
