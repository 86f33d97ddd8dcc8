#include "anim_graph/anim_graph_asset.h"
#include "assets/content_scan.h"
#include "assets/map_asset.h"
#include "grid/ground.h"
#include "mesh_asset/mesh_asset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace korvale {
namespace {

const std::filesystem::path bundled =
    std::filesystem::path(KORVALE_FIXTURES).parent_path().parent_path() / "content";

TEST(BundledContent, EveryFileReadsWithNoProblem) {
    ContentReaders readers;
    readers.anim_graph = anim_graph::read_asset;
    readers.mesh = mesh_asset::read_description;
    const ContentIndex index = assets::scan_content(bundled, readers);
    for (const std::string& problem : index.problems) ADD_FAILURE() << problem;
    EXPECT_EQ(index.anim_graphs.count("Walker"), 1u);
}

TEST(BundledContent, TheWalkerMeshLoadsWithItsRigAndClips) {
    const ContentIndex index = assets::scan_content(bundled);
    Result<MeshData> mesh = mesh_asset::load_mesh(index, "Walker", 0);
    ASSERT_TRUE(mesh) << mesh.error();
    ASSERT_TRUE(mesh->skeleton);
    for (const char* joint :
         {"Hips", "Chest", "Neck", "Head", "UpperArm.L", "ForeArm.L", "Hand.L", "UpperArm.R", "ForeArm.R",
          "Hand.R", "Prop", "Gun", "GunFront", "GunUp", "Cape"}) {
        EXPECT_TRUE(mesh->skeleton->find_joint(joint)) << joint;
    }
    std::vector<std::string> clips;
    for (const Clip& clip : mesh->skeleton->clips) clips.push_back(clip.name);
    for (const char* clip :
         {"Idle", "Walk", "Run", "Crouch", "Slide", "Jump", "Fall", "Tumble", "Dead", "Sit"}) {
        EXPECT_NE(std::find(clips.begin(), clips.end(), clip), clips.end()) << clip;
    }
}

// The desert's ground comes from its generator; the camp at the centre is level and every crate
// stands on it.
TEST(BundledContent, DunesGroundIsGeneratedWithALevelCamp) {
    Result<MapAsset> map = MapAsset::load(bundled / "Maps/Dunes.map.ron");
    ASSERT_TRUE(map) << map.error();
    const Ground ground = Ground::for_map(*map, nullptr);
    EXPECT_FALSE(ground.message) << *ground.message;
    const float camp = world::ground_height(ground, 0.0f, 0.0f);
    for (const MapObject& object : map->objects) {
        if (object.class_name != "Crate") continue;
        const Vec3 at = object.transform.location;
        const float below = world::ground_height(ground, at.x, at.z);
        EXPECT_NEAR(below, camp, 1e-3f) << object.name;
        EXPECT_GE(at.y - 0.45f, below - 0.01f) << object.name;
    }
    const MapObject& start = map->objects.front();
    EXPECT_NEAR(start.transform.location.y, camp, 1e-3f);
    // Away from the camp there are dunes: the height varies by metres.
    float lowest = 1e9f, highest = -1e9f;
    for (float x = 100.0f; x < 400.0f; x += 7.0f) {
        const float h = world::ground_height(ground, x, 0.5f * x);
        lowest = std::min(lowest, h);
        highest = std::max(highest, h);
    }
    EXPECT_GT(highest - lowest, 5.0f);
}

}  // namespace
}  // namespace korvale
