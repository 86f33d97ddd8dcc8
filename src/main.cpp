// The game's entry point.
//
// Until the application shell exists this runs what there is of start-up: it reads the project
// settings, finds the content folder and scans it (printing each content problem), says what it
// found, and says that the game itself is not built yet.
#include "anim_graph/anim_graph_asset.h"
#include "assets/content_scan.h"
#include "assets/paths.h"
#include "assets/project_settings.h"
#include "mesh_asset/mesh_asset.h"
#include "particles/particle_effect.h"
#include "ui/screen.h"

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <string_view>

namespace {

using korvale::ContentKind;

constexpr std::array<std::string_view, 13> kind_words{
    "class", "map",  "tire", "particle effect", "animation graph", "behaviour tree", "UI screen", "image",
    "font",  "mesh", "code", "sound",           "other",
};

}  // namespace

int main() {
    using namespace korvale;

    const ProjectSettingsLoad loaded = ProjectSettings::load();
    if (loaded.warning) std::puts(loaded.warning->c_str());

    const std::filesystem::path content_dir = assets::find_content_dir();
    fmt::print("korvale: project \"{}\", content folder {}\n", loaded.settings.project_name,
               content_dir.string());

    ContentReaders readers;
    readers.mesh = &mesh_asset::read_description;
    readers.anim_graph = &anim_graph::read_asset;
    readers.graph_meshes = &anim_graph::graph_meshes;
    readers.ui_screen = &ui::read_screen_shared;
    readers.particle_effect = &particles::read_effect_shared;
    readers.effect_textures = &particles::effect_textures;
    const ContentIndex index = assets::scan_content(content_dir, readers);
    for (const std::string& problem : index.problems) fmt::print(stderr, "content: {}\n", problem);
    std::array<std::size_t, kind_words.size()> counts{};
    for (const ContentEntry& e : index.entries) ++counts[static_cast<std::size_t>(e.kind)];
    fmt::print("korvale: the content scan found {} file{} in {} folder{}\n", index.entries.size(),
               index.entries.size() == 1 ? "" : "s", index.folders.size(),
               index.folders.size() == 1 ? "" : "s");
    for (std::size_t k = 0; k < counts.size(); ++k) {
        if (counts[k] != 0) fmt::print("korvale:   {}: {}\n", kind_words[k], counts[k]);
    }

    std::puts("korvale: the game itself is not built yet.");
    return 0;
}
