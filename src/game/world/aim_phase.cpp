// The aim phase: every live actor's no-fighting flag, then every player's aim. A player holding the
// aim with a gun that has soft-lock settings looks for targets in its cone, keeps, breaks, cycles,
// takes and switches a soft lock on one of them, steers its aim onto it with the lock's sway, and
// writes the aim point and the soft-lock flag into its actor's controls; without settings, or with
// the aim released, only the look input turns the aim.

#include "code/soft_lock_settings.h"
#include "game/world/aim_queries.h"
#include "game/world/step_local.h"
#include "grid/solid_grid.h"
#include "grid/solid_set.h"
#include "math/noise.h"
#include "physics/box_rays.h"
#include "physics/triangle_tree.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

namespace korvale {

namespace {

using aim::AimTarget;

constexpr float keep_range_share = 1.15f;  // a lock holds out to this many times the lock range
constexpr float fresh_aim_time = 0.3f;     // s: an aim younger than this still takes any target
constexpr float body_share = 0.8f;         // of the half extents: a lock taken inside keeps its offset
constexpr float cycle_min_score = 0.001f;  // rad past the current target
constexpr float cycle_max_yaw = 1.1f;      // rad off the aim
constexpr float look_rest_time = 0.35f;    // s for the look activity to fall from 1 to 0
constexpr float sway_walk_speed = 1.5f;    // m/s
constexpr float sway_run_span = 3.0f;      // m/s from walking to running sway
constexpr float sway_ease_rate = 4.0f;     // 1/s
constexpr float settle_angle = 0.035f;     // rad
constexpr float min_lock_distance = 0.5f;  // m
constexpr float min_move = 1e-6f;          // rad: smaller steering moves are not capped

bool by_index(ActorHandle a, ActorHandle b) {
    return a.index != b.index ? a.index < b.index : a.generation < b.generation;
}

// Whether the actor, or the vehicle it sits in, stands in a no-fighting area. Only the actors of
// players (`player_actors`, sorted `by_index`) and those the host gave a name are looked at.
bool in_no_fighting_area(const World& world, const Actor& actor,
                         const std::vector<ActorHandle>& player_actors) {
    const ActorHandle handle{actor.index, actor.generation};
    const bool looked_at =
        std::binary_search(player_actors.begin(), player_actors.end(), handle, by_index) ||
        (actor.object < world.objects.size() && world.names.count(world.objects[actor.object].net_id) != 0);
    if (!looked_at) return false;
    const Actor* place = &actor;
    if (actor.seat) {
        if (const Actor* vehicle = world.actors.get(actor.seat->vehicle)) place = vehicle;
    }
    const Mat4 fallback =
        place->object < world.objects.size() ? world.objects[place->object].placement : Mat4(1.0f);
    const Vec3 at = Actor::motion(place->modules, 1.0f, fallback).position;
    return world.no_fighting_at(at.x, at.z);
}

// The aim released: the lock and what it saw dropped, the look input turning the aim direction.
void release_aim(PlayerAim& aim, float dt) {
    aim.aiming = false;
    aim.soft_lock.reset();
    aim.seen_last_step.clear();
    aim.lockout_target.reset();
    aim.look_activity = 0.0f;
    const Vec2 look = std::exchange(aim.pending_look, Vec2(0.0f));
    aim.aim_turn += look;
    aim.direction = aim::turn(aim.direction, look.x, look.y);
    if (aim.broken_lock) aim.broken_lock->age += dt;
}

ActorHandle handle_of(const AimTarget& t) {
    return ActorHandle{t.index, t.generation};
}

// One aimer's targets: the step's aimable targets in their order, but the aimer itself and those it
// may not lock on (what `aim::targets_among` lists, without making the list).
class AimerTargets {
public:
    AimerTargets(const std::vector<AimTarget>& aimable, std::uint32_t aimer,
                 std::vector<std::uint32_t> excluded)
        : aimable_(aimable), aimer_(aimer), excluded_(std::move(excluded)) {}

    // The one with that handle; it lives as long as the aimable list (which is in list order, so by
    // actor index).
    const AimTarget* find(ActorHandle handle) const {
        const auto at =
            std::lower_bound(aimable_.begin(), aimable_.end(), handle.index,
                             [](const AimTarget& t, std::uint32_t index) { return t.index < index; });
        if (at == aimable_.end() || handle_of(*at) != handle || !holds(*at)) return nullptr;
        return &*at;
    }
    template <class F>
    void for_each(F&& f) const {
        for (const AimTarget& t : aimable_) {
            if (holds(t)) f(t);
        }
    }
    // Whether one of the aimable targets is among them.
    bool holds(const AimTarget& t) const {
        return t.index != aimer_ && std::find(excluded_.begin(), excluded_.end(), t.index) == excluded_.end();
    }

private:
    const std::vector<AimTarget>& aimable_;
    std::uint32_t aimer_;
    std::vector<std::uint32_t> excluded_;
};

// The unit way from the eye to the point; `fallback` when they meet.
Vec3 way_to(Vec3 eye, Vec3 point, Vec3 fallback) {
    const Vec3 d = point - eye;
    const float length = glm::length(d);
    return length > 0.0f && std::isfinite(length) ? d / length : fallback;
}

// `aim::in_cone` with the arc cosine taken only near the cone's edge: well inside or outside it the
// cosine of the angle answers, by far more than any rounding. (It is worked out with one quotient,
// not the unit way's three: within a few parts in 10^7 of the angle's own, well inside the band.)
bool within_cone(const AimTarget& t, Vec3 eye, Vec3 direction, float range, float cone, float cos_cone) {
    constexpr float edge_band = 1e-4f;  // of a cosine
    const Vec3 d = t.centre - eye;
    const float length = glm::length(d);
    if (!(length <= range)) return false;
    const float cosine = std::clamp(
        length > 1e-12f ? glm::dot(direction, d) / length : glm::dot(direction, direction), -1.0f, 1.0f);
    if (cosine >= cos_cone + edge_band) return true;
    if (cosine <= cos_cone - edge_band) return false;
    return aim::in_cone(t, eye, direction, range, cone);
}

SoftLock lock_on(const AimTarget& target, std::variant<SoftLockStart, SoftLockSwing, SoftLockHold> phase) {
    return SoftLock{.phase = phase, .target = handle_of(target)};
}

// The sway the weapon wants at this speed (m/s): still to walking over 0..1.5 m/s, walking to running
// over the next 3 m/s.
float sway_target(const SoftLockSettings& s, float speed) {
    if (speed < sway_walk_speed) return s.sway_still + speed * (s.sway_walk - s.sway_still) / sway_walk_speed;
    return s.sway_walk +
           std::min((speed - sway_walk_speed) / sway_run_span, 1.0f) * (s.sway_run - s.sway_walk);
}

// Spheres in columns of `cell` metres across (x, z), each column with one sphere around all of its
// own, so that a cone query passes over whole columns that lie clearly outside it. What a query
// answers is a superset of the spheres that reach into the cone: the caller tests each as before,
// so an answer is the same as over every sphere, only sooner.
class SphereCells {
public:
    void build(const std::vector<Sphere>& spheres) {
        cells_.clear();
        members_.clear();
        always_.clear();
        std::vector<std::pair<std::pair<std::int64_t, std::int64_t>, std::uint32_t>> keyed;
        keyed.reserve(spheres.size());
        for (std::uint32_t i = 0; i < spheres.size(); ++i) {
            const Sphere& s = spheres[i];
            // A sphere that is not all finite numbers is looked at by every query.
            if (!std::isfinite(s.centre.x) || !std::isfinite(s.centre.y) || !std::isfinite(s.centre.z) ||
                !std::isfinite(s.radius) || std::fabs(s.centre.x) > max_coordinate ||
                std::fabs(s.centre.z) > max_coordinate) {
                always_.push_back(i);
                continue;
            }
            keyed.push_back({{static_cast<std::int64_t>(std::floor(s.centre.x / cell)),
                              static_cast<std::int64_t>(std::floor(s.centre.z / cell))},
                             i});
        }
        std::sort(keyed.begin(), keyed.end());
        for (std::size_t at = 0; at < keyed.size();) {
            std::size_t end = at;
            Vec3 low(std::numeric_limits<float>::infinity());
            Vec3 high(-std::numeric_limits<float>::infinity());
            for (; end < keyed.size() && keyed[end].first == keyed[at].first; ++end) {
                const Sphere& s = spheres[keyed[end].second];
                const float r = std::max(s.radius, 0.0f);
                low = glm::min(low, s.centre - Vec3(r));
                high = glm::max(high, s.centre + Vec3(r));
                members_.push_back(keyed[end].second);
            }
            // Around the box of its members' spheres, a little wider for rounding.
            const Vec3 middle = 0.5f * (low + high);
            const float radius = 0.5f * glm::length(high - low) * (1.0f + 1e-4f) + 1e-3f;
            cells_.push_back(Cell{.bound = Sphere{middle, radius},
                                  .first = static_cast<std::uint32_t>(members_.size() - (end - at)),
                                  .count = static_cast<std::uint32_t>(end - at)});
            at = end;
        }
    }

    // Into `out`, the spheres that may lie within `range` of the eye and, given a cone (rad, below a
    // right angle; `direction` unit), within it: every member of a column whose sphere does not lie
    // clearly beyond either, and every sphere that is not finite.
    void in_cone(Vec3 eye, Vec3 direction, float range, std::optional<float> cone,
                 std::vector<std::uint32_t>& out) const {
        out.assign(always_.begin(), always_.end());
        const float wide = cone ? *cone + angle_slack : 0.0f;
        const float cos_wide = std::cos(wide);
        const float sin_wide = std::sin(wide);
        const bool narrow = cone && wide < 0.5f * std::numbers::pi_v<float>;
        for (const Cell& c : cells_) {
            const Vec3 v = c.bound.centre - eye;
            const float r = c.bound.radius;
            // Wholly behind the eye: every point more than a right angle off, so beyond a narrow cone.
            if (narrow && glm::dot(direction, v) < -(r + length_slack)) continue;
            const float dist = glm::length(v);
            // A column around the eye is always looked at.
            bool clear = false;
            if (dist > r + length_slack) {
                clear = dist - r > range + length_slack;
                if (!clear && cone) {
                    // Every point of the column's sphere lies more than `wide` off the direction when
                    // the angle to its centre exceeds wide + asin(r / dist): cos of that, times dist,
                    // is `edge`.
                    const float edge = cos_wide * std::sqrt(dist * dist - r * r) - sin_wide * r;
                    clear = glm::dot(direction, v) < edge - cosine_slack * dist;
                }
            }
            if (clear) continue;
            out.insert(out.end(), members_.begin() + c.first, members_.begin() + c.first + c.count);
        }
    }

private:
    struct Cell {
        Sphere bound = {};
        std::uint32_t first = 0;  // into `members_`
        std::uint32_t count = 0;
    };

    static constexpr float cell = 16.0f;             // m
    static constexpr float max_coordinate = 1.0e9f;  // m: a column number stays well within range
    static constexpr float angle_slack = 0.01f;      // rad beyond the caller's cone
    static constexpr float length_slack = 0.01f;     // m
    static constexpr float cosine_slack = 1e-3f;     // of a cosine
    std::vector<Cell> cells_ = {};
    std::vector<std::uint32_t> members_ = {};  // sphere indices, column by column
    std::vector<std::uint32_t> always_ = {};
};

// The aimable targets' centres, one array per axis, for the first look of every aimer's cone: a
// loop without a branch over whole blocks of them, which the compiler runs on several lanes at once.
class TargetCentres {
public:
    void fill(const std::vector<AimTarget>& aimable) {
        // Padded to whole blocks with centres at the origin; what is said of them is never read.
        const std::size_t padded = (aimable.size() + block - 1) / block * block;
        x_.assign(padded, 0.0f);
        y_.assign(padded, 0.0f);
        z_.assign(padded, 0.0f);
        off_cone_.assign(padded, 0);
        for (std::size_t i = 0; i < aimable.size(); ++i) {
            x_[i] = aimable[i].centre.x;
            y_[i] = aimable[i].centre.y;
            z_[i] = aimable[i].centre.z;
        }
    }

    // For each target, in the aimable order: whether its centre lies clearly outside the cone whose
    // cosine is `outside` (> 0) about `direction` (unit), behind the eye or further off than that:
    // for d the way to it, d . direction < 0, or (d . direction)^2 < outside^2 |d|^2, as glm's dot
    // takes them.
    const std::vector<std::int32_t>& off_cone(Vec3 eye, Vec3 direction, float outside) {
        const float outside_squared = outside * outside;
        const float* xs = x_.data();
        const float* ys = y_.data();
        const float* zs = z_.data();
        std::int32_t* off = off_cone_.data();
        for (std::size_t at = 0; at < off_cone_.size(); at += block) {
            for (std::size_t k = 0; k < block; ++k) {
                const std::size_t i = at + k;
                const float x = xs[i] - eye.x;
                const float y = ys[i] - eye.y;
                const float z = zs[i] - eye.z;
                const float along = (x * direction.x + y * direction.y) + z * direction.z;
                off[i] = (along < 0.0f) | (along * along < outside_squared * ((x * x + y * y) + z * z));
            }
        }
        return off_cone_;
    }

    // The centres come in blocks of this many (the last padded); `off_cone` of a block's first
    // target: whether every one of the block is off the cone.
    static constexpr std::size_t block = 8;
    static bool all_off(const std::int32_t* first) {
        std::int32_t off = 1;
        for (std::size_t k = 0; k < block; ++k) off &= first[k];
        return off != 0;
    }

private:
    std::vector<float> x_ = {};
    std::vector<float> y_ = {};
    std::vector<float> z_ = {};
    std::vector<std::int32_t> off_cone_ = {};
};

// The static solids that may stand between the eye and a point in the aim's cone: those whose
// bounding sphere reaches into the cone within the range. Sight to a point in the cone is tested
// against those of them whose sphere meets the line, which answers as against every solid (any solid
// the line meets is among them) at a fraction of the cost. One is shared by the players of a step.
class ConeSolids {
public:
    void fill(const World& world, const grid::SolidSet& sight, Vec3 eye, Vec3 direction, float range,
              float cone) {
        solids_ = &world.solids;
        eye_ = eye;
        entries_.clear();
        // A sphere whose angle off the direction is beyond cone + spread by a clear stretch is left
        // out, and one within it by a clear stretch taken, on cosines alone (cos(cone + spread)
        // without the arc functions, spread = asin(r / d)); only those near the edge take the exact
        // test. Only for a unit direction and a cone narrow enough that cone + spread < pi.
        const bool by_cosine = cone < 0.5f * std::numbers::pi_v<float> - 0.01f &&
                               std::fabs(glm::dot(direction, direction) - 1.0f) < 1e-5f;
        const float cos_cone = std::cos(cone);
        const float sin_cone = std::sin(cone);
        const std::vector<NearSolid>& near_list = near_eye(world, sight, eye, range);
        cells_.in_cone(eye, direction, range + margin,
                       by_cosine ? std::optional<float>(cone + margin) : std::nullopt, candidates_);
        for (const std::uint32_t candidate : candidates_) {
            const NearSolid& near = near_list[candidate];
            const Sphere& sphere = near.sphere;
            const Vec3 v = sphere.centre - eye;
            const float along = glm::dot(direction, v);
            // Wholly behind the eye, and not around it: more than a right angle off.
            if (by_cosine && along < -(sphere.radius + margin) * (1.0f + 1e-4f) - margin) continue;
            const float dist = glm::length(v);
            bool meets = !(dist > sphere.radius + margin);  // the eye inside, or anything not finite
            if (!meets && dist - sphere.radius <= range + margin) {
                const float edge = cos_cone * std::sqrt(dist * dist - sphere.radius * sphere.radius) -
                                   sin_cone * sphere.radius;
                if (by_cosine && along < edge - cosine_slack * dist) continue;
                if (by_cosine && along > edge + cosine_slack * dist) {
                    meets = true;
                } else {
                    const float spread = std::asin(std::min(sphere.radius / dist, 1.0f));
                    meets = aim::angle_to(direction, eye, sphere.centre, direction) <= cone + spread + margin;
                }
            }
            if (!meets) continue;
            const float reach = sphere.radius + margin;
            // A distance or a reach that is not a number sorts last, among those every line tests.
            const bool bounded = std::isfinite(dist) && std::isfinite(reach);
            // Field by field into place: a whole record built beside it first costs a stall here.
            Entry& entry = entries_.emplace_back();
            entry.solid = near.solid;
            entry.offset = v;
            entry.reach = reach;
            entry.order = bounded ? dist : std::numeric_limits<float>::infinity();
        }
        order_entries(world);
    }

    // Whether the eye it was filled for sees a point in its cone. The solid that hid the last line
    // is asked first: the lines of one aim go to targets side by side, and one wall hides many of
    // them. (Any solid that hides the point answers, so the order changes only how soon.)
    bool sees(const grid::SolidSet& sight, Vec3 eye, Vec3 point) {
        const world::SightLine line(eye, point);
        if (line.always_clear()) return true;
        const Vec3 d = point - eye;
        // The solid's own test answers for it exactly, and begins with its bounding sphere.
        if (last_hider_ < solid_.size() && solid_hides(line, d, last_hider_)) return false;
        const float per_length2 = 1.0f / std::max(glm::dot(d, d), 1e-12f);
        // No sphere whose centre lies further from the eye than the line's length and the largest
        // reach meets the line (it keeps at least the difference off every point of it); with room for
        // rounding far beyond any of the terms. Not a number for a line that is not: then all are asked.
        const float limit = (line.length() + max_reach_) * 1.001f + 0.01f;
        const std::size_t count = solid_.size();
        const std::size_t unbounded = unbounded_;
        const float* order = order_.data();
        for (std::size_t i = 0; i < count; ++i) {
            if (i < unbounded && order[i] > limit) {
                i = unbounded - 1;
                continue;
            }
            if (i != last_hider_ && meets(d, per_length2, i) && solid_hides(line, d, i)) {
                last_hider_ = i;
                return false;
            }
        }
        return !line.hidden_by(sight.ground());
    }

private:
    struct Entry {
        std::uint32_t solid = 0;  // index into the world's solids
        Vec3 offset{0.0f};        // m, from the eye to its bounding sphere's centre
        float reach = 0.0f;       // the sphere's radius + the margin, m
        float order = 0.0f;       // m from the eye to the sphere's centre; infinity when unbounded
    };

    // A slot of `rays_` not made yet, or a solid that is not a box.
    static constexpr std::uint32_t no_slot = std::numeric_limits<std::uint32_t>::max();
    static constexpr std::uint32_t not_a_box = no_slot - 1;

    // The entries nearest first, into the arrays `sees` runs over: they hide the most, and the first
    // solid that hides a point answers. The order changes only how soon `sees` answers.
    void order_entries(const World& world) {
        // The distance's bits above (a distance that is not negative sorts as its bits do), the
        // entry's place below: a tie keeps the order they were found in.
        keys_.clear();
        for (std::uint32_t at = 0; at < entries_.size(); ++at)
            keys_.push_back((std::uint64_t(std::bit_cast<std::uint32_t>(entries_[at].order)) << 32) | at);
        std::sort(keys_.begin(), keys_.end());
        const std::size_t n = entries_.size();
        offset_x_.resize(n);
        offset_y_.resize(n);
        offset_z_.resize(n);
        reach_squared_.resize(n);
        order_.resize(n);
        solid_.resize(n);
        slot_.resize(n);
        max_reach_ = 0.0f;
        unbounded_ = n;
        for (std::size_t i = 0; i < n; ++i) {
            const Entry& e = entries_[keys_[i] & 0xFFFFFFFFu];
            offset_x_[i] = e.offset.x;
            offset_y_[i] = e.offset.y;
            offset_z_[i] = e.offset.z;
            reach_squared_[i] = e.reach * e.reach;
            order_[i] = e.order;
            solid_[i] = e.solid;
            slot_[i] = world.solids[e.solid].shape == SolidShape::box ? no_slot : not_a_box;
            if (std::isinf(e.order)) {
                unbounded_ = std::min(unbounded_, i);
            } else {
                max_reach_ = std::max(max_reach_, e.reach);
            }
        }
        rays_.reset(eye_);
        last_hider_ = no_hider;
    }

    // Whether the segment from the eye by `d` passes entry i's sphere: the point of it nearest the
    // sphere's centre, as glm's dot and clamp take it, lies within the reach.
    bool meets(Vec3 d, float per_length2, std::size_t i) const {
        const float along = (offset_x_[i] * d.x + offset_y_[i] * d.y) + offset_z_[i] * d.z;
        const float t = std::clamp(along * per_length2, 0.0f, 1.0f);
        const float off_x = t * d.x - offset_x_[i];
        const float off_y = t * d.y - offset_y_[i];
        const float off_z = t * d.z - offset_z_[i];
        return !((off_x * off_x + off_y * off_y) + off_z * off_z > reach_squared_[i]);
    }

    // Whether the solid of entry i hides the line's end: a box through the rays kept for the eye
    // (made the first time a line comes near it), anything else by its own test.
    bool solid_hides(const world::SightLine& line, Vec3 d, std::size_t i) {
        const Solid& solid = (*solids_)[solid_[i]];
        if (slot_[i] == not_a_box) return line.hidden_by(solid);
        if (slot_[i] == no_slot) slot_[i] = rays_.add(solid);
        return line.hides(rays_.ray_distance(slot_[i], d, 1.0f, false));
    }

    struct NearSolid {
        std::uint32_t solid = 0;  // index into the world's solids
        Sphere sphere = {};       // its bounding sphere
    };

    // The solids near the eye within the range, as `sight.near(eye, range + 1)` keeps them or more,
    // in index order: a list made for an eye up to `near_slack` away serves, its circle that much
    // wider.
    const std::vector<NearSolid>& near_eye(const World& world, const grid::SolidSet& sight, Vec3 eye,
                                           float range) {
        const Vec2 off(eye.x - near_eye_.x, eye.z - near_eye_.z);
        if (near_made_ && near_range_ == range && glm::length(off) <= near_slack - margin) return near_;
        const grid::SolidSet near = sight.near(eye, range + 1.0f + near_slack);
        const bool cached = world.solid_grid.spheres.size() == world.solids.size();
        const auto add = [&](std::uint32_t i) {
            near_.push_back(
                {.solid = i,
                 .sphere = cached ? world.solid_grid.spheres[i] : world.solids[i].bounding_sphere()});
        };
        near_.clear();
        if (near.is_all()) {
            for (std::uint32_t i = 0; i < world.solids.size(); ++i) add(i);
        } else {
            for (const std::uint32_t i : near.indices()) add(i);
        }
        std::vector<Sphere> spheres;
        spheres.reserve(near_.size());
        for (const NearSolid& n : near_) spheres.push_back(n.sphere);
        cells_.build(spheres);
        near_made_ = true;
        near_eye_ = eye;
        near_range_ = range;
        return near_;
    }

    static constexpr float margin = 1e-3f;        // rad and m, for rounding
    static constexpr float cosine_slack = 2e-3f;  // of a cosine: the margin and the rounding of both tests
    static constexpr float near_slack = 16.0f;    // m
    const std::vector<Solid>* solids_ = nullptr;
    Vec3 eye_{0.0f};
    std::vector<Entry> entries_ = {};       // as `fill` finds them
    std::vector<std::uint64_t> keys_ = {};  // of `entries_`, for their order
    // The entries nearest first, one array per field so that the scan over them stays small: the
    // offset from the eye to the sphere's centre (m), the squared reach (m^2), the distance to the
    // centre (m; infinity from `unbounded_` on), the solid's index and its slot in `rays_`.
    std::vector<float> offset_x_ = {};
    std::vector<float> offset_y_ = {};
    std::vector<float> offset_z_ = {};
    std::vector<float> reach_squared_ = {};
    std::vector<float> order_ = {};
    std::vector<std::uint32_t> solid_ = {};
    std::vector<std::uint32_t> slot_ = {};
    std::size_t unbounded_ = 0;   // the first entry whose distance or reach is not a finite number
    float max_reach_ = 0.0f;      // m, the largest reach before `unbounded_`
    physics::BoxRays rays_ = {};  // the boxes among the entries, for rays from the eye
    static constexpr std::size_t no_hider = std::numeric_limits<std::size_t>::max();
    std::size_t last_hider_ = no_hider;  // the entry whose solid hid the last hidden line
    std::vector<NearSolid> near_ = {};
    SphereCells cells_ = {};                      // over `near_`
    std::vector<std::uint32_t> candidates_ = {};  // positions in `near_` that `fill` looks at
    bool near_made_ = false;
    Vec3 near_eye_{0.0f};
    float near_range_ = 0.0f;
};

// What one player's aim works with in a step.
struct AimStep {
    const World& world;
    const grid::SolidSet& sight;
    const SoftLockSettings& settings;
    Vec3 eye{0.0f};
    float dt = 0.0f;

    ConeSolids* cone = nullptr;                       // scratch, shared by the players of a step
    const std::vector<AimTarget>* aimable = nullptr;  // every aimer's targets before its own are taken out
    TargetCentres* centres = nullptr;                 // theirs, scratch for the cone's first look
    const std::vector<std::uint32_t>* no_fighting = nullptr;  // the live actors in no-fighting areas
    const std::vector<std::vector<std::uint32_t>>* players_in = nullptr;  // `aim::players_by_actor`

    bool sees(Vec3 point) const { return world::line_of_sight(sight, eye, point); }
    float distance(const AimTarget& t) const { return glm::length(t.centre - eye); }
};

// The cycle key's pick: the target nearest beyond the current one on the key's side, within range,
// less than 1.1 rad to either side and in sight.
const AimTarget* cycle_pick(const AimStep& step, const AimerTargets& targets,
                            const std::optional<SoftLock>& lock, Vec3 direction, std::int8_t cycle) {
    const float sign = cycle > 0 ? 1.0f : -1.0f;
    const AimTarget* locked = lock ? targets.find(lock->target) : nullptr;
    const auto yaw_of = [&](const AimTarget& t) {
        return aim::angle_diff(direction, way_to(step.eye, t.centre, direction)).x;
    };
    const float current = locked != nullptr ? yaw_of(*locked) : 0.0f;
    const AimTarget* best = nullptr;
    float best_score = std::numeric_limits<float>::infinity();
    targets.for_each([&](const AimTarget& t) {
        if (&t == locked || step.distance(t) > step.settings.range) return;
        const float yaw = yaw_of(t);
        const float score = (yaw - current) * sign;
        if (score > cycle_min_score && std::fabs(yaw) < cycle_max_yaw && score < best_score &&
            step.sees(t.centre)) {
            best = &t;
            best_score = score;
        }
    });
    return best;
}

// A lock taken on the visible target nearest the aim, skipping the kept lock-out target and, once
// the aim has settled in, the targets it already saw.
std::optional<SoftLock> take_lock(const AimStep& step, const PlayerAim& aim,
                                  const std::vector<const AimTarget*>& visible,
                                  std::optional<ActorHandle> kept_lockout, bool fresh) {
    const AimTarget* best = nullptr;
    float best_angle = std::numeric_limits<float>::infinity();
    for (const AimTarget* t : visible) {
        if (kept_lockout && handle_of(*t) == *kept_lockout) continue;
        if (!fresh && std::find(aim.seen_last_step.begin(), aim.seen_last_step.end(), handle_of(*t)) !=
                          aim.seen_last_step.end())
            continue;
        const float angle = aim::angle_to(aim.direction, step.eye, t->centre, aim.direction);
        if (angle < best_angle) {
            best = t;
            best_angle = angle;
        }
    }
    if (best == nullptr) return std::nullopt;
    SoftLock lock = lock_on(*best, SoftLockHold{});
    // Taken with the crosshair on the body (the head, the legs): the aim point stays there.
    const Vec2 offset = aim::offset_at(aim.direction, best->centre - step.eye);
    const Vec3 half = best->half_extents;
    if (std::fabs(offset.x) <= body_share * std::max(half.x, half.z) &&
        std::fabs(offset.y) <= body_share * half.y) {
        lock.drift = offset;
        lock.settled = true;
    }
    return lock;
}

// Turns the aim by (yaw, pitch), counting it in the aim turn.
void turn_aim(PlayerAim& aim, Vec2 by) {
    aim.aim_turn += by;
    aim.direction = aim::turn(aim.direction, by.x, by.y);
}

// Steers the aim along a held lock. Answers whether the lock ended in `Hold`.
bool steer(const AimStep& step, PlayerAim& aim, SoftLock& lock, const AimTarget& target, Vec2 look,
           std::uint32_t player_id) {
    const SoftLockSettings& s = step.settings;
    const float dt = step.dt;
    const Vec3 start_direction = aim.direction;
    const Vec3 d = target.centre - step.eye;
    const float dist = std::max(glm::length(d), min_lock_distance);
    const float rest = 1.0f - aim.look_activity;  // spring and drift rest while the player looks about

    lock.age += dt;
    lock.climb *= std::exp(-s.recoil_back * dt);
    lock.drift *= std::exp(-s.drift * dt * rest);
    const float clock = aim.sway_clock * s.sway_rate;
    const float seed = 37.0f * static_cast<float>(player_id);
    const float p = math::value_noise(clock, seed + 3.5f);
    const float q = math::value_noise(0.83f * clock + 17.3f, seed + 11.5f);
    lock.sway = aim.sway_amplitude * Vec2(2.0f * p - 1.0f, 2.0f * q - 1.0f);
    const Vec3 want = aim::desired(lock, d, aim.direction);

    const Vec2 motion = lock.last_aim ? aim::angle_diff(*lock.last_aim, want) : Vec2(0.0f);
    const Vec2 error = aim::angle_diff(aim.direction, want);
    const float spring = std::exp(-s.stiffness * dt * rest);
    if (std::holds_alternative<SoftLockStart>(lock.phase))
        lock.phase = SoftLockSwing{.yaw = error.x, .pitch = error.y};
    bool steered = false;
    if (const auto* swing = std::get_if<SoftLockSwing>(&lock.phase)) {
        lock.swing_time += dt;
        const float r = s.switch_time <= 0.0f
                            ? 0.0f
                            : 1.0f - aim::ease(std::clamp(lock.swing_time / s.switch_time, 0.0f, 1.0f));
        const Vec3 before = aim.direction;
        aim.direction = aim::turn(want, -swing->yaw * r, -swing->pitch * r);
        aim.aim_turn += aim::angle_diff(before, aim.direction);
        lock.drift += Vec2(look.x * dist, -look.y * dist);
        if (r <= 0.0f) {
            lock.phase = SoftLockHold{};
            lock.settled = true;
            steered = true;
        }
    } else {
        Vec2 move = motion * spring + error * (1.0f - spring);
        const float size = glm::length(move);
        const float most = s.turn * dt;
        if (size > min_move && size > most) move *= most / size;
        turn_aim(aim, move);
        steered = true;
    }
    turn_aim(aim, look);

    if (steered && aim::angle_to(aim.direction, step.eye, target.centre, start_direction) < settle_angle)
        lock.settled = true;
    if ((look.x != 0.0f || look.y != 0.0f) && lock.settled) {
        // The player moved the settled aim: the lock now keeps the new aim point, the look spending
        // the recoil climb it pulls against.
        lock.climb = Vec2(aim::spend(lock.climb.x, look.x * dist), aim::spend(lock.climb.y, -look.y * dist));
        const Vec2 at = aim::offset_at(aim::turn(aim.direction, -lock.sway.x, -lock.sway.y), d);
        lock.drift = at - lock.climb;
    }
    lock.last_aim = aim::desired(lock, d, aim.direction);
    return std::holds_alternative<SoftLockHold>(lock.phase);
}

// A player holding the aim with soft-lock settings: what it sees in its cone, the lock kept, broken,
// cycled, taken or switched, the aim steered along it and the aim point written into the controls.
void aim_with_lock(const AimStep& step, World& world, std::uint32_t player_id, PlayerAim& aim,
                   ActorHandle actor, float speed) {
    const SoftLockSettings& s = step.settings;
    const float dt = step.dt;
    const AimerTargets targets(
        *step.aimable, actor.index,
        aim::excluded_targets(world, actor.index, actor.generation, *step.no_fighting, *step.players_in));
    std::vector<const AimTarget*> visible;
    {
        ConeSolids& near_cone = *step.cone;
        near_cone.fill(world, step.sight, step.eye, aim.direction, s.range, s.cone);
        const float cos_cone = std::cos(s.cone);
        // Far outside the cone needs no angle: the cosine says so well beyond rounding, compared
        // squared so as to need no root either.
        const float outside = cos_cone - 1e-3f;
        const std::vector<AimTarget>& aimable = *step.aimable;
        const std::int32_t* off_cone =
            outside > 0.0f ? step.centres->off_cone(step.eye, aim.direction, outside).data() : nullptr;
        constexpr std::size_t block = TargetCentres::block;
        for (std::size_t first = 0; first < aimable.size(); first += block) {
            // A whole block off the cone is passed over at once (the targets come by actor index,
            // often side by side).
            if (off_cone != nullptr && TargetCentres::all_off(off_cone + first)) continue;
            for (std::size_t i = first; i < std::min(first + block, aimable.size()); ++i) {
                if (off_cone != nullptr && off_cone[i] != 0) continue;
                const AimTarget& t = aimable[i];
                if (targets.holds(t) && within_cone(t, step.eye, aim.direction, s.range, s.cone, cos_cone) &&
                    near_cone.sees(step.sight, step.eye, t.centre))
                    visible.push_back(&t);
            }
        }
    }
    const bool fresh = !aim.aiming || aim.aim_time < fresh_aim_time;
    std::optional<ActorHandle> kept_lockout;
    if (aim.lockout_target) {
        const AimTarget* t = targets.find(*aim.lockout_target);
        if (t != nullptr && aim::in_cone(*t, step.eye, aim.direction, s.range, s.cone))
            kept_lockout = *aim.lockout_target;
    }

    // The lock kept or broken: out of reach, or hidden for the sight grace.
    std::optional<AimTarget> broke;
    std::optional<SoftLock> lock = std::move(aim.soft_lock);
    if (lock) {
        const AimTarget* t = targets.find(lock->target);
        if (t == nullptr) {
            lock.reset();
        } else if (step.distance(*t) > s.range * keep_range_share) {
            broke = *t;
        } else {
            // Only a hidden target counts against the grace: a grace of 0 lets go at once when the
            // target hides, not while it is in sight. Within the cone its solids answer for all.
            const bool in_cone = aim::in_cone(*t, step.eye, aim.direction, s.range, s.cone);
            const bool hidden =
                in_cone ? !step.cone->sees(step.sight, step.eye, t->centre) : !step.sees(t->centre);
            lock->hidden_time = hidden ? lock->hidden_time + dt : 0.0f;
            if (hidden && lock->hidden_time >= s.sight_grace) broke = *t;
        }
        if (broke) lock.reset();
    }

    const std::int8_t cycle =
        actor.index < world.step_controls.size() ? world.step_controls[actor.index].cycle : 0;
    if (cycle != 0) {
        if (const AimTarget* pick = cycle_pick(step, targets, lock, aim.direction, cycle))
            lock = lock_on(*pick, SoftLockStart{});
    }
    if (!broke && !lock) lock = take_lock(step, aim, visible, kept_lockout, fresh);

    aim.aim_time = (aim.aiming ? aim.aim_time : 0.0f) + dt;
    aim.aiming = true;
    aim.seen_last_step.clear();
    for (const AimTarget* t : visible) aim.seen_last_step.push_back(handle_of(*t));
    aim.sway_clock += dt;
    aim.sway_amplitude +=
        (1.0f - std::exp(-sway_ease_rate * dt)) * (sway_target(s, speed) - aim.sway_amplitude);
    if (aim.broken_lock) aim.broken_lock->age += dt;
    const Vec2 look = std::exchange(aim.pending_look, Vec2(0.0f));
    aim.look_activity = look != Vec2(0.0f) ? 1.0f : std::max(aim.look_activity - dt / look_rest_time, 0.0f);

    if (!lock) {
        turn_aim(aim, look);
    } else {
        const AimTarget target = *targets.find(lock->target);
        const float dist = std::max(step.distance(target), min_lock_distance);
        if (steer(step, aim, *lock, target, look, player_id)) {
            // Switch to a target much nearer the aim, or let go of one the aim strayed from.
            const float a = aim::angle_to(aim.direction, step.eye, target.centre, aim.direction);
            const AimTarget* nearer = nullptr;
            float nearer_angle = std::numeric_limits<float>::infinity();
            for (const AimTarget* t : visible) {
                if (handle_of(*t) == lock->target) continue;
                const float angle = aim::angle_to(aim.direction, step.eye, t->centre, aim.direction);
                if (angle * s.switch_ratio < a && angle < nearer_angle) {
                    nearer = t;
                    nearer_angle = angle;
                }
            }
            if (a > s.switch_angle && nearer != nullptr) {
                lock = lock_on(*nearer, SoftLockStart{});
            } else if (a > s.stray) {
                broke = target;
                lock.reset();
            }
        }
        if (lock && actor.index < world.step_controls.size()) {
            Controls& controls = world.step_controls[actor.index];
            controls.aim_point = step.eye + aim.direction * dist;
            controls.soft_lock = 1;
        }
    }

    if (broke) {
        aim.broken_lock =
            BrokenLock{.centre = broke->centre, .half_extents = broke->half_extents, .age = 0.0f};
        aim.lockout_target = handle_of(*broke);
    } else {
        aim.lockout_target = kept_lockout;
    }
    aim.soft_lock = std::move(lock);
}

// A ground that nothing hits, for sight in a world without one.
const grid::Ground& no_ground() {
    static const grid::Ground ground = [] {
        grid::Ground g;
        g.terrain = std::make_shared<const TriangleTree>();
        return g;
    }();
    return ground;
}

}  // namespace

void step::aim(World& world, float dt) {
    std::vector<ActorHandle> player_actors;
    for (const auto& [id, player] : world.players) player_actors.push_back(player.actor);
    std::sort(player_actors.begin(), player_actors.end(), by_index);
    std::vector<std::uint32_t> no_fighting;
    for (Actor& actor : world.actors.actors()) {
        if (actor.gone) continue;
        actor.no_fighting = in_no_fighting_area(world, actor, player_actors);
        if (actor.no_fighting) no_fighting.push_back(actor.index);
    }
    const grid::SolidSet sight =
        grid::SolidSet::all(world.ground ? *world.ground : no_ground(), world.solids, &world.solid_grid);
    ConeSolids cone;
    std::optional<std::vector<AimTarget>> aimable;  // made for the first player that aims
    TargetCentres centres;
    const std::vector<std::vector<std::uint32_t>> players_in = aim::players_by_actor(world);
    for (auto& [id, player] : world.players) {
        const std::optional<ActorHandle> handle = World::find_player_actor(world.actors, id);
        const Actor* actor = handle ? world.actors.get(*handle) : nullptr;
        if (actor == nullptr || player.welcomed) continue;
        const std::optional<float> arc = world.seat_arms_arc(handle->index, handle->generation);
        SoftLockSettings settings;
        const bool has_settings = !(actor->seat && !arc) && modules::aim_settings(actor->modules, settings);
        const bool holds_aim =
            handle->index < world.step_controls.size() && world.step_controls[handle->index].aim != 0;
        if (!has_settings || !holds_aim) {
            release_aim(player.aim, dt);
            continue;
        }
        const Mat4 fallback =
            actor->object < world.objects.size() ? world.objects[actor->object].placement : Mat4(1.0f);
        const float speed = arc ? *arc : std::fabs(Actor::motion(actor->modules, 1.0f, fallback).speed);
        if (!aimable) {
            aimable = aim::aimable(world);
            centres.fill(*aimable);
        }
        const AimStep step{.world = world,
                           .sight = sight,
                           .settings = settings,
                           .eye = player.aim.eye,
                           .dt = dt,
                           .cone = &cone,
                           .aimable = &*aimable,
                           .centres = &centres,
                           .no_fighting = &no_fighting,
                           .players_in = &players_in};
        aim_with_lock(step, world, id, player.aim, *handle, speed);
    }
}

}  // namespace korvale
