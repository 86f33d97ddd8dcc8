// Screen targets, element sizes and the placement of sibling lists.
#include "ui/layout/layout.h"

#include "ui/media/draw.h"
#include "ui/media/ui_media.h"

#include <algorithm>
#include <cmath>

namespace korvale {
namespace {

constexpr float degrees_to_radians = 0.017453292f;
constexpr std::uint32_t least_window_height = 360;

float clamp01(float v) {
    return std::fmin(std::fmax(v, 0.0f), 1.0f);  // NaN counts as 0
}

// The whole pixel factor of a text at `text_scale` on a screen of scale `s`.
float text_factor(float text_scale, float s) {
    return std::fmax(round_half_away(std::fmax(text_scale, 0.0f) * s), 1.0f);
}

std::array<float, 2> image_size(UiMedia& media, const std::string& name, float whole) {
    const std::shared_ptr<const UiImage> img = media.image(name);
    if (!img) return {0, 0};
    return {static_cast<float>(img->image->width) * whole, static_cast<float>(img->image->height) * whole};
}

std::array<float, 2> padded(std::array<float, 2> size, const Pair& padding, float s) {
    return {size[0] + 2 * padding[0] * s, size[1] + 2 * padding[1] * s};
}

}  // namespace

UiFrame UiFrame::from_window(const UiFrameSource& source, std::uint32_t window_height,
                             UiResolution ui_resolution) {
    UiFrame f;
    f.view_rect = source.view_rect;
    f.camera = source.view_projection;
    f.window_size = {std::max<std::uint32_t>(source.window_size[0], 1),
                     std::max<std::uint32_t>(source.window_size[1], 1)};
    f.low_size = source.low_size;
    const double factor =
        (source.scale_factor > 0 && std::isfinite(source.scale_factor)) ? source.scale_factor : 1.0;
    f.design_height = static_cast<float>(factor * std::max(window_height, least_window_height));
    f.camera_forward = source.camera_forward;
    f.project_is_native = ui_resolution == UiResolution::Native;
    return f;
}

ScreenTarget layout::screen_target(UiResolution resolution, const UiFrame& frame) {
    const bool window = resolution == UiResolution::Native ||
                        (resolution == UiResolution::Project && frame.project_is_native);
    ScreenTarget t;
    if (!window) {
        t.target = UiTarget::low_res;
        t.size = {static_cast<float>(frame.low_size[0]), static_cast<float>(frame.low_size[1])};
        t.scale = 1.0f;
        t.mouse_factor = static_cast<float>(frame.low_size[0]) /
                         static_cast<float>(std::max<std::uint32_t>(frame.window_size[0], 1));
    } else {
        t.target = UiTarget::window;
        t.size = {static_cast<float>(frame.window_size[0]), static_cast<float>(frame.window_size[1])};
        t.scale = static_cast<float>(frame.window_size[1]) / std::fmax(frame.design_height, 1.0f);
        t.mouse_factor = 1.0f;
    }
    return t;
}

Rect layout::root_rect(const UiFrame& frame, std::array<float, 2> size) {
    const auto [left, top, right, bottom] = frame.view_rect;
    const float W = size[0], H = size[1];
    const float x = std::ceil(W * left), y = std::ceil(H * top);
    return {x, y, std::fmax(std::floor(W * right) - x, 0.0f), std::fmax(std::floor(H * bottom) - y, 0.0f)};
}

ScreenLayout layout::layout_screen(UiMedia& media, const std::vector<Element>& roots, UiResolution resolution,
                                   const UiFrame& frame) {
    const ScreenTarget t = screen_target(resolution, frame);
    ScreenLayout result;
    result.scale = t.scale;
    result.mouse_factor = t.mouse_factor;
    result.target = t.target;
    LayoutContext ctx;
    ctx.out = &result.placements;
    ctx.media = &media;
    ctx.scale = t.scale;
    ElementPath path;
    layout_children(ctx, roots, root_rect(frame, t.size), nullptr, path, std::nullopt, 1.0f, Affine2{});
    return result;
}

std::array<float, 2> layout::content_size(LayoutContext& ctx, const Element& e, bool wrap,
                                          float available_width) {
    const float s = ctx.scale;
    const float whole = std::fmax(round_half_away(s), 1.0f);
    UiMedia& media = *ctx.media;
    switch (e.kind.index()) {
        case 0:
            return image_size(media, std::get<PanelProps>(e.kind).image, whole);
        case 1: {
            const ImageProps& p = std::get<ImageProps>(e.kind);
            const std::shared_ptr<const UiImage> img = media.image(p.image);
            if (!img) return {0, 0};
            const FrameRect f = UiDraw::image_frame(*img, p.frame);
            return {f.size[0] * whole, f.size[1] * whole};
        }
        case 2: {
            const TextProps& p = std::get<TextProps>(e.kind);
            return media.font(p.font)->measure(p.text, text_factor(p.scale, s), wrap, available_width,
                                               p.line_spacing);
        }
        case 3: {
            const ButtonProps& p = std::get<ButtonProps>(e.kind);
            return padded(media.font(p.font)->measure(p.text, text_factor(p.text_scale, s), false, 0, 0),
                          p.padding, s);
        }
        case 4: {
            const StackProps& p = std::get<StackProps>(e.kind);
            const std::size_t main = p.direction == Direction::Column ? 1 : 0;
            float along = 0, across = 0;
            std::size_t n = 0;
            for (const Element& child : e.children) {
                if (!child.visible) continue;
                const std::array<float, 2> c = element_size(ctx, child, 0, 0, 0, 0);
                along += c[main];
                across = std::fmax(across, c[1 - main]);
                ++n;
            }
            if (n >= 2) along += static_cast<float>(n - 1) * p.spacing * s;
            std::array<float, 2> size{};
            size[main] = along;
            size[1 - main] = across;
            return padded(size, {p.padding, p.padding}, s);
        }
        case 5:
            return image_size(media, std::get<BarProps>(e.kind).back_image, whole);
        case 6:
            return {0, 0};
        case 7:
            return image_size(media, std::get<SlotProps>(e.kind).image, whole);
        default: {
            const TextInputProps& p = std::get<TextInputProps>(e.kind);
            const std::shared_ptr<const Font> font = media.font(p.font);
            const float ts = text_factor(p.text_scale, s);
            const std::array<float, 2> hint = font->measure(p.hint, ts, false, 0, 0);
            const std::array<float, 2> shown = font->measure(TextInput::shown_text(p), ts, false, 0, 0);
            return padded({std::fmax(hint[0], shown[0]), std::fmax(hint[1], shown[1])}, p.padding, s);
        }
    }
}

std::array<float, 2> layout::element_size(LayoutContext& ctx, const Element& e, float pw, float ph,
                                          float span_x, float span_y) {
    const float s = ctx.scale;
    const float parent[2] = {pw, ph};
    const float span[2] = {span_x, span_y};
    std::array<float, 2> size{};
    std::optional<std::array<float, 2>> fit_unwrapped;  // the horizontal Fit answer, both axes
    for (int axis = 0; axis < 2; ++axis) {
        switch (e.size_mode[axis]) {
            case SizeMode::Fixed:
                size[axis] = span[axis] + e.size[axis] * s;
                break;
            case SizeMode::Percent:
                size[axis] = parent[axis] * e.size[axis] / 100.0f;
                break;
            case SizeMode::Fit:
                if (axis == 0) {
                    fit_unwrapped = content_size(ctx, e, false, 0);
                    size[0] = (*fit_unwrapped)[0];
                } else {
                    const TextProps* text = std::get_if<TextProps>(&e.kind);
                    const bool wrap = text && text->wrap && e.size_mode[0] != SizeMode::Fit;
                    // Without wrapping the answer does not depend on the width: reuse the first one.
                    size[1] = (!wrap && fit_unwrapped) ? (*fit_unwrapped)[1]
                                                       : content_size(ctx, e, wrap, size[0])[1];
                }
                break;
        }
    }
    return {round_half_away(std::fmax(size[0], 0.0f)), round_half_away(std::fmax(size[1], 0.0f))};
}

void layout::layout_children(LayoutContext& ctx, const std::vector<Element>& siblings, const Rect& parent,
                             const StackProps* stack, ElementPath& path, const std::optional<Rect>& clip,
                             float opacity, const Affine2& transform) {
    const float s = ctx.scale;
    const std::size_t depth = path.size();
    if (ctx.scratch.size() <= depth) ctx.scratch.resize(depth + 1);
    // First pass: a rectangle for every visible sibling (invisible ones get an unused entry).
    {
        std::vector<Rect>& rects = ctx.scratch[depth];
        rects.assign(siblings.size(), Rect{});
        if (!stack) {
            for (std::size_t i = 0; i < siblings.size(); ++i) {
                const Element& e = siblings[i];
                if (!e.visible) continue;
                const float left = parent.x + e.anchor_min[0] * parent.w;
                const float span_x = parent.x + e.anchor_max[0] * parent.w - left;
                const float top = parent.y + e.anchor_min[1] * parent.h;
                const float span_y = parent.y + e.anchor_max[1] * parent.h - top;
                const auto [w, h] = element_size(ctx, e, parent.w, parent.h, span_x, span_y);
                ctx.scratch[depth][i] = {
                    round_half_away(e.offset[0] * s + left + span_x * e.pivot[0] - w * e.pivot[0]),
                    round_half_away(e.offset[1] * s + top + span_y * e.pivot[1] - h * e.pivot[1]), w, h};
            }
        } else {
            const float p = stack->padding * s;
            const float inner[4] = {parent.x + p, parent.y + p, std::fmax(parent.w - 2 * p, 0.0f),
                                    std::fmax(parent.h - 2 * p, 0.0f)};
            const std::size_t main = stack->direction == Direction::Column ? 1 : 0;
            const std::size_t cross = 1 - main;
            float cursor = inner[main];
            for (std::size_t i = 0; i < siblings.size(); ++i) {
                const Element& e = siblings[i];
                if (!e.visible) continue;
                std::array<float, 2> size = element_size(ctx, e, inner[2], inner[3], 0, 0);
                const float inner_cross = inner[2 + cross];
                if (stack->align == CrossAlign::Stretch) size[cross] = inner_cross;
                float pos[2];
                pos[main] = cursor;
                pos[cross] = inner[cross];
                if (stack->align == CrossAlign::Center) pos[cross] += (inner_cross - size[cross]) * 0.5f;
                if (stack->align == CrossAlign::End) pos[cross] += inner_cross - size[cross];
                ctx.scratch[depth][i] = {round_half_away(pos[0]), round_half_away(pos[1]), size[0], size[1]};
                cursor += size[main] + stack->spacing * s;
            }
        }
    }
    // Second pass: records in list order, each followed by its subtree. The scratch list of this
    // depth is read by index, since deeper levels use their own lists.
    for (std::size_t i = 0; i < siblings.size(); ++i) {
        const Element& e = siblings[i];
        if (!e.visible) continue;
        const Rect r = ctx.scratch[depth][i];
        path.push_back(static_cast<std::uint32_t>(i));
        Affine2 turned = transform;
        if (e.rotation != 0.0f) {
            const float px = r.x + e.pivot[0] * r.w, py = r.y + e.pivot[1] * r.h;
            turned = transform * Affine2::translation(px, py) *
                     Affine2::rotation(e.rotation * degrees_to_radians) * Affine2::translation(-px, -py);
        }
        const float own_opacity = clamp01(e.opacity) * opacity;
        UiPlacement& placed = ctx.out->emplace_back();
        placed.rect = r;
        placed.transform = turned;
        placed.path = path;
        placed.clipped = clip.has_value();
        if (clip) placed.clip = *clip;
        placed.opacity = own_opacity;
        if (!e.children.empty()) {
            std::optional<Rect> child_clip = clip;
            if (e.clip_children) {
                if (clip) {
                    const float left = std::fmax(r.x, clip->x), top = std::fmax(r.y, clip->y);
                    const float right = std::fmin(r.right(), clip->right()),
                                bottom = std::fmin(r.bottom(), clip->bottom());
                    child_clip =
                        Rect{left, top, std::fmax(right - left, 0.0f), std::fmax(bottom - top, 0.0f)};
                } else {
                    child_clip = r;
                }
            }
            layout_children(ctx, e.children, r, std::get_if<StackProps>(&e.kind), path, child_clip,
                            own_opacity, turned);
        }
        path.pop_back();
    }
}

}  // namespace korvale
