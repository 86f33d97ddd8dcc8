/*
 * Simulates a semi-trailer as one body, dragged by its kingpin when hitched and held up by its
 * legs when alone. The constructor reads the fields and stands it on the ground; after that tick
 * gathers the solids and runs step, which copies s_ to prev_, moves s_ and pushes it out of fixed
 * solids through resolve_contact. nearby_solids sends actors' solids through the same function.
 * transform, motion and draw blend prev_ into s_, so code that makes the trailer jump must set
 * both. The replicated bytes carry motion alone: tuning and tire radius stay local.
 */
#include "content/Code/Modules/TrailerMovement.h"

#include "assets/tire.h"
#include "code/actor_contact.h"
#include "code/draw_record.h"
#include "code/factory_context.h"
#include "code/outputs.h"
#include "code/registry.h"
#include "code/tick_context.h"
#include "content/Code/Modules/VehicleMovement.h"
#include "content/Code/Modules/registered_number.h"
#include "game/snapshot/motion_state.h"
#include "grid/ground.h"
#include "grid/solid_set.h"
#include "net_state/net_reader.h"
#include "net_state/net_writer.h"

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvale::content {
namespace {

constexpr std::string_view description =
    "Makes the object a semi-trailer: a tandem at the back, a kingpin in front that the engine hitches to a "
    "truck's tow point (placed Towed by, or the player's hitch key), landing legs when it stands alone.";

constexpr float degrees = 0.017453292f;
constexpr float ride_above_hubs = 0.25f;  // m from the hubs up to the origin

// Registration order; the 16 numbers from kingpin to height open the state in this order.
std::vector<ParamSpec> make_params() {
    // Default, then least and greatest value. pitch_for divides by kingpin and step by half_track,
    // so the least values of those two must stay above 0.
    auto n = [](std::string_view name, float d, float lo, float hi, std::string_view help) {
        return ParamSpec::number(name, d, lo, hi, help).editor();
    };
    return {
        ParamSpec::asset("tires", FieldKindTag::TireName,
                         "Its tires: their radius sets its ride height, their mesh is drawn on its four wheels.")
            .editor(),
        ParamSpec::asset("shape", FieldKindTag::MeshName, "The mesh it collides by. Empty: a box and spheres.")
            .editor(),
        ParamSpec::asset("wheel_dust", FieldKindTag::EffectName,
                         "Dust behind each of its wheels, as VehicleMovement's wheel_dust (by its speed and the "
                         "ground's dust).")
            .editor(),
        n("dust_speed", 15.0f, 0.5f, 200.0f, "Speed (m/s) at which its wheels throw up all the dust they can."),
        n("kingpin", 6.8f, 0.5f, 30.0f, "How far in front of the tandem's middle the kingpin is, m."),
        n("kingpin_height", 0.45f, -2.0f, 3.0f,
          "The kingpin's height above the origin (0.25 m above the hubs), m: as high as the tow points it hitches "
          "to."),
        n("rest_height", 1.65f, 0.2f, 3.0f, "How high its legs hold the kingpin above the ground when it stands alone, m."),
        n("half_track", 1.2f, 0.3f, 3.0f, "Half the distance between its left and right wheels, m."),
        n("twin_axle", 1.35f, 0.0f, 5.0f, "Distance between its two axles, m (the origin is midway)."),
        n("mass", 9000.0f, 10.0f, 100000.0f, "Its weight, kg (the tank full)."),
        n("rolling_drag", 1.5f, 0.0f, 20.0f, "Rolling resistance of its wheels, m/s²."),
        n("gravity", 20.0f, 0.0f, 100.0f, "Gravity, m/s²."),
        n("spring", 80.0f, 1.0f, 1000.0f, "Stiffness of the tandem's spring, per unit mass."),
        n("damper", 14.0f, 0.0f, 200.0f, "Damping of the tandem's spring."),
        n("leg_drag", 8.0f, 0.0f, 100.0f, "Unhitched while moving: how fast its legs and brakes stop it, m/s²."),
        n("slide_friction", 8.0f, 0.0f, 100.0f,
          "How fast tires and legs stop it sliding when knocked, m/s². A push weaker than this grip doesn't move it."),
        n("half_width", 1.3f, 0.2f, 4.0f, "Half its width, m (its solid and the spheres it bumps with)."),
        n("front", 7.6f, 0.0f, 30.0f, "How far its body reaches in front of the tandem's middle, m."),
        n("back", 2.2f, 0.0f, 30.0f, "How far its body reaches behind it, m."),
        n("height", 3.2f, 0.2f, 10.0f, "How high its body reaches above its origin, m."),
    };
}

std::span<const ParamSpec> params() {
    static const std::vector<ParamSpec> list = make_params();
    return list;
}

std::unique_ptr<ModuleRuntime> make_trailer(const FactoryContext& ctx) {
    return std::make_unique<TrailerMovement>(ctx);
}

// Yaw 0 looks along +Z and a quarter turn along +X. step's atan2(x, z) is the inverse, so the two
// must change together.
Vec3 heading_of(float yaw) {
    return Vec3(std::sin(yaw), 0.0f, std::cos(yaw));
}

// The trailer's left, +X of its frame, on the ground plane.
Vec3 left_of(float yaw) {
    return Vec3(std::cos(yaw), 0.0f, -std::sin(yaw));
}

float sign(float x) {
    return x > 0.0f ? 1.0f : (x < 0.0f ? -1.0f : 0.0f);
}

// A positive turn about X would tip the front down, so pitch is negated: positive pitch lifts the
// kingpin, as pitch_for expects. Positive roll lifts the left side, matching the left minus right
// of WheelGround.
Mat4 rotation_of(const TrailerState& s) {
    Mat4 m = glm::rotate(Mat4(1.0f), s.yaw, Vec3(0.0f, 1.0f, 0.0f));
    m = glm::rotate(m, -s.pitch, Vec3(1.0f, 0.0f, 0.0f));
    return glm::rotate(m, s.roll, Vec3(0.0f, 0.0f, 1.0f));
}

// Wheel i's hub in the trailer frame: 0 front left, 1 front right, 2 rear left, 3 rear right.
Vec3 hub_of(const TrailerState& s, std::uint32_t i) {
    const float x = (i % 2 == 0) ? s.tuning.half_track : -s.tuning.half_track;
    const float z = (i < 2) ? s.tuning.twin_axle * 0.5f : -s.tuning.twin_axle * 0.5f;
    return Vec3(x, -ride_above_hubs, z);
}

// The ground under a point within a reach, or the fallback.
float ground_under(const grid::SolidSet* set, Vec3 p, float reach, float fallback) {
    if (set == nullptr) return fallback;
    const grid::GroundHit hit = set->ground_below(p, reach);
    return hit.hit ? hit.height : fallback;
}

struct WheelGround {
    float mean = 0.0f;
    float difference = 0.0f;  // left minus right
};

WheelGround wheel_ground(const grid::SolidSet* set, const TrailerState& s) {
    const Vec3 left = left_of(s.yaw), ahead = heading_of(s.yaw);
    // Missing ground is taken to lie right at the bottom of the tires, as if the trailer stood at
    // ride height there.
    const float fallback = s.position.y - (s.tire_radius + ride_above_hubs);
    float side_height[2] = {0.0f, 0.0f};  // left, right
    for (int side = 0; side < 2; ++side) {
        const float sx = side == 0 ? 1.0f : -1.0f;
        // One probe per axle, each with weight one half. Left 1.0 and 1.2 with right 0.9 and 0.9
        // give a mean of 1.0 and a difference of 0.2.
        for (const float a : {s.tuning.twin_axle * 0.5f, -s.tuning.twin_axle * 0.5f}) {
            const Vec3 p = s.position + left * (sx * s.tuning.half_track) + ahead * a;
            side_height[side] += ground_under(set, p, 2.0f, fallback) * 0.5f;
        }
    }
    return WheelGround{(side_height[0] + side_height[1]) * 0.5f, side_height[0] - side_height[1]};
}

// The probe starts 2 m above the origin's height, so it can find ground that rises toward the
// front. It uses the flat distance k, because the pitch is worked out from its result.
float kingpin_rest_height(const grid::SolidSet* set, const TrailerState& s) {
    const float k = s.tuning.kingpin;
    const Vec3 p = s.position + Vec3(std::sin(s.yaw) * k, 2.0f, std::cos(s.yaw) * k);
    return ground_under(set, p, 6.0f, s.position.y) + s.tuning.rest_height;
}

// The pitch that puts the kingpin at `target` above the world's zero.
float pitch_for(const TrailerState& s, float target) {
    // The sine of the pitch is the height the kingpin lacks over its distance: target 1.65, origin
    // at 0.75 and kingpin_height 0.45 leave 0.45 / 6.8, a pitch of about 0.066. The clamp keeps
    // asin in its domain and the pitch within about 37 degrees either way.
    return std::asin(
        std::clamp((target - s.position.y - s.tuning.kingpin_height) / s.tuning.kingpin, -0.6f, 0.6f));
}

}  // namespace

// --- construction and fields ---

TrailerMovement::TrailerMovement(const FactoryContext& ctx) {
    // The fields come first, because the placement below needs the tire radius and the tuning.
    read_fields(ctx);
    s_.position = Vec3(ctx.transform.location.x, ctx.transform.location.y, ctx.transform.location.z);
    s_.yaw = ctx.transform.rotation.x * degrees;
    s_.placed = true;
    // Standing on its legs on the ground alone (the factory sees no solids); without a ground the
    // probes fall back to the placement's height.
    std::optional<grid::SolidSet> ground;
    if (ctx.ground != nullptr) ground = grid::SolidSet::all(*ctx.ground, {}, nullptr);
    const grid::SolidSet* set = ground ? &*ground : nullptr;
    s_.position.y = wheel_ground(set, s_).mean + s_.tire_radius + ride_above_hubs;
    s_.pitch = pitch_for(s_, kingpin_rest_height(set, s_));
    prev_ = s_;
    read_shape(ctx);
    last_position_ = s_.position;
    last_yaw_ = s_.yaw;
    last_pitch_ = s_.pitch;
}

void TrailerMovement::read_fields(const FactoryContext& ctx) {
    const std::span<const ParamSpec> list = params();
    auto number = [&](std::string_view name) { return registered_number(ctx.fields, list, name); };
    TrailerTuning& t = s_.tuning;
    t.kingpin = number("kingpin");
    t.kingpin_height = number("kingpin_height");
    t.rest_height = number("rest_height");
    t.half_track = number("half_track");
    t.twin_axle = number("twin_axle");
    t.mass = number("mass");
    t.rolling_drag = number("rolling_drag");
    t.gravity = number("gravity");
    t.spring = number("spring");
    t.damper = number("damper");
    t.leg_drag = number("leg_drag");
    t.slide_friction = number("slide_friction");
    t.half_width = number("half_width");
    t.front = number("front");
    t.back = number("back");
    t.height = number("height");

    // The radius when no tire is found. step divides by it to turn the wheels, so a tire's own
    // radius is held to at least 0.05, and one that isn't finite gives 0.5 again.
    s_.tire_radius = 0.5f;
    wheel_mesh_.reset();
    const std::string tire_name = ctx.fields.text("tires");
    if (!tire_name.empty()) {
        if (const std::shared_ptr<const Tire> tire = ctx.find_tire(tire_name)) {
            s_.tire_radius = std::isfinite(tire->radius) ? std::max(tire->radius, 0.05f) : 0.5f;
            if (!tire->mesh.empty()) wheel_mesh_ = ctx.host.mesh_slot(tire->mesh);
        }
    }
    wheel_dust_ = ctx.find_particle_effect(ctx.fields.text("wheel_dust"));
    dust_speed_ = number("dust_speed");
}

// Fills spheres_, which resolve_contact tests against solids, and shape_, which body_shape turns
// into a solid. It must follow read_fields, whose numbers set the row of spheres.
void TrailerMovement::read_shape(const FactoryContext& ctx) {
    spheres_.clear();
    shape_.reset();
    const std::string name = ctx.fields.text("shape");
    if (!name.empty()) shape_ = ctx.host.mesh_collision(name);
    if (shape_) {
        for (const Vec3& p : physics::triangle_cell_points(shape_->triangles, 0.25f)) spheres_.push_back(Sphere{p, 0.18f});
        return;
    }
    // A row of spheres the body's half width across, from the back end to the front end.
    const TrailerTuning& t = s_.tuning;
    const float hw = t.half_width;
    // With the registered defaults, (7.6 + 2.2 - 2.6) / 1.3 = 5.5 rounds up to 6 gaps: 7 spheres,
    // 1.2 m apart, from z -0.9 to 6.3. At least one gap keeps the division by n valid on a short
    // body.
    const int n = std::max(static_cast<int>(std::ceil((t.front + t.back - 2.0f * hw) / hw)), 1);
    const float z_back = hw - t.back, z_front = t.front - hw;
    for (int i = 0; i <= n; ++i) {
        const float z = z_back + (z_front - z_back) * static_cast<float>(i) / static_cast<float>(n);
        spheres_.push_back(Sphere{Vec3(0.0f, 1.0f, z), hw});
    }
}

void TrailerMovement::reload_fields(const FactoryContext& ctx) {
    read_fields(ctx);
    read_shape(ctx);
}

// --- the tick ---

float TrailerMovement::kingpin_world_height(const TrailerState& s) {
    return (matrix_of(s) * glm::vec4(0.0f, s.tuning.kingpin_height, s.tuning.kingpin, 1.0f)).y;
}

Mat4 TrailerMovement::matrix_of(const TrailerState& s) {
    Mat4 m = rotation_of(s);
    m[3] = glm::vec4(s.position, 1.0f);
    return m;
}

void TrailerMovement::tick(TickContext& ctx) {
    const TrailerTow tow{.towed = ctx.towed, .point = ctx.tow_point, .tower_mass = ctx.tower_mass};
    if (!ctx.ground) {
        // Without ground the trailer stands still; equal states keep the blend between frames from
        // replaying the last step.
        prev_ = s_;
        return;
    }
    // A lasting empty list gives the reference below a real vector to bind to, with no copy made.
    static const std::vector<Solid> no_solids;
    const std::vector<Solid>& solids = ctx.solids ? *ctx.solids : no_solids;
    step(tow, grid::SolidSet::all(*ctx.ground, solids, ctx.solid_grid), ctx.dt);
}

// The order matters: the pitch needs the new height, the contacts need the new pose and hitched
// flag, and the check for finite numbers has to see the result of them all.
void TrailerMovement::step(const TrailerTow& tow, const grid::SolidSet& world, float dt) {
    prev_ = s_;
    TrailerState& s = s_;
    const TrailerTuning& t = s.tuning;
    const float reach = std::max(t.front, t.back);
    const grid::SolidSet near = world.near(s.position, reach + 2.0f);

    // Knocked motion, held back by the grip.
    s.position += s.slide_velocity * dt;
    // The grip takes a fixed amount of speed: at 8 m/s² and 0.05 s a slide of 2 m/s drops to 1.6.
    // A slide no greater than that amount ends at zero, which also keeps a zero slide out of the
    // division.
    const float grip = t.slide_friction * dt;
    const float slide = glm::length(s.slide_velocity);
    s.slide_velocity = slide <= grip ? Vec3(0.0f) : s.slide_velocity - s.slide_velocity * (grip / slide);

    float target = 0.0f;  // the kingpin's height in the world
    Vec3 heading = heading_of(s.yaw);
    if (tow.towed) {
        // The new heading runs from the old origin to the tow point, and the origin is then drawn
        // up to its distance behind that point, so the tandem trails. A point right above the
        // origin gives no direction, and the old heading stands.
        const Vec3 to(tow.point.x - s.position.x, 0.0f, tow.point.z - s.position.z);
        const float len = glm::length(to);
        if (len > 0.0f && std::isfinite(len)) {
            heading = to / len;
            s.yaw = std::atan2(heading.x, heading.z);
        }
        // The flat distance from origin to kingpin at this pitch, so that the kingpin lies on the
        // tow point seen from above.
        const float c = t.kingpin * std::cos(s.pitch) - t.kingpin_height * std::sin(s.pitch);
        const Vec3 was = s.position;
        s.position.x = tow.point.x - c * heading.x;
        s.position.z = tow.point.z - c * heading.z;
        // A step of no time measures no speed: the speed it had stands.
        if (dt > 0.0f) s.speed = glm::dot(s.position - was, heading) / dt;
        target = tow.point.y;
        // On a fresh hitch the gap between where the kingpin is and where it should be goes into
        // the offset, so the pitch carries on from about its present value instead of jumping. A
        // trailer just placed skips this and takes its pitch at once.
        if (!s.hitched && !s.placed) s.kingpin_offset = kingpin_world_height(s) - tow.point.y;
        s.hitched = true;
    } else {
        // The min stops the drag at zero speed: 0.3 m/s against 8 * 0.05 = 0.4 ends at 0, not at
        // -0.1.
        s.speed -= sign(s.speed) * std::min(std::abs(s.speed), t.leg_drag * dt);
        s.position += heading * (s.speed * dt);
        target = kingpin_rest_height(&near, s);
        if (s.hitched) s.kingpin_offset = kingpin_world_height(s) - target;
        s.hitched = false;
    }
    // The exponential fades the same however the time is cut into steps: a gap of 0.2 m is down to
    // 0.027 after half a second.
    s.kingpin_offset *= std::exp(-4.0f * dt);
    s.placed = false;

    // The tandem's spring carries the weight at ride height and acts only below it.
    const WheelGround under = wheel_ground(&near, s);
    const float ride = under.mean + s.tire_radius + ride_above_hubs;
    // Gravity comes off first and is given back below while the spring acts. At rest 0.05 m too
    // low, with dt 0.05 and the default numbers, v becomes -1, the spring adds (4 + 20 + 14) *
    // 0.05 = 1.9, and the trailer rises at 0.9 m/s.
    float v = s.vertical_speed - t.gravity * dt;
    if (s.position.y < ride) v += (t.spring * (ride - s.position.y) + t.gravity - t.damper * v) * dt;
    s.position.y += v * dt;
    s.vertical_speed = v;
    // The spring gives by 0.3 m at most; at that stop downward speed is dropped and upward speed
    // kept.
    if (s.position.y < ride - 0.3f) {
        s.position.y = ride - 0.3f;
        s.vertical_speed = std::max(v, 0.0f);
    }

    s.pitch = pitch_for(s, target + s.kingpin_offset);
    // The side difference over the track width is the slope: 0.2 m over 2.4 m asks for a roll of
    // about 0.083. Each step closes part of the gap, 39% of it at 0.05 s.
    const float roll_target = std::atan(under.difference / (2.0f * t.half_track));
    s.roll += (1.0f - std::exp(-10.0f * dt)) * (roll_target - s.roll);
    s.wheel_angle += dt * s.speed / s.tire_radius;

    if (s.hitched) {
        // Against rolling and uphill, the trailer's weight against the tower's own.
        const Vec3 forward = Vec3(rotation_of(s) * glm::vec4(0.0f, 0.0f, 1.0f, 0.0f));
        // forward.y is the sine of the pitch. The clamp lets the rolling drag grow with speed up
        // to 1 m/s, so it passes through zero instead of flipping at full strength when the
        // direction changes.
        const float pull = t.gravity * forward.y + t.rolling_drag * std::clamp(s.speed, -1.0f, 1.0f);
        const float tower = tow.towed && tow.tower_mass > 0.0f ? tow.tower_mass : t.mass;  // NaN fails the test
        // An acceleration for the tower, hence the ratio of masses. On the level and above 1 m/s,
        // a drag of 1.5 with 9000 kg behind 6000 kg gives 2.25 m/s² backward.
        s.tow_load = -heading_of(s.yaw) * (pull * t.mass / tower);
    } else {
        s.tow_load = Vec3(0.0f);
    }

    const std::span<const Solid> solids = world.solids();
    for (const std::uint32_t i :
         grid::SolidSet::candidates_near(solids, world.grid(), s.position, reach + t.height + 3.0f)) {
        // A fixed solid counts as infinitely heavy and at rest, so the trailer takes the whole
        // push.
        if (i < solids.size()) resolve_contact(solids[i], std::numeric_limits<float>::infinity(), Vec3(0.0f));
    }

    // A peer's state may be finite and still absurd (numbers near the float range that overflow in
    // a step): a step that ends in a number that isn't finite goes back to where it started, at rest.
    const float numbers[] = {s.position.x, s.position.y, s.position.z, s.yaw, s.pitch, s.roll, s.vertical_speed,
                             s.speed, s.wheel_angle, s.kingpin_offset, s.slide_velocity.x, s.slide_velocity.z,
                             s.tow_load.x, s.tow_load.z};
    if (!std::all_of(std::begin(numbers), std::end(numbers), [](float x) { return std::isfinite(x); })) {
        s = prev_;
        s.speed = s.vertical_speed = 0.0f;
        s.slide_velocity = s.tow_load = Vec3(0.0f);
    }

    // Measured from the pose where the rest began, not from the last step, so slow creep adds up:
    // 0.02 m a step restarts the clock on the second step.
    const float moved = std::max({glm::length(s.position - last_position_), std::abs(s.yaw - last_yaw_),
                                  std::abs(s.pitch - last_pitch_)});
    if (moved <= 0.03f && s.slide_velocity == Vec3(0.0f)) {
        rest_time_ += dt;
    } else {
        last_position_ = s.position;
        last_yaw_ = s.yaw;
        last_pitch_ = s.pitch;
        rest_time_ = 0.0f;
    }
}

// Pushes the trailer out of one solid of mass mo moving at vo; the lighter the solid, the smaller
// the trailer's share. The push is flat, since the tandem's spring looks after the height.
// Hitched, the trailer swings about its kingpin; standing, it is moved as a whole.
void TrailerMovement::resolve_contact(const Solid& solid, float mo, Vec3 vo) {
    TrailerState& s = s_;
    const TrailerTuning& t = s.tuning;
    const Sphere bounds = solid.bounding_sphere();
    if (glm::length(bounds.centre - s.position) > std::max(t.front, t.back) + bounds.radius + t.height + 1.0f) return;
    const bool heavy = std::isinf(mo);
    const Mat4 m = matrix_of(s);
    const Vec3 left = left_of(s.yaw);

    // Hitched: the strongest push to either side, with its lever about the kingpin and its share.
    struct Side {
        float q = 0.0f;
        float share = 1.0f;
        float lever = 1.0f;
    };
    Side most_left, most_right;
    Vec3 sum(0.0f);  // standing: the deepest push along each direction
    for (const Sphere& sphere : spheres_) {
        const Vec3 centre = Vec3(m * glm::vec4(sphere.centre, 1.0f));
        const Contact c = solid.sphere_contact(centre, sphere.radius);
        if (!c.hit) continue;
        const Vec3 p(c.normal.x * c.depth, 0.0f, c.normal.z * c.depth);
        // Flat pushes under 1 mm are skipped (0.001 squared is 1e-6), which also keeps a purely
        // vertical one away from normalize.
        if (glm::dot(p, p) < 1e-6f) continue;
        if (s.hitched) {
            // How far the origin swings for a metre at this sphere: halfway to the kingpin, z 3.4
            // of 6.8, it is 2. The floor of 1 m keeps a sphere at the kingpin from dividing by
            // zero.
            float lever = t.kingpin / std::max(t.kingpin - sphere.centre.z, 1.0f);
            // A rod turning about its end resists with a third of its mass, times the lever
            // squared when pushed nearer the pivot. At lever 1, 3000 kg against 9000 kg gives 3000
            // / (3000 + 3000) = 0.5. Infinite mass has its own case, for infinity over infinity is
            // NaN.
            const float share = heavy ? 1.0f : mo / (mo + lever * lever * t.mass / 3.0f);
            lever = std::min(lever, 3.0f);
            const float q = glm::dot(p, left) * share * lever;
            if (q > most_left.q) most_left = Side{q, share, lever};
            if (q < most_right.q) most_right = Side{q, share, lever};
        } else {
            const Vec3 d = glm::normalize(p);
            // Adds just the part the sum still lacks along d, so two spheres each 0.1 deep in one
            // wall push 0.1, not 0.2.
            sum += d * std::max(glm::length(p) - glm::dot(sum, d), 0.0f);
        }
    }

    if (s.hitched) {
        // Pushes from both sides offset each other: 0.2 to the left and 0.05 to the right move it
        // 0.15 left. The yaw isn't turned here; the next towed step takes it from the shifted
        // origin.
        const float o = most_left.q + most_right.q;
        if (o == 0.0f) return;
        // It swings sideways about its kingpin.
        s.position += left * o;
        const Side& side = o > 0.0f ? most_left : most_right;
        const Vec3 e = left * sign(o);
        // slide_velocity belongs to the origin, so dividing by the lever gives the speed at the
        // contact, and the next line multiplies back. The max keeps a solid that moves away from
        // pulling the trailer along.
        const float k = std::max(glm::dot(vo, e) - glm::dot(s.slide_velocity, e) / side.lever, 0.0f);
        s.slide_velocity += e * (k * side.share * side.lever);
        return;
    }
    if (sum == Vec3(0.0f)) return;
    const float share = heavy ? 1.0f : mo / std::max(mo + t.mass, 1e-6f);
    const Vec3 d = glm::normalize(sum);
    s.position += sum * share;
    // Rolling into it loses the part of the speed along the push first, so that the slide picks up
    // only what the solid itself brings (taking both would bounce it back as fast as it came).
    const Vec3 heading = heading_of(s.yaw);
    const Vec3 rolling = heading * s.speed;
    // Head on into a fixed wall at 5 m/s the share is 1 and the speed becomes 0; rolling along the
    // wall the product is 0 and the speed stays.
    if (glm::dot(rolling, d) < 0.0f) s.speed = glm::dot(heading, rolling - d * (glm::dot(rolling, d) * share));
    const float k = std::max(glm::dot(vo, d) - glm::dot(s.slide_velocity + heading * s.speed, d), 0.0f);
    s.slide_velocity += d * (k * share);
}

// The push goes into s_ and leaves prev_ alone, so it is blended in as part of the last step's
// motion.
void TrailerMovement::nearby_solids(const std::vector<ActorContact>& contacts) {
    for (const ActorContact& c : contacts) resolve_contact(c.solid, c.mass, c.velocity);
}

// point is the ground under the origin. The pitch is left to the next step, which works it out
// afresh, and placed makes that step take it without a blend.
void TrailerMovement::place_at(Vec3 point, float yaw) {
    s_.position = point + Vec3(0.0f, s_.tire_radius + ride_above_hubs, 0.0f);
    s_.yaw = yaw;
    s_.speed = s_.roll = s_.kingpin_offset = 0.0f;
    s_.slide_velocity = Vec3(0.0f);
    s_.placed = true;
    prev_ = s_;
    rest_time_ = 0.0f;
}

// --- queries and presentation ---

std::optional<Vec3> TrailerMovement::velocity() const {
    return heading_of(s_.yaw) * s_.speed + s_.slide_velocity;
}

std::optional<Vec3> TrailerMovement::kingpin() const {
    return Vec3(0.0f, s_.tuning.kingpin_height, s_.tuning.kingpin);
}

TrailerState TrailerMovement::interpolate(const TrailerState& prev, const TrailerState& now, float f) {
    TrailerState s = now;
    s.position = glm::mix(prev.position, now.position, f);
    // step takes the yaw from atan2, which jumps between pi and -pi. The difference goes through
    // wrap, because a plain blend across that jump would swing the trailer nearly a full turn.
    s.yaw = prev.yaw + vehicle::wrap(now.yaw - prev.yaw) * f;
    s.pitch = prev.pitch + (now.pitch - prev.pitch) * f;
    s.roll = prev.roll + (now.roll - prev.roll) * f;
    s.wheel_angle = prev.wheel_angle + (now.wheel_angle - prev.wheel_angle) * f;
    return s;
}

std::optional<Mat4> TrailerMovement::transform(float fraction) const {
    return matrix_of(interpolate(prev_, s_, fraction));
}

std::optional<MotionSample> TrailerMovement::motion(float fraction) const {
    const TrailerState s = interpolate(prev_, s_, fraction);
    return MotionSample{.position = s.position, .heading = heading_of(s.yaw), .speed = s_.speed};
}

std::optional<Aabb> TrailerMovement::bounds() const {
    const TrailerTuning& t = s_.tuning;
    return Aabb{Vec3(-t.half_width, -(s_.tire_radius + ride_above_hubs), -t.back), Vec3(t.half_width, t.height, t.front)};
}

void TrailerMovement::body_shape(std::vector<Solid>& shapes) const {
    const Mat4 m = matrix_of(s_);
    if (shape_) {
        if (Result<Solid> solid = Solid::new_mesh(m, shape_); solid.ok()) shapes.push_back(solid.value());
        return;
    }
    const Aabb box = *bounds();
    const Vec3 half = (box.maximum - box.minimum) * 0.5f;
    // The box is shrunk about its centre and so sits inside bounds: a half width of 1.3 m becomes
    // 1.17.
    if (Result<Solid> solid = Solid::new_box(m, (box.minimum + box.maximum) * 0.5f, half * Vec3(0.9f, 0.8f, 0.95f)); solid.ok())
        shapes.push_back(solid.value());
}

void TrailerMovement::draw(float fraction, std::vector<DrawRecord>& records) const {
    if (!wheel_mesh_) return;
    const TrailerState s = interpolate(prev_, s_, fraction);
    const Mat4 m = matrix_of(s);
    for (std::uint32_t i = 0; i < 4; ++i) {
        // The spin acts first and the move to the hub after it, so the wheel turns about its own
        // axle; the other order would swing it round the trailer's origin.
        const Mat4 wheel = glm::rotate(glm::translate(Mat4(1.0f), hub_of(s, i)), s.wheel_angle, Vec3(1.0f, 0.0f, 0.0f));
        records.push_back(DrawRecord{*wheel_mesh_, m * wheel});
    }
}

void TrailerMovement::present(PresentContext& ctx) {
    if (!ctx.outputs || !wheel_dust_) return;
    const Mat4 m = matrix_of(s_);
    const Vec3 v = *velocity();
    for (std::uint32_t i = 0; i < 4; ++i) {
        const Vec3 contact = Vec3(m * glm::vec4(hub_of(s_, i), 1.0f)) - Vec3(0.0f, s_.tire_radius, 0.0f);
        vehicle::wheel_dust(*ctx.outputs, ctx.ground, i, wheel_dust_, contact, v, dust_speed_);
    }
}

// --- replicated state ---

bool TrailerMovement::motion_state(MotionState& state) const {
    state.position = s_.position;
    state.yaw = s_.yaw;
    state.pitch = s_.pitch;
    state.roll = s_.roll;
    state.velocity = *velocity() + Vec3(0.0f, s_.vertical_speed, 0.0f);
    state.gravity = 0.0f;
    state.yaw_rate = 0.0f;
    return true;
}

void TrailerMovement::set_motion_state(const MotionState& state) {
    s_.position = state.position;
    s_.yaw = state.yaw;
    s_.pitch = state.pitch;
    s_.roll = state.roll;
    s_.vertical_speed = state.velocity.y;
    // The yaw must be set by now, for the speed is the part of the velocity along it. At yaw 0 a
    // velocity of (3, -1, 4) gives speed 4 and vertical speed -1; the sideways 3 is dropped.
    s_.speed = glm::dot(state.velocity, heading_of(s_.yaw));
    s_.slide_velocity.x = s_.slide_velocity.z = 0.0f;
    s_.placed = false;
    prev_ = s_;
}

namespace {

// BlockReader::block takes the same fields in the same order, so the two must change together.
void write_block(net_state::NetWriter& w, const TrailerState& s) {
    w.write_vec3(s.position);
    for (const float x : {s.yaw, s.pitch, s.roll, s.vertical_speed, s.speed, s.wheel_angle}) w.write_f32(x);
    w.write_bool(s.hitched);
    w.write_vec3(s.tow_load);
    w.write_f32(s.kingpin_offset);
    w.write_vec3(s.slide_velocity);
    w.write_bool(s.placed);
}

// Reads numbers and flags in order until the first failure, which it keeps.
struct BlockReader {
    net_state::NetReader& r;
    Status error = {};

    // Returns at once after a failure, so callers can list their reads without tests and look at
    // error at the end. A number that isn't finite counts as a failure, and out keeps its value.
    void f32(float& out) {
        if (error) return;
        const Result<float> got = r.read_f32();
        if (!got.ok()) {
            error = Error{got.error()};
        } else if (!std::isfinite(got.value())) {
            error = Error{"a number that isn't finite"};
        } else {
            out = got.value();
        }
    }
    void vec3(Vec3& out) {
        for (int i = 0; i < 3; ++i) f32(out[i]);
    }
    void flag(bool& out) {
        if (error) return;
        const Result<bool> got = r.read_bool();
        if (!got.ok()) {
            error = Error{got.error()};
        } else {
            out = got.value();
        }
    }
    void block(TrailerState& s) {
        vec3(s.position);
        for (float* x : {&s.yaw, &s.pitch, &s.roll, &s.vertical_speed, &s.speed, &s.wheel_angle}) f32(*x);
        flag(s.hitched);
        vec3(s.tow_load);
        f32(s.kingpin_offset);
        vec3(s.slide_velocity);
        flag(s.placed);
    }
};

}  // namespace

void TrailerMovement::write_state(net_state::NetWriter& w) const {
    // A full write carries prev_ too, so the reader can blend from the same start; the flag says
    // whether that second block follows.
    const bool full = w.full();
    w.write_bool(full);
    write_block(w, s_);
    if (full) write_block(w, prev_);
    w.write_f32(rest_time_);
    w.write_vec3(last_position_);
    w.write_f32(last_yaw_);
    w.write_f32(last_pitch_);
}

Status TrailerMovement::read_state(net_state::NetReader& reader) {
    BlockReader in{reader};
    bool full = false;
    in.flag(full);
    // Read into copies that are stored after the last read has succeeded, so bad bytes leave the
    // trailer as it was.
    TrailerState now = s_, prev = prev_;
    in.block(now);
    if (full) in.block(prev);
    float rest = 0.0f, yaw = 0.0f, pitch = 0.0f;
    Vec3 last(0.0f);
    in.f32(rest);
    in.vec3(last);
    in.f32(yaw);
    in.f32(pitch);
    if (in.error) return in.error;
    // The tuning and the tire stay the local ones; the bytes carry only motion.
    now.tuning = prev.tuning = s_.tuning;
    now.tire_radius = prev.tire_radius = s_.tire_radius;
    s_ = now;
    // Without a second block both states become the new one, so nothing is blended from the old
    // pose.
    prev_ = full ? prev : now;
    rest_time_ = rest;
    last_position_ = last;
    last_yaw_ = yaw;
    last_pitch_ = pitch;
    return {};
}

void register_modules_trailer_movement(CodeRegistry& registry) {
    // read_fields looks its numbers up by name in this same list, so an entry renamed in
    // make_params has to be renamed there too.
    const std::span<const ParamSpec> list = params();
    registry.add_module(ModuleEntry{
        .params = std::vector<ParamSpec>(list.begin(), list.end()),
        .name = "TrailerMovement",
        .description = description,
        .entry = &make_trailer,
    });
}

}  // namespace korvale::content
