#pragma once
// The content a module's factory asks for in the state harnesses: rigged meshes known by name (slots 1, 2, ...
// in the order given), animation graphs by name, one slot for every mesh a module builds itself, and nothing
// else (no collision, tires or effects; warnings dropped). Also the flat ground those harnesses tick on.

#include "anim_graph/anim_graph_asset.h"
#include "code/content_host.h"
#include "grid/ground.h"
#include "skeleton/skeleton.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvale::fuzz {

class RigHost final : public ContentHost {
public:
    using Rigs = std::vector<std::pair<std::string, std::shared_ptr<const Skeleton>>>;
    using Graphs = std::vector<std::pair<std::string, std::shared_ptr<const AnimGraphAsset>>>;

    explicit RigHost(Rigs rigs, std::uint32_t built_slot = 0, Graphs graphs = {})
        : rigs_(std::move(rigs)), graphs_(std::move(graphs)), built_slot_(built_slot) {}

    std::uint32_t mesh_slot(std::string_view) override { return 0; }
    std::optional<MeshSkeleton> mesh_skeleton(std::string_view name) override {
        for (std::size_t i = 0; i < rigs_.size(); ++i)
            if (rigs_[i].first == name)
                return MeshSkeleton{.slot = static_cast<std::uint32_t>(i + 1), .skeleton = rigs_[i].second};
        return std::nullopt;
    }
    std::uint32_t mesh_slot_with(std::string_view, const MeshData&) override { return built_slot_; }
    std::shared_ptr<const TriangleTree> mesh_collision(std::string_view) override { return nullptr; }
    std::shared_ptr<const Tire> tire(std::string_view) const override { return nullptr; }
    std::shared_ptr<const AnimGraphAsset> animation_graph(std::string_view name) const override {
        for (const auto& [graph_name, graph] : graphs_)
            if (graph_name == name) return graph;
        return nullptr;
    }
    std::shared_ptr<const ParticleEffect> particle_effect(std::string_view) const override { return nullptr; }
    void warn(std::string) override {}

private:
    Rigs rigs_;
    Graphs graphs_;
    std::uint32_t built_slot_;
};

// Level ground at height 0, `half_extent` metres each way from the origin, one sample a metre.
inline std::shared_ptr<grid::Ground> flat_ground(float half_extent) {
    auto g = std::make_shared<grid::Ground>();
    g->half_extent = half_extent;
    g->grid_size = static_cast<std::uint64_t>(2.0f * half_extent) + 1;
    g->heights.assign(static_cast<std::size_t>(g->grid_size) * g->grid_size, 0.0f);
    return g;
}

}  // namespace korvale::fuzz
