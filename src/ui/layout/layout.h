#pragma once
// Layout: an element tree turned into a flat list of placed elements, in target pixels.
//
// Each screen is laid out either into the low-resolution frame (scale 1) or into the window (scale =
// window height / design height). Sizes and offsets of screen files are design pixels times that
// scale; positions and sizes are rounded to whole pixels (halves away from zero), except a stretched
// cross size in a stack, which keeps the unrounded inner size.
//
// The result is in pre-order, every element before its descendants and siblings in list order, which
// is also the drawing order. Invisible elements and their subtrees are left out and take no room. Each
// placement carries its unturned rectangle, the transform of its own and its ancestors' rotations
// (about each pivot; positive turns clockwise on the screen), its index path, the clip inherited from
// ancestors with `clip_children` (intersected when nested; in unturned pixels) and the product of
// its own and its ancestors' opacities, each clamped to 0..1.
//
// Nothing fails: a missing image measures (0, 0), a missing font measures with the built-in font,
// negative sizes become 0 and an empty view rectangle gives a root of no width or height. Layout keeps
// no state between runs; the caller runs it twice a frame with the same inputs.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "assets/project_settings.h"
#include "ui/geometry.h"
#include "ui/kind.h"
#include "ui/screen.h"

namespace korvale {

class UiMedia;

// What the frame render keeps for the interface, read once per frame (filled by the renderer).
struct UiFrameSource {
    std::array<float, 4> view_rect = {0, 0, 1, 1};  // left, top, right, bottom as fractions of the target
    std::array<float, 16> view_projection = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // by columns
    std::array<std::uint32_t, 2> window_size = {1, 1};  // the window's inner size in pixels
    double scale_factor = 1.0;                          // the window's scale factor
    std::array<std::uint32_t, 2> low_size = {1, 1};     // the low-resolution colour target
    std::array<float, 3> camera_forward = {0, 0, -1};   // look-at minus eye, not normalised
};

// The per-frame inputs of layout.
struct UiFrame {
    std::array<float, 4> view_rect = {0, 0, 1, 1};
    std::array<float, 16> camera = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::array<std::uint32_t, 2> window_size = {1, 1};  // each at least 1
    std::array<std::uint32_t, 2> low_size = {1, 1};
    float design_height = 360.0f;  // scale factor x max(window_height, 360)
    std::array<float, 3> camera_forward = {0, 0, -1};
    bool project_is_native = false;

    // The frame of the renderer's state and the project's `window_height` and `ui_resolution`. A
    // `window_height` below 360 counts as 360 (the least the window opens with), so a 0 cannot make
    // the window scale the window's height in pixels; a scale factor that is not a positive number
    // counts as 1.
    static UiFrame from_window(const UiFrameSource& source, std::uint32_t window_height,
                               UiResolution ui_resolution);
};

enum class UiTarget : std::uint8_t { low_res, window };

// One placed element of a screen's layout.
struct UiPlacement {
    Rect rect;          // before the transform
    Affine2 transform;  // identity when nothing turns
    ElementPath path;   // root index first
    bool clipped = false;
    Rect clip;             // valid while `clipped`
    float opacity = 1.0f;  // own x ancestors', each clamped to 0..1

    // The middle of the rectangle taken through the transform.
    std::array<float, 2> centre() const { return transform.transform_point({rect.x + rect.w / 2, rect.y + rect.h / 2}); }
};

// Where one screen is laid out.
struct ScreenTarget {
    UiTarget target = UiTarget::low_res;
    std::array<float, 2> size = {0, 0};  // target pixels
    float scale = 1.0f;                  // target pixels per design pixel
    float mouse_factor = 1.0f;           // target pixels per window pixel
};

struct ScreenLayout {
    std::vector<UiPlacement> placements;  // pre-order, the drawing order
    float scale = 1.0f;
    float mouse_factor = 1.0f;
    UiTarget target = UiTarget::low_res;
};

namespace layout {

// What `layout_children` carries down the tree.
struct LayoutContext {
    std::vector<UiPlacement>* out = nullptr;
    UiMedia* media = nullptr;  // content sizes of images and texts
    float scale = 1.0f;
    std::vector<std::vector<Rect>> scratch;  // one rectangle list per depth, reused
};

ScreenTarget screen_target(UiResolution resolution, const UiFrame& frame);
// The view rectangle in target pixels of a target of `size`.
Rect root_rect(const UiFrame& frame, std::array<float, 2> size);
// One screen's layout: its root elements, its resolution and the frame.
ScreenLayout layout_screen(UiMedia& media, const std::vector<Element>& roots, UiResolution resolution,
                           const UiFrame& frame);

// Places `siblings` inside `parent` (free placement, or lined up by `stack`) and recurses into their
// children, appending to the context's output. `path` is pushed and popped on the way down and is
// left as it came.
void layout_children(LayoutContext& ctx, const std::vector<Element>& siblings, const Rect& parent,
                     const StackProps* stack, ElementPath& path, const std::optional<Rect>& clip,
                     float opacity, const Affine2& transform);

// An element's (width, height) with parent size (pw, ph) and anchor spans; each axis whole and >= 0.
std::array<float, 2> element_size(LayoutContext& ctx, const Element& e, float pw, float ph, float span_x,
                                  float span_y);
// An element's natural size for `Fit`, text wrapped to `available_width` when `wrap` is set.
std::array<float, 2> content_size(LayoutContext& ctx, const Element& e, bool wrap, float available_width);

}  // namespace layout
}  // namespace korvale
