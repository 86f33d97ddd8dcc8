#pragma once
// The bundled game's Dunes map, read with the real readers: the world a local game's client keeps and
// the one its host's world is made from.

#include "anim_graph/anim_graph_asset.h"
#include "assets/content_scan.h"
#include "game/world/world.h"
#include "mesh_asset/mesh_asset.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace korvale::dunes_test {

inline const std::filesystem::path bundled_content =
    std::filesystem::path(KORVALE_FIXTURES) / ".." / ".." / "content";

// The content scanned and the map loaded, not started; `with_graphs` reads the animation graphs too,
// as the game does.
inline World source_world(bool with_graphs = false) {
    World source;
    ContentReaders readers;
    readers.mesh = &mesh_asset::read_description;
    if (with_graphs) readers.anim_graph = &anim_graph::read_asset;
    source.content = assets::scan_content(bundled_content, readers);
    EXPECT_TRUE(source.content.problems.empty()) << source.content.problems.front();
    const Result<MeshData> drawable = source.load_map(bundled_content / "Maps" / "Dunes.map.ron");
    EXPECT_TRUE(drawable.ok()) << drawable.error();
    return source;
}

// A host's world made from it and started.
inline World host_world(const World& source) {
    World world = world::build_session_world(source);
    world.start_map();
    return world;
}

}  // namespace korvale::dunes_test
