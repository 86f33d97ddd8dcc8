#pragma once
// What a frame derives from its camera before anything is drawn: the two `Globals` blocks (the
// world's, for the scene, sky, shadow and particle shaders, and the interface models' orthographic
// one) and the culling view the world, particle and map-batch tests use.
//
// Rules:
// - the fog never divides by zero: its end is at least its start + 1 m, in the block and in the
//   culling view's far limit alike;
// - a sun direction without length lights as if the sun stood straight above;
// - a target side of 0 counts as 1 in the interface projection;
// - culling has no far plane: the far limit is a distance from the eye.

#include "assets/map_asset.h"  // Environment
#include "math/vec.h"
#include "renderer/renderer.h"  // Globals

#include <array>
#include <cstdint>

namespace korvale {

// What the play camera hands the frame render each frame.
struct Camera {
    Vec3 eye{0.0f};
    Vec3 look_at{0.0f, 0.0f, -1.0f};
    float fov = 60.0f;        // vertical field of view, degrees
    std::uint8_t dither = 0;  // 1: the colour dither is on

    // Right-handed perspective with depth 0..1, near 0.3, the field of view clamped to [1, 120]
    // degrees, times the right-handed look-at view from the eye with +Y up.
    static Mat4 view_projection(const Camera& camera, float aspect, float far);
};

// The frame's culling view, from the world's view-projection.
struct CullView {
    std::array<glm::vec4, 5> planes{};  // left, right, bottom, top, near; (n, d) with |n| = 1
    Vec3 eye{0.0f};
    float far_limit = 1.0f;    // metres from the eye
    float pixel_scale = 1.0f;  // low-resolution pixels per metre at 1 m

    static CullView make(const Mat4& view_proj, Vec3 eye, const Environment& environment, float fov,
                         std::uint32_t low_height);

    // Inside the far limit and on the inner side of every plane, both widened by `radius`.
    bool sphere_visible(Vec3 centre, float radius) const;
    // The box's nearest point inside the far limit and some corner on the inner side of every plane.
    bool box_visible(Vec3 min, Vec3 max) const;
    // The sphere's diameter on the low-resolution target, in pixels.
    float projected_size(Vec3 centre, float radius) const;
};

namespace renderer {

// The larger of the fog end and the fog start + 1.
float fog_end(const Environment& environment);

// The world's block for this frame.
Globals world_globals(const Mat4& view_proj, const Camera& camera, const Environment& environment,
                      float ao_strength);
// The interface models' block for a low-resolution target of `width` x `height`.
Globals ui_globals(std::uint32_t width, std::uint32_t height, bool dither);

}  // namespace renderer
}  // namespace korvale
