#include "app/app.h"

#include "account/account_session.h"
#include "app/account_outcome.h"
#include "app/cli.h"
#include "app/frame_sounds.h"
#include "app/local_game.h"
#include "anim_graph/anim_graph_asset.h"
#include "assets/content_scan.h"
#include "behaviour_tree/behaviour_tree.h"
#include "assets/paths.h"
#include "code/registry.h"
#include "game/play/ui_presenter.h"
#include "game/scene/frame_scene.h"
#include "game/world/world.h"
#include "grid/ground.h"
#include "input_commands/apply_command.h"
#include "input_commands/settings_files.h"
#include "mesh_asset/mesh_asset.h"
#include "particles/particle_effect.h"
#include "renderer/frame.h"
#include "renderer/gpu_init.h"
#include "renderer/map_batches.h"
#include "renderer/renderer.h"
#include "udp/udp_transport.h"
#include "ui/media/ui_media.h"
#include "ui/runtime/game_action.h"
#include "ui/runtime/runtime.h"
#include "ui/runtime/update.h"
#include "ui/screen.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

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

EscapeStep escape_step(const EscapeState& state) {
    if (state.status_text) return EscapeStep::back_to_local_game;
    if (state.key_capture) return EscapeStep::abandon_key_capture;
    if (state.cursor_grabbed) return EscapeStep::free_cursor;
    if (state.screen_takes_input) return EscapeStep::back;
    if (state.pause_screen_exists) return EscapeStep::open_pause_screen;
    return EscapeStep::quit;
}

Result<std::pair<int, int>> window_size(std::uint32_t width, std::uint32_t height) {
    for (const auto& [setting, side] : {std::pair{"window_width", width}, std::pair{"window_height", height}}) {
        if (side > max_window_side)
            return Error{fmt::format("{} {} is past the largest window ({})", setting, side, max_window_side)};
    }
    return std::pair{static_cast<int>(std::max<std::uint32_t>(width, 640)),
                     static_cast<int>(std::max<std::uint32_t>(height, 360))};
}

window::DesktopArea fit_window(std::pair<int, int> size, const window::DesktopArea& usable) {
    // Whole pixels in 64 bits: the side that limits is met exactly, the other rounds down.
    const std::int64_t w = size.first, h = size.second, uw = std::max(usable.width, 1), uh = std::max(usable.height, 1);
    std::int64_t fit_w = w, fit_h = h;
    if (w > uw || h > uh) {
        if (w * uh > h * uw) {
            fit_w = uw;
            fit_h = h * uw / w;
        } else {
            fit_h = uh;
            fit_w = w * uh / h;
        }
    }
    window::DesktopArea area;
    area.width = std::max(640, static_cast<int>(fit_w));
    area.height = std::max(360, static_cast<int>(fit_h));
    area.x = usable.x + std::max(0, (usable.width - area.width) / 2);
    area.y = usable.y + std::max(0, (usable.height - area.height) / 2);
    return area;
}

void CursorHold::set_cursor_grab(bool grab) {
    if (grab == grabbed) return;
    if (window != nullptr) {
        (void)window->grab_cursor(grab);
        window->set_cursor_visible(!grab);
    }
    grabbed = grab;
    hidden = grab;
}

void CursorHold::follow_frame(bool hold_free, bool own_pointer) {
    if (hold_free) {
        set_cursor_grab(false);
        free = true;
    } else {
        set_cursor_grab(!released);
        free = released;
    }
    // The frame render draws the project's own pointer in place of the system's.
    const bool wants_hidden = free && own_pointer;
    if (!grabbed && wants_hidden != hidden) {
        hidden = wants_hidden;
        if (window != nullptr) window->set_cursor_visible(!hidden);
    }
}

void CursorHold::release_cursor() {
    released = true;
    set_cursor_grab(false);
}

bool feed_input(const window::Event& event, Input& input, CursorHold& cursor, bool typing) {
    if (const auto* key = std::get_if<window::event::Key>(&event)) {
        input.key(key->key, typing, {});
    } else if (const auto* moved = std::get_if<window::event::CursorMoved>(&event)) {
        input.set_cursor(glm::vec2(static_cast<float>(moved->x), static_cast<float>(moved->y)));
    } else if (std::holds_alternative<window::event::CursorLeft>(event)) {
        input.set_cursor(std::nullopt);
    } else if (const auto* button = std::get_if<window::event::Button>(&event)) {
        input.button(button->button, button->pressed);
    } else if (const auto* motion = std::get_if<window::event::RawMotion>(&event)) {
        if (cursor.grabbed) input.add_motion(static_cast<float>(motion->dx), static_cast<float>(motion->dy));
    } else if (std::holds_alternative<window::event::FocusLost>(event)) {
        input.focus_lost();
        cursor.release_cursor();
    } else if (const auto* wheel = std::get_if<window::event::Wheel>(&event)) {
        input.wheel_turn(*wheel);
    } else {
        return false;
    }
    return true;
}

std::vector<GameAction> update_interface(Game& game, CursorHold& cursor, const Input& input, float dt,
                                         const Camera& seen, const UiFrameSource& source) {
    game.ui->account = game.account.status();
    World& world = game.world();
    UiFrameInputs ui_in{.settings = game.settings, .defs = world.content.ui_screens, .input = input, .dt = dt,
                        .shared = &world.shared_values};
    // The window's size and the camera the frame will draw with: the layout, hovering and the player
    // menu's ray are taken against them.
    ui_in.frame_source = source;
    game.window_size = source.window_size;  // the play step aims through the crosshair in it
    ui_in.cursor_free = !cursor.grabbed;
    ui_in.cursor_grabbed = cursor.grabbed;
    ui_in.joined = game.state.connection && game.state.connection->joined();
    if (game.state.connection) copy_host_state(*game.state.connection, ui_in);
    ui_in.chart_image = world.map.chart;  // the held map shows the current map's chart
    ui_in.bindings = play::effective_bindings(game);
    ui_in.presses = &game.ui_presses;
    ui_in.queued_actions = &game.queued_actions;
    ui_in.popups = std::move(game.popups);
    game.popups.clear();
    audio::Mixer silent;  // a game without sound still takes volume actions
    input::CommandTargets targets{.player_id = game.player_id, .world = world, .rebinds = game.rebinds,
                                  .key_taken_from = game.ui->key_taken_from, .unsaved = game.ui->unsaved,
                                  .ui_presses = game.ui_presses, .mixer = game.audio ? game.audio->mixer() : silent,
                                  .queued_actions = game.queued_actions};
    ui_in.apply = [&targets](const GameAction& action) { return input::apply_command(targets, action); };
    const play::UiPresenterInputs shown{.player_id = game.player_id, .eye = seen.eye,
                                        .facing = game.camera.look_direction, .fov = seen.fov,
                                        .aim_point = game.camera.aim_point};
    game.ui_presenter.present(world, shown, ui_in, game.ui_side);
    // The interface clears the let-go flag for a click into the game view that no control took.
    game.ui_side.cursor_freed = cursor.released;
    std::vector<GameAction> actions = game.ui->update(game.ui_side, ui_in);
    cursor.released = game.ui_side.cursor_freed;
    return actions;
}

namespace {

// The game's window, fitted inside the display's usable area and centred there. The frame round it is
// known only once the window is open: when the system says how wide it is, the window is fitted again
// so that the frame fits too.
Result<window::Window> open_first_window(const ProjectSettings& settings) {
    const Result<std::pair<int, int>> size = window_size(settings.window_width, settings.window_height);
    if (!size.ok()) return Error{size.error()};
    window::WindowDesc desc{.title = settings.project_name, .width = size.value().first,
                            .height = size.value().second, .graphics = window::Graphics::vulkan};
    const Result<window::DesktopArea> usable = window::usable_display_area();
    if (usable.ok()) {
        const window::DesktopArea area = fit_window(size.value(), usable.value());
        desc.width = area.width;
        desc.height = area.height;
        desc.position = std::array<int, 2>{area.x, area.y};
    }
    Result<window::Window> opened = window::Window::create(desc);
    if (!opened.ok() || !usable.ok()) return opened;
    const window::FrameBorders frame = opened.value().frame_borders();
    if (frame.top + frame.left + frame.bottom + frame.right > 0) {
        window::DesktopArea inner = usable.value();
        inner.x += frame.left;
        inner.y += frame.top;
        inner.width -= frame.left + frame.right;
        inner.height -= frame.top + frame.bottom;
        const window::DesktopArea area = fit_window(size.value(), inner);
        if (area != opened.value().area()) opened.value().set_area(area);
    }
    return opened;
}

}  // namespace

// What the first resume makes: the window, the renderer and the running game.
struct App::Shell {
    std::optional<window::Window> window;
    std::optional<Renderer> renderer;
    std::unique_ptr<UiMedia> media;
    Game game;
    const grid::Ground* drawn_ground = nullptr;  // the ground the renderer holds the map data of
    scene::SceneState scene_state;
    CursorHold cursor;
    // The map's render data follows the client world's map, whatever changed it; `ahead` is that
    // data made ahead for ground `ahead_for`, taken when the world's ground is that one.
    void follow_map(std::optional<client::PreparedMap> ahead = {}, const grid::Ground* ahead_for = nullptr) {
        const grid::Ground* ground = game.world().ground.get();
        if (ground == nullptr || ground == drawn_ground) return;
        const Status set = ahead && ahead_for == ground ? client::upload_map(*renderer, std::move(*ahead))
                                                        : renderer->set_map(*ground);
        if (set.failed()) fmt::print(stderr, "{}\n", set->text);
        drawn_ground = ground;
    }
};

App::App(std::vector<std::string> args)
    : last_frame_(std::chrono::steady_clock::now()), launched_(last_frame_), args_(std::move(args)) {}
// The run's smoothed frame rate as the game kept it, so one run on a machine can be set beside another.
App::~App() {
    if (game_) fmt::print("frames per second: {:.1f} (smoothed)\n", game_->game.fps);
}

namespace {

// What start-up reads and builds without the GPU: the content scan, the map file, the terrain and
// the terrain's render data. A loading thread makes them while the main thread starts the GPU. It
// tells of each stage as it ends; the main thread takes the records only once `built` is told, and
// then owns them, all but `prepared`, which is the loading thread's until `prepared` is told (it
// reads the ground meanwhile, which nobody changes).
struct StartupLoad {
    std::promise<std::vector<std::string>> scanned;  // the content scan's problems
    std::promise<Status> read;                       // the map file read, or why it can't be used
    std::promise<void> built;                        // the terrain too, or the loading gave up
    std::promise<void> ready;                        // the render data too, or none

    ContentIndex index = {};
    std::filesystem::path map_path = {};
    MapAsset map = {};
    std::shared_ptr<const grid::Ground> ground = {};   // none when the map can't be used
    std::optional<client::PreparedMap> prepared = {};  // the ground's render data without the GPU

    void run(const std::string& default_map, const std::stop_token& stop) {
        ContentReaders readers;
        readers.mesh = &mesh_asset::read_description;
        readers.anim_graph = &anim_graph::read_asset;
        readers.graph_meshes = &anim_graph::graph_meshes;
        readers.behaviour_tree = &behaviour_tree::read_asset;
        readers.ui_screen = &ui::read_screen_shared;
        readers.particle_effect = &particles::read_effect_shared;
        readers.effect_textures = &particles::effect_textures;
        index = assets::scan_content(assets::find_content_dir(), readers);
        scanned.set_value(index.problems);

        const Status file = read_map(default_map);
        const bool usable = !file.failed();
        read.set_value(file);
        if (usable && !stop.stop_requested()) {
            const grid::TerrainMeshLoader load_terrain = [this](std::string_view name) -> Result<MeshData> {
                return mesh_asset::load_mesh(index, name, 0);
            };
            ground = std::make_shared<const grid::Ground>(
                grid::Ground::for_map(map, load_terrain, code::registry()));
        }
        const std::shared_ptr<const grid::Ground> made = ground;  // `ground` is the main thread's now
        built.set_value();
        if (made && !stop.stop_requested()) prepared = client::prepare_map(*made);
        ready.set_value();
    }

    Status read_map(const std::string& default_map) {
        const Result<std::filesystem::path> path = choose_map(index, default_map);
        if (!path.ok()) return Error{path.error()};
        Result<MapAsset> loaded = MapAsset::load(path.value());
        if (!loaded.ok()) return Error{loaded.error()};
        map_path = path.value();
        map = std::move(loaded).value();
        return {};
    }
};

}  // namespace

Status App::start() {
    Shell& g = *game_;
    Game& game = g.game;
    StartupTimes times;

    // The content scan, the map file and the terrain are made beside the GPU start; their stages
    // time what start-up still waits for each once the GPU is up.
    StartupLoad load;
    std::future<std::vector<std::string>> scanned = load.scanned.get_future();
    std::future<Status> read = load.read.get_future();
    std::future<void> built = load.built.get_future();
    std::future<void> ready = load.ready.get_future();
    const std::jthread loading([&load, default_map = game.settings.default_map](const std::stop_token& stop) {
        load.run(default_map, stop);
    });

    // GPU + window surface.
    Result<renderer::GpuContext> started =
        renderer::try_init_gpu(*g.window, game.settings.build.graphics, stdout, stderr);
    if (!started.ok()) return Error{started.error()};
    renderer::GpuContext gpu = std::move(started).value();
    // Presented as the render settings will want it, so that they need not make the swap chain again
    // (and wait for the GPU to finish the map's upload) just to change its mode.
    Result<gpu::SurfaceConfiguration> surface = renderer::configure_surface(
        gpu, g.window->pixel_width(), g.window->pixel_height(), renderer::vsync_mode(game.settings.vsync));
    if (!surface.ok()) return Error{surface.error()};
    Result<Renderer> made = Renderer::create(std::move(gpu), surface.value());
    if (!made.ok()) return Error{made.error()};
    g.renderer.emplace(std::move(made).value());
    times.mark("GPU + window surface");

    // Content scan.
    const std::vector<std::string> problems = scanned.get();
    times.mark("content scan");
    for (const std::string& problem : problems) fmt::print(stderr, "content: {}\n", problem);

    // Map file.
    if (const Status file = read.get(); file.failed()) return file;
    times.mark("map file");

    // Terrain.
    built.get();
    if (load.ground->message) fmt::print(stderr, "{}\n", *load.ground->message);
    times.mark("terrain");

    // Scene objects.
    World& world = game.world();
    world = World::make(std::move(load.index), load.map_path, std::move(load.map), load.ground,
                        MeshCache::with_box(true));
    if (const Status spawned = world.spawn_map_objects(); spawned.failed()) fmt::print(stderr, "{}\n", spawned->text);
    times.mark("scene objects");

    // Spawn actors.
    world.start_map();
    times.mark("spawn actors");

    // Terrain on the GPU, and the rest of the game.
    ready.get();
    g.follow_map(std::move(load.prepared), load.ground.get());
    g.media = std::make_unique<UiMedia>(world.content.entries);
    game.ui = std::make_unique<UiRuntime>(g.media.get(), [](std::string_view name) { return code::find_ui_script(name); });
    game.camera.reset(world);
    game.rebinds = Rebinds::load();
    game.audio = std::make_unique<audio::Audio>();
    game.audio->register_sounds(world.content.entries);
    const float volume = Settings::load();
    game.audio->mixer().set_volume(volume);
    game.ui->volume = volume;
    times.mark("terrain on the GPU");

    // Render settings, and the account session with the saved login.
    game.account = AccountSession::open(game.settings, ProjectSettings::path().parent_path(),
                                        std::shared_ptr<credentials::CredentialStore>(credentials::system_store()));
    // Getting back into a world asks the account for a pass; the game lives as long as the shell.
    game.state.request_play = [&account = game.account](std::int64_t character) { account.queue_play(character); };
    if (const Status applied = g.renderer->apply_settings(game.settings); applied.failed()) {
        fmt::print(stderr, "{}\n", applied->text);
    }
    times.mark("render settings");

    fmt::print("{}\n", times.report());
    std::fflush(stdout);
    return {};
}

void App::carry_out(std::vector<GameAction> actions, window::LoopHandle* loop) {
    if (carry_out_actions(game_->game, std::move(actions)) && loop != nullptr) loop->exit();
}

void App::begin_local_game(window::LoopHandle* loop) {
    Game& game = game_->game;
    start_local(game);
    carry_out(sync_listed_screens(game), loop);
    if (!game.settings.start_screen.empty()) carry_out(open_screen(game, game.settings.start_screen), loop);
}

void App::handle_event(const window::Event& event, window::LoopHandle& loop) {
    if (std::holds_alternative<window::event::Resumed>(event)) {
        if (game_) return;  // only the first resume starts the game
        game_ = std::make_unique<Shell>();
        const ProjectSettingsLoad loaded = ProjectSettings::load();
        if (loaded.warning) fmt::print("{}\n", *loaded.warning);
        Game& game = game_->game;
        game.settings = loaded.settings;
        // A pass from the account service, or a hand-off's, reaches its server over UDP.
        game.state.connect = [](const Bytes& pass) -> LinkOutcome {
            Result<std::unique_ptr<Transport>> made = udp::connect(pass);
            if (!made) return made.error();
            return std::move(made).value();
        };
        Result<window::Window> opened = open_first_window(game.settings);
        if (!opened.ok()) {
            fmt::print(stderr, "create window: {}\n", opened.error());
            std::exit(1);
        }
        game_->window.emplace(std::move(opened).value());
        game_->cursor.window = &*game_->window;
        fmt::print("startup: window open at {} ms after launch\n",
                   whole(milliseconds(std::chrono::steady_clock::now() - launched_)));
        if (const Status started = start(); started.failed()) {
            fmt::print(stderr, "{}\n", started->text);
            std::exit(1);
        }
        // The command line: the line conditions, then a refused join by address or a local game.
        game.settings.network_sim = cli::line_conditions(args_, game.settings.network_sim);
        game.state.line_conditions = game.settings.network_sim;
        if (const std::optional<cli::DirectJoin> join = cli::direct_join(args_)) {
            game.state.refuse_direct_join(join->address, join->name);
            carry_out(sync_listed_screens(game), &loop);
        } else {
            begin_local_game(&loop);
        }
        game_->window->request_redraw();
        return;
    }
    if (!game_) return;
    Shell& g = *game_;
    Game& game = g.game;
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
        if (key->key.pressed && !key->key.repeat && key->key.meaning == window::KeyMeaning::enter &&
            game.state.poll_connecting())
            return;
        (void)feed_input(event, input_, g.cursor, game.ui->is_typing());
    } else if (std::holds_alternative<window::event::RedrawRequested>(event)) {
        frame(loop);
    } else if (std::holds_alternative<window::event::AboutToWait>(event)) {
        // A remote game goes on while the window gets no redraws; a local one pauses.
        if (game.state.connection && game.local_host() == nullptr) {
            const auto since = std::chrono::steady_clock::now() - game.state.last_step;
            if (since > std::chrono::milliseconds(100)) {
                const float dt = std::min(static_cast<float>(milliseconds(since) / 1000.0), 0.25f);
                play::step(game, dt, Input{});
            }
        }
        g.window->request_redraw();
    } else {
        (void)feed_input(event, input_, g.cursor, game.ui->is_typing());
    }
}

void App::escape(window::LoopHandle& loop) {
    Shell& g = *game_;
    Game& game = g.game;
    const EscapeState state{
        .status_text = !game.state.status_text.empty(),
        .key_capture = game.ui->key_capture.has_value(),
        .cursor_grabbed = g.cursor.grabbed,
        .screen_takes_input = game.ui->any_screen_takes_input(),
        .pause_screen_exists = !game.settings.pause_screen.empty() &&
                               game.world().content.ui_screens.contains(game.settings.pause_screen)};
    switch (escape_step(state)) {
        case EscapeStep::back_to_local_game:
            game.account.cancel();
            begin_local_game(&loop);
            break;
        case EscapeStep::abandon_key_capture: game.ui->key_capture.reset(); break;
        case EscapeStep::free_cursor: g.cursor.release_cursor(); break;
        case EscapeStep::back: {
            std::vector<GameAction> actions;
            game.ui->process_commands({UiCommand(UiCommand::Back{})}, game.world().content.ui_screens,
                                      game.world().shared_values, actions);
            carry_out(std::move(actions), &loop);
            break;
        }
        case EscapeStep::open_pause_screen: carry_out(open_screen(game, game.settings.pause_screen), &loop); break;
        case EscapeStep::quit: loop.exit(); break;
    }
}

// The drawn frame: the scene from the world, the listener and the interface sounds, then the renderer.
void App::draw(Shell& g) {
    Game& game = g.game;
    scene::SceneInputs in{.world = &game.world(),
                          .settings = &game.settings,
                          .camera = game.camera.camera(game.world()),
                          .view = renderer::frame_view(*g.renderer),
                          .ui = game.ui.get(),
                          .media = g.media.get(),
                          .particles = &game.effects.systems,
                          .tick_remainder = game.effects.tick_time,
                          .local_player = game.player_id,
                          .status_message = game.state.status_text,
                          .cursor_shown = !g.cursor.grabbed,
                          .scale_factor = 1.0};
    if (input_.cursor) in.mouse = std::array<float, 2>{input_.cursor->x, input_.cursor->y};
    in.grid_cells = renderer::take_grid_cells(*g.renderer);
    scene::FrameScene frame = scene::build_frame_scene(g.scene_state, in);
    if (game.audio) place_listener(*game.audio, frame.listener);
    if (game.ui) play_interface_sounds(*game.ui, game.audio.get(), game.settings);
    g.renderer->render_frame(std::move(frame.scene), game.settings);
}

void App::frame(window::LoopHandle& loop) {
    Shell& g = *game_;
    Game& game = g.game;
    const auto now = std::chrono::steady_clock::now();
    const float dt = std::min(static_cast<float>(milliseconds(now - last_frame_) / 1000.0), 0.05f);
    last_frame_ = now;
    if (dt > 0.0f) game.fps += (1.0f / dt - game.fps) * 0.05f;

    // The login worker's report first, then the interface; what they hand back is carried out before
    // the game moves.
    carry_out(follow_account_news(game, game.account.poll()), &loop);
    World& world = game.world();
    const Camera seen = game.camera.camera(world);
    carry_out(update_interface(game, g.cursor, input_, dt, seen, renderer::ui_frame_source(*g.renderer, seen, 1.0)),
              &loop);

    g.cursor.follow_frame(game.ui->any_screen_takes_input() || game.ui->any_screen_pauses_game() || input_.alt_held(),
                          !game.settings.cursor.empty());

    play::step(game, dt, input_);
    input_.reset_frame();

    g.follow_map();
    draw(g);

    if (!first_frame_shown_) {
        first_frame_shown_ = true;
        fmt::print("startup: first frame on screen {} ms after launch\n",
                   whole(milliseconds(std::chrono::steady_clock::now() - launched_)));
        std::fflush(stdout);
    }
}

}  // namespace korvale
