// The vehicle gunner's heads-up display: the crosshair spread and the mark where the guns point.

#include <cmath>

#include "code/registry.h"
#include "content/Code/UI/crosshair.h"
#include "content/Code/UI/script_util.h"
#include "content/Code/UI/ui_scripts.h"

namespace korvale::content {
namespace {

using namespace ui_script;

// The crosshair and the gun mark are handled separately: an unusable Crosshair size skips only the
// spreading, and the mark is still placed.
void gunner_hud_step(UiScriptContext& ctx, float dt) {
    OpenScreen& s = ctx.screen;
    const Values& b = ctx.bound;
    const bool aiming = b.number("gun_aim") > 0.5f;
    const Vec3 aim = bound_point(b, "gun_aim");
    if (const std::optional<std::array<float, 2>> size = usable_size(s, "Crosshair")) {
        float g = 0.0f;
        if (aiming) g = projected_gap(ctx, aim, bound_point(b, "gun_spray"), *size).value_or(0.0f);
        // Without an aim point, or when the projection fails, g is 0 and the arms rest at the
        // lower limit of 3.5.
        spread_crosshair(s, std::clamp(g, 3.5f, 40.0f), dt, *size);
    }
    // Empty both when the guns' aim is unknown and when the point can't be projected; either way
    // the mark is hidden and its place and colour are left alone.
    const std::optional<std::array<float, 2>> mark = aiming ? ctx.project(aim) : std::nullopt;
    s.set_visible("GunMark", mark.has_value());
    if (!mark) return;
    const float mx = (*mark)[0], my = (*mark)[1];
    s.set_anchor("GunMark", mx, my);
    // Distance from the screen's centre (0.5, 0.5) in screen fractions. A mark at (0.508, 0.506)
    // is 0.01 away and turns bright; one at (0.51, 0.51) is about 0.014 away and stays orange.
    const bool on_crosshair = std::sqrt((mx - 0.5f) * (mx - 0.5f) + (my - 0.5f) * (my - 0.5f)) < 0.012f;
    const Color colour = on_crosshair ? Color{1.0f, 0.9f, 0.35f, 1.0f} : Color{1.0f, 0.55f, 0.15f, 1.0f};
    for (const std::string_view bar : {"Top", "Bottom", "LeftSide", "RightSide"}) s.set_color(bar, colour);
}

}  // namespace

void register_ui_gunner_hud(CodeRegistry& registry) {
    registry.add_ui_script(UiScriptEntry{
        .name = "GunnerHud",
        .description =
            "The gunner's HUD: moves the gun mark onto where the guns point (gun_aim_x/y/z), hidden while that is "
            "unknown or behind the camera, bright once it is on the crosshair; spreads the crosshair's arms (Up, "
            "Down, Left, Right inside Crosshair) out to how far the shots may stray (gun_spray_x/y/z).",
        .per_frame = gunner_hud_step,
    });
}

}  // namespace korvale::content
