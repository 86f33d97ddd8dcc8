#pragma once
// Path search for AI on foot and in vehicles, without a navigation mesh.
//
// A search lays a square grid over the world, anchored at the start point, and runs A* over its
// cells, testing each step against the ground and the solids as it goes. A cell can be passed at
// several heights (a bridge and the ground below), so a node is a cell plus a height level of
// 1.5 m. The search is incremental: each `step` call makes at most `budget` pops of the frontier, so
// the AI spreads a long search over many ticks. It ends at a node that passes the caller's goal
// test, or gives up at the node that came closest by the caller's heuristic; both end with a
// shortened list of way points. An expansion cap per mode bounds a whole search.
//
// A search holds no references into the world: the solids are passed to every call, so it
// survives changes of the solid set between calls.

#include "grid/solid_set.h"
#include "math/vec.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <queue>
#include <unordered_map>
#include <vector>

namespace korvale {

enum class NavModeKind : std::uint32_t { on_foot = 0, vehicle = 1 };

struct NavMode {
    NavModeKind kind = NavModeKind::on_foot;
    bool check_slopes = false;  // on foot: refuse climbs up slopes steeper than max_slope
    float max_slope = 0.0f;     // degrees
    float radius = 0.0f;        // vehicle: its body radius, metres

    static NavMode on_foot(bool check_slopes, float max_slope) {
        return {.kind = NavModeKind::on_foot, .check_slopes = check_slopes, .max_slope = max_slope};
    }
    static NavMode vehicle(float max_slope, float radius) {
        return {.kind = NavModeKind::vehicle, .max_slope = max_slope, .radius = radius};
    }

    float cell_size() const { return kind == NavModeKind::on_foot ? 0.8f : 3.0f; }  // metres
    float body_radius() const { return kind == NavModeKind::on_foot ? 0.42f : radius; }
    std::uint64_t expansion_cap() const { return kind == NavModeKind::on_foot ? 1500 : 5000; }
};

// The answer of the step tests: whether a body can get there, and where it then stands.
struct NavStep {
    bool ok = false;
    Vec3 landing{0.0f};
};

struct NavNode {
    std::optional<std::uint64_t> parent = {};  // none for the start
    std::int32_t cell_x = 0;                   // counted from the start's cell (0, 0)
    std::int32_t cell_z = 0;
    Vec3 position{0.0f};  // where a body stands: the landing of the step that reached it
    float cost = 0.0f;    // path length from the start along the parents, metres of grid steps
    bool closed = false;  // expanded already
};

enum class NavStatus : std::uint64_t {
    searching = 0,  // the budget was used up: call again
    found = 1,      // a node passed the goal test
    gave_up = 2,    // no way on, or the cap was reached: the path leads to the closest node
};

struct NavResult {
    NavStatus status = NavStatus::searching;
    std::vector<Vec3> path = {};  // way points after the start; only for found and gave_up
};

class NavSearch {
public:
    using Goal = std::function<bool(Vec3 position)>;
    using Heuristic = std::function<float(Vec3 position)>;

    NavSearch(Vec3 start, NavMode mode);

    // Pops at most `budget` entries of the frontier (stale ones included) and says how it ended.
    NavResult step(const grid::SolidSet& solids, std::uint64_t budget, const Goal& goal,
                   const Heuristic& heuristic);
    // The step test of the search's mode from `from` to (to_x, to_z).
    NavStep step_ok(const grid::SolidSet& solids, Vec3 from, float to_x, float to_z) const;
    // The way points from the start to `end`, shortened where a straight step is possible.
    std::vector<Vec3> path(const grid::SolidSet& solids, std::uint64_t end) const;

    const std::vector<NavNode>& nodes() const { return nodes_; }
    std::uint64_t expansions() const { return expansions_; }
    std::uint64_t best_node() const { return best_node_; }
    const NavMode& mode() const { return mode_; }

private:
    struct OpenEntry {
        std::uint64_t node = 0;
        float f = 0.0f;
    };
    struct LaterEntry {  // the heap's order: smallest f first, then the smaller node index
        bool operator()(const OpenEntry& a, const OpenEntry& b) const {
            return a.f > b.f || (a.f == b.f && a.node > b.node);
        }
    };
    struct KeyHash {
        std::size_t operator()(const std::array<std::int32_t, 3>& k) const;
    };
    void expand(const grid::SolidSet& solids, std::uint64_t index, const Heuristic& heuristic);

    std::vector<NavNode> nodes_;
    std::priority_queue<OpenEntry, std::vector<OpenEntry>, LaterEntry> open_;
    std::unordered_map<std::array<std::int32_t, 3>, std::uint64_t, KeyHash> node_map_;
    std::uint64_t expansions_ = 0;
    std::uint64_t best_node_ = 0;
    float best_heuristic_;
    NavMode mode_;
};

namespace nav {

// The height level of y: round(y / 1.5), halves away from zero, saturated (NaN gives 0).
std::int32_t level(float y);

// The step test on foot: samples every 0.4 m at most, a drop of at most 0.55 m, climbs above 0.1 m
// slope-checked when asked, and rays at body height along and across the step.
NavStep foot_step_ok(const grid::SolidSet& solids, Vec3 from, float to_x, float to_z, bool check_slopes,
                     float max_slope);
// The step test of a vehicle: samples every metre at most, a climb limited by max_slope (clamped
// to 0..89 degrees), a drop of at most 1.5 m, and three rays a metre up tested against the solids
// only.
NavStep vehicle_step_ok(const grid::SolidSet& solids, Vec3 from, float to_x, float to_z, float max_slope,
                        float radius);

}  // namespace nav
}  // namespace korvale
