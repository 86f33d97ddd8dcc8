// Interface drawing: nine-slices, line breaking, text blocks, clipping, insets and text inputs.
#include "ui/media/draw.h"

#include <gtest/gtest.h>

namespace korvale {
namespace {

TEST(NineSlice, CornersKeepTheirSizeAndEmptyCellsVanish) {
    struct Case {
        const char* name;
        Insets borders;
        Rect rect;
        std::size_t quads;
    };
    // Borders of 4 at scale 2 make corners of 8. In 40 x 20 this leaves a 24 x 4 middle, so all
    // nine cells have an area. In 10 x 10 two corners already need 16, so the edges and the middle
    // are empty and four corners remain. With no borders only the middle is left.
    const Case cases[] = {
        {"40 x 20", {4, 4, 4, 4}, {0, 0, 40, 20}, 9},
        {"10 x 10", {4, 4, 4, 4}, {0, 0, 10, 10}, 4},
        {"zero borders", {0, 0, 0, 0}, {0, 0, 40, 20}, 1},
        {"negative borders count as none", {-2, 0, 0, 0}, {0, 0, 40, 20}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UiQuadList quads;
        UiDraw::nine_slice(nullptr, 16, 16, c.borders, 2.0f, c.rect, {1, 1, 1, 1}, quads);
        ASSERT_EQ(quads.size(), c.quads);
        if (c.quads == 1) {
            // The only quad left has to show the whole texture, so a negative border must not
            // shift the uv either.
            EXPECT_EQ(quads[0].uv, (std::array<float, 4>{0, 0, 1, 1}));
        }
    }
    UiQuadList quads;
    UiDraw::nine_slice(nullptr, 16, 16, {4, 4, 4, 4}, 2.0f, {0, 0, 40, 20}, {1, 1, 1, 1}, quads);
    // The scale enlarges the border on screen but not in the texture: 4 x 2 = 8 pixels drawn, 4 /
    // 16 = 0.25 of the image sampled.
    EXPECT_EQ(quads[0].rect, (std::array<float, 4>{0, 0, 8, 8}));
    EXPECT_EQ(quads[0].uv, (std::array<float, 4>{0, 0, 0.25f, 0.25f}));
    // Quads run row by row from the top left, so index 4 is the middle and index 8 the bottom
    // right corner.
    EXPECT_EQ(quads[4].rect, (std::array<float, 4>{8, 8, 32, 12}));
    EXPECT_EQ(quads[8].rect, (std::array<float, 4>{32, 12, 40, 20}));
    UiQuadList small;
    UiDraw::nine_slice(nullptr, 16, 16, {4, 4, 4, 4}, 2.0f, {0, 0, 10, 10}, {1, 1, 1, 1}, small);
    EXPECT_EQ(small[0].rect, (std::array<float, 4>{0, 0, 8, 8}));
    // Corners overlap when the rect is too small; they aren't squeezed. This one starts at 10 - 8
    // = 2. It has index 3 because empty cells take no place in the list.
    EXPECT_EQ(small[3].rect, (std::array<float, 4>{2, 2, 10, 10}));
}

TEST(WrapLines, GreedyAtSpacesLinesAtLineFeeds) {
    const Font f = Font::pixel();  // three-letter words are 11 wide, "ABC DEF" 27
    struct Case {
        const char* name;
        const char* text;
        bool wrap;
        float width;
        std::vector<std::string> lines;
    };
    // A line that fills the width exactly still fits, as "ABC DEF" does at 27. A word is never
    // split, even when it is wider than the box. A line feed always starts a new line, so a
    // trailing one leaves an empty last line, and empty text still counts as one line.
    const Case cases[] = {
        {"two words fit", "ABC DEF GHI", true, 27, {"ABC DEF", "GHI"}},
        {"a word wider than the box", "ABCDEFGH", true, 5, {"ABCDEFGH"}},
        {"no wrap", "ABC DEF GHI", false, 5, {"ABC DEF GHI"}},
        {"trailing line feed", "AB\n", false, 0, {"AB", ""}},
        {"empty text", "", true, 10, {""}},
        {"double space", "AB  CD", true, 100, {"AB  CD"}},
        {"wrap at each paragraph", "A B\nC", true, 1, {"A", "B", "C"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<TextLine> lines = f.wrap_lines(c.text, 1, c.wrap, c.width);
        std::vector<std::string> got;
        for (const TextLine& l : lines) {
            got.emplace_back(l.text);
            EXPECT_EQ(l.width, f.text_width(l.text, 1)) << l.text;
        }
        EXPECT_EQ(got, c.lines);
    }
    // Eight letters of 3 and seven gaps of 1 make 31: the width reported is the real one, not the
    // limit of 5.
    EXPECT_EQ(f.wrap_lines("ABCDEFGH", 1, true, 5)[0].width, 31.0f);
}

TEST(Measure, BlockHeightCountsEveryLine) {
    const Font f = Font::pixel();
    EXPECT_EQ(f.measure("", 2, false, 0, 0), (std::array<float, 2>{0, 12}));
    EXPECT_EQ(f.measure("HI\n", 1, false, 0, 0), (std::array<float, 2>{7, 12}));
    // The width is that of the widest line, "HI!" with 7 + 1 + 1 = 9. The extra spacing goes
    // between lines only: 6 + 2 + 6 = 14.
    EXPECT_EQ(f.measure("HI\nHI!", 1, false, 0, 2), (std::array<float, 2>{9, 14}));
}

TEST(DrawText, AlignsLinesAndDrawsTheOutlineFirst) {
    const Font f = Font::pixel();
    UiQuadList quads;
    // "HI" is a 7-pixel line.
    UiDraw::draw_text(f, "HI", {0, 0, 10, 20}, 1, Align::Center, Align::Center, false, 0, {1, 0, 0, 1},
                      {0, 0, 0, 0}, quads);
    // The second colour is the outline's. With alpha 0 no outline quads are made, leaving one quad
    // per letter.
    ASSERT_EQ(quads.size(), 2u);
    EXPECT_EQ(quads[0].rect[0], 1.0f);  // floor((10 - 7) / 2)
    EXPECT_EQ(quads[0].rect[1], 7.0f);  // floor((20 - 6) / 2)
    EXPECT_EQ(quads[1].rect[0], 5.0f);
    EXPECT_EQ(quads[0].color, (Color{1, 0, 0, 1}));
    EXPECT_EQ(quads[0].texture, f.image());

    UiQuadList outlined;
    UiDraw::draw_text(f, "H I", {10, 10, 100, 100}, 2, Align::End, Align::Start, false, 0, {1, 1, 1, 1},
                      {0, 0, 0, 1}, outlined);
    // Each of the two letters has 8 outline copies and 1 fill. All 16 copies come before the
    // fills, so no letter is covered by its neighbour's outline.
    ASSERT_EQ(outlined.size(), 18u);                  // a space draws nothing
    EXPECT_EQ(outlined[0].rect[0], 110.0f - 22 - 2);  // shifted (-1, 0) times the scale
    EXPECT_EQ(outlined[0].color, (Color{0, 0, 0, 1}));
    // "H I" is 3 + 1 + 3 + 1 + 3 = 11 wide, or 22 at scale 2. Aligned to the end of the box at 110
    // it starts at 88, and the H is 6 x 12.
    EXPECT_EQ(outlined[16].rect, (std::array<float, 4>{88, 10, 94, 22}));
    EXPECT_EQ(outlined[17].color, (Color{1, 1, 1, 1}));
}

TEST(DrawLines, LeadCharactersTakeTheLeadColour) {
    const Font f = Font::pixel();
    const std::string text = "AB\nCD";
    const std::vector<TextLine> lines = f.wrap_lines(text, 1, false, 0);
    // The context points at the font and is built from the lines, so both have to stay alive until
    // draw_lines returns.
    const LineContext ctx{.lines = lines,
                          .box_x = 0,
                          .box_w = 100,
                          .align = Align::Start,
                          .first_y = 0.5f,
                          .line_advance = 6,
                          .font = &f,
                          .scale = 1,
                          .lead_offset = 4};
    UiQuadList quads;
    Font::draw_lines(ctx, 0, 0, {1, 1, 1, 1}, {1, 0, 0, 1}, quads);
    ASSERT_EQ(quads.size(), 4u);
    EXPECT_EQ(quads[0].color, (Color{1, 0, 0, 1}));
    // The offset counts bytes of the whole text, line feed included, so the lead can end in the
    // middle of a later line.
    EXPECT_EQ(quads[2].color, (Color{1, 0, 0, 1}));  // 'C' at byte 3
    EXPECT_EQ(quads[3].color, (Color{1, 1, 1, 1}));  // 'D' at byte 4
    EXPECT_EQ(quads[0].rect[1], 1.0f);               // round(0.5) away from zero
    // The advance is added before rounding: round(0.5 + 6) = 7.
    EXPECT_EQ(quads[2].rect[1], 7.0f);
}

TEST(QuadClip, CutsTheTextureInProportion) {
    UiQuad q;
    q.rect = {0, 0, 10, 10};
    // The quad's rect is two corners, while the clip is a corner and a size. Cutting off 5 of 10
    // pixels on the left moves the left u to 0.5; otherwise the picture would be squeezed into the
    // remaining half.
    const std::optional<UiQuad> half = UiQuad::clip(q, {5, 0, 100, 100});
    ASSERT_TRUE(half);
    EXPECT_EQ(half->rect, (std::array<float, 4>{5, 0, 10, 10}));
    EXPECT_EQ(half->uv, (std::array<float, 4>{0.5f, 0, 1, 1}));
    EXPECT_FALSE(UiQuad::clip(q, {20, 0, 5, 5}));
    EXPECT_FALSE(UiQuad::clip(q, {0, 10, 5, 5}));  // touching edges leave nothing
}

TEST(RectInset, NeverBelowOne) {
    // 10 - 2 x 8 would be -6, so the width is held at 1.
    EXPECT_EQ((Rect{0, 0, 10, 10}.inset({8, 0}, 1)), (Rect{8, 0, 1, 10}));
    // The inset is scaled and rounded first, then taken off both sides: 1.25 x 2 = 2.5 becomes 3,
    // and 40 - 6 = 34.
    EXPECT_EQ((Rect{0, 0, 40, 20}.inset({1.25f, 3}, 2)), (Rect{3, 6, 34, 8}));
}

TEST(TextInputText, MasksCharactersAndPlacesTheCaret) {
    TextInputProps p;
    p.text = "\xC3\xA9x";  // two characters, three bytes
    EXPECT_EQ(TextInput::shown_text(p), "\xC3\xA9x");
    p.hidden = true;
    // One asterisk stands for one character, not one byte, so the accented letter gives a single
    // one.
    EXPECT_EQ(TextInput::shown_text(p), "**");
    const Font f = Font::pixel();
    EXPECT_EQ(TextInput::caret_x(10.4f, f, "HI", 2, 1), 18.0f);  // round(10.4 + 4 x 2)
    // A caret past the end is held at the last character: two advances of 3 + 1 make 8. This is
    // one more than the text width of 7, because the gap after the last letter counts here.
    EXPECT_EQ(TextInput::caret_x(0, f, "HI", 1, 5), 8.0f);
}

}  // namespace
}  // namespace korvale
