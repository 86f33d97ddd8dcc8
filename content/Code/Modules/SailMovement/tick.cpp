// The sailer's physics step: the skis and bumpers on the sand, the sail's drive through the polar,
// the air on hull and crew, the glide, the push-off, the booster, hiking or air control, the
// integration, the sideways grip and the turn, the floor, and the contacts with solids and movers;
// then the vane, the rider's lean and the rider graph.

#include "content/Code/Modules/SailMovement.h"

#include "code/actor_contact.h"
#include "code/ride_record.h"
#include "code/tick_context.h"
#include "code/values.h"
#include "grid/solid_set.h"

#include <glm/gtc/quaternion.hpp>

#include <algorithm>
#include <cmath>

namespace korvale::content {
namespace {

using sail::degrees;
using sail::gravity;

constexpr Vec3 up_axis{0.0f, 1.0f, 0.0f};

Vec3 unit_or(Vec3 v, Vec3 fallback) {
    const float len = glm::length(v);
    return len > 0.0f && std::isfinite(len) ? v / len : fallback;
}

bool finite(Vec3 v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

bool finite_body(const SailBody& b) {
    const Quat& q = b.rotation;
    return finite(b.position) && finite(b.velocity) && finite(b.angular_velocity) && std::isfinite(q.x) &&
           std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w) && std::isfinite(b.boom) &&
           std::isfinite(b.steer) && std::isfinite(b.twist);
}

float sign_of(float v) {
    return v > 0.0f ? 1.0f : v < 0.0f ? -1.0f : 0.0f;
}

float smooth(float r) {
    return r * r * (3.0f - 2.0f * r);
}

Quat roll_about_z(float angle) {
    return glm::angleAxis(angle, Vec3(0.0f, 0.0f, 1.0f));
}

// The ground probe over the near set: the height and normal under p, reaching 1 m above it; -1000
// and straight up where there is nothing.
grid::GroundHit ground_under(const grid::SolidSet& near, Vec3 p) {
    grid::GroundHit hit = near.ground_below(p, 1.0f);
    if (!hit.hit) return grid::GroundHit{.hit = false, .height = -1000.0f, .normal = up_axis};
    return hit;
}

// The body's forces and torques for one step, summed about the centre of mass.
struct Loads {
    Vec3 centre{0.0f};
    Vec3 force{0.0f};
    Vec3 torque{0.0f};
    void apply(Vec3 f, Vec3 at) {
        force += f;
        torque += glm::cross(at - centre, f);
    }
};

}  // namespace

Vec3 SailMovement::inverse_inertia(Vec3 world) const {
    const SailTuning& t = body_.tuning;
    const Vec3 inertia(t.inertia_pitch, t.inertia_yaw, t.inertia_roll);
    return body_.rotation * ((glm::conjugate(body_.rotation) * world) / inertia);
}

void SailMovement::tick(TickContext& ctx) {
    const float dt = ctx.dt;
    prev_ = body_;
    if (!ctx.ground) return;
    SailBody& b = body_;
    const SailTuning& t = b.tuning;
    static const std::vector<Solid> no_solids;
    const std::vector<Solid>& solids = ctx.solids ? *ctx.solids : no_solids;
    const grid::SolidSet near = grid::SolidSet::all(*ctx.ground, solids, ctx.solid_grid).near(b.position, 10.0f);
    const Controls& in = ctx.controls;

    // 1. the loads start with the weight
    Loads loads{.centre = b.position, .force = Vec3(0.0f, -gravity * t.mass, 0.0f)};
    const Vec3 origin = sail::offset_point(b);
    const float vf = forward_speed();
    const Vec3 fwd = b.rotation * Vec3(0.0f, 0.0f, 1.0f);
    auto point_velocity = [&](Vec3 p) { return b.velocity + glm::cross(b.angular_velocity, p - b.position); };

    // 2. steering
    const float max_steer = t.max_steer * degrees;
    const float most = t.steer_rate * degrees * dt;
    b.steer += std::clamp(-in.steer * max_steer - b.steer, -most, most);

    // 3. to 6. the skis, then the bumpers
    const float mu = in.brake > 0.0f ? t.skid_drag + (t.brake_drag - t.skid_drag) * in.brake : t.skid_drag;
    // Each point pressed into the sand springs back along the normal; a ski slides along the hull
    // only (the sideways grip comes after the integration), a bumper drags against its whole slide
    // with a fixed 0.35 whatever the brake. Answers whether the point touched.
    auto press = [&](Vec3 at, bool ski) {
        const Vec3 p = origin + b.rotation * at;
        const grid::GroundHit g = ground_under(near, p);
        const float depth = g.height - p.y;
        if (!(depth > 0.0f)) return false;
        const Vec3 n = g.normal;
        const Vec3 v = point_velocity(p);
        const float load = std::max(std::min(depth, 0.5f) * t.skid_stiffness - glm::dot(n, v) * t.skid_damping, 0.0f);
        Vec3 drag(0.0f);
        if (ski) {
            const Vec3 along = unit_or(fwd - n * glm::dot(n, fwd), fwd);
            drag = along * (mu * load * std::tanh(glm::dot(v, along) / 0.3f));
        } else {
            const Vec3 slide = v - n * glm::dot(n, v);
            drag = unit_or(slide, Vec3(0.0f)) * (0.35f * load * std::tanh(glm::length(slide) / 0.3f));
        }
        loads.apply(n * load - drag, p);
        return true;
    };
    int ski_contacts = 0;
    int bumper_contacts = 0;
    for (const Vec3& at : sail::skids) ski_contacts += press(at, true) ? 1 : 0;
    for (const Vec3& at : sail::bumpers) bumper_contacts += press(at, false) ? 1 : 0;
    const int contacts = ski_contacts + bumper_contacts;
    b.contacts = static_cast<std::uint8_t>(contacts);
    b.airtime = contacts > 0 ? 0.0f : b.airtime + dt;

    // 7. the wing roll: a fast flight well above the sand lays it float-down
    const float roll_before = b.wing_roll;
    float roll_target = 0.0f;
    if (contacts == 0 && glm::dot(b.velocity, fwd) > 12.0f && b.airtime > 0.8f) {
        const float height = origin.y - ground_under(near, origin).height;
        const float half = std::max(t.wing_height, 0.5f) * 0.5f;
        roll_target = std::clamp((std::min(b.velocity.y, 0.0f) + height - half) / half, 0.0f, 1.0f);
    }
    const float roll = roll_before + std::clamp(roll_target - roll_before, -dt / 0.7f, dt / 0.7f);
    b.wing_roll = roll;
    const float wing_roll = t.wing_roll * degrees;
    b.rotation = glm::normalize(b.rotation * roll_about_z(-(smooth(roll) - smooth(roll_before)) * wing_roll));
    const Quat flight = b.rotation * roll_about_z(smooth(roll) * wing_roll);
    const Vec3 up = b.rotation * up_axis;

    // 8. the wind, true and apparent, and the polar's speed
    const SharedValues* shared = ctx.shared_values;
    const float wind_heading = shared ? shared->wind_heading : 0.0f;
    const float wind_speed = shared ? shared->wind_speed : 0.0f;
    const Vec3 wind = Vec3(std::sin(wind_heading), 0.0f, std::cos(wind_heading)) * wind_speed;
    b.true_wind = wind;
    b.apparent_wind = wind - b.velocity;
    const Quat to_body = glm::conjugate(b.rotation);
    const Vec3 air = to_body * b.apparent_wind;
    const Vec3 wind_body = to_body * wind;
    const float awa = std::atan2(air.x, -air.z);
    const float twa = std::atan2(std::fabs(wind_body.x), -wind_body.z);
    const float polar_speed = t.polar_scale * sail::polar_ratio(twa);

    // 9. sheeting: holding reverse, or the brake, on the sand lets the sail fly, so that a parked
    // sailer (the world holds the brake of one nobody drives) stays where it stands
    const bool sheeted = (in.throttle >= 0.0f && !(in.brake > 0.0f)) || contacts == 0;
    const float max_boom = t.max_boom * degrees;
    const float trim = t.trim_rate * degrees * dt;
    const float twist_most = std::min(t.sail_twist * degrees, std::fabs(awa));
    float boom_target = 0.0f;
    if (sheeted) {
        float o = std::atan2(std::sin(twa), std::cos(twa) + polar_speed) -
                  std::min(polar_speed / 0.7f, 1.0f) * (0.034906585f + twist_most);
        if (polar_speed > 0.0f) {
            const float open = std::fabs(awa) - twist_most;
            o = std::max(std::min(open - 0.06981317f, std::max(o, open - 0.2443461f)), 0.0f);
        }
        // Running dead downwind the boom keeps its side rather than flop across.
        const float side = twa > 2.8f && std::fabs(b.boom) > 0.05f ? sign_of(b.boom) : sign_of(wind_body.x);
        boom_target = (1.0f - roll) * std::min(o, max_boom) * side;
    } else {
        boom_target = std::clamp(awa, -max_boom, max_boom);
    }
    b.boom += std::clamp(boom_target - b.boom, -trim, trim);
    const float twist_target = sheeted && polar_speed > 0.0f ? (1.0f - roll) * twist_most : 0.0f;
    b.twist += std::clamp(twist_target - b.twist, -trim, trim);

    // 10. how the sail meets the air, and its flapping when edge-on
    const float sail_angle = std::clamp(b.boom + b.twist * sign_of(b.boom), -max_boom, max_boom);
    const Vec3 sail_normal(-std::cos(sail_angle), 0.0f, -std::sin(sail_angle));
    const float air_flat = std::sqrt(air.x * air.x + air.z * air.z);
    const float facing = air_flat > 0.05f ? (air.x * sail_normal.x + air.z * sail_normal.z) / air_flat : 0.0f;
    if (std::fabs(facing) > 0.01f) b.belly_side = facing < 0.0f ? 1.0f : -1.0f;
    b.luff = std::min(0.25f * air_flat, 1.0f) * std::clamp(1.0f - std::fabs(facing) / 0.02f, 0.0f, 1.0f);

    // 11. the drive towards the polar's speed; it never brakes
    const float target_speed = polar_speed * wind_speed;
    const float along_speed = glm::dot(b.velocity, fwd);
    if (sheeted && target_speed > along_speed && ski_contacts > 0) {
        const Vec3 through_air = b.velocity - wind;
        float f = (target_speed - along_speed) * t.mass / std::max(t.sail_response, 0.05f) +
                  std::max(glm::dot(fwd, through_air), 0.0f) * glm::length(through_air) * 0.6f * t.hull_drag +
                  t.skid_drag * t.mass * gravity;
        f = std::min(f, t.max_drive);
        loads.force += fwd * f;
        b.belly = std::min(air_flat / 6.0f, 1.0f) * std::min(4.0f * f / std::max(t.max_drive, 1.0f), 1.0f);
    } else {
        b.belly = 0.0f;
    }
    if (sheeted && polar_speed > 0.0f) b.belly = std::max(b.belly, std::min(air_flat / 8.0f, 1.0f));

    // 12. the air on hull and crew
    loads.force += 0.6f * t.hull_drag * glm::length(b.apparent_wind) * b.apparent_wind;

    // 13. the glide's lift in flight
    if (t.glide_area > 0.0f && contacts == 0) {
        const float g = std::clamp((glm::dot(fwd, b.velocity) - 4.0f) * 0.25f, 0.0f, 1.0f);
        const Vec3 u = b.velocity - wind;
        const Vec3 uf = glm::conjugate(flight) * u;
        if (g > 0.0f && uf.z > 0.5f) {
            const float aoa = std::atan2(-uf.y, uf.z);
            const float cl = t.glide_lift * std::clamp(aoa / 0.175f, 0.0f, 1.5f);
            const float lift = g * t.glide_area * 0.6f * cl * uf.z * uf.z;
            const Vec3 d = unit_or(u, fwd);
            const Vec3 flight_up = flight * up_axis;
            const Vec3 lift_dir = unit_or(flight_up - d * glm::dot(flight_up, d), flight_up);
            loads.force += lift_dir * lift - d * (lift * t.glide_drag);
            const float carried = std::min(2.0f * lift / (gravity * t.mass), 1.0f);
            b.belly = std::max(b.belly, carried);
            b.luff = (1.0f - carried) * b.luff;
            if (roll > 0.3f) b.belly_side = -1.0f;
        }
    }

    // 14. the push-off from a standstill
    if (ski_contacts >= 2 && std::fabs(vf) < 4.0f && in.throttle > 0.0f)
        loads.force += fwd * (t.push_force * in.throttle * (1.0f - 0.25f * std::fabs(vf)));

    // 15. the booster: the wind charges it while it sails, the action key burns it
    const float pol = sail::polar_ratio(twa) / 1.45f;
    if (contacts > 0 && std::fabs(vf) > 3.0f && pol > 0.0f) {
        b.charging = wind_speed > 1.0f;
        if (b.charging) b.charge = std::min(b.charge + (wind_speed / 10.0f) * pol / t.boost_charge_time * dt, 1.0f);
    } else {
        b.charging = false;
    }
    b.boost_ready = b.charge > 0.0f;
    b.boost = b.charge > 0.0f ? std::max(in.action, 0.0f) : 0.0f;
    if (b.boost > 0.0f) {
        b.charge = std::max(b.charge - dt * b.boost / t.boost_burn_time, 0.0f);
        const float top = t.boost_top_speed / 3.6f;
        const float k = std::clamp((top - glm::dot(fwd, b.velocity)) / std::max(0.05f * top, 0.01f), 0.0f, 1.0f);
        loads.force += fwd * (t.boost_force * b.boost * k);
    }

    // 16. hiking on the sand, air control in the air
    b.hike = 0.0f;
    if (contacts == 0) {
        air_control(ctx, loads.force, loads.torque, flight, origin.y - ground_under(near, origin).height);
    } else if (t.hike_torque > 0.0f) {
        const Vec3 right = unit_or(glm::cross(fwd, up_axis), Vec3(0.0f));
        const float tau = std::clamp(-(glm::dot(up, right) / 0.09f + 0.15f * glm::dot(b.angular_velocity, fwd)) * t.hike_torque,
                                     -t.hike_torque, t.hike_torque);
        loads.torque += fwd * tau;
        b.hike = -tau / t.hike_torque;
    }

    // 17. semi-implicit Euler; the spin in the body frame against the principal inertias
    b.velocity += loads.force / t.mass * dt;
    b.position += b.velocity * dt;
    {
        const Vec3 inertia(t.inertia_pitch, t.inertia_yaw, t.inertia_roll);
        const Quat into = glm::conjugate(b.rotation);
        Vec3 w = into * b.angular_velocity;
        const Vec3 tau = into * loads.torque;
        w += (tau - glm::cross(w, inertia * w)) / inertia * dt;
        b.angular_velocity = b.rotation * w;
        const float angle = glm::length(b.angular_velocity) * dt;
        if (angle > 0.0f && std::isfinite(angle))
            b.rotation = glm::normalize(glm::angleAxis(angle, b.angular_velocity / glm::length(b.angular_velocity)) * b.rotation);
    }

    // 18. on the sand the skis stop any sideways slide at once, and set the turn
    if (ski_contacts >= 2) {
        Vec3 heading = b.rotation * Vec3(0.0f, 0.0f, 1.0f);
        heading.y = 0.0f;
        heading = unit_or(heading, Vec3(0.0f, 0.0f, 1.0f));
        const Vec3 side = glm::cross(up_axis, heading);
        const Vec3 impulse = -side * glm::dot(b.velocity, side) * t.mass;
        const Vec3 at = sail::offset_point(b) + b.rotation * Vec3(t.com_left, 0.0f, 0.0f);
        b.velocity += impulse / t.mass;
        b.angular_velocity += inverse_inertia(glm::cross(at - b.position, impulse));
        const float yaw_rate = max_steer > 0.0f
                                   ? t.turn_rate * degrees * (b.steer / max_steer) * (static_cast<float>(ski_contacts) / 5.0f)
                                   : 0.0f;
        const Vec3 now_up = b.rotation * up_axis;
        b.angular_velocity += now_up * (yaw_rate - glm::dot(b.angular_velocity, now_up));
    }

    // 19. sunk too deep: lifted back onto the sand
    {
        const Vec3 o = sail::offset_point(b);
        const float g = ground_under(near, o).height;
        if (o.y < g - 0.4f) {
            b.position.y += g - o.y;
            b.velocity.y = std::max(b.velocity.y, 0.0f);
        }
    }

    // 20. the world's solids around the body sphere
    {
        const Vec3 centre = sail::offset_point(b) + b.rotation * sail::body_sphere_centre;
        for (const std::uint32_t i : grid::SolidSet::candidates_near(solids, ctx.solid_grid, centre, sail::solid_reach)) {
            if (i < solids.size()) collide(solids[i], 1.0f);
        }
    }

    // A body a peer sent with huge (finite) numbers can overflow; it stops where it was instead of
    // carrying infinities into its draws and the snapshots.
    if (!finite_body(b)) {
        b = prev_;
        b.velocity = b.angular_velocity = Vec3(0.0f);
    }

    // 21. the flutter clock and the vane in the apparent wind
    flutter_clock_ = std::fmod(flutter_clock_ + dt, 3600.0f);
    {
        const Vec3 a = glm::conjugate(b.rotation) * b.apparent_wind;
        if (a.x * a.x + a.z * a.z > 0.01f)
            vane_ += (1.0f - std::exp(-8.0f * dt)) * sail::wrap(std::atan2(-a.x, -a.z) - vane_);
    }

    // 22. the rider leans with the boom and out against the heel, or into a flying turn
    const float lean_target = roll > 0.5f ? in.steer
                                          : std::clamp(0.85f * std::clamp(b.boom / 0.12f, -1.0f, 1.0f) - 0.4f * b.hike,
                                                       -1.0f, 1.0f);
    lean_ += (1.0f - std::exp(-6.0f * dt)) * (lean_target - lean_);

    // 23. the rider graph
    if (rider_) {
        const Vec3 o = sail::offset_point(b);
        AnimGraphPlayer& player = rider_->player;
        player.set_param("lean", lean_);
        player.set_bool("airborne", b.airtime > 0.2f && o.y - ground_under(near, o).height > 0.4f);
        player.set_bool("flying", roll > 0.5f);
        player.update(dt);
        rider_->pose = std::make_shared<const RiderPose>(
            RiderPose{rider_->skeleton, player.evaluate(rider_->skeleton->joints)});
    }
}

void SailMovement::air_control(const TickContext& ctx, Vec3& force, Vec3& torque, const Quat& flight,
                               float height) const {
    const SailBody& b = body_;
    const SailTuning& t = b.tuning;
    const Controls& in = ctx.controls;
    const Vec3 u = b.velocity - b.true_wind;
    const float speed = glm::length(u);
    const Vec3 fwd = b.rotation * Vec3(0.0f, 0.0f, 1.0f);
    const Vec3& w = b.angular_velocity;

    // Slow through the air the keys yaw it; by 8 m/s they only bank it.
    Vec3 command = flight * Vec3(0.0f, t.air_yaw * -in.steer * std::clamp(1.0f - speed / 8.0f, 0.0f, 1.0f), 0.0f);
    const Vec3 pitch_axis = flight * Vec3(1.0f, 0.0f, 0.0f);
    const Vec3 flight_up = flight * up_axis;
    const Vec3 right = unit_or(glm::cross(fwd, up_axis), Vec3(0.0f));
    const float bank = glm::dot(flight_up, right);
    const float flat = std::sqrt(u.x * u.x + u.z * u.z);
    const float path = std::atan2(u.y, flat);
    const float k = std::clamp(height / 10.0f, 0.0f, 1.0f);
    const float banked = std::clamp(bank, -0.9f, 0.9f);
    const float wanted = std::clamp(t.glide_angle * degrees / std::sqrt(1.0f - banked * banked) - t.air_pitch * degrees * in.throttle,
                                    -(k * 20.0f + 10.0f) * degrees - path,
                                    (std::max(-in.throttle, 0.0f) * 15.0f + 10.0f) * degrees - path);
    const Vec3 uf = glm::conjugate(flight) * u;
    const float aoa = std::atan2(-uf.y, uf.z);
    command += pitch_axis * ((aoa - wanted) * t.air_level - glm::dot(w, pitch_axis) * t.air_damping) -
               fwd * (glm::dot(w, fwd) * t.air_damping + (bank - std::sin(t.air_bank * degrees * in.steer)) * t.air_level);

    // The fin: the side area turns the nose into the airflow.
    if (flat > 1.0f) {
        Vec3 heading = fwd;
        heading.y = 0.0f;
        heading = unit_or(heading, Vec3(0.0f, 0.0f, 1.0f));
        const Vec3 left = unit_or(glm::cross(up_axis, heading), Vec3(1.0f, 0.0f, 0.0f));
        const float sigma = std::clamp(glm::dot(Vec3(u.x, 0.0f, u.z) / flat, left), -1.0f, 1.0f);
        const float flat2 = u.x * u.x + u.z * u.z;
        force -= left * (0.5f * 1.2f * t.side_area * sigma * flat2);
        const float path_turn = (force.x / t.mass * u.z - force.z / t.mass * u.x) / flat2;
        command.y += t.air_level * std::asin(sigma) - t.air_damping * (w.y - path_turn);
    }
    const Vec3 inertia(t.inertia_pitch, t.inertia_yaw, t.inertia_roll);
    torque += b.rotation * (inertia * (glm::conjugate(b.rotation) * command));
}

void SailMovement::collide(const Solid& solid, float share) {
    if (!(share > 0.0f)) return;
    SailBody& b = body_;
    const Vec3 origin = sail::offset_point(b);
    if (!solid.may_touch_sphere(origin + b.rotation * sail::body_sphere_centre, sail::body_sphere_radius)) return;
    Vec3 push(0.0f);
    for (const Sphere& s : spheres_) {
        const Vec3 q = origin + b.rotation * s.centre;
        const Contact c = solid.sphere_contact(q, s.radius);
        if (!c.hit) continue;
        const Vec3 n = c.normal;
        push += n * std::max(c.depth - glm::dot(push, n), 0.0f);
        const Vec3 r = q - b.position;
        const float vn = glm::dot(b.velocity + glm::cross(b.angular_velocity, r), n);
        if (vn < 0.0f) {
            const float j = -vn * share / (glm::dot(glm::cross(inverse_inertia(glm::cross(r, n)), r), n) + 1.0f / b.tuning.mass);
            b.velocity += n * j / b.tuning.mass;
            b.angular_velocity += inverse_inertia(glm::cross(r, n * j));
        }
    }
    b.position += push * share;
}

void SailMovement::nearby_solids(const std::vector<ActorContact>& contacts) {
    const float own = body_.tuning.mass;
    for (const ActorContact& c : contacts) {
        float share = 0.0f;
        if (std::isinf(c.mass)) {
            share = 1.0f;
        } else if (!std::isinf(own)) {
            share = c.mass / std::max(c.mass + own, 1e-6f);
        }
        collide(c.solid, share);
    }
}

}  // namespace korvale::content
