// The rewind history: recording frames, the nearest frame and the blended view at a shot's time.

#include "game/world/rewind.h"

#include "game/world/step_local.h"

#include <glm/gtc/quaternion.hpp>

#include <algorithm>
#include <cmath>

namespace korvale {

namespace {

constexpr double keep_margin = 0.05;     // seconds a frame outlives the window
constexpr double reuse_margin = 0.01;    // seconds before expiry a frame's storage is reused
constexpr double period_slack = 0.000001;  // seconds a frame may come early
constexpr double min_gap = 1e-9;         // seconds between two frames in the blend

bool records(const World& world) {
    return std::any_of(world.players.begin(), world.players.end(), [](const auto& entry) {
        return entry.second.rewind_delay > 0.0f || entry.second.welcomed;
    });
}

Vec3 lerp(Vec3 a, Vec3 b, float f) { return (1.0f - f) * a + f * b; }

// Scale, rotation and translation of each placement: scale and translation lerped, the rotation
// slerped, and recomposed.
Mat4 blend_placement(const Mat4& a, const Mat4& b, float f) {
    const auto split = [](const Mat4& m, Vec3& scale, glm::quat& rotation) {
        scale = Vec3(glm::length(Vec3(m[0])), glm::length(Vec3(m[1])), glm::length(Vec3(m[2])));
        glm::mat3 turn(1.0f);
        for (int i = 0; i < 3; ++i) {
            if (scale[i] > 0.0f) turn[i] = Vec3(m[i]) / scale[i];
        }
        rotation = glm::quat_cast(turn);
    };
    Vec3 scale_a, scale_b;
    glm::quat turn_a, turn_b;
    split(a, scale_a, turn_a);
    split(b, scale_b, turn_b);
    const Vec3 scale = lerp(scale_a, scale_b, f);
    const glm::mat3 turn = glm::mat3_cast(glm::slerp(turn_a, turn_b, f));
    Mat4 out(1.0f);
    for (int i = 0; i < 3; ++i) out[i] = glm::vec4(turn[i] * scale[i], 0.0f);
    out[3] = glm::vec4(lerp(Vec3(a[3]), Vec3(b[3]), f), 1.0f);
    return out;
}

Solid blend_solid(const Solid& a, const Solid& b, const Solid& nearer, float f) {
    if (a.shape != b.shape) return nearer;
    switch (a.shape) {
    case SolidShape::box:
        if (a.half_extents == b.half_extents) {
            Result<Solid> box = Solid::new_box(blend_placement(a.to_world, b.to_world, f),
                                               lerp(a.centre, b.centre, f), a.half_extents);
            if (box.ok()) return box.value();
        }
        break;
    case SolidShape::sphere:
        if (a.radius == b.radius) return Solid::new_sphere(lerp(a.centre, b.centre, f), a.radius);
        break;
    case SolidShape::mesh:
        if (a.triangles == b.triangles) {
            Result<Solid> mesh = Solid::new_mesh(blend_placement(a.to_world, b.to_world, f), a.triangles);
            if (mesh.ok()) return mesh.value();
        }
        break;
    }
    return nearer;
}

}  // namespace

namespace rewind {

double keep_time(const World& world) { return static_cast<double>(world.rewind_window) + keep_margin; }

void record(World& world) {
    const double now = world.shared_values.clock;
    const double keep = keep_time(world);
    RewindHistory& history = world.rewind_history;
    while (!history.empty() && now - history.front().time > keep) history.pop_front();
    // A shot older than every frame that can still be kept would only ever be judged against
    // shapes of another moment; one whose shooter never ticks as a welcomed player's would wait
    // for ever.
    std::erase_if(world.host_part.pending_shots,
                  [&](const PendingShot& shot) { return now - shot.time > keep; });

    if (!records(world)) {
        history.clear();
        return;
    }
    if (!history.empty() && now - history.back().time < static_cast<double>(world.history_period) - period_slack)
        return;

    HitFrame frame;
    if (!history.empty() && now - history.front().time > keep - reuse_margin) {
        frame = std::move(history.front());
        history.pop_front();
    }
    frame.time = now;
    // Copy-assignment keeps the reused lists' storage when it is large enough.
    frame.solids.solids = world.actor_solids.solids;
    frame.solids.ranges = world.actor_solids.ranges;
    frame.solids.bounds = world.actor_solids.bounds;
    history.push_back(std::move(frame));
}

float actor_delay(const World& world, const Actor& actor) {
    float delay = 0.0f;
    for (const auto& [id, player] : world.players) {
        if (!(player.rewind_delay > 0.0f)) continue;
        const ActorHandle own{actor.index, actor.generation};
        bool concerned = player.actor == own;
        for (const std::optional<ActorHandle>& occupant : actor.occupants) {
            if (occupant && *occupant == player.actor) concerned = true;
        }
        if (concerned) delay = std::max(delay, player.rewind_delay);
    }
    return delay;
}

std::optional<std::size_t> nearest_frame(const World& world, double t) {
    std::optional<std::size_t> best;
    double best_gap = 0.0;
    for (std::size_t i = 0; i < world.rewind_history.size(); ++i) {
        const double gap = std::abs(world.rewind_history[i].time - t);
        if (!best || gap < best_gap) {
            best = i;
            best_gap = gap;
        }
    }
    return best;
}

ShotView view_at(const World& world, double t) {
    const RewindHistory& history = world.rewind_history;
    if (history.empty()) return std::nullopt;
    const auto after = std::find_if(history.begin(), history.end(), [&](const HitFrame& f) { return f.time >= t; });
    if (after == history.end()) return history.back();
    if (after == history.begin()) return history.front();

    const HitFrame& a = *(after - 1);
    const HitFrame& b = *after;
    const float f = static_cast<float>((t - a.time) / std::max(b.time - a.time, min_gap));
    const HitFrame& nearer = f < 0.5f ? a : b;
    if (a.solids.ranges != b.solids.ranges) return nearer;

    HitFrame view;
    view.time = t;
    view.solids.ranges = a.solids.ranges;
    const std::size_t solids = std::min(a.solids.solids.size(), b.solids.solids.size());
    view.solids.solids.reserve(solids);
    for (std::size_t i = 0; i < solids; ++i) {
        view.solids.solids.push_back(blend_solid(a.solids.solids[i], b.solids.solids[i], nearer.solids.solids[i], f));
    }
    const std::size_t bounds = std::min(a.solids.bounds.size(), b.solids.bounds.size());
    view.solids.bounds.reserve(bounds);
    for (std::size_t i = 0; i < bounds; ++i) {
        const grid::ActorBounds& x = a.solids.bounds[i];
        const grid::ActorBounds& y = b.solids.bounds[i];
        if (x.present == 1 && y.present == 1) {
            view.solids.bounds.push_back(
                grid::ActorBounds{.present = 1, .centre = lerp(x.centre, y.centre, f), .radius = std::max(x.radius, y.radius)});
        } else {
            view.solids.bounds.push_back(nearer.solids.bounds[i]);
        }
    }
    return view;
}

void queue_shot(World& world, PendingShot shot) {
    const ActorHandle shooter = shot.shooter;
    std::vector<PendingShot>& queue = world.host_part.pending_shots;
    queue.push_back(std::move(shot));
    const auto own = [&](const PendingShot& s) { return s.shooter == shooter; };
    if (static_cast<std::size_t>(std::count_if(queue.begin(), queue.end(), own)) <= max_pending_shots) return;
    queue.erase(std::find_if(queue.begin(), queue.end(), own));  // the queue is in arrival order
    world.host_part.refusals.push_back(RefusedWord{.actor = shooter, .word = net_state::NameInterner::intern("dropped")});
}

std::vector<PendingShot> take_shots(World& world, ActorHandle actor) {
    std::erase_if(world.host_part.pending_shots,
                  [&](const PendingShot& shot) { return !shot.shooter.is_valid(world.actors); });
    std::vector<PendingShot> taken;
    std::vector<PendingShot> kept;
    for (PendingShot& shot : world.host_part.pending_shots)
        (shot.shooter == actor ? taken : kept).push_back(std::move(shot));
    world.host_part.pending_shots = std::move(kept);
    return taken;
}

}  // namespace rewind

void step::record_rewind(World& world) { rewind::record(world); }

}  // namespace korvale
