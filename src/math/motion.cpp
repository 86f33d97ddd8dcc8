/*
 * Swaps the heading's x and z and negates one of them, a quarter turn that needs no trigonometry.
 */
#include "math/motion.h"

namespace korvale::math {

Vec3 pose_side(const MotionSample& sample) {
    return Vec3(-sample.heading.z, 0.0f, sample.heading.x);
}

}  // namespace korvale::math
