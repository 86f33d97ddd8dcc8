// The frame's uniform blocks, camera matrices and culling view.
#include "renderer/frame_uniforms.h"

#include <glm/common.hpp>
#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/mat4x4.hpp>

#include <algorithm>
#include <cmath>

namespace korvale {
namespace {

Vec3 unit_or(Vec3 v, Vec3 fallback) {
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return length > 0.0f && std::isfinite(length) ? v / length : fallback;
}

}  // namespace

Mat4 Camera::view_projection(const Camera& camera, float aspect, float far) {
    const float fov = std::clamp(std::isnan(camera.fov) ? 60.0f : camera.fov, 1.0f, 120.0f);
    const Mat4 projection = glm::perspectiveRH_ZO(glm::radians(fov), aspect, 0.3f, far);
    const Mat4 view = glm::lookAtRH(camera.eye, camera.look_at, Vec3(0.0f, 1.0f, 0.0f));
    return projection * view;
}

CullView CullView::make(const Mat4& m, Vec3 eye, const Environment& environment, float fov,
                        std::uint32_t low_height) {
    CullView v;
    const auto row = [&](int r) { return glm::vec4(m[0][r], m[1][r], m[2][r], m[3][r]); };
    v.planes = {row(3) + row(0), row(3) - row(0), row(3) + row(1), row(3) - row(1), row(2)};
    for (glm::vec4& p : v.planes) {
        const float length = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
        p /= std::max(length, 1e-9f);
    }
    v.eye = eye;
    v.far_limit = renderer::fog_end(environment);
    const float f = std::clamp(std::isnan(fov) ? 60.0f : fov, 1.0f, 120.0f);
    v.pixel_scale = float(low_height) / (2.0f * std::tan(glm::radians(f) / 2.0f));
    return v;
}

bool CullView::sphere_visible(Vec3 centre, float radius) const {
    if (!(far_limit >= glm::distance(centre, eye) - radius)) return false;
    for (const glm::vec4& p : planes) {
        if (!(p.x * centre.x + p.y * centre.y + p.z * centre.z + p.w >= -radius)) return false;
    }
    return true;
}

bool CullView::box_visible(Vec3 min, Vec3 max) const {
    const Vec3 off = glm::max(glm::max(min - eye, eye - max), Vec3(0.0f));
    if (!(far_limit >= glm::length(off))) return false;
    for (const glm::vec4& p : planes) {
        const Vec3 corner{p.x >= 0.0f ? max.x : min.x, p.y >= 0.0f ? max.y : min.y, p.z >= 0.0f ? max.z : min.z};
        if (!(p.x * corner.x + p.y * corner.y + p.z * corner.z + p.w >= 0.0f)) return false;
    }
    return true;
}

float CullView::projected_size(Vec3 centre, float radius) const {
    return 2.0f * radius * pixel_scale / std::max(glm::distance(centre, eye), 0.001f);
}

namespace renderer {

float fog_end(const Environment& environment) {
    return std::max(environment.fog_end, environment.fog_start + 1.0f);
}

Globals world_globals(const Mat4& view_proj, const Camera& camera, const Environment& env, float ao_strength) {
    Globals g;
    g.view_proj = view_proj;
    g.inv_view_proj = glm::inverse(view_proj);
    g.cam_pos = glm::vec4(camera.eye, 1.0f);
    g.sun_dir = glm::vec4(unit_or(env.sun_dir, Vec3(0.0f, 1.0f, 0.0f)), 1.0f);
    g.sun_color = glm::vec4(env.sun_color, 1.0f);
    g.ambient = glm::vec4(env.ambient, 1.0f);
    g.fog_color = glm::vec4(env.fog_color, 1.0f);
    g.sky_top = glm::vec4(env.sky_top, 1.0f);
    g.fog = {env.fog_start, fog_end(env), camera.dither != 0 ? 1.0f : 0.0f, ao_strength};
    return g;
}

Globals ui_globals(std::uint32_t width, std::uint32_t height, bool dither) {
    const float w = float(std::max<std::uint32_t>(width, 1));
    const float h = float(std::max<std::uint32_t>(height, 1));
    Globals g;
    g.view_proj = glm::orthoRH_ZO(0.0f, w, -h, 0.0f, -4096.0f, 4096.0f);
    g.inv_view_proj = glm::inverse(g.view_proj);
    g.cam_pos = {0.5f * w, -0.5f * h, 4096.0f, 1.0f};
    g.sun_dir = glm::vec4(glm::normalize(Vec3(-0.45f, 0.6f, 0.66f)), 0.0f);
    g.sun_color = {0.85f, 0.82f, 0.75f, 1.0f};
    g.ambient = {0.5f, 0.5f, 0.55f, 1.0f};
    g.fog_color = {0, 0, 0, 0};
    g.sky_top = {0, 0, 0, 0};
    g.fog = {1.0e9f, 2.0e9f, dither ? 1.0f : 0.0f, 1.0f};
    return g;
}

}  // namespace renderer
}  // namespace korvale
