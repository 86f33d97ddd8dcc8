#include "math/transform.h"

#include <cmath>

namespace korvale {
namespace math {

Vec3 radians3(Vec3 degrees) {
    constexpr float per_degree = 0.017453292f;
    return Vec3(degrees.x * per_degree, degrees.y * per_degree, degrees.z * per_degree);
}

namespace {

// The unit quaternion of a turn by `angle` radians about a unit axis.
Quat turn(float angle, Vec3 axis) {
    const float s = std::sin(angle * 0.5f);
    return quat_xyzw(axis.x * s, axis.y * s, axis.z * s, std::cos(angle * 0.5f));
}

}  // namespace

Quat rotation_from_degrees(Vec3 degrees) {
    const Vec3 r = radians3(degrees);
    // Hamilton products: applied to a vector the roll acts first, then the pitch, then the yaw.
    return turn(r.x, Vec3(0, 1, 0)) * turn(-r.y, Vec3(1, 0, 0)) * turn(r.z, Vec3(0, 0, 1));
}

}  // namespace math

Mat4 Transform::to_mat4() const {
    Mat4 m = glm::mat4_cast(math::rotation_from_degrees(rotation));
    m[0] *= scale.x;
    m[1] *= scale.y;
    m[2] *= scale.z;
    m[3] = glm::vec4(location, 1.0f);
    return m;
}

}  // namespace korvale
