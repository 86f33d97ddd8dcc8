// Bitmap fonts: grids, glyph widths, metrics, the built-in font and the font cache.
#include "ui/media/font.h"
#include "ui/media/ui_media.h"

#include "../../assets/temp_dir.h"
#include "media_test_util.h"

#include <gtest/gtest.h>

#include <map>

namespace korvale {
namespace {

// A font image of cells `cw` x `ch`; `ink` lists (cell, column, alpha) to paint in every row.
std::shared_ptr<const BakedImage> grid(std::uint32_t cw, std::uint32_t ch,
                                       std::vector<std::array<std::uint32_t, 3>> ink = {}) {
    // Builds the smallest image that from_grid accepts for a given cell size: 16 cells across and
    // 6 down, fully transparent except where ink is listed.
    auto img = std::make_shared<BakedImage>();
    img->width = cw * 16;
    img->height = ch * 6;
    img->pixels.assign(std::size_t{img->width} * img->height * 4, 0);
    for (const auto& [cell, col, alpha] : ink) {
        for (std::uint32_t row = 0; row < ch; ++row) {
            // Cells are numbered row by row. Cell 33 is in column 33 % 16 = 1 of row 33 / 16 = 2,
            // so with 8 x 8 cells its pixels start at (8, 16).
            const std::size_t x = (cell % 16) * cw + col, y = (cell / 16) * ch + row;
            // Only the fourth byte of the pixel, its alpha, is set. The colour stays black, which
            // shows that glyph widths depend on alpha alone.
            img->pixels[(y * img->width + x) * 4 + 3] = static_cast<std::uint8_t>(alpha);
        }
    }
    return img;
}

TEST(Font, GridSizesBuildOrFailWithTheGridText) {
    struct Case {
        std::uint32_t w, h;
        const char* error;
    };
    // 160 / 16 and 60 / 6 both give 10. A width of 100 and a height of 61 leave a remainder. A
    // width of 0 leaves none, yet it is refused with the same text, because its cells would have
    // no width.
    const Case cases[] = {
        {160, 60, nullptr},
        {100, 60, "a font image is a grid of 16 x 6 equal cells; 100 x 60 doesn't divide"},
        {160, 61, "a font image is a grid of 16 x 6 equal cells; 160 x 61 doesn't divide"},
        {0, 60, "a font image is a grid of 16 x 6 equal cells; 0 x 60 doesn't divide"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        auto img = std::make_shared<BakedImage>();
        img->width = c.w;
        img->height = c.h;
        // The buffer matches the stated size in every case, so a failure can only come from the
        // grid check.
        img->pixels.assign(std::size_t{c.w} * c.h * 4, 0);
        const Result<Font> f = Font::from_grid(img, {});
        if (c.error) {
            ASSERT_FALSE(f.ok());
            EXPECT_EQ(f.error(), c.error);
        } else {
            ASSERT_TRUE(f.ok()) << f.error();
            EXPECT_EQ(f->cell_width(), 10u);
            EXPECT_EQ(f->cell_height(), 10u);
        }
    }
}

TEST(Font, GlyphWidthsComeFromTheInk) {
    // Cell 33 ('A'): ink in columns 2 and 5 only; cell 34: alpha 127 everywhere; cell 35: column 7.
    const Result<Font> f = Font::from_grid(
        grid(8, 8, {{33, 2, 255}, {33, 5, 128}, {34, 0, 127}, {34, 3, 127}, {35, 7, 200}}), {});
    ASSERT_TRUE(f.ok());
    // A glyph is stored as its first inked column and its width. Ink in columns 2 and 5 gives a
    // width of 4, since the blank columns in between belong to the glyph.
    EXPECT_EQ(f->glyphs()[33], (std::array<std::uint32_t, 2>{2, 4}));
    // Alpha 127 is too faint to count as ink, while the 128 in cell 33 does count. A cell without
    // ink has width 0.
    EXPECT_EQ(f->glyphs()[34], (std::array<std::uint32_t, 2>{0, 0}));
    EXPECT_EQ(f->glyphs()[35], (std::array<std::uint32_t, 2>{7, 1}));
    // The image is 128 pixels wide, so a cell is 8 and the space 4.
    EXPECT_EQ(f->space_width(), 128u / 32);  // no 'n' ink: half a cell

    FontInfo mono;
    // Monospace skips the ink scan: every glyph starts at column 0 and takes the full cell, blank
    // cells too, and so does the space. An explicit space_width still wins over that.
    mono.monospace = true;
    const Result<Font> m = Font::from_grid(grid(8, 8, {{33, 2, 255}, {35, 7, 200}}), mono);
    ASSERT_TRUE(m.ok());
    for (const auto& g : m->glyphs()) EXPECT_EQ(g, (std::array<std::uint32_t, 2>{0, 8}));
    EXPECT_EQ(m->space_width(), 8u);
    mono.space_width = 3;
    EXPECT_EQ(Font::from_grid(grid(8, 8, {{33, 2, 255}}), mono)->space_width(), 3u);
}

TEST(Font, BaselineAndSidecar) {
    FontInfo info;
    info.baseline = 20;
    // The baseline is a row inside the cell, so 20 is held at 7, the last row of an 8-pixel cell.
    EXPECT_EQ(Font::from_grid(grid(8, 8), info)->baseline(), 7u);
    info.baseline = 3;
    EXPECT_EQ(Font::from_grid(grid(8, 8), info)->baseline(), 3u);
    EXPECT_EQ(Font::from_grid(grid(8, 8), {})->baseline(), 7u);

    const Result<FontInfo> read = font::read_info(
        "#![enable(implicit_some)]\nFontInfo(letter_spacing: 2, baseline: 4, space_width: Some(5), "
        "monospace: true, extra: [])");
    // The struct name, the leading attribute and the unknown field "extra" are all accepted, so a
    // sidecar with additional fields still loads.
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->letter_spacing, 2.0f);
    EXPECT_EQ(read->baseline, 4u);
    EXPECT_EQ(read->space_width, 5u);
    EXPECT_TRUE(read->monospace);
    EXPECT_FALSE(font::read_info("(baseline: 4)").ok());  // a bare number needs implicit_some
    // A repeated field is an error, even though an unknown one is not.
    EXPECT_FALSE(font::read_info("(monospace: true, monospace: false)").ok());
}

TEST(PixelFont, MetricsAndWidths) {
    const Font f = Font::pixel();
    EXPECT_EQ(f.cell_width(), 4u);
    EXPECT_EQ(f.cell_height(), 6u);
    EXPECT_EQ(f.line_height(), 6.0f);
    EXPECT_EQ(f.baseline(), 5u);
    EXPECT_EQ(f.space_width(), 3u);
    // Two letters of 3 and one gap of 1. There is no gap after the last letter, which is why a
    // single "!" is exactly as wide as its one column of ink.
    EXPECT_EQ(f.text_width("Hi", 1), 7.0f);
    EXPECT_EQ(f.text_width("!", 1), 1.0f);
    EXPECT_EQ(f.text_width("", 1), 0.0f);
    // The scale applies to the gap as well as to the letters: (3 + 1 + 3) x 2.
    EXPECT_EQ(f.text_width("Hi", 2), 14.0f);
    // A tab and an accented letter draw the question mark.
    EXPECT_EQ(f.glyph_rect(U'\t').uv, f.glyph_rect(U'?').uv);
    // The two bytes are decoded as one character before the lookup. Reading them byte by byte
    // would give two question marks and a larger width.
    EXPECT_EQ(f.text_width("\xC3\xA9", 1), f.text_width("?", 1));
    // Unlike text_width, this counts the gap after each character, 2 x (3 + 1) = 8, so the result
    // is where the "!" starts.
    EXPECT_EQ(f.prefix_width("Hi!", 2), 8.0f);
    const GlyphRect h = f.glyph_rect(U'h');
    EXPECT_EQ(f.glyphs()['h' - 32], f.glyphs()['H' - 32]);
    // 'h' is code 104, so its cell is 104 - 32 = 72: column 8, row 4. At 4 x 6 pixels a cell that
    // is (32, 24), and the uv covers the 3 inked columns, not the full 4.
    EXPECT_EQ(h.uv, (std::array<float, 4>{32.0f / 64, 24.0f / 36, 35.0f / 64, 30.0f / 36}));
    EXPECT_EQ(h.size, (std::array<float, 2>{3, 6}));
}

// The glyphs as rows of three pixels, left to right.
TEST(PixelFont, AgreesWithTheStartupTable) {
    // Each string holds five rows of three digits parted by a space, so the pixel at (row, col) is
    // character row x 4 + col. A character without an entry is expected to be blank.
    const std::map<char, const char*> table = {
        {'!', "010 010 010 000 010"}, {'"', "101 101 000 000 000"},  {'#', "101 111 101 111 101"},
        {'%', "101 001 010 100 101"}, {'\'', "010 010 000 000 000"}, {'(', "001 010 010 010 001"},
        {')', "100 010 010 010 100"}, {'*', "000 101 010 101 000"},  {'+', "000 010 111 010 000"},
        {',', "000 000 000 010 100"}, {'-', "000 000 111 000 000"},  {'.', "000 000 000 000 010"},
        {'/', "001 001 010 100 100"}, {'0', "111 101 101 101 111"},  {'1', "010 110 010 010 111"},
        {'2', "111 001 111 100 111"}, {'3', "111 001 011 001 111"},  {'4', "101 101 111 001 001"},
        {'5', "111 100 111 001 111"}, {'6', "111 100 111 101 111"},  {'7', "111 001 010 010 010"},
        {'8', "111 101 111 101 111"}, {'9', "111 101 111 001 111"},  {':', "000 010 000 010 000"},
        {';', "000 010 000 010 100"}, {'<', "001 010 100 010 001"},  {'=', "000 111 000 111 000"},
        {'>', "100 010 001 010 100"}, {'?', "111 001 011 000 010"},  {'A', "010 101 111 101 101"},
        {'B', "110 101 110 101 110"}, {'C', "011 100 100 100 011"},  {'D', "110 101 101 101 110"},
        {'E', "111 100 110 100 111"}, {'F', "111 100 110 100 100"},  {'G', "011 100 101 101 011"},
        {'H', "101 101 111 101 101"}, {'I', "111 010 010 010 111"},  {'J', "001 001 001 101 010"},
        {'K', "101 101 110 101 101"}, {'L', "100 100 100 100 111"},  {'M', "101 111 111 101 101"},
        {'N', "110 101 101 101 101"}, {'O', "010 101 101 101 010"},  {'P', "110 101 110 100 100"},
        {'Q', "010 101 101 110 011"}, {'R', "110 101 110 101 101"},  {'S', "011 100 010 001 110"},
        {'T', "111 010 010 010 010"}, {'U', "101 101 101 101 111"},  {'V', "101 101 101 101 010"},
        {'W', "101 101 111 111 101"}, {'X', "101 101 010 101 101"},  {'Y', "101 101 010 010 010"},
        {'Z', "111 001 010 100 111"}, {'[', "011 010 010 010 011"},  {']', "110 010 010 010 110"},
        {'_', "000 000 000 000 111"},
    };
    const Font f = Font::pixel();
    const BakedImage& img = *f.image();
    ASSERT_EQ(img.width, 64u);
    ASSERT_EQ(img.height, 36u);
    // All 96 cells of the image are checked, including those of characters the font doesn't draw,
    // so stray ink anywhere fails the test.
    for (int code = 32; code < 128; ++code) {
        SCOPED_TRACE(code);
        // Lower-case letters have cells of their own that hold the same pixels as the capitals.
        // Only the lookup in the table changes; the cell position below still uses the original
        // code.
        int shown = code >= 'a' && code <= 'z' ? code - 32 : code;
        const auto found = table.find(static_cast<char>(shown));
        const std::string rows = found == table.end() ? "000 000 000 000 000" : found->second;
        // The column needs no - 32, because 32 is a multiple of 16. For 'A', code 65, the cell
        // starts at x = 1 x 4 and y = 2 x 6.
        const int x0 = (code % 16) * 4, y0 = ((code - 32) / 16) * 6;
        for (int row = 0; row < 6; ++row) {
            for (int col = 0; col < 4; ++col) {
                // The fourth column and the sixth row of a cell are blank and separate the glyphs.
                // The range checks have to come first: the strings are 19 characters long, and row
                // 5 would read past their end.
                const bool want = row < 5 && col < 3 && rows[std::size_t(row * 4 + col)] == '1';
                const std::size_t at = (std::size_t(y0 + row) * 64 + std::size_t(x0 + col)) * 4;
                // Ink is opaque white and the rest is zero in all four channels, so drawing can
                // tint the glyph to any colour by multiplying.
                for (int k = 0; k < 4; ++k)
                    EXPECT_EQ(img.pixels[at + k], want ? 255 : 0) << row << "," << col;
            }
        }
    }
}

// Covers every way a font request can end: built in, loaded, loaded with default metrics, or
// replaced by the built-in font. Asking for a font always gives a usable one; the failure shows up
// only in reported().
TEST(FontCache, MissingAndBrokenFontsFallBackOnceReported) {
    testing::TempDir dir;
    UiMedia::PathMap fonts;
    fonts["big"] = dir.write("Fonts/big.kimg", testing::kimg_filled(160, 60, 255));
    // The sidecar is found by its place beside the image and its shared base name. It isn't listed
    // in the path map.
    dir.write("Fonts/big.font.ron", "(letter_spacing: 2)");
    fonts["odd"] = dir.write("Fonts/odd.kimg", testing::kimg_filled(100, 60, 255));
    fonts["bad"] = dir.write("Fonts/bad.kimg", "nope");
    fonts["sidecar"] = dir.write("Fonts/sidecar.kimg", testing::kimg_filled(16, 6, 255));
    dir.write("Fonts/sidecar.font.ron", "(letter_spacing: ");
    UiMedia media({}, fonts);

    EXPECT_EQ(media.font(""), media.builtin_font());
    // The empty name and "Pixel" both mean the built-in font. They never reach the path map, so
    // neither is reported as missing.
    EXPECT_EQ(media.font("Pixel"), media.builtin_font());
    const auto big = media.font("big");
    EXPECT_NE(big, media.builtin_font());
    EXPECT_EQ(big->letter_spacing(), 2.0f);
    // The second request gives back the same object, so pointers can be compared to tell whether
    // two texts share a font.
    EXPECT_EQ(media.font("big"), big);
    EXPECT_EQ(media.font("sidecar")->letter_spacing(), 1.0f);  // a malformed sidecar: the defaults
    // The second round has to give the same fallback without a second report, so a failed load
    // must be remembered just like a successful one.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(media.font("missing"), media.builtin_font());
        EXPECT_EQ(media.font("odd"), media.builtin_font());
        EXPECT_EQ(media.font("bad"), media.builtin_font());
    }
    const std::string folder = (dir.path() / "Fonts").string();
    // The whole list is compared, so it also shows what is not reported here: the malformed
    // sidecar leaves no entry. The entries stand in the order of the first request.
    EXPECT_EQ(media.reported(),
              (std::vector<std::string>{
                  "no font 'missing' in content/Fonts; using Pixel",
                  folder + "/odd.kimg: a font image is a grid of 16 x 6 equal cells; 100 x 60 doesn't divide",
                  folder + "/bad.kimg: images are baked by Build Game; this one isn't",
              }));
}

}  // namespace
}  // namespace korvale
