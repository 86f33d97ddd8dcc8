#pragma once
// The content scan: the one pass at start-up that turns the content folder into the `ContentIndex`.
//
// The scan walks the folder, sorts the entries, then reads the text assets held in memory kind by kind
// in this order: classes, tires, particle effects, animation graphs, behaviour trees, interface
// screens; checks image and then font names for clashes; takes the mesh files (reading the
// ".mesh.ron" descriptions only); and finally resolves every class in name order to find class errors
// early. Map files, images, sounds, baked meshes and model files are never opened.
//
// Bad content never stops it. Every problem is one line in `problems`, in the order found:
//   - a file that can't be read or isn't UTF-8, or that its reader rejects: "{path}: {reason}", the
//     reader's reason beginning with line:column; the file claims nothing, so a later file of the
//     same name is read in its place;
//   - a second file of a name: "duplicate class name '{name}' at {path}" and its like per kind;
//     images and fonts are only reported, every one of them stays in `entries`;
//   - a class that doesn't resolve: the resolution error; the class stays in `classes`.
// The caller prints the problems ("content: {}").
//
// The records of particle effects, animation graphs, behaviour trees, interface screens and mesh
// descriptions are read by the modules that own those formats, through `ContentReaders`. A kind without
// a reader is indexed by name and path only: its files are not opened, the first file of a name goes
// into the kind's entry map and every later one is reported as a duplicate.

#include "assets/content_index.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace korvale {

// The readers of the formats other modules own. Each takes the whole text of one file and returns
// the record or the reader's error text ("line:column: message"). The two look-ups give what map
// content gathering follows: the textures an effect's emitters name (trimmed, empty ones left out),
// and the mesh names a graph uses (its mesh, then the mesh part of every clip reference of its
// states' motions, state by state).
struct ContentReaders {
    Result<std::shared_ptr<const ParticleEffect>> (*particle_effect)(std::string_view text) = nullptr;
    Result<std::shared_ptr<const AnimGraphAsset>> (*anim_graph)(std::string_view text) = nullptr;
    Result<std::shared_ptr<const BehaviourTreeAsset>> (*behaviour_tree)(std::string_view text) = nullptr;
    Result<std::shared_ptr<const UiScreen>> (*ui_screen)(std::string_view text) = nullptr;
    Result<std::shared_ptr<const MeshAsset>> (*mesh)(std::string_view text) = nullptr;

    std::vector<std::string> (*effect_textures)(const ParticleEffect& effect) = nullptr;
    std::vector<std::string> (*graph_meshes)(const AnimGraphAsset& graph) = nullptr;
};

namespace assets {

// Scans `content_dir`; never fails. Classes are resolved against `catalogue`.
ContentIndex scan_content(const std::filesystem::path& content_dir, const ContentReaders& readers = {},
                          const ModuleCatalogue& catalogue = ModuleCatalogue::instance());

// The first entry of that kind whose asset name equals `name` exactly, or nullptr.
const ContentEntry* find_entry(const std::vector<ContentEntry>& entries, ContentKind kind,
                               std::string_view name);
// The first map entry named exactly `name`, or nullptr.
const ContentEntry* find_map_entry(const std::vector<ContentEntry>& entries, std::string_view name);

// Name -> path of every entry of `kind`, in list order: of a name used twice the last file counts.
std::unordered_map<std::string, std::filesystem::path> index_entries_of_kind(
    const std::vector<ContentEntry>& entries, ContentKind kind);

// The next class entry at or after `at` (a copy), moving `at` past it; none when no class is left.
std::optional<ContentEntry> next_class_file(std::vector<ContentEntry>::const_iterator& at,
                                            std::vector<ContentEntry>::const_iterator end);

}  // namespace assets
}  // namespace korvale
