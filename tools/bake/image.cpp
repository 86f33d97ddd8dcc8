#include "tools/bake/image.h"

#include <png.h>

#include <cstring>
#include <string>

namespace korvale::bake {

Result<RgbaImage> decode_png(std::span<const std::uint8_t> bytes) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        return Error{std::string("not a PNG picture: ") + image.message};
    }
    if (image.width > 16384 || image.height > 16384) {
        png_image_free(&image);
        return Error{"the picture is larger than 16384 pixels a side"};
    }
    image.format = PNG_FORMAT_RGBA;
    RgbaImage out{image.width, image.height, {}};
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
        std::string message = image.message;
        png_image_free(&image);
        return Error{"the PNG picture is damaged: " + message};
    }
    return out;
}

std::vector<std::uint8_t> kimg_bytes(const RgbaImage& image) {
    std::vector<std::uint8_t> out = {'K', 'I', 'M', 'G'};
    for (std::uint32_t v : {image.width, image.height}) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    out.insert(out.end(), image.pixels.begin(), image.pixels.end());
    return out;
}

}  // namespace korvale::bake
