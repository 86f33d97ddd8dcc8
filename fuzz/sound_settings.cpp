// The sound settings file (sound.ron). Round trip: settings that read are written, read again, and from
// then on write the same text (texts are compared, so a NaN volume counts as itself).

#include "fuzz/fuzz.h"
#include "input_commands/settings_files.h"

#include <string>

std::vector<korvale::fuzz::Bytes> korvale::fuzz::seeds() {
    std::vector<Bytes> out;
    for (float volume : {0.8f, 0.0f, 1.0f, 2.5e-8f}) out.push_back(bytes_of(Settings{.volume = volume}.write()));
    out.push_back(bytes_of("Settings(volume: 1, other: [1, 2])"));
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using korvale::Settings;
    const korvale::Result<Settings> first = Settings::read(korvale::fuzz::text_of({data, size}));
    if (!first.ok()) return 0;
    std::string written = first.value().write();
    for (int round = 0; round < 2; ++round) {
        const korvale::Result<Settings> again = Settings::read(written);
        korvale::fuzz::check(again.ok(), "written sound settings do not read back: " + written);
        std::string rewritten = again.value().write();
        korvale::fuzz::check(round == 0 || rewritten == written, "sound settings read back write another text");
        written = std::move(rewritten);
    }
    return 0;
}
