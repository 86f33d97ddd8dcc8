// What the vehicle shows and tells: interpolation, wheels and rig, draws and pose, the backfire
// sequence, events, sounds and effects, the HUD values and the small queries.

#include "content/Code/Modules/VehicleMovement.h"
#include "content/Code/Modules/VehicleMovement/vehicle_local.h"

#include "code/draw_record.h"
#include "code/values.h"
#include "grid/ground.h"
#include "math/noise.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include <algorithm>
#include <cmath>

namespace korvale::content {
namespace {

using vehicle::place;
using vehicle::turn;
using vehicle::word;

SoundCue cue(Vec3 at, float volume, float pitch, float range) {
    return SoundCue{.placed = 1, .point = at, .volume = volume, .pitch = pitch, .range = range};
}

EffectSpawn spawn_at(Vec3 at, Vec3 facing, Vec3 velocity, float strength) {
    EffectSpawn s;
    s.transform = glm::translate(Mat4(1.0f), at);
    s.velocity = velocity;
    s.intensity = strength;
    return s.face(facing);
}

// Turns a joint's rotation by `angle` about a model-space axis, its parent's rest rotation `e`
// bringing the axis into the joint's frame.
void turn_joint(Pose& pose, const VehicleRig& rig, std::uint32_t joint, Vec3 axis, float angle) {
    // A joint missing from the pose or without a stored parent rotation is left alone, so a rig
    // that lacks it still gets a pose.
    if (joint >= pose.joints.size() || joint >= rig.parent_rotation.size()) return;
    const Quat e = rig.parent_rotation[joint];
    Quat& q = pose.joints[joint].rotation;
    q = glm::normalize(glm::conjugate(e) * glm::angleAxis(angle, axis) * e * q);
}

// A joint pose (relative to its parent) that gives the model matrix under the parent's.
JointPose local_of(const Mat4& parent, const Mat4& model) {
    // The parent has to be invertible. Multiplying the result by the parent again gives back the
    // model matrix, which is what lets pose() set joints directly in model space.
    const Mat4 local = glm::inverse(parent) * model;
    JointPose j;
    j.translation = Vec3(local[3]);
    glm::mat3 r(local);
    for (int c = 0; c < 3; ++c) {
        // The length of each column is its scale. It is divided out because quat_cast expects a
        // pure rotation; a column of zero length is left as it is to avoid dividing by zero.
        j.scale[c] = glm::length(r[c]);
        if (j.scale[c] > 0.0f) r[c] /= j.scale[c];
    }
    j.rotation = glm::normalize(glm::quat_cast(r));
    return j;
}

}  // namespace

namespace vehicle {

// Slots 4 and 5 are the second rear axle of a twin-axle vehicle. They borrow the state of wheels 2
// and 3 and sit twin_axle further back, so slot 5 moves and spins with wheel 3.
Mat4 wheel_matrix(const VehicleBody& b, std::uint32_t i, bool spin) {
    const std::uint32_t w = i < 4 ? i : i - 2;
    const float shift = i < 4 ? 0.0f : b.handling.twin_axle;
    const VehicleWheel& wheel = b.wheels[std::min(w, 3u)];
    Mat4 m = glm::translate(Mat4(1.0f), Vec3(wheel.mount.x, wheel.mount.y + wheel.compression, wheel.mount.z - shift));
    // Steering comes before the spin, so the rolling axis turns with the wheel. The other way
    // round, a steered wheel would wobble as it rolled.
    if (wheel.steered) m = glm::rotate(m, -b.wheel_steer, Vec3(0.0f, 1.0f, 0.0f));
    if (spin) m = glm::rotate(m, wheel.spin, Vec3(1.0f, 0.0f, 0.0f));
    return m;
}

// Starts from the current body, so anything not blended below, such as the handling, is the newest
// value. The yaw takes the shorter way round: from 3.1 to -3.1 rad it moves by about 0.08 instead
// of swinging back through 6.2.
VehicleBody interpolate(const VehicleBody& prev, const VehicleBody& now, float f) {
    VehicleBody b = now;
    b.position = glm::mix(prev.position, now.position, f);
    b.pitch = prev.pitch + (now.pitch - prev.pitch) * f;
    b.roll = prev.roll + (now.roll - prev.roll) * f;
    b.wheel_steer = prev.wheel_steer + (now.wheel_steer - prev.wheel_steer) * f;
    b.steer = prev.steer + (now.steer - prev.steer) * f;
    b.yaw = prev.yaw + wrap(now.yaw - prev.yaw) * f;
    for (std::size_t i = 0; i < 4; ++i) {
        b.wheels[i].compression = prev.wheels[i].compression + (now.wheels[i].compression - prev.wheels[i].compression) * f;
        b.wheels[i].spin = prev.wheels[i].spin + (now.wheels[i].spin - prev.wheels[i].spin) * f;
    }
    return b;
}

void wheel_dust(std::vector<ModuleOutput>& out, const grid::Ground* ground, std::uint32_t key,
                const std::shared_ptr<const ParticleEffect>& effect, Vec3 contact, Vec3 velocity, float dust_speed) {
    if (!ground || !effect) return;
    // Dust fades in between a speed of 1 and dust_speed. The minimum of 1.5 keeps the two edges
    // apart, since equal edges would divide by zero in the usual smoothstep.
    float f = math::smoothstep(1.0f, std::max(dust_speed, 1.5f), glm::length(velocity));
    if (f <= 0.0f) return;
    const std::optional<grid::SurfaceSample> surface = ground->surface_at(contact.x, contact.z);
    if (!surface) return;
    // A contact more than 0.4 above the terrain means the wheel stands on something else, so it
    // must not raise the dust of the ground beneath.
    if (contact.y - world::ground_height(*ground, contact.x, contact.z) > 0.4f) return;
    if (surface->surface) {
        const ParamValues& values = surface->surface->values;
        const auto it = values.find("dust");
        // A surface without a finite dust value raises none. A sample that names no surface at all
        // skips this step and keeps the strength from the speed.
        f *= it != values.end() && std::isfinite(it->second) ? it->second : 0.0f;
    }
    if (f <= 0.01f) return;
    Vec3 z(velocity.x, 0.0f, velocity.z);
    const float len = glm::length(z);
    // Purely vertical movement leaves no heading, so +Z is used. As z is level and of unit length,
    // its cross product with up completes a proper set of axes without another normalise.
    z = len > 0.0f ? z / len : Vec3(0.0f, 0.0f, 1.0f);
    EffectSpawn s;
    s.transform = Mat4(glm::vec4(glm::cross(Vec3(0.0f, 1.0f, 0.0f), z), 0.0f), glm::vec4(0.0f, 1.0f, 0.0f, 0.0f),
                       glm::vec4(z, 0.0f), glm::vec4(contact, 1.0f));
    s.velocity = velocity;
    s.intensity = f;
    s.tint = surface->colour;
    ModuleOutput::keyed_effect(out, key, effect, s);
}

}  // namespace vehicle

// Needs a rig. The joints are turned in the rest pose first and the whole chain is then computed,
// so the gun follows the turret. The wheel joints are overwritten last because their place comes
// from the suspension and steering, not from the skeleton.
std::vector<Mat4> VehicleMovement::rig_model(float turret_yaw, float gun_pitch, float steer, const VehicleBody& b) const {
    const VehicleRig& rig = *rig_;
    Pose pose = rig.rest;
    if (rig.steering) turn_joint(pose, rig, *rig.steering, rig.steering_axis, -2.1f * steer);
    if (rig.turret) turn_joint(pose, rig, *rig.turret, Vec3(0.0f, 1.0f, 0.0f), turret_yaw);
    // The axis is -X so that a positive pitch lifts the +Z end of the gun, in agreement with the
    // pitch that aim_and_fire derives from the target's height.
    if (rig.gun) turn_joint(pose, rig, *rig.gun, Vec3(-1.0f, 0.0f, 0.0f), gun_pitch);
    std::vector<Mat4> model = Skeleton::model_matrices(rig.skeleton->joints, pose);
    for (const RigWheelJoint& w : rig.wheels) {
        if (w.joint < model.size()) model[w.joint] = vehicle::wheel_matrix(b, w.slot, w.spins) * w.rest_offset;
    }
    return model;
}

// Uses the angles and body of the current tick without blending, so that aiming, firing and the
// explosion do not depend on when a frame happens to be drawn.
std::vector<Mat4> VehicleMovement::rig_model_now() const {
    return rig_model(gun_.turret_yaw, gun_.gun_pitch, body_.steer, body_);
}

std::optional<Mat4> VehicleMovement::transform(float fraction) const {
    return vehicle::body_matrix(vehicle::interpolate(prev_, body_, fraction));
}

// A rig that has its own wheels gets them through pose(), so drawing them here would show them
// twice. A wreck draws its thrown wheels from their parts; the turret part is left to the rig.
void VehicleMovement::draw(float fraction, std::vector<DrawRecord>& records) const {
    if (rig_ && rig_->draws_wheels) return;
    if (durability_.wreck) {
        for (const WreckPart& p : durability_.wreck->parts) {
            if (p.kind == 0) records.push_back(DrawRecord{wheel_mesh_, p.matrix(fraction)});
        }
        return;
    }
    const VehicleBody b = vehicle::interpolate(prev_, body_, fraction);
    const Mat4 m = vehicle::body_matrix(b);
    const std::uint32_t count = b.handling.twin_axle > 0.0f ? 6 : 4;
    for (std::uint32_t i = 0; i < count; ++i) records.push_back(DrawRecord{wheel_mesh_, m * vehicle::wheel_matrix(b, i, true)});
}

void VehicleMovement::pose(float fraction, Pose& out) {
    if (!rig_) return;
    const VehicleRig& rig = *rig_;
    const std::vector<Joint>& joints = rig.skeleton->joints;
    const VehicleBody b = vehicle::interpolate(prev_, body_, fraction);
    std::vector<Mat4> model;
    if (!durability_.wreck) {
        // The yaw blends through wrap because it may cross from pi to -pi within a tick. The pitch
        // stays between its limits and can be blended directly.
        const float yaw = gun_.prev_turret_yaw + vehicle::wrap(gun_.turret_yaw - gun_.prev_turret_yaw) * fraction;
        const float pitch = gun_.prev_gun_pitch + (gun_.gun_pitch - gun_.prev_gun_pitch) * fraction;
        model = rig_model(yaw, pitch, b.steer, b);
    } else {
        const Wreck& w = *durability_.wreck;
        // The angles saved at the explosion are used because the part's base matrix was built with
        // them.
        model = rig_model(w.turret_yaw, w.gun_pitch, b.steer, b);
        // Flying parts are kept in world space, while the rig is posed in the frame of the moving
        // body. This inverse takes the body's own movement out again, so the parts do not follow
        // the hull.
        const Mat4 to_body = glm::inverse(vehicle::body_matrix(b));
        for (const WreckPart& p : w.parts) {
            if (p.kind == 0) {
                for (const RigWheelJoint& j : rig.wheels) {
                    if (j.spins && j.slot == std::min(p.wheel, 3u) && j.joint < model.size())
                        model[j.joint] = to_body * p.matrix(fraction) * j.rest_offset;
                }
            } else if (rig.turret) {
                // The turret and every joint under it move with the flying part.
                const Mat4 delta = to_body * glm::translate(Mat4(1.0f), glm::mix(p.prev_position, p.position, fraction)) *
                                   glm::mat4_cast(glm::slerp(p.prev_rotation, p.rotation, fraction)) *
                                   glm::translate(Mat4(1.0f), -p.pivot) * w.body;
                // Walks up the parents from each joint until it meets the turret or runs out. The
                // turret finds itself at once, so it moves too, while joints outside its branch
                // end with no value and stay with the hull.
                for (std::uint32_t j = 0; j < joints.size() && j < model.size(); ++j) {
                    std::optional<std::uint32_t> at = j;
                    while (at && *at != *rig.turret) at = *at < joints.size() ? joints[*at].parent : std::nullopt;
                    if (at) model[j] = delta * model[j];
                }
            }
        }
    }
    out.joints.resize(joints.size());
    for (std::uint32_t j = 0; j < joints.size() && j < model.size(); ++j) {
        const std::optional<std::uint32_t> parent = joints[j].parent;
        // Both matrices come from the finished model list, so a joint moved above keeps its place
        // whatever its parent does. A root joint is measured against the identity.
        const Mat4 above = parent && *parent < model.size() ? model[*parent] : Mat4(1.0f);
        out.joints[j] = local_of(above, model[j]);
    }
}

// Appends at most one solid. If the mesh cannot be built nothing is added and the box is not
// tried, so callers must cope with an empty list, as run_over does.
void VehicleMovement::body_shape(std::vector<Solid>& shapes) const {
    const Mat4 m = vehicle::body_matrix(body_);
    if (shape_) {
        if (Result<Solid> s = Solid::new_mesh(m, shape_); s.ok()) shapes.push_back(s.value());
        return;
    }
    const Aabb box = body_box();
    const Vec3 half = (box.maximum - box.minimum) * 0.5f;
    // The box is drawn in a little from the body's bounds: half sizes of 1, 0.75 and 2 become 0.9,
    // 0.6 and 1.8.
    if (Result<Solid> s = Solid::new_box(m, (box.minimum + box.maximum) * 0.5f, half * Vec3(0.9f, 0.8f, 0.9f)); s.ok())
        shapes.push_back(s.value());
}

void VehicleMovement::seats(std::vector<Seat>& out) const {
    if (durability_.wreck) return;
    out.insert(out.end(), seats_.begin(), seats_.end());
}

// A height of zero or less means that nothing can be coupled. The point is in the body's own
// frame, behind its origin for a positive fifth_wheel.
std::optional<Vec3> VehicleMovement::tow_point() const {
    if (body_.handling.fifth_wheel_height <= 0.0f) return std::nullopt;
    return Vec3(0.0f, body_.handling.fifth_wheel_height, -body_.handling.fifth_wheel);
}

void VehicleMovement::step_backfire(const DriveInput& in, float dt) {
    VehicleEffects& e = effects_;
    const bool wrecked = durability_.wreck.has_value();
    // Starts on the tick the throttle leaves zero, in either direction, while the vehicle is
    // nearly standing. The latch still holds the previous tick's state here and must be updated
    // afterwards, or no press would be noticed. Letting go and pressing again restarts a running
    // sequence.
    if (in.throttle != 0.0f && !wrecked && !e.throttle_latch && std::abs(body_.speed) < 2.0f && e.backfire_effect)
        e.backfire_time = 0.0f;
    e.throttle_latch = in.throttle != 0.0f && !wrecked;
    if (!e.backfire_time) return;
    const float time = *e.backfire_time;
    const float t1 = time + dt;
    const Mat4 m = vehicle::body_matrix(body_);
    const int pops = static_cast<int>(e.backfire_pops);
    for (std::size_t i = 0; i < e.exhausts.size(); ++i) {
        for (int k = 0; k < pops; ++k) {
            const float at = static_cast<float>(k) * e.backfire_gap + static_cast<float>(i) * e.backfire_stagger;
            // The range includes its start and leaves out its end, so a pop that falls on the
            // border of two ticks fires once. With a gap of 0.2 and a stagger of 0.05, the second
            // exhaust's third pop comes at 0.45.
            if (time <= at && at < t1) {
                e.backfires.push_back(TickEvent{.name = word("backfire"),
                                                .point = place(m, e.exhausts[i].position),
                                                .direction = turn(m, e.exhausts[i].direction)});
            }
        }
    }
    const float last = static_cast<float>(std::max(pops - 1, 0)) * e.backfire_gap +
                       static_cast<float>(std::max(static_cast<int>(e.exhausts.size()) - 1, 0)) * e.backfire_stagger;
    // A pop due exactly at t1 belongs to the next tick, so the sequence goes on while t1 equals
    // the last time. Clearing the value is what ends it.
    e.backfire_time = t1 <= last ? std::optional<float>(t1) : std::nullopt;
}

// Each queue is emptied as it is copied, so an event goes out once. present() later finds these
// events by name, so the words used here and there must match.
void VehicleMovement::take_events(std::vector<TickEvent>& events) {
    for (const VehicleShot& s : gun_.shots) {
        TickEvent e{.name = word("shot"), .point = s.origin, .direction = s.direction, .amount = 1.0f};
        // The hit flag travels as the presence of the second place.
        if (s.hit) e.second_place = std::make_pair(s.point, s.normal);
        events.push_back(e);
    }
    gun_.shots.clear();
    events.insert(events.end(), durability_.events.begin(), durability_.events.end());
    durability_.events.clear();
    events.insert(events.end(), effects_.backfires.begin(), effects_.backfires.end());
    effects_.backfires.clear();
    VehicleEffects& e = effects_;
    // Looks at the pending impact at most once per sixtieth of a second. It is cleared before the
    // tests, so one that is too slow or falls within the 0.25 s cooldown is dropped instead of
    // being reported late.
    if (e.since_impact >= 1.0f / 60.0f) {
        const std::optional<PendingImpact> impact = e.impact;
        e.impact.reset();
        e.since_impact = 0.0f;
        if (impact && impact->speed >= e.impact_speed && e.impact_cooldown <= 0.0f) {
            e.impact_cooldown = 0.25f;
            events.push_back(TickEvent{.name = word("impact"),
                                       .point = impact->point,
                                       .direction = impact->direction,
                                       .amount = impact->speed});
        }
    }
}

void VehicleMovement::present(PresentContext& ctx) {
    if (!ctx.outputs) return;
    std::vector<ModuleOutput>& out = *ctx.outputs;
    const bool wrecked = durability_.wreck.has_value();
    const Vec3 p = body_.position + Vec3(0.0f, 1.0f, 0.0f);
    const Vec3 gv = ground_velocity();
    const float g = glm::length(gv);
    const Mat4 m = vehicle::body_matrix(body_);
    const VehicleEffects& fx = effects_;
    const VehicleDurability& d = durability_;

    // 1. impacts
    for (NamedEvents it = ctx.named("impact"); const TickEvent* e = it.next();) {
        if (fx.impact_effect) {
            ModuleOutput::burst_effect(out, fx.impact_effect,
                                       spawn_at(e->point + Vec3(0.0f, 0.35f, 0.0f), e->direction, gv * 0.5f,
                                                std::clamp(e->amount / fx.impact_speed, 0.0f, 3.0f)));
        }
    }
    // 2. the explosion, once, and not for a vehicle first seen wrecked
    const float now_wrecked = wrecked ? 1.0f : 0.0f;
    // The slot keeps the last state seen by this viewer, so the sound plays only on the change
    // from whole to wrecked. Without stored state both values are equal and nothing plays.
    const float was_wrecked = ctx.state ? ctx.state->store(0, now_wrecked) : now_wrecked;
    if (now_wrecked > was_wrecked) ModuleOutput::play_sound(out, "explosion", cue(p, 1.0f, 1.0f, 1200.0f));
    // 3. fire
    const bool wreck_burns = wrecked && d.wreck->time < d.wreck_burn;
    if (burning() || wreck_burns) ModuleOutput::hold_sound(out, 0, "fire_loop", cue(p, 0.9f, 1.0f, 70.0f));
    // 4. engine, tires, turret, shots, hits, crashes, backfires
    if (!wrecked) {
        const VehicleHandling& h = body_.handling;
        if (g > 1.0f || exhaust_ > 0.0f) {
            // The engine's volume and pitch rise with speed and exhaust. At half the top speed
            // with an exhaust of 0.5 the volume is 0.65 and the pitch 1.325. The cap of 1.3 stops
            // a fast downhill run from raising them without end.
            const float H = std::min(g / std::max(h.max_speed, 1.0f), 1.3f);
            ModuleOutput::hold_sound(out, 1, fx.engine_sound,
                                     cue(p, 0.25f * H + 0.35f * exhaust_ + 0.35f, 0.85f * H + 0.3f * exhaust_ + 0.75f,
                                         170.0f * std::pow(std::max(h.mass / 900.0f, 1.0f), 0.25f)));
        }
        int grounded = 0;
        for (const VehicleWheel& w : body_.wheels) grounded += w.grounded ? 1 : 0;
        if (g > 1.0f && grounded > 0) {
            const float volume = (static_cast<float>(grounded) / 4.0f) *
                                 (0.5f * std::min(glm::length(body_.slide) / 6.0f, 1.0f) + 0.5f * std::min(g / 25.0f, 1.0f));
            ModuleOutput::hold_sound(out, 2, "tires_loop", cue(p, volume, 0.5f * std::min(g / 30.0f, 1.0f) + 0.8f, 60.0f));
        }
        const float last_yaw = ctx.state ? ctx.state->store(1, gun_.turret_yaw) : gun_.turret_yaw;
        const float rate = std::abs(gun_.turret_yaw - last_yaw) / std::max(ctx.dt, 0.001f);
        // The lower limit keeps tiny corrections silent. The upper one drops the jump when the yaw
        // wraps past pi, which would look like hundreds of radians a second.
        if (rate >= 0.1f && rate < 20.0f)
            ModuleOutput::hold_sound(out, 3, "turret_turn", cue(p, 0.5f, 0.2f * std::min(rate, 2.0f) + 0.8f, 25.0f));
        for (NamedEvents it = ctx.named("shot"); const TickEvent* e = it.next();) {
            ModuleOutput::play_sound(out, "turret_shot", cue(e->point, 1.0f, 1.0f, 600.0f));
            if (e->second_place) ModuleOutput::play_sound(out, "hit_sand", cue(e->second_place->first, 1.0f, 1.0f, 90.0f));
        }
        for (NamedEvents it = ctx.named("shot_hit"); const TickEvent* e = it.next();)
            ModuleOutput::play_sound(out, "hit_metal", cue(e->point, 1.0f, 1.0f, 90.0f));
        for (NamedEvents it = ctx.named("impact"); const TickEvent* e = it.next();)
            ModuleOutput::play_sound(out, "crash", cue(e->point, std::clamp(e->amount / 14.0f, 0.15f, 1.0f), 1.0f, 200.0f));
        for (NamedEvents it = ctx.named("backfire"); const TickEvent* e = it.next();)
            ModuleOutput::play_sound(out, "backfire", cue(e->point, 0.7f, 1.0f, 160.0f));
    }
    // 5. to 7. shot, hit and blast effects
    for (NamedEvents it = ctx.named("shot"); const TickEvent* e = it.next();) {
        if (gun_.muzzle_effect) ModuleOutput::burst_effect(out, gun_.muzzle_effect, spawn_at(e->point, e->direction, gv, 1.0f));
        if (gun_.tracer_effect) ModuleOutput::burst_effect(out, gun_.tracer_effect, spawn_at(e->point, e->direction, gv, 1.0f));
        if (e->second_place && gun_.hit_effect) {
            const Vec3 at = e->second_place->first;
            EffectSpawn s = spawn_at(at, e->second_place->second, Vec3(0.0f), 1.0f);
            if (ctx.ground) {
                const std::optional<grid::SurfaceSample> surface = ctx.ground->surface_at(at.x, at.z);
                // Only a hit close to the terrain takes the ground's colour. One higher up, on a
                // wall for instance, keeps the effect's own tint.
                if (surface && std::abs(at.y - world::ground_height(*ctx.ground, at.x, at.z)) <= 0.4f) s.tint = surface->colour;
            }
            ModuleOutput::burst_effect(out, gun_.hit_effect, s);
        }
    }
    for (NamedEvents it = ctx.named("shot_hit"); const TickEvent* e = it.next();) {
        // The effect faces against the bullet's path, so it sprays back towards the shooter.
        if (d.bullet_hit_effect) ModuleOutput::burst_effect(out, d.bullet_hit_effect, spawn_at(e->point, -e->direction, gv, 1.0f));
    }
    for (NamedEvents it = ctx.named("blown_up"); const TickEvent* e = it.next();) {
        if (d.explosion_effect)
            ModuleOutput::burst_effect(out, d.explosion_effect, spawn_at(e->point, Vec3(0.0f, 1.0f, 0.0f), gv * 0.3f, 1.0f));
    }
    // 8. to 10. smoke, fire, debris
    const Vec3 engine = place(m, d.engine);
    const float share = d.share();
    if (!wrecked && d.max > 0.0f && share < d.smoke_below && d.smoke_effect) {
        // Smoke starts at 0.25 and reaches 1 where the fire begins. With smoke_below 0.5 and
        // fire_below 0.2, a share of 0.35 gives 0.625.
        const float strength =
            (1.0f - std::max(share - d.fire_below, 0.0f) / std::max(d.smoke_below - d.fire_below, 0.001f)) * 0.75f + 0.25f;
        // The keys tell the lasting effects of this vehicle apart: 0 to 5 for wheel dust, from 10
        // for exhausts, 40 for smoke, 41 for fire and from 42 for debris. A new effect needs a
        // number outside these.
        ModuleOutput::keyed_effect(out, 40, d.smoke_effect, spawn_at(engine, Vec3(0.0f, 1.0f, 0.0f), gv, strength));
    }
    if (d.fire_effect) {
        if (!wrecked && burning()) {
            ModuleOutput::keyed_effect(out, 41, d.fire_effect, spawn_at(engine, Vec3(0.0f, 1.0f, 0.0f), gv, 1.0f));
        } else if (wreck_burns) {
            // Fades from 1.5 as the wreck burns down but does not fall below 0.45, so the fire
            // stays visible until it ends.
            const float strength = std::max(1.0f - d.wreck->time / std::max(d.wreck_burn, 0.001f), 0.3f) * 1.5f;
            ModuleOutput::keyed_effect(out, 41, d.fire_effect, spawn_at(engine, Vec3(0.0f, 1.0f, 0.0f), gv, strength));
        }
    }
    if (wrecked && d.debris_trail_effect) {
        for (std::size_t i = 0; i < d.wreck->parts.size(); ++i) {
            const WreckPart& part = d.wreck->parts[i];
            if (part.flying)
                ModuleOutput::keyed_effect(out, 42 + static_cast<std::uint32_t>(i), d.debris_trail_effect,
                                           spawn_at(part.position, Vec3(0.0f, 1.0f, 0.0f), part.velocity, 1.0f));
        }
    }
    // 11. to 13. backfires, exhaust smoke, wheel dust
    for (NamedEvents it = ctx.named("backfire"); const TickEvent* e = it.next();) {
        if (fx.backfire_effect) ModuleOutput::burst_effect(out, fx.backfire_effect, spawn_at(e->point, e->direction, gv, 1.0f));
    }
    // Exhaust smoke and wheel dust belong to a working vehicle. The events above are still handled
    // for a wreck, as some may date from just before the explosion.
    if (wrecked) return;
    if (exhaust_ > 0.0f && fx.exhaust_smoke) {
        for (std::size_t i = 0; i < fx.exhausts.size(); ++i) {
            ModuleOutput::keyed_effect(out, 10 + static_cast<std::uint32_t>(i), fx.exhaust_smoke,
                                       spawn_at(place(m, fx.exhausts[i].position), turn(m, fx.exhausts[i].direction), gv, exhaust_));
        }
    }
    const std::uint32_t drawn = body_.handling.twin_axle > 0.0f ? 6 : 4;
    for (std::uint32_t i = 0; i < drawn; ++i) {
        const VehicleWheel& w = body_.wheels[i < 4 ? i : i - 2];
        if (!w.grounded) continue;
        // The wheel's centre is moved down by the tire's radius along the world's vertical, giving
        // the place where the dust rises. Spin is left out because it does not move the centre.
        const Vec3 contact = place(m * vehicle::wheel_matrix(body_, i, false), Vec3(0.0f)) - Vec3(0.0f, w.tire.radius, 0.0f);
        vehicle::wheel_dust(out, ctx.ground, i, fx.wheel_dust, contact, gv, fx.dust_speed);
    }
}

void VehicleMovement::values(NamedValues& v) const {
    const VehicleDurability& d = durability_;
    v.set("durability", d.left);
    v.set("durability_max", d.max);
    v.set("durability_left", d.share());
    v.set("burning", burning() ? 1.0f : 0.0f);
    v.set("wrecked", d.wreck ? 1.0f : 0.0f);
    // Without an aim the coordinates are reported as zeros, which could also be a real place.
    // Readers must check gun_aim before they use them.
    const Vec3 aim = gun_.aim_point.value_or(Vec3(0.0f));
    const Vec3 spray = gun_.spray_point.value_or(Vec3(0.0f));
    v.set("gun_aim", gun_.aim_point ? 1.0f : 0.0f);
    v.set("gun_aim_x", aim.x);
    v.set("gun_aim_y", aim.y);
    v.set("gun_aim_z", aim.z);
    // Reported in degrees, while the gun itself works in radians; it is the same sum that sets the
    // cone of the next shot.
    v.set("gun_spray", (gun_.gun_spread + gun_.bloom) / vehicle::degrees);
    v.set("gun_spray_x", spray.x);
    v.set("gun_spray_y", spray.y);
    v.set("gun_spray_z", spray.z);
    // The factor 3.6 turns metres per second into kilometres per hour, and reversing shows as a
    // positive speed.
    v.set("speed", std::abs(body_.speed) * 3.6f);
    v.set("fuel", fuel_);
    v.set("fuel_capacity", body_.handling.fuel_capacity);
    v.set("fuel_left", body_.handling.fuel_capacity > 0.0f ? fuel_ / body_.handling.fuel_capacity : 0.0f);
    // Splits the world acceleration along the body's heading, ignoring pitch and roll. At yaw 0
    // forward is +Z and the positive side is -X.
    v.set("side_accel", glm::dot(accel_, Vec3(-std::cos(body_.yaw), 0.0f, std::sin(body_.yaw))));
    v.set("forward_accel", glm::dot(accel_, Vec3(std::sin(body_.yaw), 0.0f, std::cos(body_.yaw))));
    v.set("exhaust", exhaust_);
}

}  // namespace korvale::content
