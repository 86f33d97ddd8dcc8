// Screen files: the UiScreen and Element records, the kinds and their props.
#include "ui/screen.h"

#include <gtest/gtest.h>

#include <string>

namespace korvale {
namespace {

// A screen holding one element whose body is `element`; the file head is `head`.
Result<UiScreen> read_one(const std::string& element, const std::string& head = "") {
    // The head goes in front of everything because RON extension lines must stand at the start of
    // the file. An element of \"()\" gives UiScreen(elements: [()]).
    return ui::read_screen(head + "UiScreen(elements: [" + element + "])");
}

// Call this only after checking that the read succeeded. The reference points into the result, so
// the result has to outlive it, and at() throws if the screen has no element.
const Element& only(const Result<UiScreen>& s) {
    return s->elements.at(0);
}

// Fixes the value each left out key gets, first for a screen with nothing written and then for an
// element with nothing written. A changed default would alter existing screen files that rely on
// it.
TEST(ScreenFile, EmptyRecordsTakeTheDefaults) {
    const Result<UiScreen> s = ui::read_screen("UiScreen()");
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(s->layer, UiLayer::Menu);
    EXPECT_EQ(s->resolution, UiResolution::Project);
    EXPECT_EQ(s->order, 0);
    EXPECT_TRUE(s->takes_input);
    EXPECT_TRUE(s->closes_on_back);
    // One check for three flags: it fails as soon as any of them is true.
    EXPECT_FALSE(s->pauses_game || s->takes_mouse || s->hides_huds);
    EXPECT_TRUE(s->elements.empty());

    const Result<UiScreen> e = read_one("()");
    ASSERT_TRUE(e.ok()) << e.error();
    const Element& el = only(e);
    // An element that names no kind is a Panel, and the get below would throw for anything else.
    ASSERT_TRUE(std::holds_alternative<PanelProps>(el.kind));
    EXPECT_EQ(std::get<PanelProps>(el.kind), PanelProps{});
    EXPECT_EQ(el.size, (Pair{64, 16}));
    // Both anchors sit at 0.5, so an element without placement hangs on the centre of its parent.
    EXPECT_EQ(el.anchor_min, (Pair{0.5f, 0.5f}));
    EXPECT_EQ(el.anchor_max, (Pair{0.5f, 0.5f}));
    EXPECT_EQ(el.pivot, (Pair{0.5f, 0.5f}));
    EXPECT_EQ(el.color, (Color{1, 1, 1, 1}));
    EXPECT_EQ(el.opacity, 1.0f);
    EXPECT_TRUE(el.visible);
    EXPECT_EQ(el.blend, Blend::Normal);
    EXPECT_FALSE(el.turn_by.has_value());
}

// The type names are optional here: the outer record has none, and of the two top-level elements
// one is written as Element(...) and the other bare. The unknown key holds a nested list, which
// has to be skipped as a whole for the elements after it to be read.
TEST(ScreenFile, ScreenKeysAndNesting) {
    const Result<UiScreen> s = ui::read_screen(R"(
        (description: "d", resolution: Native, layer: Popup, order: -3, pauses_game: true,
         takes_input: false, script: "Login", focus_first: "Name", opens: ["A", "B"],
         on_open: "opened", unknown_key: [1, (2, 3)],
         elements: [
            Element(name: "a", children: [(name: "a0", children: [(name: "a00")]), (name: "a1")]),
            (name: "b"),
         ])
    )");
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(s->description, "d");
    EXPECT_EQ(s->resolution, UiResolution::Native);
    EXPECT_EQ(s->layer, UiLayer::Popup);
    EXPECT_EQ(s->order, -3);
    EXPECT_TRUE(s->pauses_game);
    EXPECT_FALSE(s->takes_input);
    EXPECT_EQ(s->opens, (std::vector<std::string>{"A", "B"}));
    // The size is asserted before the elements are indexed, since a short list would be read past
    // its end.
    ASSERT_EQ(s->elements.size(), 2u);
    const Element& a = s->elements[0];
    ASSERT_EQ(a.children.size(), 2u);
    EXPECT_EQ(a.children[0].name, "a0");
    EXPECT_EQ(a.children[0].children.at(0).name, "a00");
    EXPECT_EQ(a.children[1].name, "a1");
    EXPECT_EQ(s->elements[1].name, "b");

    // The clone must own its children. Renaming one in the copy would show up in the original if
    // they were shared.
    Element copy = a.deep_clone();
    copy.children[0].name = "changed";
    EXPECT_EQ(a.children[0].name, "a0");
}

// Each row is one element body with a check of its own. The head is used by the row that needs a
// RON extension.
TEST(ScreenFile, ElementFields) {
    struct Case {
        const char* name;
        const char* element;
        const char* head;
        // A plain function pointer, so the lambdas in the table cannot capture anything and see
        // only the element passed in.
        void (*check)(const Element&);
    };
    const Case cases[] = {
        {"turn_by with only value", "(turn_by: Some((value: \"speed\")))", "",
         [](const Element& e) {
             // A failed assert leaves this lambda only; the loop goes on with the next row.
             ASSERT_TRUE(e.turn_by.has_value());
             // Only value was written, so the four numbers are the defaults: 0, 1, -120 and 120.
             EXPECT_EQ(*e.turn_by, (TurnBy{"speed", 0, 1, -120, 120}));
         }},
        {"turn_by None", "(turn_by: None)", "", [](const Element& e) { EXPECT_FALSE(e.turn_by); }},
        {"turn_by bare with implicit_some", "(turn_by: TurnBy(value: \"v\", to: 90))",
         "#![enable(implicit_some)]\n",
         [](const Element& e) {
             // With implicit_some the value needs no Some(...) around it. The row before the last
             // one writes it out because it has no such extension.
             ASSERT_TRUE(e.turn_by.has_value());
             EXPECT_EQ(e.turn_by->to, 90.0f);
         }},
        {"size_mode Fit then Percent", "(size_mode: (Fit, Percent))", "",
         [](const Element& e) {
             // The first entry of the pair lands at index 0, so Fit and Percent must not change
             // places.
             EXPECT_EQ(e.size_mode[0], SizeMode::Fit);
             EXPECT_EQ(e.size_mode[1], SizeMode::Percent);
         }},
        {"unknown key skipped", "(colour: (1, 0, 0, 1), name: \"x\", blend: Additive)", "",
         [](const Element& e) {
             EXPECT_EQ(e.name, "x");
             // The key was spelt colour, which is not a known key. It is skipped without an error,
             // so the color stays white while the keys after it are still read.
             EXPECT_EQ(e.color, (Color{1, 1, 1, 1}));
             EXPECT_EQ(e.blend, Blend::Additive);
         }},
        {"values stay as written", "(size: (-5, 2.5), opacity: 3, anchor_min: (1, 1), anchor_max: (0, 0))",
         "",
         [](const Element& e) {
             // Reading does not clamp or correct: a negative size and an opacity above 1 arrive
             // unchanged, so code that uses them has to cope.
             EXPECT_EQ(e.size, (Pair{-5, 2.5f}));
             EXPECT_EQ(e.opacity, 3.0f);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<UiScreen> s = read_one(c.element, c.head);
        ASSERT_TRUE(s.ok()) << s.error();
        c.check(only(s));
    }
}

// One mistake anywhere makes the whole read fail; no partly filled screen comes back. The expected
// text starts with line and column, so these rows also fix where the reader points.
TEST(ScreenFile, ErrorsFailTheWholeFile) {
    struct Case {
        const char* name;
        const char* text;
        // Null means that the row checks the failure alone and leaves the wording open.
        const char* error;
    };
    // The columns count from 1. A colour with three numbers is reported at its opening
    // parenthesis, column 21, but one with five at the first number too many, column 34. A
    // repeated field points at the second key, and the unterminated text at column 23, one past
    // its 22 characters.
    const Case cases[] = {
        {"colour of three numbers", "(elements: [(color: (1, 1, 1))])",
         "1:21: expected an array of length 4"},
        {"colour of five numbers", "(elements: [(color: (1, 1, 1, 1, 1))])",
         "1:34: expected an array of length 4"},
        {"pair in brackets", "(elements: [(size: [1, 2])])", "1:20: expected an array of length 2"},
        {"name twice", "(elements: [(name: \"a\", name: \"b\")])", "1:25: duplicate field 'name'"},
        {"unknown layer", "(layer: Top)",
         "1:9: unknown variant 'Top' of UiLayer, expected one of Hud, Menu, Popup, Debug"},
        {"unknown kind", "(elements: [(kind: Label(()))])",
         "1:20: unknown variant 'Label' of Kind, expected one of Panel, Image, Text, Button, Stack, Bar, "
         "Model, Slot, TextInput"},
        {"other props name", "(elements: [(kind: Text(ButtonProps()))])",
         "1:25: expected 'TextProps' or '(', found 'ButtonProps'"},
        {"unterminated", "(elements: [(name: \"a\"", "1:23: expected ',' or ')', found the end of the text"},
        {"text scale twice", "(elements: [(kind: Text((scale: 2, scale: 3)))])",
         "1:36: duplicate field 'scale'"},
        {"align with one variant", "(elements: [(kind: Text((align: (End))))])",
         "1:33: expected an array of length 2"},
        {"negative whole number", "(elements: [(kind: Text((lead: -1)))])", nullptr},
        {"fractional whole number", "(elements: [(kind: Text((lead: 1.5)))])", nullptr},
        {"empty variant without the extension", "(elements: [(kind: Text())])", nullptr},
        {"unknown enum in props", "(elements: [(kind: Stack((direction: Diagonal)))])",
         "1:38: unknown variant 'Diagonal' of Direction, expected one of Column, Row"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<UiScreen> s = ui::read_screen(c.text);
        // An assert and not an expect, because error() is read next and makes sense only for a
        // failed result.
        ASSERT_FALSE(s.ok());
        // The guard is needed because a std::string must not be compared with a null pointer.
        if (c.error) {
            EXPECT_EQ(s.error(), c.error);
        }
    }
}

// Without a limit, a deeply nested file could use up the stack of a reader that calls itself for
// each level.
TEST(ScreenFile, NestingIsBoundedByTheReader) {
    std::string deep;
    for (int i = 0; i < 200; ++i) deep += "(children: [";
    // Every opened level is closed again, so 200 levels against a limit of 128 is the only thing
    // wrong with the text.
    for (int i = 0; i < 200; ++i) deep += "])";
    const Result<UiScreen> s = ui::read_screen("(elements: [" + deep + "])");
    ASSERT_FALSE(s.ok());
    // Looks for the message within the error, which leaves the position in front of it open.
    EXPECT_NE(s.error().find("nesting deeper than 128 levels"), std::string::npos) << s.error();
}

// Each row reads one kind and checks its props. The std::get in each check throws when another
// kind was read, so the rows also cover the choice of kind.
TEST(Kinds, PropsDefaultsAndForms) {
    struct Case {
        const char* name;
        const char* kind;
        const char* head;
        void (*check)(const Kind&);
    };
    // With this extension the fields may stand directly in the parentheses of the variant, as in
    // Text(wrap: true). The line break at the end keeps the head apart from the screen record.
    const char* unwrap = "#![enable(unwrap_variant_newtypes)]\n";
    const Case cases[] = {
        {"empty Text", "Text(())", "",
         [](const Kind& k) {
             const TextProps& t = std::get<TextProps>(k);
             EXPECT_EQ(t.text, "TEXT");
             EXPECT_EQ(t.scale, 1.0f);
             EXPECT_EQ(t.align[0], Align::Center);
             EXPECT_EQ(t.align[1], Align::Center);
             EXPECT_FALSE(t.wrap);
             EXPECT_EQ(t.lead, 0u);
             // Index 3 is the alpha, so text has no visible shadow unless the file gives it one.
             EXPECT_EQ(t.shadow[3], 0.0f);
         }},
        {"Text with its type name", "Text(TextProps(text: \"hi\"))", "",
         [](const Kind& k) { EXPECT_EQ(std::get<TextProps>(k).text, "hi"); }},
        {"empty Text unwrapped", "Text()", unwrap,
         [](const Kind& k) { EXPECT_EQ(std::get<TextProps>(k), TextProps{}); }},
        {"own parentheses with the extension", "Text((wrap: true))", unwrap,
         [](const Kind& k) { EXPECT_TRUE(std::get<TextProps>(k).wrap); }},
        {"unwrapped fields", "Text(align: (End, Start), lead: 3, lead_color: (1, 0, 0, 1))", unwrap,
         [](const Kind& k) {
             const TextProps& t = std::get<TextProps>(k);
             // The two values differ on purpose: swapped axes would go unnoticed with equal ones.
             EXPECT_EQ(t.align[0], Align::End);
             EXPECT_EQ(t.align[1], Align::Start);
             EXPECT_EQ(t.lead, 3u);
             EXPECT_EQ(t.lead_color, (Color{1, 0, 0, 1}));
         }},
        {"empty Stack", "Stack(())", "",
         [](const Kind& k) {
             const StackProps& s = std::get<StackProps>(k);
             EXPECT_EQ(s.direction, Direction::Column);
             // Spacing between children has a default of 2 while the padding starts at 0.
             EXPECT_EQ(s.spacing, 2.0f);
             EXPECT_EQ(s.padding, 0.0f);
             EXPECT_EQ(s.align, CrossAlign::Stretch);
         }},
        {"Image keep_aspect default and crop", "Image((image: \"map\", crop: (0, 0, 0.5, 1)))", "",
         [](const Kind& k) {
             const ImageProps& i = std::get<ImageProps>(k);
             // Giving other fields does not disturb this default: keep_aspect is true although the
             // row never mentions it.
             EXPECT_TRUE(i.keep_aspect);
             EXPECT_EQ(i.crop, (Fractions{0, 0, 0.5f, 1}));
         }},
        {"Button looks", "Button((pressed: Look(image: \"btn\"), focused: (color: (1, 0, 0, 1))))", "",
         [](const Kind& k) {
             const ButtonProps& b = std::get<ButtonProps>(k);
             EXPECT_EQ(b.text, "BUTTON");
             EXPECT_EQ(b.normal, Look{});
             EXPECT_EQ(b.pressed.image, "btn");
             // The row sets only the image of the pressed look, so its two colours must still be
             // the defaults. The focused look is the opposite case: its color is set and its text
             // color keeps the default.
             EXPECT_EQ(b.pressed.color, (Color{0.15f, 0.13f, 0.10f, 0.85f}));
             EXPECT_EQ(b.pressed.text_color, (Color{0.95f, 0.90f, 0.80f, 1.0f}));
             EXPECT_EQ(b.focused.color, (Color{1, 0, 0, 1}));
             EXPECT_EQ(b.focused.text_color, (Color{0.95f, 0.90f, 0.80f, 1.0f}));
             // The disabled look was not written at all and has a darker default of its own.
             EXPECT_EQ(b.disabled.color, (Color{0.12f, 0.12f, 0.12f, 0.60f}));
         }},
        {"TextInput filters and max_length", "TextInput((max_length: 0, allowed: Name, hidden: true))", "",
         [](const Kind& k) {
             const TextInputProps& t = std::get<TextInputProps>(k);
             // Zero is kept as written and is not replaced by a default length.
             EXPECT_EQ(t.max_length, 0u);
             EXPECT_EQ(t.allowed, TextAllowed::Name);
             EXPECT_TRUE(t.hidden);
             EXPECT_EQ(t.padding, (Pair{4, 3}));
         }},
        {"TextInput Digits", "TextInput((allowed: Digits))", "",
         [](const Kind& k) { EXPECT_EQ(std::get<TextInputProps>(k).allowed, TextAllowed::Digits); }},
        {"TextInput Any", "TextInput(())", "",
         [](const Kind& k) { EXPECT_EQ(std::get<TextInputProps>(k).allowed, TextAllowed::Any); }},
        {"Bar", "Bar((direction: Up, fill: 0.3))", "",
         [](const Kind& k) {
             const BarProps& b = std::get<BarProps>(k);
             EXPECT_EQ(b.direction, BarDirection::Up);
             EXPECT_EQ(b.fill, 0.3f);
             // The row gives only direction and fill, so the back color shows the default.
             EXPECT_EQ(b.back_color, (Color{0.20f, 0.18f, 0.15f, 0.90f}));
         }},
        {"Model angles", "Model((angles: (10, 20, 30), player: true))", "",
         [](const Kind& k) {
             const ModelProps& m = std::get<ModelProps>(k);
             EXPECT_EQ(m.angles, (std::array<float, 3>{10, 20, 30}));
             EXPECT_EQ(m.scale, 100.0f);
         }},
        {"Slot is locked until bound", "Slot((slot: \" bag/0 \"))", "",
         [](const Kind& k) {
             const SlotProps& s = std::get<SlotProps>(k);
             // The spaces around the name are kept; reading does not trim it.
             EXPECT_EQ(s.slot, " bag/0 ");
             // The file gives only the slot's name. Until something fills in the state, the slot
             // counts as locked and empty with a count of 0.
             EXPECT_TRUE(s.state.locked);
             EXPECT_FALSE(s.state.has_item);
             EXPECT_EQ(s.state.count, 0u);
         }},
        {"Panel", "Panel((image: \"frame\", slice: (4, 4, 4, 4), catches_drops: true))", "",
         [](const Kind& k) {
             const PanelProps& p = std::get<PanelProps>(k);
             EXPECT_EQ(p.slice, (Insets{4, 4, 4, 4}));
             EXPECT_TRUE(p.catches_drops);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // For the kind Text(()) this builds the element (kind: Text(())), which read_one puts into
        // a screen after the head.
        const Result<UiScreen> s = read_one(std::string("(kind: ") + c.kind + ")", c.head);
        ASSERT_TRUE(s.ok()) << s.error();
        c.check(only(s).kind);
    }
}

// The first path is the element asked about and the second the pressed one. A match there gives 2
// before the others are looked at; otherwise a match with the third or fourth gives 1, and no
// match gives 0.
TEST(Kinds, LookStateFollowsPressedThenFocusedOrHovered) {
    using Path = std::vector<std::size_t>;
    // a and b share their first index, so a comparison that stopped at the parent would mix them
    // up. The empty path stands for no element.
    const Path a{0, 1}, b{0, 2}, none{};
    EXPECT_EQ(ui::look_state(a, a, a, a), 2);
    EXPECT_EQ(ui::look_state(a, b, a, none), 1);
    EXPECT_EQ(ui::look_state(a, b, none, a), 1);
    EXPECT_EQ(ui::look_state(a, b, b, b), 0);
    // Empty paths must not match an element, or each one would look focused when nothing is.
    EXPECT_EQ(ui::look_state(a, none, none, none), 0);
}

}  // namespace
}  // namespace korvale
