#include "game/play/play_camera.h"

#include "code/module_runtime.h"
#include "game/world/world.h"
#include "grid/solid_set.h"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace korvale {
namespace {

constexpr float pi = 3.14159265358979f;
constexpr float snap_distance = 25.0f;
constexpr float ground_clearance = 0.45f;
// The walker's body as the eye keeps off it: the head's centre above the feet (m) and the clearance
// round the body's axis, the near plane (0.3 m) beyond the head and shoulders' half width (0.3 m).
constexpr float body_head_height = 1.67f;
constexpr float body_clearance = 0.6f;
constexpr Vec3 up{0.0f, 1.0f, 0.0f};

float wrap(float a) {
    if (!std::isfinite(a)) return 0.0f;
    a = std::remainder(a, 2.0f * pi);  // [-pi, pi]
    return a <= -pi ? a + 2.0f * pi : a;
}

float horizontal_length(Vec3 v) { return std::sqrt(v.x * v.x + v.z * v.z); }

float yaw_of(Vec3 v) { return std::atan2(v.x, v.z); }

float elevation_of(Vec3 v) { return std::atan2(v.y, horizontal_length(v)); }

Vec3 unit_or(Vec3 v, Vec3 fallback) {
    const float length = glm::length(v);
    return length > 1e-6f && std::isfinite(length) ? v / length : fallback;
}

float smoothstep(float a) { return a * a * (3.0f - 2.0f * a); }

// Moves `value` toward `target` by at most `step`.
float move_toward(float value, float target, float step) {
    if (value < target) return std::min(value + step, target);
    return std::max(value - step, target);
}

// The ground below the point within `depth` of `top`: (height, normal y).
std::optional<std::pair<float, float>> ground_under(const World& world, Vec3 point, float top, float depth) {
    const RayHit hit = camera::cast(world, Vec3(point.x, top, point.z), Vec3(0.0f, -1.0f, 0.0f), depth);
    if (!hit.hit) return std::nullopt;
    return std::pair{top - hit.distance, hit.normal.y};
}

// The actor the player's camera follows for aiming: the player's own actor.
const Actor* own_actor(const World& world, std::uint32_t player_id) { return world.player_actor(player_id); }

// What the walls leave of the way from the pivot along `d` for `length` metres, 0.4 m short of a hit:
// along the centre line, and the least of it and four lines 0.4 m to the sides.
std::pair<float, float> wall_room(const World& world, Vec3 pivot, Vec3 d, float length) {
    const Vec3 side = unit_or(glm::cross(d, up), Vec3(1.0f, 0.0f, 0.0f));
    const Vec3 across = glm::cross(side, d);
    const auto room = [&](Vec3 from) {
        const RayHit hit = camera::cast(world, from, d, length);
        return hit.hit ? std::max(hit.distance - 0.4f, 0.0f) : length;
    };
    const float centre = room(pivot);
    float least = centre;
    for (const Vec3 shift : {side * 0.4f, side * -0.4f, across * 0.4f, across * -0.4f}) {
        least = std::min(least, room(pivot + shift));
    }
    return {centre, least};
}

}  // namespace

namespace camera {

RayHit cast(const World& world, Vec3 origin, Vec3 direction, float length) {
    if (!(length > 0.0f)) return {};
    if (world.ground)
        return grid::SolidSet::all(*world.ground, world.solids, &world.solid_grid)
            .raycast(origin, direction, length);
    RayHit best;
    for (const Solid& solid : world.solids) {
        const RayHit hit = solid.raycast(origin, direction, length, false);
        if (hit.hit && (!best.hit || hit.distance <= best.distance)) best = hit;
    }
    return best;
}

Vec3 keep_above_ground(const World& world, Vec3 point, float reference) {
    const float above = std::max(reference - point.y, 0.0f);
    const auto ground = ground_under(world, point, point.y + above, above + ground_clearance);
    if (ground) {
        point.y = std::max(point.y, ground->first + ground_clearance / std::max(std::abs(ground->second), 0.5f));
    }
    return point;
}

Vec3 orbit_offset(Vec3 offset, float yaw, float pitch) {
    const float length = glm::length(offset);
    if (!(length >= 0.0001f)) return offset;
    const float turned = yaw_of(offset) + yaw;
    const float p = std::clamp(std::asin(std::clamp(offset.y / length, -1.0f, 1.0f)) + pitch, -0.35f, 1.4f);
    return length * Vec3(std::sin(turned) * std::cos(p), std::sin(p), std::cos(turned) * std::cos(p));
}

Vec3 place_orbit(const World& world, Vec3 pivot, Vec3 orbit_point, float yaw_offset, float pitch) {
    Vec3 point = pivot + orbit_offset(orbit_point - pivot, yaw_offset, pitch);
    constexpr float radius = 0.1f;
    for (const std::uint32_t i :
         grid::SolidSet::candidates_near(world.solids, &world.solid_grid, point, radius)) {
        const Contact contact = world.solids[i].sphere_contact(point, radius);
        if (contact.hit) point += contact.normal * contact.depth;
    }
    const float reach = std::max(pivot.y - point.y, 1.0f);
    const float top = std::max(point.y, pivot.y);
    const float clearance = 1.5f - 1.15f * std::clamp(pitch / -0.3f, 0.0f, 1.0f);
    const auto ground = ground_under(world, point, top, top - point.y + reach);
    if (ground) point.y = std::max(point.y, ground->first + clearance);
    return point - pivot;
}

Vec3 pitched_forward(Vec3 direction, float angle) {
    const Vec3 flat = unit_or(Vec3(direction.x, 0.0f, direction.z), Vec3(0.0f, 0.0f, 1.0f));
    const float length = glm::length(direction);
    const float own = length > 0.0f ? std::asin(std::clamp(direction.y / length, -1.0f, 1.0f)) : 0.0f;
    const float p = std::clamp(own + angle, -1.5f, 1.5f);
    return Vec3(flat.x * std::cos(p), std::sin(p), flat.z * std::cos(p));
}

Vec3 pull_in(const World& world, Vec3 pivot, Vec3 f, float side, float back) {
    const Vec3 offset = side * glm::cross(f, up) - back * f;
    const float length = glm::length(offset);
    if (!(length > 0.0f)) return pivot;
    const RayHit hit = cast(world, pivot, offset / length, length);
    if (!hit.hit) return pivot + offset;
    return pivot + offset * std::max((hit.distance - 0.3f) / std::max(length, 0.001f), 0.0f);
}

}  // namespace camera

void PlayCamera::reset(const World& world) {
    const CameraSettings settings = world.player_camera_settings(player_id);
    const std::optional<MotionSample> motion = world.player_motion(player_id);
    const std::uint32_t player = player_id;
    *this = PlayCamera{};
    player_id = player;
    if (motion) {
        orbit_point = motion->position - motion->heading * settings.distance + Vec3(0.0f, settings.height, 0.0f);
        pivot = motion->position + Vec3(0.0f, settings.look_height, 0.0f);
        last_target = motion->position;
    } else {
        orbit_point = Vec3(0.0f, 40.0f, -60.0f);
        pivot = Vec3(0.0f);
    }
    eye = spring_point = orbit_point;
    look_target = pivot;
    initialised = true;
    map_generation = world.map_start_count;
}

Camera PlayCamera::camera(const World& world) const {
    const CameraSettings settings = world.player_camera_settings(player_id);
    Camera c;
    c.eye = eye;
    c.dither = settings.dithering ? 1 : 0;
    const HeldItem* item = world.player_viewing(player_id);
    if (item != nullptr && sight) {
        c.look_at = eye + look_direction;
        c.fov = item->view_fov / zoom;
    } else {
        c.look_at = world.player_motion(player_id) ? look_target : Vec3(0.0f);
        c.fov = settings.fov / seat_zoom;
    }
    return c;
}

// What one frame of the follow reads: the world, the frame's length and the followed object.
struct PlayCamera::Frame {
    const World& world;
    float dt = 0.0f;
    CameraSettings settings = {};
    MotionSample motion = {};
    const Actor* actor = nullptr;  // the player's own actor (the vehicle while driving one), if any
    bool seated = false;           // that actor sits in a seat
    bool walker = false;           // that actor goes on foot: it neither sits nor has seats of its own
    Vec3 target_pivot{0.0f};       // the followed position raised to the look height
    float follow = 0.0f;           // this frame's share of the way to the wanted orbit, 0..1
};

struct PlayCamera::Orbit {
    float yaw = 0.0f;        // of the offset from the pivot to the orbit point
    float elevation = 0.0f;  // of that offset above the horizontal
};

struct PlayCamera::Turn {
    bool turned = false;        // the mouse moved this frame
    float yaw_before = 0.0f;    // the yaw offset before the turn
    float pitch_before = 0.0f;  // the pitch offset before the turn
};

struct PlayCamera::Look {
    Vec3 forward{0.0f, 0.0f, 1.0f};  // unit; from the eye toward the pivot, blended into the orbit's way
    float lift = 0.0f;               // how far the ground pushed the camera above the pitch asked for
};

void PlayCamera::follow(const World& world, float dt, float yaw_delta, float pitch_delta, const Input& input,
                        bool screen_takes_input) {
    const HeldItem* item = world.player_viewing(player_id);
    if (!screen_takes_input) zoom_sight(item, input.wheel);
    if (!initialised || map_generation != world.map_start_count) reset(world);
    const std::optional<Frame> frame = frame_of(world, dt);
    if (!frame) return;
    if (look_through_sight(*frame, item, yaw_delta, pitch_delta)) return;
    ease_seat_zoom(*frame);
    leave_sight();
    const std::optional<Vec3> aim_at = take_aim(*frame);
    move_pivot(*frame, aim_at);
    hold_yaw_on_foot(*frame);
    const Orbit orbit = swing_orbit(*frame);
    // The seat view's zoom slows the mouse as it narrows the view.
    const Turn turn = turn_with_mouse(*frame, orbit, yaw_delta / seat_zoom, pitch_delta / seat_zoom);
    recenter(*frame, orbit, aim_at.has_value());
    const Vec3 placed = place(*frame, turn);
    spring_toward(*frame, keep_off_walls(*frame, placed));
    keep_eye_clear(*frame);
    keep_off_body(*frame);
    const Look look = look_from(*frame, orbit, placed);
    const Vec3 look_way = blend_aim(*frame, look, aim_at.has_value());
    aim_through(*frame, look, look_way);
}

// The wheel zooms the sight of the held item, up to the item's zoom; without an item it stays at 1.
void PlayCamera::zoom_sight(const HeldItem* item, float wheel) {
    const float most = item != nullptr ? std::max(item->view_zoom, 1.0f) : 1.0f;
    zoom = std::clamp(zoom * std::pow(1.25f, wheel), 1.0f, most);
}

// None while the player has no object to follow.
std::optional<PlayCamera::Frame> PlayCamera::frame_of(const World& world, float dt) const {
    const CameraSettings settings = world.player_camera_settings(player_id);
    const std::optional<MotionSample> motion = world.player_motion(player_id);
    if (!motion) return std::nullopt;
    const Actor* actor = own_actor(world, player_id);
    return Frame{.world = world,
                 .dt = dt,
                 .settings = settings,
                 .motion = *motion,
                 .actor = actor,
                 .seated = actor != nullptr && actor->seat.has_value(),
                 .walker = actor != nullptr && !actor->seat && actor->seats().empty(),
                 .target_pivot = motion->position + Vec3(0.0f, settings.look_height, 0.0f),
                 .follow = 1.0f - std::exp(-settings.follow * dt)};
}

// The view from the held item's view point while the player looks through its sight: the mouse turns
// it, slowed as the sight narrows the view. False, changing nothing, without a sight to look through.
bool PlayCamera::look_through_sight(const Frame& frame, const HeldItem* item, float yaw_delta,
                                    float pitch_delta) {
    const std::optional<Vec3> view_point = frame.world.player_view_point(player_id);
    if (item == nullptr || !view_point) return false;
    if (!sight) {
        const Vec3 start =
            glm::dot(look_direction, look_direction) > 0.5f ? look_direction : frame.motion.heading;
        sight_yaw = std::atan2(start.x, start.z);
        sight_pitch = std::asin(std::clamp(start.y, -1.0f, 1.0f));
        sight = true;
    }
    const float k = item->view_fov / zoom / std::max(frame.settings.fov, 1.0f);
    sight_yaw = wrap(sight_yaw - yaw_delta * k);
    sight_pitch = std::clamp(sight_pitch - pitch_delta * k, -1.3f, 1.3f);
    look_direction = Vec3(std::sin(sight_yaw) * std::cos(sight_pitch), std::sin(sight_pitch),
                          std::cos(sight_yaw) * std::cos(sight_pitch));
    eye = *view_point;
    aim_point = frame.world.aim_point(player_id, eye, look_direction);
    return true;
}

void PlayCamera::ease_seat_zoom(const Frame& frame) {
    seat_zoom += (1.0f - std::exp(-14.0f * frame.dt)) * (frame.world.seat_view_zoom(player_id) - seat_zoom);
}

// Back from the sight, the orbit looks the way the sight looked, unzoomed and level.
void PlayCamera::leave_sight() {
    if (!sight) return;
    sight = false;
    zoom = 1.0f;
    yaw_set = true;
    yaw = wrap(sight_yaw + pi);
    pitch_offset = 0.0f;
    idle_time = 0.0f;
}

// The over-the-shoulder offsets of an aiming module (on foot, or in a seat whose arms arc lets the
// rider's modules aim), else the view of a posed seat; the aim's point before its height, or none
// when nothing aims.
std::optional<Vec3> PlayCamera::take_aim(const Frame& frame) {
    const Actor* actor = frame.actor;
    if (actor == nullptr) return std::nullopt;
    const bool posed = frame.seated && actor->seat->holds_itself;
    const std::optional<Vec3> values = !frame.seated || (posed && actor->seat->seat.arms_arc)
                                           ? modules::aim_camera_point(actor->modules)
                                           : std::nullopt;
    if (values) {
        aim_side = values->x;
        aim_height = values->y;
        aim_back = values->z;
        aim_time = 0.18f;
        return frame.world.actor_motion(*actor).position;
    }
    if (posed && actor->seat->seat.view) {
        // The seat's own camera: over the rider's shoulder, measured from where the rider stands.
        const Vec3 shoulder = actor->seat->seat.shoulder_camera.value_or(Vec3(0.0f));
        aim_side = shoulder.x;
        aim_height = shoulder.y;
        aim_back = shoulder.z;
        aim_time = 0.6f;
        const World& world = frame.world;
        const Mat4 seat =
            world.actor_matrix(actor->seat->vehicle.index, actor->seat->seat.joint, world.step_fraction);
        return Vec3(seat[3]);
    }
    aim_time = 0.001f;
    return std::nullopt;
}

// The pivot follows the object: on foot it keeps up with small steps at once, in a seat it leads by
// the vehicle's motion, and a teleport brings the orbit along instead of swooping in.
void PlayCamera::move_pivot(const Frame& frame, std::optional<Vec3> aim_at) {
    const MotionSample& motion = frame.motion;
    const Vec3 new_pivot = frame.target_pivot;
    const bool on_foot_now = frame.actor != nullptr && !frame.seated;
    if (on_foot_now && on_foot) {
        const Vec3 moved(motion.position.x - last_target.x, 0.0f, motion.position.z - last_target.z);
        if (glm::length(moved) < 1.0f) {
            pivot += moved;
            spring_point += moved;
        }
    }
    if (glm::distance(pivot, new_pivot) > snap_distance) {
        orbit_point += new_pivot - pivot;
        pivot = new_pivot;
    } else {
        if (frame.seated) pivot += motion.heading * motion.speed * frame.dt;
        pivot += (1.0f - std::exp(-9.0f * frame.dt)) * (new_pivot - pivot);
    }
    pivot = camera::keep_above_ground(frame.world, pivot, std::max(new_pivot.y, pivot.y));
    on_foot = on_foot_now;
    last_target = motion.position;
    if (aim_at) aim_offset = *aim_at - pivot;
}

// On foot the camera holds an absolute yaw from its first frame: the walker turns to face the camera's
// look, so the camera must not turn after the walker. The yaw is the one the orbit had before this
// frame's swing, so it does not depend on the frame's length.
void PlayCamera::hold_yaw_on_foot(const Frame& frame) {
    if (yaw_set || !frame.walker) return;
    const Vec3 from = orbit_point - pivot;
    const float orbit_yaw = horizontal_length(from) > 0.001f ? yaw_of(from) : yaw_of(-frame.motion.heading);
    yaw = wrap(orbit_yaw + yaw_offset);
    yaw_set = true;
}

// The orbit point swings toward its place behind the object: its angle, reach and height each move
// the frame's follow share of the way.
PlayCamera::Orbit PlayCamera::swing_orbit(const Frame& frame) {
    const MotionSample& motion = frame.motion;
    const CameraSettings& settings = frame.settings;
    const float f = frame.follow;
    const Vec3 wanted = motion.position - motion.heading * settings.distance + Vec3(0.0f, settings.height, 0.0f);
    const Vec3 from = orbit_point - pivot;
    const Vec3 to = wanted - pivot;
    const float angle_now = horizontal_length(from) > 0.001f ? yaw_of(from) : yaw_of(to);
    const float angle = angle_now + f * wrap(yaw_of(to) - angle_now);
    const float reach_now = horizontal_length(from);
    const float reach = reach_now + f * (horizontal_length(to) - reach_now);
    const float height = from.y + f * ((wanted.y - frame.target_pivot.y) - from.y);
    orbit_point = pivot + Vec3(std::sin(angle) * reach, height, std::cos(angle) * reach);
    return Orbit{.yaw = yaw_of(orbit_point - pivot), .elevation = elevation_of(orbit_point - pivot)};
}

// The mouse sets an absolute yaw and moves the pitch offset within the pitch limits; a frame without
// a turn counts toward the recenter.
PlayCamera::Turn PlayCamera::turn_with_mouse(const Frame& frame, const Orbit& orbit, float yaw_delta,
                                             float pitch_delta) {
    const Turn turn{.turned = yaw_delta != 0.0f || pitch_delta != 0.0f,
                    .yaw_before = yaw_set ? wrap(yaw - orbit.yaw) : yaw_offset,
                    .pitch_before = pitch_offset};
    if (!turn.turned) {
        idle_time += frame.dt;
        return turn;
    }
    const float absolute = yaw_set ? yaw : orbit.yaw + yaw_offset;
    yaw = wrap(absolute - yaw_delta);
    yaw_set = true;
    pitch_offset = std::clamp(pitch_offset + pitch_delta, -1.0f - orbit.elevation, 1.4f - orbit.elevation);
    idle_time = 0.0f;
    return turn;
}

// After `recenter` idle seconds, a moving vehicle that does not aim swings the camera back behind it;
// with no recenter time the camera keeps the yaw it was given. On foot it keeps that yaw too: the
// walker turns to face the camera's look, so swinging the camera behind the walker would chase the
// walker's own turn and turn the view a second time.
void PlayCamera::recenter(const Frame& frame, const Orbit& orbit, bool aiming) {
    if (frame.settings.recenter > 0.0f && !frame.walker) {
        if (idle_time > frame.settings.recenter && frame.motion.speed > 1.0f && !aiming) {
            if (yaw_set) yaw_offset = wrap(yaw - orbit.yaw);
            yaw_set = false;
            const float shrink = std::exp(-2.0f * frame.dt);
            yaw_offset *= shrink;
            pitch_offset *= shrink;
        }
    } else if (!yaw_set) {
        yaw = wrap(orbit.yaw + yaw_offset);
        yaw_set = true;
    }
    if (yaw_set) yaw_offset = wrap(yaw - orbit.yaw);
}

// The orbit point turned by the offsets and kept out of solids and off the ground; a mouse turn turns
// the spring's point and velocity with it, so the camera does not lag behind the turn.
Vec3 PlayCamera::place(const Frame& frame, const Turn& turn) {
    const Vec3 placed =
        pivot + camera::place_orbit(frame.world, pivot, orbit_point, yaw_offset, pitch_offset);
    if (turn.turned) {
        const float yaw_change = wrap(yaw_offset - turn.yaw_before);
        spring_point =
            pivot + camera::orbit_offset(spring_point - pivot, yaw_change, pitch_offset - turn.pitch_before);
        const float c = std::cos(yaw_change);
        const float s = std::sin(yaw_change);
        spring_velocity = Vec3(spring_velocity.x * c + spring_velocity.z * s, spring_velocity.y,
                               -spring_velocity.x * s + spring_velocity.z * c);
    }
    return placed;
}

// The point on the way to the placed camera that the walls allow: a wall on the centre line pulls the
// limit in at once, one beside it eases the limit in, and the limit eases back out only once the way
// has been clear for 0.35 s.
Vec3 PlayCamera::keep_off_walls(const Frame& frame, Vec3 placed) {
    const Vec3 span = placed - pivot;
    const float length = glm::length(span);
    if (!(length > 1e-4f)) return placed;
    const Vec3 d = span / length;
    const auto [centre, least] = wall_room(frame.world, pivot, d, length);
    if (centre < limit) {
        limit = centre;
        limit_time = 0.0f;
    } else if (least < limit) {
        limit += (1.0f - std::exp(-12.0f * frame.dt)) * (least - limit);
        limit_time = 0.0f;
    } else {
        limit_time += frame.dt;
        if (limit_time > 0.35f) limit += frame.follow * (std::min(centre, least) - limit);
    }
    return pivot + d * std::min(limit, length);
}

// A critically damped spring carries the camera to the wanted point, stiffer when it must come in;
// a jump of more than the snap distance puts it there at once.
void PlayCamera::spring_toward(const Frame& frame, Vec3 wanted) {
    if (glm::distance(spring_point, wanted) > snap_distance) {
        spring_point = wanted;
        spring_velocity = Vec3(0.0f);
        return;
    }
    const float dt = frame.dt;
    const float w = glm::distance(wanted, pivot) < glm::distance(spring_point, pivot) ? 20.0f : 10.0f;
    const Vec3 x = spring_point - wanted;
    const Vec3 v = spring_velocity;
    const Vec3 h = x * w + v;
    const float decay = std::exp(-w * dt);
    spring_point = wanted + (x + dt * h) * decay;
    spring_velocity = (v - h * w * dt) * decay;
}

// The last check of the spring's point: a solid between it and the pivot draws it in (at once when
// far behind the solid), and it stays above the ground; the eye is then there.
void PlayCamera::keep_eye_clear(const Frame& frame) {
    const Vec3 span = spring_point - pivot;
    const float l = glm::length(span);
    if (l > 1e-4f) {
        const Vec3 d = span / l;
        const RayHit hit = camera::cast(frame.world, pivot, d, l);
        if (hit.hit) {
            const float a = std::max(hit.distance - 0.15f, 0.0f);
            const float b = l - a > 6.0f ? 1.0f : 1.0f - std::exp(-22.0f * frame.dt);
            spring_point = pivot + d * (l + (a - l) * b);
            const float away = glm::dot(spring_velocity, d);
            if (away > 0.0f) spring_velocity -= d * away;
        }
    }
    const Vec3 lifted = camera::keep_above_ground(frame.world, spring_point, pivot.y);
    if (lifted.y > spring_point.y) spring_velocity.y = std::max(spring_velocity.y, 0.0f);
    spring_point = lifted;
    eye = spring_point;
}

// A camera drawn in by a wall at the walker's back would end inside the walker's own head and fill the
// view with it. On foot the eye keeps outside a capsule round the body: the near plane's depth past
// the body's half width, up to the head. Inside it the eye rises over the head (it looks down at the
// pivot), unless a solid overhead leaves no room.
void PlayCamera::keep_off_body(const Frame& frame) {
    if (frame.seated) return;
    const Vec3 feet = frame.motion.position;
    const Vec3 head = feet + Vec3(0.0f, body_head_height, 0.0f);
    const float h = std::hypot(eye.x - feet.x, eye.z - feet.z);
    if (!(h < body_clearance) || eye.y < feet.y - body_clearance) return;
    const float rise = std::sqrt(body_clearance * body_clearance - h * h);
    if (eye.y >= head.y + rise) return;
    const Vec3 over(eye.x, head.y + rise, eye.z);
    const Vec3 span = over - pivot;
    const float l = glm::length(span);
    if (l > 1e-4f && camera::cast(frame.world, pivot, span / l, l + 0.15f).hit) return;
    eye = spring_point = over;
    spring_velocity.y = std::max(spring_velocity.y, 0.0f);
}

// Where the camera looks: at the pivot from close by, along the orbit's way from further out. The look
// direction is the way the placed camera faces, so the mouse's turn reaches the aim and the compass.
PlayCamera::Look PlayCamera::look_from(const Frame& frame, const Orbit& orbit, Vec3 placed) {
    const Vec3 to_pivot = pivot - eye;
    const float near = glm::length(to_pivot);
    const float w = std::min(near, 1.0f);
    const Vec3 orbit_way = unit_or(pivot - orbit_point, frame.motion.heading);
    const Vec3 forward =
        unit_or((near > 0.0f ? w * to_pivot / near : Vec3(0.0f)) + (1.0f - w) * orbit_way, orbit_way);
    const Vec3 facing = unit_or(Vec3(pivot.x - placed.x, 0.0f, pivot.z - placed.z), Vec3(orbit_way.x, 0.0f, orbit_way.z));
    look_direction = camera::pitched_forward(facing, -pitch_offset);
    const float lift = std::clamp(elevation_of(placed - pivot) - (orbit.elevation + pitch_offset), 0.0f,
                                  std::max(-pitch_offset, 0.0f));
    return Look{.forward = forward, .lift = lift};
}

// While a module aims, the eye blends over the shoulder and the look blends into the look direction;
// the way the camera then looks.
Vec3 PlayCamera::blend_aim(const Frame& frame, const Look& look, bool aiming) {
    aim_blend = std::clamp(move_toward(aim_blend, aiming ? 1.0f : 0.0f, frame.dt / aim_time), 0.0f, 1.0f);
    if (aim_blend <= 0.0f) {
        blocked = false;
        shoulder_blend = 0.0f;
        shoulder_time = 0.0f;
        return look.forward;
    }
    const Vec3 shoulder = shoulder_point(frame);
    const float a = smoothstep(aim_blend);
    const Vec3 look_way = unit_or(
        camera::pitched_forward(look.forward, look.lift) * (1.0f - a) + look_direction * a, look_direction);
    eye = camera::keep_above_ground(frame.world, eye + (shoulder - eye) * a, pivot.y);
    return look_way;
}

// The aiming module's shoulder point, blended toward its close-in shoulder while walls crowd the wide one.
Vec3 PlayCamera::shoulder_point(const Frame& frame) {
    const Vec3 aim_pivot = pivot + aim_offset + Vec3(0.0f, aim_height, 0.0f);
    Vec3 shoulder = camera::pull_in(frame.world, aim_pivot, look_direction, aim_side, aim_back);
    const std::optional<Vec3> close = frame.actor != nullptr && !frame.seated
                                          ? modules::aim_camera_pivot(frame.actor->modules)
                                          : std::nullopt;
    switch_shoulder(frame.dt, close && wants_close_shoulder(frame.world, shoulder));
    if (close && shoulder_blend > 0.0f) {
        const Vec3 other = camera::pull_in(frame.world, aim_pivot, look_direction, close->x, close->z);
        shoulder += (other - shoulder) * smoothstep(shoulder_blend);
    }
    return shoulder;
}

// Whether steep walls crowd the shoulder: the share of 45 rays around the look direction that meet a
// steep face within reach, over 0.45 to take the close-in shoulder and back under 0.2 to leave it.
bool PlayCamera::wants_close_shoulder(const World& world, Vec3 shoulder) const {
    const Vec3 side = unit_or(glm::cross(look_direction, up), Vec3(1.0f, 0.0f, 0.0f));
    const Vec3 across = glm::cross(side, look_direction);
    int steep = 0;
    for (int i = -4; i <= 4; ++i) {
        for (int j = -2; j <= 2; ++j) {
            const Vec3 ray = unit_or(
                look_direction + side * std::tan(float(i) * 0.125f) + across * std::tan(float(j) * 0.125f),
                look_direction);
            const RayHit hit = camera::cast(world, shoulder, ray, aim_back + 3.5f);
            if (hit.hit && std::abs(hit.normal.y) < 0.6f) ++steep;
        }
    }
    const float s = float(steep) / 45.0f;
    return blocked ? !(s < 0.2f) : s > 0.45f;
}

// The close-in shoulder is taken after 0.1 s of wanting it and left after 0.4 s of not; the blend
// between the shoulders takes 0.3 s.
void PlayCamera::switch_shoulder(float dt, bool want) {
    if (want == blocked) {
        shoulder_time = 0.0f;
    } else {
        shoulder_time += dt;
        if (shoulder_time > (want ? 0.1f : 0.4f)) {
            blocked = want;
            shoulder_time = 0.0f;
        }
    }
    shoulder_blend = std::clamp(move_toward(shoulder_blend, blocked ? 1.0f : 0.0f, dt / 0.3f), 0.0f, 1.0f);
}

// The point the camera looks at and what the crosshair hits: 10 m along the aim or the lifted look,
// else the pivot's distance along the forward direction.
void PlayCamera::aim_through(const Frame& frame, const Look& look, Vec3 look_way) {
    Vec3 look_offset;
    if (aim_blend > 0.0f) {
        look_offset = 10.0f * look_way;
    } else if (look.lift > 0.0f) {
        look_offset = 10.0f * camera::pitched_forward(look.forward, look.lift);
    } else {
        look_offset = look.forward * glm::length(pivot - eye);
    }
    look_target = eye + look_offset;
    aim_point = frame.world.aim_point(player_id, eye, look_offset);
}

}  // namespace korvale
