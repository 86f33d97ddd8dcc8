#pragma once
// The play camera: the chase camera of the local player's object.
//
// It orbits behind the player's actor (or the vehicle it sits in) at the distance, height and
// stiffness of the object's camera settings, turns with the mouse, swings back behind a moving
// vehicle after `recenter` seconds without mouse turns (on foot it holds the mouse's yaw, and the
// walker turns to it), keeps out of walls and above the ground,
// switches to the sight view while the player looks through a held item, and moves over the
// shoulder while a module aims. The play step runs `PlayCamera::follow` once a frame after the
// fixed ticks; `PlayCamera::camera` gives the frame's `Camera`.
//
// Rules:
// - all smoothing is frame-rate independent (exponentials of dt);
// - a move of more than 25 m (a teleport) snaps pivot and camera without a swoop;
// - a wall between pivot and camera pulls the camera in at once; it eases back out only once the
//   way has been clear for 0.35 s;
// - the placed orbit keeps its pitch within -0.35..1.4 rad; mouse pitch stops where the orbit's
//   elevation plus the pitch offset reaches 1.4 rad up or -1 rad down;
// - a player without an object sees from (0, 40, -60) toward the origin;
// - per frame at most 5 wall casts, 1 final cast and 45 shoulder rays.
// Distances are metres, angles radians unless said, times seconds.

#include "input/input.h"
#include "math/vec.h"
#include "physics/ray_hit.h"
#include "renderer/frame_uniforms.h"

#include <cstdint>
#include <limits>
#include <optional>

namespace korvale {

struct HeldItem;
struct World;

struct PlayCamera {
    bool on_foot = false;       // the player's actor stood outside any seat last frame
    Vec3 last_target{0.0f};     // the followed position last frame
    bool yaw_set = false;       // `yaw` is an absolute camera yaw the mouse set
    float yaw = 0.0f;
    std::optional<Vec3> aim_point = {};           // what the crosshair hits
    Vec3 look_direction{0.0f, 0.0f, 1.0f};        // unit; where the camera looks
    bool sight = false;                           // the sight view of a held item
    float sight_yaw = 0.0f;
    float sight_pitch = 0.0f;
    bool initialised = false;
    std::uint32_t map_generation = 0;             // the world's map start count it was reset for
    std::uint32_t player_id = 0;                  // whose object it follows
    Vec3 orbit_point{0.0f};                       // behind the target, before collision and smoothing
    Vec3 eye{0.0f};
    Vec3 pivot{0.0f};                             // the smoothed point the orbit turns around
    Vec3 spring_point{0.0f};
    Vec3 spring_velocity{0.0f};                   // m/s
    float limit = std::numeric_limits<float>::max();  // the distance the walls allow, smoothed
    float limit_time = 0.0f;                      // since the limit last shrank
    float yaw_offset = 0.0f;
    float pitch_offset = 0.0f;
    float idle_time = 0.0f;                       // since the mouse last turned the camera
    float zoom = 1.0f;                            // the sight's zoom factor; 1 = none
    float aim_blend = 0.0f;                       // 0..1
    Vec3 aim_offset{0.0f};                        // from the pivot to the aiming actor's point
    float aim_side = 0.0f;
    float aim_height = 0.0f;
    float aim_back = 0.0f;
    float aim_time = 1.0f;                        // the blend's length
    float shoulder_blend = 0.0f;                  // 0..1
    float shoulder_time = 0.0f;
    bool blocked = false;                         // the close-in shoulder is in use
    float seat_zoom = 1.0f;                       // smoothed seat view zoom; 1 = none
    Vec3 look_target{0.0f};

    // Puts the camera back behind the followed object (or at (0, 40, -60) toward the origin
    // without one) and clears every other state; marks it for the world's map start count.
    void reset(const World& world);
    // This frame's camera record.
    Camera camera(const World& world) const;
    // The per-frame update. `yaw_delta` and `pitch_delta` are the frame's mouse turns; the wheel of
    // `input` zooms the sight unless `screen_takes_input`.
    void follow(const World& world, float dt, float yaw_delta, float pitch_delta, const Input& input,
                bool screen_takes_input);

private:
    // The steps of `follow`, in the order it runs them (play_camera.cpp).
    struct Frame;  // what one frame reads: the world, dt, the followed object and its settings
    struct Orbit;  // the orbit's yaw and elevation after the follow
    struct Turn;   // the mouse's turn of this frame
    struct Look;   // the placed camera's forward direction and its pitch lift
    void zoom_sight(const HeldItem* item, float wheel);
    std::optional<Frame> frame_of(const World& world, float dt) const;
    bool look_through_sight(const Frame& frame, const HeldItem* item, float yaw_delta, float pitch_delta);
    void ease_seat_zoom(const Frame& frame);
    void leave_sight();
    std::optional<Vec3> take_aim(const Frame& frame);
    void move_pivot(const Frame& frame, std::optional<Vec3> aim_at);
    void hold_yaw_on_foot(const Frame& frame);
    Orbit swing_orbit(const Frame& frame);
    Turn turn_with_mouse(const Frame& frame, const Orbit& orbit, float yaw_delta, float pitch_delta);
    void recenter(const Frame& frame, const Orbit& orbit, bool aiming);
    Vec3 place(const Frame& frame, const Turn& turn);
    Vec3 keep_off_walls(const Frame& frame, Vec3 placed);
    void spring_toward(const Frame& frame, Vec3 wanted);
    void keep_eye_clear(const Frame& frame);
    void keep_off_body(const Frame& frame);
    Look look_from(const Frame& frame, const Orbit& orbit, Vec3 placed);
    Vec3 blend_aim(const Frame& frame, const Look& look, bool aiming);
    Vec3 shoulder_point(const Frame& frame);
    bool wants_close_shoulder(const World& world, Vec3 shoulder) const;
    void switch_shoulder(float dt, bool want);
    void aim_through(const Frame& frame, const Look& look, Vec3 look_way);
};

// The camera's geometric helpers, over the world's ground and static solids.
namespace camera {

// Lifts the point to stay 0.45 m above the ground below it (on slopes a little more); the probe
// starts at the reference height when that is above the point.
Vec3 keep_above_ground(const World& world, Vec3 point, float reference);
// The offset turned about +Y by `yaw` and set to its pitch plus `pitch`, clamped to [-0.35, 1.4],
// its length kept; shorter than 0.0001 it is returned unchanged.
Vec3 orbit_offset(Vec3 offset, float yaw, float pitch);
// The orbit offset from the pivot after the turn, pushed out of nearby solids (a 0.1 m sphere) and
// held above the ground by 1.5 m, less as the pitch looks up (0.35 m at -0.3 rad and beyond).
Vec3 place_orbit(const World& world, Vec3 pivot, Vec3 orbit_point, float yaw_offset, float pitch);
// The direction's horizontal part pitched by its own pitch plus `angle`, within [-1.5, 1.5] rad.
Vec3 pitched_forward(Vec3 direction, float angle);
// The point `side` metres to the right and `back` metres behind the pivot along the look direction
// f, pulled in to keep 0.3 m off whatever the way there meets.
Vec3 pull_in(const World& world, Vec3 pivot, Vec3 f, float side, float back);
// The nearest hit of the ground and the static solids along a unit direction, within `length`.
RayHit cast(const World& world, Vec3 origin, Vec3 direction, float length);

}  // namespace camera

}  // namespace korvale
