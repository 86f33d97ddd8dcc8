// The character's tick, its movement by mode, collision with the world and with movers, place_at.

#include "content/Code/Modules/CharacterMovement.h"

#include "code/actor_contact.h"
#include "code/tick_context.h"
#include "content/Code/Modules/Health.h"
#include "grid/solid_set.h"
#include "input/controls.h"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace korvale::content {

namespace character {

// Blends a value over the stance range: 0 gives a, 1 gives b and 1.6 gives c, linear in between.
// With 0.9, 0.75 and 0.6, a stance of 0.5 gives 0.825 and 1.6 gives 0.6.
float by_stance(float s, float a, float b, float c) {
    return s <= 1.0f ? a + s * (b - a) : b + (s - 1.0f) * (c - b) / 0.6f;
}

// Brings an angle into [-pi, pi), so a difference of two yaws turns the short way round. fmod
// keeps the sign of its input, hence the lift for negative remainders. 3.5 becomes about -2.78.
float wrap_angle(float a) {
    constexpr float pi = std::numbers::pi_v<float>;
    float r = std::fmod(a + pi, 2.0f * pi);
    if (r < 0.0f) r += 2.0f * pi;
    return r - pi;
}

float smooth01(float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// The part of a separating push that the body of mass b takes when it meets one of mass a: 300
// against 100 gives 0.75. Infinite a is tested first, because inf / inf would give NaN; it also
// wins when both are infinite.
float mass_share(float a, float b) {
    if (std::isinf(a)) return 1.0f;
    if (std::isinf(b)) return 0.0f;
    return a / std::max(a + b, 1e-6f);
}

}  // namespace character

namespace {

using character::by_stance;
using character::wrap_angle;

constexpr float pi = std::numbers::pi_v<float>;

// Yaw 0 faces +Z and a growing yaw turns towards +X.
Vec3 forward_of(float yaw) {
    return Vec3(std::sin(yaw), 0.0f, std::cos(yaw));
}
// Forward x up, so at yaw 0 right is -X. Turning right therefore means a smaller yaw, which is why
// steering angles are subtracted from yaw further down.
Vec3 right_of(float yaw) {
    return Vec3(-std::cos(yaw), 0.0f, std::sin(yaw));
}
Vec3 flat(Vec3 v) {
    return Vec3(v.x, 0.0f, v.z);
}
float flat_length(Vec3 v) {
    return std::sqrt(v.x * v.x + v.z * v.z);
}
// v shortened to at most `limit` long.
Vec3 shortened(Vec3 v, float limit) {
    const float len = glm::length(v);
    return len > limit && len > 0.0f ? v * (limit / len) : v;
}

// The ground a context without one stands on: nothing at all.
const grid::Ground& no_ground() {
    // A static, so the returned reference outlives the call.
    static const grid::Ground ground{};
    return ground;
}

bool tag_is(std::string_view tag, std::string_view word) {
    return tag == word;
}

}  // namespace

// What the movement of one tick works with.
struct CharacterMovement::Step {
    // References into the running tick; a Step must not be kept beyond it.
    const TickContext& ctx;
    const Controls& controls;
    const grid::SolidSet& set;
    float dt;
    // The state tag as read before the movement; the graph is not advanced until the movement is
    // done.
    std::string_view tag;
    Vec3 look_f{0.0f, 0.0f, 1.0f};  // F: the horizontal look, or the facing
    Vec3 look_r{-1.0f, 0.0f, 0.0f};  // R
    float sx = 0.0f;
    float sy = 0.0f;
    bool has_input = false;
};

std::string_view CharacterMovement::state_tag() const {
    return d_.graph ? d_.graph->tag() : std::string_view{};
}

void CharacterMovement::spend_stamina(float amount) {
    // Written as negated comparisons so that NaN is refused too. A stamina tuning of zero or less
    // turns the whole cost off, and the character then can't become winded here.
    if (!(amount > 0.0f) || !(tuning_.stamina > 0.0f)) return;
    d_.stamina_left = std::max(d_.stamina_left - amount, 0.0f);
    // Each expense restarts the wait that tick requires before stamina recovers.
    d_.rest_time = 0.0f;
    if (d_.stamina_left <= 0.0f) d_.winded = true;
}

// Turns the body towards a facing, offset by the movement angle a (positive to the right), by at
// most turn_rate * dt.
void CharacterMovement::turn_towards(Vec3 facing, float a, float dt) {
    // Beyond 1.8 rad the character backs up, so the body lines up with the opposite of its
    // movement. Straight back (pi) becomes 0 and it keeps facing the look; back and right (2.36)
    // becomes -0.78, a turn to the left.
    if (std::fabs(a) > 1.8f) a -= std::copysign(pi, a);
    // A pure sidestep (1.57) turns the body by 1.05 rad at most, leaving the rest as side speed.
    a = std::clamp(a, -1.05f, 1.05f);
    const float target = std::atan2(facing.x, facing.z) - a;
    const float limit = tuning_.turn_rate * dt;
    d_.yaw += std::clamp(wrap_angle(target - d_.yaw), -limit, limit);
}

// Applies the horizontal part of a contact to the position, scaled by share, and takes the speed
// going into the surface out of both the body speeds and the velocity. Returns false when there is
// practically no horizontal part, as with a floor, so such contacts don't count as touching.
bool CharacterMovement::push_flat(const Contact& c, float share) {
    const Vec3 push(c.normal.x * c.depth, 0.0f, c.normal.z * c.depth);
    const float len2 = glm::dot(push, push);
    if (!(len2 > 1e-10f)) return false;
    const Vec3 n = push / std::sqrt(len2);
    d_.position += push * share;
    const Vec3 fwd = forward_of(d_.yaw);
    const Vec3 right = right_of(d_.yaw);
    Vec3 ground_v = fwd * d_.forward_speed + right * d_.side_speed;
    const float into = glm::dot(ground_v, n);
    // Speed leading away from the surface or along it is kept.
    if (into < 0.0f) ground_v -= n * into;
    d_.forward_speed = glm::dot(ground_v, fwd);
    if (!d_.sliding) d_.side_speed = glm::dot(ground_v, right);
    d_.velocity -= n * std::min(glm::dot(d_.velocity, n), 0.0f);
    return true;
}

bool CharacterMovement::push_sphere(const grid::SolidSet& set, Vec3 offset, float radius, float share) {
    bool touched = false;
    set.for_each([&](const Solid& solid) {
        // Tested at the current position, which earlier pushes in this loop may have moved.
        const Contact c = solid.sphere_contact(d_.position + offset, radius);
        if (c.hit && push_flat(c, share)) touched = true;
    });
    return touched;
}

// Separates the body from the solids with one sphere at a height set by the stance, plus a head
// sphere while it is more upright than crouched. The spheres run in turn, the second from where
// the first left the character.
bool CharacterMovement::push_out(const grid::SolidSet& set) {
    const grid::SolidSet candidates = set.near(d_.position, tuning_.radius + 2.0f);
    const float h = by_stance(d_.stance, 0.9f, 0.75f, 0.6f);
    bool touched = push_sphere(candidates, Vec3(0.0f, h, 0.0f), tuning_.radius, 1.0f);
    if (d_.stance < 0.5f) {
        // The call stands before the || so that it runs even when the lower sphere has already
        // touched.
        touched = push_sphere(candidates, Vec3(0.0f, 1.75f - tuning_.radius, 0.0f), tuning_.radius, 1.0f) || touched;
    }
    return touched;
}

// Stops climbing on ground steeper than max_slope. It acts only if the ground is higher than the
// position at the start of the tick, so descending stays possible.
void CharacterMovement::steep_check(const grid::SolidSet& set) {
    const grid::GroundHit below = set.ground_below(d_.position, 0.45f);
    if (!below.hit || !(below.height > d_.prev_position.y)) return;
    const std::optional<Vec3> down = set.steep_slope_dir(d_.position, 0.45f, tuning_.max_slope);
    if (!down) return;
    // The dot product is negative for an uphill move: 0.1 uphill gives -0.1 and puts the character
    // 0.1 back down. Movement across the slope stays.
    d_.position -= *down * std::min(glm::dot(d_.position - d_.prev_position, *down), 0.0f);
    d_.velocity -= *down * std::min(glm::dot(d_.velocity, *down), 0.0f);
}

// Tells whether standing up would hit something: first a ray from 0.5 to 1.75 above the feet, then
// a sphere at head height.
bool CharacterMovement::head_blocked(const grid::SolidSet& set) const {
    if (set.raycast(d_.position + Vec3(0.0f, 0.5f, 0.0f), Vec3(0.0f, 1.25f, 0.0f), 1.0f).hit) return true;
    const Vec3 centre = d_.position + Vec3(0.0f, 1.75f - tuning_.radius, 0.0f);
    bool blocked = false;
    set.near(d_.position, 1.75f).for_each([&](const Solid& solid) {
        // The smaller radius keeps a wall that the body merely leans against from counting as a
        // ceiling.
        if (!blocked && solid.sphere_contact(centre, 0.7f * tuning_.radius).hit) blocked = true;
    });
    return blocked;
}

// Shared end of the walking, aiming and sliding moves. The horizontal corrections come first,
// because the ground height has to be looked up where the character really ends. Returns false
// when the ground is lost, and the caller then starts a leap.
bool CharacterMovement::step_on_ground(Step& s) {
    if (s.ctx.ground) {
        d_.position = world::clamp_to_extent(s.ctx.ground->terrain.get(), s.ctx.ground->half_extent, d_.position, 2.0f);
    }
    push_out(s.set);
    steep_check(s.set);
    const grid::GroundHit g = s.set.ground_below(d_.position, 0.45f);
    // Ground up to 0.6 below still holds the character, so steps and downward slopes don't throw
    // it into the air.
    if (g.hit && g.height >= d_.position.y - 0.6f) {
        d_.position.y = g.height;
        return true;
    }
    return false;
}

// Walks, runs or backs up relative to the look. The pace is a scalar that eases towards a target
// speed; direction comes from the input, and the result is split into forward and side speed along
// the turned body.
void CharacterMovement::move_walking(Step& s) {
    const CharacterTuning& t = tuning_;
    const float len = std::sqrt(s.sx * s.sx + s.sy * s.sy);
    // 0 is straight ahead, positive is right, and beyond 1.8 rad counts as backwards.
    const float a = len > 0.01f ? std::atan2(s.sx, s.sy) : 0.0f;
    const float n = std::fabs(a);
    float speed_limit = 0.0f;
    if (n > 1.8f) {
        speed_limit = t.back_speed;
    } else {
        const float r = (!d_.crouching && s.has_input) ? std::clamp(s.controls.run, 0.0f, 1.0f) : 0.0f;
        if (r > 0.0f && !d_.winded) {
            // Running costs stamina only once the pace is clearly above a walk, so the first steps
            // of a run are free.
            if (d_.pace > 1.1f * t.walk_speed) spend_stamina(t.stamina_drain * r * s.dt);
            speed_limit = t.walk_speed + r * (t.run_speed - t.walk_speed);
        } else {
            // When winded, the run input reaches winded_speed at most but doesn't fall below a
            // walk. With walk 2, run 6 and winded 3, full run gives 3.
            speed_limit = t.walk_speed + r * std::max(std::min(t.run_speed, t.winded_speed) - t.walk_speed, 0.0f);
        }
        if (d_.crouching) speed_limit = std::min(speed_limit, t.crouch_speed);
    }
    const float target = len * speed_limit;
    // Setting off, or moving backwards, starts a new approach; a pace above the new target is
    // dropped at once instead of braked down.
    if (n > 1.8f || d_.pace < 0.1f) {
        d_.starting = true;
        d_.pace = std::min(d_.pace, target);
    }
    // Setting off and stopping use start_stop, while changes between gaits use acceleration.
    const float rate = (!s.has_input || (d_.starting && target > d_.pace)) ? t.start_stop : t.acceleration;
    d_.pace += std::clamp(target - d_.pace, -rate * s.dt, rate * s.dt);
    Vec3 v(0.0f);
    if (s.has_input) {
        d_.starting = d_.starting && target > d_.pace;
        // The sidestep factor fades in from 45 to 90 degrees. At 67.5 degrees m is 0.5, so a
        // side_speed of 0.8 scales the pace by 0.9.
        const float m = n > 1.8f ? 0.0f : std::clamp((n - pi / 4.0f) / (pi / 4.0f), 0.0f, 1.0f);
        const Vec3 dir = s.look_r * s.sx + s.look_f * s.sy;
        const float dl = glm::length(dir);
        if (dl > 0.0f) v = dir / dl * d_.pace * (1.0f + (t.side_speed - 1.0f) * m);
    } else {
        d_.starting = true;
        // Without input the character runs out along its present motion, cut to the shrinking
        // pace.
        v = shortened(forward_of(d_.yaw) * d_.forward_speed + right_of(d_.yaw) * d_.side_speed, d_.pace);
    }
    if (s.has_input) {
        turn_towards(s.look_f, a, s.dt);
    } else if (Controls::down(s.controls.held, "face") && !tag_is(s.tag, "sitting")) {
        turn_towards(s.look_f, 0.0f, s.dt);
    }
    // Split after the turn, so turning the body doesn't bend the path through the world.
    d_.forward_speed = glm::dot(v, forward_of(d_.yaw));
    d_.side_speed = glm::dot(v, right_of(d_.yaw));
    d_.position += (forward_of(d_.yaw) * d_.forward_speed + right_of(d_.yaw) * d_.side_speed) * s.dt;
    if (!step_on_ground(s)) {
        d_.mode = CharacterMode::leaping;
        d_.velocity = flat(forward_of(d_.yaw) * d_.forward_speed + right_of(d_.yaw) * d_.side_speed);
    }
}

// Walks with the gun raised: the body turns fully to the look, and input moves it along the body's
// own axes at a fixed speed without easing.
void CharacterMovement::move_aiming(Step& s) {
    d_.mode = CharacterMode::on_foot;
    if (flat_length(d_.look) > 0.001f) {
        const float limit = tuning_.aim_turn_rate * s.dt;
        d_.yaw += std::clamp(wrap_angle(std::atan2(d_.look.x, d_.look.z) - d_.yaw), -limit, limit);
    }
    const float speed = d_.crouching ? std::min(tuning_.aim_speed, tuning_.crouch_speed) : tuning_.aim_speed;
    float sx = s.controls.steer;
    float sy = s.controls.throttle;
    const float len = std::sqrt(sx * sx + sy * sy);
    // A diagonal of (1, 1) is cut to about 0.71 each, so it isn't faster than straight ahead.
    if (len > 1.0f) {
        sx /= len;
        sy /= len;
    }
    d_.forward_speed = sy * speed;
    d_.side_speed = sx * speed;
    d_.position += (forward_of(d_.yaw) * d_.forward_speed + right_of(d_.yaw) * d_.side_speed) * s.dt;
    if (!step_on_ground(s)) {
        d_.mode = CharacterMode::leaping;
        d_.velocity = flat(forward_of(d_.yaw) * d_.forward_speed + right_of(d_.yaw) * d_.side_speed);
    }
}

// Slides along the facing, driven by the slope and slowed by friction and back throttle. tick ends
// the slide when the forward speed is down to crouch_speed.
void CharacterMovement::move_sliding(Step& s) {
    const CharacterTuning& t = tuning_;
    const grid::GroundHit g = s.set.ground_below(d_.position, 0.45f);
    // Sine times cosine of the slope when facing straight down it, about 0.32 at 20 degrees;
    // negative when facing uphill. slide_slope scales only the downhill pull.
    const float downhill =
        g.hit ? (std::sin(d_.yaw) * g.normal.x + std::cos(d_.yaw) * g.normal.z) * g.normal.y : 0.0f;
    const float pull = downhill > 0.0f ? t.slide_slope * 9.81f * downhill : 9.81f * downhill;
    const float accel = pull - (std::min(std::max(-s.controls.throttle, 0.0f), 1.0f) * 9.0f + t.slide_friction);
    d_.forward_speed = std::clamp(d_.forward_speed + accel * s.dt, 0.0f, 16.0f);
    d_.yaw -= std::clamp(s.controls.steer, -1.0f, 1.0f) * t.slide_turn_rate * s.dt;
    d_.position += forward_of(d_.yaw) * d_.forward_speed * s.dt;
    if (!step_on_ground(s)) {
        d_.mode = CharacterMode::leaping;
        d_.velocity = forward_of(d_.yaw) * d_.forward_speed;
    }
}

// Movement in the air after a jump or off an edge: limited steering, gravity, collision, then a
// landing test.
void CharacterMovement::move_leaping(Step& s) {
    const CharacterTuning& t = tuning_;
    if (s.has_input) {
        const Vec3 dir = s.look_r * s.sx + s.look_f * s.sy;
        const float dl = glm::length(dir);
        const Vec3 d = dl > 0.0f ? dir / dl : Vec3(0.0f);
        const Vec3 horizontal = flat(d_.velocity);
        // Steering aims for the present horizontal speed, or walking speed if that is higher, so a
        // standing jump can still be guided. The change per tick is capped by air_steer.
        const float v = std::max(t.walk_speed, glm::length(horizontal));
        const Vec3 change = shortened(d * v - horizontal, t.air_steer * s.dt);
        d_.velocity += change;
        turn_towards(s.look_f, d_.aiming ? 0.0f : std::atan2(s.sx, s.sy), s.dt);
    } else if (d_.aiming) {
        turn_towards(s.look_f, 0.0f, s.dt);
    }
    d_.velocity.y -= t.jump_gravity * s.dt;
    if (s.dt * d_.velocity.y > 0.0f) {
        // Looks from chest height to the head at 1.75 plus this tick's rise. A hit ends the rise,
        // and the fall begins from there.
        const RayHit bump = s.set.raycast(d_.position + Vec3(0.0f, 1.0f, 0.0f),
                                          Vec3(0.0f, 0.75f + s.dt * d_.velocity.y, 0.0f), 1.0f);
        if (bump.hit) d_.velocity.y = 0.0f;
    }
    d_.position += d_.velocity * s.dt;
    if (s.ctx.ground) {
        d_.position = world::clamp_to_extent(s.ctx.ground->terrain.get(), s.ctx.ground->half_extent, d_.position, 2.0f);
    }
    push_out(s.set);
    steep_check(s.set);
    // Kept up to date in the air, so that a landing hands its speed on to walking through the
    // pace.
    d_.forward_speed = glm::dot(flat(d_.velocity), forward_of(d_.yaw));
    d_.side_speed = glm::dot(flat(d_.velocity), right_of(d_.yaw));
    // A rising character can't land, otherwise the ground it just left would catch it.
    if (d_.velocity.y > 0.0f) return;
    // The search widens with the distance fallen in the tick: at -10 and a dt of 0.05 it is 0.55
    // instead of 0.25.
    grid::GroundHit g = s.set.ground_below(d_.position, std::max(0.05f - s.dt * d_.velocity.y, 0.25f));
    if (!g.hit) g = s.set.ground_below(d_.position, 1.0f);
    // With nothing below, the fall goes on until it reaches -1000.
    const float ground = g.hit ? g.height : -1000.0f;
    if (ground < d_.position.y) return;
    d_.position.y = ground;
    // A soft landing goes back to walking. A harder one keeps its velocity and passes through
    // airborne, whose own ground test then leads to tumbling.
    if (-d_.velocity.y <= t.hard_landing) {
        d_.velocity = Vec3(0.0f);
        d_.mode = d_.dead ? CharacterMode::dead : CharacterMode::on_foot;
    } else {
        d_.mode = CharacterMode::airborne;
    }
}

// An uncontrolled fall or throw. The body swings towards its flight direction, and touching the
// ground leads to tumbling with the horizontal velocity kept.
void CharacterMovement::move_airborne(Step& s) {
    d_.velocity.y -= 9.81f * s.dt;
    d_.position += d_.velocity * s.dt;
    if (flat_length(d_.velocity) > 0.5f) {
        // An exponential approach, so the turn hardly depends on the tick length: about 63 percent
        // of the difference in 0.1 s.
        d_.yaw += (1.0f - std::exp(-10.0f * s.dt)) * wrap_angle(std::atan2(d_.velocity.x, d_.velocity.z) - d_.yaw);
    }
    push_out(s.set);
    const grid::GroundHit g = s.set.ground_below(d_.position, 1.0f);
    const float ground = g.hit ? g.height : -1000.0f;
    if (ground >= d_.position.y) {
        d_.position.y = ground;
        d_.velocity.y = 0.0f;
        d_.mode = d_.dead ? CharacterMode::dead : CharacterMode::tumbling;
    }
}

void CharacterMovement::move_tumbling(Step& s) {
    const float h = flat_length(d_.velocity);
    if (h > 0.0001f) {
        // Friction takes off a fixed amount and stops at zero, so it can't reverse the motion.
        // From 3 with friction 5 and a dt of 0.1, the speed becomes 2.5.
        const float k = std::max(h - tuning_.tumble_friction * s.dt, 0.0f) / h;
        d_.velocity = Vec3(d_.velocity.x * k, 0.0f, d_.velocity.z * k);
    } else {
        d_.velocity = Vec3(0.0f);
    }
    d_.position += d_.velocity * s.dt;
    push_out(s.set);
    steep_check(s.set);
    const grid::GroundHit g = s.set.ground_below(d_.position, 0.45f);
    if (g.hit && g.height >= d_.position.y - 0.6f) {
        d_.position.y = g.height;
    } else {
        d_.mode = CharacterMode::airborne;
    }
    const std::string_view tag = state_tag();
    // The animation decides when the character is up again. "airborne" counts as well because the
    // graph is updated after the movement and may lag a tick behind the mode. Without a graph the
    // tag is empty and tumbling ends in its first tick.
    if (tag != "tumbling" && tag != "airborne") {
        d_.mode = CharacterMode::on_foot;
        d_.velocity = Vec3(0.0f);
    }
}

// Runs one tick in a fixed order: state decisions first (life, arms, jump, crouch, stance,
// stamina), then one move function chosen by mode, then the animation fed with the results. The
// move functions may change the mode, which takes effect in the next tick.
void CharacterMovement::tick(TickContext& ctx) {
    const float dt = ctx.dt;
    // 1. life
    Health* health = ctx.sibling<Health>();
    // Without a Health sibling the character can't die.
    const bool health_down = health && health->is_down();
    // Health that has come back means a revival, which starts over at the spawn point.
    if (d_.dead && !health_down) {
        d_.dead = false;
        place_at(d_.spawn_position, d_.spawn_yaw);
    }
    d_.dead = health_down;
    static const Controls neutral{};
    // Default controls for the dead, so the steps below need no input checks of their own for
    // death.
    const Controls& controls = d_.dead ? neutral : ctx.controls;
    d_.look = controls.aim_direction;

    // 2. arms and aim
    const ModuleRuntime* shooter_module = ctx.find_sibling(shooter_type_id);
    const GunHands* gun = shooter_module ? dynamic_cast<const GunHands*>(shooter_module) : nullptr;
    const bool seated = ctx.seated || ctx.seat_arc.has_value();
    // The gun shows only when no activity occupies the arms; on a seat that is the case only while
    // riding.
    bool arms_free = false;
    if (seated) {
        arms_free = d_.riding;
    } else if (d_.mode == CharacterMode::on_foot || d_.mode == CharacterMode::airborne ||
               d_.mode == CharacterMode::leaping) {
        const std::string_view tag = state_tag();
        arms_free = tag != "prop" && tag != "hands" && tag != "sitting" && tag != "tumbling" && tag != "airborne";
    }
    const bool armed = !d_.dead && gun && gun->wields_gun() && arms_free;
    // Fades in or out over 0.25 s; gun_arms uses it as a blend weight.
    d_.armed = std::clamp(d_.armed + (armed ? 4.0f : -4.0f) * dt, 0.0f, 1.0f);
    if (armed) {
        // Pulling the gun in lowers the aim: a raise of 0.8 with 0.25 pulled in gives 0.6.
        d_.aim_raise = (1.0f - gun->pull_in()) * gun->raise();
        d_.aiming = gun->raise() > 0.0f;
        d_.aim_point = d_.aiming ? controls.aim_point : std::nullopt;
    } else {
        d_.aim_raise = 0.0f;
        d_.aiming = false;
        d_.aim_point.reset();
    }
    // 3. seated: the ride operation poses it
    if (seated) return;

    // 4. the solids near it
    const grid::Ground& ground = ctx.ground ? *ctx.ground : no_ground();
    const std::span<const Solid> solids = ctx.solids ? std::span<const Solid>(*ctx.solids) : std::span<const Solid>{};
    const grid::SolidSet all = grid::SolidSet::all(ground, solids, ctx.solids ? ctx.solid_grid : nullptr);
    // The one narrowed set used by all movement of this tick; push_out and head_blocked narrow it
    // further.
    const grid::SolidSet set = all.near(d_.position, 3.0f);
    // Taken before any movement, since steep_check measures this tick's move against it.
    d_.prev_position = d_.position;
    d_.prev_yaw = d_.yaw;

    // 5. dying on the ground
    if (d_.dead && (d_.mode == CharacterMode::on_foot || d_.mode == CharacterMode::tumbling)) {
        d_.mode = CharacterMode::dead;
        d_.forward_speed = 0.0f;
        d_.velocity = Vec3(0.0f);
    }
    // 6. jump buffer
    const bool pressed = controls.action > 0.5f;
    // A new press is remembered for 0.12 s, so pressing just before a landing still jumps. Holding
    // the button doesn't renew it.
    d_.jump_buffer = (pressed && !d_.jump_held) ? 0.12f : std::max(d_.jump_buffer - dt, 0.0f);
    d_.jump_held = pressed;
    // 7. steep ground
    const bool steep = set.steep_slope_dir(d_.position, 0.45f, tuning_.max_slope).has_value();
    const std::string_view tag = state_tag();

    // 8. jump
    bool jumped = false;
    // The ceiling is tested only when not fully upright. A crouch_override of 2 means that no
    // override is set.
    if (d_.mode == CharacterMode::on_foot && !d_.dead && tag != "sitting" && d_.crouch_override == 2 &&
        d_.jump_buffer > 0.0f && !steep && tuning_.jump_height > 0.0f && !(d_.stance > 0.0f && head_blocked(set))) {
        d_.jump_buffer = 0.0f;
        d_.sliding = false;
        d_.mode = CharacterMode::leaping;
        // The body speeds become world velocity. The upward part, sqrt(2gh), is what just reaches
        // jump_height: gravity 20 and height 1 give about 6.3.
        d_.velocity = forward_of(d_.yaw) * d_.forward_speed + right_of(d_.yaw) * d_.side_speed +
                      Vec3(0.0f, std::sqrt(2.0f * tuning_.jump_gravity * tuning_.jump_height), 0.0f);
        d_.crouching = d_.sliding = false;
        jumped = true;
    }
    // 9. crouch and slide
    if (!jumped) {
        if (d_.mode == CharacterMode::on_foot && !d_.dead && tag != "sitting") {
            if (Controls::down(controls.held, "crouch")) {
                const bool was_sliding = d_.sliding;
                bool sliding = was_sliding;
                // A slide needs a fresh press at enough speed. Holding crouch after a slide has
                // run out therefore leaves a crouch and doesn't start another slide.
                if (Controls::down(controls.pressed, "crouch") && !was_sliding &&
                    d_.forward_speed >= tuning_.slide_from) {
                    sliding = true;
                    d_.slide_started = true;
                    spend_stamina(tuning_.slide_cost);
                    d_.forward_speed = std::min(d_.forward_speed + tuning_.slide_push, 16.0f);
                    d_.side_speed = 0.0f;
                }
                d_.sliding = sliding && d_.forward_speed > tuning_.crouch_speed;
                d_.crouching = !d_.sliding;
            } else {
                d_.sliding = false;
                // Releasing the key under a low ceiling keeps the character down until there is
                // room.
                d_.crouching = d_.stance > 0.0f && head_blocked(set);
            }
        } else {
            d_.crouching = d_.sliding = false;
        }
    }
    // 10. remote copy
    if (d_.crouch_override != 2) {
        d_.crouching = d_.crouch_override != 0;
        d_.sliding = d_.slide_override == 1;
    }
    // 11. stance
    const float target = d_.sliding ? 1.6f : d_.crouching ? 1.0f : 0.0f;
    // Standing up from a slide goes twice as fast while above the crouch height. A full step
    // between 0 and 1 takes 0.16 s, so 1.6 to 0 takes about 0.21 s.
    const float k = (d_.stance > 1.0f && target < 1.0f) ? 2.0f : 1.0f;
    const float most = dt / 0.16f * k;
    d_.stance += std::clamp(target - d_.stance, -most, most);
    // 12. stamina
    d_.rest_time += dt;
    if (d_.rest_time > tuning_.stamina_delay) {
        d_.stamina_left = std::min(d_.stamina_left + tuning_.stamina_recover * dt, tuning_.stamina);
    }
    // Winded lasts until a quarter is back, so running doesn't flicker on and off near zero. With
    // 100 stamina it ends at 25.
    if (d_.winded && !(d_.stamina_left < tuning_.stamina / 4.0f)) d_.winded = false;

    // 13. movement by mode
    Step s{ctx, controls, set, dt, tag};
    const Vec3 look_flat = flat(d_.look);
    const float ll = glm::length(look_flat);
    // A look straight up or down has no horizontal direction, so the facing stands in.
    s.look_f = ll > 0.0f ? look_flat / ll : forward_of(d_.yaw);
    s.look_r = Vec3(-s.look_f.z, 0.0f, s.look_f.x);
    if (tag != "sitting" && !(controls.brake > 0.5f)) {
        s.sx = controls.steer;
        s.sy = controls.throttle;
        const float len = std::sqrt(s.sx * s.sx + s.sy * s.sy);
        if (len > 1.0f) {
            s.sx /= len;
            s.sy /= len;
        }
    }
    s.has_input = s.sx != 0.0f || s.sy != 0.0f;
    // Seated ticks have returned above, so seated mode here means the character has just left its
    // seat; it goes on walking.
    const bool on_foot = d_.mode == CharacterMode::on_foot || d_.mode == CharacterMode::seated;
    const bool plain_walking = on_foot && (d_.mode == CharacterMode::seated || (!d_.aiming && !d_.sliding));
    if (!plain_walking) {
        // Only walking keeps its own pace. Other modes copy it from the body speeds, so walking
        // resumes at the speed actually held.
        d_.pace = std::sqrt(d_.forward_speed * d_.forward_speed + d_.side_speed * d_.side_speed);
        d_.starting = true;
    }
    switch (d_.mode) {
        case CharacterMode::on_foot:
            if (d_.sliding) {
                move_sliding(s);
            } else if (d_.aiming) {
                move_aiming(s);
            } else {
                move_walking(s);
            }
            break;
        case CharacterMode::seated:
            d_.mode = CharacterMode::on_foot;
            move_walking(s);
            break;
        case CharacterMode::leaping: move_leaping(s); break;
        case CharacterMode::airborne: move_airborne(s); break;
        case CharacterMode::tumbling: move_tumbling(s); break;
        case CharacterMode::dead: {
            const grid::GroundHit g = set.ground_below(d_.position, 0.45f);
            if (g.hit) d_.position.y = g.height;
            break;
        }
    }
    // 14. animation
    set_graph_params(controls, dt);
    update_animation(dt);
    if (ctx.slow_tick_due) update_pose(ctx.slow_tick_time);
}

// Reacts to moving bodies one after another: pushes the character out, takes away speed towards
// them, and throws it into the air if a heavy one hits fast enough. Each entry starts from the
// position the previous one left.
void CharacterMovement::nearby_solids(const std::vector<ActorContact>& contacts) {
    const CharacterTuning& t = tuning_;
    for (const ActorContact& entry : contacts) {
        // Walking doesn't maintain velocity, so on foot it is built from the forward speed.
        const Vec3 own_velocity =
            d_.mode != CharacterMode::on_foot ? d_.velocity : forward_of(d_.yaw) * d_.forward_speed;
        const Vec3 centre = d_.position + Vec3(0.0f, by_stance(d_.stance, 0.9f, 0.75f, 0.6f), 0.0f);
        const Contact c = entry.solid.sphere_contact(centre, t.radius);
        Vec3 away = flat(d_.position - entry.solid.bounding_sphere().centre);
        const float al = glm::length(away);
        // With both centres on one vertical line there is no direction, so the character gives way
        // backwards.
        away = al > 0.0f ? away / al : Vec3(-std::sin(d_.yaw), 0.0f, -std::cos(d_.yaw));
        // A usable side contact has a mostly horizontal normal that leads away from the body's
        // centre. Others, such as standing on top or being deep inside, get a small fixed nudge
        // outwards below.
        const bool side = c.hit && flat_length(c.normal) > 0.5f && glm::dot(flat(c.normal), away) > 0.0f;
        const float share = character::mass_share(entry.mass, t.mass);
        if (!c.hit || side) {
            // pushing out of this one solid alone
            const float h = by_stance(d_.stance, 0.9f, 0.75f, 0.6f);
            const Contact again = entry.solid.sphere_contact(d_.position + Vec3(0.0f, h, 0.0f), t.radius);
            if (!again.hit || !push_flat(again, share)) continue;
        } else {
            d_.position += away * 0.02f;
            const Vec3 fwd = forward_of(d_.yaw);
            const Vec3 right = right_of(d_.yaw);
            Vec3 gv = fwd * d_.forward_speed + right * d_.side_speed;
            const float against = glm::dot(gv, away);
            if (against < 0.0f) gv -= away * against;
            d_.forward_speed = glm::dot(gv, fwd);
            d_.side_speed = glm::dot(gv, right);
            d_.velocity -= away * std::min(glm::dot(d_.velocity, away), 0.0f);
        }
        if (d_.mode == CharacterMode::on_foot || d_.mode == CharacterMode::leaping) {
            const float w = glm::length(entry.velocity - own_velocity);
            // The body must weigh at least three times as much and differ in speed by more than
            // knock_speed.
            if (entry.mass >= 3.0f * t.mass && w > t.knock_speed) {
                d_.mode = CharacterMode::airborne;
                // The upward throw grows with the impact: a difference of 10 gives 3, and from 20
                // on it stays at 5.
                d_.velocity = entry.velocity * share + own_velocity + Vec3(0.0f, std::min(0.2f * w + 1.0f, 5.0f), 0.0f);
                d_.forward_speed = 0.0f;
            }
        }
    }
}

// Puts the character down standing, rested and with no leftover motion, riding or blending. tick
// uses it for a revival.
void CharacterMovement::place_at(Vec3 point, float yaw) {
    // The previous position and yaw are set as well, so the jump doesn't read as movement.
    d_.position = d_.prev_position = point;
    d_.yaw = d_.prev_yaw = yaw;
    d_.forward_speed = d_.side_speed = 0.0f;
    d_.velocity = Vec3(0.0f);
    d_.crouching = d_.sliding = false;
    d_.stance = 0.0f;
    d_.stamina_left = tuning_.stamina;
    d_.winded = false;
    d_.mode = CharacterMode::on_foot;
    d_.riding = false;
    d_.rider_spheres.clear();
    d_.entry_pose.reset();
    d_.seat_blend_pose.reset();
    d_.seat_blend_left = 0.0f;
    // Cape tips are world positions and would otherwise spring across from the old place.
    reset_capes();
    // A new player on the same graph and seed, so animation starts from its beginning.
    if (d_.graph) d_.graph = AnimGraphPlayer(d_.graph->graph(), d_.graph_seed);
    // A zero step brings pose, skin and gun frames to the new place at once instead of at the next
    // slow tick.
    update_animation(0.0f);
    update_pose(0.0f);
}

}  // namespace korvale::content
