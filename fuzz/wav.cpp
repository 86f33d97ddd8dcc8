// WAV sound files: any bytes decoded as a sound file. Round trip: a sound that decodes, written again as
// a plain 16-bit WAV by the tests' writer, decodes to the same samples, channels and rate.

#include "audio/load.h"
#include "fuzz/fuzz.h"
#include "tests/audio/test_sounds.h"

std::vector<korvale::fuzz::Bytes> korvale::fuzz::seeds() {
    using namespace audio::testing;
    Bytes extensible = riff_header();
    put_fmt(extensible, 0xFFFE, 1, 22050, 16);
    put_data(extensible, {5, -5, 300});
    Bytes with_other_chunk = riff_header();
    put_tag(with_other_chunk, "LIST");
    put_u32(with_other_chunk, 3);
    for (std::uint8_t b : {1, 2, 3, 0}) with_other_chunk.push_back(b);  // odd chunks are padded
    put_fmt(with_other_chunk, 1, 2, 8000, 16);
    put_data(with_other_chunk, {1, 2, 3, 4});
    return {wav_bytes({1, -2, 32767, -32768}), wav_bytes({1, 2, 3, 4, 5, 6}, 2, 44100), extensible,
            with_other_chunk};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using korvale::audio::Sound;
    const korvale::Result<Sound> first = korvale::audio::decode_wav({data, size});
    if (!first.ok()) return 0;
    const Sound& s = first.value();
    const korvale::Result<Sound> again =
        korvale::audio::decode_wav(korvale::audio::testing::wav_bytes(s.samples, s.channels, s.sample_rate));
    korvale::fuzz::check(again.ok(), "a decoded sound written again does not decode");
    korvale::fuzz::check(again.value().samples == s.samples && again.value().channels == s.channels &&
                             again.value().sample_rate == s.sample_rate,
                         "a decoded sound written again decodes to another sound");
    return 0;
}
