/*
 * Checks how a file's path decides its kind and name, how a content folder is walked into an
 * index, and how the entries are then sorted. The walk tests build real trees with hidden items,
 * links and very deep nesting. The system may list a folder in any order, so results are sorted,
 * counted or checked for a property of their order before they are compared. Two helpers serve the
 * depth tests: one makes and removes chains of folders too long for a single path, the other
 * spells out the expected problem.
 */
#include "assets/content_walk.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace korvale {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The kind follows from the ending, compared without regard to case, while a double ending is cut
// from the name only when written in lower case. So "Truck.CLASS.RON" is a class but is named
// "Truck.CLASS".
TEST(ContentFileKind, NamesAndKindsFromTheFileName) {
    struct Case {
        const char* path;
        ContentKind kind;
        const char* name;
    };
    // A font image must lie directly in UI/Fonts, spelled just so; "UI/fonts" and "Fonts/Extra"
    // give plain images. A stem that is not valid UTF-8, or an empty path, gives the name "?". In
    // "bad.p\xffng" only the extension is broken, so the name survives but the kind is Other.
    const Case cases[] = {
        {"Classes/Truck.class.ron", ContentKind::Class, "Truck"},
        {"Truck.CLASS.RON", ContentKind::Class, "Truck.CLASS"},
        {"Maps/Dunes.map.ron", ContentKind::Map, "Dunes"},
        {"Maps/Dunes.MAP.RON", ContentKind::Map, "Dunes.MAP"},
        {"Slick.tire.ron", ContentKind::Tire, "Slick"},
        {"Dust.particles.ron", ContentKind::ParticleEffect, "Dust"},
        {"Walk.animgraph.ron", ContentKind::AnimGraph, "Walk"},
        {"Guard.bt.ron", ContentKind::BehaviourTree, "Guard"},
        {"Menu.ui.ron", ContentKind::UiScreen, "Menu"},
        {"Images/rock.png", ContentKind::Image, "rock"},
        {"Images/rock.kimg", ContentKind::Image, "rock"},
        {"UI/Fonts/Small.png", ContentKind::FontImage, "Small"},
        {"UI/Fonts/Small.KIMG", ContentKind::FontImage, "Small"},
        {"UI/fonts/Small.png", ContentKind::Image, "Small"},
        {"Fonts/Extra/Small.png", ContentKind::Image, "Small"},
        {"Rock.mesh.ron", ContentKind::Mesh, "Rock"},
        {"truck.kmesh", ContentKind::Mesh, "truck"},
        {"Meshes/Rock.OBJ", ContentKind::Mesh, "Rock"},
        {"a.glb", ContentKind::Mesh, "a"},
        {"a.fbx", ContentKind::Mesh, "a"},
        {"Code/Modules/pump.cpp", ContentKind::Code, "pump"},
        {"Sounds/horn_1.wav", ContentKind::Sound, "horn_1"},
        {"x.ogg", ContentKind::Sound, "x"},
        {"x.MP3", ContentKind::Sound, "x"},
        {"x.flac", ContentKind::Sound, "x"},
        {"Logo.image.ron", ContentKind::Other, "Logo.image"},
        {"Big.font.ron", ContentKind::Other, "Big.font"},
        {"project.ron", ContentKind::Other, "project"},
        {"a.b.c", ContentKind::Other, "a.b"},
        {"README", ContentKind::Other, "README"},
        {"truck.AO", ContentKind::Other, "truck"},
        {".hidden", ContentKind::Other, ".hidden"},
        {"Big.\xE2\x84\xAA"
         "MESH",
         ContentKind::Mesh, "Big"},  // the Kelvin sign lower-cases to k
        {"bad\xff.png", ContentKind::Other, "?"},
        {"\xC3\xA9t\xC3\xA9.png", ContentKind::Image, "\xC3\xA9t\xC3\xA9"},
        {"\xC0\xAF.png", ContentKind::Other, "?"},          // overlong form
        {"\xED\xA0\x80.png", ContentKind::Other, "?"},      // a surrogate
        {"\xF4\x90\x80\x80.png", ContentKind::Other, "?"},  // above U+10FFFF
        {"cut\xE2\x84.png", ContentKind::Other, "?"},       // a sequence cut short
        {"bad.p\xffng", ContentKind::Other, "bad"},
        {"", ContentKind::Other, "?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(assets::content_file_kind(c.path), c.kind);
        EXPECT_EQ(assets::asset_name(c.path), c.name);
    }
}

// Paths are compared as text, without resolving links, so a linked folder shows under the link's
// own name. The base itself becomes ".". Sorting removes the system's listing order.
std::vector<std::string> relative(const std::vector<fs::path>& paths, const fs::path& base) {
    std::vector<std::string> out;
    for (const fs::path& p : paths) out.push_back(p.lexically_relative(base).generic_string());
    std::sort(out.begin(), out.end());
    return out;
}

// Items are left out when their name starts with a dot or ends in ".shine" or ".ao"; this goes for
// folders as well as files. Empty folders are still recorded.
TEST(WalkContent, RecordsFoldersAndFilesAndSkipsHiddenOnes) {
    TempDir tmp;
    const fs::path root = tmp.make_dir("content");
    tmp.write("content/Maps/Dunes.map.ron");
    tmp.write("content/Maps/Deep/Rock.OBJ");
    tmp.write("content/.git/config");
    tmp.write("content/.keep");
    tmp.write("content/notes.txt.shine");
    tmp.write("content/truck.ao");
    // The ending is matched exactly here, so "truck.AO" is recorded while "truck.ao" is skipped.
    tmp.write("content/truck.AO");
    tmp.write("content/Shots.ao/a.png");  // a skipped folder takes its files with it
    tmp.write("content/UI/Fonts/Small.png");
    tmp.make_dir("content/Empty");

    ContentIndex index;
    assets::walk_content(index, root);
    ASSERT_FALSE(index.folders.empty());
    // The walked folder itself comes first, before anything found in it.
    EXPECT_EQ(index.folders.front(), root);
    EXPECT_EQ(relative(index.folders, root),
              (std::vector<std::string>{".", "Empty", "Maps", "Maps/Deep", "UI", "UI/Fonts"}));

    std::map<std::string, ContentEntry> by_path;
    for (const ContentEntry& e : index.entries) by_path[e.path.lexically_relative(root).generic_string()] = e;
    // Entries with equal paths would fall together in the map, so equal sizes prove that no file
    // was recorded twice.
    ASSERT_EQ(by_path.size(), index.entries.size());
    std::vector<std::string> paths;
    for (const auto& [rel, e] : by_path) paths.push_back(rel);
    EXPECT_EQ(paths, (std::vector<std::string>{"Maps/Deep/Rock.OBJ", "Maps/Dunes.map.ron",
                                               "UI/Fonts/Small.png", "truck.AO"}));
    // The whole entry is compared: the path keeps the root in front, and the name has lost its
    // extension.
    EXPECT_EQ(by_path["Maps/Deep/Rock.OBJ"],
              (ContentEntry{root / "Maps/Deep/Rock.OBJ", "Rock", ContentKind::Mesh}));
    EXPECT_EQ(by_path["UI/Fonts/Small.png"].kind, ContentKind::FontImage);
    EXPECT_EQ(by_path["truck.AO"].kind, ContentKind::Other);
}

// Two levels of folders, with files beside them, let the test tell a depth-first walk from one
// that puts folders off until later.
TEST(WalkContent, EntersEachFolderWhereItStands) {
    TempDir tmp;
    const fs::path root = tmp.make_dir("content");
    for (const char* f :
         {"A/a1.png", "A/a2.png", "B/b1.png", "B/C/c1.png", "B/C/c2.png", "top.png", "z.png"}) {
        tmp.write(fs::path("content") / f);
    }
    ContentIndex index;
    assets::walk_content(index, root);
    ASSERT_EQ(index.entries.size(), 7u);
    // Whatever order the system lists items in, depth first means the files below any one folder form
    // one unbroken run of the entry list.
    for (const char* folder : {"A", "B", "B/C"}) {
        SCOPED_TRACE(folder);
        std::vector<std::size_t> at;
        for (std::size_t i = 0; i < index.entries.size(); ++i) {
            // A file outside the folder gets a relative path that begins with "..": seen from B,
            // A/a1.png is ../A/a1.png. Such files are passed over.
            const std::string rel = index.entries[i].path.lexically_relative(root / folder).generic_string();
            if (!rel.starts_with("..")) at.push_back(i);
        }
        ASSERT_FALSE(at.empty());
        // B has three files below it, counting those in B/C. At positions 2, 3 and 4 this gives 4
        // - 2 + 1 = 3, the number found; a stranger in between would make the span larger than the
        // count.
        EXPECT_EQ(at.back() - at.front() + 1, at.size());
    }
}

// A folder that does not exist is treated like an empty one: it is listed, has no entries, and the
// walk returns normally.
TEST(WalkContent, MissingOrEmptyFolderGivesOnlyItself) {
    TempDir tmp;
    const fs::path empty = tmp.make_dir("content");
    for (const fs::path& folder : {empty, tmp.path() / "missing"}) {
        SCOPED_TRACE(folder.string());
        ContentIndex index;
        assets::walk_content(index, folder);
        EXPECT_EQ(index.folders, std::vector<fs::path>{folder});
        EXPECT_TRUE(index.entries.empty());
    }
}

// A link to a folder outside the tree is entered and its files are recorded under the link's path,
// while links that lead back to the root are not listed even as folders.
TEST(WalkContent, FollowsFolderLinksButNotBackIntoTheTree) {
    TempDir tmp;
    const fs::path root = tmp.make_dir("content");
    tmp.write("elsewhere/Shared.png");
    tmp.write("content/Sub/own.png");
    fs::create_directory_symlink(tmp.path() / "elsewhere", root / "Linked");
    fs::create_directory_symlink(root, root / "Sub/Loop");
    // The target of a relative link is taken from the folder that holds the link, so ".." in Sub
    // means the root.
    fs::create_directory_symlink("..", root / "Sub/Up");  // relative: the content folder again

    ContentIndex index;
    assets::walk_content(index, root);
    EXPECT_EQ(relative(index.folders, root), (std::vector<std::string>{".", "Linked", "Sub"}));
    std::vector<std::string> names;
    for (const ContentEntry& e : index.entries) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Shared", "own"}));
}

TEST(WalkContent, ManyLinksToOneFolderDoNotMultiplyTheWalk) {
    // Each level links twice to the next: followed blindly, level n would be walked 2^n times.
    TempDir tmp;
    const fs::path root = tmp.make_dir("content");
    constexpr int levels = 12;
    // The folders are made first, with one file each, so that the links below have something to
    // point to.
    for (int i = 0; i < levels; ++i) tmp.write(fs::path("content") / ("L" + std::to_string(i)) / "f.png");
    // The last level has no next one, so it gets no links.
    for (int i = 0; i + 1 < levels; ++i) {
        const fs::path next = root / ("L" + std::to_string(i + 1));
        fs::create_directory_symlink(next, root / ("L" + std::to_string(i)) / "a");
        fs::create_directory_symlink(next, root / ("L" + std::to_string(i)) / "b");
    }
    ContentIndex index;
    assets::walk_content(index, root);
    // Each level is entered at most twice: once through a link and once where it really lies.
    EXPECT_GE(index.entries.size(), std::size_t{levels});
    // With 12 levels of one file each, the count must lie between 12 and 24. Followed blindly, L0
    // alone would give 1 + 2 + 4 + ... + 2048 = 4095 files.
    EXPECT_LE(index.entries.size(), std::size_t{2 * levels});
}

// A chain of nested folders made and removed one level at a time from inside, so that no path of the
// whole chain (longer than the system takes in one call) is ever needed.
class FolderChain {
public:
    // Each step uses the short relative name "d" from inside the folder above. The current folder
    // belongs to the whole process, so nothing else may rely on it meanwhile, and it is set back
    // at the end.
    FolderChain(const fs::path& root, int levels) : root_(root), levels_(levels) {
        const fs::path start = fs::current_path();
        fs::current_path(root_);
        for (int i = 0; i < levels_; ++i) {
            fs::create_directory("d");
            // One empty file per level lets a test tell from the number of entries how many levels
            // were walked.
            std::ofstream("d/f.png") << "";
            fs::current_path("d");
        }
        fs::current_path(start);
    }
    // Steps down to the innermost folder, then climbs back, deleting the folder just left. The
    // root must still exist at this point, so a chain has to be declared after the TempDir it
    // stands in. Error codes are used because an exception leaving a destructor would end the
    // program.
    ~FolderChain() {
        const fs::path start = fs::current_path();
        std::error_code ec;
        fs::current_path(root_, ec);
        for (int i = 0; i < levels_ && !ec; ++i) fs::current_path("d", ec);
        for (int i = 0; i < levels_; ++i) {
            fs::current_path("..", ec);
            // By now the folder holds only its file, as its own "d" went in the step before, so
            // the removal never goes deep.
            fs::remove_all("d", ec);
        }
        fs::current_path(start, ec);
    }

private:
    fs::path root_;
    // The way down and the way back must take exactly as many steps as folders were made.
    int levels_;
};

// Gives the problem text for the folder `levels` steps below the root. The tests pass 65, the
// first level past the limit of 64.
std::string too_deep(const fs::path& root, std::size_t levels) {
    fs::path p = root;
    for (std::size_t i = 0; i < levels; ++i) p /= "d";
    return p.string() + ": folders nest more than 64 deep here; what lies below is left out";
}

// Folders down to the limit are walked; the first one past it is the walk's one problem, and nothing
// below it is recorded, however deep the chain goes.
TEST(WalkContent, ATreeDeeperThanTheLimitIsOneProblem) {
    struct Case {
        const char* name;
        int levels;
        std::size_t folders;  // the content folder and the levels walked
        std::vector<std::string> problems;
    };
    TempDir tmp;
    const fs::path root = tmp.make_dir("content");
    // The second and third rows expect the same result, since the walk stops at level 65 whether
    // one folder or thousands lie there.
    const Case cases[] = {
        {"at the limit", 64, 65, {}},
        {"one past it", 65, 65, {too_deep(root, 65)}},
        {"3000 deep", 3000, 65, {too_deep(root, 65)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The chain is removed at the end of each round, so the next case starts again from a root
        // without it.
        const FolderChain chain(root, c.levels);
        tmp.write("content/top.png");
        ContentIndex index;
        assets::walk_content(index, root);
        EXPECT_EQ(index.folders.size(), c.folders);
        // In each row this is 64 files from the chain plus top.png, which equals the root plus 64
        // folders.
        EXPECT_EQ(index.entries.size(), c.folders);  // a file on every level walked, and top.png
        EXPECT_EQ(index.problems, c.problems);
    }
    // Two branches too deep still give one problem.
    const FolderChain a(tmp.make_dir("content/a"), 70);
    // Depth counts from the walked root, so with "a" and "b" at level 1, both chains of 70 pass
    // the limit. Which one is met first depends on the listing, so only the number of problems is
    // checked.
    const FolderChain b(tmp.make_dir("content/b"), 70);
    ContentIndex index;
    assets::walk_content(index, root);
    EXPECT_EQ(index.problems.size(), 1u);
}

// The walk holds one folder open at a time: a tree as deep as the limit walks whole with only a few
// descriptors to spare.
TEST(WalkContent, ADeepTreeWalksWithFewFilesOpen) {
    TempDir tmp;
    const fs::path root = tmp.make_dir("content");
    const FolderChain chain(root, 64);
    std::size_t open_now = 0;
    // The listing itself holds a descriptor open while it counts, so the total is one higher than
    // what remains open afterwards.
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
        (void)fd;
        ++open_now;
    }
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    // A walk that kept every parent folder open would need more than 60 descriptors at the bottom,
    // far beyond this margin. Only the soft limit is lowered; the hard one stays, so the old value
    // can be set again without special rights.
    low.rlim_cur = open_now + 4;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    ContentIndex index;
    assets::walk_content(index, root);
    // The limit holds for the whole process, so it is put back before the results are checked.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(index.folders.size(), 65u);
    // There is no top.png here, so the chain's 64 files are all there is.
    EXPECT_EQ(index.entries.size(), 64u);
    EXPECT_TRUE(index.problems.empty());
}

// Kinds come in the order class, map, sound, other, and names within a kind by byte value, so
// "alpha" follows "Beta" because capitals sort before small letters. The two files named Alpha
// keep their walked order, y before a, which shows that paths take no part in the sort.
TEST(SortEntries, ByKindThenNameKeepingWalkOrder) {
    const std::vector<ContentEntry> walked = {
        {"m/Beta.map.ron", "Beta", ContentKind::Map},
        {"z/Beta.class.ron", "Beta", ContentKind::Class},
        {"y/Alpha.class.ron", "Alpha", ContentKind::Class},
        {"a/Alpha.class.ron", "Alpha", ContentKind::Class},
        {"x/Alphabet.class.ron", "Alphabet", ContentKind::Class},
        {"b/alpha.class.ron", "alpha", ContentKind::Class},
        {"readme.txt", "readme", ContentKind::Other},
        {"s/Alpha.ogg", "Alpha", ContentKind::Sound},
    };
    std::vector<ContentEntry> sorted = walked;
    assets::sort_entries(sorted);
    std::vector<std::string> paths;
    for (const ContentEntry& e : sorted) paths.push_back(e.path.string());
    EXPECT_EQ(paths, (std::vector<std::string>{
                         "y/Alpha.class.ron", "a/Alpha.class.ron", "x/Alphabet.class.ron", "z/Beta.class.ron",
                         "b/alpha.class.ron", "m/Beta.map.ron", "s/Alpha.ogg", "readme.txt"}));
}

}  // namespace
}  // namespace korvale
