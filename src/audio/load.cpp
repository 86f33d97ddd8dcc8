#include "audio/load.h"

#include "audio/audio_local.h"
#include "base/utf8.h"
#include "platform/os/files/read_file.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace korvale::audio {
namespace {

constexpr const char* not_wav_or_ogg = "it is neither a WAV nor an OGG file";
constexpr const char* no_sound = "it has no sound in it";
constexpr const char* only_16_bit = "only 16-bit WAV files, mono or stereo";
constexpr const char* nothing_in_it = "there is nothing in it";
constexpr const char* too_long = "it is too long to play";

constexpr const char* ogg_problem = "Ogg decode problem";
constexpr const char* header_problem = "Vorbis bitstream header decode problem";
constexpr const char* audio_problem = "Vorbis bitstream audio decode problem";

// ---- WAV ----

std::optional<std::uint16_t> u16_at(std::span<const std::uint8_t> b, std::size_t at) {
    if (at > b.size() || b.size() - at < 2) return std::nullopt;
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::optional<std::uint32_t> u32_at(std::span<const std::uint8_t> b, std::size_t at) {
    if (at > b.size() || b.size() - at < 4) return std::nullopt;
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

bool tag_at(std::span<const std::uint8_t> b, std::size_t at, const char (&tag)[5]) {
    return b.size() >= at + 4 && std::memcmp(b.data() + at, tag, 4) == 0;
}

std::size_t saturating_add(std::size_t a, std::size_t b) {
    return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max() : a + b;
}

// ---- Ogg Vorbis from memory ----

struct MemoryFile {
    std::span<const std::uint8_t> bytes;
    std::size_t pos = 0;
};

std::size_t memory_read(void* into, std::size_t size, std::size_t count, void* source) {
    auto* f = static_cast<MemoryFile*>(source);
    if (size == 0) return 0;
    const std::size_t left = f->bytes.size() - f->pos;
    const std::size_t items = std::min(count, left / size);
    if (items == 0) return 0;
    std::memcpy(into, f->bytes.data() + f->pos, items * size);
    f->pos += items * size;
    return items;
}

int memory_seek(void* source, ogg_int64_t offset, int whence) {
    auto* f = static_cast<MemoryFile*>(source);
    const auto size = static_cast<ogg_int64_t>(f->bytes.size());
    ogg_int64_t base = 0;
    if (whence == SEEK_CUR)
        base = static_cast<ogg_int64_t>(f->pos);
    else if (whence == SEEK_END)
        base = size;
    else if (whence != SEEK_SET)
        return -1;
    if ((offset > 0 && base > size - offset) || base + offset < 0) return -1;
    const ogg_int64_t to = base + offset;
    if (to > size) return -1;
    f->pos = static_cast<std::size_t>(to);
    return 0;
}

long memory_tell(void* source) {
    return static_cast<long>(static_cast<MemoryFile*>(source)->pos);
}

// True when the bytes hold at least one intact Ogg page anywhere.
bool has_ogg_page(std::span<const std::uint8_t> bytes) {
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    bool found = false;
    std::size_t at = 0;
    while (!found && at < bytes.size()) {
        const std::size_t n = std::min<std::size_t>(bytes.size() - at, 65536);
        char* into = ogg_sync_buffer(&sync, static_cast<long>(n));
        if (!into) break;
        std::memcpy(into, bytes.data() + at, n);
        ogg_sync_wrote(&sync, static_cast<long>(n));
        at += n;
        ogg_page page;
        int r;
        while ((r = ogg_sync_pageout(&sync, &page)) != 0) {
            if (r == 1) {
                found = true;
                break;
            }
        }
    }
    ogg_sync_clear(&sync);
    return found;
}

// Closes the decoder however the decode ends.
struct VorbisFile {
    OggVorbis_File file{};
    bool open = false;
    ~VorbisFile() {
        if (open) ov_clear(&file);
    }
};

}  // namespace

Result<Sound> decode_wav(std::span<const std::uint8_t> b) {
    if (b.size() < 12 || !tag_at(b, 0, "RIFF") || !tag_at(b, 8, "WAVE")) return Error{not_wav_or_ogg};

    std::optional<std::uint16_t> format_tag, channels, bits;
    std::optional<std::uint32_t> sample_rate;
    std::size_t at = 12;
    for (;;) {
        if (at > b.size() || b.size() - at < 8) return Error{no_sound};
        const std::size_t size = *u32_at(b, at + 4);
        const std::size_t body = at + 8;
        if (tag_at(b, at, "fmt ")) {
            // The fields are read where they lie; the chunk's own size is not consulted.
            format_tag = u16_at(b, body);
            channels = u16_at(b, body + 2);
            sample_rate = u32_at(b, body + 4);
            bits = u16_at(b, body + 14);
        } else if (tag_at(b, at, "data")) {
            if (!format_tag || !channels || !sample_rate || !bits || (*channels != 1 && *channels != 2) ||
                *bits != 16 || (*format_tag != 1 && *format_tag != 0xFFFE)) {
                return Error{only_16_bit};
            }
            const std::size_t end = std::min(saturating_add(body, size), b.size());
            const std::size_t count = (end - body) / 2;
            Sound sound;
            sound.channels = *channels;
            sound.sample_rate = *sample_rate;
            sound.samples.resize(count);
            for (std::size_t i = 0; i < count; ++i) {
                const std::size_t p = body + 2 * i;
                sound.samples[i] =
                    static_cast<std::int16_t>(static_cast<std::uint16_t>(b[p] | (b[p + 1] << 8)));
            }
            return sound;
        }
        at = saturating_add(saturating_add(body, size), size & 1);  // one pad byte after an odd body
    }
}

Result<Sound> decode_ogg(std::span<const std::uint8_t> bytes) {
    MemoryFile source{bytes, 0};
    const ov_callbacks callbacks{memory_read, memory_seek, nullptr, memory_tell};
    VorbisFile vf;
    const int opened = ov_open_callbacks(&source, &vf.file, nullptr, 0, callbacks);
    if (opened != 0) {
        // "Not Vorbis" covers both bytes without a single intact Ogg page and Ogg pages that hold no
        // usable Vorbis headers.
        if (opened == OV_EREAD || opened == OV_EFAULT || (opened == OV_ENOTVORBIS && !has_ogg_page(bytes))) {
            return Error{ogg_problem};
        }
        return Error{header_problem};
    }
    vf.open = true;

    const vorbis_info* info = ov_info(&vf.file, -1);
    if (!info || info->channels < 1 || info->channels > 255) return Error{header_problem};
    Sound sound;
    sound.channels = static_cast<std::uint16_t>(info->channels);
    sound.sample_rate = info->rate > 0 ? static_cast<std::uint32_t>(info->rate) : 0;

    char buffer[8192];
    for (;;) {
        int link = 0;
        const long got = ov_read(&vf.file, buffer, sizeof buffer, 0, 2, 1, &link);
        if (got == 0) break;
        if (got < 0) return Error{got == OV_HOLE || got == OV_EBADLINK ? ogg_problem : audio_problem};
        const std::size_t count = static_cast<std::size_t>(got) / 2;
        if (sound.samples.size() + count > max_decoded_samples) return Error{too_long};
        const auto* p = reinterpret_cast<const std::uint8_t*>(buffer);
        for (std::size_t i = 0; i < count; ++i) {
            sound.samples.push_back(
                static_cast<std::int16_t>(static_cast<std::uint16_t>(p[2 * i] | (p[2 * i + 1] << 8))));
        }
    }
    return sound;
}

Result<Sound> load_sound(const std::filesystem::path& path) {
    const std::string file_name = utf8::lossy(path.filename().native());
    auto fail = [&](std::string_view text) { return Error{file_name + ": " + std::string(text)}; };

    Result<std::vector<std::uint8_t>> bytes = os::read_file_bytes(path, max_sound_file_bytes);
    if (!bytes) return fail(bytes.error());

    Result<Sound> sound = ends_with_ascii_nocase(file_name, ".ogg") ? decode_ogg(*bytes) : decode_wav(*bytes);
    if (!sound) return fail(sound.error());
    if (sound->samples.size() < std::max<std::size_t>(sound->channels, 1) || sound->sample_rate == 0) {
        return fail(nothing_in_it);
    }
    return sound;
}

}  // namespace korvale::audio
