#include "nav/nav_search.h"

#include "math/saturate.h"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvale {
namespace {

constexpr float diagonal = 1.4142135f;
constexpr float degrees_to_radians = 0.017453292f;
constexpr std::int32_t neighbours[8][2] = {{1, 0}, {-1, 0}, {0, 1},  {0, -1},
                                           {1, 1}, {1, -1}, {-1, 1}, {-1, -1}};

// On foot: the body's half width, where its centre rides above the ground, how far down the probe
// looks and how far it may drop or climb unchecked.
constexpr float foot_half_width = 0.42f;
constexpr float foot_body_height = 0.9f;
constexpr float foot_max_drop = 0.55f;
constexpr float foot_unchecked_climb = 0.1f;
constexpr float foot_sample_spacing = 0.4f;

}  // namespace

std::size_t NavSearch::KeyHash::operator()(const std::array<std::int32_t, 3>& k) const {
    std::uint64_t h = std::uint32_t(k[0]);
    h = h * 0x9E3779B97F4A7C15ull ^ std::uint32_t(k[1]);
    h = h * 0x9E3779B97F4A7C15ull ^ std::uint32_t(k[2]);
    return std::size_t(h ^ (h >> 31));
}

NavSearch::NavSearch(Vec3 start, NavMode mode)
    : best_heuristic_(std::numeric_limits<float>::max()), mode_(mode) {
    nodes_.push_back(NavNode{.position = start});
    node_map_.emplace(std::array<std::int32_t, 3>{0, 0, nav::level(start.y)}, 0);
    open_.push({0, 0.0f});
}

NavResult NavSearch::step(const grid::SolidSet& solids, std::uint64_t budget, const Goal& goal,
                          const Heuristic& heuristic) {
    for (std::uint64_t pops = 0; pops < budget; ++pops) {
        if (open_.empty()) return {NavStatus::gave_up, path(solids, best_node_)};
        const std::uint64_t index = open_.top().node;
        open_.pop();
        if (nodes_[index].closed) continue;  // a stale entry of a re-pointed node
        nodes_[index].closed = true;
        const Vec3 position = nodes_[index].position;
        if (goal(position)) return {NavStatus::found, path(solids, index)};
        const float x = heuristic(position);
        if (x < best_heuristic_) {
            best_heuristic_ = x;
            best_node_ = index;
        }
        ++expansions_;
        if (expansions_ >= mode_.expansion_cap()) return {NavStatus::gave_up, path(solids, best_node_)};
        expand(solids, index, heuristic);
    }
    return {NavStatus::searching, {}};
}

void NavSearch::expand(const grid::SolidSet& solids, std::uint64_t index, const Heuristic& heuristic) {
    const float u = mode_.cell_size();
    const float v = mode_.body_radius();
    const float ox = nodes_[0].position.x;
    const float oz = nodes_[0].position.z;
    const NavNode node = nodes_[index];  // a copy: appending may move the list
    const grid::SolidSet near = solids.near(node.position, u * 1.5f + v + 1.0f);
    const std::int32_t lvl = nav::level(node.position.y);
    for (const auto& [dx, dz] : neighbours) {
        const std::int32_t cx = node.cell_x + dx;
        const std::int32_t cz = node.cell_z + dz;
        const float k = node.cost + (dx != 0 && dz != 0 ? u * diagonal : u);
        const auto same_level = node_map_.find({cx, cz, lvl});
        if (same_level != node_map_.end() && nodes_[same_level->second].cost <= k) continue;
        const NavStep t = step_ok(near, node.position, ox + float(cx) * u, oz + float(cz) * u);
        if (!t.ok) continue;
        const std::array<std::int32_t, 3> key{cx, cz, nav::level(t.landing.y)};
        const auto found = node_map_.find(key);
        if (found != node_map_.end()) {
            NavNode& other = nodes_[found->second];
            if (other.cost > k && !other.closed) {
                other.position = t.landing;
                other.parent = index;
                other.cost = k;
                open_.push({found->second, k + 1.2f * heuristic(t.landing)});
            }
            continue;
        }
        const std::uint64_t added = nodes_.size();
        nodes_.push_back(
            NavNode{.parent = index, .cell_x = cx, .cell_z = cz, .position = t.landing, .cost = k});
        node_map_.emplace(key, added);
        open_.push({added, k + 1.2f * heuristic(t.landing)});
    }
}

NavStep NavSearch::step_ok(const grid::SolidSet& solids, Vec3 from, float to_x, float to_z) const {
    if (mode_.kind == NavModeKind::vehicle) {
        return nav::vehicle_step_ok(solids, from, to_x, to_z, mode_.max_slope, mode_.radius);
    }
    return nav::foot_step_ok(solids, from, to_x, to_z, mode_.check_slopes, mode_.max_slope);
}

std::vector<Vec3> NavSearch::path(const grid::SolidSet& solids, std::uint64_t end) const {
    std::vector<Vec3> points;
    for (std::optional<std::uint64_t> at = end; at; at = nodes_[*at].parent)
        points.push_back(nodes_[*at].position);
    std::reverse(points.begin(), points.end());
    std::vector<Vec3> out;
    const std::size_t len = points.size();
    std::size_t g = 0;
    while (g + 1 < len) {
        std::size_t next = g + 1;
        for (std::size_t j = std::min(len, g + 16) - 1; j >= g + 2; --j) {
            const NavStep t = step_ok(solids, points[g], points[j].x, points[j].z);
            if (t.ok && std::abs(t.landing.y - points[j].y) < 0.3f) {
                next = j;
                break;
            }
        }
        out.push_back(points[next]);
        g = next;
    }
    return out;
}

namespace nav {

std::int32_t level(float y) {
    return math::saturate_to_i32(std::round(y / 1.5f));
}

NavStep foot_step_ok(const grid::SolidSet& solids, Vec3 f, float tx, float tz, bool check_slopes,
                     float max_slope) {
    const float dx = tx - f.x;
    const float dz = tz - f.z;
    const float length = std::sqrt(dx * dx + dz * dz);
    if (length < 0.001f) return {true, f};
    const Vec3 side = Vec3(-dz, 0.0f, dx) / length * foot_half_width;
    const grid::SolidSet near =
        solids.near(f + Vec3(dx, 0.0f, dz) * 0.5f, length * 0.5f + foot_half_width + 0.5f);
    const std::uint32_t n =
        std::max<std::uint32_t>(1, math::saturate_to_u32(std::ceil(length / foot_sample_spacing)));
    Vec3 cur = f;
    Vec3 body(f.x, f.y + foot_body_height, f.z);
    for (std::uint32_t i = 1; i <= n; ++i) {
        const float part = float(i) / float(n);
        const Vec3 p(f.x + dx * part, cur.y, f.z + dz * part);
        const grid::GroundHit below = near.ground_below(p, foot_half_width);
        if (!below.hit) return {};
        const float h = below.height;
        if (cur.y - foot_max_drop > h) return {};
        if (h > cur.y + foot_unchecked_climb && check_slopes &&
            near.steep_slope_dir(Vec3(p.x, h, p.z), foot_half_width, max_slope)) {
            return {};
        }
        cur = Vec3(p.x, h, p.z);
        if (i % 2 == 0 || i == n) {
            const Vec3 b = cur + Vec3(0.0f, foot_body_height, 0.0f);
            if (near.raycast(body + side, b - body, 1.0f).hit) return {};
            if (near.raycast(body - side, b - body, 1.0f).hit) return {};
            if (near.raycast(b - side, 2.0f * side, 1.0f).hit) return {};
            body = b;
        }
    }
    return {true, cur};
}

NavStep vehicle_step_ok(const grid::SolidSet& solids, Vec3 f, float tx, float tz, float max_slope, float r) {
    const float dx = tx - f.x;
    const float dz = tz - f.z;
    const float length = std::sqrt(dx * dx + dz * dz);
    if (length < 0.001f) return {true, f};
    const Vec3 side = Vec3(-dz, 0.0f, dx) / length * r;
    const grid::SolidSet near = solids.near(f + Vec3(dx, 0.0f, dz) * 0.5f, length * 0.5f + r + 1.0f);
    const std::uint32_t n = std::max<std::uint32_t>(1, math::saturate_to_u32(std::ceil(length)));
    const float spacing = length / float(n);
    const float climb = spacing * std::tan(std::clamp(max_slope, 0.0f, 89.0f) * degrees_to_radians);
    const float reach = 0.5f + climb;
    Vec3 prev = f;
    for (std::uint32_t i = 1; i <= n; ++i) {
        const float part = float(i) / float(n);
        const Vec3 p(f.x + dx * part, prev.y, f.z + dz * part);
        const grid::GroundHit below = near.ground_below(p, reach);
        if (!below.hit) return {};
        const float h = below.height;
        if (h > prev.y + climb || prev.y - 1.5f > h) return {};
        const Vec3 direction(p.x - prev.x, h - prev.y, p.z - prev.z);
        const Vec3 start = prev + Vec3(0.0f, 1.0f, 0.0f);
        bool blocked = false;
        for (const Vec3 offset : {Vec3(0.0f), side, -side}) {
            near.for_each([&](const Solid& s) {
                if (!blocked && s.raycast(start + offset, direction, 1.0f, false).hit) blocked = true;
            });
            if (blocked) return {};
        }
        prev = Vec3(p.x, h, p.z);
    }
    return {true, prev};
}

}  // namespace nav
}  // namespace korvale
