// The interface draw walk: element kinds into quads, screen by screen, without a device.
#include "renderer/ui_draw_lists.h"

#include "ui/media/draw.h"
#include "ui/media/font.h"
#include "ui/media/ui_media.h"
#include "ui/runtime/runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace korvale {
namespace {

// Feeds hand-built screens to the interface draw walk and checks the quads and models that come
// out. A test adds screens, may then adjust them through the returned reference, runs the walk and
// reads the low list, the window list or the models. Elements and rectangles are paired by index.
// The output lists are members used again by a second run, which replaces their contents.
struct Walk {
    UiMedia media{UiMedia::PathMap{}, UiMedia::PathMap{}};
    // Takes the address of media, which is therefore declared first: members are constructed in
    // declaration order and destroyed in reverse.
    UiRuntime ui{&media};
    UiFrame frame;
    UiQuadList low, window;
    std::vector<UiModelDraw> models;

    Walk() {
        // The window is twice the design height of 360. Quads in the low list are expected in the
        // same units as the placements, while those in the window list use window pixels.
        frame.window_size = {1280, 720};
        frame.design_height = 360.0f;
    }
    // A screen of root elements, each placed at its own rectangle.
    OpenScreen& screen(std::vector<Element> elements, std::vector<Rect> rects, UiLayer layer = UiLayer::Menu) {
        // The reference points into ui.screens, and a later call may reallocate that vector, so
        // finish changing one screen before adding the next.
        OpenScreen s;
        s.screen.layer = layer;
        s.live = std::move(elements);
        for (std::uint32_t i = 0; i < rects.size(); ++i) {
            UiPlacement p;
            p.rect = rects[i];
            // The path names root element i of the live list, so there must not be more rectangles
            // than elements.
            p.path = {i};
            s.placements.push_back(std::move(p));
        }
        ui.screens.push_back(std::move(s));
        return ui.screens.back();
    }
    // The inputs are taken by value so that the frame can be filled in here; a test sets only the
    // fields it is about.
    void run(UiDrawInputs in = {}) {
        in.frame = &frame;
        renderer::build_ui_draw_lists(ui, media, in, low, window, models);
    }
};

Element panel(Color c) {
    Element e;
    e.kind = PanelProps{};
    e.color = c;
    return e;
}

TEST(UiDrawLists, PanelsAndTheirClips) {
    Walk w;
    Element dithered = panel({1, 0, 0, 0.5f});
    dithered.dithered_alpha = true;
    OpenScreen& s = w.screen({panel({1, 1, 1, 0}), dithered, panel({0, 1, 0, 1})}, {{0, 0, 10, 10}, {5, 5, 10, 10}, {50, 50, 10, 10}});
    // The third panel covers 50 to 60 on both axes and the clip ends at 20, so they do not meet.
    s.placements[2].clipped = true;
    s.placements[2].clip = {0, 0, 20, 20};  // wholly outside: nothing
    w.run();
    ASSERT_EQ(w.low.size(), 1u);  // the transparent panel makes nothing
    EXPECT_TRUE(w.low[0].dither);
    // Placements hold a position and a size, quads hold edges: {5, 5, 10, 10} becomes 5 to 15 on
    // both axes.
    EXPECT_EQ(w.low[0].rect, (std::array<float, 4>{5, 5, 15, 15}));
    EXPECT_TRUE(w.window.empty());
}

TEST(UiDrawLists, HudsHideBehindAHidingScreen) {
    Walk w;
    w.screen({panel({1, 1, 1, 1})}, {{0, 0, 4, 4}}, UiLayer::Hud);
    OpenScreen& hider = w.screen({panel({1, 1, 1, 1})}, {{0, 0, 4, 4}}, UiLayer::Hud);
    // Set before the next call to screen, which may move the stored screens and leave this
    // reference dangling.
    hider.screen.hides_huds = true;
    w.screen({panel({1, 1, 1, 1})}, {{0, 0, 4, 4}});
    w.run();
    EXPECT_EQ(w.low.size(), 1u);  // the hiding screen is a Hud too: only the menu is drawn
}

TEST(UiDrawLists, BarsFillTheirInnerRectangle) {
    struct Case {
        float fill;
        std::size_t quads;
    };
    // An empty bar gives its background alone; a full one adds the fill as a second quad.
    for (const Case c : {Case{0.0f, 1}, Case{1.0f, 2}}) {
        SCOPED_TRACE(c.fill);
        Walk w;
        Element bar;
        BarProps props;
        props.fill = c.fill;
        props.padding = 2.0f;
        bar.kind = props;
        w.screen({bar}, {{10, 10, 40, 10}});
        w.run();
        ASSERT_EQ(w.low.size(), c.quads);
        if (c.quads == 2) {
            // The bar spans 10 to 50 by 10 to 20. Padding of 2 on every side leaves 12 to 48 by 12
            // to 18, and a fill of 1 covers all of that.
            EXPECT_EQ(w.low[1].rect, (std::array<float, 4>{12, 12, 48, 18}));
        }
    }
}

TEST(UiDrawLists, TextOutlineShadowAndLead) {
    Walk w;
    Element text;
    TextProps props;
    props.text = "AB";
    props.lead = 9;  // more than the characters: all in the lead colour
    props.lead_color = {1, 0, 0, 1};
    text.kind = props;
    w.screen({text}, {{0, 0, 100, 20}});
    w.run();
    ASSERT_EQ(w.low.size(), 2u);  // no outline or shadow: the glyphs alone
    EXPECT_EQ(w.low[0].color, (Color{1, 0, 0, 1}));
    EXPECT_EQ(w.low[1].color, (Color{1, 0, 0, 1}));
    // Edits the element stored in the runtime, because the screen was given a copy and changing
    // the local one would have no effect.
    std::get<TextProps>(w.ui.screens[0].live[0].kind).outline = {0, 0, 0, 1};
    std::get<TextProps>(w.ui.screens[0].live[0].kind).shadow = {0, 0, 0, 1};
    w.run();
    // Each of the two glyphs now gives eight outline quads, one shadow and itself, 20 in all. The
    // two quads of the first run must be gone, or there would be 22.
    EXPECT_EQ(w.low.size(), 2u * (8 + 1 + 1));
}

TEST(UiDrawLists, ModelsFixTheirPlaceAmongTheQuads) {
    Walk w;
    Element model;
    ModelProps props;
    props.mesh = "Crate";
    model.kind = props;
    w.screen({panel({1, 1, 1, 1}), model, panel({1, 1, 1, 1})}, {{0, 0, 4, 4}, {10, 10, 20, 20}, {0, 0, 4, 4}});
    OpenScreen& big = w.screen({model}, {{0, 0, 8, 8}});
    big.target = UiTarget::window;
    w.run();
    EXPECT_EQ(w.low.size(), 2u);
    ASSERT_EQ(w.models.size(), 2u);
    // The number of low quads that come before the model: it is drawn after the first panel and
    // before the second.
    EXPECT_EQ(w.models[0].quad_index, 1u);
    // The rectangle starts at 10 and is 20 wide and high, so the point is 10 + 20 / 2 = 20 on both
    // axes, its middle.
    EXPECT_EQ(w.models[0].x, 20.0f);  // the pivot's point
    EXPECT_EQ(w.models[0].y, 20.0f);
    EXPECT_TRUE(w.models[1].window);
    // A model on a window-target screen has no place among the low quads, which the largest 64-bit
    // value marks.
    EXPECT_EQ(w.models[1].quad_index, ~std::uint64_t(0));
}

TEST(UiDrawLists, SlotsColourTheirBackgroundByState) {
    struct Case {
        const char* name;
        SlotState state;
        Color want;
    };
    SlotProps base;
    // The expected colour is the state's colour times a tint, component by component. White gives
    // the tint itself, which is what the available row expects.
    const auto scaled = [](Color c) { return Color{c[0] * 0.25f, c[1] * 0.22f, c[2] * 0.2f, c[3] * 0.8f}; };
    const auto state = [](bool locked, bool hovered, SlotState::Drop drop) {
        SlotState s;
        s.locked = locked;
        s.hovered = hovered;
        s.drop = drop;
        return s;
    };
    using Drop = SlotState::Drop;
    // The rows also fix which state wins: locked beats a hover and an accepted drop set together
    // with it, and an accepted drop beats a hover.
    const Case cases[] = {
        {"locked", state(true, true, Drop::accepts), scaled(base.locked_color)},
        {"hovered", state(false, true, Drop::none), scaled(base.hover_color)},
        {"a drop it accepts", state(false, true, Drop::accepts), scaled(base.accept_color)},
        {"a drop it refuses", state(false, false, Drop::refuses), scaled(base.refuse_color)},
        {"available", state(false, false, Drop::none), scaled({1, 1, 1, 1})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Walk w;
        Element slot;
        SlotProps props;
        props.state = c.state;
        slot.kind = props;
        w.screen({slot}, {{0, 0, 16, 16}});
        w.run();
        ASSERT_EQ(w.low.size(), 1u);  // no images: the background alone
        // The components are products of floats, so they are compared with a tolerance of a few
        // units in the last place.
        for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(w.low[0].color[std::size_t(k)], c.want[std::size_t(k)]);
    }
}

// A field at (10, 10, 100, 20) with padding (4, 3): the inner rectangle starts at x 14.
TEST(UiDrawLists, TextInputsDrawSelectionTextAndCaret) {
    struct Case {
        const char* name;
        std::string text;
        bool hidden;
        TextEditView view;
        std::size_t glyphs;  // quads between the selection and the caret
    };
    const Case cases[] = {
        {"a selection and the caret", "ABCD", false, {true, true, 3, 1, 3, 0.0f}, 4},
        {"hidden text places edges on the stars", "ABCD", true, {true, true, 2, 0, 4, 0.0f}, 4},
        {"no selection, the caret hidden", "ABCD", false, {true, false, 2, 2, 2, 0.0f}, 4},
        {"empty text: the hint and the caret at the start", "", false, {true, true, 0, 0, 0, 0.0f}, 2},
        {"scrolled: the start moves left", "ABCD", false, {true, true, 4, 0, 1, 3.0f}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Walk w;
        Element field;
        TextInputProps props;
        props.text = c.text;
        props.hint = "HI";
        props.hidden = c.hidden;
        props.edit = c.view;
        field.kind = props;
        w.screen({field}, {{10, 10, 100, 20}});
        w.run();
        const std::shared_ptr<const Font> font = w.media.font("");
        ASSERT_TRUE(font);
        const float cell = float(font->cell_height());
        // The inner rectangle is 20 - 2 * 3 = 14 high and begins at y 13. The line is centred in
        // it and rounded down to a whole unit: a cell 9 high would give 15.5, hence 15.
        const float y = std::floor((14.0f - cell) / 2 + 13.0f);
        // A scroll of 3 moves the start of the text from 14 to 11, left of the inner rectangle.
        const float start = 14.0f - c.view.scroll;
        // Hidden text is measured on its stars, so the caret and selection edges reveal nothing of
        // the real letters' widths.
        const std::string shown = c.hidden ? std::string(c.text.size(), '*') : c.text;
        // Equal start and end mean no selection, and no quad for it.
        const bool selected = c.view.selection_start < c.view.selection_end;
        // Background, selection, glyphs and caret: the first row gives 1 + 1 + 4 + 1 = 7, and the
        // empty one 1 + 0 + 2 + 1 = 4, its two glyphs being the hint's.
        ASSERT_EQ(w.low.size(), 1 + (selected ? 1 : 0) + c.glyphs + (c.view.caret_shown ? 1 : 0));
        std::size_t k = 1;  // after the background
        if (selected) {
            const UiQuad& q = w.low[k++];
            // Scrolled text can put this edge outside the field's inner rectangle, so it is held
            // at 13, one unit left of where that begins.
            EXPECT_EQ(q.rect[0], std::max(TextInput::caret_x(start, *font, shown, 1, c.view.selection_start), 13.0f));
            EXPECT_EQ(q.rect[2], TextInput::caret_x(start, *font, shown, 1, c.view.selection_end));
            EXPECT_EQ(q.rect[1], y - 1);
            EXPECT_EQ(q.rect[3], y + cell);
            EXPECT_EQ(q.color, props.select_color);
        }
        // The caret comes after the text, so skipping the glyphs lands on it.
        k += c.glyphs;
        if (c.view.caret_shown) {
            const UiQuad& q = w.low[k];
            // With no text the caret stands at the start; the hint's glyphs do not move it.
            const float x = shown.empty() ? start : TextInput::caret_x(start, *font, shown, 1, c.view.caret);
            EXPECT_EQ(q.rect[0], x - 1);
            EXPECT_EQ(q.rect[2], x);
            EXPECT_EQ(q.color, props.normal.text_color);
        }
    }
}

TEST(UiDrawLists, TheStatusBannerGoesToTheWindow) {
    Walk w;
    w.run({.status_message = "Connecting..."});
    // The background and at least one glyph; the exact count is left open.
    ASSERT_GE(w.window.size(), 2u);
    EXPECT_EQ(w.window[0].color, (Color{0, 0, 0, 0.75f}));
    // The right edge in window pixels: the banner reaches across the full width.
    EXPECT_EQ(w.window[0].rect[2], 1280.0f);
    EXPECT_TRUE(w.low.empty());
}

}  // namespace
}  // namespace korvale
