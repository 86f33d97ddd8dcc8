#pragma once
// Distances to line segments on the ground plane.

#include "math/vec.h"

#include <glm/geometric.hpp>

#include <algorithm>

namespace korvale::math {

// Metres from p to the nearest point of the segment a-b (to a itself when a and b coincide).
inline float distance_to_segment(Vec2 p, Vec2 a, Vec2 b) {
    const Vec2 ab = b - a;
    const float length2 = glm::dot(ab, ab);
    const float t = length2 > 0.0f ? std::clamp(glm::dot(p - a, ab) / length2, 0.0f, 1.0f) : 0.0f;
    return glm::length(p - (a + t * ab));
}

}  // namespace korvale::math
