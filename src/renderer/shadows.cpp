// The CPU side of shadows: light direction, decal and volume geometry, the per-object cache.
#include "renderer/shadows.h"

#include "grid/ground.h"
#include "renderer/scene.h"
#include "shadow/shadow_edges.h"

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

namespace korvale {

// Positions in the lists are relative to the lists themselves, so everything copied is shifted by
// what was there before: with 6 decal vertices present, a run [0, 3) becomes [6, 9). The bases
// must be read before the lists grow, and `other` must be a different object.
void ShadowGeometry::append(const ShadowGeometry& other, bool cached) {
    const std::uint32_t vertex_base = std::uint32_t(decals.size());
    const std::uint64_t mask_base = masks.size();
    decals.insert(decals.end(), other.decals.begin(), other.decals.end());
    for (DecalRun run : other.runs) {
        run.first += vertex_base;
        run.end += vertex_base;
        if (run.mask) *run.mask += mask_base;
        runs.push_back(run);
    }
    // The flag belongs to the frame, not to the stored geometry: the same cached entry is appended
    // as undrawn when built and as cached later.
    for (MaskRequest request : other.masks) {
        request.cached = cached;
        masks.push_back(std::move(request));
    }
    const std::uint32_t volume_base = std::uint32_t(volume_vertices.size());
    const std::uint32_t index_base = std::uint32_t(volume_indices.size());
    volume_vertices.insert(volume_vertices.end(), other.volume_vertices.begin(), other.volume_vertices.end());
    for (const std::uint32_t i : other.volume_indices) volume_indices.push_back(i + volume_base);
    // Volume runs are ranges of indices, so they move by the index count, whereas the indices
    // themselves move by the vertex count.
    for (VolumeRun run : other.volume_runs) {
        run.first += index_base;
        run.end += index_base;
        volume_runs.push_back(run);
    }
}

namespace shadow {

// Returns a unit vector pointing towards the light, so shadows extend along its negative.
Vec3 light_direction(Vec3 sun_dir, const ShadowSettings& settings) {
    const float length = glm::length(sun_dir);
    // A sun vector of zero length has no direction and counts as straight up.
    const Vec3 l0 = length > 0.0f ? sun_dir / length : Vec3(0, 1, 0);
    // Near the vertical the horizontal part is too small to give a steady direction. The negated
    // comparison also sends NaN here.
    if (settings.falls_straight_down || !(l0.y < 0.999f)) return {0, 1, 0};
    // A sun near or below the horizon is raised to the lowest allowed height, which bounds the
    // length of shadows. The horizontal part is then rescaled to keep the length 1: with y at 0.6,
    // s is 0.8.
    const float y = std::max(l0.y, lowest_light_y);
    glm::vec2 h(l0.x, l0.z);
    const float hl = glm::length(h);
    // A sun pointing straight down has no horizontal direction, so one is picked.
    h = hl > 0.0f ? h / hl : glm::vec2(1, 0);
    const float s = std::sqrt(1.0f - y * y);
    return {h.x * s, y, h.y * s};
}

// Half sides are scaled by the lengths of the matrix columns, so rotation does not change the
// radius. An unscaled box of 2 by 4 by 4 has halves 1, 2, 2, hence radius 3 and footprint 2. The
// footprint leaves the height out; the origin is the matrix translation and may differ from the
// centre.
CasterBounds caster_bounds(const Mat4& m, Vec3 lo, Vec3 hi) {
    const float hx = (hi.x - lo.x) / 2.0f * glm::length(Vec3(m[0]));
    const float hy = (hi.y - lo.y) / 2.0f * glm::length(Vec3(m[1]));
    const float hz = (hi.z - lo.z) / 2.0f * glm::length(Vec3(m[2]));
    return {.centre = Vec3(m * glm::vec4((lo + hi) * 0.5f, 1.0f)),
            .radius = std::sqrt(hx * hx + hy * hy + hz * hz),
            .footprint = std::max(hx, hz),
            .origin = Vec3(m[3])};
}

// Emits whole triangles, not clipped to the rectangle, so callers must cope with vertices outside
// it. Terrain triangles, when present, are used in place of the height grid.
void gather_ground(const grid::Ground& ground, float x0, float x1, float z0, float z1,
                   const std::function<void(Vec3, Vec3, Vec3)>& emit) {
    if (ground.terrain) {
        const TriangleTree& tree = *ground.terrain;
        const Vec3 qmin(x0, -1000.0f, z0), qmax(x1, 1000.0f, z1);
        // The same test serves the tree's search and, below, the box of each triangle the tree
        // hands over.
        const auto misses = [&](Vec3 lo, Vec3 hi) {
            return hi.x < qmin.x || lo.x > qmax.x || hi.y < qmin.y || lo.y > qmax.y || hi.z < qmin.z || lo.z > qmax.z;
        };
        tree.for_each_in(misses, [&](const Triangle& tri) {
            const Vec3 lo = glm::min(tri.p0, glm::min(tri.p1, tri.p2));
            const Vec3 hi = glm::max(tri.p0, glm::max(tri.p1, tri.p2));
            if (misses(lo, hi)) return;
            // Keeps only triangles whose normal points upwards; walls, undersides and triangles
            // without area take no shadow.
            if (!(glm::cross(tri.p1 - tri.p0, tri.p2 - tri.p0).y > 0.0f)) return;
            emit(tri.p0, tri.p1, tri.p2);
        });
        return;
    }
    const std::uint64_t n = ground.grid_size;
    if (n < 2 || ground.heights.size() < n * n) return;
    const float half = ground.half_extent;
    // Cells are 2 units wide: with a half extent of 10, v = -3 gives floor(3.5) = cell 3. Values
    // left of the grid become 0, and those far to the right stop at n, which leaves the loops
    // empty and keeps the conversion in range.
    const auto first = [&](float v) -> std::int64_t {
        const float f = std::floor((v + half) / 2.0f);
        return f > 0.0f ? std::int64_t(std::min(f, float(n))) : 0;
    };
    // The last cell is n - 2, since a cell needs the grid point after it. A value left of the grid
    // gives -1, so the loops do not run.
    const auto last = [&](float v) -> std::int64_t {
        const float f = std::floor((v + half) / 2.0f);
        if (!(f >= 0.0f)) return -1;
        return std::int64_t(std::min(f, float(n - 2)));
    };
    const std::int64_t i0 = first(x0), i1 = last(x1), j0 = first(z0), j1 = last(z1);
    for (std::int64_t j = j0; j <= j1; ++j) {
        for (std::int64_t i = i0; i <= i1; ++i) {
            const std::uint64_t ui = std::uint64_t(i), uj = std::uint64_t(j);
            const Vec3 g00 = ground.grid_point(half, ui, uj), g01 = ground.grid_point(half, ui, uj + 1);
            const Vec3 g10 = ground.grid_point(half, ui + 1, uj), g11 = ground.grid_point(half, ui + 1, uj + 1);
            // Both halves share the diagonal g01 to g10 and are wound so that their normals point
            // up, like the terrain triangles kept above.
            emit(g00, g01, g10);
            emit(g10, g01, g11);
        }
    }
}

void blob_decal(const grid::Ground& ground, Vec3 p, float footprint, const ShadowSettings& s,
                ShadowGeometry& out) {
    const float below = world::ground_height(ground, p.x, p.z);
    // A height this low is taken to mean that there is no ground here.
    if (below <= -1000.0f) return;
    const float h = std::clamp(std::max(p.y - below, 0.0f) / s.fade_height, 0.0f, 1.0f);
    const float d = (1.0f - h) * s.darkness;
    if (!(d > 0.0f)) return;
    // A radius from the settings wins; otherwise the footprint is used, at least 0.1 so that the
    // division by r below has something to work with.
    const float r = (1.0f - 0.5f * h) * (s.radius > 0.0f ? s.radius : std::max(footprint, 0.1f));
    const std::uint32_t first = std::uint32_t(out.decals.size());
    gather_ground(ground, p.x - r, p.x + r, p.z - r, p.z + r, [&](Vec3 a, Vec3 b, Vec3 c) {
        for (const Vec3& q : {a, b, c}) {
            // The lift keeps the decal from lying in the same plane as the ground and flickering
            // against it. The uv is 0.5 under the caster and reaches 0 and 1 at distance r: with r
            // = 2, a vertex 1 to the side gets 0.75. The third parameter is 0 here and 1 for a
            // silhouette.
            out.decals.push_back({.position = {q.x, q.y + decal_lift, q.z},
                                  .uv = {(q.x - p.x) / (2.0f * r) + 0.5f, (q.z - p.z) / (2.0f * r) + 0.5f},
                                  .params = {d, s.softness, 0.0f, 0.0f}});
        }
    });
    const std::uint32_t end = std::uint32_t(out.decals.size());
    if (end > first) out.runs.push_back({first, end, std::nullopt});
}

// Builds a box around the caster as seen from the light, with a margin of 15 percent. For radius
// 2, t is 2.3, the eye stands 4.6 away and the depth spans 9.2, which puts the centre at half
// depth.
Mat4 light_matrix(Vec3 c, float radius, Vec3 light) {
    const float t = 1.15f * radius;
    // The up vector must not be parallel to the view direction, so a nearly vertical light uses
    // the z axis.
    const Vec3 up = light.y > 0.99f ? Vec3(0, 0, 1) : Vec3(0, 1, 0);
    const Mat4 view = glm::lookAtRH(c + 2.0f * t * light, c, up);
    const Mat4 projection = glm::orthoRH_ZO(-t, t, -t, t, 0.0f, 4.0f * t);
    return projection * view;
}

// Walks from the caster's centre away from the light until it is at or under the ground, then lays
// the mask over the ground around that point. No ground within reach means neither decal nor mask
// request.
void silhouette_decal(const grid::Ground& ground, std::uint64_t caster, Vec3 c, float radius, Vec3 light,
                      const ShadowSettings& s, std::span<const std::uint32_t> items, ShadowGeometry& out) {
    if (!(s.darkness > 0.0f) || items.empty()) return;
    std::optional<Vec3> hit;
    for (std::uint32_t k = 0;; ++k) {
        const float step = 0.25f * float(k);
        // Beyond fade_height + radius the fade below has reached full, so a farther hit would show
        // nothing. With 3 and 1 the last step tried is 4.
        if (!(step <= s.fade_height + radius)) break;
        const Vec3 q = c - step * light;
        if (world::ground_height(ground, q.x, q.z) >= q.y) {
            hit = q;
            break;
        }
    }
    if (!hit) return;
    const float t = 1.15f * radius;
    const Mat4 lm = light_matrix(c, radius, light);
    // A slanting light stretches the shadow on the ground by 1 / light.y, and t more is added as a
    // margin. For t = 2.3 and light.y = 0.5 this gives 4.6 + 2.3 = 6.9.
    const float half = t / std::max(light.y, lowest_light_y) + t;
    const std::uint32_t first = std::uint32_t(out.decals.size());
    // Turns a blur given in mask pixels into a fraction of the texture's width.
    const float blur = s.blur / float(std::max<std::uint32_t>(s.resolution, 1));
    gather_ground(ground, hit->x - half, hit->x + half, hit->z - half, hit->z + half, [&](Vec3 a, Vec3 b, Vec3 cc) {
        for (const Vec3& p : {a, b, cc}) {
            const glm::vec4 l = lm * glm::vec4(p, 1.0f);
            // How far p lies behind the caster's centre along the light; negative on the side
            // facing the light.
            const float along = glm::dot(c - p, light);
            const float fade = std::max(along - radius, 0.0f) / s.fade_height;
            // Rises from 0 at t in front of the centre to 1 level with it, so ground between the
            // light and the caster is not darkened.
            const float ahead = std::clamp((along + t) / t, 0.0f, 1.0f);
            const float dark = (1.0f - std::min(fade, 1.0f)) * s.darkness * ahead;
            // The v coordinate is flipped, because clip space points up while texture rows run
            // down.
            out.decals.push_back({.position = {p.x, p.y + decal_lift, p.z},
                                  .uv = {l.x * 0.5f + 0.5f, 0.5f - l.y * 0.5f},
                                  .params = {dark, 0.0f, 1.0f, blur}});
        }
    });
    const std::uint32_t end = std::uint32_t(out.decals.size());
    // The run refers to the request pushed below by the place it is about to take, so this line
    // must come before that push.
    if (end > first) out.runs.push_back({first, end, out.masks.size()});
    MaskRequest request{.light = lm, .caster = caster, .items = {}, .resolution = s.resolution, .cached = false};
    request.items.assign(items.begin(), items.end());
    out.masks.push_back(std::move(request));
}

namespace {

// One part's volume: welded vertex positions through `position_of`, which covers [0, count).
void part_volume(const ShadowEdges& edges, std::uint64_t count, const std::function<Vec3(std::uint32_t)>& position_of,
                 Vec3 light, float length, ShadowGeometry& out) {
    std::uint32_t highest = 0;
    for (const std::uint32_t v : edges.vertices) highest = std::max(highest, v);
    if (!edges.vertices.empty() && highest >= count) return;  // the positions fall short: skip the part
    const std::uint32_t base = std::uint32_t(out.volume_vertices.size());
    std::vector<Vec3> world(edges.vertices.size());
    for (std::size_t i = 0; i < edges.vertices.size(); ++i) {
        world[i] = position_of(edges.vertices[i]);
        // The near cap is moved a little away from the light, so that it does not coincide with
        // the caster's own surface. Each welded vertex i adds two: the near one at base + 2i and
        // the far one at base + 2i + 1.
        const Vec3 near = world[i] - near_cap_offset * light;
        out.volume_vertices.push_back(near);
        out.volume_vertices.push_back(near - length * light);
    }
    const auto near_of = [&](std::uint32_t i) { return base + 2 * i; };
    const auto far_of = [&](std::uint32_t i) { return base + 2 * i + 1; };
    // Per edge, the signed number of uses by triangles. Uses that cancel lie inside the outline;
    // what remains needs side walls.
    std::vector<std::int32_t> counter(edges.edges.size(), 0);
    std::vector<std::uint32_t>& idx = out.volume_indices;
    for (std::size_t t = 0; t < edges.triangles.size(); ++t) {
        const auto [a, b, c] = edges.triangles[t];
        const float u = glm::dot(glm::cross(world[b] - world[a], world[c] - world[a]), light);
        // A triangle seen edge-on adds neither caps nor edge counts. Both must be left out
        // together, or the volume would not close.
        if (std::fabs(u) < 1e-8f) continue;
        // Triangles facing away are wound the other way round, so all near caps face the light and
        // all far caps face away from it.
        const bool lit = u > 0.0f;
        if (lit) {
            idx.insert(idx.end(), {near_of(a), near_of(b), near_of(c), far_of(a), far_of(c), far_of(b)});
        } else {
            idx.insert(idx.end(), {near_of(a), near_of(c), near_of(b), far_of(a), far_of(b), far_of(c)});
        }
        // Two lit neighbours run along their edge in opposite directions and give +1 - 1 = 0. A
        // lit and an unlit neighbour both give the same sign, hence 2 or -2, one for each cap
        // layer that ends there.
        for (const ShadowEdges::EdgeUse& e : edges.triangle_edges[t]) counter[e.edge] += lit == e.forward ? 1 : -1;
    }
    for (std::size_t e = 0; e < edges.edges.size(); ++e) {
        const std::int32_t p = counter[e];
        if (p == 0) continue;
        const auto [lo, hi] = edges.edges[e];
        // The sign tells which way the caps run along the edge, and the wall is wound to match.
        const std::uint32_t f = p > 0 ? lo : hi, s = p > 0 ? hi : lo;
        // As many walls as cap layers end here, so that the stencil counts balance.
        for (std::int32_t k = 0; k < std::abs(p); ++k) {
            idx.insert(idx.end(), {near_of(f), far_of(f), far_of(s), near_of(f), far_of(s), near_of(s)});
        }
    }
}

}  // namespace

// Puts all parts of one caster into a single run with its darkness. Fixed records are moved to
// world space here.
void stencil_volumes(std::span<const DrawRecord> records, const StencilMeshes& meshes,
                     std::span<const SkinnedPart* const> skinned, Vec3 light, const ShadowSettings& s, ShadowGeometry& out) {
    if (!(s.darkness > 0.0f)) return;
    const std::uint32_t before = std::uint32_t(out.volume_indices.size());
    for (const DrawRecord& record : records) {
        const auto found = meshes.find(record.mesh);
        if (found == meshes.end() || !found->second.edges) continue;
        const renderer::StencilMesh& mesh = found->second;
        const Mat4& m = record.world;
        if (mesh.render_copy) {
            // The edges of a mesh that keeps its render copy are numbered by that copy's vertices.
            const std::span<const MeshVertex> v = mesh.vertices;
            part_volume(*mesh.edges, v.size(), [&](std::uint32_t k) { return Vec3(m * glm::vec4(v[k].position, 1.0f)); },
                        light, s.length, out);
        } else {
            const std::span<const Triangle> tris = mesh.triangles;
            // Vertex k is corner k % 3 of triangle k / 3: number 7 is p1 of triangle 2. Hence the
            // count of three per triangle.
            part_volume(*mesh.edges, std::uint64_t(tris.size()) * 3,
                        [&](std::uint32_t k) {
                            const Triangle& t = tris[k / 3];
                            const Vec3 p = k % 3 == 0 ? t.p0 : k % 3 == 1 ? t.p1 : t.p2;
                            return Vec3(m * glm::vec4(p, 1.0f));
                        },
                        light, s.length, out);
        }
    }
    // Skinned positions are used without a matrix, so they must already be in world space.
    for (const SkinnedPart* part : skinned) {
        const auto found = meshes.find(part->mesh);
        if (found == meshes.end() || !found->second.edges) continue;
        const std::vector<Vec3>& p = part->positions;
        part_volume(*found->second.edges, p.size(), [&](std::uint32_t k) { return p[k]; }, light, s.length, out);
    }
    const std::uint32_t after = std::uint32_t(out.volume_indices.size());
    // A caster that added no indices gets no run, so no darkening triangle is made for it.
    if (after > before) out.volume_runs.push_back({before, after, s.darkness});
}

// Each triangle reaches to 3 on both axes, so the clip square from -1 to 1 lies wholly inside it.
// One is made per run, in order, because draw_volumes finds it by run number.
std::vector<DarkenVertex> darken_triangles(std::span<const VolumeRun> runs) {
    std::vector<DarkenVertex> out;
    out.reserve(runs.size() * 3);
    for (const VolumeRun& run : runs) {
        out.push_back({{-1.0f, -1.0f}, run.darkness});
        out.push_back({{3.0f, -1.0f}, run.darkness});
        out.push_back({{-1.0f, 3.0f}, run.darkness});
    }
    return out;
}

// Groups are half-open ranges of run numbers. Runs [0, 6) and [6, 12) without a mask, then [12,
// 18) with mask 0, give the groups [0, 2) and [2, 3). A gap between runs or another mask starts a
// new group.
std::vector<RunGroup> decal_groups(std::span<const DecalRun> runs) {
    std::vector<RunGroup> out;
    for (std::size_t k = 0; k < runs.size(); ++k) {
        if (!out.empty()) {
            RunGroup& g = out.back();
            if (runs[k].first == runs[g.end - 1].end && runs[k].mask == runs[g.first].mask) {
                g.end = k + 1;
                continue;
            }
        }
        out.push_back({k, k + 1});
    }
    return out;
}

// Only neighbours are merged, so this finds the fewest groups after sort_volumes has put equal
// darkness side by side.
std::vector<RunGroup> volume_groups(std::span<const VolumeRun> runs) {
    std::vector<RunGroup> out;
    for (std::size_t k = 0; k < runs.size(); ++k) {
        if (!out.empty()) {
            RunGroup& g = out.back();
            if (runs[k].darkness == runs[g.first].darkness && runs[k].first == runs[g.end - 1].end) {
                g.end = k + 1;
                continue;
            }
        }
        out.push_back({k, k + 1});
    }
    return out;
}

// For each plane, tests the box corner farthest along its normal; if even that one is behind, the
// whole box is outside. With the plane (1, 0, 0, -2) and hi.x = 1 the result is -1, so the box is
// rejected. A box near a corner of the view may pass without being visible.
bool volume_may_be_seen(const CullView& view, Vec3 lo, Vec3 hi) {
    for (const glm::vec4& p : view.planes) {
        const Vec3 corner{p.x >= 0.0f ? hi.x : lo.x, p.y >= 0.0f ? hi.y : lo.y, p.z >= 0.0f ? hi.z : lo.z};
        if (p.x * corner.x + p.y * corner.y + p.z * corner.z + p.w < 0.0f) return false;
    }
    return true;
}

// Orders the runs by darkness and copies their indices in that order, so equal runs also touch and
// can be merged: 0.5, 0.3, 0.5 becomes 0.3, 0.5, 0.5 with two groups. The vertices stay put, as
// the indices still point to the same places.
void sort_volumes(ShadowGeometry& g) {
    std::vector<std::size_t> order(g.volume_runs.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return g.volume_runs[a].darkness < g.volume_runs[b].darkness; });
    std::vector<std::uint32_t> indices;
    indices.reserve(g.volume_indices.size());
    std::vector<VolumeRun> runs;
    runs.reserve(order.size());
    for (const std::size_t k : order) {
        const VolumeRun& run = g.volume_runs[k];
        const std::uint32_t first = std::uint32_t(indices.size());
        const std::uint32_t end = std::min<std::uint32_t>(run.end, std::uint32_t(g.volume_indices.size()));
        if (run.first < end) indices.insert(indices.end(), g.volume_indices.begin() + run.first, g.volume_indices.begin() + end);
        runs.push_back({first, std::uint32_t(indices.size()), run.darkness});
    }
    g.volume_indices = std::move(indices);
    g.volume_runs = std::move(runs);
}

// Copies the runs that may be visible into new lists and renumbers their ranges. Mask numbers stay
// valid because g.masks is left as it is, so a culled decal's mask request remains.
void cull_decals(ShadowGeometry& g, const CullView& view, const OcclusionBuffer* grid) {
    std::vector<DecalVertex> kept;
    kept.reserve(g.decals.size());
    std::vector<DecalRun> runs;
    runs.reserve(g.runs.size());
    for (const DecalRun& run : g.runs) {
        const std::uint32_t end = std::min<std::uint32_t>(run.end, std::uint32_t(g.decals.size()));
        if (run.first >= end) continue;
        Vec3 lo(std::numeric_limits<float>::max()), hi(std::numeric_limits<float>::lowest());
        for (std::uint32_t k = run.first; k < end; ++k) {
            lo = glm::min(lo, g.decals[k].position);
            hi = glm::max(hi, g.decals[k].position);
        }
        // Decal positions are in world space already, hence the identity matrix.
        if (!volume_may_be_seen(view, lo, hi) || (grid && grid->box_hidden(Mat4(1.0f), lo, hi, 1))) continue;
        const std::uint32_t first = std::uint32_t(kept.size());
        kept.insert(kept.end(), g.decals.begin() + run.first, g.decals.begin() + end);
        runs.push_back({first, std::uint32_t(kept.size()), run.mask});
    }
    g.decals = std::move(kept);
    g.runs = std::move(runs);
}

namespace {

// The box of a volume's vertices (those of its parts' edges, a few perhaps unused by its faces).
std::pair<Vec3, Vec3> volume_box(std::span<const Vec3> vertices) {
    // Starts inside out, so that the first vertex sets both corners.
    Vec3 lo(std::numeric_limits<float>::max()), hi(std::numeric_limits<float>::lowest());
    for (const Vec3& v : vertices) {
        lo = glm::min(lo, v);
        hi = glm::max(hi, v);
    }
    return {lo, hi};
}

// Compares just the mesh and the matrix, exactly. A matrix with NaN never matches, so its entry is
// rebuilt each time.
bool same_records(std::span<const DrawRecord> a, std::span<const DrawRecord> b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
        if (a[k].mesh != b[k].mesh) return false;
        for (int c = 0; c < 4; ++c) {
            for (int r = 0; r < 4; ++r) {
                if (!(a[k].world[c][r] == b[k].world[c][r])) return false;
            }
        }
    }
    return true;
}

// A setting that alters the cached geometry must be compared here, or a change to it would leave
// the old shadow in place.
bool same_settings(const ShadowSettings& a, const ShadowSettings& b) {
    return a.darkness == b.darkness && a.radius == b.radius && a.softness == b.softness &&
           a.fade_height == b.fade_height && a.resolution == b.resolution && a.blur == b.blur && a.length == b.length &&
           a.method == b.method && a.falls_straight_down == b.falls_straight_down;
}

}  // namespace

namespace {

// One frame's shadow preparation: the cache, the frame's lists and the casters looked up so far.
struct Preparation {
    const renderer::Scene& scene;
    const DrawItems& items;
    ShadowCache& cache;
    ShadowGeometry& out;
    // Without a view, neither volumes nor decals are culled.
    const CullView* view = nullptr;
    // The objects looked up in the cache this frame; prepare drops the entries of the rest.
    std::unordered_set<std::uint32_t> noted = {};

    void caster(const renderer::SceneCaster& caster);
};

void Preparation::caster(const renderer::SceneCaster& caster) {
    // Lets the reference below bind to a lasting empty list when the object has no items.
    static const std::vector<std::uint32_t> no_items;
    const ShadowSettings& s = caster.settings;
    const grid::Ground* ground = scene.ground.get();
    const Vec3 light = light_direction(scene.environment.sun_dir, s);
    const CasterBounds bounds = caster_bounds(caster.matrix, caster.box_min, caster.box_max);
    const std::span<const DrawRecord> records = scene.records;
    // The range is clamped to the records that exist and never runs backwards, as subspan
    // requires.
    const std::uint64_t first = std::min<std::uint64_t>(caster.first_record, records.size());
    const std::uint64_t end = std::clamp<std::uint64_t>(caster.end_record, first, records.size());
    const std::span<const DrawRecord> own = records.subspan(first, end - first);
    const std::vector<std::uint32_t>& object_items =
        caster.object < items.object_items.size() ? items.object_items[caster.object] : no_items;

    // The cached entry when it still holds, else a rebuilt one; true when it held.
    const bool far_stencil = s.method == 2 && glm::distance(scene.camera.eye, bounds.centre) > stencil_reach;
    // The silhouette flag is part of the match because one object has a single entry: when the
    // camera crosses the stencil reach, the stored volume must not be taken for a silhouette, or
    // the reverse. A blob leaves the light out, as it does not depend on it.
    const auto through_cache = [&](bool with_light, const std::function<void(ShadowGeometry&)>& build) {
        // Noted on a hit as well, or prepare would drop an entry that is still in use.
        noted.insert(caster.object);
        auto found = cache.find(caster.object);
        if (found != cache.end() && same_records(found->second.records, own) && same_settings(found->second.settings, s) &&
            (!with_light || found->second.light == light) && found->second.silhouette == far_stencil) {
            return std::pair<const ShadowCacheEntry*, bool>{&found->second, true};
        }
        ShadowCacheEntry entry{
            .records = {own.begin(), own.end()}, .geometry = {}, .settings = s, .light = light, .silhouette = far_stencil};
        build(entry.geometry);
        ShadowCacheEntry& stored = cache.insert_or_assign(caster.object, std::move(entry)).first->second;
        return std::pair<const ShadowCacheEntry*, bool>{&stored, false};
    };
    const auto silhouette_now = [&](ShadowGeometry& into) {
        if (ground) silhouette_decal(*ground, caster.object, bounds.centre, bounds.radius, light, s, object_items, into);
    };

    // A silhouette: a still caster's through the cache (its mask texture drawn only when rebuilt).
    const auto silhouette = [&] {
        if (caster.moves) {
            silhouette_now(out);
            return;
        }
        const auto [entry, held] = through_cache(true, silhouette_now);
        // No ground was hit, so there is no request; without this return, back() below would touch
        // another caster's request or an empty list.
        if (entry->geometry.masks.empty()) return;
        out.append(entry->geometry, held);
        // Item numbers are positions in one frame's list, so those stored with the entry may no
        // longer fit.
        out.masks.back().items.assign(object_items.begin(), object_items.end());  // this frame's items
    };

    switch (s.method) {
        case 0: {
            const auto blob = [&](ShadowGeometry& into) {
                if (ground) blob_decal(*ground, bounds.origin, bounds.footprint, s, into);
            };
            // Two empty record lists always compare equal, so a caster without records could move
            // and still keep its old blob; it is made afresh instead.
            if (caster.moves || own.empty()) {
                blob(out);
            } else {
                out.append(through_cache(false, blob).first->geometry, false);
            }
            break;
        }
        case 1: silhouette(); break;
        case 2: {
            if (far_stencil) {
                silhouette();
                break;
            }
            std::vector<const SkinnedPart*> parts;
            for (const SkinnedPart& p : items.skinned_parts) {
                if (p.object == caster.object) parts.push_back(&p);
            }
            // A volume the view cannot meet is dropped after it is made (a moving one) or looked up.
            const auto seen = [&](const ShadowGeometry& g, std::size_t first_run, std::size_t first_vertex) {
                // Nothing to test without a view or a new run. The boxes below cover only the
                // vertices from first_vertex on, that is, this caster's own.
                if (!view || first_run >= g.volume_runs.size()) return true;
                const auto [lo, hi] = volume_box(std::span(g.volume_vertices).subspan(first_vertex));
                if (!volume_may_be_seen(*view, lo, hi)) return false;
                // Wholly behind what the grid holds, every face of it fails the depth test: the
                // counts it adds in front of the far faces it takes away again behind them.
                return !(scene.occlusion && scene.occlusion->box_hidden(Mat4(1.0f), lo, hi, 1));
            };
            if (!parts.empty()) {
                // The three sizes let a volume that is not seen be taken back. The lists must
                // shrink together, since runs point into the indices and indices into the
                // vertices.
                const std::size_t first_run = out.volume_runs.size();
                const std::size_t first_index = out.volume_indices.size();
                const std::size_t first_vertex = out.volume_vertices.size();
                stencil_volumes(own, scene.stencil_meshes, parts, light, s, out);
                if (!seen(out, first_run, first_vertex)) {
                    out.volume_runs.resize(first_run);
                    out.volume_indices.resize(first_index);
                    out.volume_vertices.resize(first_vertex);
                }
                break;
            }
            // The volume is stored whole and tested against the view afterwards, so the entry
            // still serves when the camera turns.
            const auto built = through_cache(true, [&](ShadowGeometry& into) {
                stencil_volumes(own, scene.stencil_meshes, {}, light, s, into);
            });
            if (seen(built.first->geometry, 0, 0)) out.append(built.first->geometry, false);
            break;
        }
        default: break;
    }
}

}  // namespace

// Volumes are sorted only after every caster has been added, since the order spans all of them.
// Decals are culled last and in `out` alone, so the cached geometry stays complete for other
// views.
void prepare(const renderer::Scene& scene, const DrawItems& items, ShadowCache& cache, ShadowGeometry& out,
             const CullView* view) {
    Preparation frame{.scene = scene, .items = items, .cache = cache, .out = out, .view = view};
    for (const renderer::SceneCaster& caster : scene.casters) frame.caster(caster);
    // Also removes entries of casters that now bypass the cache, such as one that has begun to
    // move.
    std::erase_if(cache, [&](const auto& e) { return !frame.noted.contains(e.first); });
    sort_volumes(out);
    if (view) cull_decals(out, *view, scene.occlusion ? &*scene.occlusion : nullptr);
}

}  // namespace shadow
}  // namespace korvale
