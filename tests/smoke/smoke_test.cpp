// The game as a player sees it: the built program started on the bundled content from a temporary
// project folder whose pause screen is empty, so that Escape on the bare game quits. Needs a display
// (the test runs under Xvfb) and xdotool. How the tests drive the game and wait on it: running_game.h.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/smoke/running_game.h"

namespace korvale::smoke {
namespace {

// How long the game may take to show its first frame, to open its window after that, and to answer
// what a test does; generous, for a machine busy with other work.
constexpr Seconds startup_limit{120};
constexpr Seconds window_limit{30};
constexpr Seconds answer_limit{60};
// How long a key press is given to take effect before it is sent again.
constexpr Seconds patience{5};

::testing::AssertionResult done(const Status& status) {
    if (status.failed()) return ::testing::AssertionFailure() << status->text;
    return ::testing::AssertionSuccess();
}

// A shot's look, from every 8th pixel in both directions: more than one colour, and the top quarter's
// colours not the bottom's.
struct ShotLook {
    std::size_t colours = 0;
    bool top_differs = false;
};

ShotLook look_at(const Shot& shot) {
    ShotLook look;
    std::array<std::uint32_t, 3> sums_top{}, sums_bottom{};
    std::size_t seen = 0;
    std::uint32_t first = 0;
    for (std::uint32_t y = 0; y < shot.height; y += 8) {
        for (std::uint32_t x = 0; x < shot.width; x += 8) {
            const std::uint32_t c = shot.at(x, y);
            if (seen == 0) first = c;
            if (c != first) look.colours = 2;
            ++seen;
            std::array<std::uint32_t, 3>* sums = y < shot.height / 4        ? &sums_top
                                                 : y >= shot.height * 3 / 4 ? &sums_bottom
                                                                            : nullptr;
            if (sums != nullptr) {
                for (int k = 0; k < 3; ++k) (*sums)[k] += (c >> (16 - 8 * k)) & 0xFF;
            }
        }
    }
    if (look.colours == 0 && seen != 0) look.colours = 1;
    look.top_differs = sums_top != sums_bottom;
    return look;
}

// How many pixels the comparisons below sample.
std::size_t sample_count(const Shot& shot) {
    return std::size_t(shot.width / 8) * (shot.height / 8);
}

// How many of the sampled pixels (every 8th in both directions) two shots of one size differ in by
// more than 12 in some channel.
std::size_t changed_samples(const Shot& a, const Shot& b) {
    if (a.width != b.width || a.height != b.height) return 0;
    std::size_t changed = 0;
    for (std::uint32_t y = 0; y < a.height; y += 8) {
        for (std::uint32_t x = 0; x < a.width; x += 8) {
            const std::uint32_t p = a.at(x, y), q = b.at(x, y);
            for (int shift = 0; shift <= 16; shift += 8) {
                if (std::abs(int((p >> shift) & 0xFF) - int((q >> shift) & 0xFF)) > 12) {
                    ++changed;
                    break;
                }
            }
        }
    }
    return changed;
}

// Waits for a shot that `wanted` accepts; `describe` says what a refused one showed.
Result<Shot> wait_for_shot(const Screen& screen, std::string_view what,
                           const std::function<bool(const Shot&)>& wanted,
                           const std::function<std::string(const Shot&)>& describe) {
    Shot found;
    const Status waited = wait_until(what, answer_limit, [&](std::string& seen) {
        Result<Shot> shot = screen.shot();
        if (!shot.ok()) {
            seen = shot.error();
            return false;
        }
        if (!wanted(shot.value())) {
            seen = describe(shot.value());
            return false;
        }
        found = std::move(shot.value());
        return true;
    });
    if (waited.failed()) return Error{waited->text};
    return found;
}

// The game's picture: more than one colour, and the sky above unlike the sand below.
Result<Shot> wait_for_picture(const Screen& screen) {
    return wait_for_shot(
        screen, "the game's picture on the screen (more than one colour, the top unlike the bottom)",
        [](const Shot& s) { return look_at(s).colours > 1 && look_at(s).top_differs; },
        [](const Shot& s) {
            const ShotLook look = look_at(s);
            return std::string(look.colours > 1 ? "several colours" : "one colour") +
                   (look.top_differs ? ", the top unlike the bottom" : ", the top like the bottom");
        });
}

// Each test reads the screen and runs the game in a project folder of its own; the game is killed,
// should it still run, before its folder goes.
class Smoke : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
        Result<Screen> opened = Screen::open();
        ASSERT_TRUE(opened.ok()) << opened.error();
        screen_.emplace(opened.value());
    }

    // Starts the game with the command-line words and waits for its first frame and its window.
    void start(const std::string& tag, const std::vector<std::string>& env, const std::vector<std::string>& args = {}) {
        folder_.emplace(tag);
        Result<RunningGame> started = RunningGame::start(folder_->path(), env, args);
        ASSERT_TRUE(started.ok()) << started.error();
        game_.emplace(std::move(started).value());
        ASSERT_TRUE(done(game_->wait_for_output("startup: first frame on screen ", startup_limit)));
        ASSERT_TRUE(done(game_->find_window(window_limit)));
    }

    // Enters Dunes from the title and holds the throttle key: the view moves, sound plays, and Escape
    // then quits.
    void walk_in_dunes(const std::string& tag, const std::vector<std::string>& args);

    const Screen& screen() const { return *screen_; }
    RunningGame& game() { return *game_; }

    std::optional<Screen> screen_;
    std::optional<ProjectFolder> folder_;
    std::optional<RunningGame> game_;
};

TEST_F(Smoke, TheProgramOpensDrawsAndQuitsOnEscape) {
    start("smoke", {"SDL_AUDIODRIVER=dummy"});
    if (HasFatalFailure()) return;
    RunningGame& game = this->game();

    const Result<Shot> picture = wait_for_picture(screen());
    EXPECT_TRUE(picture.ok()) << picture.error();
    // The title leaves the pointer to the game: the first Escape frees it, the next quits.
    ASSERT_TRUE(done(wait_for_pointer(screen(), game, false, "Escape", "Escape to free the pointer",
                                      patience, answer_limit)));
    EXPECT_TRUE(done(game.press_until_it_ends("Escape", patience, answer_limit)));
    const std::string printed = game.output();
    EXPECT_TRUE(game.exited_cleanly()) << game.how_it_ended() << "\n" << printed << game.errors();
    EXPECT_NE(printed.find("game startup: "), std::string::npos) << printed;
    EXPECT_NE(printed.find(" ms total = GPU + window surface "), std::string::npos) << printed;
    EXPECT_NE(printed.find("startup: first frame on screen "), std::string::npos) << printed;
    // The run's smoothed frame rate is the last line it prints.
    const std::size_t rate = printed.rfind("\nframes per second: ");
    ASSERT_NE(rate, std::string::npos) << printed;
    EXPECT_EQ(printed.find('\n', rate + 1), printed.size() - 1) << printed;
    EXPECT_TRUE(printed.ends_with(" (smoothed)\n")) << printed;
}

TEST_F(Smoke, TheTitleSceneDrawsItsLayersAndLeansWithTheMouse) {
    start("title", {"SDL_AUDIODRIVER=dummy"});
    if (HasFatalFailure()) return;
    RunningGame& game = this->game();

    game.send("mousemove", "20 200");
    const Result<Shot> left = wait_for_picture(screen());  // sky above, sand below
    ASSERT_TRUE(left.ok()) << left.error();
    game.send("mousemove", "620 200");
    const Result<Shot> right = wait_for_shot(
        screen(), "the title's picture to change after the mouse moved",
        [&](const Shot& s) { return s.pixels != left.value().pixels; },
        [](const Shot&) { return "the same picture"; });
    EXPECT_TRUE(right.ok()) << right.error();
    const std::string errors = game.errors();
    EXPECT_EQ(errors.find("ui: "), std::string::npos) << errors;
}

// The title's road into play, then the throttle key held: the walker walks, so the view moves far
// more than while it stands; then Escape frees the cursor and quits.
TEST_F(Smoke, TheWalkerWalksWhileTheThrottleKeyIsHeld) {
    walk_in_dunes("walk", {});
}

// The same over a poor line: the local game then plays through a network host and the simulated link.
TEST_F(Smoke, TheWalkerWalksOverAPoorSimulatedLine) {
    walk_in_dunes("walk_line", {"--delay", "100", "--jitter", "30", "--loss", "0.2"});
}

void Smoke::walk_in_dunes(const std::string& tag, const std::vector<std::string>& args) {
    start(tag, {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=audio.raw"}, args);
    if (HasFatalFailure()) return;
    RunningGame& game = this->game();
    const Screen& screen = this->screen();

    // The road, seen in who holds the pointer: the title leaves it to the game, the character screen
    // frees it for its buttons, and play takes it for looking around. Return opens the character
    // screen (the title takes no press in its first moments) and then enters the world.
    ASSERT_TRUE(done(wait_for_pointer(screen, game, true, "", "the game to hold the pointer at the title",
                                      patience, answer_limit)));
    ASSERT_TRUE(done(wait_for_pointer(screen, game, false, "Return",
                                      "the character screen to free the pointer", patience, answer_limit)));
    ASSERT_TRUE(done(
        wait_for_pointer(screen, game, true, "Return", "play to take the pointer", patience, answer_limit)));

    // Standing: two shots a second apart differ in at most 1% of the samples once the view has settled.
    Shot still;
    std::size_t standing = 0;
    {
        std::optional<Shot> previous;
        auto previous_at = std::chrono::steady_clock::now();
        ASSERT_TRUE(
            done(wait_until("the view to settle while the walker stands (two shots a second apart differing "
                            "in at most 1% of the samples)",
                            answer_limit, [&](std::string& seen) {
                                if (previous && std::chrono::steady_clock::now() - previous_at < Seconds(1))
                                    return false;
                                Result<Shot> shot = screen.shot();
                                if (!shot.ok()) {
                                    seen = shot.error();
                                    return false;
                                }
                                const auto taken = std::chrono::steady_clock::now();
                                if (previous) {
                                    standing = changed_samples(*previous, shot.value());
                                    seen = std::to_string(standing) + " of " +
                                           std::to_string(sample_count(shot.value())) + " changed";
                                    if (standing <= sample_count(shot.value()) / 100) {
                                        still = std::move(shot.value());
                                        return true;
                                    }
                                }
                                previous = std::move(shot.value());
                                previous_at = taken;
                                return false;
                            })));
    }

    // Walking: the key is held until the view has moved well beyond what standing moved it, and a
    // quarter second of sound (32-bit floats, two channels at 48 kHz) has been written meanwhile.
    const std::size_t samples = sample_count(still);
    constexpr std::uintmax_t quarter_second_of_sound = 4u * 2u * 12000u;
    const std::uintmax_t sound_from = game.file_size("audio.raw") / 4 * 4;
    std::size_t walking = 0;
    game.send("keydown", "w");
    const Status walked = wait_until(
        "the view to move in more than 1% of the samples and 4 times as many as standing changed, with a "
        "quarter "
        "second of sound written, while w is held",
        answer_limit, [&](std::string& seen) {
            Result<Shot> shot = screen.shot();
            if (!shot.ok()) {
                seen = shot.error();
                return false;
            }
            walking = changed_samples(still, shot.value());
            const std::uintmax_t written = game.file_size("audio.raw") - sound_from;
            seen = "standing " + std::to_string(standing) + ", walking " + std::to_string(walking) + " of " +
                   std::to_string(samples) + ", " + std::to_string(written) + " bytes of sound";
            return walking > samples / 100 && walking > standing * 4 && written >= quarter_second_of_sound;
        });
    const std::uintmax_t sound_to = game.file_size("audio.raw") / 4 * 4;
    game.send("keyup", "w");
    EXPECT_TRUE(done(walked));
    RecordProperty("changed_samples", std::to_string(standing) + " standing, " + std::to_string(walking) + " walking");

    // The first Escape frees the pointer, the next quits.
    ASSERT_TRUE(done(wait_for_pointer(screen, game, false, "Escape", "Escape to free the pointer", patience,
                                      answer_limit)));
    EXPECT_TRUE(done(game.press_until_it_ends("Escape", patience, answer_limit)));
    EXPECT_TRUE(game.exited_cleanly()) << game.how_it_ended() << "\n" << game.output() << game.errors();
    // A poor line is the simulated one, never the in-process line it falls back to.
    EXPECT_EQ(game.errors().find("network simulation:"), std::string::npos) << game.errors();

    // SDL's disk driver wrote what the mixer played, as the 32-bit floats the game asks for, in real
    // time: what it wrote while the key was held is the walk in the wind and must be heard.
    const std::string sound = read_all(folder_->path() / "audio.raw");
    ASSERT_GE(sound.size(), 4u * 48000u) << "less than half a second of sound was written";
    float peak = 0.0f;
    for (std::size_t at = 0; at + 4 <= sound.size(); at += 4) {
        float sample = 0.0f;
        std::memcpy(&sample, sound.data() + at, 4);
        ASSERT_TRUE(std::isfinite(sample) && std::fabs(sample) <= 1.0f) << "not a sample at byte " << at;
        if (at >= sound_from && at < sound_to) peak = std::max(peak, std::fabs(sample));
    }
    EXPECT_GT(peak, 0.01f) << "the walk in the wind was silent";
    RecordProperty("sound_peak", std::to_string(peak));
}

}  // namespace
}  // namespace korvale::smoke
