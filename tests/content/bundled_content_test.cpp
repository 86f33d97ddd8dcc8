#include "anim_graph/anim_graph_asset.h"
#include "assets/content_scan.h"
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

}  // namespace
}  // namespace korvale
