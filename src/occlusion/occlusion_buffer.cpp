#include "occlusion/occlusion_buffer.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace korvale {
namespace {

std::uint32_t grid_side(std::uint32_t low) {
    return low < 18 ? OcclusionBuffer::min_side : low / 2;
}

// Cell columns [first, end) from grid positions, clipped to [0, count).
struct Span {
    std::int64_t first = 0;
    std::int64_t end = 0;
};
Span cells_between(float lo, float hi, std::uint32_t count) {
    const float f = std::floor(lo), e = std::ceil(hi);
    Span s;
    s.first = f > 0.0f ? (f < float(count) ? std::int64_t(f) : std::int64_t(count)) : 0;
    s.end = e > 0.0f ? (e < float(count) ? std::int64_t(e) : std::int64_t(count)) : 0;
    if (!(lo == lo) || !(hi == hi)) s.end = s.first;  // NaN covers nothing
    return s;
}

}  // namespace

OcclusionBuffer OcclusionBuffer::make(const Mat4& view_proj, std::uint32_t low_width, std::uint32_t low_height,
                                      std::vector<float> cells) {
    OcclusionBuffer b;
    b.depths_ = std::move(cells);
    b.view_proj_ = view_proj;
    b.width_ = grid_side(low_width);
    b.height_ = grid_side(low_height);
    b.depths_.assign(std::size_t(b.width_) * b.height_, 0.0f);
    return b;
}

void OcclusionBuffer::clear() {
    std::fill(depths_.begin(), depths_.end(), 0.0f);
}

namespace occlusion {

std::vector<std::array<glm::vec4, 3>> clip_near(const glm::vec4& a, const glm::vec4& b, const glm::vec4& c) {
    const std::array<glm::vec4, 3> in = {a, b, c};
    std::array<glm::vec4, 4> q{};
    int n = 0;
    for (int e = 0; e < 3; ++e) {
        const glm::vec4& p = in[std::size_t(e)];
        const glm::vec4& s = in[std::size_t((e + 1) % 3)];
        const bool p_in = p.w > OcclusionBuffer::near_w, s_in = s.w > OcclusionBuffer::near_w;
        if (p_in && n < 4) q[std::size_t(n++)] = p;
        if (p_in != s_in && n < 4) {
            const float t = (OcclusionBuffer::near_w - p.w) / (s.w - p.w);
            q[std::size_t(n++)] = p + (s - p) * t;
        }
    }
    std::vector<std::array<glm::vec4, 3>> out;
    for (int k = 2; k < n; ++k) out.push_back({q[0], q[std::size_t(k - 1)], q[std::size_t(k)]});
    return out;
}

}  // namespace occlusion

void OcclusionBuffer::draw_triangle(const glm::vec4& a, const glm::vec4& b, const glm::vec4& c) {
    if ((a.x > a.w && b.x > b.w && c.x > c.w) || (a.x < -a.w && b.x < -b.w && c.x < -c.w) ||
        (a.y > a.w && b.y > b.w && c.y > c.w) || (a.y < -a.w && b.y < -b.w && c.y < -c.w))
        return;
    if (a.w > near_w && b.w > near_w && c.w > near_w) {
        raster(a, b, c);
        return;
    }
    for (const auto& t : occlusion::clip_near(a, b, c)) raster(t[0], t[1], t[2]);
}

void OcclusionBuffer::raster(const glm::vec4& a, const glm::vec4& b, const glm::vec4& c) {
    const float W = float(width_), H = float(height_);
    const auto map = [&](const glm::vec4& v) {
        return Vec3((v.x / v.w * 0.5f + 0.5f) * W, (0.5f - v.y / v.w * 0.5f) * H, 1.0f / v.w);
    };
    const Vec3 p0 = map(a), p1 = map(b), p2 = map(c);
    const float area = (p1.x - p0.x) * (p2.y - p0.y) - (p2.x - p0.x) * (p1.y - p0.y);
    if (!(std::fabs(area) >= 1e-6f)) return;
    const float inv = 1.0f / area;
    const Span rows = cells_between(std::min({p0.y, p1.y, p2.y}), std::max({p0.y, p1.y, p2.y}), height_);
    const Span cols = cells_between(std::min({p0.x, p1.x, p2.x}), std::max({p0.x, p1.x, p2.x}), width_);
    for (std::int64_t j = rows.first; j < rows.end; ++j) {
        const float y = float(j) + 0.5f;
        float* row = depths_.data() + std::size_t(j) * width_;
        std::int64_t i = cols.first;
#if defined(__SSE2__)
        // Four cells at a time with the same float operations in the same order as one at a time
        // below, so the grid comes out the same bit for bit.
        const __m128 zero = _mm_setzero_ps(), vinv = _mm_set1_ps(inv);
        const __m128 p0x = _mm_set1_ps(p0.x), p1x = _mm_set1_ps(p1.x), p2x = _mm_set1_ps(p2.x);
        const __m128 d0y = _mm_set1_ps(p0.y - y), d1y = _mm_set1_ps(p1.y - y), d2y = _mm_set1_ps(p2.y - y);
        const __m128 z0 = _mm_set1_ps(p0.z), z1 = _mm_set1_ps(p1.z), z2 = _mm_set1_ps(p2.z);
        for (; i + 4 <= cols.end; i += 4) {
            const float x0 = float(i) + 0.5f;
            const __m128 x = _mm_set_ps(float(i + 3) + 0.5f, float(i + 2) + 0.5f, float(i + 1) + 0.5f, x0);
            const __m128 e0 = _mm_sub_ps(p0x, x), e1 = _mm_sub_ps(p1x, x), e2 = _mm_sub_ps(p2x, x);
            const __m128 l0 = _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(e1, d2y), _mm_mul_ps(e2, d1y)), vinv);
            const __m128 l1 = _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(e2, d0y), _mm_mul_ps(e0, d2y)), vinv);
            const __m128 l2 = _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(e0, d1y), _mm_mul_ps(e1, d0y)), vinv);
            const __m128 outside =
                _mm_or_ps(_mm_or_ps(_mm_cmplt_ps(l0, zero), _mm_cmplt_ps(l1, zero)), _mm_cmplt_ps(l2, zero));
            if (_mm_movemask_ps(outside) == 0xf) continue;
            const __m128 d = _mm_add_ps(_mm_add_ps(_mm_mul_ps(l0, z0), _mm_mul_ps(l1, z1)), _mm_mul_ps(l2, z2));
            const __m128 cell = _mm_loadu_ps(row + i);
            const __m128 take = _mm_andnot_ps(outside, _mm_cmpgt_ps(d, cell));
            _mm_storeu_ps(row + i, _mm_or_ps(_mm_and_ps(take, d), _mm_andnot_ps(take, cell)));
        }
#endif
        for (; i < cols.end; ++i) {
            const float x = float(i) + 0.5f;
            // Barycentric weights, each the sub-triangle's share of the signed area.
            const float l0 = ((p1.x - x) * (p2.y - y) - (p2.x - x) * (p1.y - y)) * inv;
            const float l1 = ((p2.x - x) * (p0.y - y) - (p0.x - x) * (p2.y - y)) * inv;
            const float l2 = ((p0.x - x) * (p1.y - y) - (p1.x - x) * (p0.y - y)) * inv;
            if (l0 < 0.0f || l1 < 0.0f || l2 < 0.0f) continue;
            const float d = l0 * p0.z + l1 * p1.z + l2 * p2.z;
            float& cell = row[i];
            if (d > cell) cell = d;
        }
    }
}

bool OcclusionBuffer::box_hidden(const Mat4& model, Vec3 lo, Vec3 hi, std::uint32_t margin) const {
    const Mat4 m = view_proj_ * model;
    const float W = float(width_), H = float(height_);
    float min_x = 0, max_x = 0, min_y = 0, max_y = 0, nearest = 0;
    for (int k = 0; k < 8; ++k) {
        const Vec3 corner((k & 1) ? hi.x : lo.x, (k & 2) ? hi.y : lo.y, (k & 4) ? hi.z : lo.z);
        const glm::vec4 clip = m * glm::vec4(corner, 1.0f);
        if (!(clip.w > near_w)) return false;
        const float x = (clip.x / clip.w * 0.5f + 0.5f) * W;
        const float y = (0.5f - clip.y / clip.w * 0.5f) * H;
        const float d = 1.0f / clip.w;
        if (k == 0) {
            min_x = max_x = x, min_y = max_y = y, nearest = d;
        } else {
            min_x = std::min(min_x, x), max_x = std::max(max_x, x);
            min_y = std::min(min_y, y), max_y = std::max(max_y, y);
            nearest = std::max(nearest, d);
        }
    }
    Span cols = cells_between(min_x, max_x, width_);
    Span rows = cells_between(min_y, max_y, height_);
    if (cols.end <= cols.first || rows.end <= rows.first) return false;
    const std::int64_t g = margin;
    cols = {std::max<std::int64_t>(cols.first - g, 0), std::min<std::int64_t>(cols.end + g, width_)};
    rows = {std::max<std::int64_t>(rows.first - g, 0), std::min<std::int64_t>(rows.end + g, height_)};
    const float limit = nearest * 1.001f;
    for (std::int64_t j = rows.first; j < rows.end; ++j) {
        const float* row = depths_.data() + std::size_t(j) * width_;
        for (std::int64_t i = cols.first; i < cols.end; ++i) {
            if (!(row[i] > limit)) return false;
        }
    }
    return true;
}

bool OcclusionBuffer::sphere_hidden(Vec3 centre, float radius) const {
    return box_hidden(Mat4(1.0f), centre - Vec3(radius), centre + Vec3(radius), 1);
}

}  // namespace korvale
