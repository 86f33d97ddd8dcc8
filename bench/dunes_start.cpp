// World::start_map of the bundled Dunes as built (the town's people, the oil crew, the landscape, the
// walled town and the scattered rocks and wrecks), beside the same map with the landscape's, the
// town's and the scatter's objects taken out, in the same run: what the world-building tools' objects
// cost a map start. Then a frame of each at 1280 x 720 on the machine's Vulkan driver, seen from the
// town's market square: the scene's build from the world, the renderer's CPU work, recording and the
// GPU until idle, with the draws and triangles it handed the driver.
#include "assets/content_scan.h"
#include "behaviour_tree/behaviour_tree.h"
#include "game/scene/frame_scene.h"
#include "game/world/world.h"
#include "grid/ground.h"
#include "mesh_asset/mesh_asset.h"
#include "renderer/frame.h"
#include "support/offscreen.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace korvale {
namespace {

const std::filesystem::path bundled_content = std::filesystem::path(KORVALE_SOURCE_DIR) / "content";

// The landscape's objects are "Land_<class>_<n>"; the town's and the scatter's "<class>_<n>" (the
// town's wires "Wire_<n>"). The map's own objects and the people's markers are named otherwise.
bool placed_by_tools(const MapObject& object) {
    const std::string_view name = object.name;
    if (name.starts_with("Land_")) return true;
    if (!name.starts_with(object.class_name) || name.size() <= object.class_name.size() + 1) return false;
    const std::string_view rest = name.substr(object.class_name.size());
    return rest[0] == '_' && std::all_of(rest.begin() + 1, rest.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

World& dunes(bool with_props) {
    static World worlds[2];
    static bool loaded[2] = {false, false};
    World& world = worlds[with_props ? 1 : 0];
    if (loaded[with_props ? 1 : 0]) return world;
    ContentReaders readers;
    readers.mesh = &mesh_asset::read_description;
    readers.behaviour_tree = &behaviour_tree::read_asset;
    world.content = assets::scan_content(bundled_content, readers);
    // A drawn world's cache, as the game's: its meshes go to the renderer with the first frame.
    world.mesh_cache = MeshCache::with_box(true);
    const Result<MeshData> drawable = world.load_map(bundled_content / "Maps" / "Dunes.map.ron");
    if (!drawable.ok()) {
        std::fprintf(stderr, "Dunes: %s\n", drawable.error().c_str());
        std::exit(1);
    }
    if (!with_props) {
        std::erase_if(world.map.objects, placed_by_tools);
        const Status rebuilt = world.spawn_map_objects();
        if (rebuilt.failed()) std::fprintf(stderr, "Dunes without props: %s\n", rebuilt->text.c_str());
    }
    loaded[with_props ? 1 : 0] = true;
    return world;
}

void start(benchmark::State& state, bool with_props) {
    World& world = dunes(with_props);
    for (auto _ : state) {
        world.start_map();
        benchmark::DoNotOptimize(world.objects.size());
    }
    state.counters["objects"] = static_cast<double>(world.map.objects.size());
}

void BM_DunesStartBuilt(benchmark::State& state) { start(state, true); }
void BM_DunesStartWithoutProps(benchmark::State& state) { start(state, false); }

BENCHMARK(BM_DunesStartBuilt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DunesStartWithoutProps)->Unit(benchmark::kMillisecond);

struct Screen {
    offscreen::Target target;
    const grid::Ground* ground = nullptr;  // the ground the renderer holds the map data of
};

Screen* screen() {
    static std::optional<Screen> made = []() -> std::optional<Screen> {
        std::optional<offscreen::Target> target = offscreen::make_target(1280, 720);
        if (!target) return std::nullopt;
        return Screen{std::move(*target)};
    }();
    return made ? &*made : nullptr;
}

// Standing on the market square by its wind pump, looking past the stalls to the bar. Both worlds
// come from one map file, so their mesh slots are the same and one renderer serves both.
bool draw_square(Screen& s, World& world, const ProjectSettings& settings) {
    Renderer& r = s.target.renderer;
    if (s.ground != world.ground.get()) {
        if (world.ground && r.set_map(*world.ground).failed()) return false;
        s.ground = world.ground.get();
    }
    const float level = world::ground_height(*world.ground, 140.0f, 20.0f);
    scene::SceneState kept;
    scene::SceneInputs in{.world = &world,
                          .settings = &settings,
                          .camera = {.eye = {134, level + 1.7f, 12}, .look_at = {162, level + 3.0f, 26}, .fov = 60.0f, .dither = 1},
                          .view = renderer::frame_view(r)};
    scene::FrameScene built = scene::build_frame_scene(kept, in);
    renderer::PreparedFrame frame = prepare_frame(r, std::move(built.scene), settings);
    return !record_frame(r, frame, s.target.view).failed() && !r.gpu.queue.wait_idle().failed();
}

// The target's pixels as a binary PPM (RGB, 8 bits).
bool write_picture(Screen& s, const std::filesystem::path& path) {
    auto pixels = s.target.renderer.gpu.device.read_texture(s.target.surface);
    const std::uint32_t w = s.target.renderer.surface_config.width, h = s.target.renderer.surface_config.height;
    if (!pixels || pixels->size() < std::size_t(w) * h * 4) return false;
    std::FILE* file = std::fopen(path.string().c_str(), "wb");
    if (!file) return false;
    std::fprintf(file, "P6\n%u %u\n255\n", w, h);
    std::vector<std::uint8_t> rgb;
    rgb.reserve(std::size_t(w) * h * 3);
    for (std::size_t k = 0; k < std::size_t(w) * h; ++k) rgb.insert(rgb.end(), pixels->begin() + std::ptrdiff_t(k * 4), pixels->begin() + std::ptrdiff_t(k * 4 + 3));
    const bool written = std::fwrite(rgb.data(), 1, rgb.size(), file) == rgb.size();
    return std::fclose(file) == 0 && written;
}

void frame(benchmark::State& state, bool with_props) {
    Screen* s = screen();
    if (!s) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    World& world = dunes(with_props);
    const ProjectSettings settings;
    for (auto _ : state) {
        if (!draw_square(*s, world, settings)) {
            state.SkipWithError("the frame failed");
            break;
        }
    }
    // With KORVALE_SQUARE_PICTURES=<folder>, the last frame as a PPM picture there, to compare the
    // picture before and after a change to the renderer.
    if (const char* folder = std::getenv("KORVALE_SQUARE_PICTURES")) {
        const std::filesystem::path path = std::filesystem::path(folder) / (with_props ? "built.ppm" : "without_props.ppm");
        if (!write_picture(*s, path)) std::fprintf(stderr, "%s: not written\n", path.string().c_str());
    }
    const renderer::FrameCounts& c = s->target.renderer.frame_counts;
    state.counters["draws"] = double(c.draws);
    state.counters["triangles"] = double(c.triangles);
    state.counters["objects"] = static_cast<double>(world.objects.size());
}

void BM_DunesSquareFrameBuilt(benchmark::State& state) { frame(state, true); }
void BM_DunesSquareFrameWithoutProps(benchmark::State& state) { frame(state, false); }

BENCHMARK(BM_DunesSquareFrameBuilt)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_DunesSquareFrameWithoutProps)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace
}  // namespace korvale
