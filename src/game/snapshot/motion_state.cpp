#include "game/snapshot/motion_state.h"

#include "bits/bits.h"

#include <algorithm>
#include <cmath>

namespace korvale {

namespace {

constexpr float tilt_threshold = 0.02f;
constexpr float turn_threshold = 0.05f;
constexpr float moving_threshold = 0.05f;
constexpr float along_tolerance = 0.15f;
constexpr float along_speed_limit = 12.0f;
constexpr float max_extrapolation = 1.5f;
constexpr float ground_follow_height = 1.5f;

float step_of(unsigned level) {
    return std::ldexp(1.0f, int(2 * level) - 6);
}

// round((value + offset) / step) clamped into `bits` bits: a position beyond either end, infinite
// ones too, goes as that end. NaN has no nearest end and goes as the bottom one.
std::uint32_t position_steps(float value, float offset, float step, unsigned bits) {
    const double top = double((std::uint32_t{1} << bits) - 1);
    double u = std::isnan(value) ? 0.0 : std::round((double(value) + offset) / step);
    u = std::clamp(u, 0.0, top);
    return static_cast<std::uint32_t>(u);
}

float length_of(const Vec3& v) {
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

Vec3 turned_about_y(const Vec3& v, float angle) {
    // A positive angle turns +Z towards +X, as yaw does.
    const float s = std::sin(angle);
    const float c = std::cos(angle);
    return Vec3(v.x * c + v.z * s, v.y, -v.x * s + v.z * c);
}

}  // namespace

std::uint8_t MotionState::precision_level(float weight) {
    // 0.5 / w is no positive number for a weight of 0, below 0 or NaN: no step fits, so the finest.
    if (!(weight > 0.0f)) return 0;
    for (std::uint8_t level = 3; level >= 1; --level)
        if (step_of(level) <= 0.5f / weight) return level;
    return 0;
}

void MotionState::write_bits(bits::BitWriter& w, const MotionState& state, float weight) {
    write_bits_at_level(w, state, precision_level(weight));
}

void MotionState::write_bits_at_level(bits::BitWriter& w, const MotionState& m, std::uint8_t level) {
    level &= 3;
    const float step = step_of(level);
    const unsigned xz_bits = 18 - 2 * level;
    const unsigned y_bits = 15 - 2 * level;
    w.write_bits(level, 2);
    w.write_bits(position_steps(m.position.x, 2048.0f, step, xz_bits), xz_bits);
    w.write_bits(position_steps(m.position.z, 2048.0f, step, xz_bits), xz_bits);
    w.write_bits(position_steps(m.position.y, 256.0f, step, y_bits), y_bits);
    w.write_angle(m.yaw, 9);

    const bool tilted = std::abs(m.pitch) > tilt_threshold || std::abs(m.roll) > tilt_threshold;
    w.write_flag(tilted);
    if (tilted) {
        w.write_angle(m.pitch, 9);
        w.write_angle(m.roll, 9);
    }
    const bool turning = std::abs(m.yaw_rate) > turn_threshold;
    w.write_flag(turning);
    if (turning) w.write_ranged_f32(m.yaw_rate, -4.0f, 4.0f, 7);

    const bool moving = length_of(m.velocity) > moving_threshold;
    w.write_flag(moving);
    if (moving) {
        const Vec3 heading(std::sin(m.yaw), 0.0f, std::cos(m.yaw));
        const float e = heading.x * m.velocity.x + heading.z * m.velocity.z;
        const bool along =
            length_of(m.velocity - e * heading) < along_tolerance && std::abs(e) < along_speed_limit;
        w.write_flag(along);
        if (along) {
            w.write_ranged_f32(e, -12.75f, 12.75f, 8);
        } else {
            w.write_ranged_f32(m.velocity.x, -64.0f, 64.0f, 11);
            w.write_ranged_f32(m.velocity.y, -64.0f, 64.0f, 11);
            w.write_ranged_f32(m.velocity.z, -64.0f, 64.0f, 11);
        }
    }
    const bool falling = m.gravity > 0.0f;
    w.write_flag(falling);
    if (falling) w.write_ranged_f32(m.gravity, 0.0f, 25.5f, 8);
}

Result<MotionState> MotionState::read_bits(bits::BitReader& r) {
    MotionState m;
    auto level = r.read_bits(2);
    if (!level) return level.take_error();
    const float step = step_of(*level);
    const unsigned xz_bits = 18 - 2 * *level;
    const unsigned y_bits = 15 - 2 * *level;
    auto x = r.read_bits(xz_bits);
    if (!x) return x.take_error();
    auto z = r.read_bits(xz_bits);
    if (!z) return z.take_error();
    auto y = r.read_bits(y_bits);
    if (!y) return y.take_error();
    m.position = Vec3(float(*x) * step - 2048.0f, float(*y) * step - 256.0f, float(*z) * step - 2048.0f);
    auto yaw = r.read_angle(9);
    if (!yaw) return yaw.take_error();
    m.yaw = *yaw;

    auto tilted = r.read_flag();
    if (!tilted) return tilted.take_error();
    if (*tilted) {
        auto pitch = r.read_angle(9);
        if (!pitch) return pitch.take_error();
        auto roll = r.read_angle(9);
        if (!roll) return roll.take_error();
        m.pitch = *pitch;
        m.roll = *roll;
    }
    auto turning = r.read_flag();
    if (!turning) return turning.take_error();
    if (*turning) {
        auto rate = r.read_ranged_f32(-4.0f, 4.0f, 7);
        if (!rate) return rate.take_error();
        m.yaw_rate = *rate;
    }
    auto moving = r.read_flag();
    if (!moving) return moving.take_error();
    if (*moving) {
        auto along = r.read_flag();
        if (!along) return along.take_error();
        if (*along) {
            auto e = r.read_ranged_f32(-12.75f, 12.75f, 8);
            if (!e) return e.take_error();
            m.velocity = Vec3(std::sin(m.yaw) * *e, 0.0f, std::cos(m.yaw) * *e);
        } else {
            auto vx = r.read_ranged_f32(-64.0f, 64.0f, 11);
            if (!vx) return vx.take_error();
            auto vy = r.read_ranged_f32(-64.0f, 64.0f, 11);
            if (!vy) return vy.take_error();
            auto vz = r.read_ranged_f32(-64.0f, 64.0f, 11);
            if (!vz) return vz.take_error();
            m.velocity = Vec3(*vx, *vy, *vz);
        }
    }
    auto falling = r.read_flag();
    if (!falling) return falling.take_error();
    if (*falling) {
        auto gravity = r.read_ranged_f32(0.0f, 25.5f, 8);
        if (!gravity) return gravity.take_error();
        m.gravity = *gravity;
    }
    return m;
}

MotionState MotionState::as_sent(const MotionState& state, std::uint8_t level) {
    bits::BitWriter w;
    write_bits_at_level(w, state, level);
    bits::BitReader r(w.bytes());
    return read_bits(r).value();  // reading back what was just written cannot fail
}

MotionState MotionState::extrapolate(const MotionState& s, float t, const GroundProbe& ground) {
    t = std::clamp(t, 0.0f, max_extrapolation);
    if (!(t > 0.0f)) return s;  // NaN too
    MotionState out = s;
    const float a = s.yaw_rate * t;
    out.velocity = turned_about_y(s.velocity, a);
    const Vec3 h = turned_about_y(Vec3(s.velocity.x, 0.0f, s.velocity.z), a / 2.0f);
    out.position.x = s.position.x + h.x * t;
    out.position.z = s.position.z + h.z * t;

    const float g0 = ground(s.position.x, s.position.z);
    const float g1 = ground(out.position.x, out.position.z);
    float y = s.position.y + s.velocity.y * t;
    const float fall = 0.5f * s.gravity * t * t;
    if (g0 > no_ground_height) {
        const float d = s.position.y - g0;
        if (s.gravity > 0.0f) {
            y -= fall;
            if (g1 > no_ground_height) y = std::max(y, g1 + std::min(std::max(d, 0.0f), 0.5f));
        } else if (g1 > no_ground_height && std::abs(d) < ground_follow_height) {
            y = g1 + d;
        }
    } else if (s.gravity > 0.0f) {
        y -= fall;
    }
    out.position.y = y;
    out.yaw = s.yaw + a;
    return out;
}

}  // namespace korvale
