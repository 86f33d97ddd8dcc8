#pragma once
// Small helpers the vehicle's sources share; not for use outside VehicleMovement.

#include "math/vec.h"
#include "net_state/word.h"

#include <glm/geometric.hpp>

#include <cmath>
#include <string_view>

namespace korvale::content::vehicle {

// The interned word of an event or hit name (the names here are all well formed).
inline net_state::Word word(std::string_view text) {
    return net_state::Word::intern(text).value_or(net_state::Word{});
}

// A point, and a direction, carried by a matrix.
inline Vec3 place(const Mat4& m, Vec3 p) {
    return Vec3(m * glm::vec4(p, 1.0f));
}
inline Vec3 turn(const Mat4& m, Vec3 d) {
    return Vec3(m * glm::vec4(d, 0.0f));
}

// The vector made unit, or `fallback` when it has no finite length.
inline Vec3 unit_or(Vec3 v, Vec3 fallback) {
    const float len = glm::length(v);
    return len > 0.0f && std::isfinite(len) ? v / len : fallback;
}

}  // namespace korvale::content::vehicle
