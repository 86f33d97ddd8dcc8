#pragma once
// The narrow interface through which content code reaches content while objects are built: meshes by
// name, tires, animation graphs, particle effects, and a place to report problems.
//
// The lookups report nothing themselves when a name is missing: the calling content code words its
// own warning and hands it to `warn`. Its implementation wraps the world's content index, mesh cache
// and problem list; its maker keeps it alive while the modules of one object or scene are built and
// then reports the problems. Main thread only. All mesh operations use variant 0.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace korvale {

struct AnimGraphAsset;
struct MeshData;
struct ParticleEffect;
struct Skeleton;
struct Tire;
struct TriangleTree;

// A loaded mesh's slot with a share of its skeleton.
struct MeshSkeleton {
    std::uint32_t slot = 0;
    std::shared_ptr<const Skeleton> skeleton = {};
};

// A clip found by reference: the mesh with its skeleton, and the clip's index among its clips.
struct ClipHandle {
    MeshSkeleton mesh = {};
    std::size_t clip = 0;
};

class ContentHost {
public:
    virtual ~ContentHost() = default;

    // The slot of the named mesh, loading it when needed; 0 (the box) for an empty name or a failed
    // load, whose text goes to the problem list.
    virtual std::uint32_t mesh_slot(std::string_view name) = 0;
    // None for an empty name, a failed load or a mesh without a skeleton.
    virtual std::optional<MeshSkeleton> mesh_skeleton(std::string_view name) = 0;
    // The slot for a name whose mesh the caller made (names that begin with "#"); the caller's mesh
    // fills the slot only while it is empty.
    virtual std::uint32_t mesh_slot_with(std::string_view name, const MeshData& mesh) = 0;
    // The collision tree of the named mesh; null when there is none.
    virtual std::shared_ptr<const TriangleTree> mesh_collision(std::string_view name) = 0;
    // A copy of the content's tire of that name, held by the caller; null when there is none.
    virtual std::shared_ptr<const Tire> tire(std::string_view name) const = 0;
    // A copy of the content's animation graph of that name, held by the caller; null when there is
    // none.
    virtual std::shared_ptr<const AnimGraphAsset> animation_graph(std::string_view name) const = 0;
    // A new share of the content's particle effect of that name; null when there is none.
    virtual std::shared_ptr<const ParticleEffect> particle_effect(std::string_view name) const = 0;
    // Adds a problem text to the content problems.
    virtual void warn(std::string text) = 0;
};

}  // namespace korvale
