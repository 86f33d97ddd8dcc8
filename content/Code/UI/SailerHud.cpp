// The sand sailer's heads-up display: where the wind blows from the camera's point of view, how hard,
// and the booster's state.

#include <cmath>

#include <fmt/format.h>

#include "code/registry.h"
#include "content/Code/UI/script_util.h"
#include "content/Code/UI/ui_scripts.h"

namespace korvale::content {
namespace {

using namespace ui_script;

// Colours of the State text: bright is used only for half of each blink, dim everywhere else.
constexpr Color dim = {0.62f, 0.6f, 0.54f, 1.0f};
constexpr Color bright = {1.0f, 0.55f, 0.15f, 1.0f};

void sailer_hud_step(UiScriptContext& ctx, float dt) {
    OpenScreen& s = ctx.screen;
    float fx = ctx.camera_forward[0], fz = ctx.camera_forward[2];
    // The camera's forward is flattened onto the ground plane. Looking straight up or down leaves
    // no length, so +z stands in and nothing divides by zero.
    const float length = std::sqrt(fx * fx + fz * fz);
    if (length > 0.0f) {
        fx /= length;
        fz /= length;
    } else {
        fx = 0.0f;
        fz = 1.0f;
    }
    const float rx = -fz, rz = fx;  // forward x up
    const float wx = std::sin(ctx.shared.wind_heading), wz = std::cos(ctx.shared.wind_heading);
    // The wind's parts along the camera's right and forward give the turn: 0 when it blows the way
    // the camera faces, 90 when it blows to the right. Facing +z with a heading of pi/2, the parts
    // are -1 and 0, so -90.
    s.set_rotation("Arrow", degrees(std::atan2(rx * wx + rz * wz, fx * wx + fz * wz)));
    s.set_text("Wind", fmt::format("{}", round_half_away(ctx.shared.wind_speed)));

    const Values& b = ctx.bound;
    const float time = s.value("time") + dt;
    s.set_value("time", time);
    // Boosting wins over ready, and ready over charging, when several are set.
    if (b.number("boosting") > 0.0f) {
        s.set_text("State", "BOOST!");
    } else if (b.number("boost_ready") > 0.0f) {
        s.set_text("State", "{key action}: BOOST");
        // Three blinks a second; the return keeps the dim colour below from overwriting this one.
        s.set_color("State", frac(3.0f * time) < 0.5f ? bright : dim);
        return;
    } else {
        s.set_text("State", b.number("charging") > 0.0f ? "CHARGING" : "SAIL TO CHARGE");
    }
    s.set_color("State", dim);
}

}  // namespace

void register_ui_sailer_hud(CodeRegistry& registry) {
    registry.add_ui_script(UiScriptEntry{
        .name = "SailerHud",
        .description = "The sand sailer's HUD: the wind arrow and speed, and the booster's state (BOOST!, SPACE: BOOST "
                       "blinking, CHARGING, SAIL TO CHARGE).",
        .per_frame = sailer_hud_step,
    });
}

}  // namespace korvale::content
