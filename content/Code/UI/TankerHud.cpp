// The tanker's heads-up display: a charm hanging from the roof on a damped pendulum, and the switch
// that hitches like the hitch key.

#include <cmath>

#include "code/registry.h"
#include "content/Code/UI/script_util.h"
#include "content/Code/UI/ui_scripts.h"

namespace korvale::content {
namespace {

using namespace ui_script;

constexpr float string_length = 0.3f;  // metres
constexpr float gravity = 9.81f;       // m/s^2
constexpr float damping = 0.8f;        // per second

void tanker_hud_step(UiScriptContext& ctx, float dt) {
    OpenScreen& s = ctx.screen;
    const float side = ctx.bound.number("side_accel"), forward = ctx.bound.number("forward_accel");
    float roll = s.value("roll"), roll_rate = s.value("roll_rate");
    float pitch = s.value("pitch"), pitch_rate = s.value("pitch_rate");
    // A long frame counts as at most 0.1 s, and the span is cut into steps no longer than about
    // 1/240 s: 0.02 s gives ceil(4.8) = 5 steps of 0.004 s. The minimum of one step keeps the
    // division valid when dt is 0.
    const float span = std::min(std::max(dt, 0.0f), 0.1f);
    const int steps = std::max(static_cast<int>(std::ceil(240.0f * span)), 1);
    const float h = span / static_cast<float>(steps);
    for (int i = 0; i < steps; ++i) {
        // Each rate is updated before the angle that uses it, which keeps the swing from gaining
        // energy. A steady roll has tan(roll) = side / gravity, so a side of 9.81 settles at 45
        // degrees; a positive forward settles at a negative pitch.
        roll_rate += ((std::cos(roll) * side - gravity * std::sin(roll)) / string_length - damping * roll_rate) * h;
        pitch_rate +=
            ((-gravity * std::sin(pitch) - std::cos(pitch) * forward) / string_length - damping * pitch_rate) * h;
        roll += h * roll_rate;
        pitch += h * pitch_rate;
    }
    s.set_value("roll", roll);
    s.set_value("roll_rate", roll_rate);
    s.set_value("pitch", pitch);
    s.set_value("pitch_rate", pitch_rate);
    // The state is in radians and turns to degrees only here. The first angle follows the roll's
    // speed, about 8.6 degrees at 1 radian a second, so it fades as the swing settles.
    s.set_model_angles("Charm", {degrees(0.15f * roll_rate), degrees(pitch), degrees(roll)});
}

void hitch(UiScriptContext& ctx) { ctx.commands.push(UiCommand::Act{PlayerRequest{PlayerRequest::Kind::hitch}}); }

constexpr UiHandler handlers[] = {{"hitch", hitch}};

}  // namespace

void register_ui_tanker_hud(CodeRegistry& registry) {
    registry.add_ui_script(UiScriptEntry{
        .name = "TankerHud",
        .description = "The tanker's HUD: the charm hanging from the top swings as the truck turns, speeds up and "
                       "brakes; the switch hitches or unhitches like the hitch key.",
        .handlers = handlers,
        .per_frame = tanker_hud_step,
    });
}

}  // namespace korvale::content
