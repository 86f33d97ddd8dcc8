#pragma once
// Map content gathering: every file a map needs, for the content fingerprint and for narrowing the
// content names a world uses.
//
// Starting from a loaded map, the gathering takes the map file, its terrain mesh and chart, the classes
// of its objects with all their ancestors, the player-driven classes a player of an object may take
// instead, the classes its compiled-in quests bring, their drivers' classes and behaviour trees, the
// items their inventories start with, and every mesh, tire, animation graph, particle effect, image
// and sound their fields name. A reference that can't be satisfied either stops everything with one
// error text (a class, tire, mesh, animation graph, particle effect, behaviour tree or terrain mesh
// that is missing, a class or object that doesn't resolve, a file outside the content folder) or is
// added to `warnings` and the walk goes on (a missing sound, image or chart).
//
// Work items are taken last in, first out: the quests' classes before the map's objects, the last
// object before the first. Where the first error wins, that order decides which.

#include "assets/content_scan.h"
#include "assets/map_asset.h"

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace korvale {

class CodeRegistry;

// What the gathering reads besides the content; null members stand for the process-wide registry and
// catalogue, and for no readers (the textures of effects and the meshes of graphs are then not
// followed).
struct GatherContext {
    const ContentReaders* readers = nullptr;
    const CodeRegistry* registry = nullptr;
    const ModuleCatalogue* catalogue = nullptr;
};

namespace assets {

// The files `map` needs, relative to `content.content_dir`, in ascending order compared component by
// component, without repeats; `map_path` is the map file's own path. Screen names its classes' fields
// name are appended to `screens` (in the order met, repeats kept) and warnings to `warnings`; what was
// appended stays there when the gathering fails.
Result<std::vector<std::filesystem::path>> gather_map_content(
    const ContentIndex& content, const std::filesystem::path& map_path, const MapAsset& map,
    std::vector<std::string>& screens, std::vector<std::string>& warnings, const GatherContext& context = {});

// Adds the image `name` (kind Image) and, when it exists on disk, its ".image.ron" companion to
// `needed`. Answers true when there is no such image (nothing is added).
bool need_image(const std::vector<ContentEntry>& entries, std::string_view name,
                std::set<std::filesystem::path>& needed);

// "'{user}' uses missing {kind} '{name}'".
std::string missing_reference(std::string_view user, std::string_view kind, std::string_view name);

}  // namespace assets
}  // namespace korvale
