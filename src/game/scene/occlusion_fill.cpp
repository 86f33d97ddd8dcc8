// The frame's occlusion grid from the map's terrain blocks and the world's still meshes.
#include "game/scene/occlusion_fill.h"

#include "game/scene/scene_local.h"
#include "game/world/world.h"
#include "occlusion/occlusion.h"
#include "renderer/frame_uniforms.h"

#include <algorithm>
#include <cmath>

namespace korvale::scene {
namespace {

void draw_world_triangle(OcclusionBuffer& grid, Vec3 a, Vec3 b, Vec3 c) {
    const Mat4& vp = grid.view_proj();
    grid.draw_triangle(vp * glm::vec4(a, 1.0f), vp * glm::vec4(b, 1.0f), vp * glm::vec4(c, 1.0f));
}

void fill_terrain(OcclusionBuffer& grid, const Occlusion& o, const CullView& view, Vec3 eye) {
    struct Listed {
        const OcclusionBlock* block;
        float distance;
    };
    std::vector<Listed> listed;
    listed.reserve(o.blocks.size());
    for (const OcclusionBlock& b : o.blocks) {
        if (view.sphere_visible(b.centre, b.radius)) listed.push_back({&b, glm::distance(eye, b.centre)});
    }
    std::stable_sort(listed.begin(), listed.end(),
                     [](const Listed& x, const Listed& y) { return x.distance < y.distance; });
    for (const Listed& l : listed) {
        const OcclusionBlock& b = *l.block;
        const Vec3 a = o.corner(b.first_column, b.first_row);
        const Vec3 e = o.corner(b.end_column, b.end_row);
        if (grid.box_hidden(Mat4(1.0f), {a.x, b.lowest, a.z}, {e.x, b.highest, e.z}, 0)) continue;
        if (l.distance < near_block_distance || b.has_hole) {
            for (std::uint64_t j = b.first_row; j < b.end_row; ++j) {
                for (std::uint64_t i = b.first_column; i < b.end_column; ++i) {
                    if (o.holes[i + j * o.gx]) continue;
                    const Vec3 c00 = o.corner(i, j), c01 = o.corner(i, j + 1);
                    const Vec3 c10 = o.corner(i + 1, j), c11 = o.corner(i + 1, j + 1);
                    if (c00.y == Occlusion::empty_mark || c01.y == Occlusion::empty_mark ||
                        c10.y == Occlusion::empty_mark || c11.y == Occlusion::empty_mark)
                        continue;
                    draw_world_triangle(grid, c00, c01, c10);
                    draw_world_triangle(grid, c10, c01, c11);
                }
            }
        } else {
            const float y = b.lowest;
            draw_world_triangle(grid, {a.x, y, a.z}, {a.x, y, e.z}, {e.x, y, a.z});
            draw_world_triangle(grid, {e.x, y, a.z}, {a.x, y, e.z}, {e.x, y, e.z});
        }
    }
}

// A world object that never moves: no driver, no content modules, no marker, not a lying item.
bool never_moves(const WorldObject& o) {
    return !o.gone && std::holds_alternative<driver_spec::NoDriverSlot>(o.driver) && o.module_specs.empty() &&
           !o.marker && !o.item_stack;
}

void fill_meshes(OcclusionBuffer& grid, const World& world, const MeshCache& meshes, const CullView& view,
                 Vec3 eye) {
    struct Candidate {
        const WorldObject* object;
        const MeshOccluder* occluder;
        const GameMesh* mesh;
        float key;
    };
    std::vector<Candidate> candidates;
    candidates.reserve(world.objects.size());
    for (const WorldObject& o : world.objects) {
        if (!o.mesh || !never_moves(o)) continue;
        const std::shared_ptr<const GameMesh> mesh = meshes.slot(*o.mesh);
        if (!mesh || !mesh->occluder || mesh->occluder->triangles.empty()) continue;
        const BoundSphere sphere = box_sphere(o.placement, mesh->bounds.min, mesh->bounds.max);
        const Vec3 centre = sphere.centre;
        const float radius = sphere.radius;
        const float distance = glm::distance(eye, centre);
        if (!(radius >= min_occluder_radius) || !(distance - radius < occluder_reach) ||
            !view.sphere_visible(centre, radius))
            continue;
        // The cache keeps its meshes alive for the frame.
        candidates.push_back({&o, mesh->occluder.get(), mesh.get(), distance - radius});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& x, const Candidate& y) { return x.key < y.key; });
    std::uint64_t budget = occluder_budget;
    std::vector<glm::vec4> clip;
    for (const Candidate& c : candidates) {
        const Mat4& m = c.object->placement;
        if (grid.box_hidden(m, c.mesh->bounds.min, c.mesh->bounds.max, 0)) continue;
        const std::uint64_t count = c.occluder->triangles.size();
        if (budget < count) break;
        budget -= count;
        const Mat4 to_clip = grid.view_proj() * m;
        clip.clear();
        for (const Vec3& p : c.occluder->positions) clip.push_back(to_clip * glm::vec4(p, 1.0f));
        const Vec3 local_eye = Vec3(glm::inverse(m) * glm::vec4(eye, 1.0f));
        const std::size_t n = c.occluder->positions.size();
        for (const auto& t : c.occluder->triangles) {
            if (t[0] >= n || t[1] >= n || t[2] >= n) continue;
            const Vec3 p0 = c.occluder->positions[t[0]], p1 = c.occluder->positions[t[1]],
                       p2 = c.occluder->positions[t[2]];
            if (!(glm::dot(local_eye - p0, glm::cross(p1 - p0, p2 - p0)) > 0.0f)) continue;
            grid.draw_triangle(clip[t[0]], clip[t[1]], clip[t[2]]);
        }
    }
}

}  // namespace

void fill_occlusion(OcclusionBuffer& grid, const Occlusion* occlusion, const World& world,
                    const MeshCache& meshes, const CullView& view, Vec3 eye) {
    if (occlusion) fill_terrain(grid, *occlusion, view, eye);
    fill_meshes(grid, world, meshes, view, eye);
}

}  // namespace korvale::scene
