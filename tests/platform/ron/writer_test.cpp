#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "platform/ron/ron.h"

namespace korvale::ron {
namespace {

Value settings(float volume) {
    Value v = Value::record("Settings");
    v.set("volume", Value::number(volume));
    return v;
}

Value rebinds(std::initializer_list<std::pair<const char*, const char*>> entries) {
    Value map = Value::map();
    for (const auto& [k, v] : entries) map.insert(Value::string(k), Value::string(v));
    Value outer = Value::tuple("Rebinds");
    outer.push(std::move(map));
    return outer;
}

TEST(RonWriter, ReadableLayout) {
    struct Case {
        const char* name;
        Value value;
        const char* want;
    };
    Value nested = Value::record("Outer");
    nested.set("list", Value::list().push(Value::integer(1)).push(Value::string("a")));
    nested.set("empty_list", Value::list());
    nested.set("pair", Value::tuple().push(Value::number(4.0f)).push(Value::number(2.5f)));
    nested.set("map", Value::map().insert(Value::string("k"), Value::map()));
    nested.set("inner", Value::record("Inner").set("on", Value::boolean(true)));
    nested.set("opt", Value::some(Value::integer(-3)));
    nested.set("none", Value::none());
    nested.set("word", Value::word("Nearest"));
    nested.set("ch", Value::character('\''));
    nested.set("unit", Value::unit());

    const Case cases[] = {
        {"settings", settings(0.8f), "(\r\n    volume: 0.8,\r\n)"},
        {"rebinds", rebinds({{"fire", "K"}, {"throttle", "W, Up"}}),
         "({\r\n    \"fire\": \"K\",\r\n    \"throttle\": \"W, Up\",\r\n})"},
        {"empty rebinds", rebinds({}), "({})"},
        {"empty record", Value::record("X"), "()"},
        {"nested", std::move(nested),
         "(\r\n"
         "    list: [\r\n"
         "        1,\r\n"
         "        \"a\",\r\n"
         "    ],\r\n"
         "    empty_list: [],\r\n"
         "    pair: (4.0, 2.5),\r\n"
         "    map: {\r\n"
         "        \"k\": {},\r\n"
         "    },\r\n"
         "    inner: (\r\n"
         "        on: true,\r\n"
         "    ),\r\n"
         "    opt: Some(-3),\r\n"
         "    none: None,\r\n"
         "    word: Nearest,\r\n"
         "    ch: '\\'',\r\n"
         "    unit: (),\r\n"
         ")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(write_readable(c.value), c.want);
    }
}

TEST(RonWriter, FloatsInShortestForm) {
    struct Case {
        float value;
        const char* want;
    };
    const Case cases[] = {
        {0.8f, "0.8"},
        {1.0f, "1.0"},
        {0.25f, "0.25"},
        {0.1f, "0.1"},
        {1.5f, "1.5"},
        {-2.0f, "-2.0"},
        {-0.0f, "-0.0"},
        {16777216.0f, "16777216.0"},
        {1e20f, "100000000000000000000.0"},
        {1e-7f, "0.0000001"},
        {3.4028235e38f, "340282350000000000000000000000000000000.0"},
        {std::numeric_limits<float>::infinity(), "inf"},
        {-std::numeric_limits<float>::infinity(), "-inf"},
        {std::numeric_limits<float>::quiet_NaN(), "NaN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(format_f32(c.value), c.want);
        // What is written reads back as the same float.
        const std::string written = format_f32(c.value);
        Reader r(written);
        Result<float> back = r.read_f32();
        ASSERT_TRUE(back.ok()) << back.error();
        if (std::isnan(c.value)) {
            EXPECT_TRUE(std::isnan(*back));
        } else {
            EXPECT_EQ(*back, c.value);
            EXPECT_EQ(std::signbit(*back), std::signbit(c.value));
        }
    }
}

TEST(RonWriter, QuotedTextEscapes) {
    struct Case {
        std::string text;
        const char* want;
    };
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"tab\tcr\rlf\n", R"("tab\tcr\rlf\n")"},
        {std::string("nul\0end", 7), R"("nul\0end")"},
        {"it's", R"("it\'s")"},
        {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
        {"\xc2\x85 \xe2\x80\x8b", R"("\u{85} \u{200b}")"},
        {"\xc3\xa9t\xc3\xa9 \xe2\x98\xba", "\"\xc3\xa9t\xc3\xa9 \xe2\x98\xba\""},
        {"bad\xff", R"("bad\u{fffd}")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        std::string out;
        append_quoted(out, c.text);
        EXPECT_EQ(out, c.want);
        // Every escape the writer uses is one the reader takes.
        if (c.text.find('\xff') == std::string::npos) {
            Reader r(out);
            Result<std::string> back = r.read_string();
            ASSERT_TRUE(back.ok()) << back.error();
            EXPECT_EQ(*back, c.text);
        }
    }
}

TEST(RonWriter, WrittenTextReadsBack) {
    Value v = Value::record();
    v.set("name", Value::string("x \"y\"\n"));
    v.set("n", Value::integer(-12));
    v.set("list", Value::list().push(Value::tuple().push(Value::integer(1)).push(Value::integer(2))));
    v.set("map",
          Value::map().insert(Value::string("a"), Value::list()).insert(Value::string("b"), Value::unit()));
    v.set("opt", Value::some(Value::word("Auto")));
    Result<Value> back = read_value_document(write_readable(v));
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, v);
}

}  // namespace
}  // namespace korvale::ron
