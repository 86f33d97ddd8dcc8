// The content scan reads interface screens with the screen reader.
#include "assets/content_scan.h"
#include "ui/screen.h"

#include "../assets/temp_dir.h"

#include <gtest/gtest.h>

namespace korvale {
namespace {

TEST(ScreenScan, ScreensAreReadByNameAndBadOnesReported) {
    testing::TempDir dir;
    dir.write("UI/Title.ui.ron", "UiScreen(layer: Hud, elements: [(name: \"logo\")])");
    // The colour has three numbers where the reader wants four, so this screen fails while the
    // other one still loads.
    dir.write("UI/Broken.ui.ron", "UiScreen(elements: [(color: (1, 1, 1))])");
    const ContentIndex index =
        assets::scan_content(dir.path(), ContentReaders{.ui_screen = &ui::read_screen_shared});
    // Stops here if the screen is missing, because at() on the next line would throw.
    ASSERT_EQ(index.ui_screens.count("Title"), 1u);
    const UiScreen& title = *index.ui_screens.at("Title");
    EXPECT_EQ(title.layer, UiLayer::Hud);
    ASSERT_EQ(title.elements.size(), 1u);
    EXPECT_EQ(title.elements[0].name, "logo");
    EXPECT_EQ(index.ui_screens.count("Broken"), 0u);
    ASSERT_EQ(index.problems.size(), 1u);
    // The problem gives the file, then line and column: column 29 is the parenthesis that opens
    // the colour.
    EXPECT_EQ(index.problems[0],
              (dir.path() / "UI/Broken.ui.ron").string() + ": 1:29: expected an array of length 4");
}

}  // namespace
}  // namespace korvale
