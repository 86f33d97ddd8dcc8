#pragma once
// The content host that content code builds objects through: meshes from the world's mesh cache,
// tires, animation graphs and particle effects from its content index, and a problem list.
//
// It holds three references and owns none of them: the index (read only), the cache (written) and
// the problem list (appended to). Its maker keeps it alive while the modules of one object or scene
// are built and reports the problems afterwards. Main thread only.

#include "assets/content_index.h"
#include "code/content_host.h"
#include "game/meshes/mesh_cache.h"

#include <string>
#include <vector>

namespace korvale {

// `MeshContent` over a content index: its `meshes` and `mesh_entries`.
class IndexMeshContent final : public MeshContent {
public:
    explicit IndexMeshContent(const ContentIndex& content) : content_(content) {}
    mesh_asset::MeshSource find_mesh(std::string_view name) const override;

private:
    const ContentIndex& content_;
};

class IndexContentHost final : public ContentHost {
public:
    IndexContentHost(const ContentIndex& content, MeshCache& cache, std::vector<std::string>& problems)
        : content_(content), meshes_(content), cache_(cache), problems_(problems) {}

    std::uint32_t mesh_slot(std::string_view name) override;
    std::optional<MeshSkeleton> mesh_skeleton(std::string_view name) override;
    std::uint32_t mesh_slot_with(std::string_view name, const MeshData& mesh) override;
    std::shared_ptr<const TriangleTree> mesh_collision(std::string_view name) override;
    std::shared_ptr<const Tire> tire(std::string_view name) const override;
    std::shared_ptr<const AnimGraphAsset> animation_graph(std::string_view name) const override;
    std::shared_ptr<const ParticleEffect> particle_effect(std::string_view name) const override;
    void warn(std::string text) override;

private:
    const ContentIndex& content_;
    IndexMeshContent meshes_;
    MeshCache& cache_;
    std::vector<std::string>& problems_;
};

}  // namespace korvale
