#include "renderer/map_batches.h"

#include "game/meshes/game_mesh.h"  // mesh::bounds
#include "math/saturate.h"

#include <glm/geometric.hpp>

#include <cmath>
#include <map>
#include <unordered_map>

namespace korvale::client {
namespace {

struct Building {
    MeshData mesh;
    std::unordered_map<std::uint32_t, std::uint32_t> index_of;  // source index -> batch index
};

}  // namespace

std::vector<MapMeshCell> split_map_mesh(const MeshData& ground) {
    std::map<std::pair<std::int32_t, std::int32_t>, Building> cells;
    const std::size_t n = ground.vertices.size();
    for (std::size_t t = 0; t + 3 <= ground.indices.size(); t += 3) {
        const std::uint32_t idx[3] = {ground.indices[t], ground.indices[t + 1], ground.indices[t + 2]};
        if (idx[0] >= n || idx[1] >= n || idx[2] >= n) continue;
        const Vec3 mean =
            (ground.vertices[idx[0]].position + ground.vertices[idx[1]].position + ground.vertices[idx[2]].position) /
            3.0f;
        const std::pair key{math::saturate_to_i32(std::floor(mean.x / map_batch_size)),
                            math::saturate_to_i32(std::floor(mean.z / map_batch_size))};
        auto [it, added] = cells.try_emplace(key);
        Building& b = it->second;
        if (added) b.mesh.texture = ground.texture;
        for (const std::uint32_t i : idx) {
            const auto [at, fresh] = b.index_of.try_emplace(i, static_cast<std::uint32_t>(b.mesh.vertices.size()));
            if (fresh) b.mesh.vertices.push_back(ground.vertices[i]);
            b.mesh.indices.push_back(at->second);
        }
    }
    std::vector<MapMeshCell> out;
    out.reserve(cells.size());
    for (auto& [key, b] : cells) out.push_back({.x = key.first, .z = key.second, .mesh = std::move(b.mesh)});
    return out;
}

Result<std::vector<MapMeshBatch>> build_map_mesh_batches(Renderer& renderer, const MeshData& ground_mesh) {
    std::vector<MapMeshCell> cells = split_map_mesh(ground_mesh);
    std::vector<MapMeshBatch> out;
    out.reserve(cells.size());
    for (const MapMeshCell& cell : cells) {
        const MeshBounds b = mesh::bounds(cell.mesh.vertices);
        auto mesh = GpuMesh::upload(renderer, cell.mesh);
        if (!mesh) return mesh.take_error();
        out.push_back({.mesh = std::move(*mesh), .centre = (b.min + b.max) * 0.5f, .radius = glm::length(b.max - b.min) * 0.5f});
    }
    return out;
}

}  // namespace korvale::client
