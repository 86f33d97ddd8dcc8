#pragma once
// A content host for tests over a few fixed names.

#include "code/content_host.h"
#include "skeleton/skeleton.h"

#include <memory>
#include <string>
#include <vector>

namespace korvale::testing_host {

// A content host over a few names; what a test asks for that it lacks answers none.
class FakeHost final : public ContentHost {
public:
    std::uint32_t mesh_slot(std::string_view) override { return 0; }
    std::optional<MeshSkeleton> mesh_skeleton(std::string_view name) override {
        if (name == "Truck") return MeshSkeleton{.slot = 3, .skeleton = truck};
        return std::nullopt;
    }
    std::uint32_t mesh_slot_with(std::string_view, const MeshData&) override { return 0; }
    std::shared_ptr<const TriangleTree> mesh_collision(std::string_view) override { return nullptr; }
    std::shared_ptr<const Tire> tire(std::string_view name) const override {
        return name == "Offroad"
                   ? std::shared_ptr<const Tire>(dummy, reinterpret_cast<const Tire*>(dummy.get()))
                   : nullptr;
    }
    std::shared_ptr<const AnimGraphAsset> animation_graph(std::string_view) const override { return nullptr; }
    std::shared_ptr<const ParticleEffect> particle_effect(std::string_view name) const override {
        return name == "dust" ? std::shared_ptr<const ParticleEffect>(
                                    dummy, reinterpret_cast<const ParticleEffect*>(dummy.get()))
                              : nullptr;
    }
    void warn(std::string text) override { warnings.push_back(std::move(text)); }

    // The rigged mesh "Truck": two clips, the second name given twice.
    std::shared_ptr<const Skeleton> truck = std::make_shared<const Skeleton>(
        Skeleton{.clips = {Clip{.name = "open_door"}, Clip{.name = "drive"}, Clip{.name = "drive"}}});
    std::shared_ptr<int> dummy = std::make_shared<int>(0);  // stands in for the shared records
    std::vector<std::string> warnings;
};

}  // namespace korvale::testing_host
