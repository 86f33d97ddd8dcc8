#include "game/meshes/index_content_host.h"

namespace korvale {

mesh_asset::MeshSource IndexMeshContent::find_mesh(std::string_view name) const {
    return mesh_asset::find_mesh_source(content_, name);
}

std::uint32_t IndexContentHost::mesh_slot(std::string_view name) {
    return cache_.get_or_load(meshes_, name, 0, problems_);
}

std::optional<MeshSkeleton> IndexContentHost::mesh_skeleton(std::string_view name) {
    return cache_.get_skeleton(meshes_, name, problems_);
}

std::uint32_t IndexContentHost::mesh_slot_with(std::string_view name, const MeshData& mesh) {
    return cache_.slot_with(name, mesh);
}

std::shared_ptr<const TriangleTree> IndexContentHost::mesh_collision(std::string_view name) {
    return cache_.get_collision(meshes_, name, problems_);
}

std::shared_ptr<const Tire> IndexContentHost::tire(std::string_view name) const {
    const auto it = content_.tires.find(name);
    if (it == content_.tires.end()) return nullptr;
    return std::make_shared<const Tire>(it->second);
}

// Animation graphs and particle effects are immutable once read, so a share of the index's record
// serves every caller as its own copy would.
std::shared_ptr<const AnimGraphAsset> IndexContentHost::animation_graph(std::string_view name) const {
    const auto it = content_.anim_graphs.find(name);
    return it == content_.anim_graphs.end() ? nullptr : it->second;
}

std::shared_ptr<const ParticleEffect> IndexContentHost::particle_effect(std::string_view name) const {
    const auto it = content_.particle_effects.find(name);
    return it == content_.particle_effects.end() ? nullptr : it->second;
}

void IndexContentHost::warn(std::string text) {
    problems_.push_back(std::move(text));
}

}  // namespace korvale
