#pragma once
// Baked image bytes for the media tests.

#include <cstdint>
#include <string>
#include <vector>

namespace korvale::testing {

// "KIMG", width, height (little-endian u32), then `pixels` as given.
inline std::string kimg_header(std::uint32_t w, std::uint32_t h) {
    std::string s = "KIMG";
    for (std::uint32_t v : {w, h}) {
        for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
    return s;
}
inline std::string kimg(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& pixels) {
    return kimg_header(w, h) + std::string(pixels.begin(), pixels.end());
}
// A w x h image with every pixel's alpha set to `alpha`.
inline std::string kimg_filled(std::uint32_t w, std::uint32_t h, std::uint8_t alpha) {
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4, 255);
    for (std::size_t i = 3; i < px.size(); i += 4) px[i] = alpha;
    return kimg(w, h, px);
}

}  // namespace korvale::testing
