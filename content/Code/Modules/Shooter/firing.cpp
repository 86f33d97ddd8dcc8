// The Shooter's tick: the gun, raising, the line of fire, reloading, local firing and judging a
// remote player's shots; the round, its spread and the barrel test.

#include "code/rewound_shot.h"
#include "code/values.h"
#include "content/Code/Modules/Health.h"
#include "content/Code/Modules/Shooter.h"
#include "grid/actor_solids.h"
#include "grid/solid_set.h"
#include "inventory/inventory.h"
#include "math/noise.h"
#include "math/unit.h"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace korvale::content {
namespace {

// Turns a character's controls and held item into fired rounds, one tick at a time. A tick settles
// which gun is held, where it sits and whether the line from it is clear, and then either fires
// rounds itself or checks shots a client reports. Both paths end in fire_round, which finds what a
// round strikes and grows the bloom. State carried between ticks lives in d_, while results
// collect in hits_, events_, shots_fired_, refusals_ and ammo_takes_. The order is binding: firing
// reads the raise, pull-in and muzzle worked out earlier in the same tick.
const Vec3 unit_x(1.0f, 0.0f, 0.0f);
const Vec3 unit_y(0.0f, 1.0f, 0.0f);
const Vec3 unit_z(0.0f, 0.0f, 1.0f);

// Channels of the agreed randomness: the stray's angle and the two recoil jitters.
constexpr std::uint32_t stray_angle_channel = 625341585u;
// Each channel is xored into the seed, so the draws made for one serial differ from one another.
constexpr std::uint32_t jitter_yaw_channel = 1250683170u;
constexpr std::uint32_t jitter_pitch_channel = 1876024755u;

constexpr float pull_in_time = 0.18f;  // seconds to lower or lift the gun fully
constexpr float client_reload_grace = 0.12f;

// The static lets a reference to an empty ground outlive the call, for ticks whose context has
// none.
const grid::Ground& no_ground() {
    static const grid::Ground ground{};
    return ground;
}

// The fallback is used when math::unit_vector yields no value, so callers get a usable direction
// even from degenerate input.
Vec3 normalize_or(Vec3 v, Vec3 fallback) {
    return math::unit_vector(v).value_or(fallback);
}

bool finite(Vec3 v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// The name is interned on the first call and the word reused afterwards.
net_state::Word shot_word() {
    static const net_state::Word word = net_state::NameInterner::intern("shot");
    return word;
}

net_state::Word bullet_word() {
    static const net_state::Word word = net_state::NameInterner::intern("bullet");
    return word;
}

// Walls between the body and the grip, then between the grip and the muzzle: the first segment that
// hits gives the point and the surface normal. `b` is the vector from the grip to the muzzle. The
// segments stay within the reach of the body, so only the solids there are asked.
std::optional<std::pair<Vec3, Vec3>> barrel_test(const grid::SolidSet& all, float x, float z, Vec3 a, Vec3 b) {
    // a is the muzzle, so a - b is the grip. The first point lies on the body's vertical axis at
    // grip height, which makes the first segment horizontal. Testing it catches a wall that the
    // grip itself has passed through, which a ray from the grip would miss.
    const Vec3 p0(x, a.y - b.y, z);
    const Vec3 p1 = a - b;
    const Vec3 p2 = a;
    const float reach = std::max(glm::length(Vec3(p1.x - x, 0.0f, p1.z - z)), glm::length(Vec3(p2.x - x, 0.0f, p2.z - z)));
    // A NaN or infinite position ends the test as no hit before the solids are queried.
    if (!std::isfinite(reach)) return std::nullopt;
    const grid::SolidSet set = all.near(p0, reach + 0.1f);
    for (const auto& [from, to] : {std::pair{p0, p1}, std::pair{p1, p2}}) {
        // The direction is the whole segment, not a unit vector, so a limit of 1 ends the ray at
        // the segment's far end and hit.distance is a fraction of its length.
        const RayHit hit = set.raycast(from, to - from, 1.0f);
        if (hit.hit) return std::pair{from + hit.distance * (to - from), hit.normal};
    }
    return std::nullopt;
}

// fire_round takes 64-bit ids, so the context's 32-bit indices are copied into a wider vector that
// must live as long as the span made from it.
std::vector<std::uint64_t> widened(std::span<const std::uint32_t> indices) {
    return std::vector<std::uint64_t>(indices.begin(), indices.end());
}

}  // namespace

// What the firing methods share within one tick. It holds a reference to the context, so it must
// not be kept after tick returns; character is null when the owner has no CharacterMovement.
struct Shooter::Step {
    const TickContext& ctx;
    grid::SolidSet solids;
    const CharacterMovement* character = nullptr;
};

// Without a character there is no gun transform, and so no muzzle, aiming or local firing.
std::optional<Mat4> Shooter::gun_transform(const CharacterMovement* character, float alpha) {
    if (character == nullptr) return std::nullopt;
    return character->wield(alpha);
}

void Shooter::tick(TickContext& ctx) {
    const float dt = ctx.dt;
    // 1. and 2.: the hit marker's clock and the recoil easing out
    d_.since_hit = std::min(d_.since_hit + dt, 60.0f);
    // The exponential makes the easing independent of tick length: exp(-35 dt) of the recoil
    // remains after dt, however it is divided. At dt = 1/60 about 44% of the pending recoil is
    // applied in this tick.
    const float ease = 1.0f - std::exp(-35.0f * dt);
    d_.recoil_applied = d_.recoil_pending * ease;
    d_.recoil_pending -= d_.recoil_applied;

    // 3. and 4.: the siblings and the gun
    const Health* health = ctx.sibling<Health>();
    const bool dead = health != nullptr && health->is_down();
    const FieldValues* firearm = nullptr;
    // A dead owner or a no-fighting context counts as holding no gun, so the tick ends in disarm.
    if (ctx.wielding && ctx.wielding->item_class != nullptr && !dead && !ctx.no_fighting)
        firearm = ctx.wielding->item_class->modules.find_module("Firearm");
    if (firearm == nullptr) {
        disarm(ctx, dead);
        return;
    }
    const Step s{.ctx = ctx,
                 .solids = grid::SolidSet::all(ctx.ground ? *ctx.ground : no_ground(),
                                               ctx.solids ? std::span<const Solid>(*ctx.solids) : std::span<const Solid>{},
                                               ctx.solids ? ctx.solid_grid : nullptr),
                 .character = ctx.sibling<CharacterMovement>()};

    // 5. and 6.: the GunSpec, the first fill, and what a reload may still take
    if (!d_.gun || d_.gun->class_name != ctx.wielding->item_class->name)
        take_gun(ctx, *ctx.wielding->item_class, *firearm);
    // The reference points into d_.gun, so it has to be bound after take_gun may have replaced the
    // spec.
    const GunSpec& gun = *d_.gun;
    if (tuning_.endless_ammo) {
        // A full magazine's worth is reported as carried, so a reload can fill the gun from any
        // count.
        d_.carried = gun.magazine;
    } else {
        // Takes still queued in ammo_takes_ are subtracted from the inventory count, so the same
        // rounds are not loaded twice. With 30 held and 12 queued, 18 are left to carry. The
        // comparison below keeps the unsigned subtraction from wrapping.
        std::uint64_t taking = 0;
        for (const ItemCount& take : ammo_takes_)
            if (take.item == gun.ammo.text()) taking += take.count;
        const std::uint64_t held = ctx.inventory ? inventory::count_named(ctx.inventory->slots, gun.ammo.text()) : 0;
        d_.carried = static_cast<std::uint32_t>(held > taking ? held - taking : 0);
    }

    // 7. to 9.: the seat, the gun's place, the stance
    d_.seat_arc = ctx.seat_arc;
    d_.gun_transform = gun_transform(s.character, 1.0f);
    d_.muzzle_point.reset();
    if (d_.gun_transform) d_.muzzle_point = Vec3(*d_.gun_transform * glm::vec4(gun.muzzle, 1.0f));
    d_.aiming = ctx.controls.aim != 0 && d_.gun_transform.has_value();
    if (s.character != nullptr) {
        const float stance = s.character->stance();
        // The drop runs in two straight pieces: 0 to 0.34 over stance 0 to 1, then on to 0.6 at
        // stance 1.6. A stance of 1.3 gives 0.34 + 0.3 * 0.26 / 0.6 = 0.47.
        d_.stance_drop = stance <= 1.0f ? 0.34f * stance : 0.34f + (stance - 1.0f) * (0.6f - 0.34f) / 0.6f;
        // Sliding earns no crouch factor in current_spread, although it still lowers the shoulder
        // through stance_drop.
        d_.crouch = s.character->sliding() ? 0.0f : std::min(stance, 1.0f);
    } else {
        d_.stance_drop = 0.0f;
        d_.crouch = 0.0f;
    }

    // 10. raising
    const float raise_step = tuning_.raise_time > 0.0f ? dt / tuning_.raise_time : 1.0f;
    d_.raise = std::clamp(d_.raise + (d_.aiming ? raise_step : -raise_step), 0.0f, 1.0f);

    // 11. and 12.
    place_line_of_fire(s);

    // 13. burst and bloom
    d_.since_shot += dt;
    // The burst ends after one and a half firing intervals, but not before 0.3 s. At 3 rounds a
    // second that is 0.5 s; at 10 a second the 0.3 s floor applies. Bloom starts to recover
    // sooner, after one interval.
    if (d_.since_shot > std::max(1.5f / gun.fire_rate, 0.3f)) d_.burst = 0;
    if (d_.since_shot > 1.0f / gun.fire_rate) d_.bloom_now = std::max(d_.bloom_now - gun.bloom_recover * dt, 0.0f);

    // 14. to 16.
    if (ctx.shots_to_judge == nullptr) start_reload(ctx.controls.pressed);
    count_down_reload(ctx);
    // The cooldown floors at 0 after the firing below, not here: a step longer than a round's
    // interval fires every round that falls due in it.
    d_.cooldown -= dt;

    // 17. the spray the crosshair spreads to
    d_.spray.reset();
    if (d_.gun_transform && ctx.controls.aim_point && d_.aiming) {
        const Vec3 p = *ctx.controls.aim_point;
        const Vec3 m(*d_.gun_transform * glm::vec4(gun.muzzle, 1.0f));
        const Vec3 to = p - m;
        // Looking straight up or down makes the cross product vanish, hence the fixed fallback
        // axis. The second point is offset by distance times tan(spread), so the pair spans the
        // spread angle as seen from the muzzle: 20 units away at 0.05 rad is about 1 unit.
        const Vec3 side = normalize_or(glm::cross(to, unit_y), unit_x);
        d_.spray = std::pair{p, p + side * glm::length(to) * std::tan(current_spread(ctx))};
    }

    // 18. a remote player's shots, or the Shooter's own
    if (ctx.shots_to_judge != nullptr) {
        judge_client_shots(s);
        start_reload(ctx.controls.pressed);
    } else {
        fire_locally(s);
    }
    // Without this floor, idle time would pile up as negative cooldown and be paid out at once:
    // two idle seconds at 10 rounds a second would release some twenty rounds on the next trigger
    // pull.
    d_.cooldown = std::max(d_.cooldown, 0.0f);
}

// Waiting client shots are still answered, one refusal apiece. The loaded counts are left alone,
// so a gun drawn again keeps its rounds, while resetting d_.gun makes tick call take_gun for it.
void Shooter::disarm(const TickContext& ctx, bool dead) {
    if (ctx.shots_to_judge != nullptr) {
        for (std::size_t i = 0; i < ctx.shots_to_judge->size(); ++i) refuse(dead ? "dead" : "weapon");
    }
    d_.gun.reset();
    d_.reloading = false;
    d_.raise = 0.0f;
    d_.pull_in = 0.0f;
    d_.aiming = false;
    d_.muzzle_point.reset();
    d_.recoil_pending = Vec2(0.0f);
    d_.origin_override.reset();
    d_.line_blocked = false;
    d_.spray.reset();
}

// Changing guns cancels a reload and clears the cooldown and raise. A gun not yet in d_.loaded is
// filled from the inventory and the same amount queued as a take: a magazine of 30 with 12 held
// loads 12 and leaves none carried. A gun seen before returns with the count it had.
void Shooter::take_gun(const TickContext& ctx, const ItemClass& item_class, const FieldValues& firearm) {
    d_.gun = GunSpec::from_fields(item_class.name, item_class.description, ClassFields(firearm));
    d_.reloading = false;
    d_.cooldown = 0.0f;
    d_.raise = 0.0f;
    const GunSpec& gun = *d_.gun;
    const bool seen = std::any_of(d_.loaded.begin(), d_.loaded.end(),
                                  [&](const LoadedGun& l) { return l.gun == gun.class_name; });
    if (seen) return;
    std::uint32_t n = gun.magazine;
    if (!tuning_.endless_ammo)
        n = std::min(n, ctx.inventory ? inventory::count_named(ctx.inventory->slots, gun.ammo.text()) : 0u);
    d_.set_rounds(gun.class_name, n);
    if (!tuning_.endless_ammo) ammo_takes_.push_back(ItemCount{.item = std::string(gun.ammo.text()), .count = n});
}

// Picks the point the line of fire starts from when it is not the muzzle, then checks the way from
// there to the aim point. Needs gun_transform, muzzle_point, aiming and stance_drop from earlier
// in the tick.
void Shooter::place_line_of_fire(const Step& s) {
    const float dt = s.ctx.dt;
    std::optional<Vec3> blocked_origin;
    std::optional<Vec3> shoulder;
    if (s.character != nullptr) {
        const Vec3 body = s.character->data().position;
        if (d_.gun_transform && d_.muzzle_point) {
            // Column 3 of the transform is the grip's position and column 2 the gun's forward
            // axis. The origin is drawn back 0.02 along that axis so the next ray does not start
            // on the surface just hit.
            const Vec3 grip((*d_.gun_transform)[3]);
            if (const auto hit = barrel_test(s.solids, body.x, body.z, *d_.muzzle_point, *d_.muzzle_point - grip))
                blocked_origin = hit->first - 0.02f * normalize_or(Vec3((*d_.gun_transform)[2]), unit_z);
        }
        if (tuning_.pulls_in) shoulder = body + Vec3(0.0f, 1.4f - d_.stance_drop, 0.0f);
    }
    d_.origin_override.reset();
    // The shoulder wins over a blocked barrel when the tuning supplies one, and a gun that is not
    // aimed gets no override, so it is neither blocked nor pulled in.
    if (d_.aiming) d_.origin_override = shoulder ? shoulder : blocked_origin;

    d_.line_blocked = false;
    bool pull = false;
    if (s.ctx.controls.aim_point && d_.origin_override) {
        const Vec3 o = *d_.origin_override;
        const Vec3 p = *s.ctx.controls.aim_point;
        const RayHit hit = s.solids.raycast(o, p - o, 1.0f);
        if (hit.hit) {
            const Vec3 h = o + hit.distance * (p - o);
            const float d = glm::length(h - o);
            // rest is how far the aim point lies beyond the obstacle. More than 0.6 means
            // something stands in between; less means the player is in effect aiming at that
            // surface.
            const float rest = glm::length(p - o) - d;
            if (tuning_.pulls_in) {
                // Once the gun has begun to pull in, the limits widen by 0.3 so it does not
                // flicker at the threshold. A wall 1.9 away does not start a pull, but sustains
                // one until the distance reaches 2.1.
                const float slack = d_.pull_in > 0.0f ? 0.3f : 0.0f;
                if (rest > 0.6f) {
                    d_.line_blocked = true;
                    pull = d < 1.8f + slack;
                } else {
                    d_.line_blocked = pull = d < 0.7f + slack;
                }
            } else {
                d_.line_blocked = rest > 0.6f;
            }
            d_.blocked_point = h;
        }
    }
    // Pulling in and letting go share one rate, so a reversal continues from the present value.
    // Local firing waits until this is back at 0.
    d_.pull_in = std::clamp(d_.pull_in + (pull ? dt : -dt) / pull_in_time, 0.0f, 1.0f);
}

// An empty magazine reloads by itself, while a partly filled one needs the reload press. Nothing
// starts without carried ammo or while a reload is running.
void Shooter::start_reload(std::uint64_t pressed) {
    if (d_.reloading || d_.carried == 0 || !d_.gun) return;
    const bool asked = Controls::down(pressed, "reload");
    const std::uint32_t loaded = d_.rounds_of(d_.gun->class_name);
    if (!(loaded == 0 || (asked && loaded < d_.gun->magazine))) return;
    d_.reloading = true;
    d_.reload_left = d_.gun->reload_time;
    d_.auto_reload = !asked;
}

void Shooter::count_down_reload(const TickContext& ctx) {
    if (!d_.reloading) return;
    d_.reload_left -= ctx.dt;
    // Waiting client shots let the reload finish up to 0.12 s early, as the client may already
    // have completed its own. With 0.1 s left the magazine fills now, before judge_client_shots
    // checks for ammo.
    const float grace = ctx.shots_to_judge && !ctx.shots_to_judge->empty() ? client_reload_grace : 0.0f;
    if (d_.reload_left > grace) return;
    d_.reloading = false;
    const GunSpec& gun = *d_.gun;
    const std::uint32_t loaded = d_.rounds_of(gun.class_name);
    const std::uint32_t room = gun.magazine > loaded ? gun.magazine - loaded : 0;
    // Limited by both room and carried ammo: a magazine of 30 with 12 loaded and 10 carried gains
    // 10, ends at 22 and queues a take of 10.
    const std::uint32_t add = std::min(room, d_.carried);
    d_.set_rounds(gun.class_name, loaded + add);
    if (!tuning_.endless_ammo) ammo_takes_.push_back(ItemCount{.item = std::string(gun.ammo.text()), .count = add});
}

// Gives the spread as an angle in radians for the next round. It reads burst and bloom as the
// previous round left them, so it must be called before fire_round changes them.
float Shooter::current_spread(const TickContext& ctx) const {
    if (!d_.gun) return 0.0f;
    const GunSpec& gun = *d_.gun;
    bool moving = false;
    bool running = false;
    // In a seat the vehicle's speed decides what counts as moving or running, and the movement
    // controls are ignored.
    if (ctx.seat_arc) {
        moving = ctx.seat_arc->vehicle_speed > 1.0f;
        running = ctx.seat_arc->vehicle_speed > 8.0f;
    } else {
        moving = std::fabs(ctx.controls.throttle) > 0.1f || std::fabs(ctx.controls.steer) > 0.1f;
        running = ctx.controls.run > 0.5f;
    }
    float base = gun.spread;
    float extra = 0.0f;
    // The first-shot value needs a settled gun: no burst, practically no bloom, no movement and a
    // full raise. The small tolerance absorbs float residue in the bloom.
    if (d_.burst == 0 && d_.bloom_now <= 1e-4f && !moving) {
        base = d_.raise >= 1.0f ? gun.first_shot : gun.spread;
    } else if (moving) {
        extra = gun.moving_spread * (running ? 2.0f : 1.0f);
    }
    // Crouch blends the factor from 1 to crouch_spread. With crouch_spread 0.6, a half crouch
    // gives 0.8 and a full one 0.6.
    float spread = (d_.bloom_now + base + extra) * ((gun.crouch_spread - 1.0f) * d_.crouch + 1.0f);
    if (ctx.controls.soft_lock != 0) spread *= gun.lock_spread;
    return spread;
}

void Shooter::fire_locally(const Step& s) {
    const Controls& controls = s.ctx.controls;
    bool within_arc = true;
    if (s.ctx.seat_arc && controls.aim_point && d_.muzzle_point) {
        Vec3 h = *controls.aim_point - *d_.muzzle_point;
        // The seat's arc is tested on the horizontal plane. An aim point almost straight above or
        // below the muzzle has no heading there and passes the test.
        h.y = 0.0f;
        if (glm::dot(h, h) >= 1e-8f) {
            const Vec3 forward = normalize_or(s.ctx.seat_arc->direction, unit_z);
            // Rounding can push the dot product just past 1, where acos would return NaN and fail
            // the arc test.
            const float cos_angle = std::clamp(glm::dot(glm::normalize(h), forward), -1.0f, 1.0f);
            within_arc = std::acos(cos_angle) <= s.ctx.seat_arc->half_angle;
        }
    }
    if (!(controls.fire != 0 && d_.raise >= 1.0f && d_.pull_in <= 0.0f && d_.gun_transform && !d_.reloading &&
          within_arc))
        return;
    const GunSpec& gun = *d_.gun;
    const std::vector<std::uint64_t> marked = widened(s.ctx.excluded_targets);
    // Several rounds can fall due in one long tick. At 20 rounds a second, a cooldown of -0.08
    // goes to -0.03 and then 0.02, so two rounds are fired and the remainder carries into the next
    // tick.
    while (d_.cooldown <= 0.0f && d_.rounds_of(gun.class_name) > 0) {
        d_.cooldown += 1.0f / gun.fire_rate;
        d_.set_rounds(gun.class_name, d_.rounds_of(gun.class_name) - 1);
        const float spread = current_spread(s.ctx);
        const float n = static_cast<float>(d_.burst);
        // Long bursts climb less and sway more. Between rounds 5 and 14 the upward kick falls to
        // 45% of recoil_up, and from 7 to 14 a sine sway in the round count fades in sideways.
        const float up = gun.recoil_up * (1.0f - 0.55f * math::smoothstep(5.0f, 14.0f, n));
        const float side = gun.recoil_right + math::smoothstep(7.0f, 14.0f, n) * std::sin(0.55f * n) * 0.6f * gun.recoil_up;

        const Vec3 m(*d_.gun_transform * glm::vec4(gun.muzzle, 1.0f));
        const Vec3 f = normalize_or(Vec3((*d_.gun_transform)[2]), unit_z);
        Vec3 d0 = f;
        if (controls.aim_point) {
            const Vec3 t = normalize_or(*controls.aim_point - m, f);
            // The round heads for the aim point from the muzzle unless that is 60 degrees or more
            // off the barrel, as with a very near point; then it follows the barrel.
            if (glm::dot(t, f) > 0.5f) d0 = t;
        }
        // The serial is read before fire_round advances it. It keys the hashes, so the same seed
        // and serial reproduce the same stray and jitter.
        const std::uint32_t i = d_.serial;
        // The square root spreads strays evenly over the disc instead of crowding its centre: a
        // hash of 0.25 lands at half the spread.
        const float r = spread * std::sqrt(math::hash2(d_.seed, i));
        const float theta = 2.0f * std::numbers::pi_v<float> * math::hash2(d_.seed ^ stray_angle_channel, i);
        const Vec3 u = normalize_or(glm::cross(d0, unit_y), unit_x);
        const Vec3 w = glm::cross(u, d0);
        const Vec3 direction = normalize_or(d0 + std::tan(r) * (u * std::cos(theta) + w * std::sin(theta)), d0);

        // Centred on zero, the hash scales the kick by 1 plus or minus recoil_jitter at most. With
        // a jitter of 0.2, a hash of 0.75 gives a factor of 1.1.
        const float j1 = math::hash2(d_.seed ^ jitter_yaw_channel, i) - 0.5f;
        const float j2 = math::hash2(d_.seed ^ jitter_pitch_channel, i) - 0.5f;
        d_.recoil_pending.x += side * (1.0f + 2.0f * j1 * gun.recoil_jitter);
        d_.recoil_pending.y += up * (1.0f + 2.0f * j2 * gun.recoil_jitter);

        shots_fired_.push_back(ShotRecord{.number = i, .origin = m, .direction = direction});
        fire_round(s, m, direction, s.ctx.actor_shapes, marked, s.ctx.ignored_actors);
    }
}

// The checks run in order and the first to fail names the refusal. An accepted shot costs a round
// and goes through fire_round with the shapes and exclusions it brought along, not the current
// ones.
void Shooter::judge_client_shots(const Step& s) {
    const double clock = s.ctx.shared_values ? s.ctx.shared_values->clock : 0.0;
    for (const RewoundShot& shot : *s.ctx.shots_to_judge) {
        const GunSpec* gun = d_.gun ? &*d_.gun : nullptr;
        // The moment the shot was fired on the shared clock, its age taken off the present time.
        const double t = clock - static_cast<double>(shot.age);
        if (gun == nullptr || shot.item != gun->class_name) {
            refuse("weapon");
        } else if (d_.rounds_of(gun->class_name) == 0 || d_.reloading) {
            refuse("ammo");
        } else if (d_.raise < 0.5f) {
            refuse("not_raised");
        } else if (d_.last_client_shot &&
                   static_cast<std::int32_t>(shot.number - d_.last_client_shot->serial) <= 0) {
            refuse("repeated");
        } else if (d_.next_shot_time - 2.5 / static_cast<double>(gun->fire_rate) > t) {
            refuse("fire_rate");
        } else if (!finite(shot.direction) || std::fabs(glm::length(shot.direction) - 1.0f) > 0.01f) {
            refuse("direction");
        } else if (!d_.muzzle_point || !finite(shot.origin) ||
                   !(glm::distance(shot.origin, *d_.muzzle_point) <= 10.0f * shot.age + 0.75f)) {
            refuse("origin");
        } else {
            d_.set_rounds(gun->class_name, d_.rounds_of(gun->class_name) - 1);
            d_.last_client_shot = AcceptedShot{.time = t, .serial = shot.number};
            const double base = std::isnan(t) ? d_.next_shot_time : std::max(d_.next_shot_time, t);
            d_.next_shot_time = base + 1.0 / static_cast<double>(gun->fire_rate);
            // fire_round adds one, which leaves the serial just past the accepted number.
            d_.serial = shot.number;
            const std::vector<std::uint64_t> marked(shot.excluded.begin(), shot.excluded.end());
            fire_round(s, shot.origin, shot.direction, shot.shapes, marked, shot.ignored);
        }
    }
}

void Shooter::fire_round(const Step& s, Vec3 origin, Vec3 direction, const grid::ActorSolids* actors,
                         std::span<const std::uint64_t> marked, std::span<const std::uint64_t> ignored) {
    if (!d_.gun) return;
    const GunSpec& gun = *d_.gun;
    // 1. to 3.: the barrel, the world's solids, then the actors short of what the solids stopped
    std::optional<std::pair<Vec3, Vec3>> barrel;
    if (s.character != nullptr) {
        const Vec3 body = s.character->data().position;
        // The grip is taken to lie one muzzle length behind the origin along the shot, so the test
        // follows the round's direction rather than the gun's pose.
        barrel = barrel_test(s.solids, body.x, body.z, origin, direction * glm::length(gun.muzzle));
    }
    const RayHit solid = s.solids.raycast(origin, direction, gun.range);
    grid::ActorHit actor;
    // The ray to the actors stops where the solids do, so an actor behind a wall is not hit.
    if (actors != nullptr)
        actor = actors->raycast(origin, direction, solid.hit ? solid.distance : gun.range, marked, ignored, s.ctx.own_index);

    // 4. and 5.: an actor hit, or the surface the round stops on
    std::optional<std::pair<Vec3, Vec3>> surface;
    // A blocked barrel overrides an actor hit and turns the round into a surface hit. A hit of
    // some other kind than actor yields neither damage nor a surface.
    if (actor.kind != grid::ActorHitKind::none && !barrel) {
        if (actor.kind == grid::ActorHitKind::actor) {
            // Damage falls linearly between the two falloff distances. With start 20, end 60 and
            // falloff_min 0.5, a hit at 40 has k = 0.5 and deals 75%.
            const float k =
                std::clamp((actor.distance - gun.falloff_start) / (gun.falloff_end - gun.falloff_start), 0.0f, 1.0f);
            hits_.push_back(ModuleHit{.target = actor.actor,
                                      .damage = Damage{.kind = bullet_word(),
                                                       .amount = gun.damage * (1.0f - k * (1.0f - gun.falloff_min)),
                                                       .point = origin + direction * actor.distance,
                                                       .direction = direction}});
            d_.since_hit = 0.0f;
        }
    } else if (barrel) {
        surface = barrel;
    } else if (solid.hit) {
        surface = std::pair{origin + direction * solid.distance, solid.normal};
    }

    // 6. to 9.
    d_.bloom_now = std::min(d_.bloom_now + gun.bloom, gun.max_bloom);
    d_.serial += 1;
    d_.burst += 1;
    d_.since_shot = 0.0f;
    // Counted on the serial after its increment: with tracer_every at 4, the rounds numbered 3 and
    // 7 are tracers. Zero turns tracers off and also guards the modulo.
    const bool tracer = tuning_.tracer_every > 0 && d_.serial % tuning_.tracer_every == 0;
    events_.push_back(TickEvent{.name = shot_word(),
                                .second_place = surface,
                                .point = origin,
                                .direction = direction,
                                .amount = tracer ? 1.0f : 0.0f});
}

// Queues the reason as an interned word, one entry for a refused shot.
void Shooter::refuse(std::string_view reason) {
    refusals_.push_back(net_state::NameInterner::intern(reason));
}

}  // namespace korvale::content
