// The driving tick: engine, brakes and drags, steering, yaw and flight, the suspension step, steep
// faces, solids, walls and movers, the crash check, and the bookkeeping the presentation and the
// network read (fuel, exhaust, acceleration, rest).

#include "content/Code/Modules/VehicleMovement.h"

#include "code/actor_contact.h"
#include "code/tick_context.h"
#include "grid/solid_set.h"

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>

namespace korvale::content {
namespace {

using vehicle::degrees;

// Yaw is measured from +Z towards +X: 0 gives (0, 0, 1) and a quarter turn gives (1, 0, 0). The
// result is flat and of unit length, so the callers can project on it directly.
Vec3 heading_of(float yaw) {
    return Vec3(std::sin(yaw), 0.0f, std::cos(yaw));
}

float sign(float v) {
    return v > 0.0f ? 1.0f : v < 0.0f ? -1.0f : 0.0f;
}

// The cell centres of a mesh's triangles, computed once per mesh and kept while the mesh lives. The
// tick of every vehicle may ask; the map is guarded by its own lock.
std::shared_ptr<const std::vector<Vec3>> sample_points(const std::shared_ptr<const TriangleTree>& tree) {
    constexpr float cell = 0.25f;
    struct Entry {
        std::weak_ptr<const TriangleTree> tree;
        std::shared_ptr<const std::vector<Vec3>> points;
    };
    static std::mutex lock;
    static std::map<std::pair<const TriangleTree*, float>, Entry> cache;
    // The lock is held through the computing as well, so two vehicles that ask for one new mesh do
    // the work once.
    const std::lock_guard<std::mutex> guard(lock);
    const auto key = std::make_pair(tree.get(), cell);
    if (const auto it = cache.find(key); it != cache.end()) {
        // The key is a bare address, which a new mesh may reuse after an old one is freed. The
        // weak pointer tells the two apart, and the stale entry must be erased because emplace
        // would not replace it.
        if (it->second.tree.lock() == tree) return it->second.points;
        cache.erase(it);
    }
    auto points = std::make_shared<std::vector<Vec3>>();
    for (const auto& c : physics::triangle_cells(tree->triangles, cell)) {
        // Cell indices become mesh-space centres: cell (2, 0, -1) gives (0.625, 0.125, -0.125).
        points->push_back((Vec3(static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2])) +
                           Vec3(0.5f)) *
                          cell);
    }
    cache.emplace(key, Entry{tree, points});
    return points;
}

}  // namespace

// Horizontal velocity: the signed speed along the heading plus the slide, which holds motion the
// heading doesn't cover. Vertical speed is left out, so crash checks built on this don't see
// landings.
Vec3 VehicleMovement::ground_velocity() const {
    return heading_of(body_.yaw) * body_.speed + body_.slide;
}

// The box is in body space with +Z to the front. A twin axle lengthens it at the rear alone.
Aabb VehicleMovement::body_box() const {
    const VehicleHandling& h = body_.handling;
    return Aabb{.minimum = Vec3(-(h.half_track + 0.3f), -0.75f, -(h.half_base + h.twin_axle + h.rear_overhang)),
                .maximum = Vec3(h.half_track + 0.3f, h.body_height, h.half_base + h.front_overhang)};
}

namespace {

float extent_of(const Aabb& box) {
    return std::max(glm::length(box.minimum), glm::length(box.maximum)) + 1.0f;
}

// The slope rule's value at one axle: how far the ground rises ahead beyond max_slope (0..1).
float slope_value(const grid::SolidSet& set, Vec3 point, Vec3 heading, float max_slope) {
    const std::optional<Vec3> n = set.terrain_normal_below(point, 1.0f);
    if (!n) return 0.0f;
    // Steepness ramps from 0 at max_slope to 1 ten degrees beyond it: with a limit of 30, ground
    // at 35 degrees gives 0.5. The inner clamp keeps acos defined when rounding takes n->y past 1.
    const float steep = std::clamp((std::acos(std::clamp(n->y, -1.0f, 1.0f)) - max_slope * degrees) / (10.0f * degrees),
                                   0.0f, 1.0f);
    Vec3 h(n->x, 0.0f, n->z);
    const float len = glm::length(h);
    h = len > 0.0f ? h / len : Vec3(0.0f);
    // The normal leans downhill, so the value is positive when facing uphill, negative when facing
    // downhill and 0 across the slope or on flat ground.
    return steep * -glm::dot(h, heading);
}

}  // namespace

void VehicleMovement::drive(const DriveInput& in, const grid::SolidSet& near, float dt) {
    VehicleBody& b = body_;
    const VehicleHandling& h = b.handling;
    const Vec3 heading = heading_of(b.yaw);
    // Engine, brakes, rolling drag and the pull of the slope need wheels on the ground. Tow, air
    // drag, steering and yaw further down also run in the air.
    if (b.grip > 0.01f) {
        const float s = (slope_value(near, b.position + heading * h.half_base, heading, h.max_slope) +
                         slope_value(near, b.position - heading * h.half_base, heading, h.max_slope)) *
                        0.5f;
        // Cuts a speed change that pushes uphill and leaves the rest whole: with s = 0.5 a change
        // of +1 becomes +0.5 while -1 stays -1. At s = 1 no uphill push is left.
        auto sloped = [s](float dv) { return s * dv > 0.0f ? dv * (1.0f - std::abs(s)) : dv; };
        const float v = b.speed;
        // Throttle against the motion counts as braking, as the pedal does. Pressure builds over
        // brake_build seconds and drops to zero as soon as neither applies.
        if (in.throttle * v < 0.0f || in.brake > 0.0f) {
            b.brake_pressure = h.brake_build <= 0.0f ? 1.0f : std::min(b.brake_pressure + dt / h.brake_build, 1.0f);
        } else {
            b.brake_pressure = 0.0f;
        }
        float a = 0.0f;
        if (in.throttle * v >= 0.0f) {
            const float top = in.throttle > 0.0f ? h.max_speed : 0.4f * h.max_speed;
            // Engine force fades over the last 5% below the top speed: with a top of 20, at 19.5
            // it is 0.5 / 1.0, half. Reverse tops out at 40% of max_speed.
            a = h.engine_accel * std::clamp((top - std::abs(v)) / std::max(0.05f * top, 0.01f), 0.0f, 1.0f);
        } else {
            a = b.brake_pressure * h.brake_accel;
        }
        b.speed += sloped(a * in.throttle * b.grip * dt);
        const float r = h.rolling_drag * b.grip * dt;
        // The loss is capped at the present speed, so drag brings the vehicle to a stop and can't
        // push it backwards. The pedal brake below is capped the same way.
        b.speed += sloped(-sign(b.speed) * std::min(std::abs(b.speed), r));
        const Vec3 forward = Vec3(vehicle::body_rotation(b) * glm::vec4(0.0f, 0.0f, 1.0f, 0.0f));
        // A raised nose has a positive forward.y and loses speed, so a vehicle standing on a slope
        // starts to roll down it.
        b.speed -= h.gravity * forward.y * h.slope_drag * b.grip * dt;
        const float brake = b.brake_pressure * h.brake_accel * in.brake * b.grip * dt;
        b.speed += sloped(-sign(b.speed) * std::min(std::abs(b.speed), brake));
    }
    b.speed += glm::dot(b.tow_pull, heading) * dt - h.air_drag * std::abs(b.speed) * b.speed * dt;
    b.speed = std::clamp(b.speed, -3.0f * h.max_speed, 3.0f * h.max_speed);

    // Steering and turning.
    const float target = in.steer;
    // The wheel is returning when the target is nearer the centre or on the other side: from 0.8,
    // both 0.3 and -0.5 use the return speed.
    const bool returning = std::abs(target) < std::abs(b.steer) || target * b.steer < 0.0f;
    const float rate = returning ? h.steer_return_speed : h.steer_speed;
    b.steer += std::clamp(target - b.steer, -rate * dt, rate * dt);
    b.wheel_steer = 0.45f * b.steer;
    const float old_yaw = b.yaw;
    // A eases the yaw rate towards the steered turn and B damps it in the air. With no grip A is
    // 1, so steering has no effect; with full grip B is 1, so the air damping vanishes.
    const float A = std::exp(-h.yaw_response * b.grip * dt);
    const float B = std::exp(-(1.0f - b.grip) * h.air_spin_drag * dt);
    // No turn at rest, half of turn_rate at a speed of 4, and the opposite sign in reverse.
    // Positive steer lowers the yaw when driving forwards.
    const float turn = h.turn_rate * -b.steer * b.speed / (std::abs(b.speed) + 4.0f);
    b.yaw_rate = B * ((1.0f - A) * (turn - b.yaw_rate) + b.yaw_rate);
    b.yaw += b.yaw_rate * dt;

    // In the air part of the speed keeps its old way while the heading turns.
    const float t = std::clamp(1.0f - 5.0f * b.grip, 0.0f, 1.0f);
    const Vec3 now = heading_of(b.yaw);
    if (t > 0.0f) {
        const Vec3 kept = heading_of(old_yaw) * b.speed * t;
        const float d = glm::dot(kept, now);
        // The kept velocity is split on the new heading: the part along it goes to speed, the rest
        // to slide, so their sum is preserved. After a quarter turn with no grip, a speed of 10
        // becomes speed 0 and a slide of 10 the old way.
        b.slide += kept - now * d;
        b.speed = b.speed - t * b.speed + d;
    }
    b.position += now * b.speed * dt;
    b.position += b.slide * dt;
    const float friction = h.slide_friction * b.grip * dt;
    const float slide = glm::length(b.slide);
    // Shortens the slide by a fixed amount and ends it at zero. The strict comparison also keeps a
    // zero slide out of the division.
    b.slide = slide > friction ? b.slide * ((slide - friction) / slide) : Vec3(0.0f);
}

// Compares the ground's pitch one wheel ahead of the leading axle with the last step's, sheds
// speed while it rises too sharply, and returns the crash speed once the rise ends. It stores the
// pitch for the next call, so it must run once per tick.
float VehicleMovement::approach(const grid::SolidSet& near, float dt) {
    VehicleBody& b = body_;
    const VehicleHandling& h = b.handling;
    const float dir = b.speed < 0.0f ? -1.0f : 1.0f;
    const float sy = std::sin(b.yaw);
    const float cy = std::cos(b.yaw);
    const Vec3 ahead = b.position + dir * (b.wheels[0].tire.radius + h.half_base) * Vec3(sy, 0.0f, cy);
    const std::optional<Vec3> n = near.terrain_normal_below(ahead, 1.0f);
    // Positive when the ground rises in the direction of travel, reverse included. Where no ground
    // is found, the body's own pitch stands in.
    const float gp = n ? std::atan(-dir * (n->x * sy + n->z * cy) / std::max(n->y, 0.001f)) : dir * b.pitch;
    const float prev = b.ground_pitch;
    b.ground_pitch = gp;
    const float speed = std::abs(b.speed);
    if (speed > 2.0f) {
        // The pitch may grow by approach_angle for each wheelbase travelled. With 20 degrees, a
        // wheelbase of 4 and 1 unit moved, 5 are allowed, so a rise of 15 leaves 10 in excess.
        const float rise = (gp - prev) - h.approach_angle * degrees * speed * dt / std::max(2.0f * h.half_base, 0.5f);
        if (rise > 0.0f && b.grip > 0.3f) {
            // The speed at the first too-steep step is kept, because the lines below reduce it
            // before the crash is worked out.
            if (b.approach_excess == 0.0f) b.face_speed = speed;
            // The cap lies just under a right angle, so the cosine the next step divides by stays
            // above zero.
            const float excess = std::min(b.approach_excess + rise, 1.5607964f);
            // The cosine ratios chain over the steps: excesses of 10 and then 20 degrees multiply
            // to cos 20, as one jump of 20 would.
            b.speed *= (std::cos(excess) / std::cos(b.approach_excess)) * std::max(std::cos(gp), 0.05f) /
                       std::max(std::cos(prev), 0.05f);
            b.approach_excess = excess;
            return 0.0f;
        }
    }
    // Reached when the face levels off or grip or speed is lost. A total excess of 20 degrees met
    // at 15 gives about 5.1; with no excess the result is 0.
    const float crash = std::sin(b.approach_excess) * b.face_speed;
    b.approach_excess = 0.0f;
    b.face_speed = 0.0f;
    return crash;
}

// Merges the pushes into one flat move, then takes out the velocity that runs into it. `k` is this
// vehicle's share of the response, and `other` is the mover's velocity, or empty for something
// fixed.
void VehicleMovement::apply_pushes(std::span<const Vec3> pushes, float k, std::optional<Vec3> other) {
    Vec3 total(0.0f);
    for (const Vec3& p : pushes) {
        if (p.x * p.x + p.z * p.z < 1e-6f) continue;
        const Vec3 flat(p.x, 0.0f, p.z);
        const float len = glm::length(flat);
        const Vec3 u = flat / len;
        // Adds just what the total doesn't yet cover in this direction, so pushes of 1 and 1.5 the
        // same way move the body 1.5, not 2.5.
        const float a = len - glm::dot(total, u);
        if (a > 0.0f) total += u * a;
    }
    if (total == Vec3(0.0f)) return;
    VehicleBody& b = body_;
    b.position += total * k;
    const Vec3 n = glm::normalize(total);
    const Vec3 heading = heading_of(b.yaw);
    if (other) {
        // Against a mover it is the closing speed that counts. The impulse is divided between
        // speed and slide, so a hit from the side can shove the vehicle sideways.
        const Vec3 r = ground_velocity() - Vec3(other->x, 0.0f, other->z);
        if (glm::dot(r, n) < 0.0f) {
            const Vec3 j = -n * glm::dot(r, n) * k;
            b.speed += glm::dot(j, heading);
            b.slide += j - heading * glm::dot(j, heading);
        }
    } else {
        Vec3 v = heading * b.speed;
        if (glm::dot(v, n) < 0.0f) {
            v -= n * glm::dot(v, n) * k;
            // Against fixed things the part along the heading is kept as speed: meeting a wall at
            // 45 degrees turns 10 into 5, and head-on gives 0. The slide is left as it was.
            b.speed = glm::dot(v, heading);
        }
    }
}

void VehicleMovement::collide_solid(const Solid& solid, float k, std::optional<Vec3> other) {
    if (k <= 0.0f) return;
    const Sphere bounds = solid.bounding_sphere();
    if (glm::length(bounds.centre - body_.position) > bounds.radius + extent_of(body_box())) return;
    const Mat4 m = vehicle::body_matrix(body_);
    std::vector<Vec3> pushes;
    for (const Sphere& s : spheres_) {
        const Vec3 centre = Vec3(m * glm::vec4(s.centre, 1.0f));
        const korvale::Contact c = solid.sphere_contact(centre, s.radius);
        if (c.hit) pushes.push_back(c.normal * c.depth);
    }
    // For mesh movers the test is also run the other way round, with the mover's sample points
    // against this vehicle's own shape, to find contacts that the body's spheres miss.
    if (other && shape_ && solid.shape == SolidShape::mesh && solid.triangles) {
        const std::shared_ptr<const std::vector<Vec3>> points = sample_points(solid.triangles);
        const Result<Solid> own = Solid::new_mesh(m, shape_);
        if (own.ok()) {
            for (const Vec3& p : *points) {
                const Vec3 at = Vec3(solid.to_world * glm::vec4(p, 1.0f));
                const korvale::Contact c = own.value().sphere_contact(at, 0.18f);
                // The contact normal moves the mover's point out of this vehicle, so the push on
                // the vehicle is its negative.
                if (c.hit) pushes.push_back(-(c.normal * c.depth) * k);
            }
        }
    }
    apply_pushes(pushes, k, other);
}

void VehicleMovement::collide_walls(const grid::Ground& ground) {
    const float extent = extent_of(body_box());
    const float c = std::cos(body_.handling.wall_slope * degrees);
    const Vec3 p = body_.position;
    std::vector<Triangle> steep;
    if (ground.terrain) {
        // Height is left unbounded: terrain is chosen by x and z alone.
        const Vec3 lo(p.x - extent, -std::numeric_limits<float>::max(), p.z - extent);
        const Vec3 hi(p.x + extent, std::numeric_limits<float>::max(), p.z + extent);
        ground.terrain->for_each_in(
            [&](Vec3 mn, Vec3 mx) { return mx.x < lo.x || mn.x > hi.x || mx.z < lo.z || mn.z > hi.z; },
            [&](const Triangle& t) {
                const Vec3 n = glm::cross(t.p1 - t.p0, t.p2 - t.p0);
                // Triangles that are vertical or face down are left out.
                if (n.y <= 0.0f) return;
                const float mnx = std::min({t.p0.x, t.p1.x, t.p2.x}), mxx = std::max({t.p0.x, t.p1.x, t.p2.x});
                const float mnz = std::min({t.p0.z, t.p1.z, t.p2.z}), mxz = std::max({t.p0.z, t.p1.z, t.p2.z});
                if (mxx < lo.x || mnx > hi.x || mxz < lo.z || mnz > hi.z) return;
                collision::push_steep_triangle(c, steep, t);
            });
    } else if (ground.grid_size >= 2) {
        const float half = ground.half_extent;
        // A grid of n points a side has n - 1 cells, so the last index is n - 2. With 5 points and
        // a half extent of 4, -1 falls in cell 1, and 9 is held to cell 3.
        const std::int64_t last = static_cast<std::int64_t>(ground.grid_size) - 2;
        auto cell = [&](float v) {
            const float f = std::floor((v + half) / 2.0f);
            if (!(f > 0.0f)) return std::int64_t{0};  // NaN too
            return static_cast<std::int64_t>(std::min(f, static_cast<float>(last)));
        };
        for (std::int64_t j = cell(p.z - extent); j <= cell(p.z + extent); ++j) {
            for (std::int64_t i = cell(p.x - extent); i <= cell(p.x + extent); ++i) {
                const auto ui = static_cast<std::uint64_t>(i), uj = static_cast<std::uint64_t>(j);
                const Vec3 a = ground.grid_point(half, ui, uj), b = ground.grid_point(half, ui + 1, uj);
                const Vec3 d = ground.grid_point(half, ui, uj + 1), e = ground.grid_point(half, ui + 1, uj + 1);
                // The halves share the diagonal b-d and are wound alike, so their normals point to
                // the same side.
                collision::push_steep_triangle(c, steep, Triangle{a, d, b});
                collision::push_steep_triangle(c, steep, Triangle{b, d, e});
            }
        }
    }
    if (steep.empty()) return;
    const TriangleTree tree = TriangleTree::build(std::move(steep));
    std::vector<Vec3> pushes;
    SpherePushes walk = grid::SolidSet::push_out_spheres(spheres_, vehicle::body_matrix(body_), tree);
    while (const std::optional<Vec3> push = walk.next()) pushes.push_back(*push);
    apply_pushes(pushes, 1.0f, std::nullopt);
}

void VehicleMovement::check_crash(Vec3 before, float x) {
    const Vec3 change = ground_velocity() - before;
    float d = glm::length(change);
    Vec3 direction = d > 0.0f ? change / d : Vec3(0.0f);
    // The larger of the velocity change and the approach crash counts, not their sum, since one
    // contact can cause both. The approach crash acts against the direction of travel.
    if (x > d) {
        d = x;
        direction = -heading_of(body_.yaw) * sign(body_.speed);
    }
    VehicleDurability& dur = durability_;
    // The allowance absorbs velocity change before any harm is done, and contacts with solids and
    // movers draw on the same one. With 3 left, a change of 5 has 2 in excess; a crash_speed of 1
    // leaves 1 to be multiplied by crash_damage.
    const float allowance = std::max(dur.allowance - d, 0.0f);
    if (d > dur.allowance) {
        dur.shake_total += d - dur.allowance;
        dur.shake_timer = 0.2f;
        take_damage(std::max(d - dur.allowance - dur.crash_speed, 0.0f) * dur.crash_damage);
    }
    dur.allowance = allowance;
    // A waiting impact is replaced by a stronger one alone.
    if (d >= 0.5f && !(effects_.impact && effects_.impact->speed >= d)) {
        // Where a ray from the box's centre against the change leaves the box.
        const Aabb box = body_box();
        const Vec3 centre = (box.minimum + box.maximum) * 0.5f;
        const Vec3 half = (box.maximum - box.minimum) * 0.5f;
        const Mat4 m = vehicle::body_matrix(body_);
        const Vec3 local = -Vec3(glm::transpose(m) * glm::vec4(direction, 0.0f));
        float t = std::numeric_limits<float>::max();
        for (int i = 0; i < 3; ++i) {
            // The nearest face in the ray's direction ends it: half sizes (1, 1, 2.5) and a ray
            // along z give t = 2.5, the middle of that face. Near-zero axes are skipped to avoid
            // dividing by them.
            if (std::abs(local[i]) > 1e-6f) t = std::min(t, half[i] / std::abs(local[i]));
        }
        if (t == std::numeric_limits<float>::max()) t = 0.0f;
        const Vec3 point = Vec3(m * glm::vec4(centre + local * t, 1.0f));
        effects_.impact = PendingImpact{d, point, direction};
    }
}

void VehicleMovement::tick(TickContext& ctx) {
    const float dt = ctx.dt;
    // Saved before anything changes: motion() interpolates from it and keep_finite() falls back to
    // it.
    prev_ = body_;
    durability_.no_damage = ctx.no_fighting;
    body_.tow_pull = ctx.tow_load;
    const bool wrecked = durability_.wreck.has_value();
    DriveInput in;
    if (wrecked) {
        in.brake = 1.0f;
    } else {
        in = DriveInput{ctx.controls.throttle, ctx.controls.steer, ctx.controls.brake, ctx.controls.run};
    }
    if (!ctx.ground) return;
    static const std::vector<Solid> no_solids;
    const std::vector<Solid>& solids = ctx.solids ? *ctx.solids : no_solids;
    const grid::SolidSet all = grid::SolidSet::all(*ctx.ground, solids, ctx.solid_grid);
    // Gathered once, before drive() moves the body, and shared by the drive, the suspension and
    // the approach.
    const grid::SolidSet near = all.near(body_.position, 6.0f);

    int grounded = 0;
    for (const VehicleWheel& w : body_.wheels) grounded += w.grounded ? 1 : 0;
    const VehicleHandling& h = body_.handling;
    // Grip eases towards the share of wheels on the ground, so two of four lead to 0.5. The flags
    // are read before this tick's suspension step.
    body_.grip += (1.0f - std::exp(-dt / std::max(h.grip_smoothing, 1e-4f))) * (grounded / 4.0f - body_.grip);

    drive(in, near, dt);
    const Vec3 clamped = world::clamp_to_extent(ctx.ground->terrain.get(), ctx.ground->half_extent, body_.position, 10.0f);
    body_.position.x = clamped.x;
    body_.position.z = clamped.z;
    for (VehicleWheel& w : body_.wheels) {
        if (w.grounded) w.spin += body_.speed * dt / w.tire.radius;
    }
    vehicle::suspension_step(body_, near, dt);

    effects_.impact_cooldown = std::max(effects_.impact_cooldown - dt, 0.0f);
    effects_.since_impact = effects_.impact ? effects_.since_impact + dt : 0.0f;

    // Taken after the drive and suspension, so that engine and brakes don't count as a crash. From
    // here to check_crash() the changes come from contacts.
    const Vec3 before = ground_velocity();
    const float approach_crash = approach(near, dt);
    const float reach = extent_of(body_box()) + 2.0f;
    for (const std::uint32_t i : grid::SolidSet::candidates_near(solids, ctx.solid_grid, body_.position, reach)) {
        if (i < solids.size()) collide_solid(solids[i], 1.0f, std::nullopt);
    }
    collide_walls(*ctx.ground);
    check_crash(before, approach_crash);

    step_guns_and_wreck(ctx, all, dt);

    // Idling gives 0.3 and full throttle 1. Full brake with no steer or throttle, which is also a
    // wreck's input, gives 0.
    exhaust_ = (in.steer != 0.0f || in.brake < 1.0f || in.throttle != 0.0f) ? std::min(std::abs(in.throttle), 1.0f) * 0.7f + 0.3f
                                                                             : 0.0f;
    step_backfire(in, dt);
    if (!durability_.wreck) {
        // Idling burns a tenth of fuel_burn, which is a rate per minute at full throttle; half
        // throttle burns 0.55 of it.
        fuel_ = std::max(fuel_ - (std::min(std::abs(in.throttle), 1.0f) * 0.9f + 0.1f) * h.fuel_burn / 60.0f * dt, 0.0f);
    }
    const Vec3 heading_velocity = heading_of(body_.yaw) * body_.speed;
    if (dt > 0.0f) {
        const float k = std::min(dt / 0.15f, 1.0f);
        accel_ += ((heading_velocity - prev_heading_velocity_) / dt - accel_) * k;
    }
    prev_heading_velocity_ = heading_velocity;
    const bool moving = std::abs(body_.speed) > 0.02f || std::abs(body_.vertical_speed) > 0.02f ||
                        std::abs(body_.pitch_rate) > 0.02f || std::abs(body_.roll_rate) > 0.02f ||
                        std::abs(body_.yaw_rate) > 0.02f || glm::length(body_.slide) > 0.02f;
    rest_time_ = (in.run != 0.0f || moving || in.steer != 0.0f || in.throttle != 0.0f) ? 0.0f : rest_time_ + dt;
    keep_finite();
}

// A state from a peer may be finite and still absurd (speeds near the float range that overflow in a
// step); a step that ends in a number that isn't finite goes back to where it started, at rest, so
// nothing that isn't finite reaches the clients.
void VehicleMovement::keep_finite() {
    const VehicleBody& b = body_;
    const float numbers[] = {b.position.x, b.position.y, b.position.z, b.yaw, b.speed, b.vertical_speed,
                             b.pitch, b.roll, b.pitch_rate, b.roll_rate, b.yaw_rate, b.slide.x, b.slide.z,
                             accel_.x, accel_.z};
    for (const float x : numbers) {
        if (std::isfinite(x)) continue;
        body_ = prev_;
        // The state restored still holds the speeds that led to the overflow, so they are cleared
        // or the next step could fail the same way.
        body_.speed = body_.vertical_speed = body_.pitch_rate = body_.roll_rate = body_.yaw_rate = 0.0f;
        body_.slide = Vec3(0.0f);
        prev_heading_velocity_ = accel_ = Vec3(0.0f);
        return;
    }
}

void VehicleMovement::nearby_solids(const std::vector<ActorContact>& contacts) {
    const Vec3 before = ground_velocity();
    const float own = body_.handling.mass;
    for (const ActorContact& c : contacts) {
        float k = 0.0f;
        // Infinite masses are handled first because the ratio would be infinity over infinity.
        // Otherwise the heavier side moves less: own mass 1000 against 3000 gives k = 0.75.
        if (std::isinf(c.mass)) {
            k = 1.0f;
        } else if (std::isinf(own)) {
            k = 0.0f;
        } else {
            k = c.mass / std::max(c.mass + own, 1e-6f);
        }
        collide_solid(c.solid, k, c.velocity);
    }
    // One check after the whole list, so that the combined change is judged once. The approach
    // crash belongs to tick(), hence the 0.
    check_crash(before, 0.0f);
}

void VehicleMovement::place_at(Vec3 point, float yaw) {
    VehicleBody& b = body_;
    b.position = Vec3(point.x, point.y + b.wheels[0].tire.radius + 0.25f, point.z);
    b.yaw = yaw;
    b.speed = b.vertical_speed = b.pitch = b.roll = b.pitch_rate = b.roll_rate = b.yaw_rate = 0.0f;
    b.slide = Vec3(0.0f);
    for (VehicleWheel& w : b.wheels) w.compression = w.squish = 0.0f;
    // Making both states equal stops motion() from sweeping across the jump, and the cleared
    // velocities below keep it from reading as acceleration.
    prev_ = b;
    prev_heading_velocity_ = accel_ = Vec3(0.0f);
}

std::optional<MotionSample> VehicleMovement::motion(float fraction) const {
    const VehicleBody b = vehicle::interpolate(prev_, body_, fraction);
    return MotionSample{.position = b.position, .heading = heading_of(b.yaw), .speed = b.speed};
}

}  // namespace korvale::content
