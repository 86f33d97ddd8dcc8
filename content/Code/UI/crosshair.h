#pragma once
// The crosshair arms that the gun and gunner HUDs spread apart (Up, Down, Left, Right inside an
// element named Crosshair), with the gap kept in the screen value "crosshair_gap".

#include <algorithm>
#include <cmath>

#include "ui/runtime/runtime.h"

namespace korvale::content {

// The pixel distance on the crosshair between two world points; none unless both project.
inline std::optional<float> projected_gap(const UiScriptContext& ctx, Vec3 a, Vec3 b, std::array<float, 2> size) {
    const std::optional<std::array<float, 2>> pa = ctx.project(a), pb = ctx.project(b);
    if (!pa || !pb) return std::nullopt;
    const float dx = ((*pb)[0] - (*pa)[0]) * size[0], dy = ((*pb)[1] - (*pa)[1]) * size[1];
    return std::sqrt(dx * dx + dy * dy);
}

// Moves the gap towards `target` pixels (at once on the first frame, when the stored gap is 0) and
// puts each arm gap + 2 pixels from the centre.
inline void spread_crosshair(OpenScreen& s, float target, float dt, std::array<float, 2> size) {
    const float old = s.value("crosshair_gap");
    const float gap = old > 0.0f ? old + std::min(18.0f * dt, 1.0f) * (target - old) : target;
    s.set_value("crosshair_gap", gap);
    const float w = size[0], h = size[1];
    s.set_anchor("Up", 0.5f, 0.5f - (gap + 2.0f) / h);
    s.set_anchor("Down", 0.5f, 0.5f + (gap + 2.0f) / h);
    s.set_anchor("Left", 0.5f - (gap + 2.0f) / w, 0.5f);
    s.set_anchor("Right", 0.5f + (gap + 2.0f) / w, 0.5f);
}

}  // namespace korvale::content
