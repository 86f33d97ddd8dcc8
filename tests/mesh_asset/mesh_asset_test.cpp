#include "mesh_asset/mesh_asset.h"

#include <gtest/gtest.h>

namespace korvale {
namespace {

TEST(MeshAsset, ReadsDescriptions) {
    struct Case {
        const char* name;
        const char* text;
        MeshAsset want;
    };
    const Case cases[] = {
        {"empty record", "()", MeshAsset{}},
        {"record name and every field",
         R"(MeshAsset(description: "a crate", generator: "Box", params: {"width": 2, "height": 1.5}))",
         MeshAsset{
             .description = "a crate", .generator = "Box", .params = {{"width", 2.0f}, {"height", 1.5f}}}},
        {"any order, foreign keys skipped, trailing comma",
         "(\n  params: {},\n  colour: [1, 2, 3],\n  generator: \"Rock\", // comment\n)",
         MeshAsset{.generator = "Rock"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<MeshAsset> got = MeshAsset::read(c.text);
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_EQ(*got, c.want);
        const Result<std::shared_ptr<const MeshAsset>> shared = mesh_asset::read_description(c.text);
        ASSERT_TRUE(shared.ok()) << shared.error();
        EXPECT_EQ(**shared, c.want);
    }
}

TEST(MeshAsset, RefusesBrokenDescriptions) {
    const char* const texts[] = {
        R"((generator: "Box", generator: "Rock"))",  // a key given twice
        R"(ClassAsset(generator: "Box"))",           // another record name
        R"((params: {"width": "wide"}))",            // a text where a number goes
        R"((generator: 3))",
        R"((generator: "Box") extra)",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const Result<MeshAsset> got = MeshAsset::read(text);
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().substr(0, 2), "1:");  // the reader's "line:column: " texts
    }
}

}  // namespace
}  // namespace korvale
