#pragma once
// Where a rider's root sits in its seat's clips, which tells on which side of a vehicle a seat lies
// and where a boarding rider would stand.

#include "math/vec.h"

#include <optional>

namespace korvale {

struct Seat;

namespace code {

// The model-space position of the first root joint (the first joint without a parent, in joint
// order) of the rider's pose in the seat: the seat's drive clip sampled at time 0 over the rest pose
// of the clip's mesh skeleton; without a drive clip, its embark clip sampled at its end (its
// duration). A clip reference without a skeleton, or naming a clip the skeleton lacks, counts as no
// clip. None when the seat has neither clip or the skeleton has no root joint; callers read none as
// the origin.
std::optional<Vec3> clip_root_point(const Seat& seat);

}  // namespace code
}  // namespace korvale
