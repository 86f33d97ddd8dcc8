#pragma once
// The content baker: turns the sources in content-src/ into the engine's files in content/, byte for
// byte the same on every run. `content-src/bake.ron` lists every output with its source:
//
//     Bake(outputs: [
//         Output(path: "Sounds/jump.wav", source: "sounds/jump.sound.ron"),
//         Output(path: "Meshes/Walker.kmesh", source: "meshes/Walker.model.ron"),
//         Output(path: "Images/Title.kimg", source: "images/Title.png", sidecar: "images/Title.image.ron"),
//     ])
//
// The source's suffix says what it is: ".sound.ron" a sound recipe (a 16-bit mono WAV), ".model.ron" a
// model source (a .kmesh), ".png" a picture (a .kimg), ".map.ron" a map source (a map, with the objects
// of the editor tools listed in `tools` after its own, see map.h; or, into a .kimg, that baked map's
// chart painted by its chart painter, see chart.h):
//
//     Output(path: "Maps/Dunes.map.ron", source: "maps/Dunes.map.ron",
//            tools: [Tool(name: "Place townsfolk", seed: 1, params: {}, drop: ["Worker_Lookout"])]),
//
// (`drop` names what the tool makes that is left out again.)
//
// A model's `recolour` list of (from, to) colours repaints every part of exactly the colour `from`, so
// one rig gives figures in their own clothes. A sidecar is a text file copied beside the
// output under the output's name up to its first full stop plus the sidecar's own suffix from its
// first full stop (Title.kimg with Title.font.ron gives Title.font.ron). Paths are relative, with
// "/" between folders, and may not leave their folder.

#include "base/result.h"
#include "tools/bake/map.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace korvale::bake {

struct BakeOutput {
    std::string path = {};     // under the content folder
    std::string source = {};   // under the sources folder
    std::string sidecar = {};  // under the sources folder; empty for none
    std::vector<ToolRun> tools = {};  // a map source's editor tool runs, in order
    std::vector<std::array<std::array<float, 3>, 2>> recolour = {};  // a model's (from, to) colours
};

struct BakeList {
    std::vector<BakeOutput> outputs = {};
};

struct BakedFile {
    std::string path = {};  // under the content folder
    std::vector<std::uint8_t> bytes = {};
};

Result<BakeList> read_bake_list(std::string_view text);

// Every output of the list (sidecars included) baked from the sources under `sources`, maps with the
// tools of the process-wide registry. An error names the source that failed.
Result<std::vector<BakedFile>> bake_all(const BakeList& list, const std::filesystem::path& sources);

// The bytes of one source file (at most 64 MiB).
Result<std::vector<std::uint8_t>> read_source(const std::filesystem::path& path);

}  // namespace korvale::bake
