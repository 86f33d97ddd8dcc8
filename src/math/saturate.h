#pragma once
// Float-to-integer conversions that are defined for every input.
//
// A plain `static_cast` from a float to an integer type is undefined behaviour when the value is NaN
// or out of the type's range; values that arrive from content files or the network can be either.
// These conversions truncate toward zero like the cast and saturate at the type's limits instead.

#include <cmath>
#include <cstdint>

namespace korvale::math {

// NaN and values at or below 0 give 0; 2^32 and above give 0xFFFFFFFF.
inline std::uint32_t saturate_to_u32(float value) {
    if (!(value > 0.0f)) return 0;                   // NaN, negative and zero
    if (value >= 4294967296.0f) return 0xFFFFFFFFu;  // 2^32 is exact in f32
    return static_cast<std::uint32_t>(value);
}

// NaN gives 0; values beyond the range give INT32_MIN or INT32_MAX.
inline std::int32_t saturate_to_i32(float value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483648.0f) return INT32_MAX;  // 2^31 is exact in f32
    if (value <= -2147483648.0f) return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

}  // namespace korvale::math
