/*
 * Draws numbers by stepping one xorshift state, so results depend on how many draws came before.
 */
#include "math/rng.h"

namespace korvale {

std::uint32_t Rng::next_u32() {
    std::uint32_t x = state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    state = x;
    return x;
}

float Rng::next_f32() {
    // The 24 bits kept fit a float exactly, so the largest result is 1 - 2^-24 and never rounds up
    // to 1.
    return static_cast<float>(next_u32() >> 8) * 0x1p-24f;
}

float Rng::next_signed() {
    return static_cast<float>(next_u32()) * 0x1p-32f * 2.0f - 1.0f;
}

Vec3 Rng::random_vec3(float scale) {
    // Separate statements fix the draw order; constructor arguments could be evaluated in any
    // order.
    const float x = next_signed() * scale;
    const float y = next_signed() * scale;
    const float z = next_signed() * scale;
    return Vec3(x, y, z);
}

}  // namespace korvale
