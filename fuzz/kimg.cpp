// Baked images (.kimg): any bytes decoded as the media cache decodes an image file; an image that
// decodes is also built into a font, as the font cache does with a font image.

#include "fuzz/fuzz.h"
#include "ui/media/font.h"
#include "ui/media/image.h"

#include <memory>

namespace {

korvale::fuzz::Bytes kimg(std::uint32_t w, std::uint32_t h, std::uint8_t alpha) {
    korvale::fuzz::Bytes b = {'K', 'I', 'M', 'G'};
    for (std::uint32_t v : {w, h}) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    for (std::size_t i = 0; i < std::size_t{w} * h; ++i) b.insert(b.end(), {255, 255, 255, alpha});
    return b;
}

}  // namespace

std::vector<korvale::fuzz::Bytes> korvale::fuzz::seeds() {
    std::vector<Bytes> s = project_files(".kimg");
    s.push_back(kimg(2, 1, 255));
    s.push_back(kimg(16, 6, 200));
    s.push_back(kimg(32, 12, 100));
    s.push_back(kimg(0, 3, 0));
    return s;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    korvale::Result<korvale::BakedImage> image = korvale::image::decode_baked({data, size}, "fuzz.kimg");
    if (!image) return 0;
    korvale::fuzz::check(image->pixels.size() == std::size_t{image->width} * image->height * 4,
                         "the pixels are width x height x 4 bytes");
    korvale::fuzz::check(image->pixels.size() + 12 <= size, "the pixels come from the file");
    auto shared = std::make_shared<const korvale::BakedImage>(std::move(*image));
    korvale::FontInfo mono;
    mono.monospace = true;
    for (const korvale::FontInfo& info : {korvale::FontInfo{}, mono}) {
        korvale::Result<korvale::Font> font = korvale::Font::from_grid(shared, info);
        if (!font) continue;
        (void)font->measure("Hi there\n\xC3\xA9!", 2, true, 20, 1);
    }
    return 0;
}
