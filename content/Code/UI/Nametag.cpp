// A name over another player's head: it fades with distance and behind walls, turns blue where the
// player can't be fought, and once they are dead a skull falls onto it.

#include <cmath>

#include "code/registry.h"
#include "content/Code/UI/script_util.h"
#include "content/Code/UI/ui_scripts.h"

namespace korvale::content {
namespace {

using namespace ui_script;

constexpr float fall_seconds = 0.22f;
constexpr float bounce_seconds = 0.35f;
constexpr float landed_at_open = 0.57f;  // a tag opening over the dead shows the skull at rest

void nametag_step(UiScriptContext& ctx, float dt) {
    OpenScreen& s = ctx.screen;
    const float b = s.value("seen") * (1.0f - smoothstep(50.0f, 100.0f, s.value("distance")));
    const bool dead = s.value("dead") > 0.5f && s.value("locked") < 0.5f;
    float dead_for = 0.0f;
    if (dead) dead_for = s.value("told") == 0.0f ? landed_at_open : s.value("dead_for") + dt;
    s.set_value("dead_for", dead_for);
    s.set_value("told", 1);
    s.set_visible("Skull", dead);
    if (dead) {
        const float k = clamp01(dead_for / fall_seconds);
        float g = 1.0f, e = 0.0f;
        if (k < 1.0f) {
            g = 2.5f - 1.7f * k * k;
            e = 0.32f * (1.0f - k * k);
            s.set_opacity("SkullAt", b * k);
        } else {
            const float j = clamp01((dead_for - fall_seconds) / bounce_seconds);
            g = 1.0f - 0.2f * std::cos(9.0f * j) * (1.0f - j) * (1.0f - j);
            s.set_opacity("SkullAt", b);
        }
        const float half = 0.2f * g;
        s.set_anchor_rect("Skull", 0.5f - half, 0.5f - e - half, 0.5f + half, 0.5f - e + half);
    }
    s.set_color("Name", s.value("safe") > 0.5f ? Color{0.4f, 0.7f, 1.0f, 1.0f} : Color{0.94f, 0.9f, 0.8f, 1.0f});
    s.set_opacity("Tag", dead_for < fall_seconds ? b : 0.35f * b);
}

}  // namespace

void register_ui_nametag(CodeRegistry& registry) {
    registry.add_ui_script(UiScriptEntry{
        .name = "Nametag",
        .description =
            "A name over another player's head (Project Settings' nametag screen, one each). Fades its Tag element "
            "out from 50 to 100 m (distance: through binoculars, how far it seems) and behind walls (seen). Its "
            "Name is blue where they can't be fought (safe; the palm branch shows for friends too, whose names stay "
            "green). Once they are dead (dead) its Skull (in SkullAt, at the same place) falls onto the name, big "
            "at first, and the name goes pale under it. Its look in the screen is the one up close, alive.",
        .per_frame = nametag_step,
    });
}

}  // namespace korvale::content
