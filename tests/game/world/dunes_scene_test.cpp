// The bundled Dunes map as a local game's host sees it: loaded, spawned and started, with a second
// player joining.

#include "assets/content_scan.h"
#include "behaviour_tree/behaviour_tree.h"
#include "game/world/world.h"
#include "mesh_asset/mesh_asset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

namespace korvale {
namespace {

const std::filesystem::path bundled_content =
    std::filesystem::path(KORVALE_FIXTURES) / ".." / ".." / "content";

TEST(DunesScene, LoadsStartsAndTakesASecondPlayer) {
    World world;
    ContentReaders readers;
    readers.mesh = &mesh_asset::read_description;
    readers.behaviour_tree = &behaviour_tree::read_asset;
    world.content = assets::scan_content(bundled_content, readers);
    ASSERT_TRUE(world.content.problems.empty()) << world.content.problems.front();
    const Result<MeshData> drawable = world.load_map(bundled_content / "Maps" / "Dunes.map.ron");
    ASSERT_TRUE(drawable.ok()) << drawable.error();
    EXPECT_FALSE(drawable->vertices.empty());
    ASSERT_NE(world.ground, nullptr);
    EXPECT_TRUE(world.ground->mesh.vertices.empty());  // the drawable mesh went to the caller

    EXPECT_EQ(world.first_runtime_object, world.map.objects.size());
    EXPECT_EQ(world.map_start_count, 1u);
    // The start, the dispatcher's spot, then the routes and posts of the town's people and the oil
    // field's crew.
    ASSERT_EQ(world.markers.size(), 1u + 1u + 89u + 33u);
    EXPECT_EQ(world.markers[0].action, "player_start");
    // The desert's and the town's buildings, rocks, wrecks and trees are the static solids; stones,
    // brush and wires are walked over or under, and crates can be carried, so they are none.
    const std::set<std::string, std::less<>> solid_classes = {
        "Rock",      "TankWreck",      "Caravanserai", "GiantFuelTank", "CarWreck", "BoulderPile",
        "GraniteBoulder", "RockLedge", "RockSpire",    "RockChunk",     "DeadTree",
        "Bar", "Shop", "Palace", "MudHouse", "TallHouse", "LongHouse", "SmallHut", "ScrapShack", "OverhangHouse",
        "KasbahWall", "KasbahTower", "BabGate", "BabArch", "Sabat", "MarketStall", "TireStack", "RustMachine",
        "FuelTank", "DatePalm", "Acacia", "Boulder", "SandstoneRock", "WirePole"};
    const auto solid = std::count_if(world.map.objects.begin(), world.map.objects.end(),
                                     [&](const MapObject& o) { return solid_classes.contains(o.class_name); });
    EXPECT_GT(solid, 100);
    EXPECT_EQ(world.solids.size(), static_cast<std::size_t>(solid));
    // The walker, the truck, the gun buggy, the sand sailer, eight townsfolk, five oil workers, three
    // range targets, two ammo boxes, the convoy's three vehicles and their four crewmen, the yard's
    // dispatcher, the camp's three wind props, the town's wind pump and three windmills, the oil field's
    // nine pumpjacks and the two fuel trailers (the truck's and the tanker's) run; drums, like crates,
    // are carried things.
    EXPECT_EQ(world.live_actor_handles().size(),
              1u + 2u + 1u + 8u + 5u + 3u + 2u + 3u + 4u + 1u + 3u + 4u + 9u + 2u);

    // Player 0 drives the walker.
    ASSERT_EQ(world.players.size(), 1u);
    const Player& first = world.players.at(0);
    EXPECT_EQ(first.name, "player");
    const Actor* walker = world.actors.get(first.actor);
    ASSERT_NE(walker, nullptr);
    EXPECT_EQ(world.objects[walker->object].name, "player");
    EXPECT_EQ(walker->player_id(), 0u);
    EXPECT_EQ(world.map_script != nullptr, !world.map.script.empty());

    // The second player: the marker is taken by the walker standing on it, so it starts nearby.
    const JoinResult joined = world.add_player("Second", "");
    ASSERT_TRUE(joined.joined);
    EXPECT_EQ(joined.player_id, 1u);
    const Player* second = world.player(1);
    ASSERT_NE(second, nullptr);
    const Actor* actor = world.actors.get(second->actor);
    ASSERT_NE(actor, nullptr);
    EXPECT_EQ(actor->player_id(), 1u);
    EXPECT_EQ(world.objects[actor->object].name, "Player#1");
    EXPECT_GE(actor->object, world.first_runtime_object);
    EXPECT_NE(second->respawn_position, first.respawn_position);
}

}  // namespace
}  // namespace korvale
