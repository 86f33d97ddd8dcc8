/*
 * Pins down how a property value turns into a flag and how a field map orders and finds its keys.
 */
#include "assets/prop_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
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
    // A number is true unless it equals zero, so -0.0 is false and NaN, which equals nothing, is
    // true. Text is false whatever it says.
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
    // In sorted order the first bytes are 0x4D, 0x5F, 0x6D and 0xC3. The last stays last only if
    // bytes compare as unsigned; as a signed char it would be negative and come first.
    FieldValues fields{{"mesh", 1.0f}, {"Mesh", "box"}, {"_x", true}, {"\xc3\xa9", 2.0f}};
    std::vector<std::string> keys;
    for (const auto& [key, value] : fields) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"Mesh", "_x", "mesh", "\xc3\xa9"}));
    ASSERT_NE(fields.find_value("Mesh"), nullptr);
    EXPECT_EQ(*fields.find_value("Mesh"), PropValue("box"));
    EXPECT_EQ(fields.find_value("MESH"), nullptr);
}

}  // namespace
}  // namespace korvale
