#pragma once
// Baked interface images (".kimg") and their sidecars (".image.ron").
//
// A baked image is the four bytes "KIMG", then width and height (u32, little-endian), then width x
// height RGBA pixels of 4 bytes each, row by row from the top. Bytes after the pixels are ignored; a
// zero width or height is a valid file with no pixels. The reader never trusts the header: the pixel
// count is checked against the bytes present without any product that could wrap, so a header of
// 2^31 x 2^31 on a 12-byte file is "truncated", not an empty image. Errors, the placeholder being the
// path:
//   "{}: {system text}"                                      the file can't be read
//   "{}: images are baked by Build Game; this one isn't"     shorter than 4 bytes or another magic
//   "{}: truncated"                                          header or pixels cut short
//
// The sidecar `ImageInfo` cuts an image into a grid of equal frames and names some of them:
// `ImageInfo(frame_size: (16, 16), frames: {"idle": 0, "walk": 4})`, every key optional.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace korvale {

// Loaded pixels. Shared read-only once loaded; the shared record's identity keys its GPU texture.
struct BakedImage {
    std::vector<std::uint8_t> pixels;  // exactly width x height x 4 bytes, RGBA
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct ImageInfo {
    std::array<std::uint32_t, 2> frame_size = {0, 0};          // 0 in either: no frame grid
    std::map<std::string, std::uint32_t, std::less<>> frames;  // frame names and their numbers
};

// One loaded interface image: the pixels with the sidecar's frame grid and names.
struct UiImage {
    std::shared_ptr<const BakedImage> image;
    std::array<std::uint32_t, 2> frame_size = {0, 0};
    std::map<std::string, std::uint32_t, std::less<>> frames;
};

namespace image {

// The largest baked image file read (a 8192 x 8192 image and its header fit).
inline constexpr std::size_t max_baked_bytes = (std::size_t{256} << 20) + 12;

// The bytes of a baked image file; `path` only names the file in the errors.
Result<BakedImage> decode_baked(std::span<const std::uint8_t> bytes, std::string_view path);
// Reads and decodes the file at `path`.
Result<BakedImage> read_baked(const std::filesystem::path& path);

// A sidecar's text; the error is the notation reader's "line:column: message".
Result<ImageInfo> read_info(std::string_view text);

}  // namespace image
}  // namespace korvale
