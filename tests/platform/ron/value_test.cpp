// The generic value: every kind kept and compared, texts in place and in their own allocation, deep
// copies, moves that leave unit, builders that grow, and assignment from a value's own element.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ron/ron.h"

namespace korvale::ron {
namespace {

using K = Value::Kind;

TEST(RonValue, EveryKindKeepsWhatItHolds) {
    struct Case {
        const char* name;
        Value value;
        K kind;
        std::string text;
        double number;
    };
    const std::string long_text(200, 'x');
    const Case cases[] = {
        {"unit", Value::unit(), K::unit, "", 0},
        {"flag", Value::boolean(true), K::boolean, "", 0},
        {"integer", Value::integer(-5), K::integer, "", -5},
        {"large unsigned", Value::unsigned_integer(18446744073709551615u), K::unsigned_integer, "",
         18446744073709551615.0},
        {"small unsigned is an integer", Value::unsigned_integer(7), K::integer, "", 7},
        {"float", Value::number(0.25f), K::float32, "", 0.25},
        {"double", Value::number64(0.1, 0.1f), K::float64, "", 0.1},
        {"character", Value::character(U'\u00e9'), K::character, "", 0},
        {"empty text", Value::string(""), K::string, "", 0},
        {"fourteen bytes in place", Value::string("abcdefghijklmn"), K::string, "abcdefghijklmn", 0},
        {"fifteen bytes apart", Value::string("abcdefghijklmno"), K::string, "abcdefghijklmno", 0},
        {"a long text", Value::string(long_text), K::string, long_text, 0},
        {"word", Value::word("Nearest"), K::word, "Nearest", 0},
        {"long word", Value::word("A_rather_long_variant_name"), K::word, "A_rather_long_variant_name", 0},
        {"named tuple", Value::tuple("Point"), K::tuple, "Point", 0},
        {"named record", Value::record("Settings_of_the_game"), K::record, "Settings_of_the_game", 0},
        {"empty list", Value::list(), K::list, "", 0},
        {"empty map", Value::map(), K::map, "", 0},
        {"none", Value::none(), K::none, "", 0},
        {"some", Value::some(Value::integer(3)), K::some, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.kind(), c.kind);
        EXPECT_EQ(c.value.text(), c.text);
        if (c.value.is_number()) {
            EXPECT_EQ(c.value.as_f64(), c.number);
        }
        // A copy is equal and independent of the original; a move leaves unit behind.
        Value copy = c.value;
        EXPECT_EQ(copy, c.value);
        Value moved = std::move(copy);
        EXPECT_EQ(moved, c.value);
        EXPECT_EQ(copy.kind(), K::unit);  // NOLINT: the moved-from state is part of the contract
        Value assigned = Value::string("something else, long enough to be apart");
        assigned = moved;
        EXPECT_EQ(assigned, c.value);
    }
    EXPECT_EQ(cases[1].value.as_bool(), true);
    EXPECT_EQ(cases[6].value.as_f32(), 0.1f);
    EXPECT_EQ(cases[7].value.as_char(), U'\u00e9');
    ASSERT_EQ(cases[19].value.items().size(), 1u);
    EXPECT_EQ(cases[19].value.items()[0], Value::integer(3));
    EXPECT_NE(Value::string("abc"), Value::word("abc"));
    EXPECT_NE(Value::tuple("A"), Value::tuple("B"));
    EXPECT_NE(Value::integer(1), Value::number64(1.0));
}

TEST(RonValue, BuildersGrowAndCopiesAreDeep) {
    Value list = Value::list();
    Value record = Value::record("Big");
    Value map = Value::map();
    for (int i = 0; i < 100; ++i) {
        list.push(Value::string("item number " + std::to_string(i) + " of the list"));
        record.set("field_" + std::to_string(i % 10), Value::integer(i));
        map.insert(Value::integer(i), Value::some(Value::word("W")));
    }
    ASSERT_EQ(list.items().size(), 100u);
    EXPECT_EQ(list.items()[57].text(), "item number 57 of the list");
    ASSERT_EQ(record.entries().size(), 100u);
    EXPECT_EQ(record.name(), "Big");
    // A key given twice: the later one is found.
    ASSERT_NE(record.find("field_3"), nullptr);
    EXPECT_EQ(*record.find("field_3"), Value::integer(93));
    EXPECT_EQ(record.find("field_10"), nullptr);
    EXPECT_EQ(map.entries()[99].key, Value::integer(99));

    Value tree = Value::record();
    tree.set("list", list);
    tree.set("map", map);
    Value copy = tree;
    ASSERT_EQ(copy, tree);
    // Changing the copy leaves the original as it was.
    copy.entries()[0].value.push(Value::unit());
    EXPECT_EQ(tree.find("list")->items().size(), 100u);
    EXPECT_EQ(copy.find("list")->items().size(), 101u);
    EXPECT_NE(copy, tree);
}

TEST(RonValue, AssigningAnElementToItsOwnerKeepsTheElement) {
    Result<Value> read = read_value_document(R"([("a long text that is kept apart", [1, 2]), 2])");
    ASSERT_TRUE(read.ok()) << read.error();
    Value moved = *read;
    moved = std::move(moved.items()[0]);
    ASSERT_EQ(moved.kind(), K::tuple);
    EXPECT_EQ(moved.items()[0].text(), "a long text that is kept apart");

    Value copied = *read;
    copied = copied.items()[0].items()[1];
    EXPECT_EQ(copied, read->items()[0].items()[1]);
}

TEST(RonValue, ReadTreesMatchBuiltOnes) {
    Result<Value> read = read_value_document(
        "Map(name: \"Dunes of the long afternoon\", tags: [\"a\", r\"b\\n\", \"c\\td\"], "
        "at: Point(1, -2), none: None, some: Some(Word), empty: (), m: {1: 'x'}, named_empty: Name())");
    ASSERT_TRUE(read.ok()) << read.error();
    Value built = Value::record("Map");
    built.set("name", Value::string("Dunes of the long afternoon"));
    Value tags = Value::list();
    tags.push(Value::string("a"));
    tags.push(Value::string("b\\n"));
    tags.push(Value::string("c\td"));
    built.set("tags", tags);
    Value at = Value::tuple("Point");
    at.push(Value::integer(1));
    at.push(Value::integer(-2));
    built.set("at", at);
    built.set("none", Value::none());
    built.set("some", Value::some(Value::word("Word")));
    built.set("empty", Value::unit());
    Value m = Value::map();
    m.insert(Value::integer(1), Value::character('x'));
    built.set("m", m);
    built.set("named_empty", Value::tuple("Name"));
    EXPECT_EQ(*read, built);
    EXPECT_EQ(write_readable(*read), write_readable(built));
}

}  // namespace
}  // namespace korvale::ron
