/*
 * Builds a World from the content on disk and lets a test drive it by object name instead of by
 * handle. Construction scans the content and loads the map; after that a test moves the player,
 * steps time and reads positions, markers or blackboard entries back. The helpers share one public
 * world, which a test may also change directly between steps.
 */
#pragma once
// The bundled Dunes map loaded as a local game's host loads it, with lookups by object name and
// steps of 1/60 s.

#include "assets/content_scan.h"
#include "behaviour_tree/behaviour_tree.h"
#include "behaviour_tree/bt_runner.h"
#include "game/world/world.h"
#include "mesh_asset/mesh_asset.h"
#include "tests/support/named_actors.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace korvale::dunes_world {

inline const std::filesystem::path bundled_content =
    std::filesystem::path(KORVALE_FIXTURES) / ".." / ".." / "content";

struct Dunes {
    World world;

    // The readers are set before the scan that uses them. Failures go through EXPECT because
    // gtest's ASSERT macros can't be used in a constructor.
    Dunes() {
        ContentReaders readers;
        readers.mesh = &mesh_asset::read_description;
        readers.behaviour_tree = &behaviour_tree::read_asset;
        world.content = assets::scan_content(bundled_content, readers);
        EXPECT_TRUE(world.content.problems.empty()) << world.content.problems.front();
        const Result<MeshData> drawable = world.load_map(bundled_content / "Maps" / "Dunes.map.ron");
        EXPECT_TRUE(drawable.ok()) << drawable.error();
    }

    // An unknown name fails the test but yields the first actor, so later expectations may then
    // concern the wrong one.
    Actor& actor(std::string_view name) {
        if (Actor* a = named_actors::actor_named(world, name)) return *a;
        ADD_FAILURE() << "no actor " << name;
        return world.actors.actors().front();
    }
    Vec3 position(std::string_view name) { return world.actor_motion(actor(name)).position; }
    const BtRunner& runner(std::string_view name) {
        const auto* driver = std::get_if<AiDriver>(&actor(name).driver);
        EXPECT_NE(driver, nullptr);
        const auto* runner =
            driver != nullptr ? dynamic_cast<const BtRunner*>(driver->behaviour.get()) : nullptr;
        EXPECT_NE(runner, nullptr) << name;
        return *runner;
    }
    std::string note(std::string_view name, std::string_view entry) {
        return ClassFields(runner(name).blackboard()).text(entry);
    }
    const MarkerSpot& marker(std::string_view name) {
        for (const MarkerSpot& m : world.markers) {
            if (m.own_name == name) return m;
        }
        ADD_FAILURE() << "no marker " << name;
        return world.markers.front();
    }
    void run(float seconds) {
        // The cast drops a partial step: 0.5 s gives 30 steps, and less than 1/60 s gives none.
        for (int i = 0; i < int(seconds * 60.0f); ++i) world.step_actors(1.0f / 60.0f);
    }
    void put_player_at(Vec3 point) {
        const Actor* player = world.actors.get(world.players.at(0).actor);
        ASSERT_NE(player, nullptr);
        for (const ActorModule& module : player->modules) module.module->place_at(point, 0.0f);
    }
};

}  // namespace korvale::dunes_world
