#pragma once
// What a rider's modules are handed each time the world poses the rider in its seat (the `ride`
// operation of `ModuleRuntime`). The world builds one per seated rider per pose and keeps none.

#include "code/content_host.h"
#include "math/vec.h"
#include "skeleton/skeleton.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace korvale {

// A pose a vehicle makes for the rider of its driver's seat, on the vehicle's rider skeleton; the
// rider carries it onto its own rig.
struct RiderPose {
    std::shared_ptr<const Skeleton> skeleton = {};
    Pose pose = {};
};

struct RideRecord {
    Mat4 seat{1.0f};                              // the seat's world matrix this pose
    std::optional<ClipHandle> clip;               // the seat's clip for the ride stage; none when unset
    std::shared_ptr<const RiderPose> rider_pose;  // the vehicle's, driver's seat in stage 1 only
    float time = 0.0f;                            // seconds in the stage, at least 0
    float weight = 1.0f;                          // 0..1: how far the seat pose has blended in
    Vec3 aim{0.0f};                               // the driving player's aim; zero for others
    float dt = 0.0f;                              // seconds
    std::uint8_t ride_stage = 0;                  // 0 getting in, 1 seated, 2 getting out, 3 bailing out
    std::uint8_t drive_flag = 0;                  // the seat's drive flag in stage 1, else 0
};

}  // namespace korvale
