#pragma once
// Skeletons of skinned meshes and the joint-level animation maths: poses, clip sampling, blending,
// model and skinning matrices, carrying poses and clips between skeletons by joint names, and moving
// root joints by a model-space transform.
//
// Skeletons come from baked mesh files and are shared read-only (`std::shared_ptr<const Skeleton>`)
// between the mesh cache and every user. A `Pose` belongs to whoever made it. Everything here is a
// single pass over joints and tracks; the only search is the logarithmic key search of a track.
//
// Index rules: a joint's parent, when it has one, is lower than the joint's own index (parents come
// first). A joint whose parent index is at or after its own can't be honoured and is a root wherever
// roots are told apart (`Joint::is_root`: model matrices, moving roots, retargeting). Matrix passes
// and blends stop at the shorter list; tracks whose joint lies beyond the pose are skipped.

#include "math/mesh_vertex.h"
#include "math/vec.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glm/vec4.hpp>

namespace korvale {

// One joint's transform relative to its parent (a root's relative to its base matrix).
struct JointPose {
    Quat rotation{1.0f, 0.0f, 0.0f, 0.0f};  // unit
    Vec3 translation{0.0f};                 // metres
    Vec3 scale{1.0f};

    // Scales first, then rotates, then translates.
    Mat4 to_matrix() const;
    // Rotation by spherical interpolation along the shorter arc (normalised linear interpolation
    // when the two are within 1 - 2^-23 of each other), translation and scale linearly. w = 0 gives
    // a, w = 1 gives b (the rotation possibly with all four components negated).
    static JointPose lerp(const JointPose& a, const JointPose& b, float weight);

    bool operator==(const JointPose&) const = default;
};

// The poses of a skeleton's joints, entry i for joint i.
struct Pose {
    std::vector<JointPose> joints = {};

    // min(len a, len b) entries, each `JointPose::lerp` of the pair.
    static Pose blend(const Pose& a, const Pose& b, float weight);
};

struct Joint {
    std::optional<std::uint32_t> parent = {};  // below this joint's index; none for a root
    JointPose rest = {};                       // rotation normalised when read
    Mat4 base{1.0f};          // the space a root's pose is expressed in; unused for joints with a parent
    Mat4 inverse_bind{1.0f};  // model space into the joint's bind space
    std::string name = {};

    // Whether the joint at `index` is a root: it has no parent, or one that doesn't come before it.
    bool is_root(std::size_t index) const { return !parent || *parent >= index; }
};

// The skin of one vertex: four joints (each below the joint count) with weights that sum to 1 or
// are all 0.
struct VertexSkin {
    std::array<std::uint16_t, 4> joints = {};
    std::array<float, 4> weights = {};
};

enum class TrackKind : std::uint8_t {
    translation = 0,  // the first three components of a value
    rotation = 1,     // a quaternion x, y, z, w
    scale = 2,        // the first three components
};

struct Track {
    std::vector<float> times = {};       // seconds, ascending
    std::vector<glm::vec4> values = {};  // one per key time; (x, y, z, w)
    std::uint16_t joint = 0;
    bool step = false;  // hold each key until the next instead of interpolating
    TrackKind kind = TrackKind::translation;
};

struct Clip {
    std::string name = {};
    std::vector<Track> tracks = {};
    float duration = 0.0f;  // seconds

    // Writes the clip's channels at `time` (clamped to [0, duration]) into the pose in place;
    // channels the clip doesn't animate keep their values. Later tracks of the same joint and channel
    // overwrite earlier ones. A track without keys writes nothing; a clip whose duration is negative
    // or not a number samples at 0.
    void sample(float time, Pose& pose) const;
};

// For every target joint, in the target's order: the first source joint of the same name
// (byte-for-byte), when there is one.
struct JointMapEntry {
    bool found = false;
    std::uint32_t source = 0;

    bool operator==(const JointMapEntry&) const = default;
};
using JointMap = std::vector<JointMapEntry>;

struct Skeleton {
    std::vector<Joint> joints = {};     // file order
    std::vector<VertexSkin> skin = {};  // one per vertex of the mesh, in vertex order
    std::vector<Clip> clips = {};       // file order

    // Every joint's rest pose, in joint order.
    static Pose rest_pose(std::span<const Joint> joints);
    // The model-space matrix of each of the first min(joint count, pose length) joints:
    // M[i] = M[parent] x local, or base x local for a root.
    static std::vector<Mat4> model_matrices(std::span<const Joint> joints, const Pose& pose);
    // S[i] = M[i] x inverse bind, for the first min(joint count, matrix count) joints.
    static std::vector<Mat4> skin_matrices(std::span<const Joint> joints, std::span<const Mat4> model);

    // The index of the first joint named exactly `name` (bytes compared), or none.
    std::optional<std::size_t> find_joint(std::string_view name) const;

    static JointMap joint_map(std::span<const Joint> target, const Skeleton& source);
    // Writes into `out` the target joints the map finds: a joint with a parent takes the source
    // joint's rotation change from its own rest on top of the target's rest rotation and keeps the
    // target's rest translation and scale; a root takes the source root's model-space transform
    // expressed in the target root's base frame. Other joints of `out` keep their values.
    static void retarget_pose(std::span<const Joint> target, std::span<const Joint> source,
                              const Pose& source_pose, const JointMap& map, Pose& out);
    // Samples clip `clip` of the source skeleton into its rest pose at `time` and carries it onto
    // the target. An index past the source's clips changes nothing.
    static void sample_clip_retargeted(std::span<const Joint> target, const Skeleton& source,
                                       std::size_t clip, float time, const JointMap& map, Pose& out);
    // Moves every root joint by the model-space transform: the root's model matrix becomes
    // transform x its matrix before; joints with a parent follow through the hierarchy.
    static void transform_root_joints(std::span<const Joint> joints, Pose& pose, const Mat4& transform);

    // Poses mesh vertices on the CPU: `out` is emptied and gets min(skin count, vertex count) vertices.
    // Each vertex's matrix is the sum of weight x skin matrix over its pairs whose weight is above 0
    // and whose joint has a matrix (a joint at or past `skin_matrices.size()` counts as weight 0, so
    // nothing is read past the list). A zero sum leaves the vertex as it is; otherwise the position
    // is moved by the sum and the normal turned by it and brought to unit length, (0, 0, 0) when it
    // has none. Colour, uv, occlusion, shine and matcap are copied.
    static void skin_vertices(std::span<const VertexSkin> skin, std::span<const MeshVertex> vertices,
                              std::span<const Mat4> skin_matrices, std::vector<MeshVertex>& out);
};

// A matrix split into scale, rotation and translation: translation from the last column, scale from
// the lengths of the first three columns (the first one's sign following the determinant's),
// rotation from the columns divided by their scales.
JointPose decompose(const Mat4& matrix);

namespace skeleton {

// The index of the first of `joints` named exactly `name` (bytes compared), or none.
std::optional<std::size_t> joint_index(std::span<const Joint> joints, std::string_view name);

// The duration of clip `index`; the index must be valid.
float clip_duration(std::span<const Clip> clips, std::size_t index);

}  // namespace skeleton
}  // namespace korvale
