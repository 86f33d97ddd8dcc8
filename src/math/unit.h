#pragma once
// Vectors and quaternions brought to unit length for any finite size.
//
// Dividing by the length computed in float fails at the ends of the range: the squares of 1e30 overflow
// to infinity and those of 1e-30 vanish to 0, so a real direction would be lost. These divide by the
// largest component's size first, so the squared length lies in [1, 4] before it is taken.

#include "math/vec.h"

#include <optional>

namespace korvale::math {

// The vector at unit length, or none for a zero vector or one with an infinite or NaN component.
std::optional<Vec3> unit_vector(Vec3 v);

// The quaternion at unit length, or none for a zero one or one with an infinite or NaN component.
std::optional<Quat> unit_quat(Quat q);

}  // namespace korvale::math
