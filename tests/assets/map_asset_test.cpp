/*
 * Checks that a map is read correctly from text and from disk. Most texts are put together from
 * one shared environment record plus the fields under test, and the result is compared either with
 * a map filled in by hand or with the exact error message. Those messages hold line and column
 * numbers, so the wording and spacing of the shared pieces are part of what is expected. The last
 * test covers the file side, where the path is put in front of each error.
 */
#include "assets/map_asset.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace korvale {
namespace {

using testing::TempDir;

// This text is 159 characters long, and the columns expected further down count it in; changing
// even a space here shifts them.
constexpr const char* environment =
    "environment: (sun_dir: (0, 1, 0), sun_color: (1, 1, 1), ambient: (0.2, 0.2, 0.2), "
    "fog_color: (0.5, 0.5, 0.5), sky_top: (0, 0, 1), fog_start: 100, fog_end: 500)";

// A map with the required fields, `extra` put after them inside the record.
std::string map_text(const std::string& extra, const char* head = "MapAsset") {
    // With the default head, the closing bracket stands at column 198 when `extra` is empty.
    // Otherwise a comma and a space follow the environment and `extra` begins at column 200.
    return std::string(head) + "(generator: \"Dunes\", seed: 7, " + environment +
           (extra.empty() ? "" : ", ") + extra + ")";
}

TEST(MapAsset, RequiredFieldsAloneGiveTheDefaults) {
    // The record's name may be left out, and both forms must give the same map.
    for (const char* head : {"MapAsset", ""}) {
        SCOPED_TRACE(head);
        const Result<MapAsset> got = MapAsset::read(map_text("", head));
        ASSERT_TRUE(got.ok()) << got.error();
        MapAsset want;
        want.generator = "Dunes";
        want.seed = 7;
        want.environment = Environment{.sun_dir = {0, 1, 0},
                                       .sun_color = {1, 1, 1},
                                       .ambient = {0.2f, 0.2f, 0.2f},
                                       .fog_color = {0.5f, 0.5f, 0.5f},
                                       .sky_top = {0, 0, 1},
                                       .fog_start = 100,
                                       .fog_end = 500};
        // Comparing the whole map also checks that each field missing from the text keeps its
        // default.
        EXPECT_EQ(got.value(), want);
        // The default size is written out as a number, because the comparison above would still
        // pass if the default itself changed.
        EXPECT_EQ(got->terrain_size, 768.0f);
        EXPECT_TRUE(got->objects.empty());
        EXPECT_TRUE(got->terrain_params.empty());
    }
}

// The text mixes records with and without their type name, ends the object list with a comma, uses
// one object name twice and has an unknown field, "weather". All of this must load.
TEST(MapAsset, ReadsObjectsAndSurfacesInFileOrder) {
    const Result<MapAsset> got = MapAsset::read(map_text(
        R"(surfaces: [(name: "sand", color: (0.9, 0.8, 0.5), values: {"dust": 0.5}), SurfaceType(name: "rock", color: (0.3, 0.3, 0.3))],
           objects: [
             (name: "Truck", class: "Truck", transform: (location: (1, 2, 3)),
              overrides: {"Mesh": {"variant": 2}}, driver_slot: {"driver": "Player"}, seat: "cab"),
             MapObject(name: "Truck", class: "Rock", transform: Transform(location: (0, 0, 0), rotation: (90, 0, 0), scale: (2, 2, 2)),
              towed_by: "Truck", weather: (rain: true)),
           ],
           terrain_mesh: "Ground", screens: ["Hud", "Chart"], script: "Dunes", script_params: {"gust": 3})"));
    ASSERT_TRUE(got.ok()) << got.error();
    ASSERT_EQ(got->surfaces.size(), 2u);
    EXPECT_EQ(got->surfaces[0], (SurfaceType{"sand", {0.9f, 0.8f, 0.5f}, ParamValues{{"dust", 0.5f}}}));
    EXPECT_EQ(got->surfaces[1], (SurfaceType{"rock", {0.3f, 0.3f, 0.3f}, {}}));
    ASSERT_EQ(got->objects.size(), 2u);
    // Starts from the default object, so the rotation and scale that the text leaves out have to
    // come back as defaults too.
    MapObject truck = MapObject::make();
    truck.name = "Truck";
    truck.class_name = "Truck";
    truck.transform.location = {1, 2, 3};
    // The text says 2, without a fraction, and it is still stored as a floating-point number.
    truck.overrides = ModuleFields{{"Mesh", FieldValues{{"variant", 2.0f}}}};
    truck.driver_slot = FieldValues{{"driver", "Player"}};
    truck.seat = "cab";
    EXPECT_EQ(got->objects[0], truck);
    EXPECT_EQ(got->objects[1].class_name, "Rock");
    EXPECT_EQ(got->objects[1].transform, (Transform{{0, 0, 0}, {90, 0, 0}, {2, 2, 2}}));
    EXPECT_EQ(got->objects[1].towed_by, "Truck");
    EXPECT_EQ(got->terrain_mesh, "Ground");
    EXPECT_EQ(got->screens, (std::vector<std::string>{"Hud", "Chart"}));
    EXPECT_EQ(got->script_params, (ParamValues{{"gust", 3.0f}}));
}

TEST(MapAsset, BadRecordsFailNamingTheProblem) {
    struct Case {
        const char* name;
        std::string text;
        const char* error;  // null: it loads
    };
    // The object and the list are left open on purpose; each row that uses this adds a transform
    // and the closing brackets.
    const std::string obj = R"(objects: [(name: "A", class: "B", )";
    const auto with_seed = [](const char* seed) {
        // The seed comes last so that it always starts at the same column: 17 characters before
        // the environment, 159 in it and 8 in ", seed: " put it at 185.
        return std::string("(generator: \"G\", ") + environment + ", seed: " + seed + ")";
    };
    // A missing field is reported at the closing bracket of its record: 17 + 159 + 1 = 177 for the
    // seed. When both generator and seed are missing, the generator is named. The second "script"
    // starts 13 characters after column 200, at 213. An unknown field is skipped, but its value
    // must still be well formed. The largest seed is 4294967295, and one more is out of range.
    const Case cases[] = {
        {"another record name", map_text("", "Map"), "1:1: expected 'MapAsset' or '(', found 'Map'"},
        {"no seed", std::string("(generator: \"G\", ") + environment + ")", "1:177: missing field 'seed'"},
        {"no generator nor seed", std::string("(") + environment + ")", "1:161: missing field 'generator'"},
        {"environment without fog_end",
         "(generator: \"G\", seed: 1, environment: (sun_dir: (0, 1, 0), sun_color: (1, 1, 1), ambient: (0, "
         "0, 0), "
         "fog_color: (0, 0, 0), sky_top: (0, 0, 0), fog_start: 1))",
         "1:157: missing field 'fog_end'"},
        {"largest seed", "(seed: 4294967295, generator: \"G\", " + std::string(environment) + ")", nullptr},
        {"negative seed", with_seed("-1"), "1:185: -1 is out of range for u32"},
        {"fractional seed", with_seed("1.5"), "1:185: expected an integer for u32, found 1.5"},
        {"seed too large", with_seed("4294967296"), "1:185: 4294967296 is out of range for u32"},
        {"script twice", map_text(R"(script: "S", script: "S")"), "1:213: duplicate field 'script'"},
        {"unknown field with a broken value", map_text("weather: (rain: )"),
         "1:216: expected a value, found ')'"},
        {"object without transform", map_text(R"(objects: [(name: "A", class: "B")])"),
         "1:232: missing field 'transform'"},
        {"transform without location", map_text(obj + "transform: (scale: (1, 1, 1)))])"),
         "1:262: missing field 'location'"},
        {"location in brackets", map_text(obj + "transform: (location: [1, 2, 3]))])"),
         "1:256: expected '(', found '['"},
        {"location of two", map_text(obj + "transform: (location: (1, 2)))])"),
         "1:256: expected a tuple of 3 elements"},
        {"surface without color", map_text(R"(surfaces: [(name: "sand")])"), "1:224: missing field 'color'"},
        {"override that is a list",
         map_text(obj + R"(transform: (location: (1, 2, 3)), overrides: {"Mesh": {"v": [1]}})])"),
         "1:294: data did not match any variant of untagged enum PropValue"},
        {"text after the record", map_text("") + " x", "1:200: expected the end of the text, found 'x'"},
        {"comment after the record", map_text("") + " /* done */", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<MapAsset> got = MapAsset::read(c.text);
        if (c.error != nullptr) {
            // Stops here if the text loaded after all, since there would be no error to compare.
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error(), c.error);
        } else {
            EXPECT_TRUE(got.ok()) << got.error();
        }
    }
}

TEST(MapAsset, LoadPutsThePathInFront) {
    TempDir tmp;
    const auto good = tmp.write("Dunes.map.ron", map_text(""));
    // The closing bracket is the ninth character, hence the 1:9 in the expected message.
    const auto bad = tmp.write("Bad.map.ron", "(seed: 1)");
    const auto not_text = tmp.write("Bytes.map.ron", "\xff\xfe");
    const auto folder = tmp.make_dir("Folder.map.ron");
    // A device behind a link would never end the read.
    const auto endless = tmp.path() / "Endless.map.ron";
    std::error_code ec;
    // If the link cannot be made, `ec` is set and the case that needs it is left out further down.
    std::filesystem::create_symlink("/dev/zero", endless, ec);
    ASSERT_TRUE(MapAsset::load(good).ok());
    struct Case {
        std::filesystem::path path;
        std::string error;
    };
    // A missing file and a folder give the system's own error text after the path, while faults in
    // the contents give a position as well.
    std::vector<Case> cases = {
        {bad, bad.string() + ": 1:9: missing field 'generator'"},
        {not_text, not_text.string() + ": 1:1: it is not valid UTF-8 text"},
        {tmp.path() / "None.map.ron", (tmp.path() / "None.map.ron").string() + ": No such file or directory"},
        {folder, folder.string() + ": Is a directory"},
    };
    // The device must exist as well as the link; otherwise loading would report a missing file and
    // not this error.
    if (!ec && std::filesystem::exists("/dev/zero")) {
        cases.push_back({endless, endless.string() + ": it is not a plain file"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        const Result<MapAsset> got = MapAsset::load(c.path);
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error(), c.error);
    }
}

}  // namespace
}  // namespace korvale
