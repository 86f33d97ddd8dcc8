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
#include "ui/media/ui_media.h"
#include "ui/runtime/game_action.h"
#include "ui/runtime/runtime.h"
#include "ui/runtime/update.h"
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
    std::unique_ptr<UiMedia> media;
    std::unique_ptr<UiRuntime> ui;
    UiGameSide ui_side;
    bool cursor_grabbed = false;
    bool quit = false;

    // Carries out what the interface handed back; only quitting is the shell's own so far.
    void carry_out(const std::vector<GameAction>& actions) {
        for (const GameAction& a : actions) {
            if (std::holds_alternative<GameAction::Quit>(a.body)) quit = true;
        }
    }
    void release_cursor() {
        if (!cursor_grabbed) return;
        window->grab_cursor(false);
        window->set_cursor_visible(true);
        cursor_grabbed = false;
    }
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
    g.media = std::make_unique<UiMedia>(g.world.content.entries);
    g.ui = std::make_unique<UiRuntime>(g.media.get(), [](std::string_view name) { return code::find_ui_script(name); });
    g.camera.reset(g.world);
    times.mark("terrain on the GPU");

    // Render settings.
    if (const Status applied = g.renderer->apply_settings(g.settings); applied.failed()) {
        fmt::print(stderr, "{}\n", applied->text);
    }
    times.mark("render settings");

    fmt::print("{}\n", times.report());
    std::fflush(stdout);
    if (!g.settings.start_screen.empty()) {
        g.carry_out(g.ui->open_screen_now(g.settings.start_screen, g.world.content.ui_screens, g.world.shared_values));
    }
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
            escape(loop);
            return;
        }
        input_.key(key->key, g.ui->is_typing(), {});
    } else if (const auto* moved = std::get_if<window::event::CursorMoved>(&event)) {
        input_.set_cursor(glm::vec2(static_cast<float>(moved->x), static_cast<float>(moved->y)));
    } else if (std::holds_alternative<window::event::CursorLeft>(event)) {
        input_.set_cursor(std::nullopt);
    } else if (const auto* button = std::get_if<window::event::Button>(&event)) {
        input_.button(button->button, button->pressed);
        // A click on the bare game takes the mouse for looking around.
        if (button->pressed && !g.cursor_grabbed && !g.ui->any_screen_takes_input()) {
            g.window->grab_cursor(true);
            g.window->set_cursor_visible(false);
            g.cursor_grabbed = true;
        }
    } else if (const auto* motion = std::get_if<window::event::RawMotion>(&event)) {
        if (g.cursor_grabbed) input_.add_motion(static_cast<float>(motion->dx), static_cast<float>(motion->dy));
    } else if (std::holds_alternative<window::event::FocusLost>(event)) {
        input_.focus_lost();
        g.release_cursor();
    } else if (const auto* wheel = std::get_if<window::event::Wheel>(&event)) {
        input_.wheel_turn(*wheel);
    } else if (std::holds_alternative<window::event::RedrawRequested>(event)) {
        frame(loop);
    } else if (std::holds_alternative<window::event::AboutToWait>(event)) {
        g.window->request_redraw();
    }
}

void App::escape(window::LoopHandle& loop) {
    Game& g = *game_;
    if (g.ui->key_capture) {
        g.ui->key_capture.reset();
    } else if (g.cursor_grabbed) {
        g.release_cursor();
    } else if (g.ui->any_screen_takes_input()) {
        std::vector<GameAction> actions;
        g.ui->process_commands({UiCommand(UiCommand::Back{})}, g.world.content.ui_screens, g.world.shared_values, actions);
        g.carry_out(actions);
    } else if (!g.settings.pause_screen.empty() && g.world.content.ui_screens.contains(g.settings.pause_screen)) {
        g.carry_out(g.ui->open_screen_now(g.settings.pause_screen, g.world.content.ui_screens, g.world.shared_values));
    } else {
        loop.exit();
    }
    if (g.quit) loop.exit();
}

void App::frame(window::LoopHandle& loop) {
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
    // The interface first; what it hands back is carried out before the world moves.
    UiFrameInputs ui_in{.settings = g.settings, .defs = g.world.content.ui_screens, .input = input_,
                        .dt = std::min(dt, 0.05f), .world = &g.world};
    const Camera seen = g.camera.camera(g.world);
    ui_in.eye = seen.eye;
    ui_in.facing = g.camera.look_direction;
    ui_in.fov = seen.fov;
    ui_in.aim_point = g.camera.aim_point;
    ui_in.cursor_free = !g.cursor_grabbed;
    ui_in.cursor_grabbed = g.cursor_grabbed;
    g.carry_out(g.ui->update(g.ui_side, ui_in));
    if (g.quit) {
        loop.exit();
        return;
    }

    // Mouse look while the cursor is held.
    const float turn = g.settings.mouse_sensitivity * 0.001f;
    const float yaw = g.cursor_grabbed ? input_.mouse_motion.x * turn : 0.0f;
    const float pitch = g.cursor_grabbed ? input_.mouse_motion.y * turn : 0.0f;
    g.camera.follow(g.world, dt, yaw, pitch, input_, g.ui->any_screen_takes_input());

    FrameInputs inputs;
    inputs.world = &g.world;
    inputs.settings = &g.settings;
    inputs.camera = g.camera.camera(g.world);
    inputs.particles = &g.effects.systems;
    inputs.tick_remainder = g.effects.tick_time;
    inputs.ui = g.ui.get();
    inputs.media = g.media.get();
    inputs.cursor_shown = !g.cursor_grabbed;
    if (input_.cursor) inputs.mouse = std::array<float, 2>{input_.cursor->x, input_.cursor->y};
    inputs.scale_factor = 1.0;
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
