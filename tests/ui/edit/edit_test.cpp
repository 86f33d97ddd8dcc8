/*
 * Checks the editing of text fields: word jumps, replacing a range, typing under a filter and a
 * length limit, and the keys for moving, selecting, deleting and copying. Edits are handed to
 * edit::apply as a list and worked through in order on a caret and anchor, the text and a list of
 * copies. Positions count characters, not bytes. The last test covers upper case and the splitting
 * of joined names.
 */
#include <gtest/gtest.h>

#include "ui/edit/edit.h"

namespace korvale {
namespace {

TEST(Edit, WordJumps) {
    // Positions: "ab" is 0 to 1, the spaces 2 to 3, "cd" 4 to 5, the hyphen 6 and "ef" 7 to 8. A
    // jump left stops at a word's start, a jump right passes the spaces too. The last argument,
    // when true, ignores words and goes to the end of the text.
    const std::u32string t = U"ab  cd-ef";
    EXPECT_EQ(edit::word_left(t, 4, false), 0u);
    EXPECT_EQ(edit::word_left(t, 6, false), 4u);
    EXPECT_EQ(edit::word_left(t, 4, true), 0u);
    EXPECT_EQ(edit::word_right(0, t.size(), t, false), 4u);
    EXPECT_EQ(edit::word_right(7, t.size(), t, false), t.size());
    EXPECT_EQ(edit::word_right(0, t.size(), t, true), t.size());
    EXPECT_TRUE(edit::is_word_char(U'é'));
    EXPECT_TRUE(edit::is_word_char(U'٣'));  // an Arabic-Indic digit
    EXPECT_FALSE(edit::is_word_char(U'-'));
    EXPECT_FALSE(edit::is_word_char(U'\u00A9'));
}

TEST(Edit, ReplaceCountsCharactersNotBytes) {
    EditState s;
    std::string text = "aéb";
    // "é" takes two bytes but is one character, so the range 1 to 2 covers it whole. The caret
    // lands after the insert, at 1 + 2 = 3.
    edit::replace_chars(s, text, 1, 2, "xy");
    EXPECT_EQ(text, "axyb");
    EXPECT_EQ(s.caret, 3u);
    EXPECT_EQ(s.anchor, 3u);
}

std::vector<TextEdit> typed(std::initializer_list<TextEdit> list) { return list; }
TextEdit key(EditKey k, bool shift = false, bool ctrl = false) { return TextEditKey{shift, ctrl, k}; }

TEST(Edit, TypingFiltersAndKeepsToTheRoom) {
    struct Case {
        const char* name;
        TextAllowed allowed;
        std::uint32_t max_length;
        const char* before;
        std::size_t anchor, caret;
        const char* insert;
        const char* after;
    };
    // The selection makes room first: in "room of two" removing "bc" leaves 3 of 5 characters, so
    // "xy" fits and "z" is dropped. The bytes c2 85 are one control character, U+0085.
    const Case cases[] = {
        {"name field", TextAllowed::Name, 64, "", 0, 0, "ab-c d_é!", "ab-c d_"},
        {"digits", TextAllowed::Digits, 64, "", 0, 0, "ab-c d_é!", ""},
        {"room of two", TextAllowed::Any, 5, "abcde", 1, 3, "xyz", "axyde"},
        {"max 0 takes one", TextAllowed::Any, 0, "", 0, 0, "xyz", "x"},
        {"paste with controls", TextAllowed::Name, 64, "", 0, 0, "a\nb\x1b", "ab"},
        {"any refuses controls", TextAllowed::Any, 64, "", 0, 0, "a\tb\xc2\x85", "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextInputProps props;
        props.allowed = c.allowed;
        props.max_length = c.max_length;
        std::string text = c.before;
        EditState s;
        s.anchor = c.anchor;
        s.caret = c.caret;
        std::vector<std::string> copies;
        const std::vector<TextEdit> in = {TextInsert{c.insert}};
        edit::apply(s, text, props, in, copies);
        EXPECT_EQ(text, c.after);
    }
}

TEST(Edit, KeysMoveSelectDeleteAndCopy) {
    TextInputProps props;
    std::string text = "abcde";
    EditState s = EditState::for_text({0}, text);
    // Drops any selection, so that the two shifted steps left from the end select exactly 3 to 5.
    s.anchor = s.caret;
    std::vector<std::string> copies;
    auto in = typed({key(EditKey::left, true), key(EditKey::left, true)});
    edit::apply(s, text, props, in, copies);
    EXPECT_EQ(s.selection_start(), 3u);
    EXPECT_EQ(s.selection_end(), 5u);
    in = typed({key(EditKey::copy), key(EditKey::backspace)});
    // The result tells whether the text changed: true after the backspace here, false below where
    // a hidden field refuses both copy and cut.
    EXPECT_TRUE(edit::apply(s, text, props, in, copies));
    EXPECT_EQ(text, "abc");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0], "de");

    props.hidden = true;
    text = "secret";
    s = EditState::for_text({0}, text);
    copies.clear();
    in = typed({key(EditKey::copy), key(EditKey::cut)});
    EXPECT_FALSE(edit::apply(s, text, props, in, copies));
    EXPECT_EQ(text, "secret");
    EXPECT_TRUE(copies.empty());
    in = typed({key(EditKey::end), key(EditKey::backspace, false, true)});
    edit::apply(s, text, props, in, copies);
    EXPECT_EQ(text, "");  // a word jump in a hidden field goes to the start
}

TEST(Edit, UnicodeNames) {
    // Upper case can be longer than its source, as one "ß" becomes two letters.
    EXPECT_EQ(edit::upper("straße"), "STRASSE");
    EXPECT_EQ(edit::split_class_name("PumpJack"), "Pump Jack");
    EXPECT_EQ(edit::split_class_name("Truck2Trailer"), "Truck2 Trailer");
    EXPECT_EQ(edit::upper(edit::split_class_name("AmmoBox")), "AMMO BOX");
    // A space goes in only before a capital that follows a small letter or a digit, and this name
    // has none.
    EXPECT_EQ(edit::split_class_name("ABCdef"), "ABCdef");
}

}  // namespace
}  // namespace korvale
