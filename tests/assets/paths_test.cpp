#include "assets/paths.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <vector>

namespace korvale {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(FindContentDir, TakesTheFirstPlaceThatQualifies) {
    struct Case {
        const char* name;
        bool exe_content;      // "content" folder beside the executable
        bool exe_build_file;   // "build.ron" file beside the executable
        bool exe_build_dir;    // a folder named "build.ron" beside the executable
        bool work_content;     // "content" in the working folder
        const char* expected;  // "exe", "work" or "dev"
    };
    const Case cases[] = {
        {"built game", true, true, false, true, "exe"},
        {"content but no build.ron beside the executable", true, false, false, true, "work"},
        {"build.ron but no content beside the executable", false, true, false, true, "work"},
        {"a folder named build.ron does not count", true, false, true, true, "work"},
        {"nothing anywhere", false, false, false, false, "dev"},
        {"only beside the executable without build.ron", true, false, false, false, "dev"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const fs::path exe_dir = tmp.make_dir("bin");
        const fs::path work = tmp.make_dir("work");
        if (c.exe_content) tmp.make_dir("bin/content");
        if (c.exe_build_file) tmp.write("bin/build.ron", "()");
        if (c.exe_build_dir) tmp.make_dir("bin/build.ron");
        if (c.work_content) tmp.make_dir("work/content");
        const assets::ContentSearch search{
            .executable = exe_dir / "korvale", .working_dir = work, .development = "/nowhere/dev/content"};
        const fs::path expected = c.expected == std::string("exe")    ? exe_dir / "content"
                                  : c.expected == std::string("work") ? work / "content"
                                                                      : fs::path("/nowhere/dev/content");
        EXPECT_EQ(assets::find_content_dir(search), expected);
    }
}

TEST(FindContentDir, BuildMarkerInsideTheContentFolderDoesNotCount) {
    TempDir tmp;
    tmp.write("bin/content/build.ron", "()");
    const assets::ContentSearch search{.executable = tmp.path() / "bin/korvale",
                                       .working_dir = tmp.path() / "work",
                                       .development = "/dev/c"};
    EXPECT_EQ(assets::find_content_dir(search), fs::path("/dev/c"));
}

TEST(FindContentDir, AShippedBuildHasNoThirdPlace) {
    TempDir tmp;
    tmp.make_dir("work");
    const assets::ContentSearch search{
        .executable = tmp.path() / "bin/korvale", .working_dir = tmp.path() / "work", .development = std::nullopt};
    EXPECT_EQ(assets::find_content_dir(search), tmp.path() / "work" / "content");
}

TEST(FindContentDir, FollowsLinks) {
    TempDir tmp;
    tmp.make_dir("real/content");
    tmp.write("real/build.ron", "()");
    tmp.make_dir("bin");
    fs::create_directory_symlink(tmp.path() / "real/content", tmp.path() / "bin/content");
    fs::create_symlink(tmp.path() / "real/build.ron", tmp.path() / "bin/build.ron");
    const assets::ContentSearch search{
        .executable = tmp.path() / "bin/korvale", .working_dir = {}, .development = {}};
    EXPECT_EQ(assets::find_content_dir(search), tmp.path() / "bin/content");
}

TEST(ProjectFilePath, IsBesideTheContentFolder) {
    struct Case {
        const char* content;
        const char* expected;
    };
    const Case cases[] = {
        {"/games/demo/content", "/games/demo/project.ron"},
        {"/games/demo/content/", "/games/demo/project.ron"},
        {"content", "project.ron"},
        {"", "project.ron"},
        {"/", "project.ron"},
        {"a/..", "a/project.ron"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        EXPECT_EQ(assets::project_file_path(c.content, "project.ron"), fs::path(c.expected));
    }
}

TEST(CompanionPath, CutsTheNameAtItsFirstDot) {
    struct Case {
        const char* file;
        const char* suffix;
        const char* expected;
    };
    const Case cases[] = {
        {"Sprites/Logo.png", ".image.ron", "Sprites/Logo.image.ron"},
        {"Fonts/Big.tiny.png", ".font.ron", "Fonts/Big.font.ron"},
        {"a.b.c.png", ".image.ron", "a.image.ron"},
        {"dir/.hidden", ".image.ron", "dir/.image.ron"},
        {"dir/README", ".image.ron", "dir/README.image.ron"},
        {"dir/..", ".image.ron", "dir/../.image.ron"},
        {"dir/bad\xff.png", ".image.ron", "dir/.image.ron"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(assets::companion_path(c.file, c.suffix), fs::path(c.expected));
    }
}

TEST(RelativeToContent, ComparesWholeComponents) {
    const fs::path content = "/games/demo/content";
    const Result<std::vector<fs::path>> good = assets::relative_to_content(
        {"/games/demo/content/Maps/Dunes.map.ron", "/games/demo/content", "/games/demo/content/a.png"},
        content);
    ASSERT_TRUE(good.ok()) << good.error();
    // In the set's order (ordered by path).
    EXPECT_EQ(good.value(), (std::vector<fs::path>{"", "Maps/Dunes.map.ron", "a.png"}));

    const Result<std::vector<fs::path>> bad = assets::relative_to_content(
        {"/games/demo/content/Maps/x", "/games/demo/contentx/a", "/other"}, content);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "/games/demo/contentx/a is outside the content folder");

    const Result<std::vector<fs::path>> none = assets::relative_to_content({}, content);
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none.value().empty());
}

TEST(Fnv1aStr, EndsEveryStringWithAZeroByte) {
    std::uint64_t empty = assets::fnv1a_offset_basis;
    assets::fnv1a_str(empty, "");
    EXPECT_EQ(empty, assets::fnv1a_offset_basis * assets::fnv1a_prime);

    std::uint64_t a = assets::fnv1a_offset_basis;
    assets::fnv1a_str(a, "a");
    EXPECT_EQ(a, 0x089be207b544f1e4ull);  // FNV-1a 64 of the bytes 'a', 0x00

    std::uint64_t ab_c = assets::fnv1a_offset_basis, a_bc = assets::fnv1a_offset_basis;
    assets::fnv1a_str(ab_c, "ab");
    assets::fnv1a_str(ab_c, "c");
    assets::fnv1a_str(a_bc, "a");
    assets::fnv1a_str(a_bc, "bc");
    EXPECT_EQ(a_bc, 0x401801fc84f3ca79ull);  // FNV-1a 64 of 'a', 0, 'b', 'c', 0
    EXPECT_NE(ab_c, a_bc);
}

}  // namespace
}  // namespace korvale
