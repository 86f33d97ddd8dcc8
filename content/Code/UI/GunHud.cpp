// The gun's heads-up display: the crosshair spread to where rounds can land, the blocked mark, the
// soft lock's brackets and the hit-marker sound.

#include <cmath>

#include "code/registry.h"
#include "content/Code/UI/crosshair.h"
#include "content/Code/UI/script_util.h"
#include "content/Code/UI/ui_scripts.h"

namespace korvale::content {
namespace {

using namespace ui_script;

// This array and the two sign arrays below share one index: entry 0 is LockTL at (-1, -1), which
// is top left because screen y grows downwards. Keep their order in step.
constexpr std::string_view brackets[] = {"LockTL", "LockTR", "LockBL", "LockBR"};
constexpr float bracket_x[] = {-1, 1, -1, 1};
constexpr float bracket_y[] = {-1, -1, 1, 1};
constexpr Color lock_red = {1.0f, 0.25f, 0.15f, 1.0f};
constexpr Color lock_flash = {1.0f, 0.95f, 0.85f, 1.0f};

// Projects the target's box onto the screen, takes the rectangle around the projected corners and
// places a bracket at each of its corners. Also runs for a short while after the lock is lost,
// driven by lock_broke, to play the break effect.
void lock_brackets(UiScriptContext& ctx) {
    OpenScreen& s = ctx.screen;
    const Values& b = ctx.bound;
    const bool locked = b.number("locked") > 0.5f;
    const float broke = b.number("lock_broke");
    const float half_w = b.number("lock_half_w"), half_h = b.number("lock_half_h");
    const Vec3 lock = bound_point(b, "lock");
    bool all = locked || broke > 0.0f;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    for (int i = 0; i < 8 && all; ++i) {
        // The three low bits of i pick the signs of a box corner: i = 5 is binary 101, giving +x,
        // -y, +z. The box is as deep as it is wide, so half_w serves for z too.
        const float sx = (i & 1) ? 1.0f : -1.0f, sy = (i & 2) ? 1.0f : -1.0f, sz = (i & 4) ? 1.0f : -1.0f;
        const std::optional<std::array<float, 2>> p = ctx.project(lock + Vec3{sx * half_w, sy * half_h, sz * half_w});
        // One corner that can't be projected hides the whole frame, since a rectangle around the
        // remaining corners would be wrong.
        if (!p) {
            all = false;
            break;
        }
        // The first corner seeds both ends of the range; starting from the zeros above would
        // stretch the rectangle to the screen's corner.
        if (i == 0) {
            x0 = x1 = (*p)[0];
            y0 = y1 = (*p)[1];
        }
        x0 = std::min(x0, (*p)[0]);
        x1 = std::max(x1, (*p)[0]);
        y0 = std::min(y0, (*p)[1]);
        y1 = std::max(y1, (*p)[1]);
    }
    for (const std::string_view name : brackets) s.set_visible(name, all);
    // The tag is hidden here as well, because the line that normally sets its visibility is never
    // reached on this path.
    if (!all) {
        s.set_visible("LockTag", false);
        return;
    }
    const float cx = 0.5f * (x0 + x1), cy = 0.5f * (y0 + y1);
    const float ex = 0.5f * (x1 - x0), ey = 0.5f * (y1 - y0);
    // u scales the rectangle about its centre; 1 fits the target exactly. After a break the
    // brackets move outwards as lock_broke grows.
    float u = 1.0f + 0.8f * broke;
    if (locked) {
        const float a = clamp01(b.number("lock_age") / 0.15f);
        // On a new lock the brackets close in from 1.8 to 1 over 0.15 seconds, fast at first: at
        // 0.075 seconds a = 0.5 and u = 1.8 - 0.8 * 0.75 = 1.2.
        u = 1.8f - 0.8f * (1.0f - (1.0f - a) * (1.0f - a));
    }
    // Screen fraction per world unit, measured from the box's width, which turns the sway into
    // screen distance. The test avoids dividing by a zero width. Vertical sway is negated because
    // screen y points down.
    const float m = half_w > 0.001f ? ex / half_w : 0.0f;
    const float sway_x = b.number("lock_sway_x") * m, sway_y = -b.number("lock_sway_y") * m;
    Color colour = lock_red;
    float opacity = 1.0f;
    if (!locked) {
        // Swaps colour every 0.05 of lock_broke: 0.12 gives n = 2 and the flash colour, 0.17 gives
        // n = 3 and red. The opacity reaches zero at 0.5.
        const long long n = static_cast<long long>(std::floor(20.0f * broke));
        colour = (n % 2 != 0) ? lock_red : lock_flash;
        opacity = clamp01(1.0f - 2.0f * broke);
    }
    for (std::size_t i = 0; i < 4; ++i) {
        const std::string name(brackets[i]);
        s.set_anchor(name, cx + sway_x + bracket_x[i] * ex * u, cy + sway_y + bracket_y[i] * ey * u);
        s.set_color(name + "_H", colour);
        s.set_color(name + "_V", colour);
        s.set_opacity(name, opacity);
    }
    s.set_anchor("LockTag", cx + sway_x, cy + sway_y - ey * u - 0.01f);
    s.set_visible("LockTag", locked);
}

void gun_hud_step(UiScriptContext& ctx, float dt) {
    OpenScreen& s = ctx.screen;
    const Values& b = ctx.bound;
    const float hit_shown = b.number("hit_shown");
    // since_hit holds the previous frame's hit_shown. That value falling, say from 0.4 to 0, means
    // a new hit restarted it, so the sound plays once per restart.
    if (s.value("since_hit") > hit_shown) ctx.commands.play_sound("hit_marker", 0.6f);
    s.set_value("since_hit", hit_shown);

    // Comes before the size check below, which ends the step, so the brackets don't depend on the
    // Crosshair being laid out.
    lock_brackets(ctx);

    const std::optional<std::array<float, 2>> size = usable_size(s, "Crosshair");
    if (!size) return;
    float g = 0.0f;
    if (b.number("spray") > 0.5f)
        g = projected_gap(ctx, bound_point(b, "spray_aim"), bound_point(b, "spray_edge"), *size).value_or(0.0f);
    // With no spray, or when the gap can't be projected, g is 0 and the clamp still leaves a gap
    // of 2.
    spread_crosshair(s, std::clamp(g, 2.0f, 60.0f), dt, *size);

    bool blocked_shown = false;
    if (b.number("blocked") > 0.5f) {
        if (const auto p = ctx.project(bound_point(b, "blocked"))) {
            blocked_shown = true;
            // The clamp keeps the mark at least 5% of the screen in from each edge when the
            // obstacle lies further out.
            s.set_anchor("Blocked", std::clamp((*p)[0], 0.05f, 0.95f), std::clamp((*p)[1], 0.05f, 0.95f));
        }
    }
    s.set_visible("Blocked", blocked_shown);

    Color colour = {0.95f, 0.92f, 0.82f, 0.9f};
    // The order sets the priority: a fresh hit beats blocked, and blocked beats the lock's red.
    // The dimming follows blocked_shown, so an obstacle that can't be projected doesn't dim the
    // crosshair.
    if (hit_shown < 0.1f) {
        colour = {1, 1, 1, 1};
    } else if (blocked_shown) {
        colour = {0.5f, 0.48f, 0.44f, 0.45f};
    } else if (b.number("locked") > 0.5f) {
        colour = {1.0f, 0.22f, 0.12f, 1.0f};
    }
    for (const std::string_view part : {"Up", "Down", "Left", "Right", "Dot"}) s.set_color(part, colour);
}

}  // namespace

void register_ui_gun_hud(CodeRegistry& registry) {
    registry.add_ui_script(UiScriptEntry{
        .name = "GunHud",
        .description =
            "The gun HUD: spreads the crosshair's arms (Up, Down, Left, Right inside Crosshair) out to the "
            "Shooter's spray (spray_aim / spray_edge), so their gap is where its rounds can land; dims it and puts "
            "the Blocked cross where something is in the way of the gun (blocked, blocked_x/y/z); while the soft "
            "lock holds (locked) turns the crosshair red and frames the target with the Lock brackets "
            "(LockTL/TR/BL/BR) and its LockTag (name, health) above, flashing them when the lock breaks "
            "(lock_broke).",
        .per_frame = gun_hud_step,
    });
}

}  // namespace korvale::content
