#pragma once
// Interface screen files ("<name>.ui.ron" in content/UI): the `UiScreen` and `Element` records.
//
// A screen file holds one `UiScreen` record (type name optional); its `elements` and every element's
// `children` are lists of `Element` records (type name optional) read by one recursive routine. Every
// key is optional and takes the default written at its field; the rules of kind.h hold for every
// record here as well (exact keys, a repeated key fails the file, unknown keys skipped with their
// value, pairs of exactly two numbers and colours of exactly four). `turn_by` is `None`, `Some(..)`,
// or, when the file enables implicit_some, the bare `TurnBy` record.
//
// Each list and record counts a nesting level of the notation reader, whose limit (128) therefore
// bounds how deep elements nest: hostile files cannot exhaust the stack. Values are not limited when
// read (negative sizes, opacities above 1 stay as written); layout and drawing clamp.
//
// A screen is read-only once loaded; an open screen works on its own deep copy of the tree.
// Elements are addressed by index paths: the index in the root list, then in each children list.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assets/project_settings.h"
#include "base/result.h"
#include "ui/geometry.h"
#include "ui/kind.h"

namespace korvale {

// An element's index path: its index in the root list, then in each children list down to it.
using ElementPath = std::vector<std::uint32_t>;

enum class UiLayer : std::uint8_t { Hud, Menu, Popup, Debug };
enum class SizeMode : std::uint8_t { Fixed, Percent, Fit };
enum class Blend : std::uint8_t { Normal, Additive };

// Extra rotation driven by a bound number: from + (to - from) x clamp((v - min) / (max - min), 0, 1)
// degrees, 0 when max equals min.
struct TurnBy {
    std::string value;  // the bound number's name
    float min = 0.0f;
    float max = 1.0f;
    float from = -120.0f;  // degrees
    float to = 120.0f;     // degrees

    // The rotation in degrees that the bound number `v` adds.
    float degrees(float v) const;

    bool operator==(const TurnBy&) const = default;
};

struct Element {
    std::string name;
    Kind kind = PanelProps{};
    Pair anchor_min = {0.5f, 0.5f};  // fractions of the parent rectangle
    Pair anchor_max = {0.5f, 0.5f};
    Pair pivot = {0.5f, 0.5f};  // fractions of the element's own size; also the centre of rotation
    Pair offset = {0, 0};       // design pixels
    Pair size = {64, 16};       // per axis by size_mode: design pixels, percent, or not read
    std::array<SizeMode, 2> size_mode = {SizeMode::Fixed, SizeMode::Fixed};  // horizontal, vertical
    float rotation = 0.0f;  // degrees, positive turns clockwise on the screen
    std::optional<TurnBy> turn_by;
    bool visible = true;  // invisible: not laid out, not drawn, no room in a stack
    std::string visible_when;
    Color color = {1, 1, 1, 1};
    float opacity = 1.0f;  // clamped to 0..1 where used
    bool dithered_alpha = false;
    Blend blend = Blend::Normal;
    bool clip_children = false;
    std::string follow;
    std::vector<Element> children;  // laid out and drawn after this element, in list order

    // A copy of the element and its whole subtree (props and texts included).
    Element deep_clone() const { return *this; }

    // The index path of the first element named `name`, depth first, a parent before its children and
    // earlier siblings first; none when no element has that name.
    static std::optional<ElementPath> find_path(const std::vector<Element>& roots, std::string_view name);
    // The element at the end of the path; none for an empty path or an index past its list.
    static const Element* at_path(const std::vector<Element>& roots, const ElementPath& path);
    static Element* at_path(std::vector<Element>& roots, const ElementPath& path);

    bool operator==(const Element&) const = default;
};

struct UiScreen {
    std::string description;
    UiResolution resolution = UiResolution::Project;
    UiLayer layer = UiLayer::Menu;
    std::int32_t order = 0;
    bool pauses_game = false;
    bool takes_input = true;
    bool takes_mouse = false;
    bool hides_huds = false;
    bool closes_on_back = true;
    std::string script;
    std::string focus_first;
    std::vector<std::string> opens;  // kept with the definition and copied into every open instance
    std::string on_open;
    std::string on_close;
    std::vector<Element> elements;  // the root elements, in drawing order

    bool operator==(const UiScreen&) const = default;
};

namespace ui {

// A whole screen file's text; the error is the notation reader's "line:column: message".
Result<UiScreen> read_screen(std::string_view text);
// The same in the shape of the content scan's reader table (`ContentReaders::ui_screen`).
Result<std::shared_ptr<const UiScreen>> read_screen_shared(std::string_view text);

// The inner rectangle of a Bar (its rectangle inset by round(padding x scale) on every side, width and
// height at least 0) and the filled part of it, grown from the edge `direction` names by
// clamp(fill, 0, 1) of the inner width or height (rounded); none when either side of the filled part
// is 0.
Rect bar_inner_rect(const BarProps& props, const Rect& rect, float scale);
std::optional<Rect> bar_fill_rect(const BarProps& props, const Rect& rect, float scale);

// One `Element` record where a value begins.
Status read_element(ron::Reader& reader, Element& out);
// A list of `Element` records: a screen's `elements`, an element's `children`.
Status read_element_list(ron::Reader& reader, std::vector<Element>& out);

}  // namespace ui
}  // namespace korvale
