#include "code/prop_value.h"

#include "platform/ron/ron.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvale {
namespace {

TEST(PropValue, AsFlagFollowsTheVariant) {
    struct Case {
        const char* name;
        PropValue value;
        bool flag;
    };
    const Case cases[] = {
        {"flag true", PropValue(true), true},
        {"flag false", PropValue(false), false},
        {"zero", PropValue(0.0f), false},
        {"negative zero", PropValue(-0.0f), false},
        {"non-zero", PropValue(0.25f), true},
        {"NaN counts as true", PropValue(std::numeric_limits<float>::quiet_NaN()), true},
        {"text 'true' is false", PropValue("true"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.as_flag(), c.flag);
        EXPECT_EQ(PropValue::flag_or_false(&c.value), c.flag);
    }
    EXPECT_FALSE(PropValue::flag_or_false(nullptr));
}

TEST(PropValue, MapsIterateInByteOrderOfKeys) {
    FieldValues fields{{"mesh", 1.0f}, {"Mesh", "box"}, {"_x", true}, {"\xc3\xa9", 2.0f}};
    std::vector<std::string> keys;
    for (const auto& [key, value] : fields) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"Mesh", "_x", "mesh", "\xc3\xa9"}));
    ASSERT_NE(fields.find_value("Mesh"), nullptr);
    EXPECT_EQ(*fields.find_value("Mesh"), PropValue("box"));
    EXPECT_EQ(fields.find_value("MESH"), nullptr);
}

// One map read from the whole text, with nothing but blanks after it.
template <class Map>
Result<Map> read_whole(std::string_view text) {
    ron::Reader reader(text);
    Result<Map> got = Map::read(reader);
    if (!got.ok()) return got;
    if (Status st = reader.finish(); st.failed()) return *st;
    return got;
}

// A case reads `text` and gives `error` exactly, or the expected map when `error` is null.
template <class Map>
struct ReadCase {
    const char* name;
    const char* text;
    const char* error;
    Map expected;
};

template <class Map>
void run_cases(std::span<const ReadCase<Map>> cases) {
    for (const ReadCase<Map>& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<Map> got = read_whole<Map>(c.text);
        if (c.error) {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error(), c.error);
            continue;
        }
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_EQ(got.value(), c.expected);
    }
}

TEST(FieldValues, ReadsEachValueAsFlagNumberOrText) {
    const float inf = std::numeric_limits<float>::infinity();
    const ReadCase<FieldValues> cases[] = {
        {"empty", "{}", nullptr, {}},
        {"three variants",
         R"({"on": true, "speed": 3, "label": "Gate"})",
         nullptr,
         {{"on", true}, {"speed", 3.0f}, {"label", "Gate"}}},
        {"later key wins", R"({"a": 1, "a": 2})", nullptr, {{"a", 2.0f}}},
        {"quoted number stays text", R"({"speed": "3"})", nullptr, {{"speed", "3"}}},
        {"trailing comma, comments", "{ // c\n \"x\": -0.5, /* d */ }", nullptr, {{"x", -0.5f}}},
        {"nearest float",
         R"({"big": 16777217, "hex": 0x10, "neg": -inf, "pos": inf})",
         nullptr,
         {{"big", 16777216.0f}, {"hex", 16.0f}, {"neg", -inf}, {"pos", inf}}},
        {"case-sensitive keys", R"({"mesh": 1, "Mesh": 2})", nullptr, {{"Mesh", 2.0f}, {"mesh", 1.0f}}},
        {"list", R"({"x": [1, 2]})", "1:7: data did not match any variant of untagged enum PropValue", {}},
        {"char", R"({"x": 'c'})", "1:7: data did not match any variant of untagged enum PropValue", {}},
        {"none", R"({"x": None})", "1:7: data did not match any variant of untagged enum PropValue", {}},
        {"unit", R"({"x": ()})", "1:7: data did not match any variant of untagged enum PropValue", {}},
        {"some", R"({"x": Some(1)})", "1:7: data did not match any variant of untagged enum PropValue", {}},
        {"map", R"({"x": {"y": 1}})", "1:7: data did not match any variant of untagged enum PropValue", {}},
        {"record",
         "{\"x\":\n  Point(x: 1)}",
         "2:3: data did not match any variant of untagged enum PropValue",
         {}},
        {"bare word",
         R"({"x": Nearest})",
         "1:7: data did not match any variant of untagged enum PropValue",
         {}},
        {"bare key", R"({dust: 0.5})", "1:2: expected a quoted text, found 'dust'", {}},
        {"number key", R"({1: 0.5})", "1:2: expected a quoted text, found '1'", {}},
        {"no colon", R"({"x" 1})", "1:6: expected ':', found '1'", {}},
        {"no comma", R"({"x": 1 "y": 2})", "1:9: expected ',' or '}', found '\"'", {}},
        {"not a map", R"(["x", 1])", "1:1: expected '{', found '['", {}},
        {"unclosed", R"({"x": 1,)", "1:9: expected a quoted text, found the end of the text", {}},
    };
    run_cases<FieldValues>(cases);
}

TEST(FieldValues, ReadsNaN) {
    const Result<FieldValues> got = read_whole<FieldValues>(R"({"x": NaN})");
    ASSERT_TRUE(got.ok()) << got.error();
    ASSERT_TRUE(got.value().at("x").is_number());
    EXPECT_TRUE(std::isnan(got.value().at("x").as_number()));
}

TEST(ParamValues, ReadsNamedNumbersOnly) {
    const ReadCase<ParamValues> cases[] = {
        {"empty", "{ }", nullptr, {}},
        {"numbers",
         R"({"dust": 0.5, "rocks": 12, "dust": 0.25,})",
         nullptr,
         {{"dust", 0.25f}, {"rocks", 12.0f}}},
        {"flag", R"({"dust": true})", "1:10: expected a number, found 'true'", {}},
        {"text", R"({"dust": "0.5"})", "1:10: expected a number, found '\"'", {}},
        {"list", R"({"dust": [0.5]})", "1:10: expected a number, found '['", {}},
        {"bare key", R"({dust: 0.5})", "1:2: expected a quoted text, found 'dust'", {}},
    };
    run_cases<ParamValues>(cases);
}

TEST(ModuleFields, ReadsModulesAndReplacesARepeatedOneWhole) {
    const ReadCase<ModuleFields> cases[] = {
        {"empty", "{}", nullptr, {}},
        {"two modules",
         R"({"Mesh": {"variant": 2}, "Light": {}})",
         nullptr,
         {{"Light", {}}, {"Mesh", {{"variant", 2.0f}}}}},
        {"later module replaces", R"({"A": {"x": 1}, "A": {"y": 2}})", nullptr, {{"A", {{"y", 2.0f}}}}},
        {"value is not a map", R"({"A": 1})", "1:7: expected '{', found '1'", {}},
        {"inner value fits no variant",
         R"({"A": {"x": None}})",
         "1:13: data did not match any variant of untagged enum PropValue",
         {}},
        {"bare key", R"({A: {}})", "1:2: expected a quoted text, found 'A'", {}},
    };
    run_cases<ModuleFields>(cases);
}

TEST(ModuleFields, BracesCountAgainstTheNestingLimit) {
    // A field value nested past the limit inside a module's fields.
    std::string deep = R"({"A": {"x": )";
    for (int i = 0; i < 200; ++i) deep += "[";
    for (int i = 0; i < 200; ++i) deep += "]";
    deep += "}}";
    const Result<ModuleFields> got = read_whole<ModuleFields>(deep);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), "1:139: nesting deeper than 128 levels");
}

}  // namespace
}  // namespace korvale
