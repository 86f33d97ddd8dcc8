// Layout: targets and scales, sizes, free and stack placement, rotation, clips and opacity.
#include "ui/layout/layout.h"
#include "ui/media/ui_media.h"

#include <gtest/gtest.h>

#include <cmath>

namespace korvale {
namespace {

// The window is fixed at four times the low-res size each way, so low_frame(320, 180) means a 1280
// x 720 window. The other fields keep UiFrame's defaults.
UiFrame low_frame(std::uint32_t w, std::uint32_t h) {
    UiFrame f;
    f.low_size = {w, h};
    f.window_size = {w * 4, h * 4};
    return f;
}

Element sized(float w, float h) {
    Element e;
    e.size = {w, h};
    return e;
}

// Anchors from 0 to 1 with size 0 make the stack exactly as large as its parent, because size is
// added to the span between the anchors. Tests that need another placement overwrite these fields
// afterwards.
Element stack_of(StackProps props, std::vector<Element> children) {
    Element e;
    e.kind = props;
    e.anchor_min = {0, 0};
    e.anchor_max = {1, 1};
    e.size = {0, 0};
    e.children = std::move(children);
    return e;
}

// Two ways into the layout code: lay() runs a whole screen through layout_screen, while
// in_parent() calls layout_children directly, so a test picks the parent size and the scale
// itself. Both path maps are empty, so no image or font name resolves to a file, and text is
// measured with the built-in font.
class LayoutTest : public ::testing::Test {
protected:
    UiMedia media{UiMedia::PathMap{}, UiMedia::PathMap{}};

    ScreenLayout lay(const std::vector<Element>& roots, UiFrame frame = low_frame(320, 180),
                     UiResolution res = UiResolution::LowRes) {
        return layout::layout_screen(media, roots, res, frame);
    }
    // Children of one root that fills a `w` x `h` parent at (0, 0), under `scale`.
    std::vector<UiPlacement> in_parent(Element parent, float w, float h, float scale) {
        // Placements are appended through ctx.out, a pointer to this local, so the vector has to
        // be declared before the context and may only be returned once layout_children is done.
        std::vector<UiPlacement> out;
        layout::LayoutContext ctx;
        ctx.out = &out;
        ctx.media = &media;
        ctx.scale = scale;
        ElementPath path;
        layout::layout_children(ctx, {std::move(parent)}, {0, 0, w, h}, nullptr, path, std::nullopt, 1, {});
        // One path is shared by the whole walk, growing on the way into an element and shrinking
        // on the way out. Anything left in it would shift the paths of later siblings. EXPECT is
        // needed here because gtest's ASSERT macros return void and this function returns a value.
        EXPECT_TRUE(path.empty());
        return out;
    }
};

TEST_F(LayoutTest, FreePlacement) {
    const ScreenLayout centred = lay({sized(64, 16)});
    ASSERT_EQ(centred.placements.size(), 1u);
    // The default anchors and pivot centre the element: (320 - 64) / 2 = 128 and (180 - 16) / 2 =
    // 82.
    EXPECT_EQ(centred.placements[0].rect, (Rect{128, 82, 64, 16}));
    EXPECT_EQ(centred.placements[0].path, (ElementPath{0}));
    EXPECT_TRUE(centred.placements[0].transform.is_identity());

    struct Case {
        const char* name;
        Pair anchor_min, anchor_max, size, pivot, offset;
        std::array<SizeMode, 2> modes;
        float scale;
        Rect rect;
    };
    // Each expected rect is for a child in a 300 x 100 parent. For the negative size, -10 at scale
    // 2 takes 20 off each side length, giving 280 x 80, and the centre pivot splits that into 10
    // at each edge. Percent takes 50% of 300 and 10% of 100, with scale 3 playing no part. A width
    // of -10 between equal anchors would come out negative, so it is held at 0 while the height
    // stays 5.
    const Case cases[] = {
        {"anchors fill the parent",
         {0, 0},
         {1, 1},
         {0, 0},
         {0.5f, 0.5f},
         {0, 0},
         {SizeMode::Fixed, SizeMode::Fixed},
         1,
         {0, 0, 300, 100}},
        {"negative size shrinks",
         {0, 0},
         {1, 1},
         {-10, -10},
         {0.5f, 0.5f},
         {0, 0},
         {SizeMode::Fixed, SizeMode::Fixed},
         2,
         {10, 10, 280, 80}},
        {"percent ignores the scale",
         {0, 0},
         {0, 0},
         {50, 10},
         {0, 0},
         {0, 0},
         {SizeMode::Percent, SizeMode::Percent},
         3,
         {0, 0, 150, 10}},
        {"offset times the scale",
         {0, 0},
         {0, 0},
         {10, 10},
         {0, 0},
         {3, 4},
         {SizeMode::Fixed, SizeMode::Fixed},
         2,
         {6, 8, 20, 20}},
        {"too small becomes 0",
         {0, 0},
         {0, 0},
         {-10, 5},
         {0, 0},
         {0, 0},
         {SizeMode::Fixed, SizeMode::Fixed},
         1,
         {0, 0, 0, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Element e;
        e.anchor_min = c.anchor_min;
        e.anchor_max = c.anchor_max;
        e.size = c.size;
        e.pivot = c.pivot;
        e.offset = c.offset;
        e.size_mode = c.modes;
        Element parent = stack_of({}, {e});
        // stack_of is used only for its filling anchors. The kind is swapped for a panel because a
        // stack would line the child up itself and ignore the anchors, pivot and offset under
        // test.
        parent.kind = PanelProps{};
        const std::vector<UiPlacement> out = in_parent(parent, 300, 100, c.scale);
        // The parent is placed first and the child second, so index 1 is the element being
        // checked.
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[1].rect, c.rect);
        EXPECT_EQ(out[1].path, (ElementPath{0, 0}));
    }
}

TEST_F(LayoutTest, StacksLineChildrenUp) {
    Element hidden = sized(50, 5);
    hidden.visible = false;
    // Spacing and padding are in unscaled units. At scale 2 the padding of 3 becomes 6, which is
    // where the first child starts on both axes.
    StackProps row{.direction = Direction::Row, .spacing = 2, .padding = 3, .align = CrossAlign::Start};
    const std::vector<UiPlacement> out =
        in_parent(stack_of(row, {sized(5, 4), hidden, sized(10, 4)}), 200, 100, 2);
    ASSERT_EQ(out.size(), 3u);  // the stack and two visible children
    EXPECT_EQ(out[1].rect, (Rect{6, 6, 10, 8}));
    EXPECT_EQ(out[2].rect, (Rect{20, 6, 20, 8}));  // 6 + 10 + 2 x 2
    // The hidden child takes no room and adds no gap, yet it still counts in the path: the second
    // visible child keeps index 2, its position in the children list.
    EXPECT_EQ(out[2].path, (ElementPath{0, 2}));

    // Column with the defaults: 2 x scale apart, stretched to the inner width.
    const std::vector<UiPlacement> col = in_parent(stack_of({}, {sized(5, 4), sized(10, 4)}), 101, 100, 1);
    EXPECT_EQ(col[1].rect, (Rect{0, 0, 101, 4}));
    // The second child starts after the first one's height of 4 plus the default spacing of 2. The
    // widths 5 and 10 have no effect, since stretching replaces them with 101.
    EXPECT_EQ(col[2].rect, (Rect{0, 6, 101, 4}));

    // Centre: an odd leftover rounds half away from zero; End sits at the far side.
    StackProps centre{.align = CrossAlign::Center};
    EXPECT_EQ(in_parent(stack_of(centre, {sized(10, 4)}), 101, 100, 1)[1].rect.x, 46.0f);  // round(45.5)
    StackProps end{.align = CrossAlign::End};
    // End puts the whole leftover in front of the child: 101 - 10 = 91.
    EXPECT_EQ(in_parent(stack_of(end, {sized(10, 4)}), 101, 100, 1)[1].rect.x, 91.0f);
}

TEST_F(LayoutTest, FitSizesFollowTheContent) {
    Element text;
    TextProps hi;
    hi.text = "HI";
    text.kind = hi;
    text.size_mode = {SizeMode::Fit, SizeMode::Fit};
    // The box is centred after it has been measured: (100 - 14) / 2 = 43 and (100 - 12) / 2 = 44.
    EXPECT_EQ(in_parent(text, 100, 100, 2)[0].rect, (Rect{43, 44, 14, 12}));  // text factor 2: 7 x 2, 6 x 2

    Element wrapped;
    TextProps words;
    words.text = "ABC DEF GHI";
    words.wrap = true;
    wrapped.kind = words;
    wrapped.size = {30, 0};
    // The modes are set per axis. The fixed width of 30 has to be known before the height can be
    // fitted, because it decides the line breaks: "ABC DEF" is 27 wide and fits, and "GHI" moves
    // to a second line.
    wrapped.size_mode = {SizeMode::Fixed, SizeMode::Fit};
    EXPECT_EQ(in_parent(wrapped, 100, 100, 1)[0].rect.h, 12.0f);  // two lines of 6

    Element button;
    ButtonProps label;
    label.text = "HI";
    button.kind = label;
    button.size_mode = {SizeMode::Fit, SizeMode::Fit};
    EXPECT_EQ(in_parent(button, 100, 100, 1)[0].rect, (Rect{41, 44, 19, 12}));  // 7 + 12, 6 + 6; round(40.5)

    Element model;
    model.kind = ModelProps{};
    model.size_mode = {SizeMode::Fit, SizeMode::Fit};
    // A model has no content size to fit, so it collapses to nothing at the parent's centre.
    EXPECT_EQ(in_parent(model, 100, 100, 1)[0].rect, (Rect{50, 50, 0, 0}));

    Element missing;
    ImageProps nothing;
    nothing.image = "nothing";
    missing.kind = nothing;
    missing.size_mode = {SizeMode::Fit, SizeMode::Fit};
    // An image that can't be found measures as 0 x 0, so the layout goes on without it.
    EXPECT_EQ(in_parent(missing, 100, 100, 1)[0].rect, (Rect{50, 50, 0, 0}));

    Element fit_stack = stack_of(StackProps{.direction = Direction::Row, .spacing = 2, .padding = 1},
                                 {sized(5, 4), sized(10, 7)});
    // stack_of stretches over the parent. Bringing both anchors and the pivot to the top left
    // corner leaves the fitted size as the only thing that shapes the rect.
    fit_stack.anchor_min = fit_stack.anchor_max = {0, 0};
    fit_stack.pivot = {0, 0};
    fit_stack.size_mode = {SizeMode::Fit, SizeMode::Fit};
    // Along the row the sizes add up: 1 + 5 + 2 + 10 + 1 = 19. Across it the tallest child counts:
    // 1 + 7 + 1 = 9.
    EXPECT_EQ(in_parent(fit_stack, 100, 100, 1)[0].rect, (Rect{0, 0, 19, 9}));
}

TEST_F(LayoutTest, RotationClipsAndOpacity) {
    Element turned = sized(20, 10);
    turned.rotation = 90;
    turned.pivot = {0, 0};
    turned.anchor_min = turned.anchor_max = {0, 0};
    turned.offset = {100, 50};
    const std::vector<UiPlacement> out = in_parent(turned, 300, 300, 1);
    // The rect stays unrotated; the turn is carried by the transform alone. Code that reads only
    // the rect of a rotated element gets its position before the turn.
    ASSERT_EQ(out[0].rect, (Rect{100, 50, 20, 10}));
    // The top right corner lies (20, 0) from the pivot at (100, 50). A quarter turn takes +x to
    // +y, so it lands at (100, 50 + 20). The comparison has a tolerance because the sine and
    // cosine are rounded.
    const auto p = out[0].transform.transform_point({120, 50});
    EXPECT_NEAR(p[0], 100, 1e-4);
    EXPECT_NEAR(p[1], 70, 1e-4);
    const auto back = out[0].transform.inverse_transform_point(p);
    EXPECT_NEAR(back[0], 120, 1e-4);
    EXPECT_NEAR(back[1], 50, 1e-4);

    // A clipping parent clips its children, not itself; nested clips intersect.
    Element inner = sized(0, 0);
    // Anchors past 1 push the inner element half out of its parent: it starts at (50, 30) and
    // keeps the full 100 x 60.
    inner.anchor_min = {0.5f, 0.5f};
    inner.anchor_max = {1.5f, 1.5f};
    inner.clip_children = true;
    inner.opacity = 3;
    Element leaf = sized(1, 1);
    leaf.opacity = 0.5f;
    Element hidden_leaf = sized(1, 1);
    hidden_leaf.opacity = -1;
    inner.children = {leaf, hidden_leaf};
    Element outer = sized(0, 0);
    outer.anchor_min = {0, 0};
    outer.anchor_max = {1, 1};
    outer.clip_children = true;
    outer.opacity = 0.5f;
    outer.children = {inner};
    const std::vector<UiPlacement> nest = in_parent(outer, 100, 60, 1);
    // Opacity 0 doesn't remove an element as visible = false does, so the fully transparent leaf
    // still gets a placement.
    ASSERT_EQ(nest.size(), 4u);
    EXPECT_FALSE(nest[0].clipped);
    EXPECT_TRUE(nest[1].clipped);
    EXPECT_EQ(nest[1].clip, (Rect{0, 0, 100, 60}));
    EXPECT_EQ(nest[1].rect, (Rect{50, 30, 100, 60}));
    // The leaf's clip is the outer rect (0, 0, 100, 60) cut with the inner rect (50, 30, 100, 60),
    // which leaves 50 x 30.
    EXPECT_EQ(nest[2].clip, (Rect{50, 30, 50, 30}));
    EXPECT_EQ(nest[0].opacity, 0.5f);
    EXPECT_EQ(nest[1].opacity, 0.5f);  // 3 counts as 1
    // Opacity is clamped per element and then multiplied down the tree: 0.5 x 1 x 0.5. Without the
    // clamp, the inner 3 would make its children brighter than their parent allows.
    EXPECT_EQ(nest[2].opacity, 0.25f);
    EXPECT_EQ(nest[3].opacity, 0.0f);  // -1 counts as 0
    EXPECT_EQ(nest[3].path, (ElementPath{0, 0, 1}));
}

TEST_F(LayoutTest, TargetsAndScales) {
    UiFrameSource source;
    source.window_size = {2560, 1440};
    source.low_size = {640, 360};
    struct Case {
        const char* name;
        double factor;
        std::uint32_t window_height;
        UiResolution project, screen;
        UiTarget target;
        float scale, mouse;
    };
    // For a native target the scale is the window height over the display factor and
    // window_height: 1440 / 1 / 720 = 2, and 1440 / 2 / 720 = 1. A low-res target has scale 1 and
    // turns window pixels into its own with 640 / 2560 = 0.25. A screen set to Project takes the
    // project's resolution, while the other two settings override it.
    const Case cases[] = {
        {"native at factor 1", 1, 720, UiResolution::LowRes, UiResolution::Native, UiTarget::window, 2, 1},
        {"native at factor 2", 2, 720, UiResolution::LowRes, UiResolution::Native, UiTarget::window, 1, 1},
        {"window_height 0 counts as 360", 1, 0, UiResolution::LowRes, UiResolution::Native, UiTarget::window,
         4, 1},
        {"project follows a native project", 1, 720, UiResolution::Native, UiResolution::Project,
         UiTarget::window, 2, 1},
        {"project on a low project", 1, 720, UiResolution::LowRes, UiResolution::Project, UiTarget::low_res,
         1, 0.25f},
        {"low res", 1, 720, UiResolution::Native, UiResolution::LowRes, UiTarget::low_res, 1, 0.25f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        source.scale_factor = c.factor;
        const UiFrame frame = UiFrame::from_window(source, c.window_height, c.project);
        const ScreenTarget t = layout::screen_target(c.screen, frame);
        EXPECT_EQ(t.target, c.target);
        EXPECT_EQ(t.scale, c.scale);
        EXPECT_EQ(t.mouse_factor, c.mouse);
    }
    source.window_size = {0, 0};
    // A window of size 0 is raised to 1 on each axis.
    EXPECT_EQ(UiFrame::from_window(source, 720, UiResolution::LowRes).window_size,
              (std::array<std::uint32_t, 2>{1, 1}));

    UiFrame view = low_frame(320, 180);
    view.view_rect = {0.1f, 0.1f, 0.5f, 0.55f};
    // view_rect holds two corners as fractions of the target, not a corner and a size: x runs from
    // 32 to 160 and y from 18 to 99, hence 128 x 81.
    EXPECT_EQ(layout::root_rect(view, {320, 180}), (Rect{32, 18, 128, 81}));
    view.view_rect = {0.5f, 0.5f, 0.2f, 0.2f};
    // The second corner lies before the first here. The size becomes 0 instead of negative, and
    // the position stays at the first corner.
    EXPECT_EQ(layout::root_rect(view, {320, 180}), (Rect{160, 90, 0, 0}));
}

TEST_F(LayoutTest, PreOrderAndInvisibleSubtrees) {
    Element a = sized(10, 10);
    Element hidden = sized(10, 10);
    hidden.visible = false;
    hidden.children = {sized(1, 1)};
    a.children = {sized(1, 1), hidden, sized(2, 2)};
    // The elements were copied into a.children, so the grandchild has to be added through the
    // list, not to the element it was copied from.
    a.children[0].children = {sized(3, 3)};
    const ScreenLayout out = lay({a, sized(4, 4)});
    std::vector<ElementPath> paths;
    for (const UiPlacement& p : out.placements) paths.push_back(p.path);
    // A parent comes before its children and siblings keep their order. The hidden element and its
    // child are both gone, and the sibling after them is still {0, 2}.
    EXPECT_EQ(paths, (std::vector<ElementPath>{{0}, {0, 0}, {0, 0, 0}, {0, 2}, {1}}));
}

}  // namespace
}  // namespace korvale
