#pragma once
// The bundled game on its Dunes map, with or without an interface that draws nothing, for the shell's
// tests.

#include "anim_graph/anim_graph_asset.h"
#include "assets/content_scan.h"
#include "behaviour_tree/behaviour_tree.h"
#include "code/registry.h"
#include "game/play/play_step.h"
#include "game/world/world.h"
#include "mesh_asset/mesh_asset.h"
#include "particles/particle_effect.h"
#include "ui/runtime/runtime.h"
#include "ui/screen.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace korvale::app_test {

inline const std::filesystem::path bundled_content =
    std::filesystem::path(KORVALE_FIXTURES) / ".." / ".." / "content";

inline Game bundled_game() {
    Game game;
    ContentReaders readers;
    readers.mesh = &mesh_asset::read_description;
    readers.anim_graph = &anim_graph::read_asset;
    readers.graph_meshes = &anim_graph::graph_meshes;
    readers.behaviour_tree = &behaviour_tree::read_asset;
    readers.particle_effect = &particles::read_effect_shared;
    readers.ui_screen = &ui::read_screen_shared;
    game.world().content = assets::scan_content(bundled_content, readers);
    EXPECT_TRUE(game.world().load_map(bundled_content / "Maps" / "Dunes.map.ron").ok());
    return game;
}

inline Game bundled_game_with_interface() {
    Game game = bundled_game();
    game.ui = std::make_unique<UiRuntime>(nullptr,
                                          [](std::string_view name) { return code::find_ui_script(name); });
    return game;
}

}  // namespace korvale::app_test
