#pragma once
// A small world for the animation graph tests: a three-joint mesh "man" with two 1 s clips, a copy of
// it ("copy") whose root joint has another name, and a content host that holds them and graphs given
// as text.

#include "anim_graph/anim_graph.h"
#include "code/content_host.h"
#include "code/factory_context.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace korvale::testing {

inline Track translation_track(std::uint16_t joint, Vec3 from, Vec3 to) {
    return Track{.times = {0.0f, 1.0f},
                 .values = {glm::vec4(from, 0.0f), glm::vec4(to, 0.0f)},
                 .joint = joint,
                 .kind = TrackKind::translation};
}

// Identity at 0 s, a quarter turn about z at 1 s.
inline Track spine_turn(std::uint16_t joint) {
    const float s = std::sqrt(0.5f);
    return Track{.times = {0.0f, 1.0f},
                 .values = {glm::vec4(0.0f, 0.0f, 0.0f, 1.0f), glm::vec4(0.0f, 0.0f, s, s)},
                 .joint = joint,
                 .kind = TrackKind::rotation};
}

inline Skeleton make_skeleton(const char* root_name) {
    Skeleton s;
    s.joints = {
        Joint{.rest = {.translation = Vec3(0.0f, 1.0f, 0.0f)}, .name = root_name},
        Joint{.parent = 0, .rest = {.translation = Vec3(0.0f, 0.5f, 0.0f)}, .name = "spine"},
        Joint{.parent = 1, .rest = {.translation = Vec3(0.0f, 0.3f, 0.0f)}, .name = "head"},
    };
    s.clips = {
        Clip{.name = "walk",
             .tracks = {translation_track(0, Vec3(0.0f, 1.0f, 0.0f), Vec3(1.0f, 1.0f, 0.0f)), spine_turn(1)},
             .duration = 1.0f},
        Clip{.name = "run",
             .tracks = {translation_track(0, Vec3(0.0f, 1.0f, 0.0f), Vec3(0.0f, 3.0f, 0.0f))},
             .duration = 1.0f},
    };
    return s;
}

// Whether two poses agree within `eps` in every component (a rotation and its negation agree).
inline bool poses_near(const Pose& a, const Pose& b, float eps = 1e-5f) {
    if (a.joints.size() != b.joints.size()) return false;
    for (std::size_t i = 0; i < a.joints.size(); ++i) {
        const JointPose& x = a.joints[i];
        const JointPose& y = b.joints[i];
        if (std::abs(std::abs(glm::dot(x.rotation, y.rotation)) - 1.0f) > eps) return false;
        for (int k = 0; k < 3; ++k) {
            if (std::abs(x.translation[k] - y.translation[k]) > eps ||
                std::abs(x.scale[k] - y.scale[k]) > eps)
                return false;
        }
    }
    return true;
}

class FakeHost final : public ContentHost {
public:
    FakeHost() {
        meshes["man"] = std::make_shared<const Skeleton>(make_skeleton("hips"));
        meshes["copy"] = std::make_shared<const Skeleton>(make_skeleton("pelvis"));
    }

    // Reads a graph text into the host under `name`; a text that fails to read fails the test.
    void add_graph(const std::string& name, std::string_view text) {
        Result<AnimGraphAsset> asset = AnimGraphAsset::deserialize(text);
        ASSERT_TRUE(asset.ok()) << asset.error();
        graphs[name] = std::make_shared<const AnimGraphAsset>(std::move(*asset));
    }

    std::uint32_t mesh_slot(std::string_view) override { return 0; }
    std::optional<MeshSkeleton> mesh_skeleton(std::string_view name) override {
        const auto it = meshes.find(std::string(name));
        if (it == meshes.end()) return std::nullopt;
        return MeshSkeleton{.slot = 1, .skeleton = it->second};
    }
    std::uint32_t mesh_slot_with(std::string_view, const MeshData&) override { return 0; }
    std::shared_ptr<const TriangleTree> mesh_collision(std::string_view) override { return nullptr; }
    std::shared_ptr<const Tire> tire(std::string_view) const override { return nullptr; }
    std::shared_ptr<const AnimGraphAsset> animation_graph(std::string_view name) const override {
        const auto it = graphs.find(std::string(name));
        return it == graphs.end() ? nullptr : it->second;
    }
    std::shared_ptr<const ParticleEffect> particle_effect(std::string_view) const override { return nullptr; }
    void warn(std::string text) override { warnings.push_back(std::move(text)); }

    std::map<std::string, std::shared_ptr<const Skeleton>> meshes;
    std::map<std::string, std::shared_ptr<const AnimGraphAsset>> graphs;
    std::vector<std::string> warnings;
};

// Binds `text` as graph "g" for an object of class "Walker" (object "walker_1") against "man".
struct Bound {
    FakeHost host;
    FieldValues fields;
    std::optional<AnimGraphPlayer> player;

    explicit Bound(std::string_view text) {
        host.add_graph("g", text);
        const FactoryContext context(fields, nullptr, "walker_1", "Walker", host, Transform{});
        player = AnimGraphPlayer::bind(context, "g", joints());
    }
    std::span<const Joint> joints() const { return host.meshes.at("man")->joints; }
    AnimGraphPlayer& p() { return *player; }
};

}  // namespace korvale::testing
