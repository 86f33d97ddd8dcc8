#pragma once
// Bitmap fonts: a baked image cut into 16 x 6 equal cells holding characters 32..127 in code order.
//
// Glyph widths come from the pixels (a column has ink when any of its pixels has alpha 128 or more),
// so fonts are proportional unless their sidecar asks for `monospace`. Texts are UTF-8 and "characters"
// are code points; a code point outside 32..126 measures and draws as the font's '?'. All widths here
// are in target pixels at a given scale unless a function says "unscaled".
//
// The sidecar `FontInfo` (".font.ron", every key optional): `letter_spacing` (font pixels after every
// character, default 1), `line_spacing` (font pixels between lines, default 0), `baseline` and
// `space_width` (options of u32; None, Some(n), or n with implicit_some), `monospace` (flag).
//
// The built-in font `Pixel` (`Font::pixel`) is made from a table of 3 x 5 glyphs in a 64 x 36 image;
// lower-case letters draw as capitals.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "ui/kind.h"
#include "ui/media/image.h"
#include "ui/media/quad.h"

namespace korvale {

struct FontInfo {
    float letter_spacing = 1.0f;
    float line_spacing = 0.0f;
    std::optional<std::uint32_t> baseline;
    std::optional<std::uint32_t> space_width;
    bool monospace = false;
};

// One laid-out line: a slice of the text (pointing into it) and its width in target pixels.
struct TextLine {
    std::string_view text;
    std::size_t offset = 0;  // byte offset of the slice in the whole text
    float width = 0.0f;
};

struct GlyphRect {
    std::array<float, 4> uv = {0, 0, 0, 0};  // left, top, right, bottom in 0..1 of the image
    std::array<float, 2> size = {0, 0};      // width and cell height in font pixels
};

class Font;

// What `Font::draw_lines` needs of a laid-out text block.
struct LineContext {
    std::span<const TextLine> lines;
    float box_x = 0.0f;          // left of the box
    float box_w = 0.0f;          // width of the box
    Align align = Align::Start;  // horizontal alignment of each line in the box
    float first_y = 0.0f;        // y of the first line
    float line_advance = 0.0f;   // target pixels from one line to the next
    const Font* font = nullptr;
    float scale = 1.0f;
    std::size_t lead_offset = 0;  // characters at byte offsets below this take the lead colour
};

class Font {
public:
    // The font of a grid image; fails with "a font image is a grid of 16 x 6 equal cells; {w} x {h}
    // doesn't divide" when the size is zero or not a multiple of the grid.
    static Result<Font> from_grid(std::shared_ptr<const BakedImage> image, const FontInfo& info);
    // The built-in font `Pixel`.
    static Font pixel();

    // A character's advance before letter spacing, unscaled font pixels.
    float advance(char32_t c) const;
    GlyphRect glyph_rect(char32_t c) const;
    // Width of one line: 0 for an empty text, else scale x (sum of advance + letter spacing, minus one
    // letter spacing).
    float text_width(std::string_view text, float scale) const;
    // Sum of advance + letter spacing over the first n characters, unscaled.
    float prefix_width(std::string_view text, std::size_t n) const;

    // Lines of a text: one per line feed-separated paragraph, each broken greedily at spaces to fit
    // `wrap_width` when `wrap` is set (a word wider than that stands alone). Views point into `text`.
    std::vector<TextLine> wrap_lines(std::string_view text, float scale, bool wrap, float wrap_width) const;
    // (width, height) of a text block.
    std::array<float, 2> measure(std::string_view text, float scale, bool wrap, float wrap_width,
                                 float line_spacing) const;
    // One quad per non-space character of the lines of `ctx`, shifted by the offsets.
    static void draw_lines(const LineContext& ctx, float x_offset, float y_offset, const Color& color,
                           const Color& lead_color, UiQuadList& quads);

    const std::shared_ptr<const BakedImage>& image() const { return image_; }
    const std::array<std::array<std::uint32_t, 2>, 96>& glyphs() const { return glyphs_; }  // (left, width)
    std::uint32_t cell_width() const { return cell_w_; }
    std::uint32_t cell_height() const { return cell_h_; }
    float letter_spacing() const { return letter_spacing_; }
    float line_height() const { return line_height_; }
    std::uint32_t baseline() const { return baseline_; }
    std::uint32_t space_width() const { return space_width_; }

private:
    std::array<std::array<std::uint32_t, 2>, 96> glyphs_{};
    std::shared_ptr<const BakedImage> image_;
    std::uint32_t cell_w_ = 0;
    std::uint32_t cell_h_ = 0;
    float letter_spacing_ = 1.0f;
    float line_height_ = 0.0f;
    std::uint32_t baseline_ = 0;
    std::uint32_t space_width_ = 0;
};

namespace font {
// A sidecar's text; the error is the notation reader's "line:column: message".
Result<FontInfo> read_info(std::string_view text);
}  // namespace font

}  // namespace korvale
