#include "bits/bits.h"

#include <cassert>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

namespace korvale::bits {

namespace {

constexpr double turn = 2.0 * std::numbers::pi;
constexpr float direction_pitch_limit = 1.571f;
// pi / 2 rounded down to a float: the float nearest pi / 2 lies above it and has a negative cosine.
constexpr float decoded_pitch_limit = 1.57079625f;
static_assert(decoded_pitch_limit < std::numbers::pi / 2);

}  // namespace

void BitWriter::write_angle(float radians, unsigned n) {
    assert(n >= 1 && n <= 32);
    double f = 0.0;
    if (std::isfinite(radians)) {
        f = double(radians) / turn;
        f -= std::floor(f);
        if (!(f < 1.0)) f = 0.0;  // a tiny negative angle rounds up to a whole turn
    }
    const double steps = std::ldexp(1.0, int(n));
    const auto q = static_cast<std::uint64_t>(std::round(f * steps));  // std::round: halves away from zero
    write_bits(static_cast<std::uint32_t>(q & ((std::uint64_t{1} << n) - 1)), n);
}

void BitWriter::write_net_id(net_state::NetId id) {
    const bool spawned = id >= net_state::first_spawned_net_id;
    write_flag(spawned);
    write_chunked(spawned ? id - net_state::first_spawned_net_id : id, 11);
}

void BitWriter::write_byte_string(std::span<const std::uint8_t> bytes) {
    assert(bytes.size() <= 0xFFFFFFFFu);
    write_chunked(static_cast<std::uint32_t>(bytes.size()), 5);
    for (const std::uint8_t b : bytes) write_bits(b, 8);
}

void BitWriter::write_point(const Vec3& point) {
    write_ranged_f32(point.x, -2048.0f, 2048.0f, 17);
    write_ranged_f32(point.z, -2048.0f, 2048.0f, 17);
    write_ranged_f32(point.y, -256.0f, 256.0f, 14);
}

void BitWriter::write_direction(const Vec3& direction) {
    // The length in double: squares of large or tiny floats would overflow or vanish in float, turning
    // a real direction into none.
    const double x = direction.x, y = direction.y, z = direction.z;
    const double length = std::sqrt(x * x + y * y + z * z);
    const bool nonzero = std::isfinite(length) && length > 0.0;
    write_flag(nonzero);
    if (!nonzero) return;
    write_angle(static_cast<float>(std::atan2(x / length, z / length)), 7);
    write_ranged_f32(static_cast<float>(std::asin(std::fmax(-1.0, std::fmin(1.0, y / length)))),
                     -direction_pitch_limit, direction_pitch_limit, 6);
}

Result<float> BitReader::read_angle(unsigned n) {
    assert(n >= 1 && n <= 32);
    auto u = read_bits(n);
    if (!u) return u.take_error();
    double g = std::ldexp(double(*u), -int(n));
    if (g >= 0.5) g -= 1.0;
    return static_cast<float>(g * turn);
}

Result<net_state::NetId> BitReader::read_net_id() {
    auto spawned = read_flag();
    if (!spawned) return spawned.take_error();
    auto value = read_chunked_varint(11);
    if (!value) return value.take_error();
    if (*value >= net_state::first_spawned_net_id) return Error{fmt::format("no object {}", *value)};
    return *spawned ? *value + net_state::first_spawned_net_id : *value;
}

Result<std::vector<std::uint8_t>> BitReader::read_byte_string() {
    auto length = read_chunked_varint(5);
    if (!length) return length.take_error();
    if (*length > remaining() / 8) return Error{fmt::format("{} bytes can't fit", *length)};
    std::vector<std::uint8_t> bytes(*length);
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(read_bits(8).value());  // checked above
    return bytes;
}

Result<Vec3> BitReader::read_point() {
    auto x = read_ranged_f32(-2048.0f, 2048.0f, 17);
    if (!x) return x.take_error();
    auto z = read_ranged_f32(-2048.0f, 2048.0f, 17);
    if (!z) return z.take_error();
    auto y = read_ranged_f32(-256.0f, 256.0f, 14);
    if (!y) return y.take_error();
    return Vec3(*x, *y, *z);
}

Result<Vec3> BitReader::read_direction() {
    auto nonzero = read_flag();
    if (!nonzero) return nonzero.take_error();
    if (!*nonzero) return Vec3(0.0f);
    auto yaw = read_angle(7);
    if (!yaw) return yaw.take_error();
    auto pitch = read_ranged_f32(-direction_pitch_limit, direction_pitch_limit, 6);
    if (!pitch) return pitch.take_error();
    // The range reaches a little past straight up and down; beyond it the cosine would turn negative
    // and flip the heading, so that writing the vector back would give other bits.
    const float p = std::fmax(-decoded_pitch_limit, std::fmin(decoded_pitch_limit, *pitch));
    const float c = std::cos(p);
    return Vec3(std::sin(*yaw) * c, std::sin(p), std::cos(*yaw) * c);
}

}  // namespace korvale::bits
