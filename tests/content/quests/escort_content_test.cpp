// The escort's content in the bundled game: what the Dunes map's content gathering brings for the quest,
// and the dispatcher who gives it.

#include "assets/content_scan.h"
#include "assets/map_content.h"
#include "behaviour_tree/behaviour_tree.h"
#include "mesh_asset/mesh_asset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace korvale {
namespace {

// Reached from the fixtures folder, so the test reads the game's real content and not a fixture.
const std::filesystem::path bundled_content =
    std::filesystem::path(KORVALE_FIXTURES) / ".." / ".." / "content";

// Scans the bundled content, loads the map and gathers what the map needs, then looks for the
// quest's files in the result. Each stage is asserted because the next one uses its result.
TEST(EscortContent, TheDunesGatheringBringsEveryClassTheQuestSpawnsWithTheirControllers) {
    ContentReaders readers;
    readers.mesh = &mesh_asset::read_description;
    readers.behaviour_tree = &behaviour_tree::read_asset;
    const ContentIndex content = assets::scan_content(bundled_content, readers);
    // The message is evaluated only on failure, so front() is not called on an empty list.
    ASSERT_TRUE(content.problems.empty()) << content.problems.front();
    const std::filesystem::path map_path = bundled_content / "Maps" / "Dunes.map.ron";
    const Result<MapAsset> map = MapAsset::load(map_path);
    ASSERT_TRUE(map.ok()) << map.error();
    ASSERT_TRUE(std::any_of(map->objects.begin(), map->objects.end(),
                            [](const MapObject& o) { return o.name == "Yard_Dispatcher"; }));

    std::vector<std::string> screens;
    std::vector<std::string> warnings;
    const auto files = assets::gather_map_content(content, map_path, *map, screens, warnings);
    ASSERT_TRUE(files.ok()) << files.error();
    // RaiderDriver and RaiderGunner are named in the driver slots of the spawned crews, and
    // MedRoll and Ammo9mm are the quest's rewards.
    for (const char* file : {"Classes/RaiderBuggy.class.ron", "Classes/GunBuggy.class.ron", "Classes/Raider.class.ron",
                             "Classes/RaiderDriver.class.ron", "Classes/RaiderGunner.class.ron",
                             "Classes/MedRoll.class.ron", "Meshes/MedRoll.mesh.ron", "Classes/Ammo9mm.class.ron",
                             "Classes/Dispatcher.class.ron", "Classes/Townsman.class.ron", "AI/Townsfolk.bt.ron",
                             "Meshes/Greaser.kmesh"}) {
        SCOPED_TRACE(file);
        // The paths are compared whole and relative to the content folder. Further files in the
        // result do no harm.
        EXPECT_NE(std::find(files->begin(), files->end(), std::filesystem::path(file)), files->end());
    }
}

}  // namespace
}  // namespace korvale
