// The suspension and body step: where each wheel meets the ground, the split between tire squish
// and suspension travel, spring and damper forces into vertical, pitch and roll motion, and pushing
// the body back out of the ground. Fixed work per step, no allocation.

#include "content/Code/Modules/VehicleMovement.h"
#include "content/Code/Modules/VehicleMovement/vehicle_local.h"

#include "grid/solid_set.h"

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cmath>

namespace korvale::content::vehicle {
namespace {

constexpr float stop = 0.3f;    // suspension travel up, m
constexpr float droop = 0.35f;  // suspension travel down, m
// In radians, about 69 degrees, for both pitch and roll.
constexpr float limit_angle = 1.2f;

struct Contact {
    // Suspension travel and tire squish together, not yet limited; `split_compression` divides it
    // and applies the limits.
    float c0 = 0.0f;             // target compression
    Vec3 support{0.0f, 1.0f, 0.0f};  // unit
};

struct Frame {
    Mat4 m{1.0f};
    float upright = 1.0f;  // max(up.y, 0.3)
};

Frame frame_of(const VehicleBody& b) {
    Frame f{body_matrix(b), 1.0f};
    // This is the height gained per metre along the body's up axis. The floor keeps the division
    // in `wheel_contact` finite when the body lies on its side or upside down.
    f.upright = std::max(f.m[1][1], 0.3f);
    return f;
}

// The highest walkable ground under the point raised by 1 m; -1000 and up when there is none.
std::pair<float, Vec3> ground_under(const grid::SolidSet& set, Vec3 p) {
    const grid::GroundHit hit = set.ground_below(p, 1.0f);
    // Low enough that real ground wins over it and a wheel above it counts as airborne.
    if (!hit.hit) return {-1000.0f, Vec3(0.0f, 1.0f, 0.0f)};
    return {hit.height, hit.normal};
}

Vec3 support_direction(const VehicleBody& b, Vec3 n) {
    const float k = std::clamp(1.0f - std::abs(b.speed) / 10.0f, 0.0f, 1.0f);
    const float slope = std::acos(std::clamp(n.y, -1.0f, 1.0f));
    const float s = std::clamp((slope - b.handling.max_slope * degrees) / (10.0f * degrees), 0.0f, 1.0f);
    // Straight up on walkable slopes, leaning toward the ground normal as the slope passes the
    // limit and the body slows, so a slow body is pushed downhill. With a limit of 30 degrees, a
    // 35 degree slope at speed 5 gives weights 0.5 and 0.5, so a quarter of the normal.
    return unit_or(Vec3(0.0f, 1.0f, 0.0f) * (1.0f - s * k) + n * (s * k), Vec3(0.0f, 1.0f, 0.0f));
}

Contact wheel_contact(const grid::SolidSet& set, const VehicleBody& b, const Frame& f, const VehicleWheel& w) {
    const float c = std::clamp(w.compression, -droop, stop);
    const Vec3 hub = place(f.m, w.mount + Vec3(0.0f, c, 0.0f));
    const auto [h, n] = wheel_ground_height(set, b, hub, w.tire.radius, w.tire.half_width);
    // The height is where the hub would sit with the tire just touching. If that is 0.1 above the
    // mount, an upright body needs 0.1 of compression, and one with `upright` 0.5 needs 0.2.
    return Contact{(h - place(f.m, w.mount).y) / f.upright, support_direction(b, n)};
}

// Moves the body out by depth d along n; with the contact impulse it also stops it falling there.
void resolve_contact(VehicleBody& b, float d, Vec3 n, bool impulse, float lever) {
    if (n.y > 0.999f) {
        b.position.y += d;
    } else {
        // Depth is measured vertically, and the distance to a slope along its normal is shorter:
        // 0.1 deep with `n.y` 0.8 moves 0.08.
        b.position += n * (d * n.y);
        Vec3 h(n.x, 0.0f, n.z);
        const float len = glm::length(h);
        h = len > 0.0f ? h / len : Vec3(0.0f);
        const Vec3 heading(std::sin(b.yaw), 0.0f, std::cos(b.yaw));
        Vec3 v = heading * b.speed;
        // Removes only the motion into the slope. Driving at 10 straight into it leaves speed 0,
        // at 45 degrees 5; driving away is untouched.
        if (glm::dot(v, h) < 0.0f) {
            v -= h * glm::dot(v, h);
            b.speed = glm::dot(v, heading);
        }
    }
    if (impulse && n.y > 0.5f) {
        const float inertia = std::max(b.handling.inertia_pitch, 0.01f);
        const float w = b.vertical_speed + lever * b.pitch_rate;
        if (w < 0.0f) {
            // The impulse per unit mass that brings the contact point to rest, shared between lift
            // and pitch. Falling at 2 with lever 1 and inertia 1 gives 1: vertical speed becomes
            // -1, pitch rate 1, and the point's speed 0.
            const float j = -w / (lever * lever / inertia + 1.0f);
            b.vertical_speed += j;
            b.pitch_rate += j * lever / inertia;
        }
    }
}

void clamp_angle(float& angle, float& rate) {
    if (std::abs(angle) > limit_angle) {
        angle = std::copysign(limit_angle, angle);
        rate = 0.0f;
    }
}

}  // namespace

std::pair<float, Vec3> wheel_ground_height(const grid::SolidSet& set, const VehicleBody& b, Vec3 hub, float r,
                                           float w) {
    const Vec3 heading(std::sin(b.yaw), 0.0f, std::cos(b.yaw));
    const Vec3 right(-std::cos(b.yaw), 0.0f, std::sin(b.yaw));
    // Offset along the heading, offset across, and hub height above the ground there. The outer
    // pair follows the tire's circle, since 0.6 and 0.8 lie on it: with radius 0.5, a 0.2 step 0.3
    // ahead asks for 0.6, more than the 0.5 over flat ground.
    const float samples[4][3] = {{0.0f, -w, r}, {0.0f, w, r}, {0.6f * r, 0.0f, 0.8f * r}, {-0.6f * r, 0.0f, 0.8f * r}};
    float best = -3.4028235e38f;
    Vec3 normal(0.0f, 1.0f, 0.0f);
    for (const auto& s : samples) {
        const auto [h, n] = ground_under(set, hub + heading * s[0] + right * s[1]);
        if (h + s[2] > best) {
            best = h + s[2];
            normal = n;
        }
    }
    return {best, normal};
}

std::pair<float, float> split_compression(float c0, float spring, float gravity, float stiffness, float max_squish) {
    // Solves for the squish at which the tire pushes as hard as spring and preload together. For
    // `c0` 0.1, spring 40, gravity 10 and stiffness 160 it is 6.5 / 200 = 0.0325, leaving 0.0675
    // of travel; both sides then push with 5.2.
    const float t = std::max((c0 * spring + gravity * 0.25f) / (stiffness + spring), 0.0f);
    const float d = c0 - t;
    // At the top of the travel the spring can take no more, so the tire gets the rest up to its
    // limit.
    if (d > stop) return {stop, std::min(c0 - stop, max_squish)};
    return {std::max(d, -droop), t};
}

void suspension_step(VehicleBody& b, const grid::SolidSet& set, float dt) {
    if (dt <= 0.0f) return;
    const VehicleHandling& h = b.handling;
    Frame f = frame_of(b);
    std::array<Contact, 4> contacts;
    for (std::size_t i = 0; i < 4; ++i) contacts[i] = wheel_contact(set, b, f, b.wheels[i]);

    Vec3 a(0.0f, -h.gravity, 0.0f);
    float pitch_torque = 0.0f;
    float roll_torque = 0.0f;
    int grounded = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        VehicleWheel& w = b.wheels[i];
        const auto [compression, squish] =
            split_compression(contacts[i].c0, h.spring, h.gravity, w.tire.stiffness, w.tire.max_squish);
        // The previous values are kept apart because the push-out passes below overwrite
        // `compression` and `squish`; the dampers must measure from one force step to the next.
        const float old_compression = w.prev_compression;
        const float old_squish = w.prev_squish;
        w.compression = w.prev_compression = compression;
        w.squish = w.prev_squish = squish;
        w.grounded = contacts[i].c0 > -droop;
        if (!w.grounded) continue;
        ++grounded;
        float force = 0.0f;
        if (compression >= stop) {
            force = w.tire.stiffness * squish + w.tire.damping * (squish - old_squish) / dt;
        } else {
            const float rate =
                std::clamp((compression - old_compression) / dt, -h.damper_max_rate, h.damper_max_rate);
            // Each wheel carries a quarter of gravity as preload, so four wheels at zero
            // compression hold up a level body.
            force = (rate < 0.0f ? h.rebound_damper : h.damper) * rate + h.spring * compression + h.gravity * 0.25f;
        }
        // The ground can push but not pull, even when the rebound damper outweighs the spring.
        force = std::max(force, 0.0f);
        a += contacts[i].support * (f.upright * force);
        pitch_torque += w.mount.z * force;
        roll_torque += w.mount.x * force;
    }

    b.vertical_speed += a.y * dt;
    const float sy = std::sin(b.yaw);
    const float cy = std::cos(b.yaw);
    const float g = a.x * sy + a.z * cy;
    b.speed += g * dt;
    b.slide += Vec3(a.x - sy * g, 0.0f, a.z - cy * g) * dt;

    const float share = static_cast<float>(grounded) * 0.25f;
    const float inertia_pitch = std::max(h.inertia_pitch, 0.01f);
    const float inertia_roll = std::max(h.inertia_roll, 0.01f);
    // Decay by an exponential can't overshoot zero at any `dt`. The 0.4 remains with all wheels in
    // the air.
    b.pitch_rate = std::exp(-(h.ground_pitch_damp * share + 0.4f) * dt) * (b.pitch_rate + pitch_torque / inertia_pitch * dt);
    b.roll_rate = std::exp(-(h.ground_roll_damp * share + 0.4f) * dt) *
                  (b.roll_rate + (roll_torque - b.yaw_rate * b.speed * h.roll_height * share) / inertia_roll * dt);

    // Only height and angles advance here, using the rates just updated. Horizontal position
    // changes in this step only through the push-out.
    b.position.y += b.vertical_speed * dt;
    b.pitch += b.pitch_rate * dt;
    b.roll += b.roll_rate * dt;
    clamp_angle(b.pitch, b.pitch_rate);
    clamp_angle(b.roll, b.roll_rate);

    // Out of the ground: the deepest wheel or belly point each pass.
    for (int pass = 0; pass < 6; ++pass) {
        f = frame_of(b);
        float deepest = 0.0f;
        Vec3 direction(0.0f, 1.0f, 0.0f);
        float lever = 0.0f;
        for (VehicleWheel& w : b.wheels) {
            const Contact c = wheel_contact(set, b, f, w);
            const auto [compression, squish] =
                split_compression(c.c0, h.spring, h.gravity, w.tire.stiffness, w.tire.max_squish);
            w.compression = compression;
            w.squish = squish;
            // Only what full travel and full squish can't absorb counts as depth.
            const float depth = (c.c0 - stop - w.tire.max_squish) * f.upright;
            if (depth > deepest) {
                deepest = depth;
                direction = c.support;
                lever = w.mount.z;
            }
        }
        for (const float z : {-1.9f, -1.0f, 0.0f, 1.0f, 1.9f}) {
            for (const float x : {-0.7f, 0.0f, 0.7f}) {
                const Vec3 p = place(f.m, Vec3(x, -0.18f, z));
                const auto [gh, n] = ground_under(set, p);
                const float depth = gh + 0.03f - p.y;
                if (depth > deepest) {
                    deepest = depth;
                    direction = support_direction(b, n);
                    lever = z;
                }
            }
        }
        if (deepest <= 0.0f) break;
        resolve_contact(b, deepest, direction, true, lever);
    }

    f = frame_of(b);
    float deepest = 0.0f;
    Vec3 direction(0.0f, 1.0f, 0.0f);
    for (const VehicleWheel& w : b.wheels) {
        const Vec3 hub = place(f.m, w.mount + Vec3(0.0f, w.compression, 0.0f));
        const auto [gh, n] = wheel_ground_height(set, b, hub, w.tire.radius, w.tire.half_width);
        const float depth = gh - hub.y - w.tire.max_squish;
        if (depth > deepest) {
            deepest = depth;
            direction = support_direction(b, n);
        }
    }
    // The last correction uses the wheels' final compression and gives no impulse.
    if (deepest > 0.0f) resolve_contact(b, deepest, direction, false, 0.0f);
}

void settle(VehicleBody& b, const grid::Ground& ground) {
    const grid::SolidSet set = grid::SolidSet::all(ground, {}, nullptr);
    // Runs a fixed number of ordinary steps, without testing for rest, so a settled body obeys the
    // same springs as a moving one.
    for (int i = 0; i < settle_steps; ++i) suspension_step(b, set, settle_dt);
}

float wrap(float a) {
    constexpr float pi = 3.14159265f;
    float r = std::fmod(a + pi, 2.0f * pi);
    // `fmod` keeps the sign of its input: for -4 it gives -0.858, raised here to 5.425, and the
    // result is 2.283, within -pi to pi.
    if (r < 0.0f) r += 2.0f * pi;
    return r - pi;
}

Mat4 body_rotation(const VehicleBody& b) {
    Mat4 m = glm::rotate(Mat4(1.0f), b.yaw, Vec3(0.0f, 1.0f, 0.0f));
    // Negated so that positive pitch raises the +z end, matching the sign of the pitch torque in
    // `suspension_step`.
    m = glm::rotate(m, -b.pitch, Vec3(1.0f, 0.0f, 0.0f));
    return glm::rotate(m, b.roll, Vec3(0.0f, 0.0f, 1.0f));
}

Mat4 body_matrix(const VehicleBody& b) {
    Mat4 m = body_rotation(b);
    m[3] = glm::vec4(b.position, 1.0f);
    return m;
}

}  // namespace korvale::content::vehicle
