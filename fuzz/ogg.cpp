// Ogg Vorbis sound files: any bytes decoded as a sound file; seeded with short mono and stereo sounds
// encoded by the tests' Ogg writer.

#include "audio/load.h"
#include "fuzz/fuzz.h"
#include "tests/audio/ogg_writer.h"

#include <cmath>

std::vector<korvale::fuzz::Bytes> korvale::fuzz::seeds() {
    std::vector<Bytes> out;
    for (const int channels : {1, 2}) {
        std::vector<float> pcm;
        for (int i = 0; i < 600; ++i)
            for (int c = 0; c < channels; ++c) pcm.push_back(0.5f * std::sin(0.07f * float(i) + float(c)));
        out.push_back(audio::testing::ogg_bytes(pcm, channels, channels == 1 ? 22050 : 44100));
    }
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)korvale::audio::decode_ogg({data, size});
    return 0;
}
