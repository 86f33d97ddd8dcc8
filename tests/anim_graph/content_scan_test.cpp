/*
 * Scans a temporary content folder holding one good and one bad graph file, and checks that the
 * good one is indexed while the bad one becomes a problem entry instead of stopping the scan.
 */
#include "assets/content_scan.h"
#include "anim_graph/anim_graph_asset.h"
#include "tests/assets/temp_dir.h"

#include <gtest/gtest.h>

namespace korvale {
namespace {

TEST(AnimGraphScan, TheScanReadsGraphFilesAndReportsBadOnes) {
    testing::TempDir tmp;
    const std::filesystem::path root = tmp.make_dir("content");
    tmp.write("content/Anim/Walker.animgraph.ron", R"((entry: "idle", states: [(name: "idle")]))");
    tmp.write("content/Bad.animgraph.ron", R"((states: [(name: "a", name: "b")]))");
    const ContentReaders readers{.anim_graph = &anim_graph::read_asset,
                                 .graph_meshes = &anim_graph::graph_meshes};
    const ContentIndex index = assets::scan_content(root, readers);

    // The key is the file name without its folder "Anim" or the ".animgraph.ron" ending.
    ASSERT_EQ(index.anim_graphs.count("Walker"), 1u);
    EXPECT_EQ(index.anim_graphs.at("Walker")->entry, "idle");
    EXPECT_EQ(index.anim_graphs.count("Bad"), 0u);
    ASSERT_EQ(index.problems.size(), 1u);
    // Column 23 is where the second name key starts.
    EXPECT_EQ(index.problems[0], (root / "Bad.animgraph.ron").string() + ": 1:23: duplicate field 'name'");
}

}  // namespace
}  // namespace korvale
