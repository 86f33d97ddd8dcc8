/*
 * Checks the content folder as it stands on disk. Five tests scan the folder into an index with
 * the readers they need and drive the real loaders, factories and graph player from it; the last
 * loads the Dunes map and samples its generated ground. Problems and warnings are gathered in
 * string lists and turned into failures one by one, so that a single run names them all. The tests
 * share nothing here but the folder's path.
 */
#include "anim_graph/anim_graph.h"
#include "anim_graph/anim_graph_asset.h"
#include "behaviour_tree/behaviour_tree.h"
#include "code/registry.h"
#include "game/world/tree_check.h"
#include "assets/class_asset.h"
#include "assets/content_scan.h"
#include "assets/map_asset.h"
#include "assets/map_content.h"
#include "code/factory_context.h"
#include "code/module_runtime.h"
#include "code/registry.h"
#include "game/meshes/index_content_host.h"
#include "game/meshes/mesh_cache.h"
#include "grid/ground.h"
#include "mesh_asset/mesh_asset.h"
#include "particles/particle_effect.h"
#include "ui/screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace korvale {
namespace {

// Goes two levels up from the fixtures folder: /a/tests/fixtures gives /a/content. The macro must
// not end in a slash, since the first parent_path would then drop the slash alone.
const std::filesystem::path bundled =
    std::filesystem::path(KORVALE_FIXTURES).parent_path().parent_path() / "content";

TEST(BundledContent, EveryFileReadsWithNoProblem) {
    ContentReaders readers;
    readers.anim_graph = anim_graph::read_asset;
    readers.mesh = mesh_asset::read_description;
    readers.particle_effect = particles::read_effect_shared;
    readers.ui_screen = ui::read_screen_shared;
    readers.behaviour_tree = behaviour_tree::read_asset;
    const ContentIndex index = assets::scan_content(bundled, readers);
    // ADD_FAILURE does not stop the test, so every problem is listed before the lookups below run.
    for (const std::string& problem : index.problems) ADD_FAILURE() << problem;
    EXPECT_EQ(index.anim_graphs.count("Walker"), 1u);
    EXPECT_EQ(index.particle_effects.count("SlideDust"), 1u);
    // The AI's trees read, and every node passes the object builder's check against the registry.
    for (const char* tree : {"Townsfolk", "Wardens", "OilCrew", "OilLookout"}) {
        SCOPED_TRACE(tree);
        // Fatal, because at() below needs the key to exist. It leaves the whole test, so the trees
        // after a missing one are not checked in that run.
        ASSERT_EQ(index.behaviour_trees.count(tree), 1u);
        std::vector<std::string> problems;
        behaviour_tree::check_tree_node(index.behaviour_trees.at(tree)->root, code::registry(), problems);
        // The message is evaluated only when the expectation fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(problems.empty()) << problems.front();
    }
}

TEST(BundledContent, TheWalkerMeshLoadsWithItsRigAndClips) {
    const ContentIndex index = assets::scan_content(bundled);
    Result<MeshData> mesh = mesh_asset::load_mesh(index, "Walker", 0);
    ASSERT_TRUE(mesh) << mesh.error();
    // Fatal, since both loops below read through the skeleton pointer.
    ASSERT_TRUE(mesh->skeleton);
    for (const char* joint :
         {"Hips", "Chest", "Neck", "Head", "UpperArm.L", "ForeArm.L", "Hand.L", "UpperArm.R", "ForeArm.R",
          "Hand.R", "Prop", "Gun", "GunFront", "GunUp", "Cape"}) {
        EXPECT_TRUE(mesh->skeleton->find_joint(joint)) << joint;
    }
    // The names are copied into strings so that std::find compares their text with the literals,
    // not addresses.
    std::vector<std::string> clips;
    for (const Clip& clip : mesh->skeleton->clips) clips.push_back(clip.name);
    for (const char* clip :
         {"Idle", "Walk", "Run", "Crouch", "Slide", "Jump", "Fall", "Tumble", "Dead", "Sit", "Wrench", "Binoculars",
          "Haul", "Wave", "RollBarrel"}) {
        EXPECT_NE(std::find(clips.begin(), clips.end(), clip), clips.end()) << clip;
    }
}

// The walker's graph names only clips, states and parameters that exist, and walks when told to.
TEST(BundledContent, TheWalkerGraphBindsToTheWalkerWithNoWarning) {
    // With the graph reader alone this test looks at what binding reports through the host; the
    // scan's own problem list is covered by the first test.
    ContentReaders readers;
    readers.anim_graph = anim_graph::read_asset;
    const ContentIndex index = assets::scan_content(bundled, readers);
    MeshCache cache;
    std::vector<std::string> problems;
    IndexContentHost host(index, cache, problems);
    const std::optional<MeshSkeleton> rig = host.mesh_skeleton("Walker");
    ASSERT_TRUE(rig && rig->skeleton);
    FieldValues fields;
    // Binding gets by with no field values and no ground; the rig and the graph come through the
    // host.
    const FactoryContext context(fields, nullptr, "player", "Walker", host, Transform{});
    std::optional<AnimGraphPlayer> player = AnimGraphPlayer::bind(context, "Walker", rig->skeleton->joints);
    ASSERT_TRUE(player);
    for (const std::string& problem : problems) ADD_FAILURE() << problem;
    EXPECT_EQ(player->tag(), "");
    player->set_bool("still", false);
    player->set_param("gait", 1.0f);
    player->set_param("stride_rate", 1.0f);
    // 30 updates of 1/60 s are half a second, time for the walk to move the joints away from the
    // rest pose compared below.
    for (int i = 0; i < 30; ++i) player->update(1.0f / 60.0f);
    const Pose moving = player->evaluate(rig->skeleton->joints);
    EXPECT_NE(moving.joints, Skeleton::rest_pose(rig->skeleton->joints).joints);
    // A second of being dead, then one update with the flag cleared. The airborne check that
    // follows therefore also shows that the graph finds its way out of death and can be thrown in
    // the very next update.
    player->set_bool("dead", true);
    for (int i = 0; i < 60; ++i) player->update(1.0f / 60.0f);
    player->set_bool("dead", false);
    player->update(1.0f / 60.0f);
    player->set_bool("airborne", true);
    player->update(1.0f / 60.0f);
    EXPECT_EQ(player->tag(), "airborne");
    // Landing is the fall of the flag: one update after it is cleared the tag must already have
    // gone from airborne to tumbling.
    player->set_bool("airborne", false);
    player->update(1.0f / 60.0f);
    EXPECT_EQ(player->tag(), "tumbling");
    // 200 updates are about 3.3 s, so the tumble has to play out and hand over within that time.
    for (int i = 0; i < 200; ++i) player->update(1.0f / 60.0f);
    EXPECT_EQ(player->tag(), "");  // back on its feet once the tumble has played
    player->set_bool("still", true);
    player->update(1.0f / 60.0f);
    // The tick of the sit key: the character is not "still" in it, yet a standing one sits down.
    player->set_bool("still", false);
    // The test does not reset stance after this, yet the 60 updates further down must leave the
    // character sitting. The request has to be used up by the one transition, or it would stand up
    // again by itself.
    player->set_param("stance", 1.0f);
    player->update(1.0f / 60.0f);
    EXPECT_EQ(player->tag(), "sitting");
    player->set_bool("still", true);
    for (int i = 0; i < 60; ++i) player->update(1.0f / 60.0f);
    EXPECT_EQ(player->tag(), "sitting");
    player->set_bool("still", false);
    player->set_param("stance", 1.0f);
    player->update(1.0f / 60.0f);
    EXPECT_EQ(player->tag(), "") << "the key again stands it up";
}

// The walker's class builds its character and health from the bundled content without a warning.
TEST(BundledContent, TheWalkerClassBuildsItsCharacterWithNoWarning) {
    // The screen and behaviour tree readers are left unset, and the scan is still expected to
    // report no problem.
    ContentReaders readers;
    readers.anim_graph = anim_graph::read_asset;
    readers.mesh = mesh_asset::read_description;
    readers.particle_effect = particles::read_effect_shared;
    const ContentIndex index = assets::scan_content(bundled, readers);
    for (const std::string& problem : index.problems) ADD_FAILURE() << problem;
    Result<ResolvedClass> walker = assets::resolve_class(index.classes, "Walker");
    ASSERT_TRUE(walker) << walker.error();
    // Maps each module's name to the field values the resolved class gives it, which are handed to
    // that module's factory below.
    const ModuleFields modules = walker->values();
    MeshCache cache;
    std::vector<std::string> problems;
    IndexContentHost host(index, cache, problems);
    Result<MapAsset> map = MapAsset::load(bundled / "Maps/Dunes.map.ron");
    ASSERT_TRUE(map) << map.error();
    const grid::Ground ground = grid::Ground::for_map(*map, nullptr);
    for (const char* name : {"CharacterMovement", "Health"}) {
        SCOPED_TRACE(name);
        const auto fields = modules.find(name);
        ASSERT_NE(fields, modules.end());
        const ModuleEntry* entry = code::find_module(name);
        ASSERT_NE(entry, nullptr);
        const FactoryContext context(fields->second, &ground, "player", "Walker", host, Transform{});
        // The built module is dropped at once. What counts is that the factory returns one and
        // what it adds to problems, which is read after both modules have been built.
        EXPECT_TRUE(entry->entry(context));
    }
    for (const std::string& problem : problems) ADD_FAILURE() << problem;
}

// What the Dunes map's content gathering brings (what a joining player is sent) includes the walker's
// gear with its meshes, and the screens the chart and compass hold open with what those draw.
TEST(BundledContent, TheDunesGatheringBringsTheWalkersGearAndTheScreensItHoldsOpen) {
    ContentReaders readers;
    readers.mesh = mesh_asset::read_description;
    readers.ui_screen = ui::read_screen_shared;
    const ContentIndex index = assets::scan_content(bundled, readers);
    const std::filesystem::path map_path = bundled / "Maps" / "Dunes.map.ron";
    const Result<MapAsset> map = MapAsset::load(map_path);
    ASSERT_TRUE(map) << map.error();
    std::vector<std::string> screens;
    std::vector<std::string> warnings;
    // Fills screens and warnings besides returning the files, so both lists are read only after
    // the result is known to be good.
    const auto files = assets::gather_map_content(index, map_path, *map, screens, warnings);
    ASSERT_TRUE(files) << files.error();
    for (const std::string& warning : warnings) ADD_FAILURE() << warning;
    for (const char* file :
         {"Classes/Backpack.class.ron", "Meshes/Backpack.mesh.ron", "Classes/Belt.class.ron", "Meshes/Belt.mesh.ron",
          "Classes/Pouch.class.ron", "Meshes/Pouch.mesh.ron", "Classes/Purse.class.ron", "Meshes/Purse.mesh.ron",
          "Classes/Chart.class.ron", "Meshes/Chart.mesh.ron", "Classes/Compass.class.ron", "Meshes/Compass.kmesh",
          "Images/DunesChart.kimg"}) {
        SCOPED_TRACE(file);
        // The gathered paths are relative to the content folder. Only presence is checked, so the
        // map may bring further files in any order.
        EXPECT_NE(std::find(files->begin(), files->end(), std::filesystem::path(file)), files->end());
    }
    for (const char* screen : {"MapView", "CompassView"}) {
        SCOPED_TRACE(screen);
        EXPECT_NE(std::find(screens.begin(), screens.end(), screen), screens.end());
    }
}

// The desert's ground comes from its generator; the camp at the centre is level and every crate
// stands on it.
TEST(BundledContent, DunesGroundIsGeneratedWithALevelCamp) {
    Result<MapAsset> map = MapAsset::load(bundled / "Maps/Dunes.map.ron");
    ASSERT_TRUE(map) << map.error();
    const grid::Ground ground = grid::Ground::for_map(*map, nullptr);
    EXPECT_FALSE(ground.message) << *ground.message;
    // The height at the origin is the level that the crates and the map's first object are
    // measured against.
    const float camp = world::ground_height(ground, 0.0f, 0.0f);
    for (const MapObject& object : map->objects) {
        if (object.class_name != "Crate") continue;
        const Vec3 at = object.transform.location;
        const float below = world::ground_height(ground, at.x, at.z);
        EXPECT_NEAR(below, camp, 1e-3f) << object.name;
        // The point 0.45 m below the crate's origin may sink at most 1 cm into the ground: over
        // ground at 2 m the origin must be at 2.44 m or higher.
        EXPECT_GE(at.y - 0.45f, below - 0.01f) << object.name;
    }
    const MapObject& start = map->objects.front();
    EXPECT_NEAR(start.transform.location.y, camp, 1e-3f);
    // Away from the camp there are dunes: the height varies by metres.
    float lowest = 1e9f, highest = -1e9f;
    // Takes 43 samples along a slanting line, from (100, 50) to (394, 197) in x and z, so dunes
    // running along either axis still show up.
    for (float x = 100.0f; x < 400.0f; x += 7.0f) {
        const float h = world::ground_height(ground, x, 0.5f * x);
        lowest = std::min(lowest, h);
        highest = std::max(highest, h);
    }
    EXPECT_GT(highest - lowest, 5.0f);
}

}  // namespace
}  // namespace korvale
