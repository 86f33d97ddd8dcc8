#pragma once
// Interface drawing routines: nine-slices, image frames, text blocks and text input helpers.
//
// Everything here appends `UiQuad`s with the identity transform, dither off, `Normal` blending and
// nearest sampling (see quad.h). Sizes are target pixels; `scale` is the screen scale or the whole
// pixel factor of a text.

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "ui/geometry.h"
#include "ui/kind.h"
#include "ui/media/font.h"
#include "ui/media/image.h"
#include "ui/media/quad.h"

namespace korvale {

struct FrameRect {
    std::array<float, 4> uv = {0, 0, 1, 1};  // left, top, right, bottom in 0..1 of the image
    std::array<float, 2> size = {0, 0};      // pixels
};

struct UiDraw {
    // The image over `rect`, its corners (borders left, top, right, bottom in image pixels, times
    // `scale`) kept and its edges and centre stretched; cells of no size are left out. All borders 0
    // (or none above 0): one quad over the whole rectangle.
    static void nine_slice(const std::shared_ptr<const BakedImage>& texture, std::uint32_t image_w,
                           std::uint32_t image_h, const Insets& borders, float scale, const Rect& rect,
                           const Color& color, UiQuadList& quads);
    // One frame of an image: by number (the trimmed text as a decimal number), by name from the
    // sidecar's frames (a name not there gives frame 0), or the whole image for an empty text or an
    // image without a frame grid.
    static FrameRect image_frame(const UiImage& image, std::string_view frame);
    // A text block laid out and drawn in `rect`: eight outline copies first when the outline colour's
    // alpha is above 0, then the text in `color`.
    static void draw_text(const Font& font, std::string_view text, const Rect& rect, float scale,
                          Align h_align, Align v_align, bool wrap, float line_spacing, const Color& color,
                          const Color& outline, UiQuadList& quads);
};

struct TextInput {
    // The text a text input shows: one '*' per character when hidden, else the text.
    static std::string shown_text(const TextInputProps& props);
    // The x of a caret or selection edge before character n: round(start_x + prefix width x scale).
    static float caret_x(float start_x, const Font& font, std::string_view text, float scale, std::size_t n);
};

}  // namespace korvale
