#include "mesh_asset/mesh_asset.h"
#include "tests/mesh_asset/kmesh_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>

namespace korvale {
namespace {

namespace fs = std::filesystem;

class LoadMesh : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("korvale_load_mesh_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return path;
    }

    fs::path dir_;
};

TEST_F(LoadMesh, GeneratorDescriptions) {
    const MeshAsset box{.description = "a crate", .generator = "Box", .params = {{"width", 2.0f}}};
    const Result<MeshData> made = mesh_asset::load_mesh("Crate", {.description = &box}, 0);
    ASSERT_TRUE(made.ok()) << made.error();
    EXPECT_EQ(made->vertices.size(), 24u);
    EXPECT_EQ(made->indices.size(), 36u);
    EXPECT_FALSE(made->skeleton);

    struct Case {
        const char* name;
        std::string generator;
        const char* error;
    };
    const Case cases[] = {
        {"unknown generator", "Teapot", "mesh 'Crate': no mesh generator 'Teapot' in the code"},
        {"empty generator", "", "mesh 'Crate': no mesh generator '' in the code"},
        {"names match exactly", "box", "mesh 'Crate': no mesh generator 'box' in the code"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MeshAsset description{.generator = c.generator};
        const fs::path baked = write("Crate.kmesh", test::write_kmesh(test::full_kmesh()));
        // The description wins over a file of the same name.
        const Result<MeshData> got =
            mesh_asset::load_mesh("Crate", {.description = &description, .path = &baked}, 3);
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error(), c.error);
    }
}

TEST_F(LoadMesh, BakedFiles) {
    const fs::path good = write("Rock.KMesh", test::write_kmesh(test::full_kmesh()));
    const Result<MeshData> loaded = mesh_asset::load_mesh("Rock", {.path = &good}, 7);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(loaded->vertices.size(), 3u);
    EXPECT_TRUE(loaded->skeleton);

    const fs::path obj = write("Rock.obj", {'v', ' '});
    const fs::path glb = write("Rock.GLB", {});
    const fs::path missing = dir_ / "Gone.kmesh";
    const fs::path short_file = write("Short.kmesh", {'K', 'M'});
    const fs::path folder = dir_ / "Folder.kmesh";
    fs::create_directories(folder);
    const fs::path pipe = dir_ / "Pipe.kmesh";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const fs::path zero = dir_ / "Zero.kmesh";
    fs::create_symlink("/dev/zero", zero);
    const fs::path huge = write("Huge.kmesh", test::write_kmesh(test::full_kmesh()));
    fs::resize_file(huge, mesh_asset::max_kmesh_file_bytes + 1);  // sparse
    struct Case {
        const char* name;
        const fs::path* path;
        std::string error;
    };
    const std::string convert = "only .kmesh meshes load in a shipped game (Build Game converts models)";
    const Case cases[] = {
        {"an .obj model", &obj, obj.string() + ": " + convert},
        {"a .GLB model", &glb, glb.string() + ": " + convert},
        {"a missing file", &missing, missing.string() + ": No such file or directory"},
        {"a folder", &folder, folder.string() + ": Is a directory"},
        {"a pipe", &pipe, pipe.string() + ": it is not a plain file"},
        {"a link to /dev/zero", &zero, zero.string() + ": it is not a plain file"},
        {"a file over the cap", &huge,
         huge.string() + ": it is larger than " + std::to_string(mesh_asset::max_kmesh_file_bytes) +
             " bytes"},
        {"a short file", &short_file, short_file.string() + ": file is cut short"},
        {"no entry at all", nullptr, "no mesh 'Rock' in content"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<MeshData> got = mesh_asset::load_mesh("Rock", {.path = c.path}, 0);
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error(), c.error);
    }
}

}  // namespace
}  // namespace korvale
