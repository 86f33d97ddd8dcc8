// The text as a whole and the head: a byte-order mark, UTF-8 checked with a place, the extension names,
// and error texts that quote long tokens cut to 40 characters.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ron/ron.h"

namespace korvale::ron {
namespace {

// Tables of texts are read into a record and the outcome is compared with an exact string. An
// empty Status becomes "ok" here and an error becomes its message, so successes and failures share
// one column of expectations. Most cases go through read_sound, whose field table hands the levels
// to read_levels; the last ones use callables that read a variant's name and then its data. The
// table loops use non-fatal checks under SCOPED_TRACE, so one failing case is named and the rest
// still run.
std::string show(const Status& s) {
    return s ? s->text : "ok";
}

// A record with a number, an enumeration and a newtype record inside, read the way content readers do.
enum class Filter : std::uint8_t { Nearest, Bilinear };
constexpr std::string_view filter_variants[] = {"Nearest", "Bilinear"};
// Error texts name the enumeration by this first string, not by the C++ type, and list the
// variants in array order.
constexpr EnumNames filter_names{"TextureFilter", filter_variants};

struct Sound {
    float volume = 0.0f;
    std::uint8_t voices = 0;
    Filter filter = Filter::Nearest;
    std::string label;
    std::vector<float> levels;
};

// The newtype wraps the list, so the usual forms are Levels([1, 2]) and ([1, 2]), while
// unwrap_newtypes leaves the bare [1, 2]. Numbers are appended to whatever levels already holds,
// and the first bad one ends the read with its error, keeping those before it.
Status read_levels(Reader& r, std::vector<float>& levels) {
    return r.read_newtype("Levels", [&](Reader& rr) {
        return rr.read_list([&](Reader& item) -> Status {
            Result<float> f = item.read_f32();
            if (!f) return f.take_error();
            levels.push_back(*f);
            return {};
        });
    });
}

Status read_sound(std::string_view text, Sound& s) {
    // No field is marked required, so a text may give just one of them and the others keep the
    // defaults of s.
    const Field fields[] = {
        {"volume", slot(s.volume)},
        {"voices", slot(s.voices)},
        {"filter", slot(s.filter, filter_names)},
        {"label", slot(s.label)},
        {"levels", custom<&read_levels>(s.levels)},
    };
    return read_document(text, "Sound", fields);
}

TEST(RonText, ByteOrderMarkAndUtf8) {
    struct Case {
        const char* name;
        std::string text;
        std::string want;
    };
    // Columns count characters, not bytes. In "after wide characters" the second line has ten
    // characters up to the quote, then a two-byte and a three-byte character, so the bad byte is
    // at column 13 although it is the 16th byte. A sequence cut short is placed at its first byte:
    // the 14 characters of "(volume: 1) //" put it at 15.
    const Case cases[] = {
        {"a mark before the text", "\xef\xbb\xbf(volume: 0.5)", "ok"},
        {"a mark before the head", "\xef\xbb\xbf#![enable(implicit_some)]\n(volume: 0.5)", "ok"},
        {"places count from after the mark", "\xef\xbb\xbf(volume: x)", "1:10: expected a number, found 'x'"},
        {"only one mark", "\xef\xbb\xbf\xef\xbb\xbf(volume: 1)", "1:1: expected '(', found '\xef\xbb\xbf'"},
        {"a mark later is no blank", "(volume: 1,\xef\xbb\xbf)",
         "1:12: expected a field name, found '\xef\xbb\xbf'"},
        {"a bad byte in a text", "(label: \"\xff\")", "1:10: it is not valid UTF-8 text"},
        {"after wide characters", "(\n  label: \"\xc3\xa9\xe2\x82\xac\xc3\")",
         "2:13: it is not valid UTF-8 text"},
        {"past eight plain bytes", "(label: \"abcdefghijklmnop\x80\")", "1:26: it is not valid UTF-8 text"},
        {"in a comment", "// \xfe\n(volume: 1)", "1:4: it is not valid UTF-8 text"},
        {"an overlong form", "(label: \"\xc0\x80\")", "1:10: it is not valid UTF-8 text"},
        {"a surrogate", "(label: \"\xed\xa0\x80\")", "1:10: it is not valid UTF-8 text"},
        {"cut at the end", "(volume: 1) //\xe2\x82", "1:15: it is not valid UTF-8 text"},
        {"after the mark", "\xef\xbb\xbf\xff", "1:1: it is not valid UTF-8 text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sound s;
        EXPECT_EQ(show(read_sound(c.text, s)), c.want);
    }

    // A generic read skips the mark too, and the writer never puts one back.
    Result<Value> v = read_value_document("\xef\xbb\xbf(volume: 0.5)");
    // This check is fatal because the next line dereferences v.
    ASSERT_TRUE(v.ok()) << v.error();
    EXPECT_EQ(write_readable(*v), "(\r\n    volume: 0.5,\r\n)");
}

TEST(RonText, LongTokensAreCutInErrors) {
    const std::string digits(100, '7');
    const std::string forty = digits.substr(0, 40);
    const std::string name(60, 'w');
    struct Case {
        const char* name;
        std::string text;
        std::string want;
    };
    // The limit of 40 covers the token as written, with its sign or prefix: a minus leaves room
    // for 39 digits and 0x for 38. The dots are added only when something was cut, so exactly 40
    // digits appear whole. The place is still the token's start, column 10 after the nine
    // characters of "(voices: ".
    const Case cases[] = {
        {"out of range", "(voices: " + digits + ")", "1:10: " + forty + "... is out of range for u8"},
        {"out of range, signed", "(voices: -" + digits + ")",
         "1:10: -" + forty.substr(0, 39) + "... is out of range for u8"},
        {"not an integer", "(voices: " + digits + ".5)",
         "1:10: expected an integer for u8, found " + forty + "..."},
        {"invalid number", "(volume: " + digits + "x)", "1:10: invalid number '" + forty + "...'"},
        {"invalid hexadecimal", "(volume: 0x" + digits + "g)",
         "1:10: invalid number '0x" + forty.substr(0, 38) + "...'"},
        {"forty exactly is whole", "(voices: " + forty + ")", "1:10: " + forty + " is out of range for u8"},
        {"unknown variant", "(filter: " + name + ")",
         "1:10: unknown variant '" + name.substr(0, 40) +
             "...' of TextureFilter, expected one of Nearest, Bilinear"},
        {"a name after the value", "(volume: 1) " + name,
         "1:13: expected the end of the text, found '" + name.substr(0, 40) + "...'"},
        {"another record name", name + "(volume: 1)",
         "1:1: expected 'Sound' or '(', found '" + name.substr(0, 40) + "...'"},
        {"unknown extension", "#![enable(" + name + ")]\n()",
         "1:11: unknown extension '" + name.substr(0, 40) + "...'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sound s;
        EXPECT_EQ(show(read_sound(c.text, s)), c.want);
    }

    // A duplicate field of a table that knows the long name.
    float a = 0;
    const Field fields[] = {{name, slot(a)}};
    // The error points at the second name: one parenthesis, 60 letters and the five characters of
    // ": 1, " come before it, so it starts at column 67, which is name.size() + 7.
    EXPECT_EQ(show(read_document("(" + name + ": 1, " + name + ": 2)", "", fields)),
              "1:" + std::to_string(name.size() + 7) + ": duplicate field '" + name.substr(0, 40) + "...'");
}

TEST(RonExtensions, StandardNamesAndTheirMeanings) {
    struct Case {
        const char* text;
        const char* want;
        std::vector<float> levels;
    };
    const Case cases[] = {
        // unwrap_newtypes: a named newtype is its inner value alone.
        {"(levels: Levels([1, 2]))", "ok", {1, 2}},
        {"(levels: ([3]))", "ok", {3}},
        {"(levels: [1])", "1:10: expected '(', found '['", {}},
        {"#![enable(unwrap_newtypes)]\n(levels: [1, 2])", "ok", {1, 2}},
        {"#![enable(unwrap_newtypes)]\n(levels: Levels([1]))", "2:10: expected '[', found 'Levels'", {}},
        // explicit_struct_names: records and newtype records must carry the name their reader gives.
        {"#![enable(explicit_struct_names)]\nSound(levels: Levels([4]))", "ok", {4}},
        {"#![enable(explicit_struct_names)]\n(volume: 1)",
         "2:1: expected the record name 'Sound', found '('",
         {}},
        {"#![enable(explicit_struct_names)]\nSound(levels: ([4]))",
         "2:15: expected the record name 'Levels', found '('",
         {}},
        {"#![enable(explicit_struct_names, unwrap_newtypes)]\nSound(levels: [5])", "ok", {5}},
        // The four names are known together; any other is still an error.
        {"#![enable(unwrap_newtypes, implicit_some, unwrap_variant_newtypes, explicit_struct_names)]\n"
         "Sound(levels: [6])",
         "ok",
         {6}},
        {"#![enable(unwrap_newtypes, explicit_names)]\n()", "1:28: unknown extension 'explicit_names'", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Each case needs a new Sound, since read_levels appends and numbers from an earlier case
        // would remain.
        Sound s;
        EXPECT_EQ(show(read_sound(c.text, s)), c.want);
        // Levels are compared only after a success, because a failed read may leave some behind.
        if (std::string_view(c.want) == "ok") {
            EXPECT_EQ(s.levels, c.levels);
        }
    }

    // A variant's data keeps its parentheses under unwrap_newtypes; under explicit_struct_names the
    // record inside a variant carries its name, unless the variant's record is unwrapped.
    const auto read_variant = [](std::string_view text, std::uint32_t& size) {
        // Any identifier is accepted as the variant's name; the cases are about what follows it.
        // read_variant_record takes the nested form Text(TextProps(size: 2)) and, under
        // unwrap_variant_newtypes, the flat Text(size: 2), which has no place for the record name
        // even when explicit_struct_names is on.
        return read_document(text, [&](Reader& r) -> Status {
            Result<std::string_view> name = r.read_identifier();
            if (!name) return name.take_error();
            const Field fields[] = {{"size", slot(size)}};
            return r.read_variant_record("TextProps", fields);
        });
    };
    struct VariantCase {
        const char* text;
        const char* want;
    };
    const VariantCase variants[] = {
        {"#![enable(explicit_struct_names)]\nText(TextProps(size: 2))", "ok"},
        {"#![enable(explicit_struct_names)]\nText((size: 2))",
         "2:6: expected the record name 'TextProps', found '('"},
        {"#![enable(explicit_struct_names, unwrap_variant_newtypes)]\nText(size: 2)", "ok"},
    };
    for (const VariantCase& c : variants) {
        SCOPED_TRACE(c.text);
        std::uint32_t size = 0;
        EXPECT_EQ(show(read_variant(c.text, size)), c.want);
    }
    std::string program;
    const Status custom_editor =
        read_document("#![enable(unwrap_newtypes)]\nCustom(\"vim\")", [&](Reader& r) -> Status {
            if (!r.take_word("Custom")) return r.fail("no variant");
            // take_word has already consumed Custom, so this reads the parenthesised data after
            // it. The same extension let the levels above drop their parentheses, but here they
            // are still read, and the check on program shows that the string inside was reached.
            return r.read_newtype("", [&](Reader& rr) { return rr.read_string(program); });
        });
    EXPECT_EQ(show(custom_editor), "ok");
    EXPECT_EQ(program, "vim");
}

}  // namespace
}  // namespace korvale::ron
