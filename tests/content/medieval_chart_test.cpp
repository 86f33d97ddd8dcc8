/*
 * Checks the parchment map painter at two levels: its drawing and mask helpers are called directly
 * on tiny inputs, and the whole painter is run on invented terrain. Raster tests draw on a white
 * canvas from `blank` and compare the box of changed pixels that `touched` finds. Chart tests take
 * a `flat_grid`, change what matters, send it through `paint` and read single packed pixels with
 * the channel helpers. `draw_town` is the exception among the chart tests, since it is called
 * without the painter. No test depends on another, as each builds its own canvas or grid.
 */
#include "content/Code/Maps/MedievalChart.h"

#include "code/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace korvale {
namespace {

using content::ChartCanvas;
namespace chart = content::chart;

constexpr Vec3 white{1.0f, 1.0f, 1.0f};

// The pixels lie row by row and are exactly `white`, which `touched` relies on to tell drawn
// pixels from untouched ones.
ChartCanvas blank(std::uint32_t w, std::uint32_t h) {
    return ChartCanvas{.pixels = std::vector<Vec3>(std::size_t{w} * h, white), .width = w, .height = h};
}

// The smallest box holding every pixel that is no longer white: {x0, y0, x1, y1}, inclusive.
std::vector<std::int32_t> touched(const ChartCanvas& c, std::int32_t from_x = 0,
                                  std::int32_t to_x = 1 << 20) {
    // The box starts inside out, so a canvas without a mark returns {1 << 20, 1 << 20, -1, -1}.
    // The cases that expect no drawing compare against exactly this value.
    std::vector<std::int32_t> box = {1 << 20, 1 << 20, -1, -1};
    for (std::uint32_t y = 0; y < c.height; ++y)
        for (std::uint32_t x = 0; x < c.width; ++x) {
            const auto ix = static_cast<std::int32_t>(x), iy = static_cast<std::int32_t>(y);
            // Both column limits are inclusive. The comparison with white is exact, so even the
            // faintest smoothed edge pixel counts as touched.
            if (ix < from_x || ix > to_x || c.pixels[y * c.width + x] == white) continue;
            box = {std::min(box[0], ix), std::min(box[1], iy), std::max(box[2], ix), std::max(box[3], iy)};
        }
    return box;
}

TEST(ChartRaster, DrawingOperationsCoverWhatTheyShould) {
    struct Case {
        const char* name;
        void (*draw)(ChartCanvas&);
        std::vector<std::int32_t> box;  // touched pixels; x1 < 0 for none
    };
    // Pixel centres lie at halves, which decides the boxes. The dot of width 2 at (10, 10) reaches
    // the four centres at 9.5 and 10.5, each 0.71 away, but not (8.5, 9.5), which is 1.58 away, so
    // its box is 9..10 both ways.
    const Case cases[] = {
        {"blend outside the canvas",
         [](ChartCanvas& c) { chart::blend(c, -1, 2, chart::ink, 1.0f); },
         {1 << 20, 1 << 20, -1, -1}},
        {"blend past the last column",
         [](ChartCanvas& c) { chart::blend(c, 20, 2, chart::ink, 1.0f); },
         {1 << 20, 1 << 20, -1, -1}},
        {"blend at coverage 0",
         [](ChartCanvas& c) { chart::blend(c, 3, 3, chart::ink, 0.0f); },
         {1 << 20, 1 << 20, -1, -1}},
        {"blend inside", [](ChartCanvas& c) { chart::blend(c, 3, 4, chart::ink, 0.5f); }, {3, 4, 3, 4}},
        {"a zero-length segment is a dot",
         [](ChartCanvas& c) { chart::segment(c, 10, 10, 10, 10, 2, chart::ink, 1); },
         {9, 9, 10, 10}},
        {"a degenerate triangle draws nothing",
         [](ChartCanvas& c) {
             // The three corners lie on the line y = x, so the triangle has no area.
             chart::triangle(c, {2, 2}, {8, 8}, {14, 14}, chart::ink, 1);
         },
         {1 << 20, 1 << 20, -1, -1}},
        {"a triangle either way round",
         [](ChartCanvas& c) {
             // The long side follows x + y = 10 and passes through the centre of pixel (7, 2) at
             // (7.5, 2.5), so the box ends at 7 and not at 8.
             chart::triangle(c, {2, 2}, {2, 8}, {8, 2}, chart::ink, 1);
         },
         {2, 2, 7, 7}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A new canvas for each case, or marks from an earlier case would widen the box.
        ChartCanvas c = blank(20, 20);
        k.draw(c);
        EXPECT_EQ(touched(c), k.box);
    }

    ChartCanvas c = blank(4, 4);
    // Pixel (1, 1) of a canvas 4 wide is index 1 x 4 + 1 = 5. Without the limit a coverage of 7
    // would carry the colour far past ink.
    chart::blend(c, 1, 1, chart::ink, 7.0f);
    EXPECT_EQ(c.pixels[5], chart::ink) << "a coverage above 1 counts as 1";
    // A quarter of black over white leaves 1 - 0.25 = 0.75, which a float holds exactly, so an
    // exact comparison works.
    chart::blend(c, 2, 1, Vec3{0.0f}, 0.25f);
    EXPECT_EQ(c.pixels[6], Vec3(0.75f));
}

TEST(ChartRaster, TextIsCentredAndLetteredByTheStrokeFont) {
    ChartCanvas c = blank(200, 100);
    chart::text(c, "AB", 100, 46);
    // Strokes 1.5 wide with half a pixel of smoothing: the pixels whose centres lie within 1.25 of
    // the glyph boxes x 90..98 and 102..110, y 40..52.
    EXPECT_EQ(touched(c, 0, 99), (std::vector<std::int32_t>{89, 39, 98, 52}));
    // The B's box starts at 102, and 102 - 1.25 = 100.75, so the first centre inside is 101.5 in
    // column 101. On the far side 110 + 1.25 = 111.25 takes in 110.5 but not 111.5, which makes
    // 110 the last column.
    EXPECT_EQ(touched(c, 101), (std::vector<std::int32_t>{101, 39, 110, 52}));
    EXPECT_EQ(touched(c, 99, 100), (std::vector<std::int32_t>{1 << 20, 1 << 20, -1, -1}))
        << "the gap stays blank";

    ChartCanvas q = blank(60, 30);
    chart::text(q, "QZ", 30, 15);
    // The largest x alone is enough, because it stays -1 only while no pixel has been touched.
    EXPECT_EQ(touched(q)[2], -1) << "letters past P have no strokes";
}

TEST(ChartRaster, IndexClampsToTheNearestEdge) {
    // The arguments are width, height, x and y. Here x = -3 becomes 0 and y = 11 becomes 5, the
    // last row, giving 5 x 10 + 0 = 50. In the next line x = 12 becomes 9 and y = -4 becomes 0,
    // giving 9.
    EXPECT_EQ(chart::index(10, 6, -3, 6 + 5), 50u);
    EXPECT_EQ(chart::index(10, 6, 12, -4), 9u);
    EXPECT_EQ(chart::index(10, 6, 4, 2), 24u);
}

TEST(ChartRaster, BoxBlurAndRegions) {
    chart::Mask mask(5 * 4, 0);
    // The two set cells are (0, 0) and (2, 1) of a grid 5 wide and 4 high. With radius 2 both fall
    // in the windows checked below, and the sum is divided by the cells that lie inside the grid,
    // not by the full 25.
    mask[0] = 1;
    mask[7] = 1;
    const std::vector<float> same = chart::box_blur(mask, 5, 4, 0);
    EXPECT_EQ(same, std::vector<float>(mask.begin(), mask.end())) << "radius 0";
    const std::vector<float> blurred = chart::box_blur(mask, 5, 4, 2);
    EXPECT_FLOAT_EQ(blurred[0], 2.0f / 9.0f) << "the corner's window is 3 x 3";
    EXPECT_FLOAT_EQ(blurred[2 * 5 + 2], 2.0f / 20.0f) << "cut at the last row";

    // The minimum size is inclusive: the diagonal has exactly 30 cells and is kept whole, while
    // the blob of 29, four rows of six and one of five, is removed.
    chart::Mask diagonal(40 * 40, 0), blob(40 * 40, 0);
    for (std::uint32_t i = 0; i < 30; ++i) diagonal[i * 40 + i] = 1;
    for (std::uint32_t i = 0; i < 29; ++i) blob[(5 + i / 6) * 40 + 5 + i % 6] = 1;
    EXPECT_EQ(chart::keep_regions(diagonal, 40, 40, 30), diagonal) << "diagonal neighbours join";
    EXPECT_EQ(chart::keep_regions(blob, 40, 40, 30), chart::Mask(40 * 40, 0));
}

TEST(ChartRaster, ClustersChainNeighboursCloserThanTheDistance) {
    // Membership passes along a chain: 0 and 18 are farther apart than 10 but join through 9,
    // giving centroid 9 and radius 9. The clusters come in the order of their first point in the
    // list, so the one at 28 is last although it lies nearer the first.
    const std::vector<chart::Point> points = {{0, 0}, {50, 50}, {9, 0}, {18, 0}, {60, 50}, {28, 0}};
    const std::vector<chart::Cluster> found = chart::clusters(points, 10.0f);
    ASSERT_EQ(found.size(), 4u) << "strictly closer: 18 -> 28 and 50 -> 60 are 10 apart";
    EXPECT_EQ(found[0].members.size(), 3u);
    EXPECT_FLOAT_EQ(found[0].centroid.x, 9.0f);
    EXPECT_FLOAT_EQ(found[0].radius, 9.0f);
    EXPECT_FLOAT_EQ(found[1].centroid.x, 50.0f);
    EXPECT_FLOAT_EQ(found[2].centroid.x, 60.0f);
    EXPECT_FLOAT_EQ(found[3].centroid.x, 28.0f);
}

// A flat sandy grid of w x h cells of one metre each, lit grey.
ChartGrid flat_grid(std::uint32_t w, std::uint32_t h) {
    const std::size_t n = std::size_t{w} * h;
    // The extents equal the cell counts, so a position in metres is also a pixel: an object at x
    // 180, z 300 appears at index 300 * w + 180.
    return ChartGrid{.width = w,
                     .height = h,
                     .min_x = 0.0f,
                     .min_z = 0.0f,
                     .max_x = static_cast<float>(w),
                     .max_z = static_cast<float>(h),
                     .shot = std::vector<std::uint8_t>(3 * n, 128),
                     .heights = std::vector<float>(n, 0.0f),
                     .cells = std::vector<RegionCell>(n, RegionCell{1, 0}),
                     .regions = {"Sand"}};
}

// Finds the painter by its registered name, so these tests also depend on its registration.
const ChartPainterEntry& painter() {
    const ChartPainterEntry* entry = code::registry().find_chart_painter("MedievalChart");
    EXPECT_NE(entry, nullptr);
    return *entry;
}

// `values` sets parameters by name over the painter's declared list, so a test gives just those it
// wants to change.
ChartImage paint(const ChartGrid& grid, const ParamValues& values = {}) {
    return painter().entry(grid, Params(painter().params, values));
}

// Pixels are packed with red in the lowest byte, then green, blue and, at the top, alpha.
std::uint8_t red_of(std::uint32_t p) {
    return p & 0xFF;
}
std::uint8_t green_of(std::uint32_t p) {
    return (p >> 8) & 0xFF;
}
std::uint8_t alpha_of(std::uint32_t p) {
    return p >> 24;
}

TEST(MedievalChart, IsRegisteredWithItsSixParameters) {
    const ChartPainterEntry& entry = painter();
    EXPECT_EQ(entry.source, "Code/Maps/MedievalChart");
    std::vector<std::string> names;
    for (const NumberParam& p : entry.params) names.emplace_back(p.name);
    // The vectors are compared in order, so moving a parameter fails here as well as renaming one.
    EXPECT_EQ(names, (std::vector<std::string>{"wash", "hatching", "mountain_height", "town_buildings",
                                               "vignette", "seed"}));
}

TEST(MedievalChart, AGridThatIsNotWholeGivesNoPixels) {
    struct Case {
        const char* name;
        void (*spoil)(ChartGrid&);
    };
    const Case cases[] = {
        {"width 0", [](ChartGrid& g) { g.width = 0; }},
        {"height 0", [](ChartGrid& g) { g.height = 0; }},
        {"no x extent", [](ChartGrid& g) { g.max_x = g.min_x; }},
        {"no z extent", [](ChartGrid& g) { g.max_z = g.min_z; }},
        {"short shot", [](ChartGrid& g) { g.shot.pop_back(); }},
        {"short heights", [](ChartGrid& g) { g.heights.pop_back(); }},
        {"no cells", [](ChartGrid& g) { g.cells.clear(); }},
        {"too tall for its lists", [](ChartGrid& g) { g.height += 1; }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Each case damages a new 40 x 30 grid in a single way. The last one claims 31 rows, 1240
        // cells, while its lists still hold 1200.
        ChartGrid grid = flat_grid(40, 30);
        k.spoil(grid);
        EXPECT_TRUE(paint(grid).empty());
    }
    // The undamaged grid does give pixels, so the empty results above come from the damage.
    EXPECT_EQ(paint(flat_grid(40, 30)).size(), 40u * 30u);
}

TEST(MedievalChart, BuildingsAreRedDotsUnlessTheyMakeATown) {
    // The two houses stand 40 m apart. With the default settings they stay separate dots, and with
    // `town_buildings` at 2 the same pair is a town.
    ChartGrid grid = flat_grid(400, 400);
    for (const float x : {180.0f, 220.0f})
        grid.objects.push_back({.class_name = "MudHouse", .position = {x, 0, 300}, .size = {8, 4, 8}});
    grid.objects.push_back({.class_name = "KasbahTower", .position = {300, 0, 150}, .size = {20, 8, 2}});
    const ChartImage dots = paint(grid);
    const std::uint32_t house = dots[300 * 400 + 180], tower = dots[150 * 400 + 300];
    EXPECT_GT(red_of(house), green_of(house) + 60) << "a lone house is a red dot";
    EXPECT_LT(red_of(tower), 120) << "a tower outside towns is an ink wall line";
    // The tower is 20 m long in x, from 290 to 310, so 308 is still on its wall line.
    EXPECT_LT(red_of(dots[150 * 400 + 308]), 120) << "along its length";

    const ChartImage town = paint(grid, {{"town_buildings", 2.0f}});
    const std::uint32_t in_town = town[300 * 400 + 180];
    EXPECT_LT(red_of(in_town), green_of(in_town) + 60) << "a building in a town is not drawn alone";
}

TEST(MedievalChart, TheBurnedEdgeIsTransparent) {
    const ChartImage image = paint(flat_grid(300, 200));
    for (const std::size_t corner :
         {std::size_t{0}, std::size_t{299}, std::size_t{199 * 300}, std::size_t{199 * 300 + 299}}) {
        SCOPED_TRACE(corner);
        EXPECT_EQ(alpha_of(image[corner]), 0);
    }
    EXPECT_EQ(alpha_of(image[100 * 300 + 150]), 255);
    std::uint32_t rows_burned = 0;
    // Column 5 is the sixth pixel from the left, so a transparent pixel there in each row shows
    // the depth of the burn.
    for (std::uint32_t y = 0; y < 200; ++y) rows_burned += alpha_of(image[y * 300 + 5]) == 0 ? 1 : 0;
    EXPECT_EQ(rows_burned, 200u) << "the burn reaches at least 6 pixels in";
    // The burn must end before column 27. Rows near the top and bottom are left out because those
    // edges burn too.
    for (std::uint32_t y = 30; y < 170; ++y) EXPECT_EQ(alpha_of(image[y * 300 + 27]), 255) << y;
}

TEST(MedievalChart, NoGroundHasNoHatchingHillsOrPeaks) {
    // A steep ridge gets peaks and hatching; with no ground at all the chart is what flat ground
    // gives unhatched (flat ground faces away from the sun a little and is hatched lightly).
    ChartGrid ridge = flat_grid(300, 300);
    for (std::uint32_t z = 0; z < 300; ++z)
        for (std::uint32_t x = 0; x < 300; ++x)
            ridge.heights[z * 300 + x] = 60.0f - 0.5f * std::abs(static_cast<float>(x) - 150.0f);
    ChartGrid none = ridge;
    // A height this low counts as no ground. The copy differs from the ridge in nothing else.
    std::fill(none.heights.begin(), none.heights.end(), -1000.0f);
    ChartGrid flat = flat_grid(300, 300);
    const ChartImage r = paint(ridge), n = paint(none), f = paint(flat, {{"hatching", 0.0f}});
    EXPECT_NE(r, f);
    // Shows that default hatching does mark flat ground. Without this, the equality below could
    // hold just because hatching had no effect.
    EXPECT_NE(paint(flat), f);
    EXPECT_EQ(n, f);
}

TEST(MedievalChart, ASmallGridHasOneColumnAndRow) {
    // The two margins of 56 are together wider than this grid, so its one column has a width of
    // -12 and the label still lands in the middle.
    ChartGrid grid = flat_grid(100, 90);
    const ChartImage image = paint(grid, {{"vignette", 0.0f}});
    ASSERT_EQ(image.size(), 100u * 90u);
    // The column label "A" sits at x = 0.5 x (100 - 112) + 56 = 50 on y 40..52.
    std::uint32_t darkest = 255;
    // The darkest pixel down the column is taken, because the strokes of the letter need not cover
    // every row.
    for (std::uint32_t y = 40; y <= 52; ++y)
        darkest = std::min<std::uint32_t>(darkest, red_of(image[y * 100 + 50]));
    EXPECT_LT(darkest, 120u);
}

TEST(MedievalChart, TownDoorsStandUprightAtAnyScale) {
    // At scale 4 the house at (-12, 4) has its door 3.2 px left of the house's middle, from 8.8 px up
    // to the ground line; a door whose foot ignored the scale would lean 2.4 px to the right.
    ChartCanvas c = blank(300, 300);
    content::draw_town(c, 150, 150, 4.0f);
    // The offset (-12, 4) times the scale of 4 is (-48, 16), so the house stands at (102, 166) and
    // its door is centred on x = 98.8.
    const float hx = 150.0f - 48.0f, hy = 150.0f + 16.0f;
    // A lean would grow towards the foot: at 2.5 px up it would already be 2.4 x 6.3 / 8.8 = 1.7
    // px.
    for (const float up : {2.5f, 5.0f, 8.0f}) {
        SCOPED_TRACE(up);
        for (const float across : {-1.5f, 0.0f, 1.5f}) {
            const Vec3 p = c.pixels[static_cast<std::size_t>(hy - up) * 300 +
                                    static_cast<std::size_t>(hx - 3.2f + across)];
            EXPECT_LT(p.x, 0.5f) << "ink " << across << " px across the door";
        }
        EXPECT_GT(c.pixels[static_cast<std::size_t>(hy - up) * 300 + static_cast<std::size_t>(hx + 1.0f)].x,
                  0.7f)
            << "wall beside the door";
    }
}

TEST(MedievalChart, ColumnsPastZGetTwoLetterLabels) {
    // 43 columns of 120 pixels: labels A..Z, then AA, AB, ... AQ; letters past P have no strokes.
    ChartGrid grid = flat_grid(112 + 43 * 120, 300);  // tall enough to keep the compass rose clear
    const ChartImage image = paint(grid, {{"vignette", 0.0f}});
    // True if any pixel in the label's rows between the two columns is as dark as ink. The
    // vignette is off so that shading cannot pass for a stroke.
    const auto inked = [&](float x0, float x1) {
        for (std::uint32_t y = 40; y <= 52; ++y)
            for (auto x = static_cast<std::uint32_t>(x0); x <= static_cast<std::uint32_t>(x1); ++x)
                if (red_of(image[y * grid.width + x]) < 120) return true;
        return false;
    };
    const auto label_x = [](int column) { return (static_cast<float>(column) + 0.5f) * 120.0f + 56.0f; };
    struct Case {
        int column;
        bool left, right;  // ink in the first and the second letter's box
    };
    // The cases sit at the limits: 15 is P, the last letter with strokes, and 16 is Q. Column 26
    // is AA, 41 is AP and 42 is AQ, where only the first letter leaves ink.
    const Case cases[] = {{0, true, false}, {15, true, false}, {16, false, false}, {26, true, true},
                          {27, true, true}, {41, true, true},  {42, true, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.column);
        const float x = label_x(k.column);
        // A single letter is centred on x and 8 wide. Two letters are centred 6 to either side,
        // which gives the boxes x - 10..x - 2 and x + 2..x + 10.
        if (k.column < 26) {
            EXPECT_EQ(inked(x - 4, x + 4), k.left);
        } else {
            EXPECT_EQ(inked(x - 10, x - 2), k.left);
            EXPECT_EQ(inked(x + 2, x + 10), k.right);
        }
    }
}

TEST(MedievalChart, PacksRedLowestAndVignetteZeroLeavesTheParchment) {
    ChartGrid grid = flat_grid(300, 300);
    const ChartImage plain = paint(grid, {{"vignette", 0.0f}, {"hatching", 0.0f}});
    const ChartImage dark = paint(grid, {{"vignette", 1.0f}, {"hatching", 0.0f}});
    const std::uint32_t p = plain[150 * 300 + 150];
    EXPECT_EQ(alpha_of(p), 255);
    EXPECT_GT(red_of(p), green_of(p)) << "parchment is warm: red above green";
    EXPECT_GT(green_of(p), (p >> 16) & 0xFF);
    EXPECT_EQ(plain[150 * 300 + 150], dark[150 * 300 + 150]) << "the very middle has no vignette";
    // Pixel (60, 60) is 90 px from the middle both ways, far enough in to miss the burned edge.
    EXPECT_GT(red_of(plain[60 * 300 + 60]), red_of(dark[60 * 300 + 60]) + 10)
        << "towards the corners it darkens";
}

TEST(MedievalChart, ASmallGridPaintsTheSameImage) {
    ChartGrid grid = flat_grid(240, 200);
    for (std::uint32_t z = 0; z < 200; ++z)
        for (std::uint32_t x = 0; x < 240; ++x) {
            // Waves of up to 20 m give slopes in both directions, and the strip x 101..111 gets a
            // second region, so relief and a ground border both enter the sum.
            grid.heights[z * 240 + x] =
                20.0f * std::sin(static_cast<float>(x) * 0.05f) * std::cos(static_cast<float>(z) * 0.04f);
            if (x > 100 && x < 112) grid.cells[z * 240 + x] = {1, 1};
        }
    grid.regions.push_back("Gravel");
    grid.objects = {{.class_name = "DatePalm", .position = {80, 0, 80}},
                    {.class_name = "Pumpjack", .position = {160, 0, 120}},
                    {.class_name = "Boulder", .position = {70, 0, 130}},
                    {.class_name = "GiantFuelTank", .position = {150, 0, 70}, .size = {12, 6, 12}}};
    // Folds the pixels in order into one number, with unsigned arithmetic that wraps, so a changed
    // or moved pixel alters it. Any intended change to the painter's look needs a new expected
    // value.
    std::uint64_t sum = 1469598103934665603ull;
    for (const std::uint32_t p : paint(grid)) sum = (sum ^ p) * 1099511628211ull;
    EXPECT_EQ(sum, 5724380996321300849ull);
}

}  // namespace
}  // namespace korvale
