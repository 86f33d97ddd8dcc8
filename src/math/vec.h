#pragma once
// The engine's names for the vector-maths types.
//
// Vectors, quaternions and matrices are GLM's: 32-bit floats, matrices 4 x 4 and column-major
// (`m[column][row]`). A quaternion is a rotation whose components we always name x, y, z, w; GLM's
// constructor takes them as (w, x, y, z), so build one from wire or file values with `quat_xyzw`.

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

namespace korvale {

using Vec2 = glm::vec2;
using Vec3 = glm::vec3;
using Quat = glm::quat;
using Mat4 = glm::mat4;

// A quaternion from its components in (x, y, z, w) order.
inline Quat quat_xyzw(float x, float y, float z, float w) {
    return Quat(w, x, y, z);
}

}  // namespace korvale
