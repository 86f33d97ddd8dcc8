/*
 * Checks how interface text and conditions get their values: comparisons, number lookup and
 * templates with placeholders in braces. Conditions look names up through a UiValues, which joins
 * an element's own numbers with bound and shared ones, while templates take a lookup function.
 * Text templates are filled first and numeric ones second, so the first pass doubles the braces of
 * what it inserts and the second turns each pair back into one.
 */
#include <gtest/gtest.h>

#include "ui/bind/bind.h"

namespace korvale {
namespace {

TEST(Bind, ConditionsReadOperatorsInTheirOrder) {
    NamedValues own;
    Values bound;
    SharedValues shared;
    bound.set_number("a", 1);
    bound.set_number("b", 2);
    shared.set_number("wind", 3);
    struct Case {
        const char* condition;
        float speed, dead, x_eq;
        bool holds;
    };
    // A name found nowhere counts as 0 and so doesn't hold, spaces around either side are ignored,
    // and a number may have a sign and an exponent.
    const Case cases[] = {
        {"speed >= 10", 10, 0, 0, true},
        {"speed >= 10", 9.99f, 0, 0, false},
        {"a>b", 0, 0, 0, false},
        {"!dead", 0, 1, 0, false},
        {"!dead", 0, 0, 0, true},
        {"1", 0, 0, 0, true},
        {"0", 0, 0, 0, false},
        {"nowhere", 0, 0, 0, false},
        {"wind == 3", 0, 0, 0, true},
        {"x=>3", 0, 0, 0, false},  // ">" at its first occurrence: "x=" > 3
        {"x=>3", 0, 0, 4, true},
        {" -2.5e0 < a ", 0, 0, 0, true},
        {"nan != nan", 0, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.condition);
        own.set("speed", c.speed);
        own.set("dead", c.dead);
        // "x=>3" is split at ">", which leaves "x=" as the name on the left. Giving that odd name
        // a value proves the split: 0 > 3 fails and 4 > 3 holds.
        own.set("x=", c.x_eq);
        const UiValues v{&own, false, &bound, &shared};
        EXPECT_EQ(bind::condition_holds(c.condition, v), c.holds);
    }
}

TEST(Bind, NumberLookupOrderDependsOnOpeningValues) {
    NamedValues own;
    own.set("distance", 5);
    Values bound;
    bound.set_number("distance", 9);
    // The second member decides which source wins when both know the name: true takes the
    // element's own 5, false the bound 9.
    EXPECT_EQ((UiValues{&own, true, &bound, nullptr}.number("distance")), 5.0f);
    EXPECT_EQ((UiValues{&own, false, &bound, nullptr}.number("distance")), 9.0f);
    EXPECT_EQ((UiValues{&own, false, &bound, nullptr}.number("missing")), 0.0f);
}

TEST(Bind, NumericTemplates) {
    const bind::NumberLookup number = [](std::string_view name) -> float {
        if (name == "speed") return 12.34f;
        // Rounded to two decimals this would be -0.00; the case below expects the sign to be gone.
        if (name == "x") return -0.001f;
        if (name == "big") return 1.0f / 3.0f;
        return 0.0f;
    };
    struct Case {
        const char* text;
        const char* shown;
    };
    // The number after the colon is the count of decimals, none by default. A count that can't be
    // read, as in "{speed: x}", also gives none, while one too big for an integer is capped like
    // the others. Lone braces stay as they are.
    const Case cases[] = {
        {"{speed:1} KM/H", "12.3 KM/H"},
        {"{speed}", "12"},
        {"{x:2}", "0.00"},
        {"{{", "{"},
        {"}}{{x}}", "}{x}"},
        {"{missing}", "0"},
        {"lone } and { open", "lone } and { open"},
        {"{big:12}", "0.333333343"},        // more than 9 decimals counts as 9
        {"{big:65535}", "0.333333343"},
        {"{big:99999999999999999999}", "0.333333343"},
        {"{speed: x}", "12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(bind::format_template(c.text, number), c.shown);
    }
}

TEST(Bind, TextTemplatesDoubleTheBracesOfWhatTheyInsert) {
    const bind::TextLookup lookup = [](std::string_view inside) -> std::optional<std::string> {
        if (inside == "name") return std::string("a{b}");
        if (inside == "player") return std::string("{money}");
        // No value leaves the placeholder in the text as it stood, so a later pass can still fill
        // it.
        return std::nullopt;
    };
    EXPECT_EQ(bind::fill_text_template("{ name }!", lookup), "a{{b}}!");
    EXPECT_EQ(bind::fill_text_template("{{name}", lookup), "{{name}");
    EXPECT_EQ(bind::fill_text_template("{missing} {", lookup), "{missing} {");
    // A name that looks like a placeholder shows literally after the numeric pass.
    const std::string filled = bind::fill_text_template("{player}", lookup);
    // The first pass yields "{{money}}", which the second shows as "{money}". Without the
    // doubling, the lookup would put 7 in its place.
    EXPECT_EQ(bind::format_template(filled, [](std::string_view) { return 7.0f; }), "{money}");
    EXPECT_EQ(bind::escape_braces("{x:65535}"), "{{x:65535}}");
    EXPECT_TRUE(bind::has_braces("a}"));
    EXPECT_FALSE(bind::has_braces("ab"));
}

}  // namespace
}  // namespace korvale
