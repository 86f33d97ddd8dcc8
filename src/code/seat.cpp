// The ride stages' clips of a seat.

#include "code/seat.h"

#include "skeleton/skeleton.h"

namespace korvale {

const std::optional<ClipHandle>& Seat::stage_clip(std::uint8_t stage) const {
    switch (stage) {
        case ride_stage::getting_in:
            return embark_clip;
        case ride_stage::seated:
            return drive_clip;
        case ride_stage::getting_out:
            return disembark_clip;
        default:
            return bail_clip ? bail_clip : disembark_clip;
    }
}

float Seat::clip_length(std::uint8_t stage, bool holds_itself) const {
    if (!holds_itself) return 0.0f;
    const std::optional<ClipHandle>& clip = stage_clip(stage);
    if (!clip || clip->mesh.skeleton == nullptr || clip->clip >= clip->mesh.skeleton->clips.size()) return 0.0f;
    return skeleton::clip_duration(clip->mesh.skeleton->clips, clip->clip);
}

}  // namespace korvale
