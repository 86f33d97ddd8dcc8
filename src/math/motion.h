#pragma once
// An actor's motion as a sample, and directions derived from a heading.

#include "math/vec.h"

namespace korvale {

// Where an actor is and how it moves: what `Actor::motion` answers.
struct MotionSample {
    Vec3 position{0.0f};             // metres
    Vec3 heading{0.0f, 0.0f, 1.0f};  // unit length and horizontal (y = 0)
    float speed = 0.0f;              // m/s

    bool operator==(const MotionSample&) const = default;
};

namespace math {

// The right-hand side of the sample's heading: heading x (0, 1, 0) = (-heading.z, 0, heading.x).
// It is not made unit: its length is the heading's horizontal length. A heading of +Z gives -X.
Vec3 pose_side(const MotionSample& sample);

}  // namespace math
}  // namespace korvale
