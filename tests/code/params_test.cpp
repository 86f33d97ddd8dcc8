#include "code/params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace korvale {
namespace {

TEST(ParamSpec, NumberStepIsOnePercentOfTheDefaultButAtLeastOneHundredth) {
    struct Case {
        float default_value;
        float step;
    };
    const Case cases[] = {{60.0f, 0.6f}, {0.12f, 0.01f}, {0.0f, 0.01f}, {-0.5f, 0.01f}, {-200.0f, 2.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.default_value);
        const ParamSpec spec = ParamSpec::number("speed", c.default_value, -1000.0f, 1000.0f, "How fast.");
        EXPECT_EQ(spec.kind.tag, FieldKindTag::Number);
        EXPECT_FLOAT_EQ(spec.kind.step, c.step);
        EXPECT_EQ(spec.kind.minimum, -1000.0f);
        EXPECT_EQ(spec.kind.maximum, 1000.0f);
        EXPECT_EQ(spec.default_value, PropValue(c.default_value));
    }
}

TEST(ParamSpec, ConstructorsLeaveFieldsUneditableUntilMarked) {
    const ParamSpec specs[] = {
        ParamSpec::number("n", 1.0f, 0.0f, 2.0f, "d"),
        ParamSpec::text("t", "hello", "d"),
        ParamSpec::asset("a", FieldKindTag::MeshName, "d"),
        ParamSpec::flag("f", true, "d"),
    };
    const PropValue defaults[] = {PropValue(1.0f), PropValue("hello"), PropValue(""), PropValue(true)};
    const FieldKindTag kinds[] = {FieldKindTag::Number, FieldKindTag::Text, FieldKindTag::MeshName,
                                  FieldKindTag::Flag};
    for (std::size_t i = 0; i < std::size(specs); ++i) {
        SCOPED_TRACE(specs[i].name);
        EXPECT_FALSE(specs[i].editable);
        EXPECT_FALSE(specs[i].shown_when.has_value());
        EXPECT_EQ(specs[i].default_value, defaults[i]);
        EXPECT_EQ(specs[i].kind.tag, kinds[i]);
        EXPECT_EQ(specs[i].description, "d");
        EXPECT_TRUE(specs[i].editor().editable);
    }
    EXPECT_TRUE(ParamSpec::flag("f", false, "d").editor().editable);
}

TEST(Params, GetClampsToTheRegisteredRangeAndIgnoresUnregisteredNames) {
    const NumberParam specs[] = {
        {"size", "Size.", 50.0f, 1.0f, 1000.0f},
        {"tilt", "Tilt.", 0.5f, 0.0f, 1.0f},
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        ParamValues values;
        const char* asked;
        float expected;
    };
    const Case cases[] = {
        {"above the maximum", {{"size", 5000.0f}}, "size", 1000.0f},
        {"below the minimum", {{"size", -3.0f}}, "size", 1.0f},
        {"within the range", {{"size", 12.5f}}, "size", 12.5f},
        {"not set: the default", {}, "size", 50.0f},
        {"not registered, though set", {{"other", 7.0f}}, "other", 0.0f},
        {"case matters", {{"Size", 7.0f}}, "Size", 0.0f},
        {"NaN stays NaN", {{"tilt", nan}}, "tilt", nan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Params params(specs, c.values);
        const float got = params.get(c.asked);
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(got));
        } else {
            EXPECT_EQ(got, c.expected);
        }
    }
    EXPECT_EQ(Params(specs).get("tilt"), 0.5f);
}

TEST(ClassFields, ReadersCoerceEachKindOfValue) {
    const FieldValues values{
        {"padded", PropValue("  Truck \t")},
        {"digits", PropValue("12")},
        {"word_true", PropValue("true")},
        {"count", PropValue(3.5f)},
        {"zero", PropValue(0.0f)},
        {"half", PropValue(0.5f)},
        {"nan", PropValue(std::numeric_limits<float>::quiet_NaN())},
        {"on", PropValue(true)},
        {"off", PropValue(false)},
    };
    const ClassFields fields(values);
    struct Case {
        const char* name;
        const char* text;
        float number;
        bool flag;
    };
    const Case cases[] = {
        {"padded", "Truck", 0.0f, false}, {"digits", "12", 0.0f, false}, {"word_true", "true", 0.0f, false},
        {"count", "", 3.5f, true},        {"zero", "", 0.0f, false},     {"half", "", 0.5f, true},
        {"on", "", 1.0f, true},           {"off", "", 0.0f, false},      {"missing", "", 0.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fields.text(c.name), c.text);
        EXPECT_EQ(fields.number(c.name), c.number);
        EXPECT_EQ(fields.flag(c.name), c.flag);
    }
    EXPECT_TRUE(fields.flag("nan"));  // a number that is not a number is not 0
}

TEST(NextTrimmedPiece, SkipsEmptyPiecesAndTrimsTheRest) {
    struct Case {
        const char* text;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {"driver,, gunner ,rear", {"driver", "gunner", "rear"}},
        {"", {}},
        {" , ,", {}},
        {"one", {"one"}},
        {"a,b,", {"a", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        code::Pieces pieces(c.text, ',');
        std::vector<std::string> got;
        while (auto piece = pieces.next_trimmed_piece()) got.push_back(*piece);
        EXPECT_EQ(got, c.pieces);
        EXPECT_FALSE(pieces.next_trimmed_piece().has_value());
    }
}

}  // namespace
}  // namespace korvale
