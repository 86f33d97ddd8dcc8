#include "app/app.h"

#include "anim_graph/anim_graph_asset.h"
#include "assets/content_scan.h"
#include "assets/paths.h"
#include "code/registry.h"
#include "game/world/world.h"
#include "grid/ground.h"
#include "mesh_asset/mesh_asset.h"
#include "particles/particle_effect.h"
#include "renderer/frame.h"
#include "renderer/gpu_init.h"
#include "renderer/renderer.h"
#include "ui/screen.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace korvale {
namespace {

double milliseconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

long long whole(double ms) { return static_cast<long long>(std::llround(ms)); }

}  // namespace

void StartupTimes::mark(std::string name) {
    const Clock::time_point now = Clock::now();
    stages.emplace_back(std::move(name), milliseconds(now - last));
    last = now;
}

std::string StartupTimes::report() const {
    std::string joined;
    for (const auto& [name, ms] : stages) {
        if (!joined.empty()) joined += " | ";
        joined += fmt::format("{} {} ms", name, whole(ms));
    }
    return fmt::format("{}: {} ms total = {}", "game startup", whole(milliseconds(last - started)), joined);
}

Result<std::filesystem::path> choose_map(const ContentIndex& index, std::string_view wanted) {
    const ContentEntry* first = nullptr;
    const ContentEntry* dunes = nullptr;
    for (const ContentEntry& e : index.entries) {
        if (e.kind != ContentKind::Map) continue;
        if (e.name == wanted) return e.path;
        if (first == nullptr) first = &e;
        if (dunes == nullptr && e.name == "Dunes") dunes = &e;
    }
    if (dunes != nullptr) return dunes->path;
    if (first != nullptr) return first->path;
    return Error{"no map assets in content/Maps"};
}

// What the first resume makes.
struct App::Game {
    ProjectSettings settings;
    std::optional<window::Window> window;
    std::optional<Renderer> renderer;
    World world;
    PlayCamera camera;
    ClientEffects effects;
    bool screen_takes_input = false;
};

App::App() : last_frame_(std::chrono::steady_clock::now()), launched_(last_frame_) {}
App::~App() = default;

Status App::start() {
    Game& g = *game_;
    StartupTimes times;

    // GPU + window surface.
    renderer::GpuContext gpu = renderer::init_gpu(*g.window, g.settings.build.graphics);
    Result<gpu::SurfaceConfiguration> surface =
        renderer::configure_surface(gpu, g.window->pixel_width(), g.window->pixel_height());
    if (!surface.ok()) return Error{surface.error()};
    Result<Renderer> made = Renderer::create(std::move(gpu), surface.value());
    if (!made.ok()) return Error{made.error()};
    g.renderer.emplace(std::move(made).value());
    times.mark("GPU + window surface");

    // Content scan.
    ContentReaders readers;
    readers.mesh = &mesh_asset::read_description;
    readers.anim_graph = &anim_graph::read_asset;
    readers.graph_meshes = &anim_graph::graph_meshes;
    readers.ui_screen = &ui::read_screen_shared;
    readers.particle_effect = &particles::read_effect_shared;
    readers.effect_textures = &particles::effect_textures;
    ContentIndex index = assets::scan_content(assets::find_content_dir(), readers);
    times.mark("content scan");
    for (const std::string& problem : index.problems) fmt::print(stderr, "content: {}\n", problem);

    // Map file.
    const Result<std::filesystem::path> map_path = choose_map(index, g.settings.default_map);
    if (!map_path.ok()) return Error{map_path.error()};
    Result<MapAsset> map = MapAsset::load(map_path.value());
    if (!map.ok()) return Error{map.error()};
    times.mark("map file");

    // Terrain.
    const TerrainMeshLoader load_terrain = [&index](std::string_view name) -> Result<MeshData> {
        return mesh_asset::load_mesh(index, name, 0);
    };
    Ground built = Ground::for_map(map.value(), load_terrain, code::registry());
    if (built.message) fmt::print(stderr, "{}\n", *built.message);
    auto ground = std::make_shared<const Ground>(std::move(built));
    times.mark("terrain");

    // Scene objects.
    g.world = World::make(std::move(index), map_path.value(), std::move(map).value(), ground, MeshCache::with_box(true));
    if (const Status spawned = g.world.spawn_map_objects(); spawned.failed()) fmt::print(stderr, "{}\n", spawned->text);
    times.mark("scene objects");

    // Spawn actors.
    g.world.start_map();
    times.mark("spawn actors");

    // Terrain on the GPU.
    if (const Status set = g.renderer->set_map(*ground); set.failed()) return Error{set->text};
    g.camera.reset(g.world);
    times.mark("terrain on the GPU");

    // Render settings.
    if (const Status applied = g.renderer->apply_settings(g.settings); applied.failed()) {
        fmt::print(stderr, "{}\n", applied->text);
    }
    times.mark("render settings");

    fmt::print("{}\n", times.report());
    std::fflush(stdout);
    return {};
}

void App::handle_event(const window::Event& event, window::LoopHandle& loop) {
    if (std::holds_alternative<window::event::Resumed>(event)) {
        if (game_) return;  // only the first resume starts the game
        game_ = std::make_unique<Game>();
        const ProjectSettingsLoad loaded = ProjectSettings::load();
        if (loaded.warning) fmt::print("{}\n", *loaded.warning);
        game_->settings = loaded.settings;
        Result<window::Window> opened = window::Window::create(window::WindowDesc{
            .title = game_->settings.project_name,
            .width = static_cast<int>(std::max<std::uint32_t>(game_->settings.window_width, 640)),
            .height = static_cast<int>(std::max<std::uint32_t>(game_->settings.window_height, 360)),
            .vulkan = true});
        if (!opened.ok()) {
            fmt::print(stderr, "{}\n", opened.error());
            std::exit(1);
        }
        game_->window.emplace(std::move(opened).value());
        fmt::print("startup: window open at {} ms after launch\n",
                   whole(milliseconds(std::chrono::steady_clock::now() - launched_)));
        if (const Status started = start(); started.failed()) {
            fmt::print(stderr, "{}\n", started->text);
            std::exit(1);
        }
        game_->window->request_redraw();
        return;
    }
    if (!game_) return;
    Game& g = *game_;
    if (std::holds_alternative<window::event::CloseRequested>(event)) {
        loop.exit();
    } else if (const auto* resized = std::get_if<window::event::Resized>(&event)) {
        if (resized->width != 0 && resized->height != 0 && g.renderer) {
            if (const Status s = g.renderer->resize(resized->width, resized->height); s.failed()) {
                fmt::print(stderr, "{}\n", s->text);
            }
        }
    } else if (const auto* key = std::get_if<window::event::Key>(&event)) {
        if (key->key.pressed && !key->key.repeat && key->key.meaning == window::KeyMeaning::escape) {
            // Nothing is open over the game yet, so Escape quits.
            loop.exit();
            return;
        }
        input_.key(key->key, false, {});
    } else if (const auto* wheel = std::get_if<window::event::Wheel>(&event)) {
        input_.wheel_turn(*wheel);
    } else if (std::holds_alternative<window::event::RedrawRequested>(event)) {
        frame(loop);
    } else if (std::holds_alternative<window::event::AboutToWait>(event)) {
        g.window->request_redraw();
    }
}

void App::frame(window::LoopHandle&) {
    Game& g = *game_;
    const auto now = std::chrono::steady_clock::now();
    const float dt = std::min(static_cast<float>(milliseconds(now - last_frame_) / 1000.0), 0.25f);
    last_frame_ = now;

    // The client world steps, its effects tick at 60 a second, and the camera follows.
    g.world.advance(dt, g.settings.physics_rate);
    g.effects.prepare(g.world, {});
    g.effects.tick_time += dt;
    int ticks = 0;
    while (g.effects.tick_time >= particle_tick && ticks < 6) {
        g.effects.tick(g.world, g.camera.eye);
        g.effects.tick_time -= particle_tick;
        ++ticks;
    }
    if (ticks == 6) g.effects.tick_time = 0.0f;
    g.camera.follow(g.world, dt, 0.0f, 0.0f, input_, g.screen_takes_input);

    FrameInputs inputs;
    inputs.world = &g.world;
    inputs.settings = &g.settings;
    inputs.camera = g.camera.camera(g.world);
    inputs.particles = &g.effects.systems;
    inputs.tick_remainder = g.effects.tick_time;
    g.renderer->render_frame(inputs);
    input_.reset_frame();

    if (!first_frame_shown_) {
        first_frame_shown_ = true;
        fmt::print("startup: first frame on screen {} ms after launch\n",
                   whole(milliseconds(std::chrono::steady_clock::now() - launched_)));
        std::fflush(stdout);
    }
}

}  // namespace korvale
