#pragma once
// The soft-lock and aim settings a module answers for the gun its object uses (`aim_settings`).
// Angles are radians, distances metres, rates per second.

namespace korvale {

struct SoftLockSettings {
    float cone = 0.0f;          // targets within this angle of the aim direction
    float range = 0.0f;         // targets within this distance of the eye, m
    float turn = 0.0f;          // the most the lock turns the aim, rad/s
    float stiffness = 0.0f;     // spring rate with which the aim closes on the target, 1/s
    float drift = 0.0f;         // rate at which the drift offset eases back, 1/s
    float recoil_back = 0.0f;   // rate at which the climb offset eases back, 1/s
    float sight_grace = 0.0f;   // seconds the target may be out of sight before the lock breaks
    float stray = 0.0f;         // the lock breaks when the aim is this far off the target
    float switch_angle = 0.0f;  // beyond this angle off the target another target may take the lock
    float switch_ratio = 0.0f;  // ... when it is this many times nearer the aim
    float switch_time = 0.0f;   // seconds the aim takes to swing over to a new target
    float sway_still = 0.0f;    // sway amplitude standing
    float sway_walk = 0.0f;     // ... at 1.5 m/s
    float sway_run = 0.0f;      // ... at 4.5 m/s and faster
    float sway_rate = 0.0f;     // how fast the sway wanders, cycles a second

    bool operator==(const SoftLockSettings&) const = default;
};

}  // namespace korvale
