/*
 * Checks how MeshCache maps a name and a variant number to a slot, and a slot to a shared mesh.
 * Slot 0 holds the built-in box and stands in for whatever cannot be loaded, while the reason is
 * appended to the caller's problem list. Content comes from a fake with two maps, one for
 * descriptions that a generator builds and one for baked files, and tests edit those maps between
 * calls to see what the cache builds again. Skeleton, collision and supplied-mesh requests share
 * the slots of variant 0.
 */
#include "game/meshes/mesh_cache.h"
#include "tests/mesh_asset/kmesh_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <map>

namespace korvale {
namespace {

namespace fs = std::filesystem;

// Answers lookups with pointers into its own maps. They stay valid while the entry exists, and a
// later assignment to the entry shows through them.
class FakeContent final : public MeshContent {
public:
    // std::less<> lets find take the string_view directly, without building a std::string.
    std::map<std::string, MeshAsset, std::less<>> meshes;
    std::map<std::string, fs::path, std::less<>> files;

    // A name may have a description, a path, both or neither. With neither, the source is returned
    // as it was made, and the cache reports that there is no such mesh.
    mesh_asset::MeshSource find_mesh(std::string_view name) const override {
        mesh_asset::MeshSource source;
        if (const auto it = meshes.find(name); it != meshes.end()) source.description = &it->second;
        if (const auto it = files.find(name); it != files.end()) source.path = &it->second;
        return source;
    }
};

class MeshCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("korvale_mesh_cache_" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const fs::path rock = dir_ / "Rock.kmesh";
        const std::vector<std::uint8_t> bytes = test::write_kmesh(test::full_kmesh());
        std::ofstream(rock, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        // Rock has only a file and Crate only a description, so each name exercises one way of
        // loading.
        content_.files["Rock"] = rock;
        content_.meshes["Crate"] = MeshAsset{.generator = "Box", .params = {{"width", 2.0f}}};
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
    FakeContent content_;
    std::vector<std::string> problems_;
};

TEST_F(MeshCacheTest, FreshCacheHoldsTheBoxInSlotZero) {
    MeshCache cache = MeshCache::with_box(false);
    ASSERT_EQ(cache.slots.size(), 1u);
    ASSERT_TRUE(cache.slot(0));
    // 6 faces of 2 triangles each.
    EXPECT_EQ(cache.slot(0)->triangle_count, 12u);  // the built-in box
    // The box is registered under a key of its own, so it can be looked up like other meshes.
    EXPECT_EQ(cache.slot_for("#box", 0), 0u);
    EXPECT_EQ(cache.get_or_load(content_, "Rock", 0, problems_), 1u);
    // An empty name means the box by request, not a failure, so nothing is reported.
    EXPECT_EQ(cache.get_or_load(content_, "", 0, problems_), 0u);
    EXPECT_TRUE(problems_.empty());
}

TEST_F(MeshCacheTest, VariantsCountOnlyForGeneratedMeshes) {
    MeshCache cache = MeshCache::with_box(false);
    const std::uint32_t rock0 = cache.get_or_load(content_, "Rock", 0, problems_);
    const std::uint32_t rock7 = cache.get_or_load(content_, "Rock", 7, problems_);
    // A file holds one mesh whatever the variant, so 0 and 7 share a slot. A generator may build
    // something different for each number, so Crate gets two.
    EXPECT_EQ(rock0, rock7);
    const std::uint32_t crate0 = cache.get_or_load(content_, "Crate", 0, problems_);
    const std::uint32_t crate7 = cache.get_or_load(content_, "Crate", 7, problems_);
    EXPECT_NE(crate0, crate7);
    EXPECT_EQ(cache.slot_for("Crate", 7), crate7);
    ASSERT_TRUE(cache.slot(crate0));
    ASSERT_TRUE(cache.slot(crate7));
    EXPECT_EQ(cache.slot(crate0)->bounds.max.x, 1.0f);  // width 2
    EXPECT_TRUE(problems_.empty());
}

TEST_F(MeshCacheTest, FailedLoadsGiveTheBoxAndReportEveryTime) {
    MeshCache cache = MeshCache::with_box(false);
    content_.meshes["Teapot"] = MeshAsset{.generator = "Teapot"};
    // The second round shows that a failed key is tried again, not remembered as failed: the same
    // two lines are appended once more.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(cache.get_or_load(content_, "Ghost", 0, problems_), 0u);
        EXPECT_EQ(cache.get_or_load(content_, "Teapot", 0, problems_), 0u);
    }
    EXPECT_EQ(problems_,
              (std::vector<std::string>{
                  "no mesh 'Ghost' in content", "mesh 'Teapot': no mesh generator 'Teapot' in the code",
                  "no mesh 'Ghost' in content", "mesh 'Teapot': no mesh generator 'Teapot' in the code"}));
    // The keys stay with empty slots.
    EXPECT_EQ(cache.slots.size(), 3u);
    // The caller was given 0, yet Ghost has a slot of its own. The three slots are the box, Ghost
    // and Teapot, and the second round added none.
    EXPECT_FALSE(cache.slot(cache.slot_for("Ghost", 0)));
}

TEST_F(MeshCacheTest, ChangedDescriptionsAreBuiltAgainInTheSameSlot) {
    MeshCache cache = MeshCache::with_box(false);
    const std::uint32_t slot = cache.get_or_load(content_, "Crate", 0, problems_);
    const std::shared_ptr<const GameMesh> first = cache.slot(slot);
    EXPECT_EQ(cache.get_or_load(content_, "Crate", 0, problems_), slot);
    EXPECT_EQ(cache.slot(slot), first);  // unchanged: not built again

    // The cases run in order on one slot, so rebuilt is relative to the case before: width 3 is a
    // change after the fixture's width 2, but not when it is given again.
    struct Change {
        const char* name;
        MeshAsset description;
        bool rebuilt;
    };
    // NaN compares unequal even to itself, so a description holding one looks changed on each
    // request and is built each time.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Change changes[] = {
        {"params change", MeshAsset{.generator = "Box", .params = {{"width", 3.0f}}}, true},
        {"the same again", MeshAsset{.generator = "Box", .params = {{"width", 3.0f}}}, false},
        {"description text changes",
         MeshAsset{.description = "now", .generator = "Box", .params = {{"width", 3.0f}}}, true},
        {"a NaN param", MeshAsset{.generator = "Box", .params = {{"width", nan}}}, true},
        {"a NaN param never equals itself", MeshAsset{.generator = "Box", .params = {{"width", nan}}}, true},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        // This overwrites the description at the same address, so the cache can notice the change
        // only by comparing values with what it built from.
        content_.meshes["Crate"] = c.description;
        // Holding the old mesh keeps its memory in use, so a rebuilt mesh cannot land at the same
        // address and pass for the old one.
        const std::shared_ptr<const GameMesh> before = cache.slot(slot);
        EXPECT_EQ(cache.get_or_load(content_, "Crate", 0, problems_), slot);
        EXPECT_EQ(cache.slot(slot) != before, c.rebuilt);
    }

    // A baked mesh is never built again by this path.
    const std::uint32_t rock = cache.get_or_load(content_, "Rock", 0, problems_);
    const std::shared_ptr<const GameMesh> baked = cache.slot(rock);
    EXPECT_EQ(cache.get_or_load(content_, "Rock", 0, problems_), rock);
    EXPECT_EQ(cache.slot(rock), baked);

    // A description that now fails keeps the older mesh in its slot.
    content_.meshes["Crate"] = MeshAsset{.generator = "Nope"};
    const std::shared_ptr<const GameMesh> kept = cache.slot(slot);
    // The failed request itself answers with the box, while whoever already holds the slot number
    // still finds the last mesh that built.
    EXPECT_EQ(cache.get_or_load(content_, "Crate", 0, problems_), 0u);
    EXPECT_EQ(cache.slot(slot), kept);
    EXPECT_EQ(problems_, (std::vector<std::string>{"mesh 'Crate': no mesh generator 'Nope' in the code"}));
}

TEST_F(MeshCacheTest, HostMeshOperations) {
    MeshCache cache = MeshCache::with_box(false);

    // Skeletons: the baked rock is skinned, the generated crate is not but still loads.
    const std::optional<MeshSkeleton> rock = cache.get_skeleton(content_, "Rock", problems_);
    ASSERT_TRUE(rock);
    // The skeleton comes with the slot of its mesh, under the variant 0 key, and is the very
    // object the slot holds, not a copy.
    EXPECT_EQ(rock->slot, cache.slot_for("Rock", 0));
    EXPECT_EQ(rock->skeleton, cache.slot(rock->slot)->skeleton);
    EXPECT_EQ(rock->skeleton->joints.size(), 2u);
    EXPECT_FALSE(cache.get_skeleton(content_, "Crate", problems_));
    // Having no skeleton is not a load failure: the mesh stays in its slot and no problem is
    // reported.
    EXPECT_TRUE(cache.slot(cache.slot_for("Crate", 0)));
    EXPECT_FALSE(cache.get_skeleton(content_, "", problems_));
    EXPECT_FALSE(cache.get_skeleton(content_, "Ghost", problems_));

    // Collision trees: a failed load collides as the box.
    EXPECT_EQ(cache.get_collision(content_, "Crate", problems_),
              cache.slot(cache.slot_for("Crate", 0))->triangle_tree);
    EXPECT_EQ(cache.get_collision(content_, "Ghost", problems_), cache.slot(0)->triangle_tree);
    // An empty name gives no collision at all, whereas a named mesh that fails to load still
    // collides as the box.
    EXPECT_FALSE(cache.get_collision(content_, "", problems_));
    // One line comes from the skeleton request and one from the collision request. Crate and the
    // empty names add none.
    EXPECT_EQ(problems_,
              (std::vector<std::string>{"no mesh 'Ghost' in content", "no mesh 'Ghost' in content"}));

    // Supplied meshes fill only an empty slot and never read content.
    const MeshData flame{.vertices = {MeshVertex{}, MeshVertex{}, MeshVertex{}}, .indices = {0, 1, 2}};
    const std::uint32_t own = cache.slot_with("#sail_booster_flame", flame);
    ASSERT_TRUE(cache.slot(own));
    // made_from is unset because the mesh was handed in, not built from a description.
    EXPECT_FALSE(cache.slot(own)->made_from);
    const std::shared_ptr<const GameMesh> first = cache.slot(own);
    // The second call passes an empty mesh, so the unchanged pointer below shows that the first
    // one won.
    EXPECT_EQ(cache.slot_with("#sail_booster_flame", MeshData{}), own);
    EXPECT_EQ(cache.slot(own), first);
    const std::uint32_t crate = cache.slot_for("Crate", 0);
    const std::shared_ptr<const GameMesh> loaded = cache.slot(crate);
    // A supplied mesh uses the same key as variant 0 of a content mesh, so the Crate already
    // loaded is kept and flame is ignored.
    EXPECT_EQ(cache.slot_with("Crate", flame), crate);
    EXPECT_EQ(cache.slot(crate), loaded);
}

}  // namespace
}  // namespace korvale
