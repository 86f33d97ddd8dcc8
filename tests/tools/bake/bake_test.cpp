#include "tools/bake/bake.h"

#include "assets/map_asset.h"
#include "code/registry.h"
#include "grid/ground.h"
#include "tools/bake/chart.h"
#include "tools/bake/image.h"
#include "tools/bake/model.h"
#include "tools/bake/sound.h"

#include "audio/load.h"
#include "mesh_asset/mesh_reader.h"
#include "tests/tools/bake/png_writer.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace korvale::bake {
namespace {

using testing::png_of;

const std::filesystem::path project_root =
    std::filesystem::path(KORVALE_FIXTURES).parent_path().parent_path();

TEST(SoundRecipe, ReadErrors) {
    struct Case {
        std::string text;
        const char* error;
    };
    std::string many_layers = "SoundRecipe(length: 1, layers: [";
    for (std::size_t i = 0; i <= max_sound_layers; ++i) many_layers += "Layer(wave: Sine),";
    many_layers += "])";
    const Case cases[] = {
        {"SoundRecipe(layers: [])", "missing field 'length'"},
        {"SoundRecipe(length: 0, layers: [])", "length: seconds must be above 0, at most 60"},
        {"SoundRecipe(length: 61, layers: [])", "length: seconds must be above 0, at most 60"},
        {"SoundRecipe(length: 1, rate: 100, layers: [])", "rate: samples per second must be 8000..96000"},
        {"SoundRecipe(length: 1, loop_join: 1, layers: [])",
         "loop_join: seconds must be at least 0 and shorter than the sound"},
        {"SoundRecipe(length: 1, layers: [Layer(wave: Hum)])", "Wave"},
        {"SoundRecipe(length: 1, peak: 2, layers: [])", "peak: the loudest sample must be 0..1"},
        {"SoundRecipe(length: 1, release: NaN, layers: [])", "release: seconds must be 0..60"},
        {many_layers, "layers: at most 32 layers"},
        {"SoundRecipe(length: 1, layers: [Layer(wave: Sine), Layer(wave: Sine, pitch: -5)])",
         "layer 2: pitch: Hz must be 0..96000"},
        {"SoundRecipe(length: 1, layers: [Layer(wave: Sine, start: inf)])",
         "layer 1: start: seconds must be 0..60"},
        {"SoundRecipe(length: 1, layers: [Layer(wave: Noise, decay: -1)])",
         "layer 1: decay: the fall per second must be 0..10000"},
        {"SoundRecipe(length: 1, layers: [Layer(wave: Noise, swell: NaN)])",
         "layer 1: swell: the depth must be 0..1"},
        {"SoundRecipe(length: 1, layers: [Layer(wave: Saw, volume: 17)])",
         "layer 1: volume: the loudness must be -16..16"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 100));
        Result<SoundRecipe> r = read_sound_recipe(c.text);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    }
}

TEST(SoundRecipe, RendersRepeatablyAtItsPeakAndReadsBackAsWav) {
    Result<SoundRecipe> recipe = read_sound_recipe(
        "SoundRecipe(rate: 22050, length: 0.25, seed: 3, peak: 0.5, attack: 0.01, release: 0.05, layers: ["
        "Layer(wave: Noise, lowpass: 2000, lowpass_end: 300), Layer(wave: Sine, pitch: 200, pitch_end: 80, "
        "volume: 0.5)])");
    ASSERT_TRUE(recipe) << recipe.error();
    const std::vector<float> a = render_sound(*recipe);
    EXPECT_EQ(a, render_sound(*recipe));
    ASSERT_EQ(a.size(), 5513u);
    float loudest = 0.0f;
    for (float v : a) loudest = std::max(loudest, std::fabs(v));
    EXPECT_NEAR(loudest, 0.5f, 1e-6f);
    EXPECT_EQ(a.front(), 0.0f);  // the attack starts from silence
    // A different seed gives other noise.
    SoundRecipe other = *recipe;
    other.seed = 4;
    EXPECT_NE(render_sound(other), a);

    const std::vector<std::uint8_t> wav = wav_bytes(a, recipe->rate);
    ASSERT_EQ(wav.size(), 44u + 2u * a.size());
    Result<audio::Sound> sound = audio::decode_wav(wav);
    ASSERT_TRUE(sound) << sound.error();
    EXPECT_EQ(sound->channels, 1);
    EXPECT_EQ(sound->sample_rate, 22050u);
    ASSERT_EQ(sound->samples.size(), a.size());
    for (std::size_t i = 0; i < a.size(); i += 97) {
        EXPECT_EQ(sound->samples[i], static_cast<std::int16_t>(std::lround(a[i] * 32767.0f)));
    }
}

TEST(SoundRecipe, LoopEndsJoin) {
    Result<SoundRecipe> recipe = read_sound_recipe(
        "SoundRecipe(length: 1, loop_join: 0.2, layers: [Layer(wave: Brown, lowpass: 400)])");
    ASSERT_TRUE(recipe);
    const std::vector<float> s = render_sound(*recipe);
    double largest_step = 0.0;
    for (std::size_t i = 1; i < s.size(); ++i)
        largest_step = std::max(largest_step, double(std::fabs(s[i] - s[i - 1])));
    // Across the loop point the wave moves no more than it does anywhere inside the sound.
    EXPECT_LE(std::fabs(s.front() - s.back()), largest_step * 1.5 + 1e-6);
}

ModelSource two_joint_model() {
    Result<ModelSource> model = read_model_source(R"(Model(
        joints: [Joint(name: "Hips", at: (0, 1, 0)), Joint(name: "Leg", parent: "Hips", at: (0.1, -0.1, 0))],
        parts: [
            Part(shape: Box, joint: "Hips", size: (0.4, 0.2, 0.2), color: (1, 0, 0)),
            Part(shape: Cylinder, joint: "Leg", at: (0, -0.4, 0), size: (0.1, 0.8, 0.1), sides: 6),
            Part(shape: Wedge, joint: "Leg", at: (0, -0.85, 0.05), size: (0.1, 0.1, 0.2)),
        ],
        clips: [Clip(name: "swing", length: 1, keys: [
            Key(joint: "Leg", times: [0, 0.5, 1], turns: [(0, 30, 0), (0, -30, 0), (0, 30, 0)]),
            Key(joint: "Hips", times: [0, 1], moves: [(0, 0, 0), (0, 0.05, 0)]),
        ])],
    ))");
    EXPECT_TRUE(model) << model.error();
    return *model;
}

TEST(ModelSource, BakesJointsSkinAndClipsThatReadBack) {
    Result<mesh_asset::KmeshFile> file = build_model(two_joint_model());
    ASSERT_TRUE(file) << file.error();
    const std::vector<std::uint8_t> bytes = mesh_asset::write_kmesh(*file);
    Result<MeshData> mesh = mesh_asset::decode_kmesh(bytes);
    ASSERT_TRUE(mesh) << mesh.error();
    // A box has 36 corners, a 6-sided cylinder 6 x 12, a wedge 24.
    ASSERT_EQ(mesh->vertices.size(), 36u + 72u + 24u);
    ASSERT_EQ(mesh->indices.size(), mesh->vertices.size());
    ASSERT_TRUE(mesh->skeleton);
    const Skeleton& skeleton = *mesh->skeleton;
    ASSERT_EQ(skeleton.joints.size(), 2u);
    EXPECT_EQ(skeleton.joints[1].name, "Leg");
    EXPECT_EQ(skeleton.joints[1].parent, std::optional<std::uint32_t>(0));
    // Box corners hang on the hips, the rest on the leg, each wholly.
    EXPECT_EQ(skeleton.skin[0].joints[0], 0);
    EXPECT_EQ(skeleton.skin[40].joints[0], 1);
    EXPECT_FLOAT_EQ(skeleton.skin[40].weights[0], 1.0f);
    // Vertices stand in model space at rest: the box round the hips at y = 1.
    EXPECT_NEAR(mesh->vertices[0].position.y, 0.9f, 1e-6f);
    EXPECT_FLOAT_EQ(mesh->vertices[0].color.x, 1.0f);
    ASSERT_EQ(skeleton.clips.size(), 1u);
    EXPECT_EQ(skeleton.clips[0].name, "swing");
    ASSERT_EQ(skeleton.clips[0].tracks.size(), 2u);
    EXPECT_EQ(skeleton.clips[0].tracks[0].kind, TrackKind::rotation);
    EXPECT_EQ(skeleton.clips[0].tracks[1].kind, TrackKind::translation);
    // Moves are offsets from the rest place.
    EXPECT_NEAR(skeleton.clips[0].tracks[1].values[1][1], 1.05f, 1e-6f);
}

TEST(ModelSource, Errors) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {R"(Model(joints: [Joint(name: "A", parent: "B"), Joint(name: "B")], parts: []))",
         "joint 'A': its parent 'B' must be a joint listed before it"},
        {R"(Model(joints: [Joint(name: "A"), Joint(name: "A")], parts: []))", "joint 'A' is named twice"},
        {R"(Model(joints: [Joint(name: "A")], parts: [Part(shape: Box, joint: "Z")]))",
         "part 1: no joint 'Z'"},
        {R"(Model(parts: [], clips: [Clip(name: "c", length: 1, keys: [])]))",
         "clip 'c': a model without joints has no clips"},
        {R"(Model(joints: [Joint(name: "A")], parts: [], clips: [Clip(name: "c", length: 1, keys: [Key(joint: "A", times: [0, 1], turns: [(0, 0, 0)])])]))",
         "clip 'c', joint 'A': one turn per time"},
        {R"(Model(joints: [Joint(name: "A")], parts: [], clips: [Clip(name: "c", length: 1, keys: [Key(joint: "A", times: [1, 0])])]))",
         "clip 'c', joint 'A': times must not go back"},
    };
    for (const Case& c : cases) {
        Result<ModelSource> model = read_model_source(c.text);
        ASSERT_TRUE(model) << c.text << ": " << model.error();
        Result<mesh_asset::KmeshFile> file = build_model(*model);
        ASSERT_FALSE(file) << c.text;
        EXPECT_EQ(file.error(), c.error);
    }

    ModelSource crowded;
    crowded.parts.resize(max_model_parts + 1);
    Result<mesh_asset::KmeshFile> file = build_model(crowded);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error(), "at most 1024 parts");
    crowded.parts.resize(max_model_parts);
    EXPECT_TRUE(build_model(crowded));
}

TEST(PngImage, KnownPixelsGiveTheirKimg) {
    const std::uint8_t pixels[] = {255, 0,  0,  255, 0,  255, 0,  128, 0,  0,   255, 0,
                                   10,  20, 30, 40,  50, 60,  70, 80,  90, 100, 110, 120};
    const std::vector<std::uint8_t> png = png_of(3, 2, PNG_FORMAT_RGBA, pixels);
    ASSERT_FALSE(png.empty());

    Result<RgbaImage> decoded = decode_png(png);
    ASSERT_TRUE(decoded) << decoded.error();
    const std::vector<std::uint8_t> kimg = kimg_bytes(*decoded);
    std::vector<std::uint8_t> want = {'K', 'I', 'M', 'G', 3, 0, 0, 0, 2, 0, 0, 0};
    want.insert(want.end(), std::begin(pixels), std::end(pixels));
    EXPECT_EQ(kimg, want);

    EXPECT_FALSE(decode_png(std::vector<std::uint8_t>{1, 2, 3}));
}

// A picture is measured by its header before its pixels are read: one side too long is refused.
TEST(PngImage, APictureLargerThanTheBakerTakesIsRefused) {
    const std::vector<std::uint8_t> grey(std::size_t{max_picture_side} + 1, 128);
    struct Case {
        const char* name;
        std::uint32_t width;
        std::uint32_t height;
        bool refused;
    };
    const Case cases[] = {
        {"widest", max_picture_side, 1, false},
        {"too wide", max_picture_side + 1, 1, true},
        {"too tall", 1, max_picture_side + 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> png = png_of(c.width, c.height, PNG_FORMAT_GRAY, grey.data());
        ASSERT_FALSE(png.empty());
        Result<RgbaImage> decoded = decode_png(png);
        if (c.refused) {
            ASSERT_FALSE(decoded);
            EXPECT_EQ(decoded.error(), "the picture is larger than 4096 pixels a side");
        } else {
            ASSERT_TRUE(decoded) << decoded.error();
            EXPECT_EQ(decoded->pixels.size(), std::size_t{c.width} * c.height * 4);
        }
    }
}

TEST(BakeList, PathsStayInTheirFolders) {
    for (const char* path : {"../x.wav", "/x.wav", "a//x.wav", "a/./x.wav", "a\\\\x.wav"}) {
        const std::string text =
            std::string("Bake(outputs: [Output(path: \"") + path + "\", source: \"x.sound.ron\")])";
        EXPECT_FALSE(read_bake_list(text)) << path;
    }
    Result<BakeList> ok = read_bake_list(
        R"(Bake(outputs: [Output(path: "Fonts/Pixel.kimg", source: "fonts/pixel.png", sidecar: "fonts/pixel.font.ron")]))");
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->outputs[0].sidecar, "fonts/pixel.font.ron");
}

TEST(BakeList, SidecarTakesTheOutputsName) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "korvale_bake_sidecar";
    std::filesystem::create_directories(dir / "src");
    {
        std::FILE* f = std::fopen((dir / "src/beep.sound.ron").c_str(), "wb");
        std::fputs("SoundRecipe(length: 0.01, layers: [Layer(wave: Sine)])", f);
        std::fclose(f);
        f = std::fopen((dir / "src/notes.font.ron").c_str(), "wb");
        std::fputs("()", f);
        std::fclose(f);
    }
    BakeList list{
        {{.path = "Sounds/Beep.wav", .source = "src/beep.sound.ron", .sidecar = "src/notes.font.ron"}}};
    Result<std::vector<BakedFile>> baked = bake_all(list, dir);
    ASSERT_TRUE(baked) << baked.error();
    ASSERT_EQ(baked->size(), 2u);
    EXPECT_EQ((*baked)[1].path, "Sounds/Beep.font.ron");
    std::filesystem::remove_all(dir);
}

TEST(MapSource, ToolObjectsFollowTheSourcesOwnAndReadBack) {
    const std::string_view source = R"(// a flat test map
MapAsset(generator: "Flat", seed: 3, terrain_size: 64,
    environment: (sun_dir: (0, 1, 0), sun_color: (1, 1, 1), ambient: (0.5, 0.5, 0.5), fog_color: (1, 1, 1),
                  sky_top: (0, 0, 1), fog_start: 10, fog_end: 100),
    objects: [MapObject(name: "start", class: "PlayerStart", transform: (location: (1, 2, 3)))]))";
    const std::vector<ToolRun> runs = {{.name = "Place oil workers", .seed = 1}, {.name = "Place townsfolk"}};
    Result<std::vector<std::uint8_t>> baked = bake_map(source, runs, code::registry());
    ASSERT_TRUE(baked) << baked.error();
    Result<std::vector<std::uint8_t>> again = bake_map(source, runs, code::registry());
    ASSERT_TRUE(again);
    EXPECT_TRUE(*baked == *again);

    Result<MapAsset> map = MapAsset::read(std::string_view(reinterpret_cast<const char*>(baked->data()), baked->size()));
    ASSERT_TRUE(map) << map.error();
    const EditorToolEntry* oil = code::registry().find_editor_tool("Place oil workers");
    const EditorToolEntry* town = code::registry().find_editor_tool("Place townsfolk");
    ASSERT_TRUE(oil && town);
    // A flat ground stands at height 0, as a missing one does.
    std::vector<MapObject> expected = {MapObject{.name = "start", .class_name = "PlayerStart",
                                                 .transform = Transform{.location = Vec3(1, 2, 3)}}};
    for (const EditorToolEntry* tool : {oil, town}) {
        const std::vector<MapObject> made = tool->entry(ToolView{}, Params(tool->params));
        expected.insert(expected.end(), made.begin(), made.end());
    }
    ASSERT_EQ(map->objects.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(map->objects[i], expected[i]) << expected[i].name;
    EXPECT_EQ(map->seed, 3u);

    const Result<std::vector<std::uint8_t>> unknown = bake_map(source, {{.name = "Paint"}}, code::registry());
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "no editor tool 'Paint' in the code");
}

// What a tool made and the map's author took away again is left out of the baked map, and a name
// the tool never made is an error (the tool or its settings moved on).
TEST(MapSource, ToolObjectsTakenAwayAreLeftOut) {
    const std::string_view source = R"(MapAsset(generator: "Flat", seed: 3, terrain_size: 64,
    environment: (sun_dir: (0, 1, 0), sun_color: (1, 1, 1), ambient: (0.5, 0.5, 0.5), fog_color: (1, 1, 1),
                  sky_top: (0, 0, 1), fog_start: 10, fog_end: 100)))";
    const auto names_of = [](const std::vector<std::uint8_t>& bytes) {
        Result<MapAsset> map =
            MapAsset::read(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        EXPECT_TRUE(map) << map.error();
        std::vector<std::string> names;
        if (map) {
            for (const MapObject& o : map->objects) names.push_back(o.name);
        }
        return names;
    };
    Result<std::vector<std::uint8_t>> whole =
        bake_map(source, {{.name = "Place oil workers", .seed = 1}}, code::registry());
    ASSERT_TRUE(whole) << whole.error();
    std::vector<std::string> kept = names_of(*whole);
    for (const char* gone : {"WorkDrum_2", "Worker_Lookout"}) {
        const auto at = std::find(kept.begin(), kept.end(), gone);
        ASSERT_NE(at, kept.end()) << gone;
        kept.erase(at);
    }
    Result<std::vector<std::uint8_t>> dropped =
        bake_map(source, {{.name = "Place oil workers", .seed = 1, .drop = {"WorkDrum_2", "Worker_Lookout"}}},
                 code::registry());
    ASSERT_TRUE(dropped) << dropped.error();
    EXPECT_EQ(names_of(*dropped), kept);

    const Result<std::vector<std::uint8_t>> unknown =
        bake_map(source, {{.name = "Place oil workers", .drop = {"WorkDrum_9"}}}, code::registry());
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "'Place oil workers' made no 'WorkDrum_9' to drop");
    Result<BakeList> listed = read_bake_list(
        R"(Bake(outputs: [Output(path: "Maps/A.map.ron", source: "a.map.ron", tools: [Tool(name: "T", drop: ["x", "y"])])]))");
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(listed->outputs[0].tools[0].drop, (std::vector<std::string>{"x", "y"}));
}

// Every committed baked file equals a fresh bake of its source.
TEST(BundledContent, CommittedFilesEqualAFreshBake) {
    Result<std::vector<std::uint8_t>> text = read_source(project_root / "content-src/bake.ron");
    ASSERT_TRUE(text) << text.error();
    Result<BakeList> list =
        read_bake_list(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
    ASSERT_TRUE(list) << list.error();
    Result<std::vector<BakedFile>> baked = bake_all(*list, project_root / "content-src");
    ASSERT_TRUE(baked) << baked.error();
    for (const BakedFile& file : *baked) {
        Result<std::vector<std::uint8_t>> committed = read_source(project_root / "content" / file.path);
        ASSERT_TRUE(committed) << file.path
                               << " is not committed (run build/default/tools/bake/bake content-src content)";
        EXPECT_TRUE(*committed == file.bytes) << file.path << " differs from a fresh bake of its source";
    }
}

}  // namespace
}  // namespace korvale::bake

namespace korvale::bake {
namespace {

TEST(ChartBake, TheGridLiesOverTheGroundWithTheStripsStampedIn) {
    const char* source = R"(MapAsset(
    generator: "Dunes",
    seed: 1,
    terrain_size: 400,
    environment: (sun_dir: (0, 1, 0), sun_color: (1, 1, 1), ambient: (0.5, 0.5, 0.5), fog_color: (1, 1, 1),
                  sky_top: (0, 0, 1), fog_start: 10, fog_end: 100),
    surfaces: [SurfaceType(name: "Sand", color: (0.86, 0.72, 0.5))],
    objects: [MapObject(name: "Shed", class: "MudHouse", transform: (location: (10, 0, -20), rotation: (90, 0, 0), scale: (6, 3, 4)))],
))";
    Result<BakedMap> baked = build_map(source, {}, code::registry());
    ASSERT_TRUE(baked.ok()) << baked.error();
    const std::vector<ChartStrip> strips = {{.region = "Road", .width = 8.0f, .points = {{-200, 0}, {200, 0}}},
                                            {.region = "Sand", .width = 2.0f, .points = {{0, -200}, {0, 200}}}};
    const ChartGrid grid = chart_grid(*baked->ground, baked->objects, strips);
    EXPECT_EQ(grid.width, chart_cells_per_side);
    EXPECT_EQ(grid.height, chart_cells_per_side);
    EXPECT_FLOAT_EQ(grid.min_x, -200.0f);
    EXPECT_FLOAT_EQ(grid.max_z, 200.0f);
    EXPECT_EQ(grid.regions, (std::vector<std::string>{"Sand", "Road"})) << "a strip of a known region reuses it";
    const std::int32_t middle = chart_cells_per_side / 2;  // the cell just past z = 0
    EXPECT_EQ(grid.cell(100, middle), "Road");
    EXPECT_EQ(grid.cell(100, middle + 20), "Sand") << "7.8 m from the road's middle";
    const std::size_t at = std::size_t{middle} * grid.width + 100;
    EXPECT_FLOAT_EQ(grid.heights[at], world::ground_height(*baked->ground, grid.min_x + 100.5f * 400.0f / 1024.0f,
                                                           0.5f * 400.0f / 1024.0f));
    EXPECT_NE(grid.shot[3 * at], 0) << "the ground's own colour";
    ASSERT_EQ(grid.objects.size(), 1u);
    EXPECT_EQ(grid.objects[0].class_name, "MudHouse");
    EXPECT_EQ(grid.objects[0].size, Vec3(6, 3, 4));
    EXPECT_FLOAT_EQ(grid.objects[0].yaw, 1.5707963f);
}

TEST(ChartBake, PaintingErrors) {
    ChartGrid grid{.width = 4, .height = 4, .min_x = 0, .min_z = 0, .max_x = 4, .max_z = 4,
                   .shot = std::vector<std::uint8_t>(48, 100), .heights = std::vector<float>(16, 0.0f),
                   .cells = std::vector<RegionCell>(16)};
    Result<RgbaImage> painted = paint_chart(grid, "MedievalChart", {}, code::registry());
    ASSERT_TRUE(painted.ok()) << painted.error();
    EXPECT_EQ(painted->pixels.size(), 64u);
    grid.heights.pop_back();
    struct Case {
        const char* painter;
        const char* error;
    };
    const Case cases[] = {{"MedievalChart", "the chart grid is empty or shorter than its size"},
                          {"", "the map names no chart painter"},
                          {"Watercolour", "no chart painter 'Watercolour' in the code"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.painter);
        Result<RgbaImage> bad = paint_chart(grid, k.painter, {}, code::registry());
        ASSERT_FALSE(bad.ok());
        EXPECT_EQ(bad.error(), k.error);
    }
}

}  // namespace
}  // namespace korvale::bake
