// Code/AI/Convoy: the convoy road, its building and its queries.

#include "content/Code/AI/ConvoyRoute.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace korvale::content {

namespace {

constexpr float pi = std::numbers::pi_v<float>;
constexpr float largest = std::numeric_limits<float>::max();

// The outward road from the east (town) end to the west (oil field) end, metres (x, z).
constexpr std::array<RoadPoint, 20> outward_road = {{
    {-128.0f, -5.9f},  {-149.4f, -14.4f}, {-189.3f, -17.0f}, {-229.5f, -14.7f}, {-269.3f, -20.1f},
    {-308.5f, -36.9f}, {-347.7f, -55.1f}, {-387.5f, -61.2f}, {-428.0f, -51.0f}, {-468.8f, -34.5f},
    {-509.3f, -25.4f}, {-549.2f, -28.0f}, {-589.0f, -33.4f}, {-629.2f, -29.2f}, {-670.1f, -13.0f},
    {-710.9f, 4.5f},   {-751.2f, 9.4f},   {-790.3f, -9.8f},  {-829.5f, -29.3f}, {-869.1f, -38.4f},
}};
constexpr RoadPoint west_centre{-905.0f, -44.0f};
constexpr RoadPoint east_centre{-102.0f, 40.0f};

constexpr float thin_spacing = 0.5f;            // m: closer points are dropped
constexpr float round_min_angle = 0.34906584f;  // rad (20 degrees): gentler corners stay sharp
constexpr float round_radius = 14.0f;           // m
constexpr float round_share = 0.45f;            // at most this share of either segment is rounded off

struct Flat {
    float x = 0.0f;
    float z = 0.0f;
};

Flat minus(RoadPoint a, RoadPoint b) {
    return {a.x - b.x, a.z - b.z};
}
float length_of(Flat v) {
    return std::sqrt(v.x * v.x + v.z * v.z);
}
// A zero vector, a NaN length or one so small that its reciprocal overflows gives {0, 0}, so
// callers never divide by such a length.
Flat unit_or_zero(Flat v) {
    const float l = length_of(v);
    if (!(l > 0.0f) || !std::isfinite(1.0f / l)) return {};
    return {v.x / l, v.z / l};
}
float distance(RoadPoint a, RoadPoint b) {
    return length_of(minus(a, b));
}

// Maps x into [0, |period|): fmod keeps the sign of x, so -1 with period 10 first gives -1 and
// then 9.
float fold_into(float x, float period) {
    float r = std::fmod(x, period);
    if (r < 0.0f) r += std::abs(period);
    if (r >= period) r = 0.0f;  // a tiny negative that rounded up to the period
    return r;
}

// min(a, b) where a NaN operand yields the other.
float min_or_other(float a, float b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return std::min(a, b);
}

// Strings together the road out, the west circle, the same road reversed and the east circle, 90
// points in travel order. The loop is closed implicitly: its last point joins its first, and the
// code below relies on that by wrapping indices.
std::vector<RoadPoint> raw_loop() {
    std::vector<RoadPoint> loop(outward_road.begin(), outward_road.end());
    const auto west = convoy::turnaround(outward_road.back(), west_centre);
    loop.insert(loop.end(), west.begin(), west.end());
    loop.insert(loop.end(), outward_road.rbegin(), outward_road.rend());
    const auto east = convoy::turnaround(outward_road.front(), east_centre);
    loop.insert(loop.end(), east.begin(), east.end());
    return loop;
}

std::vector<RoadPoint> thin_out(const std::vector<RoadPoint>& loop) {
    std::vector<RoadPoint> kept;
    for (const RoadPoint& p : loop) {
        // Measured from the last point kept, not the previous input point, so a run of tiny steps
        // can't all be dropped once it adds up to the spacing.
        if (kept.empty() || distance(p, kept.back()) >= thin_spacing) kept.push_back(p);
    }
    // The last point also neighbours the first, so that pair needs the same spacing check.
    if (kept.size() > 1 && distance(kept.back(), kept.front()) < thin_spacing) kept.pop_back();
    return kept;
}

// A point of the loop with its neighbours (wrapping) and the unit directions in and out of it.
struct Corner {
    RoadPoint q, p, r;
    Flat u, v;
};

Corner corner_at(const std::vector<RoadPoint>& loop, std::size_t i) {
    const std::size_t n = loop.size();
    // Adding n before subtracting 1 keeps the unsigned index from wrapping below zero at i = 0.
    Corner c{.q = loop[(i + n - 1) % n], .p = loop[i], .r = loop[(i + 1) % n], .u = {}, .v = {}};
    c.u = unit_or_zero(minus(c.p, c.q));
    c.v = unit_or_zero(minus(c.r, c.p));
    return c;
}

std::vector<RoadPoint> round_corners(const std::vector<RoadPoint>& loop) {
    const std::size_t n = loop.size();
    std::vector<RoadPoint> out;
    out.reserve(n * 3);
    for (std::size_t i = 0; i < n; ++i) {
        const auto [q, p, r, u, v] = corner_at(loop, i);
        // The angle by which travel turns at p, 0 when straight on. The clamp absorbs rounding
        // that would push the dot product outside acos's domain.
        const float theta = std::acos(std::clamp(u.x * v.x + u.z * v.z, -1.0f, 1.0f));
        if (theta < round_min_angle) {
            out.push_back(p);
            continue;
        }
        // The distance from p at which the curve starts and ends. A 90 degree corner gives 14 *
        // tan(45°) = 14 m if both segments are at least about 31 m long; with shorter ones the
        // share of the segment limits it. Two corners on one segment use at most 90 % of it, so
        // their curves can't overlap.
        const float d =
            min_or_other(min_or_other(round_radius * std::tan(theta / 2.0f), round_share * distance(r, p)),
                         round_share * distance(p, q));
        const RoadPoint a{p.x - u.x * d, p.z - u.z * d};
        const RoadPoint b{p.x + v.x * d, p.z + v.z * d};
        // Replaces p by seven points of a quadratic Bezier curve from a to b with p as control
        // point. At k = 3 the weights are 0.25, 0.5 and 0.25, so the curve passes inside the
        // corner.
        for (int k = 0; k <= 6; ++k) {
            const float t = static_cast<float>(k) / 6.0f;
            const float wa = (1.0f - t) * (1.0f - t);
            const float wp = 2.0f * (1.0f - t) * t;
            const float wb = t * t;
            out.push_back({wa * a.x + wp * p.x + wb * b.x, wa * a.z + wp * p.z + wb * b.z});
        }
    }
    return out;
}

std::vector<RoadPoint> offset_lane(const std::vector<RoadPoint>& loop, float lane) {
    const std::size_t n = loop.size();
    std::vector<RoadPoint> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto [q, p, r, u, v] = corner_at(loop, i);
        // The shift goes along the bisector of both directions, so neighbouring segments stay
        // joined. Because the loop runs the road both ways, a positive lane puts the two
        // directions on opposite sides of the centre line.
        const Flat m = unit_or_zero({u.x + v.x, u.z + v.z});
        out[i] = {p.x - m.z * lane, p.z + m.x * lane};  // right of travel is (-z, x) of the direction
    }
    return out;
}

}  // namespace

namespace convoy {

std::array<RoadPoint, 25> turnaround(RoadPoint approach, RoadPoint centre) {
    const Flat r = minus(approach, centre);
    // The tangent points from approach to the circle lie alpha either side of the line back to it.
    // This needs approach to be outside the circle, since otherwise the ratio exceeds 1 and acos
    // yields NaN.
    const float alpha = std::acos(turnaround_radius / length_of(r));
    const float base = std::atan2(r.z, r.x);
    const Flat e = unit_or_zero(minus(centre, approach));
    const float first = base + alpha;
    // The cross product picks the tangent point to the right of the direction of approach as the
    // entry.
    const float second = base - alpha;
    const bool first_enters =
        turnaround_radius * std::sin(first) * e.x > turnaround_radius * std::cos(first) * e.z;
    const float entry = first_enters ? first : second;
    const float exit = first_enters ? second : first;
    // Angles fall from entry to exit, which takes the long way round the far side: with alpha = 60
    // degrees the sweep is 360 - 120 = 240 degrees. The centre stays on the left, so a positive
    // lane widens the circle.
    const float sweep = fold_into(entry - exit, 2.0f * pi);
    std::array<RoadPoint, 25> points{};
    for (std::size_t i = 0; i < points.size(); ++i) {
        const float t = entry - static_cast<float>(i) * sweep / 24.0f;
        points[i] = {centre.x + turnaround_radius * std::cos(t), centre.z + turnaround_radius * std::sin(t)};
    }
    return points;
}

}  // namespace convoy

ConvoyRoute ConvoyRoute::build(float lane) {
    ConvoyRoute road;
    // Thinning comes first so that corners get usable directions, and the lane shift last so that
    // the lengths below are metres along the lane actually driven.
    road.points = offset_lane(round_corners(thin_out(raw_loop())), lane);
    const std::size_t n = road.points.size();
    // lengths[i] is the distance from the start to point i; the extra last entry includes the
    // closing segment and so equals the whole loop.
    road.lengths.assign(n + 1, 0.0f);
    for (std::size_t i = 0; i < n; ++i) {
        road.lengths[i + 1] = road.lengths[i] + distance(road.points[(i + 1) % n], road.points[i]);
    }
    road.length = road.lengths[n];
    // Each yard is the far tip of its turnaround circle on this lane.
    const std::array<std::pair<RoadPoint, RoadPoint>, 2> ends = {{
        {west_centre, outward_road.back()},
        {east_centre, outward_road.front()},
    }};
    for (const auto& [end, approach] : ends) {
        const Flat out = unit_or_zero(minus(end, approach));
        const float reach = lane + convoy::turnaround_radius;
        // Projecting needs points and lengths filled in. The order of ends fixes the yard indices:
        // 0 is west, 1 is east.
        road.yards.push_back(road.project(end.x + out.x * reach, end.z + out.z * reach).s);
    }
    return road;
}

float ConvoyRoute::fold(float s) const {
    return fold_into(s, length);
}

// The shortest signed way round, in (-length/2, length/2]: on a 1000 m loop, 900 becomes -100.
float ConvoyRoute::wrap(float s) const {
    const float f = fold(s);
    return f > length / 2.0f ? f - length : f;
}

RoadPoint ConvoyRoute::point_at(float s) const {
    const std::size_t n = points.size();
    const float at = fold(s);
    // The segment i with lengths[i] <= at < lengths[i + 1].
    const auto above = std::upper_bound(lengths.begin(), lengths.end(), at);
    const std::size_t e = std::clamp<std::size_t>(static_cast<std::size_t>(above - lengths.begin()), 1, n);
    const float span = lengths[e] - lengths[e - 1];
    const float t = span > 0.0f ? (at - lengths[e - 1]) / span : 0.0f;
    const RoadPoint a = points[e - 1];
    const RoadPoint b = points[e % n];
    return {a.x * (1.0f - t) + b.x * t, a.z * (1.0f - t) + b.z * t};
}

// The angle is 0 along +z and grows towards +x. Taking it over a 2 m chord smooths the jump in
// direction where segments meet.
float ConvoyRoute::heading_at(float s) const {
    const RoadPoint ahead = point_at(s + 1.0f);
    const RoadPoint behind = point_at(s - 1.0f);
    return std::atan2(ahead.x - behind.x, ahead.z - behind.z);
}

namespace {

struct SegmentHit {
    float s = 0.0f;
    float distance = 0.0f;
};

SegmentHit nearest_on_segment(const ConvoyRoute& road, std::size_t i, float x, float z) {
    const std::size_t n = road.points.size();
    const RoadPoint a = road.points[i];
    const RoadPoint b = road.points[(i + 1) % n];
    const Flat ab = minus(b, a);
    const Flat ap{x - a.x, z - a.z};
    // The floor on the squared length avoids dividing by zero on a degenerate segment, and the
    // clamp keeps the hit between its ends.
    const float t =
        std::clamp((ap.x * ab.x + ap.z * ab.z) / std::max(ab.x * ab.x + ab.z * ab.z, 1e-6f), 0.0f, 1.0f);
    const float s = road.lengths[i] + (road.lengths[i + 1] - road.lengths[i]) * t;
    const float dx = a.x + ab.x * t - x;
    const float dz = a.z + ab.z * t - z;
    return {s, std::sqrt(dx * dx + dz * dz)};
}

}  // namespace

// Returns the nearest hit over all segments. If the window admits none, the distance stays at the
// largest float, which track relies on to fall back.
RoadProjection ConvoyRoute::project(float x, float z, std::optional<std::pair<float, float>> window) const {
    RoadProjection best{0.0f, largest};
    bool found = false;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const SegmentHit hit = nearest_on_segment(*this, i, x, z);
        // Folding the offset from the window's start lets it span the loop's seam: with length
        // 1000 and window -10 to 45, a hit at 995 folds to 5 and passes.
        if (window && fold(hit.s - window->first) > window->second - window->first) continue;
        if (!found || hit.distance < best.distance) {
            best = {hit.s, hit.distance};
            found = true;
        }
    }
    return best;
}

float ConvoyRoute::project_facing(float x, float z, float hx, float hz) const {
    const std::size_t n = points.size();
    float best_score = 0.0f;
    float best_s = 0.0f;
    bool found = false;
    for (std::size_t i = 0; i < n; ++i) {
        const SegmentHit hit = nearest_on_segment(*this, i, x, z);
        const Flat w = unit_or_zero(minus(points[(i + 1) % n], points[i]));
        // Facing wrongly costs metres: 0 along the segment, 20 across it, 40 against it, given a
        // unit heading. An oncoming lane 3 m away scores 43 and loses to a matching one 10 m away.
        const float score = (1.0f - (w.x * hx + w.z * hz)) * 20.0f + hit.distance;
        if (!found || score < best_score) {
            best_score = score;
            best_s = hit.s;
            found = true;
        }
    }
    return best_s;
}

float ConvoyRoute::track(std::optional<float> previous, float x, float z, float hx, float hz) const {
    if (previous) {
        // Searching only from 15 m behind to 40 m ahead of the last position keeps the result from
        // jumping to the opposite leg, which runs close by. At 25 m or more off the road the whole
        // loop is searched again by heading.
        const RoadProjection near = project(x, z, std::pair{*previous - 15.0f, *previous + 40.0f});
        if (near.distance < 25.0f) return near.s;
    }
    return project_facing(x, z, hx, hz);
}

std::uint64_t ConvoyRoute::next_yard(float s) const {
    std::uint64_t best = 0;
    float best_gap = largest;
    for (std::size_t i = 0; i < yards.size(); ++i) {
        // Gaps count forwards only, so a yard 1 m behind is almost a full loop away, while one
        // exactly at s has gap 0 and wins.
        const float gap = fold(yards[i] - s);
        if (i == 0 || gap < best_gap) {
            best = i;
            best_gap = gap;
        }
    }
    return best;
}

// Returns the highest speed now that still allows braking for each bend sampled within lookahead.
// On a straight road it is the largest float, so it acts purely as an upper limit.
float ConvoyRoute::corner_speed(float s, float lookahead, float accel) const {
    float result = largest;
    // Past one loop the same bends come round again farther off, which never lowers the result.
    for (float d = 0.0f; d < lookahead && d < length + 5.0f; d += 5.0f) {
        // Adding pi before folding and removing it after gives the smaller angle between headings,
        // so 350 degrees counts as 10.
        const float turn =
            std::abs(fold_into(heading_at(s + d + 20.0f) - heading_at(s + d) + pi, 2.0f * pi) - pi);
        const float k = turn / 20.0f;  // 1/m
        if (k > 1e-4f) {
            // From v² = accel / k at the bend plus 2 * 2.5 m/s² * d of braking before it. With k =
            // 0.01 and accel = 4, that is 20 m/s at the bend and about 24.5 m/s 40 m ahead of it.
            const float v = std::sqrt(5.0f * d + accel / k);
            if (!std::isnan(v)) result = std::min(result, v);
        }
    }
    return result;
}

}  // namespace korvale::content
