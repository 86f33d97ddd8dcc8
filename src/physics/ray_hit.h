#pragma once
// The answer of every ray cast against the ground, solids and triangle trees.

#include "math/vec.h"

namespace korvale {

// Rays are origin + t x direction; `distance` is that t, so it is in metres only when the direction
// has unit length (callers that pass a whole segment with a max distance of 1 get a fraction of it).
struct RayHit {
    bool hit = false;
    float distance = 0.0f;
    Vec3 normal{0.0f};  // unit; meaningful only when `hit`
};

}  // namespace korvale
