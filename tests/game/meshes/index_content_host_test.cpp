/*
 * Runs the host over a ContentIndex, a MeshCache and a list of problem lines, handing all three to
 * the host when it is made. Mesh requests go through the host to the cache, and the tests compare
 * the answers with the cache's own slots. A failed mesh load shows twice, as slot 0 and as a line
 * in the list, so the list checked at the end of a test depends on all the calls before it. One
 * test calls the mesh loader without a host, and the last one starts from files on disk.
 */
#include "game/meshes/index_content_host.h"
#include "assets/content_scan.h"
#include "tests/mesh_asset/kmesh_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace korvale {
namespace {

namespace fs = std::filesystem;

class IndexContentHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name keeps the folders of different tests apart, and clearing the folder
        // first removes what an aborted run left behind.
        dir_ = fs::temp_directory_path() /
               ("korvale_content_host_" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const fs::path rig = dir_ / "Rig.kmesh";
        const std::vector<std::uint8_t> bytes = test::write_kmesh(test::full_kmesh());
        // The temporary stream closes at the end of this statement, so the whole file is written
        // before a test loads it.
        std::ofstream(rig, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        content_.mesh_entries["Rig"] = rig;
        content_.meshes["Crate"] = std::make_shared<const MeshAsset>(MeshAsset{.generator = "Box"});
        // No file is written at this path, so Crate can load only from its description. Statue's
        // file does not exist either, so its error has to come from the path's extension.
        content_.mesh_entries["Crate"] = dir_ / "Crate.mesh.ron";
        content_.mesh_entries["Statue"] = dir_ / "Statue.obj";
        content_.tires["Road"] = Tire{.radius = 0.6f, .mesh = "Wheel"};
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
    ContentIndex content_;
    MeshCache cache_ = MeshCache::with_box(false);
    std::vector<std::string> problems_;
};

TEST_F(IndexContentHostTest, MeshesComeFromTheCache) {
    IndexContentHost host(content_, cache_, problems_);
    const std::uint32_t crate = host.mesh_slot("Crate");
    // with_box leaves one slot, number 0, so the first mesh loaded gets 1.
    EXPECT_EQ(crate, 1u);
    EXPECT_EQ(host.mesh_slot("Crate"), crate);
    EXPECT_EQ(host.mesh_slot(""), 0u);
    EXPECT_EQ(host.mesh_slot("Statue"), 0u);

    const std::optional<MeshSkeleton> rig = host.mesh_skeleton("Rig");
    ASSERT_TRUE(rig);
    EXPECT_EQ(rig->skeleton->clips.size(), 1u);
    EXPECT_FALSE(host.mesh_skeleton("Crate"));  // loaded, but not skinned
    EXPECT_FALSE(host.mesh_skeleton(""));

    EXPECT_EQ(host.mesh_collision("Crate"), cache_.slot(crate)->triangle_tree);
    EXPECT_FALSE(host.mesh_collision(""));

    const std::shared_ptr<const GameMesh> loaded = cache_.slot(crate);
    // Crate's slot is already filled, so the empty MeshData is ignored and the loaded mesh stays.
    EXPECT_EQ(host.mesh_slot_with("Crate", MeshData{}), crate);
    EXPECT_EQ(cache_.slot(crate), loaded);

    host.warn("Truck: mesh 'Gone' is missing or has no skeleton");
    EXPECT_EQ(problems_, (std::vector<std::string>{
                             (dir_ / "Statue.obj").string() +
                                 ": only .kmesh meshes load in a shipped game (Build Game converts models)",
                             "Truck: mesh 'Gone' is missing or has no skeleton"}));
}

TEST_F(IndexContentHostTest, TiresAreCopies) {
    IndexContentHost host(content_, cache_, problems_);
    const std::shared_ptr<const Tire> road = host.tire("Road");
    ASSERT_TRUE(road);
    EXPECT_EQ(*road, content_.tires["Road"]);
    EXPECT_NE(road.get(), &content_.tires["Road"]);
    EXPECT_FALSE(host.tire("road"));  // names are exact
    EXPECT_FALSE(host.animation_graph("Walk"));
    EXPECT_FALSE(host.particle_effect("Dust"));
    // Unknown tires, graphs and effects come back null without a report, unlike a mesh that fails
    // to load.
    EXPECT_TRUE(problems_.empty());
}

TEST(LoadMeshFromIndex, DescriptionsBeforeFiles) {
    ContentIndex content;
    content.meshes["Crate"] = std::make_shared<const MeshAsset>(MeshAsset{.generator = "Box"});
    content.mesh_entries["Crate"] = "Crate.mesh.ron";
    content.mesh_entries["Statue"] = "Models/Statue.FBX";
    // Crate's path does not end in .kmesh and would be refused, so success shows that the
    // description is used first. The 24 vertices are 6 faces with 4 corners each.
    const Result<MeshData> crate = mesh_asset::load_mesh(content, "Crate", 0);
    ASSERT_TRUE(crate.ok()) << crate.error();
    EXPECT_EQ(crate->vertices.size(), 24u);
    const Result<MeshData> statue = mesh_asset::load_mesh(content, "Statue", 0);
    ASSERT_FALSE(statue.ok());
    EXPECT_EQ(statue.error(),
              "Models/Statue.FBX: only .kmesh meshes load in a shipped game (Build Game converts models)");
    const Result<MeshData> ghost = mesh_asset::load_mesh(content, "Ghost", 0);
    ASSERT_FALSE(ghost.ok());
    EXPECT_EQ(ghost.error(), "no mesh 'Ghost' in content");
}

TEST_F(IndexContentHostTest, ScannedContentLoadsThroughTheHost) {
    const fs::path folder = dir_ / "content";
    fs::create_directories(folder / "Meshes");
    std::ofstream(folder / "Meshes" / "Crate.mesh.ron")
        << R"(MeshAsset(generator: "Box", params: {"width": 4}))";
    // The generator is given twice. One bad description must not stop the scan from indexing its
    // neighbours.
    std::ofstream(folder / "Meshes" / "Broken.mesh.ron") << R"((generator: "Box", generator: "Box"))";
    const std::vector<std::uint8_t> bytes = test::write_kmesh(test::full_kmesh());
    std::ofstream(folder / "Meshes" / "Rig.kmesh", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());

    const ContentIndex scanned =
        assets::scan_content(folder, ContentReaders{.mesh = &mesh_asset::read_description});
    IndexContentHost host(scanned, cache_, problems_);
    const std::uint32_t crate = host.mesh_slot("Crate");
    ASSERT_NE(crate, 0u);
    // The box is centred on the origin, so its right side is at 4 / 2 = 2.
    EXPECT_EQ(cache_.slot(crate)->bounds.max.x, 2.0f);  // width 4
    EXPECT_TRUE(host.mesh_skeleton("Rig"));
    EXPECT_EQ(host.mesh_slot("Broken"), 0u);  // the scan reported it and kept no entry
    EXPECT_EQ(problems_, (std::vector<std::string>{"no mesh 'Broken' in content"}));
}

}  // namespace
}  // namespace korvale
