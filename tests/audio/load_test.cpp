/*
 * Feeds the WAV and OGG decoders with bytes built in memory, then load_sound with real files. The
 * decoders return a Sound or a plain reason; load_sound picks the decoder by the file's extension
 * and puts the file name in front of the reason. Error texts are compared in full, so a change of
 * wording in the code breaks these tests. Cut and damaged inputs check that decoding copes with
 * sizes that promise more than is there.
 */
#include "audio/load.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <sys/stat.h>

#include "ogg_writer.h"
#include "test_sounds.h"

namespace korvale::audio {
namespace {

using namespace testing;

constexpr const char* only_16_bit = "only 16-bit WAV files, mono or stereo";

// The six samples make 12 bytes, a whole number of frames for the formats tried below, so a
// refusal comes from the format fields alone.
std::vector<std::uint8_t> fmt_then(std::uint16_t tag, std::uint16_t channels, std::uint16_t bits) {
    std::vector<std::uint8_t> b = riff_header();
    put_fmt(b, tag, channels, 44100, bits);
    put_data(b, {1, 2, 3, 4, 5, 6});
    return b;
}

TEST(DecodeWav, ReadsOrSaysWhy) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* error;
        std::vector<std::int16_t> samples;
        std::uint16_t channels;
    };
    std::vector<Case> cases;
    cases.push_back({"mono", wav_bytes({1, -2, 32767, -32768}), nullptr, {1, -2, 32767, -32768}, 1});
    cases.push_back({"stereo", wav_bytes({1, 2, 3, 4}, 2), nullptr, {1, 2, 3, 4}, 2});
    {
        std::vector<std::uint8_t> b = riff_header();
        put_tag(b, "LIST");
        put_u32(b, 3);  // odd: one pad byte follows
        // If the pad byte were not skipped, the next tag would be read one byte early and fmt
        // would not be found.
        b.insert(b.end(), {'a', 'b', 'c', 0});
        put_fmt(b, 0xFFFE, 1, 22050, 16);
        put_data(b, {7, 8});
        cases.push_back({"LIST chunk with odd size first, extensible format", b, nullptr, {7, 8}, 1});
    }
    {
        std::vector<std::uint8_t> b = riff_header();
        put_fmt(b, 1, 1, 8000, 16);
        put_tag(b, "data");
        put_u32(b, 0xFFFFFFF0u);
        // Five bytes are left: 0x0010 = 16 and 0x0020 = 32, low byte first, while the odd 0x30 is
        // dropped.
        b.insert(b.end(), {0x10, 0x00, 0x20, 0x00, 0x30});
        cases.push_back({"data past the end takes what is there", b, nullptr, {16, 32}, 1});
    }
    cases.push_back({"24-bit", fmt_then(1, 1, 24), only_16_bit, {}, 0});
    cases.push_back({"8-bit", fmt_then(1, 1, 8), only_16_bit, {}, 0});
    cases.push_back({"float", fmt_then(3, 1, 32), only_16_bit, {}, 0});
    cases.push_back({"three channels", fmt_then(1, 3, 16), only_16_bit, {}, 0});
    {
        std::vector<std::uint8_t> b = riff_header();
        // The format must be known when the data is met; a later fmt chunk does not help.
        put_data(b, {1, 2});
        put_fmt(b, 1, 1, 8000, 16);
        cases.push_back({"data before fmt", b, only_16_bit, {}, 0});
    }
    {
        std::vector<std::uint8_t> b = riff_header();
        put_tag(b, "fmt ");
        put_u32(b, 16);
        put_u16(b, 1);
        put_u16(b, 1);
        // The chunk promises 16 bytes but has 8.
        put_u32(b, 8000);  // ends before bits per sample
        cases.push_back({"fmt cut short", b, "it has no sound in it", {}, 0});
    }
    {
        std::vector<std::uint8_t> b = riff_header();
        put_tag(b, "JUNK");
        // This size plus its pad byte would wrap to 0 in 32 bits, and the walk would then find the
        // data chunk behind it and return a sample. The step past a chunk must therefore not wrap.
        put_u32(b, 0xFFFFFFFFu);
        put_data(b, {1});
        cases.push_back({"chunk size past the end", b, "it has no sound in it", {}, 0});
    }
    {
        std::vector<std::uint8_t> b = riff_header();
        put_fmt(b, 1, 1, 8000, 16);
        cases.push_back({"no data chunk", b, "it has no sound in it", {}, 0});
    }
    cases.push_back(
        {"eleven bytes", std::vector<std::uint8_t>(11, 'R'), "it is neither a WAV nor an OGG file", {}, 0});
    {
        std::vector<std::uint8_t> b = wav_bytes({1});
        // Bytes 8 to 11 hold WAVE, after RIFF and the 4-byte size.
        b[8] = 'X';
        cases.push_back({"not WAVE", b, "it is neither a WAV nor an OGG file", {}, 0});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<Sound> got = decode_wav(c.bytes);
        if (c.error) {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error(), c.error);
        } else {
            ASSERT_TRUE(got.ok()) << got.error();
            EXPECT_EQ(got->samples, c.samples);
            EXPECT_EQ(got->channels, c.channels);
        }
    }
}

TEST(DecodeWav, EveryCutOfAFileFailsOrReadsLess) {
    const std::vector<std::uint8_t> whole = wav_bytes({100, 200, 300, 400}, 2);
    // A cut may fail or still decode; what is checked is that it does not return more than the 4
    // samples of the whole file.
    for (std::size_t n = 0; n < whole.size(); ++n) {
        SCOPED_TRACE(n);
        const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
        const Result<Sound> got = decode_wav(cut);
        if (got.ok()) {
            EXPECT_LE(got->samples.size(), 4u);
        }
    }
}

std::vector<float> sine(int channels, long rate, std::size_t frames) {
    std::vector<float> s;
    for (std::size_t i = 0; i < frames; ++i) {
        // Samples are interleaved, and the phase shift of one radian makes the channels differ, so
        // swapped channels would show up as error.
        for (int c = 0; c < channels; ++c)
            s.push_back(0.5f * std::sin(2 * 3.14159265f * 440.0f * float(i) / float(rate) + float(c)));
    }
    return s;
}

TEST(DecodeOgg, DecodesWhatWasEncoded) {
    struct Case {
        int channels;
        long rate;
    };
    for (const Case c : {Case{1, 22050}, Case{2, 44100}}) {
        SCOPED_TRACE(c.channels);
        const std::vector<float> pcm = sine(c.channels, c.rate, 8000);
        const Result<Sound> got = decode_ogg(ogg_bytes(pcm, c.channels, c.rate));
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_EQ(got->channels, c.channels);
        EXPECT_EQ(got->sample_rate, static_cast<std::uint32_t>(c.rate));
        ASSERT_EQ(got->frames(), 8000u);
        double err = 0;
        // The coding is lossy, so the mean difference is compared. Silence would score about 0.5 *
        // 2 / pi = 0.32, far over the limit.
        for (std::size_t i = 0; i < pcm.size(); ++i) err += std::fabs(got->samples[i] / 32768.0 - pcm[i]);
        EXPECT_LT(err / double(pcm.size()), 0.02);
    }
}

TEST(DecodeOgg, BrokenStreamsGiveTheDecodersText) {
    const std::vector<std::uint8_t> good = ogg_bytes(sine(1, 22050, 4000), 1, 22050);
    std::vector<std::uint8_t> bad_header = good;
    bad_header[28 + 1] ^= 0xFF;  // "vorbis" of the identification packet, CRC left stale

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string error;
    };
    // The first page is 28 bytes of page header and a 30-byte packet. At 58 bytes that page is
    // whole but the other Vorbis headers are absent; at 40 the page itself is incomplete, so the
    // failure is one level lower, in Ogg.
    const Case cases[] = {
        {"a WAV file", wav_bytes({1, 2, 3}), "Ogg decode problem"},
        {"nothing", {}, "Ogg decode problem"},
        {"first page only", std::vector<std::uint8_t>(good.begin(), good.begin() + 58),
         "Vorbis bitstream header decode problem"},
        {"damaged first page", bad_header, "Vorbis bitstream header decode problem"},
        {"first page cut", std::vector<std::uint8_t>(good.begin(), good.begin() + 40), "Ogg decode problem"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<Sound> got = decode_ogg(c.bytes);
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error(), c.error);
    }
    // Cutting a stream anywhere never crashes: it fails with one of the three texts or decodes less.
    for (std::size_t n = 0; n < good.size(); n += 7) {
        SCOPED_TRACE(n);
        const Result<Sound> got = decode_ogg(std::span(good.data(), n));
        if (!got.ok()) {
            EXPECT_TRUE(got.error() == "Ogg decode problem" ||
                        got.error() == "Vorbis bitstream header decode problem" ||
                        got.error() == "Vorbis bitstream audio decode problem")
                << got.error();
        }
    }
}

TEST(LoadSound, PrefixesTheFileName) {
    TempDir dir;
    write_file(dir.path() / "shot_1.wav", wav_bytes({1, 2, 3}));
    // Here and in y.wav the contents contradict the extension, which shows that the extension
    // chooses the decoder, in upper case too.
    write_file(dir.path() / "x.OGG", wav_bytes({1, 2, 3}));
    write_file(dir.path() / "y.wav", ogg_bytes(sine(1, 22050, 2000), 1, 22050));
    write_file(dir.path() / "empty.wav", wav_bytes({}));
    write_file(dir.path() / "rate0.wav", wav_bytes({1}, 1, 0));
    // Three samples in two channels make one whole frame; the third sample is not counted.
    write_file(dir.path() / "odd.wav", wav_bytes({1, 2, 3}, 2));
    std::filesystem::create_directories(dir.path() / "folder.wav");
    // Opening a pipe for reading can block until a writer comes, and /dev/zero has no end, so
    // load_sound has to turn both down by file type rather than by reading them.
    ASSERT_EQ(::mkfifo((dir.path() / "pipe.wav").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir.path() / "zero.ogg");
    // Sparse: over the cap without filling the disk.
    write_file(dir.path() / "huge.wav", wav_bytes({1}));
    std::filesystem::resize_file(dir.path() / "huge.wav", max_sound_file_bytes + 1);
    // Kept in a named string because the case table below stores only its pointer.
    const std::string huge_error =
        "huge.wav: it is larger than " + std::to_string(max_sound_file_bytes) + " bytes";
    write_file(dir.path() / "music.ogg", ogg_bytes(sine(2, 44100, 3000), 2, 44100));

    struct Case {
        const char* file;
        const char* error;
        std::size_t frames;
    };
    const Case cases[] = {
        {"shot_1.wav", nullptr, 3},
        {"music.ogg", nullptr, 3000},
        {"odd.wav", nullptr, 1},
        {"missing.wav", "missing.wav: No such file or directory", 0},
        {"x.OGG", "x.OGG: Ogg decode problem", 0},
        {"y.wav", "y.wav: it is neither a WAV nor an OGG file", 0},
        {"empty.wav", "empty.wav: there is nothing in it", 0},
        {"rate0.wav", "rate0.wav: there is nothing in it", 0},
        {"folder.wav", "folder.wav: Is a directory", 0},
        {"pipe.wav", "pipe.wav: it is not a plain file", 0},
        {"zero.ogg", "zero.ogg: it is not a plain file", 0},
        {"huge.wav", huge_error.c_str(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Result<Sound> got = load_sound(dir.path() / c.file);
        if (c.error) {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error(), c.error);
        } else {
            ASSERT_TRUE(got.ok()) << got.error();
            EXPECT_EQ(got->frames(), c.frames);
        }
    }
}

}  // namespace
}  // namespace korvale::audio
