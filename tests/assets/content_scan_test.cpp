/*
 * Builds small content trees in temporary folders, scans them, and checks the index that comes
 * back: its entry list, its maps by name and its list of problems. Which of two files with one
 * name comes first depends on how the system lists folders, so the expected winners are read back
 * from the entry list instead of being fixed. The later tests scan the project's own content
 * folder, follow one mesh and one map through loading, and look up as sounds the names found in
 * its source text.
 */
#include "assets/content_scan.h"

#include "assets/map_content.h"

#include "assets/paths.h"
#include "code/registry.h"
#include "mesh_asset/mesh_asset.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace korvale {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The catalogue is built on the first call and kept until the process ends, so the returned
// reference stays valid for each test that borrows it.
const ModuleCatalogue& plain_catalogue() {
    static const ModuleCatalogue catalogue = ModuleCatalogue::build(CodeRegistry::with_builtins());
    return catalogue;
}

// A mesh description reader that refuses the text "bad" and otherwise files no record of its own.
Result<std::shared_ptr<const MeshAsset>> fake_mesh_reader(std::string_view text) {
    // The message carries only a position; the scan is expected to put the file's path in front of
    // it.
    if (text == "bad") return Error{"1:1: not a mesh"};
    // This is a success that holds a null pointer, so a mesh read this way gets a key in the index
    // but no description behind it.
    return std::shared_ptr<const MeshAsset>{};
}

// The paths of the entries of one kind and name, in entry-list order (walk order among equal names).
std::vector<fs::path> paths_of(const ContentIndex& index, ContentKind kind, std::string_view name) {
    std::vector<fs::path> out;
    for (const ContentEntry& e : index.entries) {
        // The name must match exactly, letter case included.
        if (e.kind == kind && e.name == name) out.push_back(e.path);
    }
    return out;
}

// With nothing inside, the root itself is still listed as a folder, and no readers are needed.
TEST(ScanContent, EmptyFolderGivesAnEmptyIndex) {
    TempDir tmp;
    const fs::path root = tmp.make_dir("content");
    const ContentIndex index = assets::scan_content(root, {}, plain_catalogue());
    EXPECT_EQ(index.content_dir, root);
    EXPECT_EQ(index.folders, std::vector<fs::path>{root});
    EXPECT_TRUE(index.entries.empty());
    EXPECT_TRUE(index.problems.empty());
    EXPECT_TRUE(index.classes.empty());
    EXPECT_TRUE(index.mesh_entries.empty());
}

// Folders A and B hold files of the same name, so that one must take the name and the other be
// reported. Broken, Bad, Bytes and Cliff cannot be read, and Orphan names a parent that does not
// exist.
TEST(ScanContent, EachKindFilesItsFirstGoodFileAndReportsTheRest) {
    TempDir tmp;
    const fs::path root = tmp.make_dir("content");
    tmp.write("content/A/Truck.class.ron", R"((native: Some("SceneObject")))");
    tmp.write("content/B/Truck.class.ron", R"((native: Some("SceneObject"), description: "second"))");
    // The value is missing, so reading stops at the closing bracket, the 15th character, which
    // gives the 1:15 expected below.
    tmp.write("content/A/Broken.class.ron", "(description: )");
    tmp.write("content/B/Broken.class.ron", R"((native: Some("SceneObject"), description: "readable"))");
    tmp.write("content/Orphan.class.ron", R"((parent: Some("Gone")))");
    // The ending is matched without regard to case, but only the last extension is cut from the
    // name, which leaves "Van.CLASS".
    tmp.write("content/Van.CLASS.RON", R"((native: Some("SceneObject")))");
    // The byte 0xFF cannot occur in UTF-8, so the text is refused at its first character.
    tmp.write("content/Bytes.class.ron", "\xff");
    tmp.write("content/Tires/Slick.tire.ron", "(radius: 0.3)");
    tmp.write("content/Tires/Bad.tire.ron", "(radius: )");
    // Only a mesh reader is passed to the scan, so this text, which is no record, must not lead to
    // a parse problem.
    tmp.write("content/A/Smoke.particles.ron", "not read");
    tmp.write("content/B/Smoke.particles.ron", "not read");
    // The two files in Images share a name and a kind although their extensions differ, so they
    // count as duplicates. The one in UI/Fonts is of another kind and does not clash with them.
    tmp.write("content/Images/rock.png");
    tmp.write("content/Images/rock.kimg");
    tmp.write("content/UI/Fonts/rock.png");
    tmp.write("content/A/Rock.mesh.ron", "good");
    tmp.write("content/B/Rock.kmesh");
    tmp.write("content/Cliff.mesh.ron", "bad");
    // Two maps of one name give no problem at all in the list below: neither a parse error nor a
    // duplicate is expected.
    tmp.write("content/Maps/Dunes.map.ron", "not read");
    tmp.write("content/Other/Dunes.map.ron", "not read");

    ContentReaders readers;
    readers.mesh = &fake_mesh_reader;
    const ContentIndex index = assets::scan_content(root, readers, plain_catalogue());

    const std::vector<fs::path> trucks = paths_of(index, ContentKind::Class, "Truck");
    const std::vector<fs::path> broken = paths_of(index, ContentKind::Class, "Broken");
    const std::vector<fs::path> effects = paths_of(index, ContentKind::ParticleEffect, "Smoke");
    const std::vector<fs::path> images = paths_of(index, ContentKind::Image, "rock");
    const std::vector<fs::path> rocks = paths_of(index, ContentKind::Mesh, "Rock");
    const std::vector<fs::path> maps = paths_of(index, ContentKind::Map, "Dunes");
    // The sizes are asserted, not just expected, because elements 0 and 1 are read below and a
    // shorter list would be read out of bounds.
    ASSERT_EQ(trucks.size(), 2u);
    ASSERT_EQ(broken.size(), 2u);
    ASSERT_EQ(effects.size(), 2u);
    ASSERT_EQ(images.size(), 2u);
    ASSERT_EQ(rocks.size(), 2u);
    ASSERT_EQ(maps.size(), 2u);

    // Problems in kind order: classes (by name), tires, particle effects, images, meshes, resolution.
    std::vector<std::string> want;
    // Whichever Broken comes first, the unreadable one is reported as such, never as a duplicate.
    want.push_back((root / "A/Broken.class.ron").string() + ": 1:15: expected a quoted text, found ')'");
    // Among the classes the names sort as Broken, Bytes, Truck, so this problem stands between the
    // other two whatever order the files were walked in.
    want.push_back((root / "Bytes.class.ron").string() + ": 1:1: it is not valid UTF-8 text");
    // The second path in walk order is the one reported; the first keeps the name.
    want.push_back("duplicate class name 'Truck' at " + trucks[1].string());
    want.push_back((root / "Tires/Bad.tire.ron").string() + ": 1:10: expected a number, found ')'");
    want.push_back("duplicate particle effect name 'Smoke' at " + effects[1].string());
    want.push_back("duplicate image name 'rock' at " + images[1].string());
    want.push_back((root / "Cliff.mesh.ron").string() + ": 1:1: not a mesh");
    want.push_back("duplicate mesh name 'Rock' at " + rocks[1].string());
    // A missing parent can be told only once the classes have been gathered, so this comes last.
    // It names the class looked for, without a file path.
    want.push_back("class 'Gone' not found");
    EXPECT_EQ(index.problems, want);

    EXPECT_EQ(index.class_entries.at("Truck"), trucks[0]);
    // A file that cannot be read does not take the name, so the readable one in B holds it even
    // when A is walked first.
    EXPECT_EQ(index.class_entries.at("Broken"), root / "B/Broken.class.ron");
    EXPECT_EQ(index.classes.at("Broken").description, "readable");
    // A class whose parent is missing is reported but stays in the index.
    EXPECT_EQ(index.classes.count("Orphan"), 1u);
    EXPECT_EQ(index.classes.count("Van.CLASS"), 1u);
    EXPECT_EQ(index.classes.count("Bytes"), 0u);
    // Both maps must cover the same classes: a file that failed to read may not leave an entry in
    // one of them.
    EXPECT_EQ(index.classes.size(), index.class_entries.size());

    EXPECT_EQ(index.tires.at("Slick").radius, 0.3f);
    EXPECT_EQ(index.tires.count("Bad"), 0u);
    EXPECT_EQ(index.tire_entries.count("Bad"), 0u);

    // Without a reader the effects are indexed by name and path only.
    EXPECT_EQ(index.particle_effect_entries.at("Smoke"), effects[0]);
    EXPECT_TRUE(index.particle_effects.empty());

    // The mesh first in walk order holds the name; a baked file first means no description.
    EXPECT_EQ(index.mesh_entries.at("Rock"), rocks[0]);
    // The key is counted, not the description, since the fake reader hands back a null pointer. If
    // Rock.mesh.ron was walked first its extension is ".ron" and the count is 1; if Rock.kmesh was
    // first, nothing was read and it is 0.
    EXPECT_EQ(index.meshes.count("Rock"), rocks[0].extension() == ".ron" ? 1u : 0u);
    EXPECT_EQ(index.mesh_entries.count("Cliff"), 0u);

    // Images stay in the entry list; the start-up index takes the later of a name.
    EXPECT_EQ(assets::index_entries_of_kind(index.entries, ContentKind::Image).at("rock"), images[1]);
    EXPECT_EQ(assets::index_entries_of_kind(index.entries, ContentKind::FontImage).at("rock"),
              root / "UI/Fonts/rock.png");

    // A map lookup gives the first of a name in walk order, unlike the image index above, which
    // keeps the last.
    const ContentEntry* dunes = assets::find_map_entry(index.entries, "Dunes");
    ASSERT_NE(dunes, nullptr);
    EXPECT_EQ(dunes->path, maps[0]);
    EXPECT_EQ(assets::find_map_entry(index.entries, "dunes"), nullptr);
    // The kind has to match as well as the name, so a map is not found when a class is asked for.
    EXPECT_EQ(assets::find_entry(index.entries, ContentKind::Class, "Dunes"), nullptr);

    std::vector<std::string> class_files;
    auto at = index.entries.cbegin();
    // Each call moves `at` forward past the entry it returns, and an empty optional ends the loop.
    while (std::optional<ContentEntry> e = assets::next_class_file(at, index.entries.cend())) {
        class_files.push_back(e->name);
    }
    // Unreadable files and duplicates are included, because this goes through the entry list and
    // not the classes that loaded.
    EXPECT_EQ(class_files, (std::vector<std::string>{"Broken", "Broken", "Bytes", "Orphan", "Truck", "Truck",
                                                     "Van.CLASS"}));
}

// Followed without a check, the link would give Sub/Loop/Sub/Loop and so on. One entry and no
// duplicate problem show that Rock was met once.
TEST(ScanContent, FolderLinkBackIntoTheTreeEnds) {
    TempDir tmp;
    const fs::path root = tmp.make_dir("content");
    tmp.write("content/Sub/Rock.class.ron", R"((native: Some("SceneObject")))");
    std::error_code ec;
    fs::create_directory_symlink(root, root / "Sub/Loop", ec);
    // Some systems or accounts may not create links; the test is then skipped, not failed.
    if (ec) GTEST_SKIP() << "folder links are not available: " << ec.message();
    const ContentIndex index = assets::scan_content(root, {}, plain_catalogue());
    EXPECT_EQ(index.entries.size(), 1u);
    EXPECT_TRUE(index.problems.empty());
    EXPECT_EQ(index.classes.count("Rock"), 1u);
}

// The bundled content is written to load cleanly: any problem here is a fault in content/.
TEST(ScanContent, BundledContentHasNoProblems) {
    // Mesh descriptions are parsed, not only listed.
    const ContentIndex index =
        assets::scan_content(std::filesystem::path(KORVALE_FIXTURES) / ".." / ".." / "content", {.mesh = mesh_asset::read_description});
    // Comparing with an empty list makes a failure print the problems themselves, which a check of
    // empty() would not.
    EXPECT_EQ(index.problems, std::vector<std::string>{});
    EXPECT_FALSE(index.classes.empty());
    const auto crate = index.meshes.find("Crate");
    ASSERT_NE(crate, index.meshes.end());
    // The stored pointer may be null even when the key exists, so it is checked before it is
    // followed.
    ASSERT_NE(crate->second, nullptr);
    EXPECT_EQ(crate->second->generator, "Box");
    EXPECT_EQ(crate->second->params.size(), 6u);
    const Result<MeshData> built = mesh_asset::load_mesh(index, "Crate", 0);
    ASSERT_TRUE(built.ok()) << built.error();
    EXPECT_FALSE(built->vertices.empty());
    const ContentEntry* dunes = assets::find_map_entry(index.entries, "Dunes");
    ASSERT_NE(dunes, nullptr);
    // The scan gives only the map's path, so the map is read here from the file itself.
    const Result<MapAsset> map = MapAsset::load(dunes->path);
    ASSERT_TRUE(map.ok()) << map.error();
    std::vector<std::string> screens;
    std::vector<std::string> warnings;
    const auto files = assets::gather_map_content(index, dunes->path, map.value(), screens, warnings);
    ASSERT_TRUE(files.ok()) << files.error();
    EXPECT_EQ(warnings, std::vector<std::string>{});
    // The gathered paths are relative to the content folder, unlike those in the index, which
    // begin with the scanned root.
    EXPECT_NE(std::find(files->begin(), files->end(), fs::path("Classes/Walker.class.ron")), files->end());
    for (const char* chart : {"Images/DunesChart.kimg", "Images/DunesChart.image.ron"})
        EXPECT_NE(std::find(files->begin(), files->end(), fs::path(chart)), files->end()) << chart;
}

// The text literals standing as arguments of every call to `fn` in `text`, a conditional's both sides
// included; literals handed to calls inside the arguments are not the call's own.
std::vector<std::string> literal_arguments(const std::string& text, std::string_view fn) {
    std::vector<std::string> found;
    // With the bracket in the search text, a longer function name that merely starts the same way
    // does not match. A qualifier in front, such as ModuleOutput::, makes no difference.
    const std::string call = std::string(fn) + "(";
    // The search goes on one character after the last hit, not after the whole call, so a call
    // nested in another's arguments is found too.
    for (std::size_t at = text.find(call); at != std::string::npos; at = text.find(call, at + 1)) {
        int depth = 0;
        // Scanning starts on the call's own opening bracket, so depth is 1 among its direct
        // arguments and higher inside nested calls.
        for (std::size_t i = at + call.size() - 1; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '"') {
                const std::size_t end = text.find('"', i + 1);
                if (end == std::string::npos) break;
                // Empty literals are dropped. For "jump" the closing quote is at i + 5, which
                // gives a length of 4.
                if (depth == 1 && end > i + 1) found.push_back(text.substr(i + 1, end - i - 1));
                // Jumping to the closing quote keeps brackets inside a literal from changing the
                // depth.
                i = end;
            } else if (c == '(') {
                ++depth;
            } else if (c == ')' && --depth == 0) {
                break;
            }
        }
    }
    return found;
}

TEST(ScanContent, SoundNamesAreFoundAmongACallsArguments) {
    // In the first call "x" lies at depth 3, inside cue( and f(, and in the second "finished" lies
    // at depth 2, so neither is returned. Both sides of the conditional are at depth 1 and are.
    const std::string code = R"(ModuleOutput::play_sound(out, "jump", cue(0.5f, f("x")));
        ctx.commands.play_sound(done > s.value("finished") ? "quest_done" : "notice", 0.8f);
        ModuleOutput::hold_sound(out, 3, "ski_loop", cue);)";
    EXPECT_EQ(literal_arguments(code, "play_sound"), (std::vector<std::string>{"jump", "quest_done", "notice"}));
    EXPECT_EQ(literal_arguments(code, "hold_sound"), std::vector<std::string>{"ski_loop"});
}

// Every sound the bundled content code plays or holds by a literal name is in the bundled content.
TEST(ScanContent, BundledContentHasEverySoundItsCodePlays) {
    const fs::path content = fs::path(KORVALE_FIXTURES) / ".." / ".." / "content";
    // Only the entry list is used here, so no readers are passed.
    const ContentIndex index = assets::scan_content(content, {});
    std::vector<std::string> played;
    // An error while opening or stepping ends the loop and is asserted after it, so a tree read
    // only in part cannot pass.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(content / "Code", ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->path().extension() != ".cpp") continue;
        std::ifstream in(it->path(), std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        for (const char* fn : {"play_sound", "hold_sound"})
            for (std::string& name : literal_arguments(text, fn)) played.push_back(std::move(name));
    }
    ASSERT_FALSE(ec) << ec.message();
    // With no names found, the loop below would check nothing and still pass.
    EXPECT_FALSE(played.empty());
    for (const std::string& name : played) {
        EXPECT_NE(assets::find_entry(index.entries, ContentKind::Sound, name), nullptr)
            << "no sound '" << name << "'";
    }
}

}  // namespace
}  // namespace korvale
