#pragma once
// A placement: where a map object stands, how it is turned and how large it is.
//
// `Transform` is the record a map file gives each placed object (fields `location`, `rotation`,
// `scale`) and the form content code uses for placements in degrees. Axis conventions (the world is
// right-handed, +Y up, a yaw of 0 faces +Z):
// - rotation.x turns about +Y (yaw: 90 turns +Z into +X);
// - rotation.y turns about -X (pitch: a positive value lifts the object's front, +Z toward +Y);
// - rotation.z turns about +Z (roll).
// Applied to a vector, the roll acts first, then the pitch, then the yaw.

#include "math/vec.h"

namespace korvale {

struct Transform {
    Vec3 location{0.0f};  // metres
    Vec3 rotation{0.0f};  // degrees: yaw, pitch, roll as described above
    Vec3 scale{1.0f};     // per axis, 1 = unscaled

    // Location 0, rotation 0, scale 1.
    static Transform identity() { return Transform{}; }

    // The placement matrix: scale first, then the rotation, then the translation by location.
    Mat4 to_mat4() const;

    bool operator==(const Transform&) const = default;
};

namespace math {

// Degrees to radians, each component times 0.017453292.
Vec3 radians3(Vec3 degrees);

// The rotation of a `Transform` from its three angles in degrees (yaw, pitch, roll as above).
Quat rotation_from_degrees(Vec3 degrees);

}  // namespace math
}  // namespace korvale
