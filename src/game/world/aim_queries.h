#pragma once
// What the actor step asks of aiming.

#include "math/vec.h"

#include <cstdint>
#include <vector>

namespace korvale {

struct World;

namespace aim {

// The actors the aimer's aim may not lock on: its party's actors; when a player controls or rides
// it, also every other live actor standing in a no-fighting area, and, when the aimer stands in one,
// every live actor of a player or with a name the host gave it.
std::vector<std::uint32_t> excluded_targets(const World& world, std::uint32_t actor_index,
                                            std::uint32_t generation);
// The direction turned by yaw (to the left for positive) and pitch (down for positive), its elevation
// kept within 1.45 rad.
Vec3 turn(Vec3 v, float yaw, float pitch);

}  // namespace aim
}  // namespace korvale
