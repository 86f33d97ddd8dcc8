// The skinned copies, the map's batches and the draw items of the world.
#include "renderer/draw_items.h"

#include "grid/ground.h"
#include "mesh_asset/mesh_render.h"
#include "occlusion/occlusion_buffer.h"
#include "renderer/map_batches.h"
#include "renderer/scene.h"
#include "skeleton/skeleton.h"

#include <glm/common.hpp>
#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace korvale::renderer {
namespace {

// The copy of each drawable pose, skinned and written when its pose changed; per pose whether its
// copy exists. The posed positions of stencil casters go to `parts`.
std::vector<std::uint8_t> skin_poses(Renderer& r, std::span<const ScenePose> poses,
                                     std::vector<SkinnedPart>& parts) {
    // Stays 0 for a pose without a skeleton or whose upload failed, and the list of draw items
    // then leaves that pose out.
    std::vector<std::uint8_t> made(poses.size(), 0);
    std::vector<MeshVertex> posed;
    for (std::size_t k = 0; k < poses.size(); ++k) {
        const ScenePose& pose = poses[k];
        if (!pose.render || !pose.render->skeleton) continue;
        const MeshRender& render = *pose.render;
        // The pose is part of the key along with the object and mesh, because each copy holds
        // vertices already bent to one pose and can't be shared between differing ones.
        const Renderer::SkinnedKey key{pose.pose_index, pose.object, pose.mesh};
        auto found = r.skinned_instances.find(key);
        // A new copy starts with the unposed vertices and an empty list of matrices. The
        // comparison below then differs for any pose that has matrices, so its posed vertices are
        // written in the same pass.
        if (found == r.skinned_instances.end()) {
            auto copy = GpuMesh::upload(r, render.vertices, render.indices,
                                        render.texture ? &*render.texture : nullptr,
                                        render.matcaps ? &*render.matcaps : nullptr);
            if (!copy) continue;
            found =
                r.skinned_instances.emplace(key, Renderer::SkinnedInstance{std::move(*copy), {}, 0}).first;
        }
        Renderer::SkinnedInstance& instance = found->second;
        instance.last_use = r.frame_counter;
        made[k] = 1;
        const bool same = instance.skin_matrices == pose.skin_matrices;
        // A stencil caster needs its positions on the CPU every time, and its object may have
        // moved while its bones stood still. It is therefore skinned again even when unchanged,
        // but the GPU write is skipped.
        if (same && !pose.stencil) continue;
        Skeleton::skin_vertices(render.skeleton->skin, render.vertices, pose.skin_matrices, posed);
        if (!same) {
            const std::span<const std::uint8_t> bytes{reinterpret_cast<const std::uint8_t*>(posed.data()),
                                                      posed.size() * sizeof(MeshVertex)};
            // The matrices are remembered only after a write that succeeded. After a failed one
            // the old matrices stay, the comparison differs again next time and the write is
            // retried.
            if (!bytes.empty() && r.gpu.queue.write_buffer(instance.mesh.vbuf, 0, bytes).failed()) continue;
            instance.skin_matrices = pose.skin_matrices;
        }
        if (pose.stencil) {
            // These positions are taken through the pose's matrix into the world, while the
            // vertices in the GPU copy stay in the mesh's own space and get the matrix as an
            // instance.
            SkinnedPart part{pose.object, pose.mesh, {}};
            part.positions.reserve(posed.size());
            for (const MeshVertex& v : posed)
                part.positions.push_back(Vec3(pose.matrix * glm::vec4(v.position, 1.0f)));
            parts.push_back(std::move(part));
        }
    }
    // Runs after the loop, when the copies in use have this frame's number and an age of 0. Copies
    // unused for the set number of frames are dropped, so an object that is briefly absent keeps
    // its copy.
    std::erase_if(r.skinned_instances, [&](const auto& e) {
        return r.frame_counter - e.second.last_use >= skinned_instance_frames;
    });
    return made;
}

}  // namespace

// The share of contrast left at a distance. A smooth step takes away up to 0.9 between the fog's
// start and end, and a slow tail takes 0.07 more by three times the end. With start 100 and end
// 300, distance 200 gives 1 - 0.5 x 0.9 = 0.55, 300 gives 0.1, and 900 or more gives 0.03. The
// result never reaches 0, so a coarse form's error keeps some weight.
float fog_clear(float distance, const Environment& environment) {
    const float start = environment.fog_start;
    const float end = fog_end(environment);
    const float f = std::clamp((distance - start) / (end - start), 0.0f, 1.0f);
    const float far = std::clamp((distance - end) / (2.0f * end), 0.0f, 1.0f);
    return 1.0f - (f * f * (3.0f - 2.0f * f) * 0.9f + 0.07f * far);
}

std::uint32_t map_batch_level(const MapMeshBatch& b, const CullView& view, const Environment& environment) {
    // The offset from the eye to the nearest point of the box: on each axis one of the two
    // differences is positive outside the box, and both are at most 0 within it. An eye inside the
    // box gives distance 0, which the next step raises to 1 to keep the division sound.
    const Vec3 off = glm::max(glm::max(b.box_min - view.eye, view.eye - b.box_max), Vec3(0.0f));
    const float distance = glm::length(off);
    const float pixels_per_metre = view.pixel_scale / std::max(distance, 1.0f);
    // Fog hides errors of shape, so only the error test uses the fogged scale. The spacing test
    // below uses the plain one and limits how coarse the grid may look even in thick fog.
    const float error_pixels_per_metre = pixels_per_metre * fog_clear(distance, environment);
    std::uint32_t level = 0;
    float spacing = 2.0f * grid::height_grid_step;  // metres, of the first coarser form
    // Counts the leading forms that pass both tests. The first failure ends the search, so if the
    // first form passes and the second fails the answer is 1, even if the third would pass. The
    // spacing doubles with each form: 2 grid steps, then 4, then 8.
    for (const MapBatchLevel& coarser : b.coarser) {
        if (coarser.error * error_pixels_per_metre > map_level_error_pixels) break;
        if (spacing * pixels_per_metre > map_level_spacing_pixels) break;
        ++level;
        spacing *= 2.0f;
    }
    return level;
}

std::optional<IndexRun> seen_rows(const MapMeshBatch& b, std::uint64_t index_count, const CullView& view) {
    const IndexRun all{0, std::uint32_t(index_count)};
    // A batch without coarser forms is not assumed to be a regular grid of ground, so it is drawn
    // whole.
    if (b.coarser.empty()) return all;
    const float step = grid::height_grid_step;
    const std::int64_t columns = std::lround((b.box_max.x - b.box_min.x) / step);
    const std::int64_t rows = std::lround((b.box_max.z - b.box_min.z) / step);
    // The cut relies on two triangles, 6 indices, per square, stored row by row along z. An index
    // count that doesn't match the box shows another layout, and the whole batch is drawn.
    if (columns <= 0 || rows <= 0 || std::uint64_t(columns * rows * 6) != index_count) return all;
    std::int64_t first = rows, last = -1;
    for (std::int64_t k = 0; k < rows; ++k) {
        // Each row is tested as a strip over the batch's full width and height, since the heights
        // of single rows aren't known here.
        const Vec3 low{b.box_min.x, b.box_min.y, b.box_min.z + float(k) * step};
        const Vec3 high{b.box_max.x, b.box_max.y, b.box_min.z + float(k + 1) * step};
        if (!view.box_visible(low, high)) continue;
        first = std::min(first, k);
        last = k;
    }
    if (last < first) return std::nullopt;
    // The run spans from the first seen row to the last, including hidden rows between them, to
    // remain one draw. With 4 columns a row has 24 indices, so rows 2 to 4 give a run from 48 with
    // 72 indices.
    const std::uint32_t per_row = std::uint32_t(columns * 6);
    return IndexRun{std::uint32_t(first) * per_row, std::uint32_t(last - first + 1) * per_row};
}

namespace {

// The square of the map's batch grid that a batch lies in, as one key.
std::uint64_t cell_key(std::int64_t x, std::int64_t z) {
    // The conversion to unsigned 32 bits keeps a negative z from spreading its sign over the half
    // that holds x: x = 1, z = -1 gives 0x00000001FFFFFFFF.
    return (std::uint64_t(std::uint32_t(std::int32_t(x))) << 32) | std::uint32_t(std::int32_t(z));
}
std::pair<std::int64_t, std::int64_t> cell_of(const MapMeshBatch& b) {
    // Floor, not truncation, so that squares on both sides of 0 stay apart: a centre at -0.25 of a
    // square lies in square -1, not in 0.
    return {std::int64_t(std::floor(b.centre.x / client::map_batch_size)),
            std::int64_t(std::floor(b.centre.z / client::map_batch_size))};
}

// The map's batches that the view sees, each in its form; coarser forms with parts go into the
// frame's ground indices with each edge matched to the neighbour across it.
void add_map_batches(const Renderer& r, const Scene& scene, const CullView& view, const CullView& batch_view,
                     DrawItems& out) {
    const OcclusionBuffer* grid = scene.occlusion ? &*scene.occlusion : nullptr;
    constexpr std::int32_t not_drawn = -1;
    std::vector<std::int32_t> level_of(r.map_batches.size(), not_drawn);
    std::vector<IndexRun> runs(r.map_batches.size());
    for (std::size_t k = 0; k < r.map_batches.size(); ++k) {
        const MapMeshBatch& b = r.map_batches[k];
        // The cheap sphere tests come before the choice of form and the test of rows. A batch that
        // fails any of them keeps the mark for not drawn, which its neighbours rely on below.
        if (!batch_view.sphere_visible(b.centre, b.radius)) continue;
        if (grid && grid->sphere_hidden(b.centre, b.radius)) continue;
        const std::uint32_t level = map_batch_level(b, view, scene.environment);
        if (level == 0) {
            // Only the finest form is cut by rows. This can also drop a batch whose sphere is in
            // view but none of whose rows are.
            const std::optional<IndexRun> seen = seen_rows(b, b.mesh.index_count, batch_view);
            if (!seen) continue;
            runs[k] = *seen;
        }
        level_of[k] = std::int32_t(level);
    }
    // The batches by their square of the batch grid, a dense table over the squares they span (the
    // map's batches tile a rectangle, so it holds few gaps); a square holds its first batch.
    std::int64_t low_x = 0, low_z = 0, high_x = -1, high_z = -1;
    // Batches that aren't drawn count here too, so that the table covers the whole map and not
    // just the part in view.
    for (std::size_t k = 0; k < r.map_batches.size(); ++k) {
        const auto [x, z] = cell_of(r.map_batches[k]);
        if (k == 0) {
            low_x = high_x = x, low_z = high_z = z;
        } else {
            low_x = std::min(low_x, x), high_x = std::max(high_x, x);
            low_z = std::min(low_z, z), high_z = std::max(high_z, z);
        }
    }
    const std::int64_t wide = high_x - low_x + 1, deep = high_z - low_z + 1;
    constexpr std::int32_t no_batch = -1;
    std::vector<std::int32_t> at_cell;
    // The table may have up to 4 squares per batch and 64 more: 100 batches allow 464 squares.
    // Beyond that, a few far-off batches could make it huge, and the hash map is used. An empty
    // map has a width of 0 and ends up there as well.
    if (wide > 0 && deep > 0 && std::uint64_t(wide) * std::uint64_t(deep) <= 4 * r.map_batches.size() + 64) {
        at_cell.assign(std::size_t(wide * deep), no_batch);
        for (std::size_t k = 0; k < r.map_batches.size(); ++k) {
            const auto [x, z] = cell_of(r.map_batches[k]);
            std::int32_t& cell = at_cell[std::size_t((z - low_z) * wide + (x - low_x))];
            if (cell == no_batch) cell = std::int32_t(k);
        }
    }
    std::unordered_map<std::uint64_t, std::size_t> sparse;  // when the batches lie too far apart for a table
    if (at_cell.empty()) {
        for (std::size_t k = 0; k < r.map_batches.size(); ++k) {
            const auto [x, z] = cell_of(r.map_batches[k]);
            // Emplacing does not replace an entry, so the first batch of a square wins, just as in
            // the table.
            sparse.emplace(cell_key(x, z), k);
        }
    }
    const auto batch_at = [&](std::int64_t x, std::int64_t z) -> std::int32_t {
        if (at_cell.empty()) {
            const auto found = sparse.find(cell_key(x, z));
            return found == sparse.end() ? no_batch : std::int32_t(found->second);
        }
        if (x < low_x || x > high_x || z < low_z || z > high_z) return no_batch;
        return at_cell[std::size_t((z - low_z) * wide + (x - low_x))];
    };
    // The level for an edge is the finer of the two that meet there. A batch at level 2 beside one
    // at level 1 uses 1 on that edge, and the neighbour, asking in turn, also gets 1, so the two
    // edges match. With no drawn neighbour there is nothing to match and the batch keeps its own
    // level.
    const auto level_at = [&](std::int64_t x, std::int64_t z, std::int32_t own) {
        const std::int32_t found = batch_at(x, z);
        const std::int32_t level = found == no_batch ? not_drawn : level_of[std::size_t(found)];
        return std::uint32_t(level == not_drawn ? own : std::min(level, own));
    };
    // Forms in the shared buffer go after every other batch's indices, as one run and one item.
    std::vector<std::uint32_t> shared;
    const bool forms_shared = r.find_mesh(MeshRef::of_map_forms()) != nullptr;
    // Nearest first, so that the depth test spares the shading of ground that nearer ground hides.
    std::vector<std::pair<float, std::uint32_t>> near_first;
    for (std::size_t k = 0; k < r.map_batches.size(); ++k) {
        if (level_of[k] == not_drawn) continue;
        const MapMeshBatch& b = r.map_batches[k];
        const Vec3 off = glm::max(glm::max(b.box_min - view.eye, view.eye - b.box_max), Vec3(0.0f));
        near_first.emplace_back(glm::dot(off, off), std::uint32_t(k));
    }
    // Equal distances, such as several boxes holding the eye, are ordered by batch number, which
    // keeps the order the same from frame to frame.
    std::sort(near_first.begin(), near_first.end());
    for (const auto& [distance, k] : near_first) {
        const std::int32_t level = level_of[k];
        const MapMeshBatch& b = r.map_batches[k];
        DrawItem item{.mesh = MeshRef::of_map_batch(std::uint32_t(k), std::uint32_t(level)),
                      .first_index = runs[k].first,
                      .index_count = runs[k].count};
        // Level 0 is the batch's own mesh, so level 1 is the first entry of the coarser forms.
        if (level > 0 && std::size_t(level) <= b.coarser.size() && !b.coarser[std::size_t(level) - 1].parts.empty()) {
            const MapBatchLevel& form = b.coarser[std::size_t(level) - 1];
            const auto [x, z] = cell_of(b);
            // The order of the edges is fixed: lower x, higher z, higher x, lower z. The parts
            // pick their indices by that position.
            const std::array<std::uint32_t, 4> edges = {level_at(x - 1, z, level), level_at(x, z + 1, level),
                                                        level_at(x + 1, z, level), level_at(x, z - 1, level)};
            // Such a batch gets no item of its own. Its indices join the common run, still nearest
            // first because the loop goes in that order.
            if (forms_shared && !form.shared.empty()) {
                form.shared.append(edges, shared);
                continue;
            }
            // The start is taken before the parts are appended, so the growth of the list gives
            // the count.
            item.first_index = std::uint32_t(out.ground_indices.size());
            form.parts.append(edges, out.ground_indices);
            item.index_count = std::uint32_t(out.ground_indices.size()) - item.first_index;
            item.frame_indices = true;
        }
        out.items.push_back(item);
    }
    if (shared.empty()) return;
    // The run's start is the size of the list before the insertion below, so the item has to be
    // made first.
    out.items.push_back({.mesh = MeshRef::of_map_forms(),
                         .first_index = std::uint32_t(out.ground_indices.size()),
                         .index_count = std::uint32_t(shared.size()),
                         .frame_indices = true});
    out.ground_indices.insert(out.ground_indices.end(), shared.begin(), shared.end());
}

}  // namespace

DrawItems build_draw_items(Renderer& r, const Scene& scene, const CullView& view) {
    DrawItems out;
    out.object_items.assign(scene.object_seen.size(), {});
    // Must come before the items are listed, since only poses whose copy exists now may get one.
    const std::vector<std::uint8_t> skinned_made = skin_poses(r, scene.poses, out.skinned_parts);
    const auto seen = [&](std::uint32_t object) {
        // An object number outside the scene's list counts as unseen: it still gets an item, but
        // none in the seen part.
        return object < scene.object_seen.size() ? scene.object_seen[object] : 0;
    };

    // Ground is culled with the scene's own far plane, while the choice of form still uses the
    // view that was passed in.
    CullView batch_view = view;
    batch_view.far_limit = scene.far_plane;
    add_map_batches(r, scene, view, batch_view, out);
    const auto add_items = [&](std::uint8_t wanted) {
        for (std::size_t k = 0; k < scene.records.size() && k < scene.record_object.size(); ++k) {
            const std::uint32_t object = scene.record_object[k];
            if (seen(object) != wanted) continue;
            const MeshRef mesh = MeshRef::of_slot(scene.records[k].mesh);
            if (!r.find_mesh(mesh)) continue;
            // The index is taken before the item is added, so it points at that item.
            if (object < out.object_items.size())
                out.object_items[object].push_back(std::uint32_t(out.items.size()));
            out.items.push_back({mesh, scene.records[k].world});
        }
        for (std::size_t k = 0; k < scene.poses.size(); ++k) {
            const ScenePose& pose = scene.poses[k];
            if (seen(pose.object) != wanted || !skinned_made[k]) continue;
            if (pose.object < out.object_items.size())
                out.object_items[pose.object].push_back(std::uint32_t(out.items.size()));
            out.items.push_back({MeshRef::of_posed({pose.pose_index, pose.object, pose.mesh}), pose.matrix});
        }
    };
    // The seen part must come first and without gaps, as the count taken after it is the border
    // between items that are drawn and items that only have a matrix. The map's batches were added
    // earlier and so belong to the seen part.
    add_items(1);
    out.seen_count = out.items.size();
    add_items(0);
    return out;
}

Status upload_instances(Renderer& r, const DrawItems& lists) {
    const std::size_t n = lists.items.size();
    // The old lists are cleared before the step that can fail, so a failure leaves no batches that
    // point at last frame's instances.
    r.draw_batches.clear();
    r.instances.matrices.clear();
    r.instances.by_item.clear();
    if (Status s = r.grow_instances(n); s.failed()) return s;
    InstanceBuffer& ib = r.instances;
    ib.by_item.assign(n, 0);
    // One instanced draw per mesh, the meshes in the order of their first item and each mesh's
    // instances in item order: the seen items sorted by mesh (stably), then the runs of one mesh
    // ordered by their first item.
    const std::size_t seen = std::min<std::size_t>(lists.seen_count, n);
    std::vector<std::uint32_t> by_mesh(seen);
    for (std::size_t k = 0; k < seen; ++k) by_mesh[k] = std::uint32_t(k);
    std::stable_sort(by_mesh.begin(), by_mesh.end(), [&](std::uint32_t a, std::uint32_t b) {
        return lists.items[a].mesh < lists.items[b].mesh;
    });
    // For items with meshes A, B, A the sorted order is 0, 2, 1, with the runs A (from 0, count 2)
    // and B (from 2, count 1).
    std::vector<IndexRun> mesh_runs;  // runs of `by_mesh`
    for (std::size_t at = 0; at < seen;) {
        std::size_t end = at + 1;
        while (end < seen && lists.items[by_mesh[end]].mesh == lists.items[by_mesh[at]].mesh) ++end;
        mesh_runs.push_back({std::uint32_t(at), std::uint32_t(end - at)});
        at = end;
    }
    // Sorting by mesh lost the order of the draws, and with it the nearest-first order of the
    // ground. Comparing the first item of each run brings it back, as the stable sort put the
    // lowest item at the front of its run.
    std::sort(mesh_runs.begin(), mesh_runs.end(),
              [&](const IndexRun& a, const IndexRun& b) { return by_mesh[a.first] < by_mesh[b.first]; });
    for (const IndexRun& run : mesh_runs) {
        // The index range comes from the first item alone, so items of one mesh must share their
        // range. That holds for the map, where a batch number and the shared forms each appear
        // once.
        const std::size_t first = by_mesh[run.first];
        const DrawItem& item = lists.items[first];
        Renderer::DrawBatch& batch = r.draw_batches.emplace_back(
            Renderer::DrawBatch{.first_item = first, .mesh = item.mesh, .first_index = item.first_index,
                                .index_count = item.index_count, .frame_indices = item.frame_indices});
        batch.first_instance = std::uint32_t(ib.matrices.size());
        for (std::uint32_t j = run.first; j < run.first + run.count; ++j) {
            // Matrices lie in batch order, not item order, so this table is needed to find an
            // item's matrix. In the A, B, A example item 1 has instance 2 and item 2 has instance
            // 1.
            ib.by_item[by_mesh[j]] = std::uint32_t(ib.matrices.size());
            ib.matrices.push_back(lists.items[by_mesh[j]].matrix);
        }
        batch.end_instance = std::uint32_t(ib.matrices.size());
    }
    // Unseen items get matrices behind all batches but no batch of their own, so they can be found
    // by item without being drawn here.
    for (std::size_t k = lists.seen_count; k < n; ++k) {
        ib.by_item[k] = std::uint32_t(ib.matrices.size());
        ib.matrices.push_back(lists.items[k].matrix);
    }
    if (ib.matrices.empty()) return {};
    return r.gpu.queue.write_buffer(
        ib.buffer, 0,
        {reinterpret_cast<const std::uint8_t*>(ib.matrices.data()), ib.matrices.size() * sizeof(Mat4)});
}

}  // namespace korvale::renderer
