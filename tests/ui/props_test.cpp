// What props say about state: the Look in force, typed characters, slot colours, bar fills and turns.
#include "ui/kind.h"
#include "ui/screen.h"

#include <gtest/gtest.h>

namespace korvale {
namespace {

// Comparing addresses shows that each function returns the member Look itself, not an equal copy.
// The state runs 0 normal, 1 focused, 2 pressed, and enabled = false outranks all three.
TEST(Looks, DisabledWinsThenPressedFocusedNormal) {
    ButtonProps b;
    EXPECT_EQ(&ui::button_look(b, 0), &b.normal);
    EXPECT_EQ(&ui::button_look(b, 1), &b.focused);
    EXPECT_EQ(&ui::button_look(b, 2), &b.pressed);
    EXPECT_EQ(ui::button_look(b, 1).color, (Color{0.85f, 0.55f, 0.20f, 0.95f}));
    EXPECT_EQ(ui::button_look(b, 1).text_color, (Color{0.10f, 0.07f, 0.05f, 1.0f}));
    b.enabled = false;
    for (int state = 0; state < 3; ++state) EXPECT_EQ(&ui::button_look(b, state), &b.disabled);

    TextInputProps t;
    EXPECT_EQ(&ui::text_input_look(t, 2), &t.focused);  // no pressed Look
    EXPECT_EQ(&ui::text_input_look(t, 0), &t.normal);
    t.enabled = false;
    EXPECT_EQ(&ui::text_input_look(t, 1), &t.disabled);
}

TEST(TypedText, FiltersAndLength) {
    struct Case {
        char32_t c;
        bool any, name, digits;
    };
    // Columns after the character are the answers for Any, Name and Digits. 0x7F and 0x9F are
    // control characters, 0xA0 is the first value past them, and é passes Any but not Name.
    const Case cases[] = {
        {U'a', true, true, false},   {U'Z', true, true, false},       {U'7', true, true, true},
        {U' ', true, true, false},   {U'-', true, true, false},       {U'_', true, true, false},
        {U'.', true, false, false},  {U'\u00E9', true, false, false}, {U'\t', false, false, false},
        {0x7F, false, false, false}, {0x9F, false, false, false},     {0xA0, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<std::uint32_t>(c.c));
        EXPECT_EQ(ui::is_allowed(TextAllowed::Any, c.c), c.any);
        EXPECT_EQ(ui::is_allowed(TextAllowed::Name, c.c), c.name);
        EXPECT_EQ(ui::is_allowed(TextAllowed::Digits, c.c), c.digits);
    }
    TextInputProps t;
    EXPECT_EQ(ui::max_characters(t), 64u);
    // A limit of 0 is raised to 1, so a field has room for at least one character.
    t.max_length = 0;
    EXPECT_EQ(ui::max_characters(t), 1u);
}

TEST(SlotColor, LockedUntilBoundThenDragThenHover) {
    SlotProps s;
    s.empty_image = "empty";
    EXPECT_EQ(ui::slot_state_color(s), s.locked_color);  // a fresh Slot is locked
    s.state.locked = false;
    EXPECT_EQ(ui::slot_state_color(s), (Color{1, 1, 1, 1}));
    s.state.hovered = true;
    EXPECT_EQ(ui::slot_state_color(s), s.hover_color);
    // hovered stays true from here on, so the next two checks show a drop colour outranking the
    // hover colour.
    s.state.drop = SlotState::Drop::refuses;
    EXPECT_EQ(ui::slot_state_color(s), s.refuse_color);
    s.state.drop = SlotState::Drop::accepts;
    EXPECT_EQ(ui::slot_state_color(s), s.accept_color);
}

TEST(BarFill, GrowsFromItsEdge) {
    // Padding 1 leaves an inner rectangle of x 11, y 21, 100 by 10. Filling leftwards by 0.25 is
    // 25 wide and starts at 11 + 100 - 25 = 86; filling up by 0.3 is 3 high and starts at 21 + 10
    // - 3 = 28.
    const Rect r{10, 20, 102, 12};
    struct Case {
        const char* name;
        BarDirection dir;
        float fill, padding;
        std::optional<Rect> want;
    };
    const Case cases[] = {
        {"defaults: half from the left", BarDirection::Right, 0.5f, 1, Rect{11, 21, 50, 10}},
        {"from the right", BarDirection::Left, 0.25f, 1, Rect{86, 21, 25, 10}},
        {"up fills the bottom", BarDirection::Up, 0.3f, 1, Rect{11, 28, 100, 3}},
        {"down fills the top", BarDirection::Down, 0.3f, 1, Rect{11, 21, 100, 3}},
        {"over full", BarDirection::Right, 1.5f, 1, Rect{11, 21, 100, 10}},
        {"negative empties", BarDirection::Right, -1, 1, std::nullopt},
        {"padding over half the height", BarDirection::Right, 1, 7, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BarProps b;
        b.direction = c.dir;
        b.fill = c.fill;
        b.padding = c.padding;
        EXPECT_EQ(ui::bar_fill_rect(b, r, 1), c.want);
    }
    BarProps b;
    // With 2 as the last argument the default bar is inset by 2 on each side: x 10 + 2, width 102
    // - 4, height 12 - 4.
    EXPECT_EQ(ui::bar_inner_rect(b, r, 2), (Rect{12, 22, 98, 8}));
}

TEST(TurnByDegrees, InterpolatesAndClamps) {
    TurnBy t;
    EXPECT_EQ(t.degrees(0.5f), 0.0f);
    EXPECT_EQ(t.degrees(0), -120.0f);
    EXPECT_EQ(t.degrees(5), 120.0f);
    EXPECT_EQ(t.degrees(-5), -120.0f);
    // A range of no width has nothing to interpolate over, so the answer is 0 degrees rather than
    // the result of a division by zero.
    t.max = t.min;
    EXPECT_EQ(t.degrees(3), 0.0f);
}

}  // namespace
}  // namespace korvale
