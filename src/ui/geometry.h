#pragma once
// Interface geometry: rectangles in target pixels and 2D affine transforms.
//
// Target pixels have their origin at the top left with y growing downwards. `Affine2` maps a point p to
// M p + t, M a 2 x 2 matrix stored by columns; `a * b` applies b first. Rotations built by layout are
// about a pivot point, and with y downwards a positive angle turns clockwise on the screen.

#include <array>
#include <cmath>

namespace korvale {

// Rounds to the nearest whole number, halves away from zero (the interface's rounding).
inline float round_half_away(float v) {
    return std::round(v);
}

struct Rect {
    float x = 0.0f;  // left
    float y = 0.0f;  // top
    float w = 0.0f;
    float h = 0.0f;

    float right() const { return x + w; }
    float bottom() const { return y + h; }

    // Shrunk by round(padding x scale) on the left and right and round(padding y scale) on the top and
    // bottom; width and height never below 1.
    Rect inset(std::array<float, 2> padding, float scale) const {
        const float a = round_half_away(padding[0] * scale);
        const float b = round_half_away(padding[1] * scale);
        return {x + a, y + b, std::fmax(w - 2 * a, 1.0f), std::fmax(h - 2 * b, 1.0f)};
    }

    bool operator==(const Rect&) const = default;
};

struct Affine2 {
    std::array<float, 4> m = {1, 0, 0, 1};  // columns (m[0], m[1]) and (m[2], m[3])
    std::array<float, 2> t = {0, 0};

    static Affine2 translation(float x, float y) { return {{1, 0, 0, 1}, {x, y}}; }
    // Columns (cos r, sin r) and (-sin r, cos r), r in radians.
    static Affine2 rotation(float r) {
        const float c = std::cos(r), s = std::sin(r);
        return {{c, s, -s, c}, {0, 0}};
    }

    bool is_identity() const {
        return m == std::array<float, 4>{1, 0, 0, 1} && t == std::array<float, 2>{0, 0};
    }

    std::array<float, 2> transform_point(std::array<float, 2> p) const {
        return {m[0] * p[0] + m[2] * p[1] + t[0], m[1] * p[0] + m[3] * p[1] + t[1]};
    }
    // The point that maps to `p`; a transform without an inverse (no area) gives `p` shifted back by
    // the translation.
    std::array<float, 2> inverse_transform_point(std::array<float, 2> p) const {
        const float x = p[0] - t[0], y = p[1] - t[1];
        const float det = m[0] * m[3] - m[2] * m[1];
        if (det == 0.0f || !std::isfinite(det)) return {x, y};
        return {(m[3] * x - m[2] * y) / det, (-m[1] * x + m[0] * y) / det};
    }

    // a * b: b first, then a.
    friend Affine2 operator*(const Affine2& a, const Affine2& b) {
        Affine2 r;
        r.m = {a.m[0] * b.m[0] + a.m[2] * b.m[1], a.m[1] * b.m[0] + a.m[3] * b.m[1],
               a.m[0] * b.m[2] + a.m[2] * b.m[3], a.m[1] * b.m[2] + a.m[3] * b.m[3]};
        r.t = a.transform_point(b.t);
        return r;
    }

    bool operator==(const Affine2&) const = default;
};

}  // namespace korvale
