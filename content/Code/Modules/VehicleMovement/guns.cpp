// The turret and its guns, running people over, damage, burning, blowing up and the wreck's parts.

#include "content/Code/Modules/VehicleMovement.h"
#include "protocol/server_message.h"
#include "content/Code/Modules/VehicleMovement/vehicle_local.h"

#include "code/tick_context.h"
#include "grid/actor_solids.h"
#include "grid/solid_set.h"
#include "math/noise.h"
#include "math/rng.h"

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <bit>
#include <cmath>

namespace korvale::content {
namespace {

using vehicle::place;
using vehicle::unit_or;
using vehicle::word;

// The direction normalised, or the one to the aimed-at point when that is within 0.05 rad of it.
Vec3 snap_aim_to_lock(Vec3 direction, Vec3 origin, const VehicleGun& gun) {
    // A direction with no length falls back to straight ahead along +Z, so the casts further down
    // start from a usable unit vector.
    const Vec3 d = unit_or(direction, Vec3(0.0f, 0.0f, 1.0f));
    if (gun.aim_kind != 1 || !gun.aim_target) return d;
    const Vec3 to = *gun.aim_target - origin;
    const float len = glm::length(to);
    if (!(len > 0.0f)) return d;
    const Vec3 u = to / len;
    // The clamp keeps rounding from pushing the dot product just past 1, where acos gives NaN and
    // an almost perfect aim would lose its snap. The limit of 0.05 rad is about 2.9 degrees.
    return std::acos(std::clamp(glm::dot(u, d), -1.0f, 1.0f)) <= 0.05f ? u : d;
}

// The cross product vanishes when the direction points straight up or down, so +X stands in there.
// The spread code needs a unit vector across the line of fire in that case too.
Vec3 right_of(Vec3 direction) {
    return unit_or(glm::cross(direction, Vec3(0.0f, 1.0f, 0.0f)), Vec3(1.0f, 0.0f, 0.0f));
}

// On a miss the distance is the full range, so origin + direction * distance is a usable end point
// either way. Only the hit member tells a real contact from the end of the range.
struct CastResult {
    float distance = 0.0f;
    grid::CastHit hit = {};
};

// Without actor shapes in the tick the cast runs against one shared empty set, so it still finds
// world solids. The context's ignored actors and the vehicle's own index are passed along so that
// a shot can skip them.
CastResult cast(const TickContext& ctx, const grid::SolidSet& set, Vec3 origin, Vec3 direction, float range) {
    static const grid::ActorSolids none;
    const grid::ActorSolids& actors = ctx.actor_shapes ? *ctx.actor_shapes : none;
    const grid::CastHit hit = physics::cast_solids_then_objects(origin, direction, range, set, actors, {},
                                                                ctx.ignored_actors, ctx.own_index);
    return CastResult{hit.hit ? hit.distance : range, hit};
}

}  // namespace

// Read from the right: the pose at the explosion, its pivot moved to the origin, the turn since
// then, then the move to the current place. While position equals pivot and there is no turn, this
// gives back base exactly. step_wreck changes position and rotation only, so base and pivot must
// stay as blow_up set them.
Mat4 WreckPart::matrix(float fraction) const {
    const Vec3 p = glm::mix(prev_position, position, fraction);
    const Quat q = glm::slerp(prev_rotation, rotation, fraction);
    return glm::translate(Mat4(1.0f), p) * glm::mat4_cast(q) * glm::translate(Mat4(1.0f), -pivot) * base;
}

// Worked out afresh on each call, so there is no flag to keep in step with the durability. With a
// max of 100 and fire_below 0.3 the fire starts under 30, not at 30. The test of max comes first
// because it guards the division.
bool VehicleMovement::burning() const {
    const VehicleDurability& d = durability_;
    return d.max > 0.0f && !d.wreck && d.fire_below > d.left / d.max;
}

// Returns what was really removed: 8 against a remaining 5 takes and returns 5. The negated
// comparison turns away NaN as well as zero and negative amounts. Reaching zero does nothing here;
// step_guns_and_wreck looks for it and blows the vehicle up.
float VehicleMovement::take_damage(float amount) {
    VehicleDurability& d = durability_;
    if (d.max <= 0.0f || d.wreck || d.no_damage || !(amount > 0.0f)) return 0.0f;
    const float taken = std::clamp(amount, 0.0f, d.left);
    d.left -= taken;
    return taken;
}

// Being run over does not hurt a vehicle. A bullet records its event before the damage is worked
// out, so the hit is still seen and heard when take_damage returns 0, as it does for a wreck.
float VehicleMovement::damage(const Damage& hit) {
    if (hit.kind.text() == "crush") return 0.0f;
    if (hit.kind.text() == "bullet") {
        durability_.events.push_back(
            TickEvent{.name = word("shot_hit"), .point = hit.point, .direction = hit.direction, .amount = 1.0f});
    }
    return take_damage(hit.amount);
}

// Appends to the caller's list and empties the three sources, so each hit is handed over once. The
// order is bullets, then blast, then run-over hits.
void VehicleMovement::take_hits(std::vector<ModuleHit>& hits) {
    for (std::vector<ModuleHit>* list : {&gun_.hits, &durability_.blast_hits, &run_over_.hits}) {
        hits.insert(hits.end(), list->begin(), list->end());
        list->clear();
    }
}

std::optional<Blast> VehicleMovement::take_blast() {
    if (durability_.crew_damage <= 0.0f) return std::nullopt;
    return Blast{.kind = word("blast"),
                 .strength = durability_.crew_damage,
                 .point = place(vehicle::body_matrix(body_), Vec3(0.0f, 0.5f, 0.0f)),
                 .direction = Vec3(0.0f, 1.0f, 0.0f)};
}

// A fire keeps the vehicle awake because burn damage is applied tick by tick. A wreck must also
// have burned out and have no part in the air, or its parts would stop halfway through their
// flight.
bool VehicleMovement::at_rest() const {
    if (rest_time_ <= 1.0f || burning()) return false;
    if (!durability_.wreck) return true;
    const Wreck& w = *durability_.wreck;
    return w.time >= durability_.wreck_burn &&
           std::none_of(w.parts.begin(), w.parts.end(), [](const WreckPart& p) { return p.flying; });
}

// The cooldowns run down before the early returns, so they also expire while the vehicle is slow
// or standing. An actor who was hit can be hit again only after its second has passed.
void VehicleMovement::run_over(const TickContext& ctx, float dt) {
    auto& cooldowns = run_over_.cooldowns;
    for (auto& entry : cooldowns) entry.second -= dt;
    std::erase_if(cooldowns, [](const auto& entry) { return entry.second <= 0.0f; });
    const Vec3 v = ground_velocity();
    const float s = glm::length(v);
    // The damage grows with the speed above the threshold: at speed 8 with a threshold of 5 and a
    // damage of 10 it is 30. For a threshold of zero or more this test also makes s positive,
    // which the division v / s below relies on.
    if (!ctx.actor_shapes || !(s > run_over_.speed) || run_over_.damage <= 0.0f) return;
    std::vector<Solid> shapes;
    body_shape(shapes);
    if (shapes.empty()) return;
    const Solid& body = shapes.front();
    const Sphere bounds = body.bounding_sphere();
    // The bounding sphere gives a cheap list of candidates, and sphere_contact then tests each
    // against the real body shape. The same 0.45 radius serves both steps, so the first does not
    // drop an actor whom the second would accept.
    for (const physics::NearObject& o :
         physics::objects_near(*ctx.actor_shapes, ctx.own_index, bounds.centre, bounds.radius + 0.45f)) {
        if (std::any_of(cooldowns.begin(), cooldowns.end(), [&](const auto& e) { return e.first == o.actor; }))
            continue;
        if (!body.sphere_contact(o.centre, 0.45f).hit) continue;
        cooldowns.emplace_back(o.actor, 1.0f);
        run_over_.hits.push_back(ModuleHit{.target = o.actor,
                                           .damage = Damage{.kind = word("crush"),
                                                            .amount = (s - run_over_.speed) * run_over_.damage,
                                                            .point = o.centre,
                                                            .direction = v / s}});
    }
}

void VehicleMovement::aim_and_fire(const TickContext& ctx, const grid::SolidSet& set, float dt) {
    VehicleGun& g = gun_;
    // 1. who aims
    const std::optional<Controls>* aim = nullptr;
    if (gunner_seat_ && *gunner_seat_ < ctx.rider_controls.size()) aim = &ctx.rider_controls[*gunner_seat_];
    const bool manned = aim && aim->has_value();
    // The old angles are kept before the turn because pose() blends from them to the new ones when
    // it draws between two ticks.
    g.prev_turret_yaw = g.turret_yaw;
    g.prev_gun_pitch = g.gun_pitch;
    g.manned = manned;
    const bool fire = manned && (*aim)->fire != 0;

    // 2. where to
    float target_yaw = 0.0f;
    float target_pitch = 0.0f;
    const Mat4 m = vehicle::body_matrix(body_);
    if (manned) {
        const Controls& c = **aim;
        Vec3 direction = c.aim_direction;
        g.aim_kind = c.aim_point ? 1 : 0;
        g.aim_target = c.aim_point;
        if (c.aim_point) {
            const std::vector<Mat4> model = rig_model_now();
            Vec3 pivot = body_.position;
            const std::optional<std::uint32_t> joint = rig_->gun ? rig_->gun : rig_->turret;
            if (joint && *joint < model.size()) pivot = place(m * model[*joint], Vec3(0.0f));
            direction = *c.aim_point - pivot;
        }
        if (glm::dot(direction, direction) > 1e-6f) {
            // The zero in w makes the inverse rotate the direction without moving it. The yaw is
            // then measured from the body's +Z towards +X, which matches how rig_model turns the
            // turret.
            const Vec3 local = glm::normalize(Vec3(glm::inverse(m) * glm::vec4(direction, 0.0f)));
            target_yaw = std::atan2(local.x, local.z);
            target_pitch = std::atan2(local.y, std::hypot(local.x, local.z));
        }
    }
    // 3. turn
    target_pitch = std::clamp(target_pitch, g.gun_min, g.gun_max);
    // Wrapping the difference sends the turret the shorter way round: from 3.0 to -3.0 rad the
    // step heads for +0.28 instead of -6.0. The clamp then limits it to what the turret can turn
    // in this tick.
    const float yaw_step = std::clamp(vehicle::wrap(target_yaw - g.turret_yaw), -g.turret_speed * dt, g.turret_speed * dt);
    g.turret_yaw = vehicle::wrap(g.turret_yaw + yaw_step);
    g.gun_pitch += std::clamp(target_pitch - g.gun_pitch, -g.gun_speed * dt, g.gun_speed * dt);

    // 4. the aim and spray points
    const bool has_muzzles = !rig_->muzzles.empty();
    std::vector<Mat4> model;
    if (manned && has_muzzles) {
        // Built after the turn, so the muzzles stand where the new angles put them. The firing
        // loop reuses these matrices; it is reached only when manned with muzzles, which is when
        // they are filled.
        model = rig_model_now();
        Vec3 origin(0.0f);
        for (const std::uint32_t j : rig_->muzzles) origin += place(m * model[j], Vec3(0.0f));
        origin /= static_cast<float>(rig_->muzzles.size());
        const Vec3 forward = Vec3((m * model[rig_->muzzles.front()]) * glm::vec4(0.0f, 0.0f, 1.0f, 0.0f));
        const Vec3 direction = snap_aim_to_lock(forward, origin, g);
        const float d = cast(ctx, set, origin, direction, g.gun_range).distance;
        g.aim_point = origin + direction * d;
        // Marks the edge of the cone at the aimed distance: at 100 units with 0.02 rad of spread
        // and bloom it lies about 2 units to the right.
        g.spray_point = *g.aim_point + right_of(direction) * d * std::tan(g.gun_spread + g.bloom);
    } else {
        g.aim_point.reset();
        g.spray_point.reset();
    }

    // 5. cooling and bloom
    g.cooldown -= dt;
    if (!fire) {
        // An idle gun does not save up shots, because the cooldown stops at zero. While firing,
        // the negative remainder is kept so that the rate holds over uneven ticks.
        g.cooldown = std::max(g.cooldown, 0.0f);
        g.bloom = std::max(g.bloom - g.gun_bloom_recover * dt, 0.0f);
        return;
    }
    if (!has_muzzles) return;
    // 6. as many shots as the rate owes
    while (g.cooldown <= 0.0f) {
        g.cooldown += 1.0f / g.fire_rate;
        const std::uint32_t muzzle = rig_->muzzles[g.muzzle_counter % rig_->muzzles.size()];
        g.muzzle_counter += 1;
        const Mat4 at = m * model[muzzle];
        const Vec3 origin = place(at, Vec3(0.0f));
        const Vec3 direction = snap_aim_to_lock(Vec3(at * glm::vec4(0.0f, 0.0f, 1.0f, 0.0f)), origin, g);
        const float h0 = math::hash3(g.seed, g.shot_counter, 0);
        const float h1 = math::hash3(g.seed, g.shot_counter, 1);
        // The square root spreads the shots evenly over the disc; without it they would crowd the
        // middle. A hash of 0.25 lands at half the cone's angle. Hashing the seed with the shot
        // counter makes the pattern repeatable.
        const float cone = (g.gun_spread + g.bloom) * std::sqrt(h0);
        const float phi = 6.2831853f * h1;
        g.shot_counter += 1;
        // Raised after the cone was worked out, so a shot widens the ones that follow it and not
        // itself.
        g.bloom = std::min(g.bloom + g.gun_bloom, g.gun_max_bloom);
        const Vec3 right = right_of(direction);
        const Vec3 up = glm::cross(right, direction);
        const Vec3 spread =
            unit_or(direction + (right * std::cos(phi) + up * std::sin(phi)) * std::tan(cone), direction);
        const CastResult hit = cast(ctx, set, origin, spread, g.gun_range);
        VehicleShot shot{.origin = origin, .direction = spread};
        // A hit on an actor becomes damage to deliver and leaves the shot unmarked. Only a hit on
        // something else fills the point and normal, which take_events passes on for the impact
        // sound and effect.
        if (hit.hit.hit && hit.hit.is_actor) {
            g.hits.push_back(ModuleHit{.target = hit.hit.actor,
                                       .damage = Damage{.kind = word("bullet"),
                                                        .amount = g.gun_damage,
                                                        .point = origin + spread * hit.distance,
                                                        .direction = spread}});
        } else if (hit.hit.hit) {
            shot.hit = true;
            shot.point = origin + spread * hit.distance;
            shot.normal = hit.hit.normal;
        }
        g.shots.push_back(shot);
    }
}

void VehicleMovement::blow_up(const TickContext& ctx) {
    VehicleDurability& d = durability_;
    const Mat4 m = vehicle::body_matrix(body_);
    const Vec3 centre = place(m, Vec3(0.0f, 0.5f, 0.0f));
    const Vec3 v = ground_velocity();
    // Seeding from the bits of the position makes the same explosion scatter its parts the same
    // way each time it is computed. A seed of zero is replaced by 1.
    const std::uint32_t seed =
        std::rotl(std::bit_cast<std::uint32_t>(centre.z), 16) ^ std::bit_cast<std::uint32_t>(centre.x);
    Rng rng{seed != 0 ? seed : 1u};
    Wreck wreck{.turret_yaw = gun_.turret_yaw, .gun_pitch = gun_.gun_pitch, .body = m};
    const std::uint32_t wheels = body_.handling.twin_axle > 0.0f ? 6 : 4;
    for (std::uint32_t i = 0; i < wheels; ++i) {
        WreckPart p{.kind = 0, .wheel = i};
        p.base = m * vehicle::wheel_matrix(body_, i, true);
        p.pivot = p.position = p.prev_position = Vec3(p.base[3]);
        const Vec3 dir = unit_or(p.pivot - centre, Vec3(0.0f));
        // The draws go into named values because C++ does not fix the order in which operands are
        // evaluated. Drawing inside the expression could give different scatters on different
        // compilers.
        const float r1 = rng.next_signed();
        const float r2 = rng.next_signed();
        p.velocity = v + dir * (4.0f + 3.0f * r1) + Vec3(0.0f, 6.0f + 2.5f * r2, 0.0f);
        p.spin = rng.random_vec3(12.0f);
        // The radius must be read before the loop further down shrinks the body's tires to 0.08,
        // or the flying wheels would sink into the ground. Wheels 4 and 5 have no entry of their
        // own and use that of wheel 3.
        p.radius = body_.wheels[std::min(i, 3u)].tire.radius;
        p.flying = true;
        wreck.parts.push_back(p);
    }
    if (rig_ && rig_->turret) {
        const std::vector<Mat4> model = rig_model_now();
        WreckPart p{.kind = 1};
        p.base = m * model[*rig_->turret];
        p.pivot = p.position = p.prev_position = Vec3(p.base[3]);
        const float r1 = rng.next_signed();
        const float r2 = rng.next_signed();
        const float r3 = rng.next_signed();
        p.velocity = v + Vec3(3.0f * r1, 9.0f + 2.0f * r2, 3.0f * r3);
        p.spin = rng.random_vec3(6.0f);
        p.radius = 0.4f;
        p.flying = true;
        wreck.parts.push_back(p);
    }
    body_.vertical_speed += 4.5f;
    body_.pitch_rate += 1.5f * rng.next_signed();
    body_.roll_rate += 2.0f * rng.next_signed();
    for (VehicleWheel& w : body_.wheels) w.tire.radius = 0.08f;
    if (ctx.actor_shapes) {
        for (const physics::NearObject& o : physics::objects_near(*ctx.actor_shapes, ctx.own_index, centre, d.blast_radius)) {
            const float dist = glm::length(o.centre - centre);
            // With a radius of 6 an actor 3 away takes two thirds of the damage and one 6 away a
            // third. The floor of 0.2 holds for an actor whose centre lies further out, and the
            // 0.1 keeps a zero radius from dividing by zero.
            const float falloff = std::clamp(1.0f - dist / std::max(1.5f * d.blast_radius, 0.1f), 0.2f, 1.0f);
            d.blast_hits.push_back(ModuleHit{.target = o.actor,
                                             .damage = Damage{.kind = word("blast"),
                                                              .amount = falloff * d.blast_damage,
                                                              .point = o.centre,
                                                              .direction = unit_or(o.centre - centre, Vec3(0.0f, 1.0f, 0.0f))}});
        }
    }
    d.wreck = std::move(wreck);
    d.events.push_back(TickEvent{.name = word("blown_up"), .point = centre, .direction = Vec3(0.0f, 1.0f, 0.0f)});
    // aim_and_fire no longer runs once there is a wreck, so the last aim has to be cleared here or
    // the HUD would go on showing it.
    gun_.manned = false;
    gun_.aim_point.reset();
    gun_.spray_point.reset();
}

void VehicleMovement::step_wreck(const grid::Ground& ground, float dt) {
    Wreck& w = *durability_.wreck;
    w.time += dt;
    for (WreckPart& p : w.parts) {
        // Copied for landed parts too. Otherwise matrix() would go on blending between the last
        // two poses of a part that has come to rest.
        p.prev_rotation = p.rotation;
        p.prev_position = p.position;
        if (!p.flying) continue;
        p.velocity.y -= 9.81f * dt;
        p.position += p.velocity * dt;
        const Vec3 turn = p.spin * dt;
        const float angle = glm::length(turn);
        if (angle > 0.0f) p.rotation = glm::normalize(glm::angleAxis(angle, turn / angle) * p.rotation);
        const float floor = world::ground_height(ground, p.position.x, p.position.z) + p.radius;
        if (p.position.y < floor) {
            p.position.y = floor;
            // A part that lands at 4 down leaves at 1.4 up, while its sideways speed and spin keep
            // 65 percent. Below a speed of 0.8 it stops for good, which at_rest waits for.
            if (p.velocity.y < 0.0f) p.velocity.y = -0.35f * p.velocity.y;
            p.velocity.x *= 0.65f;
            p.velocity.z *= 0.65f;
            p.spin *= 0.65f;
            if (glm::length(p.velocity) < 0.8f) {
                p.flying = false;
                p.velocity = p.spin = Vec3(0.0f);
            }
        }
    }
}

void VehicleMovement::step_guns_and_wreck(const TickContext& ctx, const grid::SolidSet& set, float dt) {
    run_over(ctx, dt);
    if (!durability_.wreck && rig_) aim_and_fire(ctx, set, dt);
    if (burning()) take_damage(durability_.burn_damage * dt);
    VehicleDurability& d = durability_;
    d.shake_timer -= dt;
    if (d.shake_timer <= 0.0f) d.shake_total = d.allowance = d.shake_timer = 0.0f;
    // Damage may have arrived between ticks or from the burning above, and both are caught here.
    // blow_up sets the wreck, so this cannot run twice for one explosion, and the new wreck takes
    // its first step in the same tick.
    if (d.max > 0.0f && d.left <= 0.0f && !d.wreck && !d.no_damage) blow_up(ctx);
    if (d.wreck && ctx.ground) step_wreck(*ctx.ground, dt);
}

// A hurting hit of the vehicle's own opens its damage screen for the player aboard; a bullet's number is
// read against the gun's damage, a blast's or a crush's against its own amount.
void VehicleMovement::on_happening(const Happening& happening, std::vector<ScreenPopup>& popups) {
    const auto* hit = std::get_if<Happening::Hit>(&happening.body);
    if (durability_.damage_screen.empty() || hit == nullptr) return;
    const ReceivedHit received{
        .amount = hit->amount, .point = hit->point, .harm = hit->taken, .serial = hit->serial, .killed = hit->downed};
    const bool bullet = hit->kind.text() == "bullet";
    popups.push_back(ScreenPopup::damage_number(durability_.damage_screen.text(), received,
                                                bullet ? gun_.gun_damage : hit->amount));
}

}  // namespace korvale::content
