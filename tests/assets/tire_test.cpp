/*
 * Runs record texts through Tire::read and compares either the whole tire or the exact error text,
 * which starts with line and column.
 */
#include "assets/tire.h"

#include <gtest/gtest.h>

#include <string>

namespace korvale {
namespace {

TEST(Tire, ReadsFieldsOrSaysWhy) {
    struct Case {
        const char* name;
        const char* text;
        const char* error;  // null: reads as `tire`
        Tire tire;
    };
    // A field absent from the text keeps its default, so the sparse rows expect this value or a
    // copy with one change.
    const Tire defaults{};
    Tire full{.description = "road",
              .radius = 0.4f,
              .width = 2.0f,
              .stiffness = 250.0f,
              .damping = 4.5f,
              .max_squish = 0.1f,
              .mesh = "TireMesh"};
    Tire negative = defaults;
    negative.radius = -1.0f;
    // Columns count from 1: in (radius: 1, radius: 2) the second name starts at column 13, and the
    // error points there rather than at its value. A radius of -1 is accepted, so the reader does
    // not refuse negative sizes.
    const Case cases[] = {
        {"empty record", "()", nullptr, defaults},
        {"empty named record", "Tire()", nullptr, defaults},
        {"every field, width whole",
         R"(Tire(description: "road", radius: 0.4, width: 2, stiffness: 250, damping: 4.5,
                 max_squish: 0.1, mesh: "TireMesh"))",
         nullptr, full},
        {"unknown field skipped", "(grip: 0.9, radius: -1)", nullptr, negative},
        {"comment after the record", "() // the end", nullptr, defaults},
        {"another record name", "ClassAsset()", "1:1: expected 'Tire' or '(', found 'ClassAsset'", {}},
        {"radius twice", "(radius: 1, radius: 2)", "1:13: duplicate field 'radius'", {}},
        {"text radius", R"((radius: "big"))", "1:10: expected a number, found '\"'", {}},
        {"trailing text", "() x", "1:4: expected the end of the text, found 'x'", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<Tire> got = Tire::read(c.text);
        // Error rows leave `tire` at {}, which is not compared.
        if (c.error != nullptr) {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error(), c.error);
        } else {
            ASSERT_TRUE(got.ok()) << got.error();
            EXPECT_EQ(got.value(), c.tire);
        }
    }
}

}  // namespace
}  // namespace korvale
