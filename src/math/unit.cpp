/*
 * Normalises in two divisions, first by the largest component and then by the length of what is
 * left. Both functions share largest_size, which also turns away input that has no direction.
 */
#include "math/unit.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

namespace korvale::math {

namespace {

// The largest component's size, or none when one is not finite or all are 0.
template <class... F>
std::optional<float> largest_size(F... components) {
    // Tested before the maximum, because comparisons with NaN are false and std::max could pass
    // over one.
    if (!(std::isfinite(components) && ...)) return std::nullopt;
    const float largest = std::max({std::abs(components)...});
    if (!(largest > 0.0f)) return std::nullopt;
    return largest;
}

}  // namespace

std::optional<Vec3> unit_vector(Vec3 v) {
    const std::optional<float> largest = largest_size(v.x, v.y, v.z);
    if (!largest) return std::nullopt;
    // For (3e30, 0, 4e30) this gives (0.75, 0, 1), whose length 1.25 leads to (0.6, 0, 0.8).
    const Vec3 scaled = v / *largest;
    return scaled / glm::length(scaled);
}

std::optional<Quat> unit_quat(Quat q) {
    const std::optional<float> largest = largest_size(q.x, q.y, q.z, q.w);
    if (!largest) return std::nullopt;
    const Quat scaled = q / *largest;
    return scaled / glm::length(scaled);
}

}  // namespace korvale::math
