#pragma once
// Integer hashes and value noise: repeatable variation for generators, editor tools, modules and AI.
//
// Every function here is pure and gives the same bits on every machine: the hashes use wrapping 32-bit
// integer arithmetic only, and the float steps are plain IEEE single-precision operations in a fixed
// order. Host and clients may therefore draw the same variation independently.

#include <cstdint>

namespace korvale::math {

// A hash of two numbers as a float in [0, 1]. hash2(0, 0) is 0. Hash values of 2^32 - 128 and above
// round to exactly 1.0.
float hash2(std::uint32_t a, std::uint32_t b);

// hash2(a xor (c * 625341585), b), the product wrapping on 32 bits.
float hash3(std::uint32_t a, std::uint32_t b, std::uint32_t c);

// Smoothly interpolated lattice noise in [0, 1]: at integer coordinates it is hash2 of the lattice
// point (the coordinates taken as i32 and then as u32); between them the four corners blend with
// smoothstep weights. Coordinates beyond the i32 range saturate; NaN counts as 0 for the lattice.
float value_noise(float x, float y);

// Fractal value noise in [0, 1]: `octaves` samples (at least 1), the frequency starting at 1 and
// growing by 2.03 each octave, the weight starting at 0.5 and halving; the weighted mean.
float fbm(float x, float y, std::uint32_t octaves);

// t * t * (3 - 2t) with t = clamp((x - edge0) / (edge1 - edge0), 0, 1). With edge0 == edge1 the
// division is by zero: x above the edge gives 1, below gives 0 and x equal to it gives NaN.
float smoothstep(float edge0, float edge1, float x);

}  // namespace korvale::math
