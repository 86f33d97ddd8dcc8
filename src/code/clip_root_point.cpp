/*
 * Picks one clip of the seat, poses that clip's skeleton at a single moment and reads off where
 * its root joint lands, answering none as soon as a step finds nothing to work on.
 */
#include "code/clip_root_point.h"

#include "code/seat.h"
#include "skeleton/skeleton.h"

namespace korvale::code {
namespace {

// The clip a handle names, when its skeleton is there and has that clip.
const Clip* clip_of(const std::optional<ClipHandle>& handle) {
    if (!handle || handle->mesh.skeleton == nullptr) return nullptr;
    const std::vector<Clip>& clips = handle->mesh.skeleton->clips;
    return handle->clip < clips.size() ? &clips[handle->clip] : nullptr;
}

}  // namespace

std::optional<Vec3> clip_root_point(const Seat& seat) {
    // Follows whichever clip is chosen, so that the joints posed below belong to the same skeleton
    // as the clip.
    const std::optional<ClipHandle>* handle = &seat.drive_clip;
    const Clip* clip = clip_of(seat.drive_clip);
    float time = 0.0f;
    if (clip == nullptr) {
        handle = &seat.embark_clip;
        clip = clip_of(seat.embark_clip);
        if (clip == nullptr) return std::nullopt;
        const Skeleton& skeleton = *(*handle)->mesh.skeleton;
        time = skeleton::clip_duration(skeleton.clips, (*handle)->clip);
    }
    const std::vector<Joint>& joints = (*handle)->mesh.skeleton->joints;
    std::size_t root = 0;
    while (root < joints.size() && joints[root].parent.has_value()) ++root;
    // An empty joint list ends here too: root stays 0, which equals the size.
    if (root == joints.size()) return std::nullopt;

    Pose pose = Skeleton::rest_pose(joints);
    clip->sample(time, pose);
    const std::vector<Mat4> model = Skeleton::model_matrices(joints, pose);
    // Column 3 of a model matrix holds its translation.
    return Vec3(model[root][3]);
}

}  // namespace korvale::code
