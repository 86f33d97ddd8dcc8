// The title scene: a layered desert picture that leans with the mouse, mist and wind drifting across,
// rays turning about the sun; the first key or button press opens the character screen over it.

#include <cmath>

#include "code/registry.h"
#include "content/Code/UI/script_util.h"
#include "content/Code/UI/ui_scripts.h"

namespace korvale::content {
namespace {

using namespace ui_script;

struct Layer {
    std::string_view name;
    // How far the visible window shifts, as a share of the layer image, when the eased mouse
    // position is 1; larger values move more and so look nearer.
    float depth;
};
constexpr Layer layers[] = {{"Sky", 0.004f},  {"Far", 0.009f},  {"Town", 0.016f},
                            {"Mid", 0.03f},   {"Near", 0.052f}, {"Front", 0.09f}};

struct Strip {
    std::string_view name;
    // top and bottom are heights on the layer image, and may pass 1; speed is in strip widths a
    // second, so 0.11 repeats after about 9 s.
    float top, bottom, depth, speed, opacity;
};
constexpr Strip strips[] = {
    {"Mist", 0.40f, 0.69f, 0.022f, 0.006f, 0.85f},
    {"MistLow", 0.56f, 0.86f, 0.04f, 0.013f, 0.75f},
    {"Wind", 0.44f, 0.90f, 0.052f, 0.11f, 0.55f},
    {"WindNear", 0.50f, 1.10f, 0.09f, 0.24f, 0.65f},
};

struct Ray {
    std::string_view name;
    float turn;  // degrees a second
    float opacity;
};
constexpr Ray rays[] = {{"Rays", 1.6f, 0.5f}, {"RaysFine", -2.7f, 0.42f}};

constexpr float strip_width = 0.7314286f;  // a strip image's width as a share of a layer image's (1024 / 1400)
// Must equal the Sky layer's depth, or the rays would slide off the sun as the picture leans.
constexpr float sky_depth = 0.004f;

void title_step(UiScriptContext& ctx, float dt) {
    OpenScreen& s = ctx.screen;
    const float t = s.value("t") + dt;
    s.set_value("t", t);
    // Presses in the first 0.3 s are ignored, and begun makes the sound and the opening happen
    // once.
    if (t > 0.3f && s.value("begun") == 0.0f && ctx.any_press) {
        s.set_value("begun", 1);
        ctx.commands.play_sound("ui_press", 0.6f);
        ctx.commands.open_screen("Characters");
    }
    const float step = 2.5f * dt;
    // The fade takes 0.4 s from end to end (1 / 2.5).
    const float there = clamp01(s.value("begun") > 0 ? s.value("there") + step : s.value("there") - step);
    s.set_value("there", there);
    s.set_opacity("Name", 1.0f - there);
    s.set_opacity("Hint", (1.0f - there) * (0.55f + 0.45f * std::sin(2.4f * t)));

    const std::optional<std::array<float, 2>> size = usable_size(s, "Sky");
    // Without a usable size the layout below has nothing to divide by; the clock and the fades
    // have already advanced.
    if (!size) return;
    const float w = (*size)[0], h = (*size)[1];

    // Stays 0, the centre, when the mouse is not over the picture; otherwise 0..1 becomes -1..1.
    float mx = 0, my = 0;
    if (const auto over = ctx.mouse_in_element("Sky")) {
        mx = 2.0f * (*over)[0] - 1.0f;
        my = 2.0f * (*over)[1] - 1.0f;
    }
    mx += 0.16f * std::sin(0.23f * t);
    my += 0.08f * std::sin(0.31f * t);
    // The exponential makes the easing independent of the frame rate: about half the remaining way
    // in 0.2 s.
    const float k = 1.0f - std::exp(-3.5f * dt);
    const float x = s.value("x") + (mx - s.value("x")) * k;
    const float y = s.value("y") + (my - s.value("y")) * k;
    s.set_value("x", x);
    s.set_value("y", y);

    // The window keeps the screen's proportions on a 1400 by 560 image. At 16:9, a = 0.711, sh =
    // 0.857 and sw = 0.609; on screens wider than about 2.5:1 the 0.86 limit on sw takes over.
    const float a = (w / h) * 560.0f / 1400.0f;
    const float sh = std::min(0.86f / a, 0.857f);
    const float sw = a * sh;
    // The window's top left corner for a depth, clamped so that the crop stays inside the image.
    const auto window = [&](float d) {
        const float left = std::min(1.0f - sw, std::max(0.0f, 0.55f + x * d - 0.5f * sw));
        const float top = std::min(1.0f - sh, std::max(0.0f, 0.5f + 0.6f * d * y - 0.5f * sh));
        return std::array<float, 2>{left, top};
    };
    for (const Layer& layer : layers) {
        const auto [left, top] = window(layer.depth);
        s.set_crop(layer.name, left, top, left + sw, top + sh);
    }
    for (const Strip& strip : strips) {
        const auto [left, top] = window(strip.depth);
        // Image heights become screen anchors through the same window, so a strip moves with
        // layers of its depth.
        s.set_anchor_rect(strip.name, 0, (strip.top - top) / sh, 1, (strip.bottom - top) / sh);
        // Dividing by strip_width turns layer widths into strip widths. The falling start drifts
        // the picture right; fmod keeps the sign, hence the added 1. The crop's right edge can
        // pass 1, which relies on the image repeating sideways.
        float start = std::fmod(left / strip_width - strip.speed * t, 1.0f);
        if (start < 0) start += 1.0f;
        s.set_crop(strip.name, start, 0, start + sw / strip_width, 1);
        float opacity = strip.opacity;
        // Gusts: strips whose name begins with Wind vary between 0.1 and 1 times their opacity.
        if (strip.name.starts_with("Wind")) opacity *= 0.55f + 0.45f * std::sin(0.37f * t) * std::sin(0.83f * t + 1.0f);
        s.set_opacity(strip.name, opacity);
    }
    const auto [left, top] = window(sky_depth);
    for (const Ray& ray : rays) {
        // The sun sits at (0.6, 0.5) on the sky image; at 16:9 with no lean it lands at about
        // (0.58, 0.5) on the screen.
        s.set_anchor(ray.name, (0.6f - left) / sw, (0.5f - top) / sh);
        s.set_rotation(ray.name, ray.turn * t);
        s.set_opacity(ray.name, ray.opacity * (0.85f + 0.15f * std::sin(0.9f * t) * std::sin(2.3f * t)));
    }
}

}  // namespace

void register_ui_title(CodeRegistry& registry) {
    registry.add_ui_script(UiScriptEntry{
        .name = "Title",
        .description =
            "The title scene: Images that fill the screen (Sky, Far, Town, Mid, Near, Front), each showing the part "
            "of its layer the mouse has it at; the mist (Mist, MistLow) and wind (Wind, WindNear) go across, Rays "
            "and RaysFine turn about the sun. Name and Hint show till any key or button is pressed: then Characters "
            "opens over it.",
        .per_frame = title_step,
    });
}

}  // namespace korvale::content
