#pragma once
// `UiQuad`: one textured, tinted rectangle of an interface draw list.
//
// Every routine that makes quads (nine-slices, image frames, text) emits them with the identity
// transform, dither off, `Normal` blending and nearest sampling; the per-element walk sets those per
// element. A quad list's order is its drawing order.

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "ui/geometry.h"
#include "ui/kind.h"
#include "ui/media/image.h"
#include "ui/screen.h"

namespace korvale {

struct UiQuad {
    Affine2 transform = {};                     // applied to the corners when drawn, after clipping
    Color color = {1, 1, 1, 1};                 // multiplies the texture's colour
    std::array<float, 4> rect = {0, 0, 0, 0};   // x0, y0, x1, y1 in target pixels
    std::array<float, 4> uv = {0, 0, 1, 1};     // texture coordinates of (x0, y0) and (x1, y1)
    std::shared_ptr<const BakedImage> texture;  // none: the plain colour (a white texture)
    bool dither = false;
    Blend blend = Blend::Normal;
    bool smooth = false;

    // The part of the quad inside `clip` (unturned target pixels), its texture rectangle cut in
    // proportion; none when nothing is left. A dropped quad releases its texture reference.
    static std::optional<UiQuad> clip(UiQuad quad, const Rect& clip);
};

using UiQuadList = std::vector<UiQuad>;

}  // namespace korvale
