// The game as a player sees it: the built program started on the bundled content from a temporary
// project folder whose pause screen is empty, so that Escape on the bare game quits. Needs a display
// (the test runs under Xvfb), xwd and xdotool.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The source tree's root: tests/fixtures/../..
const fs::path source_root = fs::path(KORVALE_FIXTURES) / ".." / "..";

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// An xwd dump's pixels: more than one colour, and the top quarter's colours not the bottom's.
struct ShotLook {
    std::size_t colours = 0;
    bool top_differs = false;
};

std::uint32_t be32(const std::string& d, std::size_t at) {
    return std::uint32_t(std::uint8_t(d[at])) << 24 | std::uint32_t(std::uint8_t(d[at + 1])) << 16 |
           std::uint32_t(std::uint8_t(d[at + 2])) << 8 | std::uint32_t(std::uint8_t(d[at + 3]));
}

ShotLook look_at(const std::string& d) {
    ShotLook look;
    if (d.size() < 100) return look;
    const std::uint32_t header = be32(d, 0), width = be32(d, 16), height = be32(d, 20);
    const std::uint32_t line = be32(d, 48), colours = be32(d, 76);
    const std::size_t start = std::size_t(header) + std::size_t(colours) * 12;
    std::array<std::uint32_t, 3> sums_top{}, sums_bottom{};
    std::size_t seen = 0;
    std::uint32_t first = 0;
    for (std::uint32_t y = 0; y < height; y += 8) {
        for (std::uint32_t x = 0; x < width; x += 8) {
            const std::size_t at = start + std::size_t(y) * line + std::size_t(x) * 4;
            if (at + 4 > d.size()) break;
            const std::uint32_t c = be32(d, at) & 0xFFFFFF00u;
            if (seen == 0) first = c;
            if (c != first) look.colours = 2;
            ++seen;
            std::array<std::uint32_t, 3>* sums = y < height / 4 ? &sums_top : y >= height * 3 / 4 ? &sums_bottom : nullptr;
            if (sums != nullptr) {
                for (int k = 0; k < 3; ++k) (*sums)[k] += std::uint8_t(d[at + k]);
            }
        }
    }
    if (look.colours == 0 && seen != 0) look.colours = 1;
    look.top_differs = sums_top != sums_bottom;
    return look;
}

// A project folder beside the bundled content whose project has no pause screen.
fs::path project_folder(const std::string& tag) {
    const fs::path folder = fs::temp_directory_path() / ("korvale_" + tag + "_" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::create_directory_symlink(fs::canonical(source_root / "content"), folder / "content");
    std::istringstream bundled(read_all(source_root / "project.ron"));
    std::ofstream project(folder / "project.ron");
    for (std::string line; std::getline(bundled, line);) {
        if (line.find("pause_screen") == std::string::npos) project << line << '\n';
    }
    return folder;
}

// The program the tests run: the game built beside them.
fs::path built_program() { return fs::canonical("/proc/self/exe").parent_path().parent_path() / "korvale"; }

int run_bash(const std::string& script) {
    std::string escaped;
    for (char c : script) {
        if (c == '"' || c == '$' || c == '\\' || c == '`') escaped += '\\';
        escaped += c;
    }
    return std::system(("bash -c \"" + escaped + "\"").c_str());
}

TEST(Smoke, TheProgramOpensDrawsAndQuitsOnEscape) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
    const fs::path program = built_program();
    ASSERT_TRUE(fs::exists(program)) << program;
    // The bundled project without its pause screen: Escape on the bare game then quits.
    const fs::path folder = project_folder("smoke");

    const fs::path out = folder / "out.txt";
    const fs::path shot = folder / "shot.xwd";
    const std::string script =
        "cd '" + folder.string() + "' && SDL_AUDIODRIVER=dummy '" + program.string() + "' > out.txt 2>err.txt & p=$!; "
        "for i in $(seq 1 300); do grep -q 'first frame' '" + out.string() + "' 2>/dev/null && break; sleep 0.1; done; "
        "sleep 1; xwd -root -silent > '" + shot.string() + "'; "
        "w=$(timeout 20 xdotool search --sync --pid $p --name . | tail -1); "
        "for i in 1 2 3; do xdotool key --window \"$w\" Escape; sleep 0.5; kill -0 $p 2>/dev/null || break; done; "
        // A program that does not quit within 10 s is stopped and the test fails.
        "for i in $(seq 1 100); do kill -0 $p 2>/dev/null || break; sleep 0.1; done; "
        "if kill -0 $p 2>/dev/null; then kill -9 $p; wait $p; exit 99; fi; "
        "wait $p";
    const int status = run_bash(script);
    const std::string printed = read_all(out);
    EXPECT_EQ(status, 0) << printed << read_all(folder / "err.txt");
    EXPECT_NE(printed.find("game startup: "), std::string::npos) << printed;
    EXPECT_NE(printed.find(" ms total = GPU + window surface "), std::string::npos) << printed;
    EXPECT_NE(printed.find("startup: first frame on screen "), std::string::npos) << printed;
    const ShotLook look = look_at(read_all(shot));
    EXPECT_GT(look.colours, 1u);
    EXPECT_TRUE(look.top_differs);
    fs::remove_all(folder);
}

}  // namespace

namespace {

// The pixels of an xwd dump after its header and colour map.
std::string shot_pixels(const std::string& d) {
    if (d.size() < 100) return {};
    const std::size_t start = std::size_t(be32(d, 0)) + std::size_t(be32(d, 76)) * 12;
    return start < d.size() ? d.substr(start) : std::string();
}

TEST(Smoke, TheTitleSceneDrawsItsLayersAndLeansWithTheMouse) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
    const fs::path program = built_program();
    ASSERT_TRUE(fs::exists(program)) << program;
    const fs::path folder = project_folder("title");

    const std::string out = (folder / "out.txt").string();
    const std::string left = (folder / "left.xwd").string(), right = (folder / "right.xwd").string();
    const std::string script =
        "cd '" + folder.string() + "' && SDL_AUDIODRIVER=dummy '" + program.string() + "' > out.txt 2>err.txt & p=$!; "
        "for i in $(seq 1 300); do grep -q 'first frame' '" + out + "' 2>/dev/null && break; sleep 0.1; done; "
        "w=$(timeout 20 xdotool search --sync --pid $p --name . | tail -1); "
        "xdotool mousemove --window \"$w\" 20 200; sleep 2; xwd -root -silent > '" + left + "'; "
        "xdotool mousemove --window \"$w\" 620 200; sleep 2; xwd -root -silent > '" + right + "'; "
        "for i in 1 2 3; do xdotool key --window \"$w\" Escape; sleep 0.5; kill -0 $p 2>/dev/null || break; done; "
        "kill -9 $p 2>/dev/null; wait $p";
    (void)run_bash(script);
    const std::string errors = read_all(folder / "err.txt");
    EXPECT_EQ(errors.find("ui: "), std::string::npos) << errors;
    const std::string a = read_all(left), b = read_all(right);
    EXPECT_GT(look_at(a).colours, 1u);
    EXPECT_TRUE(look_at(a).top_differs);  // sky above, sand below
    EXPECT_FALSE(shot_pixels(a).empty());
    EXPECT_NE(shot_pixels(a), shot_pixels(b));
    fs::remove_all(folder);
}

// How many of the sampled pixels (every 8th in both directions) two dumps of one size differ in by
// more than 12 in some channel.
std::size_t changed_samples(const std::string& a, const std::string& b) {
    if (a.size() < 100 || a.size() != b.size()) return 0;
    const std::uint32_t width = be32(a, 16), height = be32(a, 20), line = be32(a, 48);
    const std::size_t start = std::size_t(be32(a, 0)) + std::size_t(be32(a, 76)) * 12;
    std::size_t changed = 0;
    for (std::uint32_t y = 0; y < height; y += 8) {
        for (std::uint32_t x = 0; x < width; x += 8) {
            const std::size_t at = start + std::size_t(y) * line + std::size_t(x) * 4;
            if (at + 4 > a.size()) break;
            for (int k = 0; k < 3; ++k) {
                if (std::abs(int(std::uint8_t(a[at + k])) - int(std::uint8_t(b[at + k]))) > 12) {
                    ++changed;
                    break;
                }
            }
        }
    }
    return changed;
}

// The title's road into play, then the throttle key held: the walker walks, so the view moves far
// more than while it stands; then Escape frees the cursor and quits.
TEST(Smoke, TheWalkerWalksWhileTheThrottleKeyIsHeld) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
    const fs::path program = built_program();
    ASSERT_TRUE(fs::exists(program)) << program;
    const fs::path folder = project_folder("walk");
    const std::string out = (folder / "out.txt").string();
    const std::string still = (folder / "still.xwd").string(), later = (folder / "later.xwd").string(),
                      walked = (folder / "walked.xwd").string();
    const int status = run_bash(
        "cd '" + folder.string() + "' && SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=audio.raw '" + program.string() +
        "' > out.txt 2>err.txt & p=$!; "
        "for i in $(seq 1 300); do grep -q 'first frame' '" + out + "' 2>/dev/null && break; sleep 0.1; done; "
        "w=$(timeout 20 xdotool search --sync --pid $p --name . | tail -1); "
        "for i in 1 2 3; do xdotool key --window \"$w\" Return; sleep 1.5; done; "
        "xwd -root -silent > '" + still + "'; sleep 1.5; xwd -root -silent > '" + later + "'; "
        "xdotool keydown --window \"$w\" w; sleep 2; xdotool keyup --window \"$w\" w; sleep 0.3; "
        "xwd -root -silent > '" + walked + "'; "
        "for i in 1 2 3 4; do xdotool key --window \"$w\" Escape; sleep 0.5; kill -0 $p 2>/dev/null || break; done; "
        "for i in $(seq 1 100); do kill -0 $p 2>/dev/null || break; sleep 0.1; done; "
        "if kill -0 $p 2>/dev/null; then kill -9 $p; wait $p; exit 99; fi; "
        "wait $p");
    EXPECT_EQ(status, 0) << read_all(out) << read_all(folder / "err.txt");
    const std::string a = read_all(still), b = read_all(later), c = read_all(walked);
    ASSERT_GE(a.size(), 100u);
    const std::size_t samples = std::size_t(be32(a, 16) / 8) * (be32(a, 20) / 8);
    const std::size_t standing = changed_samples(a, b), walking = changed_samples(b, c);
    EXPECT_GT(walking, samples / 100) << "standing " << standing << ", walking " << walking << " of " << samples;
    EXPECT_GT(walking, standing * 4) << "standing " << standing << ", walking " << walking;
    RecordProperty("changed_samples", std::to_string(standing) + " standing, " + std::to_string(walking) + " walking");

    // SDL's disk driver wrote what the mixer played, as the 32-bit floats the game asks for, in real
    // time: the last quarter of the run is the walk in the wind and must be heard.
    const std::string sound = read_all(folder / "audio.raw");
    ASSERT_GE(sound.size(), 4u * 48000u) << "less than half a second of sound was written";
    float peak = 0.0f;
    for (std::size_t at = (sound.size() / 4) * 3 / 4 * 4; at + 4 <= sound.size(); at += 4) {
        float sample = 0.0f;
        std::memcpy(&sample, sound.data() + at, 4);
        ASSERT_TRUE(std::isfinite(sample) && std::fabs(sample) <= 1.0f) << "not a sample at byte " << at;
        peak = std::max(peak, std::fabs(sample));
    }
    EXPECT_GT(peak, 0.01f) << "the walk in the wind was silent";
    RecordProperty("sound_peak", std::to_string(peak));
    fs::remove_all(folder);
}

}  // namespace
