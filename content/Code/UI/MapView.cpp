// The held map: the chart on a sheet of paper, in the hand or full screen, folded with the wheel to look
// closer. Each fold keeps the quarter under the mouse: the other half across folds under, then the
// other half down, then the quarter left opens up to fill the sheet; three folds at most, wheel down
// unfolds the last. Rectangles here are (x0, y0, x1, y1) fractions of their parent or of the chart.

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "code/registry.h"
#include "content/Code/UI/script_util.h"
#include "content/Code/UI/ui_scripts.h"

namespace korvale::content {
namespace {

using namespace ui_script;

using Box = std::array<float, 4>;

constexpr std::size_t max_folds = 3;
constexpr float folds_per_second = 2.0f;  // a fold takes half a second
constexpr std::string_view sheets[] = {"Held", "Full"};
constexpr std::string_view pieces[] = {"FX", "FY", "Q"};

// The part of `outer` that `inner` describes.
Box compose(const Box& outer, const Box& inner) {
    const float w = outer[2] - outer[0], h = outer[3] - outer[1];
    return {outer[0] + inner[0] * w, outer[1] + inner[1] * h, outer[0] + inner[2] * w, outer[1] + inner[3] * h};
}

Box quarter(float qx, float qy) { return {qx / 2, qy / 2, qx / 2 + 0.5f, qy / 2 + 0.5f}; }

std::string named(std::string_view prefix, std::string_view part) { return fmt::format("{}{}", prefix, part); }

struct Piece {
    Box place = {0, 0, 0, 0};  // on the paper
    Box crop = {0, 0, 1, 1};   // of the view
    float shade = 0.0f;
};

// The paper of each sheet: the largest centred rectangle of the chart's shape.
void fit_papers(OpenScreen& s, float chart_w, float chart_h) {
    for (const std::string_view prefix : sheets) {
        const std::optional<std::array<float, 2>> size = s.element_size(named(prefix, "Sheet"));
        if (!size || !(std::min((*size)[0], (*size)[1]) > 0.0f)) continue;
        const float w = (*size)[0], h = (*size)[1];
        const float scale = std::min(w / chart_w, h / chart_h);
        const float fx = chart_w * scale / w, fy = chart_h * scale / h;
        s.set_anchor_rect(named(prefix, "Paper"), (1 - fx) / 2, (1 - fy) / 2, (1 + fx) / 2, (1 + fy) / 2);
    }
}

// The fold state machine: a fold starts on wheel up over the paper looked at when none is moving, wheel
// down sends the newest back, and a finished unfold hands over to the fold below, shown complete.
void fold(UiScriptContext& ctx, float dt) {
    OpenScreen& s = ctx.screen;
    std::size_t layers = whole(s.value("layers"));
    float u = s.value("fold"), target = s.value("fold_to");
    const bool may_start = layers == 0 || (u >= 1.0f && target >= 1.0f);
    const std::string_view looked_at = s.value("zoomed") > 0.5f ? "Full" : "Held";
    const std::optional<std::array<float, 2>> mouse = ctx.mouse_in_element(named(looked_at, "Paper"));
    if (layers < max_folds && may_start && ctx.wheel > 0.0f && mouse) {
        s.set_value(fmt::format("qx{}", layers), (*mouse)[0] >= 0.5f ? 1.0f : 0.0f);
        s.set_value(fmt::format("qy{}", layers), (*mouse)[1] >= 0.5f ? 1.0f : 0.0f);
        ++layers;
        u = 0.0f;
        target = 1.0f;
    } else if (layers > 0 && ctx.wheel < 0.0f) {
        target = 0.0f;
    }
    const float step = folds_per_second * dt;
    u = target > u ? std::min(u + step, target) : std::max(u - step, target);
    if (target <= 0.0f && layers > 0 && u <= 0.0f) {
        --layers;
        u = 1.0f;
        target = 1.0f;
    }
    s.set_value("layers", static_cast<float>(layers));
    s.set_value("fold", u);
    s.set_value("fold_to", target);
}

void map_step(UiScriptContext& ctx, float dt) {
    OpenScreen& s = ctx.screen;
    ctx.shared.set_number("map_zoomed", s.value("zoomed"));
    if (!ctx.chart_size || !(std::min((*ctx.chart_size)[0], (*ctx.chart_size)[1]) > 0.0f)) return;
    fit_papers(s, (*ctx.chart_size)[0], (*ctx.chart_size)[1]);
    fold(ctx, dt);

    const std::size_t layers = whole(s.value("layers"));
    const float u = s.value("fold");
    const bool animating = layers > 0 && u < 1.0f;
    std::array<Piece, 3> placed = {Piece{}, Piece{}, Piece{{0, 0, 1, 1}, {0, 0, 1, 1}, 1.0f}};
    if (animating) {
        const float qx = s.value(fmt::format("qx{}", layers - 1)), qy = s.value(fmt::format("qy{}", layers - 1));
        const float ax = qx / 2, ay = qy / 2;
        const float ox = qx == 0.0f ? 0.5f : 0.0f, oy = qy == 0.0f ? 0.5f : 0.0f;
        const float a1 = clamp01(u / 0.4f) * pi / 2, a2 = clamp01((u - 0.4f) / 0.4f) * pi / 2;
        const float k = smoothstep(0.0f, 1.0f, clamp01((u - 0.8f) / 0.2f));
        const float c1 = 0.5f * std::cos(a1), c2 = 0.5f * std::cos(a2);
        placed[0] = {ox == 0.0f ? Box{0.5f - c1, 0, 0.5f, 1} : Box{0.5f, 0, 0.5f + c1, 1}, {ox, 0, ox + 0.5f, 1},
                     1 - 0.55f * std::sin(a1)};
        placed[1] = {oy == 0.0f ? Box{ax, 0.5f - c2, ax + 0.5f, 0.5f} : Box{ax, 0.5f, ax + 0.5f, 0.5f + c2},
                     {ax, oy, ax + 0.5f, oy + 0.5f}, 1 - 0.55f * std::sin(a2)};
        placed[2] = {quarter(qx, qy), quarter(qx, qy), 1.0f};
        // The kept quarter opens up to cover the whole sheet as k goes to 1.
        for (Piece& p : placed)
            for (std::size_t i = 0; i < 4; ++i) {
                const float corner = i % 2 == 0 ? ax : ay;
                p.place[i] = (p.place[i] - corner) * 2 * k + p.place[i] * (1 - k);
            }
    }
    Box view = {0, 0, 1, 1};
    const std::size_t settled = animating ? layers - 1 : layers;
    for (std::size_t i = 0; i < settled; ++i)
        view = compose(view, quarter(s.value(fmt::format("qx{}", i)), s.value(fmt::format("qy{}", i))));

    for (const std::string_view prefix : sheets)
        for (std::size_t i = 0; i < 3; ++i) {
            const std::string name = named(prefix, pieces[i]);
            const Piece& p = placed[i];
            const Box crop = compose(view, p.crop);
            s.set_visible(name, p.place[2] - p.place[0] >= 0.0001f && p.place[3] - p.place[1] >= 0.0001f);
            s.set_crop(name, crop[0], crop[1], crop[2], crop[3]);
            s.set_anchor_rect(name, p.place[0], p.place[1], p.place[2], p.place[3]);
            s.set_color(name, {p.shade, 0.97f * p.shade, 0.92f * p.shade, 1.0f});
        }
}

void open(UiScriptContext& ctx) { ctx.screen.set_value("zoomed", ctx.screen.value("zoomed") > 0.5f ? 0.0f : 1.0f); }

constexpr UiHandler handlers[] = {{"Open", open}};

}  // namespace

void register_ui_map_view(CodeRegistry& registry) {
    registry.add_ui_script(UiScriptEntry{
        .name = "MapView",
        .description =
            "The held map. Open (the HeldOpen and FullClose buttons' on_click) opens the chart full screen or puts it "
            "back in the hand, by the screen value `zoomed` (the Held and Full panels' visible_when), also set every "
            "frame as the map value `map_zoomed` for the CompassView. Wheel up over the chart folds it in on the "
            "quarter under the mouse: the other half across folds under, then the other half down, then the quarter "
            "left opens up to fill the sheet (up to LAYERS deep); wheel down unfolds the last fold. Each sheet "
            "(HeldSheet, FullSheet) holds a Paper kept to the chart's shape and three Images of the chart cropped to "
            "the pieces: FX (the half across folding under), FY (the half down folding under) and Q (the quarter "
            "kept; the whole view when still).",
        .handlers = handlers,
        .per_frame = map_step,
    });
}

}  // namespace korvale::content
