// The compass's needles, turned by the camera's heading.

#include "code/registry.h"
#include "content/Code/UI/ui_scripts.h"
#include "ui/runtime/runtime.h"

namespace korvale::content {
namespace {

constexpr float case_tilt = 55.0f;  // degrees the compass case leans towards the viewer

void compass_step(UiScriptContext& ctx, float) {
    const float heading = ctx.bound.number("heading");  // degrees clockwise from north
    ctx.screen.set_model_angles("Needle", {heading, case_tilt, 0.0f});
    ctx.screen.set_rotation("MapNeedle", -heading);
    ctx.screen.set_rotation("FullNeedle", -heading);
}

}  // namespace

void register_ui_compass_view(CodeRegistry& registry) {
    registry.add_ui_script(UiScriptEntry{
        .name = "CompassView",
        .description =
            "Turns the compass's needles to point north as the camera turns, by the engine's `heading` (degrees "
            "clockwise from north): the 3D Needle in the hand about the compass's own up axis, keeping the case's "
            "tilt (TILT); MapNeedle and FullNeedle (images, the compass lying on the held map seen from above) on "
            "the screen.",
        .per_frame = compass_step,
    });
}

}  // namespace korvale::content
