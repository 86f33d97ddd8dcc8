// One damage number flying out of a hit, on its own screen instance that it closes when done.

#include <cmath>

#include "code/registry.h"
#include "content/Code/UI/script_util.h"
#include "content/Code/UI/ui_scripts.h"

namespace korvale::content {
namespace {

using namespace ui_script;

constexpr Color plain_colour = {0.8f, 0.76f, 0.68f, 1.0f};
constexpr Color strong_colour = {1.0f, 0.88f, 0.42f, 1.0f};
constexpr Color killed_colour = {1.0f, 0.3f, 0.12f, 1.0f};

// Gives null when the screen has no Number element or it isn't a Text, so both callers test the
// result. The pointer leads into the element itself, so writing scale through it changes what is
// shown.
TextProps* number_text(OpenScreen& s) {
    Element* e = s.element("Number");
    return e ? std::get_if<TextProps>(&e->kind) : nullptr;
}

// Each call works out the whole pose from age, so nothing drifts from frame to frame. The screen's
// own values (life, rest, age) carry the state between calls, and roll stays fixed to keep the
// path steady.
void damage_number_step(UiScriptContext& ctx, float dt) {
    OpenScreen& s = ctx.screen;
    const bool killed = s.value("killed") > 0.5f;
    const float span = killed ? 1.3f : 0.85f;  // seconds the number lives
    // life is zero until this block stores the span, so the setup runs once per screen. It must
    // read the resting scale before the code below overwrites text->scale; reading it later would
    // make the growth compound.
    if (s.value("life") == 0.0f) {
        s.set_value("life", span);
        const TextProps* text = number_text(s);
        const float rest = text ? text->scale : 1.0f;
        if (killed) {
            s.set_value("rest", rest * 1.5f);
            s.set_color("Number", killed_colour);
        } else {
            s.set_value("rest", rest);
            const float k = s.value("strength");
            Color c;
            // A straight blend by strength: 0 gives plain_colour, 1 gives strong_colour, and 0.5
            // gives a red of 0.9.
            for (std::size_t i = 0; i < 4; ++i) c[i] = (1.0f - k) * plain_colour[i] + k * strong_colour[i];
            s.set_color("Number", c);
        }
        // The first frame is drawn at age 0, so a long frame can't skip the start of the flight.
        dt = 0.0f;
    }
    const float age = s.value("age") + dt;
    s.set_value("age", age);
    if (age >= span) {
        ctx.commands.close_instance(s.id);
        return;
    }
    const float roll = s.value("roll");
    const float t = clamp01(age / span);
    // Fully opaque for the first 60% of the life, then fading evenly: t = 0.8 gives a fade of 0.5.
    const float fade = clamp01((t - 0.6f) / 0.4f);
    const float angle = (2.0f * roll - 1.0f) * 1.25f;  // radians, 0 straight up
    // A second spread taken from the same roll, so angle and distance look unrelated. Roll 0.5
    // gives angle 0 and frac(3.5) = 0.5, so 44 pixels straight up.
    const float distance = 26.0f + 36.0f * frac(7.0f * roll);  // pixels
    const float ease = 1.0f - std::pow(1.0f - t, 3.0f);

    std::optional<std::array<float, 2>> at;
    if (s.opening_values)
        if (const std::optional<Vec3> point = s.opening_values->point("at")) at = ctx.project(*point);
    const std::optional<std::array<float, 2>> cloud = usable_size(s, "Cloud");
    if (at && cloud) {
        s.set_visible("Number", true);
        // Offsets are in pixels and anchors are fractions, hence the division by the Cloud's size.
        // Screen y grows downwards: the cosine term lifts the number and 30 * t * t pulls it back.
        // With roll 0.5 it ends 44 - 30 = 14 pixels above the hit.
        s.set_anchor("Number", (*at)[0] + std::sin(angle) * distance * ease / (*cloud)[0],
                     (*at)[1] + (30.0f * t * t - std::cos(angle) * distance * ease) / (*cloud)[1]);
    } else {
        s.set_visible("Number", false);
    }
    if (TextProps* text = number_text(s)) {
        // The number pops in large and settles within 0.16 seconds: 2.2 times the resting scale at
        // age 0, 1.3 times at 0.08 seconds, then exactly the resting scale.
        const float k = 1.0f - clamp01(age / 0.16f);
        text->scale = (1.0f + 1.2f * k * k) * s.value("rest");
    }
    s.set_opacity("Number", 1.0f - fade);
}

}  // namespace

void register_ui_damage_number(CodeRegistry& registry) {
    registry.add_ui_script(UiScriptEntry{
        .name = "DamageNumber",
        .description =
            "One damage number flying out of a hit: each hit opens its own screen with the values damage, strength "
            "(0..1), killed (0 or 1), roll (0..1) and the place at. Moves, sizes, colours and fades its Number "
            "element (a Text, its text {damage}) and closes the screen. Its scale and look in the screen are its "
            "resting ones.",
        .per_frame = damage_number_step,
    });
}

}  // namespace korvale::content
