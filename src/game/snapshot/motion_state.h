#pragma once
// A body's pose and motion as snapshots carry it, and its prediction.
//
// Bit form (`MotionState::write_bits`): a precision level L (2 bits) picks the position step
// s = 2^(2L - 6) m (1/64, 1/16, 1/4 or 1 m); x and z are steps from -2048 in 18 - 2L bits, y steps
// from -256 in 15 - 2L bits (positions outside [-2048, 2048) x [-256, 256) x [-2048, 2048) go as the
// nearest end); yaw as angle(9); pitch and roll as angle(9) only when either is above 0.02 rad; the yaw
// rate as ranged(-4, 4, 7) only above 0.05 rad/s; the velocity only above 0.05 m/s, as one 8-bit speed
// when it runs along the heading below 12 m/s, else as three ranged(-64, 64, 11) components; gravity as
// ranged(0, 25.5, 8) only when above 0. Values are clamped: writing never fails.

#include "base/result.h"
#include "math/vec.h"

#include <cstdint>
#include <functional>

namespace korvale {

namespace bits {
class BitReader;
class BitWriter;
}  // namespace bits
namespace grid {
class Ground;
}  // namespace grid

// The ground height below (x, z), or -1000 when nothing is below.
using GroundProbe = std::function<float(float x, float z)>;
inline constexpr float no_ground_height = -1000.0f;

struct MotionState {
    Vec3 position{0.0f};  // metres
    float yaw = 0.0f;     // radians; 0 faces +Z, pi/2 faces +X
    float pitch = 0.0f;
    float roll = 0.0f;
    Vec3 velocity{0.0f};    // m/s
    float gravity = 0.0f;   // m/s2 applied by prediction while off the ground; 0 when grounded
    float yaw_rate = 0.0f;  // rad/s

    // The level an importance weight asks for: the coarsest whose step is at most 0.5 / weight
    // (0 < weight <= 0.5 gives 3, <= 2 gives 2, <= 8 gives 1, above that 0). No step fits a weight
    // of 0, below 0 or NaN: those give 0 too.
    static std::uint8_t precision_level(float weight);

    static void write_bits(bits::BitWriter& writer, const MotionState& state, float weight);
    static void write_bits_at_level(bits::BitWriter& writer, const MotionState& state, std::uint8_t level);
    static Result<MotionState> read_bits(bits::BitReader& reader);
    // The state a reader gets back from the bits written at the level: what the client holds.
    static MotionState as_sent(const MotionState& state, std::uint8_t level);

    // The state predicted t seconds ahead (t clamped to [0, 1.5]): the velocity turns with the yaw
    // rate, a grounded body follows the ground within 1.5 m of it, a falling one falls.
    static MotionState extrapolate(const MotionState& state, float t, const GroundProbe& ground);
    // The same over a map's ground; none means no ground anywhere.
    static MotionState extrapolate(const MotionState& state, float t, const grid::Ground* ground);

    bool operator==(const MotionState&) const = default;
};

}  // namespace korvale
