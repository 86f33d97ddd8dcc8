// The kind reader and the props records of every kind.
#include "ui/kind.h"
#include "ui/ui_local.h"

#include <fmt/format.h>

#include <span>

namespace korvale {
namespace {

using ron::Field;
using ron::Reader;
using ui::detail::read_floats;

constexpr std::array<std::string_view, 9> kind_variants{"Panel", "Image", "Text", "Button",   "Stack",
                                                        "Bar",   "Model", "Slot", "TextInput"};
constexpr std::array<std::string_view, 9> props_names{"PanelProps",  "ImageProps", "TextProps",
                                                      "ButtonProps", "StackProps", "BarProps",
                                                      "ModelProps",  "SlotProps",  "TextInputProps"};
constexpr std::array<std::string_view, 3> align_variants{"Start", "Center", "End"};
constexpr std::array<std::string_view, 4> cross_align_variants{"Start", "Center", "End", "Stretch"};
constexpr std::array<std::string_view, 2> direction_variants{"Column", "Row"};
constexpr std::array<std::string_view, 3> text_allowed_variants{"Any", "Name", "Digits"};
constexpr std::array<std::string_view, 4> bar_direction_variants{"Right", "Left", "Up", "Down"};

const ron::EnumNames kind_names{"Kind", kind_variants};
const ron::EnumNames align_names{"Align", align_variants};
const ron::EnumNames cross_align_names{"CrossAlign", cross_align_variants};
const ron::EnumNames direction_names{"Direction", direction_variants};
const ron::EnumNames text_allowed_names{"TextAllowed", text_allowed_variants};
const ron::EnumNames bar_direction_names{"BarDirection", bar_direction_variants};

template <std::size_t N>
Status read_array(Reader& r, std::array<float, N>& out) {
    return read_floats(r, out);
}
template <std::size_t N>
ron::Slot floats(std::array<float, N>& t) {
    return ron::custom<&read_array<N>>(t);
}

Status read_align_pair(Reader& r, std::array<Align, 2>& out) {
    std::array<Align, 2> got{};
    if (Status s = ui::detail::read_fixed(r, 2, [&](Reader& rr, std::size_t i) -> Status {
            Result<std::size_t> v = rr.read_enum(align_names);
            if (!v) return v.take_error();
            got[i] = static_cast<Align>(*v);
            return {};
        }); s.failed())
        return s;
    out = got;
    return {};
}

Status read_look(Reader& r, Look& out) {
    Look look;  // a written Look takes the Look table's defaults, not its state's
    const Field fields[] = {
        {"color", floats(look.color)},
        {"image", ron::slot(look.image)},
        {"text_color", floats(look.text_color)},
    };
    if (Status s = r.read_record("Look", fields); s.failed()) return s;
    out = std::move(look);
    return {};
}
ron::Slot look(Look& t) {
    return ron::custom<&read_look>(t);
}

Status read_props(Reader& r, std::string_view name, std::span<const Field> fields) {
    return r.read_variant_record(name, fields);
}

Status read_variant(Reader& r, std::size_t variant, Kind& out) {
    const std::string_view name = props_names[variant];
    switch (variant) {
        case 0: {
            PanelProps p;
            const Field f[] = {
                {"image", ron::slot(p.image)},
                {"slice", floats(p.slice)},
                {"catches_drops", ron::slot(p.catches_drops)},
            };
            if (Status s = read_props(r, name, f); s.failed()) return s;
            out = std::move(p);
            return {};
        }
        case 1: {
            ImageProps p;
            const Field f[] = {
                {"image", ron::slot(p.image)},
                {"frame", ron::slot(p.frame)},
                {"keep_aspect", ron::slot(p.keep_aspect)},
                {"map_chart", ron::slot(p.map_chart)},
                {"crop", floats(p.crop)},
                {"smooth", ron::slot(p.smooth)},
            };
            if (Status s = read_props(r, name, f); s.failed()) return s;
            out = std::move(p);
            return {};
        }
        case 2: {
            TextProps p;
            const Field f[] = {
                {"text", ron::slot(p.text)},   {"font", ron::slot(p.font)},
                {"scale", ron::slot(p.scale)}, {"align", ron::custom<&read_align_pair>(p.align)},
                {"wrap", ron::slot(p.wrap)},   {"line_spacing", ron::slot(p.line_spacing)},
                {"shadow", floats(p.shadow)},  {"outline", floats(p.outline)},
                {"lead", ron::slot(p.lead)},   {"lead_color", floats(p.lead_color)},
            };
            if (Status s = read_props(r, name, f); s.failed()) return s;
            out = std::move(p);
            return {};
        }
        case 3: {
            ButtonProps p;
            const Field f[] = {
                {"text", ron::slot(p.text)},
                {"font", ron::slot(p.font)},
                {"text_scale", ron::slot(p.text_scale)},
                {"padding", floats(p.padding)},
                {"slice", floats(p.slice)},
                {"enabled", ron::slot(p.enabled)},
                {"normal", look(p.normal)},
                {"focused", look(p.focused)},
                {"pressed", look(p.pressed)},
                {"disabled", look(p.disabled)},
                {"on_click", ron::slot(p.on_click)},
                {"on_focus", ron::slot(p.on_focus)},
                {"on_unfocus", ron::slot(p.on_unfocus)},
                {"nav_up", ron::slot(p.nav_up)},
                {"nav_down", ron::slot(p.nav_down)},
                {"nav_left", ron::slot(p.nav_left)},
                {"nav_right", ron::slot(p.nav_right)},
            };
            if (Status s = read_props(r, name, f); s.failed()) return s;
            out = std::move(p);
            return {};
        }
        case 4: {
            StackProps p;
            const Field f[] = {
                {"direction", ron::slot(p.direction, direction_names)},
                {"spacing", ron::slot(p.spacing)},
                {"padding", ron::slot(p.padding)},
                {"align", ron::slot(p.align, cross_align_names)},
            };
            if (Status s = read_props(r, name, f); s.failed()) return s;
            out = std::move(p);
            return {};
        }
        case 5: {
            BarProps p;
            const Field f[] = {
                {"value", ron::slot(p.value)},
                {"max", ron::slot(p.max)},
                {"fill", ron::slot(p.fill)},
                {"direction", ron::slot(p.direction, bar_direction_names)},
                {"back_color", floats(p.back_color)},
                {"back_image", ron::slot(p.back_image)},
                {"fill_color", floats(p.fill_color)},
                {"fill_image", ron::slot(p.fill_image)},
                {"slice", floats(p.slice)},
                {"padding", ron::slot(p.padding)},
            };
            if (Status s = read_props(r, name, f); s.failed()) return s;
            out = std::move(p);
            return {};
        }
        case 6: {
            ModelProps p;
            const Field f[] = {
                {"mesh", ron::slot(p.mesh)},  {"scale", ron::slot(p.scale)},
                {"angles", floats(p.angles)}, {"player", ron::slot(p.player)},
                {"clip", ron::slot(p.clip)},  {"grey", ron::slot(p.grey)},
                {"glow", floats(p.glow)},     {"glow_width", ron::slot(p.glow_width)},
            };
            if (Status s = read_props(r, name, f); s.failed()) return s;
            out = std::move(p);
            return {};
        }
        case 7: {
            SlotProps p;
            const Field f[] = {
                {"slot", ron::slot(p.slot)},
                {"image", ron::slot(p.image)},
                {"slice", floats(p.slice)},
                {"empty_image", ron::slot(p.empty_image)},
                {"empty_frame", ron::slot(p.empty_frame)},
                {"empty_color", floats(p.empty_color)},
                {"locked_color", floats(p.locked_color)},
                {"hover_color", floats(p.hover_color)},
                {"accept_color", floats(p.accept_color)},
                {"refuse_color", floats(p.refuse_color)},
                {"padding", ron::slot(p.padding)},
                {"label", ron::slot(p.label)},
                {"font", ron::slot(p.font)},
                {"text_scale", ron::slot(p.text_scale)},
                {"on_drop", ron::slot(p.on_drop)},
                {"on_click", ron::slot(p.on_click)},
            };
            if (Status s = read_props(r, name, f); s.failed()) return s;
            out = std::move(p);
            return {};
        }
        default: {
            TextInputProps p;
            const Field f[] = {
                {"text", ron::slot(p.text)},
                {"hint", ron::slot(p.hint)},
                {"max_length", ron::slot(p.max_length)},
                {"allowed", ron::slot(p.allowed, text_allowed_names)},
                {"hidden", ron::slot(p.hidden)},
                {"enabled", ron::slot(p.enabled)},
                {"font", ron::slot(p.font)},
                {"text_scale", ron::slot(p.text_scale)},
                {"padding", floats(p.padding)},
                {"slice", floats(p.slice)},
                {"normal", look(p.normal)},
                {"focused", look(p.focused)},
                {"disabled", look(p.disabled)},
                {"hint_color", floats(p.hint_color)},
                {"select_color", floats(p.select_color)},
                {"on_change", ron::slot(p.on_change)},
                {"on_submit", ron::slot(p.on_submit)},
            };
            if (Status s = read_props(r, name, f); s.failed()) return s;
            out = std::move(p);
            return {};
        }
    }
}

}  // namespace

Status ui::detail::read_fixed(Reader& r, std::size_t count,
                              ron::FunctionRef<Status(Reader&, std::size_t)> read_item) {
    const std::string too_few = fmt::format("expected an array of length {}", count);
    if (!r.peek('(')) return r.fail(too_few);
    const ron::Mark open = r.mark();
    if (Status s = r.enter(); s.failed()) return s;
    r.take('(');
    for (std::size_t i = 0; i < count; ++i) {
        if (r.peek(')')) return r.fail_at(open, too_few);
        if (Status s = read_item(r, i); s.failed()) return s;
        if (!r.take(',') && i + 1 < count) {
            if (r.peek(')')) return r.fail_at(open, too_few);
            return r.fail("expected ','");
        }
    }
    if (!r.take(')')) return r.fail(too_few);  // at the item after the last
    r.leave();
    return {};
}

std::string_view ui::kind_name(const Kind& kind) {
    return kind_variants[kind.index()];
}

Status ui::read_kind(Reader& r, Kind& out) {
    Result<std::size_t> variant = r.read_enum(kind_names);
    if (!variant) return variant.take_error();
    return read_variant(r, *variant, out);
}

}  // namespace korvale
