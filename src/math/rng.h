#pragma once
// The shared random generator: a 32-bit xorshift (shifts 13, 17, 5).
//
// An `Rng` is one u32 of state that the caller owns and passes around; every draw first advances the
// state by one xorshift step and then derives its value from the new state. A state of 0 stays 0
// (and every draw from it is 0, or -1 for the signed draw), so seed it with a non-zero number.
// The draws give the same results on every machine.

#include "math/vec.h"

#include <cstdint>

namespace korvale {

struct Rng {
    std::uint32_t state = 0;

    // Advances the state and returns it.
    std::uint32_t next_u32();

    // A float in [0, 1): (state >> 8) * 2^-24.
    float next_f32();

    // A float in [-1, 1]: state (rounded to the nearest f32) * 2^-32 * 2 - 1.
    float next_signed();

    // Three signed draws, for x, then y, then z, each times scale.
    Vec3 random_vec3(float scale);

    bool operator==(const Rng&) const = default;
};

}  // namespace korvale
