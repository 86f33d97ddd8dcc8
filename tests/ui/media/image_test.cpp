// Baked images, image sidecars, the image cache and image frames.
#include "ui/media/image.h"
#include "ui/media/draw.h"
#include "ui/media/ui_media.h"

#include "../../assets/temp_dir.h"
#include "media_test_util.h"

#include <gtest/gtest.h>

namespace korvale {
namespace {

using testing::kimg;
using testing::kimg_header;
using testing::TempDir;

// The span only views the string's memory, so the string has to outlive it. Passing a temporary is
// fine within a single call, because the decoded image has its own pixel vector.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(BakedImage, ReadsOrSaysWhy) {
    const std::string two_by_one = kimg(2, 1, {1, 2, 3, 4, 5, 6, 7, 8});
    struct Case {
        const char* name;
        std::string bytes;
        const char* error;  // null: loads
        std::uint32_t w, h;
    };
    // A file is 12 bytes of header, made of the magic, width and height, then 4 bytes per pixel:
    // 12 + 2 x 1 x 4 = 20. The huge sizes guard the length check against overflow: 2^31 x 2^31 x 4
    // is 2^64, which wraps to 0 in 64 bits and would make an empty body look complete. Three bytes
    // can't hold the magic, so that file counts as not baked, not as truncated.
    const Case cases[] = {
        {"2 x 1 in 20 bytes", two_by_one, nullptr, 2, 1},
        {"19 bytes", two_by_one.substr(0, 19), "f.kimg: truncated", 0, 0},
        {"22 bytes ignores the rest", two_by_one + "xy", nullptr, 2, 1},
        {"magic and 4 bytes", two_by_one.substr(0, 8), "f.kimg: truncated", 0, 0},
        {"65536 x 65536 on a short file", kimg_header(65536, 65536) + "abcd", "f.kimg: truncated", 0, 0},
        {"2^31 x 2^31 does not wrap to nothing", kimg_header(0x80000000u, 0x80000000u), "f.kimg: truncated",
         0, 0},
        {"largest header", kimg_header(0xFFFFFFFFu, 0xFFFFFFFFu), "f.kimg: truncated", 0, 0},
        {"zero size is a valid file", kimg_header(0, 7), nullptr, 0, 7},
        {"a PNG", "\x89PNG\r\n\x1a\n", "f.kimg: images are baked by Build Game; this one isn't", 0, 0},
        {"three bytes", "KIM", "f.kimg: images are baked by Build Game; this one isn't", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<BakedImage> got = image::decode_baked(bytes_of(c.bytes), "f.kimg");
        if (c.error) {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error(), c.error);
        } else {
            ASSERT_TRUE(got.ok()) << got.error();
            EXPECT_EQ(got->width, c.w);
            EXPECT_EQ(got->height, c.h);
            EXPECT_EQ(got->pixels.size(), std::size_t{c.w} * c.h * 4);
        }
    }
    // Bytes after the last pixel must not end up in the pixel data.
    const Result<BakedImage> two = image::decode_baked(bytes_of(two_by_one + "xy"), "f.kimg");
    EXPECT_EQ(two->pixels, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(BakedImage, EveryCutOfAFileIsRefused) {
    const std::string file = kimg(2, 2, std::vector<std::uint8_t>(16, 9));
    // The file is 12 + 16 = 28 bytes. The loop stops one short of the full length, so each cut
    // tried lacks at least one byte, whether in the magic, the sizes or the pixels.
    for (std::size_t n = 0; n < file.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_FALSE(image::decode_baked(bytes_of(file.substr(0, n)), "f").ok());
    }
}

TEST(ImageInfo, ReadsTheSidecar) {
    const Result<ImageInfo> info =
        image::read_info(R"(ImageInfo(frame_size: (16, 8), frames: {"idle": 2, "run": 5}, x: 1))");
    // The unknown field x is skipped, so it doesn't make the sidecar fail.
    ASSERT_TRUE(info.ok()) << info.error();
    EXPECT_EQ(info->frame_size, (std::array<std::uint32_t, 2>{16, 8}));
    EXPECT_EQ(info->frames.at("run"), 5u);
    // A frame size needs both numbers. A lone one is refused instead of being used for both axes.
    EXPECT_FALSE(image::read_info("(frame_size: (16))").ok());
    EXPECT_FALSE(image::read_info("(frame_size: (1, 2), frame_size: (1, 2))").ok());
}

// Tests first write files through the helpers, which also enter them in the path maps, and then
// build a UiMedia from those maps. Each test gets a new folder and empty maps.
class MediaTest : public ::testing::Test {
protected:
    TempDir dir;
    UiMedia::PathMap images, fonts;

    void add_image(const std::string& name, const std::string& bytes, const std::string& sidecar = "") {
        // The map gets the path that write() returns, while the sidecar goes beside the image
        // under the same base name and is never entered in the map. An empty sidecar text writes
        // no file.
        images[name] = dir.write("Images/" + name + ".kimg", bytes);
        if (!sidecar.empty()) dir.write("Images/" + name + ".image.ron", sidecar);
    }
    void add_font(const std::string& name, const std::string& bytes, const std::string& sidecar = "") {
        fonts[name] = dir.write("Fonts/" + name + ".kimg", bytes);
        if (!sidecar.empty()) dir.write("Fonts/" + name + ".font.ron", sidecar);
    }
};

TEST_F(MediaTest, ImagesLoadOnceAndFailuresAreReportedOnce) {
    add_image("icons", testing::kimg_filled(64, 32, 255), R"((frame_size: (16, 16), frames: {"sword": 3}))");
    // The magic is right but the sizes are cut off, so this is reported as truncated, not as an
    // unbaked file.
    add_image("broken", "KIMG\x01");
    add_image("empty", kimg_header(0, 4));
    add_image("nosidecar", testing::kimg_filled(4, 4, 255), "(frame_size: (1,");
    // Entered by hand because add_image would give it the .kimg ending.
    images["photo"] = dir.write("Images/photo.png", "\x89PNG\r\n\x1a\n....");
    UiMedia media(images, fonts);

    // An empty name means no image was asked for. It gives null and, unlike a missing name, leaves
    // no report.
    EXPECT_EQ(media.image(""), nullptr);
    const auto icons = media.image("icons");
    ASSERT_NE(icons, nullptr);
    EXPECT_EQ(icons->frame_size, (std::array<std::uint32_t, 2>{16, 16}));
    EXPECT_EQ(media.image("icons"), icons);  // the same shared record

    const auto plain = media.image("nosidecar");
    ASSERT_NE(plain, nullptr);
    // A malformed sidecar costs only the frame data. The image itself loads, with a frame size of
    // 0 x 0.
    EXPECT_EQ(plain->frame_size, (std::array<std::uint32_t, 2>{0, 0}));

    // Failures are asked for twice, and the list below still holds one line for each, in the order
    // of the first request.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(media.image("missing"), nullptr);
        EXPECT_EQ(media.image("broken"), nullptr);
        EXPECT_EQ(media.image("empty"), nullptr);
        EXPECT_EQ(media.image("photo"), nullptr);
    }
    const std::string folder = (dir.path() / "Images").string();
    // The zero-height file is valid to the decoder but refused here, since an image without pixels
    // can't be drawn. The malformed sidecar of "nosidecar" isn't in the list.
    EXPECT_EQ(media.reported(), (std::vector<std::string>{
                                    "no image 'missing' in content/Images",
                                    folder + "/broken.kimg: truncated",
                                    folder + "/empty.kimg: the image has no pixels",
                                    folder + "/photo.png: images are baked by Build Game; this one isn't",
                                }));
}

TEST_F(MediaTest, FramesByNumberNameOrWhole) {
    add_image("icons", testing::kimg_filled(64, 32, 255),
              R"((frame_size: (16, 16), frames: {"sword": 3, " 5": 1}))");
    add_image("wide", testing::kimg_filled(8, 8, 255), "(frame_size: (16, 4))");
    UiMedia media(images, fonts);
    // These references stay valid only as long as media keeps the loaded images, so media has to
    // outlive every use of them.
    const UiImage& icons = *media.image("icons");
    struct Case {
        const char* name;
        const UiImage* image;
        const char* frame;
        std::array<float, 4> uv;
        std::array<float, 2> size;
    };
    const UiImage& wide = *media.image("wide");
    // The 64 x 32 sheet has 4 columns and 2 rows of 16 x 16 frames. Number 5 is column 1 of row 1,
    // so it starts at u = 16 / 64 and v = 16 / 32. Spaces around a number are dropped. In "wide",
    // 8 / 16 gives no full column, so one is assumed: frame 1 is then the second row, and its u
    // ends at 16 / 8 = 2, beyond the edge of the texture.
    const Case cases[] = {
        {"number 5", &icons, "5", {0.25f, 0.5f, 0.5f, 1.0f}, {16, 16}},
        {"padded number", &icons, "  5 ", {0.25f, 0.5f, 0.5f, 1.0f}, {16, 16}},
        {"name", &icons, "sword", {0.75f, 0.0f, 1.0f, 0.5f}, {16, 16}},
        {"missing name is frame 0", &icons, "shield", {0, 0, 0.25f, 0.5f}, {16, 16}},
        {"empty text is the whole image", &icons, "", {0, 0, 1, 1}, {64, 32}},
        {"frame wider than the image has one column", &wide, "1", {0, 0.5f, 2.0f, 1.0f}, {16, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FrameRect f = UiDraw::image_frame(*c.image, c.frame);
        EXPECT_EQ(f.uv, c.uv);
        EXPECT_EQ(f.size, c.size);
    }
}

}  // namespace
}  // namespace korvale
