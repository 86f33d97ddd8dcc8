#pragma once
// The frame's software depth grid of what hides what: the terrain and the larger static meshes, as
// seen from the camera, rasterised on the CPU at half the low-resolution size, then asked whether a
// box or a sphere lies wholly behind them.
//
// Rules:
// - the grid is at least 8 cells a side; each cell keeps the largest 1/w (the nearest occluder) of
//   any triangle covering its centre, 0 where none does;
// - a triangle is clipped against w = 0.05 and split into a fan; either winding is drawn;
// - a box is hidden only when every cell of its screen rectangle (widened by the margin) holds an
//   occluder nearer than its nearest corner by more than a tenth of a per cent of 1/w; a box with a
//   corner at w <= 0.05 or off the grid altogether is never hidden.
// Rebuilt every frame; nothing is kept but the storage, when handed on.

#include "math/vec.h"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace korvale {

class OcclusionBuffer {
public:
    static constexpr float near_w = 0.05f;
    static constexpr std::uint32_t min_side = 8;

    // An empty grid for a low-resolution target of `low_width` x `low_height`, in `cells` when given
    // (an earlier grid's storage, so that a frame's grid need not allocate; what it held is cleared).
    static OcclusionBuffer make(const Mat4& view_proj, std::uint32_t low_width, std::uint32_t low_height,
                                std::vector<float> cells = {});

    // A triangle in clip space.
    void draw_triangle(const glm::vec4& a, const glm::vec4& b, const glm::vec4& c);
    // Whether the local box under `model` is hidden; `margin` widens its rectangle by that many cells.
    bool box_hidden(const Mat4& model, Vec3 box_min, Vec3 box_max, std::uint32_t margin) const;
    // The cube around the sphere under the identity, margin 1.
    bool sphere_hidden(Vec3 centre, float radius) const;

    const Mat4& view_proj() const { return view_proj_; }
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    // Row by row from the top.
    const std::vector<float>& depths() const { return depths_; }
    float depth_at(std::uint32_t column, std::uint32_t row) const { return depths_[row * width_ + column]; }
    // Back to empty, the size kept.
    void clear();
    // The grid's storage, for a later grid; this one is left with no cells.
    std::vector<float> take_cells() && { return std::move(depths_); }

private:
    void raster(const glm::vec4& a, const glm::vec4& b, const glm::vec4& c);

    Mat4 view_proj_{1.0f};
    std::uint32_t width_ = min_side;
    std::uint32_t height_ = min_side;
    std::vector<float> depths_ = {};
};

namespace occlusion {

// The polygon left of a clip-space triangle in front of w = 0.05 (0, 3 or 4 corners), split into
// the fan (q0, q(k-1), q(k)).
std::vector<std::array<glm::vec4, 3>> clip_near(const glm::vec4& a, const glm::vec4& b, const glm::vec4& c);

}  // namespace occlusion
}  // namespace korvale
