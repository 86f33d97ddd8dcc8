// Font sidecars (*.font.ron): any text read as the font cache reads a font's sidecar; seeded with the
// project's own sidecars and one that gives every key.

#include "fuzz/fuzz.h"
#include "ui/media/font.h"

std::vector<korvale::fuzz::Bytes> korvale::fuzz::seeds() {
    std::vector<Bytes> s = project_files(".font.ron");
    s.push_back(
        bytes_of("FontInfo(letter_spacing: 2, line_spacing: 1, baseline: Some(5), space_width: None, "
                 "monospace: true)"));
    s.push_back(bytes_of("#![enable(implicit_some)]\n(baseline: 3, space_width: 4)"));
    return s;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)korvale::font::read_info(korvale::fuzz::text_of({data, size}));
    return 0;
}
