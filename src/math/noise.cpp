/*
 * Builds smooth variation from integer hashes. fbm sums octaves of value_noise, which hashes the
 * four lattice corners around a point with hash2 and blends them. Nothing is stored between calls,
 * so equal arguments give equal results in whatever order they are asked for.
 */
#include "math/noise.h"

#include "math/saturate.h"

#include <cmath>

namespace korvale::math {

float hash2(std::uint32_t a, std::uint32_t b) {
    std::uint32_t h = (a * 374761393u) ^ (b * 668265263u);
    // The shifts carry high bits down into the low ones, which a multiplication alone never does.
    h ^= h >> 13;
    h *= 1274126177u;
    h ^= h >> 16;
    return static_cast<float>(h) * 0x1p-32f;
}

float hash3(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    return hash2(a ^ (c * 625341585u), b);
}

float value_noise(float x, float y) {
    const float fx0 = std::floor(x);
    const float fy0 = std::floor(y);
    const auto ix = static_cast<std::uint32_t>(saturate_to_i32(fx0));
    const auto iy = static_cast<std::uint32_t>(saturate_to_i32(fy0));
    const float q00 = hash2(ix, iy);
    // The + 1u wraps, so cells join across zero: for x = -0.5 ix is 0xFFFFFFFF and ix + 1 is 0,
    // the same corner that x = 0.5 starts from.
    const float q10 = hash2(ix + 1u, iy);
    const float q01 = hash2(ix, iy + 1u);
    const float q11 = hash2(ix + 1u, iy + 1u);
    const float fx = x - fx0;
    const float fy = y - fy0;
    const float sx = fx * fx * (3.0f - 2.0f * fx);
    const float sy = fy * fy * (3.0f - 2.0f * fy);
    const float a = q00 + (q10 - q00) * sx;
    const float b = q01 + (q11 - q01) * sx;
    return a + (b - a) * sy;
}

float fbm(float x, float y, std::uint32_t octaves) {
    float frequency = 1.0f;
    float weight = 0.5f;
    float sum = 0.0f;
    float total = 0.0f;
    for (std::uint32_t i = 0; i < octaves; ++i) {
        sum += value_noise(x * frequency, y * frequency) * weight;
        total += weight;
        frequency *= 2.03f;
        weight *= 0.5f;
    }
    // Dividing by the summed weights keeps the range: two octaves weigh 0.5 + 0.25 = 0.75. With no
    // octaves this is 0 / 0, a NaN.
    return sum / total;
}

float smoothstep(float edge0, float edge1, float x) {
    float t = (x - edge0) / (edge1 - edge0);
    // Written out so that a NaN quotient stays NaN.
    if (t < 0.0f) t = 0.0f;
    if (t > 1.0f) t = 1.0f;
    return t * t * (3.0f - 2.0f * t);
}

}  // namespace korvale::math
