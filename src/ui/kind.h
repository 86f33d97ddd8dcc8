#pragma once
// Element kinds and their props: what each element of an interface screen is and draws.
//
// Every element has a `Kind`, one of nine variants in declaration order (Panel, Image, Text, Button,
// Stack, Bar, Model, Slot, TextInput), each holding the complete props record of that kind. Props are
// plain values: texts are owned, nothing is optional, an empty name means "none" and a zero alpha
// means "not drawn". Every field's initializer is its default in a screen file, so a default-made
// record is the record of an empty entry.
//
// Reading (`ui::read_kind`, used by the element reader of screen.h), one rule for every record here
// and for `Look`:
//   - the kind is a bare variant name followed by "(" record ")"; the record is written in its own
//     parentheses, optionally with its type name (`Text(TextProps(scale: 2))`, `Text((scale: 2))`), or,
//     when the file's head enables unwrap_variant_newtypes, its entries stand right inside the
//     variant's parentheses (`Text(scale: 2)`);
//   - keys are compared exactly; a key given twice is an error naming it; an unknown key is skipped with
//     its (well-formed) value; a key not given keeps the default;
//   - pairs, triples, colours, insets and fractions are parenthesised lists of exactly 2, 3 or 4
//     numbers: too few is "expected an array of length N", more is an error at the extra number;
//   - variants are bare names compared exactly; an unknown one lists the valid names in order;
//   - whole numbers are unsigned integers (a sign or a fraction is an error).
// A `Look` may carry its type name; a Look written in a file takes the Look table's defaults for its
// missing keys, whereas a state key left out keeps the whole default Look of its owner's row.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"

namespace korvale {

namespace ron {
class Reader;
}

using Color = std::array<float, 4>;      // red, green, blue, alpha, 0..1 by convention
using Insets = std::array<float, 4>;     // left, top, right, bottom: nine-slice borders in image pixels
using Fractions = std::array<float, 4>;  // x0, y0, x1, y1 as fractions of a frame
using Pair = std::array<float, 2>;

enum class Align : std::uint8_t { Start, Center, End };
enum class CrossAlign : std::uint8_t { Start, Center, End, Stretch };
enum class Direction : std::uint8_t { Column, Row };
enum class TextAllowed : std::uint8_t { Any, Name, Digits };
enum class BarDirection : std::uint8_t { Right, Left, Up, Down };

struct PanelProps {
    std::string image;  // image name; empty: the rectangle is filled with the element colour
    Insets slice = {0, 0, 0, 0};
    bool catches_drops = false;  // a dragged item released here is neither moved nor dropped

    bool operator==(const PanelProps&) const = default;
};

struct ImageProps {
    std::string image;
    std::string frame;              // a frame number or name; empty: the whole image
    bool keep_aspect = true;        // fit and centre the shown part, whole pixels; clear: stretch
    bool map_chart = false;         // the bindings show the current map's chart image
    Fractions crop = {0, 0, 1, 1};  // the part of the frame shown
    bool smooth = false;            // linear sampling instead of nearest

    bool operator==(const ImageProps&) const = default;
};

struct TextProps {
    std::string text = "TEXT";  // a line feed starts a new line; may hold templates
    std::string font;           // empty: the built-in font
    float scale = 1.0f;         // relative to the screen scale; whole pixel factor when drawn
    std::array<Align, 2> align = {Align::Center, Align::Center};  // horizontal, vertical
    bool wrap = false;
    float line_spacing = 0.0f;  // font pixels added to the line height
    Color shadow = {0, 0, 0, 0};
    Color outline = {0, 0, 0, 0};
    std::uint64_t lead = 0;  // characters drawn in lead_color from the start; 0: none
    Color lead_color = {1, 1, 1, 1};

    bool operator==(const TextProps&) const = default;
};

struct StackProps {
    Direction direction = Direction::Column;
    float spacing = 2.0f;  // times the screen scale
    float padding = 0.0f;  // times the screen scale, on all four sides
    CrossAlign align = CrossAlign::Stretch;

    bool operator==(const StackProps&) const = default;
};

// One state's appearance of a Button or TextInput.
struct Look {
    Color color = {0.15f, 0.13f, 0.10f, 0.85f};  // box colour (times element colour and opacity)
    std::string image;                           // box image, nine-sliced by the owner's slice
    Color text_color = {0.95f, 0.90f, 0.80f, 1.0f};

    bool operator==(const Look&) const = default;
};

struct ButtonProps {
    std::string text = "BUTTON";
    std::string font;
    float text_scale = 1.0f;
    Pair padding = {6, 3};  // added on each side of the label for a Fit size
    Insets slice = {0, 0, 0, 0};
    bool enabled = true;
    Look normal = {};
    Look focused = {{0.85f, 0.55f, 0.20f, 0.95f}, {}, {0.10f, 0.07f, 0.05f, 1.0f}};
    Look pressed = {{1.0f, 0.80f, 0.45f, 1.0f}, {}, {0.10f, 0.07f, 0.05f, 1.0f}};
    Look disabled = {{0.12f, 0.12f, 0.12f, 0.60f}, {}, {0.45f, 0.45f, 0.45f, 1.0f}};
    std::string on_click;
    std::string on_focus;
    std::string on_unfocus;
    std::string nav_up;
    std::string nav_down;
    std::string nav_left;
    std::string nav_right;

    bool operator==(const ButtonProps&) const = default;
};

// What the runtime writes into the live copy of the edited TextInput; not read from the file.
struct TextEditView {
    bool editing = false;
    bool caret_shown = false;  // the caret blinks: shown for the first half of every second
    std::uint64_t caret = 0;   // characters
    std::uint64_t selection_start = 0;
    std::uint64_t selection_end = 0;
    float scroll = 0.0f;  // font units

    bool operator==(const TextEditView&) const = default;
};

struct TextInputProps {
    std::string text;
    std::string hint;
    std::uint32_t max_length = 64;  // characters; 0 counts as 1
    TextAllowed allowed = TextAllowed::Any;
    bool hidden = false;  // shown as one '*' per character
    bool enabled = true;
    std::string font;
    float text_scale = 1.0f;
    Pair padding = {4, 3};
    Insets slice = {0, 0, 0, 0};
    Look normal = {{0.10f, 0.09f, 0.075f, 0.90f}, {}, {0.95f, 0.90f, 0.80f, 1.0f}};
    Look focused = {{0.22f, 0.198f, 0.165f, 0.90f}, {}, {0.95f, 0.90f, 0.80f, 1.0f}};
    Look disabled = {{0.12f, 0.12f, 0.12f, 0.60f}, {}, {0.45f, 0.45f, 0.45f, 1.0f}};
    Color hint_color = {0.60f, 0.55f, 0.48f, 1.0f};
    Color select_color = {0.75f, 0.45f, 0.15f, 0.80f};
    std::string on_change;
    std::string on_submit;
    TextEditView edit = {};  // run-time state, written by the runtime

    bool operator==(const TextInputProps&) const = default;
};

struct BarProps {
    std::string value;  // bound number; when set, fill = clamp(number / max, 0, 1)
    float max = 1.0f;
    float fill = 0.5f;
    BarDirection direction = BarDirection::Right;
    Color back_color = {0.20f, 0.18f, 0.15f, 0.90f};
    std::string back_image;
    Color fill_color = {1.0f, 0.55f, 0.15f, 1.0f};
    std::string fill_image;
    Insets slice = {0, 0, 0, 0};
    float padding = 1.0f;

    bool operator==(const BarProps&) const = default;
};

struct ModelProps {
    std::string mesh;
    float scale = 100.0f;                     // target pixels per model unit at screen scale 1
    std::array<float, 3> angles = {0, 0, 0};  // degrees: about y, about x, about the viewing axis
    bool player = false;
    std::string clip;  // "mesh/clip"; empty: unanimated
    float grey = 0.0f;
    Color glow = {0, 0, 0, 0};
    float glow_width = 12.0f;

    bool operator==(const ModelProps&) const = default;
};

// What the slot binding fills every frame; not read from the file. Until bound a Slot is locked.
struct SlotState {
    bool has_item = false;
    std::string item_image;
    std::string item_frame;
    std::uint32_t count = 0;
    bool locked = true;
    bool hovered = false;
    bool drag_source = false;
    enum class Drop : std::uint8_t { none, accepts, refuses };
    Drop drop = Drop::none;

    bool operator==(const SlotState&) const = default;
};

struct SlotProps {
    std::string slot;  // slot path, trimmed before it is looked up
    std::string image;
    Insets slice = {0, 0, 0, 0};
    std::string empty_image;
    std::string empty_frame;
    Color empty_color = {1.0f, 1.0f, 1.0f, 0.25f};
    Color locked_color = {0.35f, 0.30f, 0.28f, 0.70f};
    Color hover_color = {1.0f, 0.90f, 0.60f, 1.0f};
    Color accept_color = {0.60f, 1.0f, 0.50f, 1.0f};
    Color refuse_color = {1.0f, 0.40f, 0.30f, 1.0f};
    float padding = 2.0f;
    std::string label;
    std::string font;
    float text_scale = 1.0f;
    std::string on_drop;
    std::string on_click;
    SlotState state = {};  // run-time state, filled by the slot binding

    bool operator==(const SlotProps&) const = default;
};

// The variant's index is its number in declaration order.
using Kind = std::variant<PanelProps, ImageProps, TextProps, ButtonProps, StackProps, BarProps, ModelProps,
                          SlotProps, TextInputProps>;

namespace ui {

// The variant name of a kind ("Panel" .. "TextInput").
std::string_view kind_name(const Kind& kind);

// Reads a kind where a `kind` value begins: the variant name, then its props record.
Status read_kind(ron::Reader& reader, Kind& out);

// The Look in force for a look state (0 normal, 1 focused or hovered, 2 pressed): `disabled` while the
// button is not enabled, whatever the state; then pressed, focused, normal.
const Look& button_look(const ButtonProps& props, int look_state);
// A text input has no pressed Look: focused, hovered and pressed all show `focused`.
const Look& text_input_look(const TextInputProps& props, int look_state);
// Whether typing may add the character: `Any` refuses control characters (U+0000..U+001F and
// U+007F..U+009F), `Name` takes A-Z, a-z, 0-9, space, '-' and '_', `Digits` only 0-9.
bool is_allowed(TextAllowed allowed, char32_t c);
// The most characters a text input may hold: `max_length`, 0 counting as 1.
std::uint32_t max_characters(const TextInputProps& props);
// The state colour of a Slot, to multiply with the element colour and opacity: `locked_color` while
// locked; else, while an item is dragged, `accept_color` or `refuse_color`; else `hover_color` while
// hovered; else white (the element colour alone).
Color slot_state_color(const SlotProps& props);

// The visual state of an element at `path`: 2 pressed, 1 focused or hovered, 0 normal. Paths that are
// empty never match (no element pressed, focused or hovered).
template <class Path>
int look_state(const Path& path, const Path& pressed, const Path& focused, const Path& hovered) {
    if (!path.empty() && path == pressed) return 2;
    if (!path.empty() && (path == focused || path == hovered)) return 1;
    return 0;
}

}  // namespace ui
}  // namespace korvale
