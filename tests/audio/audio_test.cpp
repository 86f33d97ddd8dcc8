/*
 * Tests sound selection, placement and voice bookkeeping without a real device. Sounds writes
 * small WAV files and lists them as content entries, register_sounds hands those to an Audio, and
 * play turns a name and a cue into a voice in the mixer. Files carry a number in their samples, so
 * voice_marks can tell which take was picked. Entries must be registered before play, and a Sounds
 * object must outlive the plays that read its files, because its folder goes with it.
 */
#include "audio/audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fake_output.h"
#include "test_sounds.h"

namespace korvale::audio {
namespace {

using namespace testing;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// An Audio on a fake device that works but is never pulled, so voices stay as they were added.
std::unique_ptr<Audio> make_audio() {
    // The fake device has no failures set, so no message about a missing device gets into the
    // stderr text that some tests compare.
    return std::make_unique<Audio>(std::make_unique<FakeOutput>(std::make_shared<FakeDevice>()),
                                   std::chrono::hours(1));
}

SoundCue heard(float volume = 1) {
    return SoundCue{.volume = volume};
}

// The first sample of every voice, which the fixtures set to the take's number.
std::vector<int> voice_marks(Audio& audio) {
    std::vector<int> marks;
    // The lock is held for the whole walk. Marks come out in the order of the voice list, which is
    // play order until a voice is removed.
    auto m = audio.mixer().lock();
    for (const Voice& v : m->voices) marks.push_back(v.sound->samples[0]);
    return marks;
}

// Owns a folder of test sounds and the entries that describe them. Entries are returned by copy,
// so they stay valid when the vector grows.
class Sounds {
public:
    // One file per name, named name + ".wav", holding `mark` on its samples.
    ContentEntry add(const std::string& name, std::int16_t mark) {
        const auto path = dir_.path() / (name + ".wav");
        write_file(path, wav_bytes({mark, mark, mark, mark}));
        entries_.push_back({path, name, ContentKind::Sound});
        return entries_.back();
    }
    ContentEntry add_missing(const std::string& name) {
        entries_.push_back({dir_.path() / (name + ".wav"), name, ContentKind::Sound});
        return entries_.back();
    }
    const std::vector<ContentEntry>& entries() const { return entries_; }

private:
    TempDir dir_;
    std::vector<ContentEntry> entries_;
};

TEST(FamilyName, DropsATrailingNumber) {
    // Only an underscore followed by digits up to the end is dropped, and just once: a_1_2 gives
    // a_1. shot_ has no digits and shot_2b does not end in them, so both stay whole.
    const std::pair<const char*, const char*> cases[] = {
        {"shot_2", "shot"},     {"door_open_10", "door_open"},
        {"engine", "engine"},   {"shot_", "shot_"},
        {"shot_2b", "shot_2b"}, {"_1", ""},
        {"a_1_2", "a_1"},       {"", ""},
    };
    for (const auto& [name, family] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(family_name(name), family);
    }
}

TEST(SoundFiles, KeepsWavAndOggInOrder) {
    constexpr ContentKind sound = ContentKind::Sound;
    // The extension decides, in upper or lower case, and the entry must also be of kind Sound. A
    // file named just .wav has no extension as std::filesystem sees it, so it is left out.
    const std::vector<ContentEntry> entries = {
        {"c/Sounds/a.wav", "a", sound},
        {"c/b.OGG", "b", sound},
        {"c/c.mp3", "c", sound},
        {"c/d.flac", "d", sound},
        {"c/.wav", ".wav", sound},
        {"c/x/e.Wav", "e", sound},
        {"c/f", "f", sound},
        {"c/h.wav", "h", ContentKind::Other},
    };
    std::vector<std::string> kept;
    for (const SoundEntry& e : sound_files(entries)) kept.push_back(e.name + "=" + e.path.string());
    EXPECT_EQ(kept, (std::vector<std::string>{"a=c/Sounds/a.wav", "b=c/b.OGG", "e=c/x/e.Wav"}));
}

TEST(GainsAtListener, PanAndDistance) {
    struct Case {
        const char* name;
        SoundCue cue;
        Gains want;
    };
    // Loudness is the square of the share of the range that is left: 2 m of 100 gives (1 - 0.02)^2
    // = 0.9604. In these rows the far ear also loses 0.25 per metre sideways, up to 0.75, so 2 m
    // to the right gives 0.9604 * 0.5 = 0.4802 on the left, and 10 m gives 0.81 * 0.25 = 0.2025. A
    // range under 0.1 counts as 0.1, so 0.05 m is a fraction of 0.5.
    const Case cases[] = {
        {"not positional", {.at_point = 0, .point = {5, 0, 0}, .volume = 0.7f, .range = 1}, {0.7f, 0.7f, 0}},
        {"at_point other than 1",
         {.at_point = 2, .point = {5, 0, 0}, .volume = 0.5f, .range = 1},
         {0.5f, 0.5f, 0}},
        {"2 m to the right",
         {.at_point = 1, .point = {2, 0, 0}, .volume = 1, .range = 100},
         {0.4802f, 0.9604f, 0.02f}},
        {"2 m to the left",
         {.at_point = 1, .point = {-2, 0, 0}, .volume = 1, .range = 100},
         {0.9604f, 0.4802f, 0.02f}},
        {"10 m to the right",
         {.at_point = 1, .point = {10, 0, 0}, .volume = 1, .range = 100},
         {0.2025f, 0.81f, 0.1f}},
        {"ahead is centred",
         {.at_point = 1, .point = {0, 0, 50}, .volume = 1, .range = 100},
         {0.25f, 0.25f, 0.5f}},
        {"on the listener", {.at_point = 1, .point = {0, 0, 0}, .volume = 1, .range = 10}, {1, 1, 0}},
        {"at the range", {.at_point = 1, .point = {0, 0, 100}, .volume = 1, .range = 100}, {0, 0, 1}},
        {"range below 0.1",
         {.at_point = 1, .point = {0.05f, 0, 0}, .volume = 1, .range = 0},
         {0.246875f, 0.25f, 0.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Gains g = Audio::gains_at_listener(Listener{}, c.cue);
        EXPECT_NEAR(g.left, c.want.left, 1e-5);
        EXPECT_NEAR(g.right, c.want.right, 1e-5);
        EXPECT_NEAR(g.fraction, c.want.fraction, 1e-5);
    }
    // The listener's own place and orientation count: facing the other way swaps the sides.
    const Listener turned{.position = {10, 0, 0}, .right = {-1, 0, 0}};
    // The source lies 2 m along +x from the listener, whose right is -x, so it is heard on the
    // left.
    const Gains g =
        Audio::gains_at_listener(turned, {.at_point = 1, .point = {12, 0, 0}, .volume = 1, .range = 100});
    EXPECT_NEAR(g.left, 0.9604f, 1e-5);
    EXPECT_NEAR(g.right, 0.4802f, 1e-5);
}

TEST(AudioPlay, PicksTakesOfAFamily) {
    struct Case {
        const char* name;
        std::vector<std::string> takes;
        const char* request;
        std::vector<int> marks;
    };
    // A request is cut down to its family, so shot_7 works though there is no such take, and
    // shot_2 does not insist on take 2. At the start take 1 is passed over as if it had just
    // played, which is why two takes give 2, 1, 2, 1.
    const Case cases[] = {
        {"two takes alternate, the second first", {"shot_1", "shot_2"}, "shot_2", {2, 1, 2, 1, 2}},
        {"any take names the family", {"shot_1", "shot_2"}, "shot_7", {2, 1, 2, 1, 2}},
        {"one take always plays", {"engine"}, "engine", {1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sounds sounds;
        for (std::size_t i = 0; i < c.takes.size(); ++i)
            sounds.add(c.takes[i], static_cast<std::int16_t>(i + 1));
        auto audio = make_audio();
        audio->register_sounds(sounds.entries());
        for (std::size_t i = 0; i < c.marks.size(); ++i) {
            const PlayResult r = audio->play(c.request, heard(), false, false);
            EXPECT_TRUE(r.played);
            EXPECT_EQ(r.id, i + 1);
        }
        EXPECT_EQ(voice_marks(*audio), c.marks);
    }
}

TEST(AudioPlay, QuietRequestsTouchNothing) {
    // Three takes: which one plays depends on the generator, which quiet requests must leave alone.
    Sounds sounds;
    for (int i = 1; i <= 3; ++i) sounds.add("hit_" + std::to_string(i), static_cast<std::int16_t>(i));
    // Both start with the same generator state, so equal requests give equal picks unless
    // something in between draws from one.
    auto plain = make_audio();
    auto interrupted = make_audio();
    plain->register_sounds(sounds.entries());
    interrupted->register_sounds(sounds.entries());

    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(plain->play("hit", heard(), false, false).played);
        // The name is unknown, so a lookup made before the silence check would print a message.
        // The next request is silent by distance: 20 m at a range of 20 leaves a gain of (1 - 1)^2
        // = 0.
        EXPECT_FALSE(interrupted->play("missing", heard(0), false, false).played);
        EXPECT_FALSE(
            interrupted
                ->play("missing", {.at_point = 1, .point = {0, 0, 20}, .volume = 1, .range = 20}, false, true)
                .played);
        EXPECT_TRUE(interrupted->play("hit", heard(), false, false).played);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    const std::vector<int> picks = voice_marks(*plain);
    EXPECT_EQ(picks, voice_marks(*interrupted));
    for (std::size_t i = 1; i < picks.size(); ++i) EXPECT_NE(picks[i], picks[i - 1]);
    EXPECT_NE(picks[0], 1);
}

TEST(AudioPlay, ValuesThatAreNotFiniteAreNotPlayed) {
    struct Case {
        const char* name;
        SoundCue cue;
    };
    // A NaN or infinity would spread through the mixed sum, so no voice may be added. Pitch is
    // treated differently: a NaN there is replaced by a usable rate, as the loop test shows.
    const Case cases[] = {
        {"NaN volume", heard(nan)},
        {"infinite volume", heard(inf)},
        {"NaN position", {.at_point = 1, .point = {nan, 0, 0}, .volume = 1, .range = 10}},
        {"infinite position", {.at_point = 1, .point = {inf, 0, 0}, .volume = 1, .range = 10}},
    };
    Sounds sounds;
    sounds.add("engine", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto audio = make_audio();
        audio->register_sounds(sounds.entries());
        EXPECT_FALSE(audio->play("engine", c.cue, false, false).played);
        EXPECT_TRUE(audio->mixer().lock()->voices.empty());
    }
}

TEST(AudioPlay, ReportsEachFailureOncePerRegistration) {
    Sounds sounds;
    sounds.add("engine", 1);
    const ContentEntry gone = sounds.add_missing("gone_1");
    auto audio = make_audio();
    audio->register_sounds(sounds.entries());

    ::testing::internal::CaptureStderr();
    // A failure is printed the first time and kept quiet after that; registering again clears that
    // memory, so nope_3 appears twice. An unknown name is reported as requested, a take that
    // cannot be read by its file name.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(audio->play("nope_3", heard(), false, false).played);
        EXPECT_FALSE(audio->play("gone", heard(), false, false).played);
    }
    audio->register_sounds(sounds.entries());
    EXPECT_FALSE(audio->play("nope_3", heard(), false, false).played);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "sound: content/Sounds has no 'nope_3'\n"
              "sound: gone_1.wav: No such file or directory\n"
              "sound: content/Sounds has no 'nope_3'\n");

    // A take that failed is read again the next time it is picked.
    write_file(gone.path, wav_bytes({9, 9}));
    EXPECT_TRUE(audio->play("gone", heard(), false, false).played);
}

TEST(AudioPlay, LoopsFadeInFromAnyPoint) {
    Sounds sounds;
    const auto path = sounds.add("engine", 1).path;
    write_file(path, wav_bytes(std::vector<std::int16_t>(1000, 5)));
    auto audio = make_audio();
    audio->register_sounds(sounds.entries());
    struct Case {
        float pitch;
        double rate;
    };
    // The rate is held between 0.05 and 8, and NaN ends at the lower bound.
    const Case cases[] = {{1, 1}, {20, 8}, {0, 0.05}, {nan, 0.05}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pitch);
        const SoundCue cue{.at_point = 1, .point = {2, 0, 0}, .volume = 1, .pitch = c.pitch, .range = 100};
        const PlayResult r = audio->play("engine", cue, true, true);
        ASSERT_TRUE(r.played);
        auto m = audio->mixer().lock();
        // New voices go to the back. Gain starts at zero with the real level as its target, so a
        // loop entered in mid-wave does not begin with a jump.
        const Voice& v = m->voices.back();
        EXPECT_EQ(v.id, r.id);
        EXPECT_EQ(v.gain, (std::array<float, 2>{0, 0}));
        EXPECT_NEAR(v.target_gain[0], 0.4802f, 1e-5);
        EXPECT_NEAR(v.target_gain[1], 0.9604f, 1e-5);
        EXPECT_NEAR(v.muffle, 0.02f, 1e-6);
        EXPECT_EQ(v.rate, c.rate);
        EXPECT_TRUE(v.looping && v.follows_level && !v.stopping);
        EXPECT_GE(v.position, 0);
        EXPECT_LT(v.position, 1000);
        EXPECT_EQ(v.position, std::floor(v.position));
    }
}

TEST(AudioPlay, FortyEightVoicesAtMost) {
    Sounds sounds;
    sounds.add("engine", 1);
    struct Case {
        const char* name;
        float volume;
        bool played;
    };
    // With 47 voices at 0.5 and the last at 0.9, a 0.4 request is quieter than what is playing and
    // is refused. At 0.5 it ties with the quietest and replaces the first of them, voice 1.
    const Case cases[] = {{"quieter is dropped", 0.4f, false},
                          {"as loud replaces the first quietest", 0.5f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto audio = make_audio();
        audio->register_sounds(sounds.entries());
        for (int i = 0; i < 48; ++i)
            ASSERT_TRUE(audio->play("engine", heard(i == 47 ? 0.9f : 0.5f), false, false).played);
        const PlayResult r = audio->play("engine", heard(c.volume), false, false);
        EXPECT_EQ(r.played, c.played);
        auto m = audio->mixer().lock();
        ASSERT_EQ(m->voices.size(), 48u);
        // Voice 48 in front and the new one at the back show that removal comes before appending;
        // the other way round the new voice would land in slot 0.
        if (c.played) {
            EXPECT_EQ(m->voices[0].id, 48u);  // the last voice took the removed one's place
            EXPECT_EQ(m->voices.back().id, r.id);
        } else {
            EXPECT_EQ(m->voices[0].id, 1u);
        }
    }
}

}  // namespace
}  // namespace korvale::audio
