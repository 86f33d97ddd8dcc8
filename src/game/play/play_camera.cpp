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

void PlayCamera::follow(const World& world, float dt, float yaw_delta, float pitch_delta, const Input& input,
                        bool screen_takes_input) {
    // 1. The sight's zoom.
    const HeldItem* item = world.player_viewing(player_id);
    if (!screen_takes_input) {
        const float most = item != nullptr ? std::max(item->view_zoom, 1.0f) : 1.0f;
        zoom = std::clamp(zoom * std::pow(1.25f, input.wheel), 1.0f, most);
    }
    // 2 and 3.
    if (!initialised || map_generation != world.map_start_count) reset(world);
    const CameraSettings settings = world.player_camera_settings(player_id);
    const std::optional<MotionSample> found = world.player_motion(player_id);
    if (!found) return;
    const MotionSample motion = *found;
    const Actor* actor = own_actor(world, player_id);
    const bool seated = actor != nullptr && actor->seat.has_value();

    // 4. The sight view.
    const std::optional<Vec3> view_point = world.player_view_point(player_id);
    if (item != nullptr && view_point) {
        if (!sight) {
            const Vec3 start = glm::dot(look_direction, look_direction) > 0.5f ? look_direction : motion.heading;
            sight_yaw = std::atan2(start.x, start.z);
            sight_pitch = std::asin(std::clamp(start.y, -1.0f, 1.0f));
            sight = true;
        }
        const float k = item->view_fov / zoom / std::max(settings.fov, 1.0f);
        sight_yaw = wrap(sight_yaw - yaw_delta * k);
        sight_pitch = std::clamp(sight_pitch - pitch_delta * k, -1.3f, 1.3f);
        look_direction = Vec3(std::sin(sight_yaw) * std::cos(sight_pitch), std::sin(sight_pitch),
                              std::cos(sight_yaw) * std::cos(sight_pitch));
        eye = *view_point;
        aim_point = world.aim_point(player_id, eye, look_direction);
        return;
    }

    // 5. The orbit view.
    seat_zoom += (1.0f - std::exp(-14.0f * dt)) * (world.seat_view_zoom(player_id) - seat_zoom);
    if (sight) {
        sight = false;
        zoom = 1.0f;
        yaw_set = true;
        yaw = wrap(sight_yaw + pi);
        pitch_offset = 0.0f;
        idle_time = 0.0f;
    }

    // 6. Aiming.
    bool aiming = false;
    std::optional<Vec3> aim_at;  // the aiming actor's point, before the height
    if (actor != nullptr) {
        const bool posed = seated && actor->seat->holds_itself;
        const std::optional<Vec3> values =
            !seated || (posed && actor->seat->seat.arms_arc) ? modules::aim_camera_point(actor->modules) : std::nullopt;
        if (values) {
            aiming = true;
            aim_side = values->x;
            aim_height = values->y;
            aim_back = values->z;
            aim_time = 0.18f;
            aim_at = world.actor_motion(*actor).position;
        } else if (posed && actor->seat->seat.view) {
            aiming = true;
            aim_side = aim_height = aim_back = 0.0f;
            aim_time = 0.6f;
            const Mat4 seat = world.actor_matrix(actor->seat->vehicle.index, actor->seat->seat.joint, world.step_fraction);
            aim_at = Vec3(seat[3]);
        } else {
            aim_time = 0.001f;
        }
    }

    // 7. The pivot.
    const bool on_foot_now = actor != nullptr && !seated;
    const Vec3 new_pivot = motion.position + Vec3(0.0f, settings.look_height, 0.0f);
    if (on_foot_now && on_foot) {
        const Vec3 moved(motion.position.x - last_target.x, 0.0f, motion.position.z - last_target.z);
        if (glm::length(moved) < 1.0f) {
            pivot += moved;
            spring_point += moved;
        }
    }
    if (glm::distance(pivot, new_pivot) > snap_distance) {
        // A teleport: the orbit comes along, so the camera snaps behind instead of swooping in.
        orbit_point += new_pivot - pivot;
        pivot = new_pivot;
    } else {
        if (seated) pivot += motion.heading * motion.speed * dt;
        pivot += (1.0f - std::exp(-9.0f * dt)) * (new_pivot - pivot);
    }
    pivot = camera::keep_above_ground(world, pivot, std::max(new_pivot.y, pivot.y));
    on_foot = on_foot_now;
    last_target = motion.position;
    if (aim_at) aim_offset = *aim_at - pivot;

    // 8.
    yaw_delta /= seat_zoom;
    pitch_delta /= seat_zoom;

    // 9. Follow.
    const float f = 1.0f - std::exp(-settings.follow * dt);
    const Vec3 wanted = motion.position - motion.heading * settings.distance + Vec3(0.0f, settings.height, 0.0f);
    {
        const Vec3 from = orbit_point - pivot;
        const Vec3 to = wanted - pivot;
        const float angle_now = horizontal_length(from) > 0.001f ? yaw_of(from) : yaw_of(to);
        const float angle = angle_now + f * wrap(yaw_of(to) - angle_now);
        const float reach_now = horizontal_length(from);
        const float reach = reach_now + f * (horizontal_length(to) - reach_now);
        const float height = from.y + f * ((wanted.y - new_pivot.y) - from.y);
        orbit_point = pivot + Vec3(std::sin(angle) * reach, height, std::cos(angle) * reach);
    }
    const float orbit_yaw = yaw_of(orbit_point - pivot);
    const float orbit_elevation = elevation_of(orbit_point - pivot);

    // 10. The mouse.
    const float yaw_before = yaw_set ? wrap(yaw - orbit_yaw) : yaw_offset;
    const float pitch_before = pitch_offset;
    const bool turned = yaw_delta != 0.0f || pitch_delta != 0.0f;
    if (!turned) {
        idle_time += dt;
    } else {
        const float absolute = yaw_set ? yaw : orbit_yaw + yaw_offset;
        yaw = wrap(absolute - yaw_delta);
        yaw_set = true;
        pitch_offset = std::clamp(pitch_offset + pitch_delta, -1.0f - orbit_elevation, 1.4f - orbit_elevation);
        idle_time = 0.0f;
    }

    // 11. Recenter.
    if (settings.recenter > 0.0f) {
        if (idle_time > settings.recenter && motion.speed > 1.0f && !aiming) {
            if (yaw_set) yaw_offset = wrap(yaw - orbit_yaw);
            yaw_set = false;
            const float shrink = std::exp(-2.0f * dt);
            yaw_offset *= shrink;
            pitch_offset *= shrink;
        }
    } else if (!yaw_set) {
        yaw = wrap(orbit_yaw + yaw_offset);
        yaw_set = true;
    }
    if (yaw_set) yaw_offset = wrap(yaw - orbit_yaw);

    // 12. Place.
    const Vec3 placed = pivot + camera::place_orbit(world, pivot, orbit_point, yaw_offset, pitch_offset);
    if (turned) {
        const float yaw_change = wrap(yaw_offset - yaw_before);
        spring_point = pivot + camera::orbit_offset(spring_point - pivot, yaw_change, pitch_offset - pitch_before);
        const float c = std::cos(yaw_change);
        const float s = std::sin(yaw_change);
        spring_velocity = Vec3(spring_velocity.x * c + spring_velocity.z * s, spring_velocity.y,
                               -spring_velocity.x * s + spring_velocity.z * c);
    }

    // 13. Walls.
    Vec3 wanted_point = placed;
    {
        const Vec3 span = placed - pivot;
        const float length = glm::length(span);
        if (length > 1e-4f) {
            const Vec3 d = span / length;
            const Vec3 side = unit_or(glm::cross(d, up), Vec3(1.0f, 0.0f, 0.0f));
            const Vec3 across = glm::cross(side, d);
            const auto result = [&](Vec3 from) {
                const RayHit hit = camera::cast(world, from, d, length);
                return hit.hit ? std::max(hit.distance - 0.4f, 0.0f) : length;
            };
            const float c = result(pivot);
            float m = c;
            for (const Vec3 shift : {side * 0.4f, side * -0.4f, across * 0.4f, across * -0.4f}) {
                m = std::min(m, result(pivot + shift));
            }
            if (c < limit) {
                limit = c;
                limit_time = 0.0f;
            } else if (m < limit) {
                limit += (1.0f - std::exp(-12.0f * dt)) * (m - limit);
                limit_time = 0.0f;
            } else {
                limit_time += dt;
                if (limit_time > 0.35f) limit += f * (std::min(c, m) - limit);
            }
            wanted_point = pivot + d * std::min(limit, length);
        }
    }

    // 14. The spring.
    if (glm::distance(spring_point, wanted_point) > snap_distance) {
        spring_point = wanted_point;
        spring_velocity = Vec3(0.0f);
    } else {
        const float w = glm::distance(wanted_point, pivot) < glm::distance(spring_point, pivot) ? 20.0f : 10.0f;
        const Vec3 x = spring_point - wanted_point;
        const Vec3 v = spring_velocity;
        const Vec3 h = x * w + v;
        const float decay = std::exp(-w * dt);
        spring_point = wanted_point + (x + dt * h) * decay;
        spring_velocity = (v - h * w * dt) * decay;
    }

    // 15. The last check.
    {
        const Vec3 span = spring_point - pivot;
        const float l = glm::length(span);
        if (l > 1e-4f) {
            const Vec3 d = span / l;
            const RayHit hit = camera::cast(world, pivot, d, l);
            if (hit.hit) {
                const float a = std::max(hit.distance - 0.15f, 0.0f);
                const float b = l - a > 6.0f ? 1.0f : 1.0f - std::exp(-22.0f * dt);
                spring_point = pivot + d * (l + (a - l) * b);
                const float away = glm::dot(spring_velocity, d);
                if (away > 0.0f) spring_velocity -= d * away;
            }
        }
        const Vec3 lifted = camera::keep_above_ground(world, spring_point, pivot.y);
        if (lifted.y > spring_point.y) spring_velocity.y = std::max(spring_velocity.y, 0.0f);
        spring_point = lifted;
    }
    eye = spring_point;

    // 16. Look.
    const Vec3 to_pivot = pivot - eye;
    const float near = glm::length(to_pivot);
    const float w = std::min(near, 1.0f);
    const Vec3 orbit_way = unit_or(pivot - orbit_point, motion.heading);
    const Vec3 forward = unit_or((near > 0.0f ? w * to_pivot / near : Vec3(0.0f)) + (1.0f - w) * orbit_way, orbit_way);
    // The way the placed camera faces, so the mouse's turn reaches the aim and the compass.
    const Vec3 facing = unit_or(Vec3(pivot.x - placed.x, 0.0f, pivot.z - placed.z), Vec3(orbit_way.x, 0.0f, orbit_way.z));
    look_direction = camera::pitched_forward(facing, -pitch_offset);

    // The pitch lift: how far the ground pushed the camera above the pitch asked for.
    const float lift = std::clamp(elevation_of(placed - pivot) - (orbit_elevation + pitch_offset), 0.0f,
                                  std::max(-pitch_offset, 0.0f));

    // 17. The aim blend.
    aim_blend = std::clamp(move_toward(aim_blend, aiming ? 1.0f : 0.0f, dt / aim_time), 0.0f, 1.0f);
    Vec3 look_way = forward;
    if (aim_blend <= 0.0f) {
        blocked = false;
        shoulder_blend = 0.0f;
        shoulder_time = 0.0f;
    } else {
        const Vec3 aim_pivot = pivot + aim_offset + Vec3(0.0f, aim_height, 0.0f);
        Vec3 shoulder = camera::pull_in(world, aim_pivot, look_direction, aim_side, aim_back);
        const std::optional<Vec3> close =
            actor != nullptr && !seated ? modules::aim_camera_pivot(actor->modules) : std::nullopt;
        bool want = false;
        if (close) {
            const Vec3 side = unit_or(glm::cross(look_direction, up), Vec3(1.0f, 0.0f, 0.0f));
            const Vec3 across = glm::cross(side, look_direction);
            int steep = 0;
            for (int i = -4; i <= 4; ++i) {
                for (int j = -2; j <= 2; ++j) {
                    const Vec3 ray = unit_or(look_direction + side * std::tan(float(i) * 0.125f) +
                                                 across * std::tan(float(j) * 0.125f),
                                             look_direction);
                    const RayHit hit = camera::cast(world, shoulder, ray, aim_back + 3.5f);
                    if (hit.hit && std::abs(hit.normal.y) < 0.6f) ++steep;
                }
            }
            const float s = float(steep) / 45.0f;
            want = blocked ? !(s < 0.2f) : s > 0.45f;
        }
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
        if (close && shoulder_blend > 0.0f) {
            const Vec3 other = camera::pull_in(world, aim_pivot, look_direction, close->x, close->z);
            shoulder += (other - shoulder) * smoothstep(shoulder_blend);
        }
        const float a = smoothstep(aim_blend);
        look_way = unit_or(camera::pitched_forward(forward, lift) * (1.0f - a) + look_direction * a, look_direction);
        eye = camera::keep_above_ground(world, eye + (shoulder - eye) * a, pivot.y);
    }

    // 18. The look target.
    Vec3 look_offset;
    if (aim_blend > 0.0f) {
        look_offset = 10.0f * look_way;
    } else if (lift > 0.0f) {
        look_offset = 10.0f * camera::pitched_forward(forward, lift);
    } else {
        look_offset = forward * glm::length(pivot - eye);
    }
    look_target = eye + look_offset;
    aim_point = world.aim_point(player_id, eye, look_offset);
}

}  // namespace korvale
