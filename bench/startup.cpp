// Start-up to the first frame: the program's first resume (the window, the eight timed start-up
// stages, the local game and the start screen) and its first redraw, on the bundled content, beside
// the same program on the bundled project with one flat map in place of its maps. Each run prints the
// program's own lines, among them the stage report. The time ends at the first redraw; the program's
// closing after it is not timed. Needs a display: run it under Xvfb (lavapipe).
#include "app/app.h"
#include "platform/window/window.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>

namespace korvale {
namespace {

namespace fs = std::filesystem;

window::EventLoop& event_loop() {
    static Result<window::EventLoop> loop = window::EventLoop::create();
    if (!loop.ok()) {
        std::fprintf(stderr, "event loop: %s\n", loop.error().c_str());
        std::exit(1);
    }
    return loop.value();
}

// The bundled project with its maps swapped for one flat map without objects: the same project
// settings (window, render size, screens) and every other content folder, linked, so that the two runs
// differ in the map alone.
fs::path flat_project() {
    static const fs::path dir = [] {
        char name[] = "/tmp/korvale_flat_XXXXXX";
        const char* made = ::mkdtemp(name);
        if (made == nullptr) std::abort();
        const fs::path root = made;
        const fs::path bundled = KORVALE_SOURCE_DIR;
        fs::create_directories(root / "content" / "Maps");
        fs::copy_file(bundled / "project.ron", root / "project.ron");
        for (const fs::directory_entry& entry : fs::directory_iterator(bundled / "content")) {
            if (entry.path().filename() == "Maps") continue;
            fs::create_symlink(entry.path(), root / "content" / entry.path().filename());
        }
        std::ofstream(root / "content" / "Maps" / "Flat.map.ron")
            << "MapAsset(description: \"Flat ground.\", generator: \"Flat\", seed: 1, terrain_size: 1024,\n"
               "    environment: Environment(sun_dir: (0.75, 0.55, -0.35), sun_color: (1.0, 0.93, 0.8),\n"
               "        ambient: (0.55, 0.52, 0.56), fog_color: (0.86, 0.78, 0.64), sky_top: (0.38, 0.56, 0.82),\n"
               "        fog_start: 150, fog_end: 700),\n"
               "    objects: [])\n";
        return root;
    }();
    return dir;
}

void start_to_first_frame(benchmark::State& state, const fs::path& project) {
    (void)event_loop();
    const fs::path was = fs::current_path();
    fs::current_path(project);
    for (auto _ : state) {
        auto app = std::make_unique<App>();
        window::LoopHandle handle;
        app->handle_event(window::Event(window::event::Resumed{}), handle);
        app->handle_event(window::Event(window::event::RedrawRequested{}), handle);
        std::fflush(stdout);
        // Closing the game (its worlds, the ground, the device) is not start-up: it stays out of the time.
        state.PauseTiming();
        app.reset();
        state.ResumeTiming();
    }
    fs::current_path(was);
}

void BM_StartupBundled(benchmark::State& state) { start_to_first_frame(state, KORVALE_SOURCE_DIR); }
void BM_StartupFlatMap(benchmark::State& state) { start_to_first_frame(state, flat_project()); }

BENCHMARK(BM_StartupBundled)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StartupFlatMap)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace korvale

