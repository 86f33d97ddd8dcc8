// What the props records say about state: looks, typed characters, slot colours, bar fills, turns.
#include "ui/kind.h"
#include "ui/screen.h"

#include <algorithm>
#include <cmath>

namespace korvale {

const Look& ui::button_look(const ButtonProps& p, int look_state) {
    if (!p.enabled) return p.disabled;
    if (look_state == 2) return p.pressed;
    if (look_state == 1) return p.focused;
    return p.normal;
}

const Look& ui::text_input_look(const TextInputProps& p, int look_state) {
    if (!p.enabled) return p.disabled;
    return look_state >= 1 ? p.focused : p.normal;
}

bool ui::is_allowed(TextAllowed allowed, char32_t c) {
    switch (allowed) {
        case TextAllowed::Any:
            return !(c <= 0x1F || (c >= 0x7F && c <= 0x9F));
        case TextAllowed::Name:
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
                   c == '-' || c == '_';
        case TextAllowed::Digits:
            return c >= '0' && c <= '9';
    }
    return false;
}

std::uint32_t ui::max_characters(const TextInputProps& p) {
    return std::max<std::uint32_t>(p.max_length, 1);
}

Color ui::slot_state_color(const SlotProps& p) {
    if (p.state.locked) return p.locked_color;
    if (p.state.drop == SlotState::Drop::accepts) return p.accept_color;
    if (p.state.drop == SlotState::Drop::refuses) return p.refuse_color;
    if (p.state.hovered) return p.hover_color;
    return {1, 1, 1, 1};
}

float TurnBy::degrees(float v) const {
    if (max == min) return 0.0f;
    const float t = std::fmin(std::fmax((v - min) / (max - min), 0.0f), 1.0f);  // NaN counts as 0
    return from + (to - from) * t;
}

Rect ui::bar_inner_rect(const BarProps& p, const Rect& r, float scale) {
    const float pad = round_half_away(p.padding * scale);
    return {r.x + pad, r.y + pad, std::fmax(r.w - 2 * pad, 0.0f), std::fmax(r.h - 2 * pad, 0.0f)};
}

std::optional<Rect> ui::bar_fill_rect(const BarProps& p, const Rect& r, float scale) {
    const Rect in = bar_inner_rect(p, r, scale);
    const float f = std::fmin(std::fmax(p.fill, 0.0f), 1.0f);
    Rect fill = in;
    switch (p.direction) {
        case BarDirection::Right:
            fill.w = round_half_away(f * in.w);
            break;
        case BarDirection::Left:
            fill.w = round_half_away(f * in.w);
            fill.x = in.x + in.w - fill.w;
            break;
        case BarDirection::Up:
            fill.h = round_half_away(f * in.h);
            fill.y = in.y + in.h - fill.h;
            break;
        case BarDirection::Down:
            fill.h = round_half_away(f * in.h);
            break;
    }
    if (fill.w <= 0 || fill.h <= 0) return std::nullopt;
    return fill;
}

}  // namespace korvale
