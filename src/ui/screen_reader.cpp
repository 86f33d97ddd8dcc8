// The screen file reader: `UiScreen`, the element lists and `Element` records.
#include "ui/screen.h"
#include "ui/ui_local.h"

#include <utility>

namespace korvale {
namespace {

using ron::Field;
using ron::Reader;

constexpr std::array<std::string_view, 4> layer_variants{"Hud", "Menu", "Popup", "Debug"};
constexpr std::array<std::string_view, 3> size_mode_variants{"Fixed", "Percent", "Fit"};
constexpr std::array<std::string_view, 2> blend_variants{"Normal", "Additive"};
const ron::EnumNames layer_names{"UiLayer", layer_variants};
const ron::EnumNames size_mode_names{"SizeMode", size_mode_variants};
const ron::EnumNames blend_names{"Blend", blend_variants};

Status read_pair(Reader& r, Pair& out) {
    return ui::detail::read_floats(r, out);
}
Status read_color(Reader& r, Color& out) {
    return ui::detail::read_floats(r, out);
}

Status read_size_mode(Reader& r, std::array<SizeMode, 2>& out) {
    std::array<SizeMode, 2> got{};
    if (Status s = ui::detail::read_fixed(r, 2, [&](Reader& rr, std::size_t i) -> Status {
            Result<std::size_t> v = rr.read_enum(size_mode_names);
            if (!v) return v.take_error();
            got[i] = static_cast<SizeMode>(*v);
            return {};
        }); s.failed())
        return s;
    out = got;
    return {};
}

Status read_turn_by(Reader& r, std::optional<TurnBy>& out) {
    Result<ron::OptionStart> start = r.begin_option();
    if (!start) return start.take_error();
    if (*start == ron::OptionStart::none) {
        out.reset();
        return {};
    }
    TurnBy t;
    const Field fields[] = {
        {"value", ron::slot(t.value)}, {"min", ron::slot(t.min)}, {"max", ron::slot(t.max)},
        {"from", ron::slot(t.from)},   {"to", ron::slot(t.to)},
    };
    if (Status s = r.read_record("TurnBy", fields); s.failed()) return s;
    if (Status s = r.end_option(*start); s.failed()) return s;
    out = std::move(t);
    return {};
}

Status read_kind_field(Reader& r, Kind& out) {
    return ui::read_kind(r, out);
}
Status read_elements_field(Reader& r, std::vector<Element>& out) {
    return ui::read_element_list(r, out);
}
Status read_resolution(Reader& r, UiResolution& out) {
    return assets::read_ui_resolution(r, out);
}

}  // namespace

Status ui::read_element(Reader& r, Element& out) {
    Element e;
    const Field fields[] = {
        {"name", ron::slot(e.name)},
        {"kind", ron::custom<&read_kind_field>(e.kind)},
        {"anchor_min", ron::custom<&read_pair>(e.anchor_min)},
        {"anchor_max", ron::custom<&read_pair>(e.anchor_max)},
        {"pivot", ron::custom<&read_pair>(e.pivot)},
        {"offset", ron::custom<&read_pair>(e.offset)},
        {"size", ron::custom<&read_pair>(e.size)},
        {"size_mode", ron::custom<&read_size_mode>(e.size_mode)},
        {"rotation", ron::slot(e.rotation)},
        {"turn_by", ron::custom<&read_turn_by>(e.turn_by)},
        {"visible", ron::slot(e.visible)},
        {"visible_when", ron::slot(e.visible_when)},
        {"color", ron::custom<&read_color>(e.color)},
        {"opacity", ron::slot(e.opacity)},
        {"dithered_alpha", ron::slot(e.dithered_alpha)},
        {"blend", ron::slot(e.blend, blend_names)},
        {"clip_children", ron::slot(e.clip_children)},
        {"follow", ron::slot(e.follow)},
        {"children", ron::custom<&read_elements_field>(e.children)},
    };
    if (Status s = r.read_record("Element", fields); s.failed()) return s;
    out = std::move(e);
    return {};
}

Status ui::read_element_list(Reader& r, std::vector<Element>& out) {
    std::vector<Element> list;
    if (Status s = r.read_list([&](Reader& rr) { return read_element(rr, list.emplace_back()); }); s.failed()) return s;
    out = std::move(list);
    return {};
}

Result<UiScreen> ui::read_screen(std::string_view text) {
    UiScreen s;
    const Field fields[] = {
        {"description", ron::slot(s.description)},
        {"resolution", ron::custom<&read_resolution>(s.resolution)},
        {"layer", ron::slot(s.layer, layer_names)},
        {"order", ron::slot(s.order)},
        {"pauses_game", ron::slot(s.pauses_game)},
        {"takes_input", ron::slot(s.takes_input)},
        {"takes_mouse", ron::slot(s.takes_mouse)},
        {"hides_huds", ron::slot(s.hides_huds)},
        {"closes_on_back", ron::slot(s.closes_on_back)},
        {"script", ron::slot(s.script)},
        {"focus_first", ron::slot(s.focus_first)},
        {"opens", ron::slot(s.opens)},
        {"on_open", ron::slot(s.on_open)},
        {"on_close", ron::slot(s.on_close)},
        {"elements", ron::custom<&read_elements_field>(s.elements)},
    };
    if (Status st = ron::read_document(text, "UiScreen", fields); st.failed()) return *st;
    return s;
}

Result<std::shared_ptr<const UiScreen>> ui::read_screen_shared(std::string_view text) {
    Result<UiScreen> screen = read_screen(text);
    if (!screen) return screen.take_error();
    return std::shared_ptr<const UiScreen>(std::make_shared<UiScreen>(std::move(*screen)));
}

}  // namespace korvale
