#include "assets/project_settings.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include <sys/stat.h>

namespace korvale {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

ProjectSettings every_key_expected() {
    ProjectSettings s;
    s.project_name = "Dust Run";
    s.default_map = "Canyon";
    s.window_width = 1280;
    s.window_height = 720;
    s.render_height = 240;
    s.vsync = false;
    s.editor_dithering = false;
    s.editor_fov = 90.0f;
    s.undo_steps = 15;
    s.mouse_sensitivity = 1.5f;
    s.fly_speed = 50.0f;
    s.start_in_editor = false;
    s.texture_filter = TextureFilter::Trilinear;
    s.ao_strength = 0.5f;
    s.shadow_softness = 3;
    s.network_sim = LineConditions{.delay_ms = 80.0f, .jitter_ms = 12.5f, .loss = 0.02f};
    s.rewind_ms = 150.0f;
    s.history_hz = 30.0f;
    s.physics_rate = 120;
    s.code_editor = CodeEditor{.kind = CodeEditor::Custom, .custom = "vim -g"};
    s.ui_resolution = UiResolution::Native;
    s.start_screen = "Title";
    s.pause_screen = "Pause";
    s.nametag_screen = "Tag";
    s.party_screen = "Party";
    s.party_hud = "PartyHud";
    s.chat_hud = "ChatHud";
    s.chat_talk = "ChatTalk";
    s.player_menu = "PlayerMenu";
    s.quest_log = "QuestLog";
    s.quest_hud = "QuestHud";
    s.quest_talk = "QuestTalk";
    s.quest_mark = "QuestMark";
    s.accounts = "https://accounts.example.test/v1";
    s.accounts_cert = "certs/accounts.pem";
    s.cursor = "Pointer";
    s.cursor_hotspot = {4.0f, 2.5f};
    s.cursor_scale = 3.0f;
    s.hover_sound = "ui_hover";
    s.press_sound = "ui_press";
    s.back_sound = "ui_back";
    s.build = BuildSettings{.size = SizePreset::Smallest,
                            .graphics = GraphicsApi::OpenGl,
                            .extra_maps = {"Canyon", "Flats"},
                            .mesh_normals = NormalPrecision::Bits16,
                            .mesh_colors = ColorPrecision::Exact,
                            .open_servers = true};
    return s;
}

TEST(ProjectSettings, ReadsEveryKey) {
    const ProjectSettingsLoad loaded =
        ProjectSettings::load_from(KORVALE_FIXTURES "/assets/every_key.project.ron");
    EXPECT_FALSE(loaded.warning) << *loaded.warning;
    EXPECT_EQ(loaded.settings, every_key_expected());
}

TEST(ProjectSettings, ReadsWhatItCanAndFailsWholeOtherwise) {
    struct Case {
        const char* name;
        const char* text;
        const char* error;                             // null when it reads
        std::function<void(ProjectSettings&)> expect;  // changes from the defaults when it reads
    };
    const auto none = [](ProjectSettings&) {};
    const Case cases[] = {
        {"empty record", "()", nullptr, none},
        {"empty named record", "ProjectSettings ( )", nullptr, none},
        {"comments after the record", "() // done\n/* really */ ", nullptr, none},
        {"one key", "(window_width: 1280)", nullptr, [](ProjectSettings& s) { s.window_width = 1280; }},
        {"trailing comma", "(vsync: false,)", nullptr, [](ProjectSettings& s) { s.vsync = false; }},
        {"integer as float", "(mouse_sensitivity: 3)", nullptr,
         [](ProjectSettings& s) { s.mouse_sensitivity = 3.0f; }},
        {"largest u32", "(physics_rate: 4294967295)", nullptr,
         [](ProjectSettings& s) { s.physics_rate = 4294967295u; }},
        {"build leaves fields out", "(build: (size: Speed))", nullptr,
         [](ProjectSettings& s) { s.build.size = SizePreset::Speed; }},
        {"network_sim leaves fields out", "(network_sim: (loss: 0.1))", nullptr,
         [](ProjectSettings& s) { s.network_sim.loss = 0.1f; }},
        {"unknown keys are skipped",
         "(fog: (1, 2, 3), build: (colour: 1, graphics: Vulkan), network_sim: (x: []))", nullptr,
         [](ProjectSettings& s) { s.build.graphics = GraphicsApi::Vulkan; }},
        {"editor variants", "(code_editor: VsCode, ui_resolution: Project)", nullptr,
         [](ProjectSettings& s) {
             s.code_editor.kind = CodeEditor::VsCode;
             s.ui_resolution = UiResolution::Project;
         }},
        {"same key twice", "(window_width: 1280, window_width: 1280)", "1:22: duplicate field 'window_width'",
         none},
        {"same build field twice", "(build: (size: Speed, size: Speed))", "1:23: duplicate field 'size'",
         none},
        {"not a variant", "(texture_filter: Linear)",
         "1:18: unknown variant 'Linear' of TextureFilter, expected one of Nearest, Bilinear, Trilinear",
         none},
        {"negative u32", "(window_width: -1)", "1:16: -1 is out of range for u32", none},
        {"fraction for u32", "(window_width: 1280.0)", "1:16: expected an integer for u32, found 1280.0",
         none},
        {"u32 too large", "(window_width: 4294967296)", "1:16: 4294967296 is out of range for u32", none},
        {"text for a flag", "(vsync: \"yes\")", "1:9: expected true or false, found '\"'", none},
        {"three numbers for the hotspot", "(cursor_hotspot: (1, 2, 3))",
         "1:18: expected a tuple of 2 elements", none},
        {"one number for the hotspot", "(cursor_hotspot: (1))", "1:18: expected a tuple of 2 elements", none},
        {"malformed unknown key", "(fog: (1, 2,, 3))", "1:13: expected a value, found ','", none},
        {"other record name", "Settings()", "1:1: expected 'ProjectSettings' or '(', found 'Settings'", none},
        {"other inner record name", "(build: LineConditions())",
         "1:9: expected 'BuildSettings' or '(', found 'LineConditions'", none},
        {"text after the record", "() ()", "1:4: expected the end of the text, found '('", none},
        {"unclosed", "(window_width: 1280", "1:20: expected ',' or ')', found the end of the text", none},
        {"custom editor without its program", "(code_editor: Custom)", "1:21: expected '(', found ')'", none},
        {"other editor with a program", "(code_editor: Auto(\"x\"))", "1:19: expected ',' or ')', found '('",
         none},
        {"ui resolution not a variant", "(ui_resolution: Big)",
         "1:17: unknown variant 'Big' of UiResolution, expected one of Project, LowRes, Native", none},
        {"empty text", "", "1:1: expected '(', found the end of the text", none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<ProjectSettings> got = ProjectSettings::read(c.text);
        if (c.error) {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error(), c.error);
            continue;
        }
        ASSERT_TRUE(got.ok()) << got.error();
        ProjectSettings expected;
        c.expect(expected);
        EXPECT_EQ(got.value(), expected);
    }
}

TEST(ProjectSettings, LoadGivesDefaultsAndAWarningOnAnyFault) {
    TempDir tmp;
    const fs::path folder = tmp.make_dir("folder/project.ron");
    const fs::path good = tmp.write("good/project.ron", "(window_width: 1024)");
    const fs::path twice = tmp.write("twice/project.ron", "(vsync: false, window_width: 1, window_width: 1)");
    const fs::path bad_utf8 = tmp.write("utf8/project.ron", "(project_name: \"\xff\")");
    const fs::path pipe = tmp.make_dir("pipe") / "project.ron";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const fs::path dangling = tmp.make_dir("dangling") / "project.ron";
    fs::create_symlink(tmp.path() / "nowhere.ron", dangling);

    struct Case {
        const char* name;
        fs::path file;
        std::string warning;  // empty: none
        std::uint32_t window_width;
    };
    const std::uint32_t default_width = ProjectSettings::defaults().window_width;
    auto warning = [](const fs::path& file, const std::string& reason) {
        return "project.ron: " + file.string() + ": " + reason + " (using defaults)";
    };
    const Case cases[] = {
        {"missing: silently the defaults", tmp.path() / "missing/project.ron", "", default_width},
        {"a good file", good, "", 1024},
        {"a folder in its place", folder, warning(folder, "Is a directory"), default_width},
        {"a pipe in its place", pipe, warning(pipe, "it is not a plain file"), default_width},
        {"a link to nothing", dangling, warning(dangling, "No such file or directory"), default_width},
        // Nothing of the partly read file survives.
        {"a field twice", twice, warning(twice, "1:33: duplicate field 'window_width'"), default_width},
        {"bad UTF-8", bad_utf8, warning(bad_utf8, "1:17: it is not valid UTF-8 text"), default_width},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProjectSettingsLoad loaded = ProjectSettings::load_from(c.file);
        EXPECT_EQ(loaded.warning.value_or(""), c.warning);
        EXPECT_EQ(loaded.settings.window_width, c.window_width);
        if (!c.warning.empty()) {
            EXPECT_EQ(loaded.settings, ProjectSettings::defaults());
        }
    }
}

TEST(ProjectSettings, KeyNumbersFollowDeclarationOrder) {
    struct Case {
        const char* name;
        int project, build, line;
    };
    const Case cases[] = {
        {"project_name", 0, 6, 3}, {"physics_rate", 18, 6, 3}, {"build", 41, 6, 3},
        {"size", 42, 0, 3},        {"open_servers", 42, 5, 3}, {"delay_ms", 42, 6, 0},
        {"loss", 42, 6, 2},        {"Build", 42, 6, 3},        {"", 42, 6, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ProjectSettings::field_from_name(c.name), c.project);
        EXPECT_EQ(BuildSettings::field_from_name(c.name), c.build);
        EXPECT_EQ(LineConditions::field_from_name(c.name), c.line);
    }
}

}  // namespace
}  // namespace korvale
