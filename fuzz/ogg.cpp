// Ogg Vorbis sound files: any bytes decoded as a sound file; seeded with short mono and stereo sounds
// encoded by the tests' Ogg writer. The input's first byte chooses whether the pages' checksums are
// put right first: a changed byte inside a page otherwise only ever reaches the checksum test, never
// the decoding behind it.

#include "audio/load.h"
#include "fuzz/fuzz.h"
#include "tests/audio/ogg_writer.h"

#include <array>
#include <cmath>

namespace {

using korvale::fuzz::Bytes;

// The page checksum: CRC-32 with the polynomial 0x04C11DB7, most significant bit first, from 0.
std::uint32_t page_crc(const std::uint8_t* p, std::size_t n) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t r = i << 24;
            for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < n; ++i) crc = (crc << 8) ^ table[((crc >> 24) ^ p[i]) & 0xFF];
    return crc;
}

// Sets the checksum of every whole page found at the start of a capture pattern.
void fix_page_crcs(Bytes& b) {
    std::size_t at = 0;
    while (at + 27 <= b.size()) {
        if (b[at] != 'O' || b[at + 1] != 'g' || b[at + 2] != 'g' || b[at + 3] != 'S') {
            ++at;
            continue;
        }
        const std::size_t segments = b[at + 26];
        if (at + 27 + segments > b.size()) return;
        std::size_t body = 0;
        for (std::size_t i = 0; i < segments; ++i) body += b[at + 27 + i];
        const std::size_t length = 27 + segments + body;
        if (at + length > b.size()) return;
        for (int i = 0; i < 4; ++i) b[at + 22 + i] = 0;
        const std::uint32_t crc = page_crc(b.data() + at, length);
        for (int i = 0; i < 4; ++i) b[at + 22 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
        at += length;
    }
}

}  // namespace

// libvorbisfile 1.3.7 keeps the serial number list it was building (8 bytes) when ov_open_callbacks
// refuses a stream with a read error part-way through its headers; it frees it nowhere, and a caller
// has no way to. The leak checker is told to pass over what the library leaks.
extern "C" const char* __lsan_default_suppressions() { return "leak:libvorbisfile.so\n"; }

std::vector<korvale::fuzz::Bytes> korvale::fuzz::seeds() {
    std::vector<Bytes> out;
    for (const int channels : {1, 2}) {
        std::vector<float> pcm;
        for (int i = 0; i < 600; ++i)
            for (int c = 0; c < channels; ++c) pcm.push_back(0.5f * std::sin(0.07f * float(i) + float(c)));
        Bytes b = audio::testing::ogg_bytes(pcm, channels, channels == 1 ? 22050 : 44100);
        for (std::uint8_t fix : {0, 1}) {
            Bytes seed{fix};
            seed.insert(seed.end(), b.begin(), b.end());
            out.push_back(std::move(seed));
        }
    }
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    Bytes bytes(data + 1, data + size);
    if (data[0] & 1) fix_page_crcs(bytes);
    (void)korvale::audio::decode_ogg(bytes);
    return 0;
}
