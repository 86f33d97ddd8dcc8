#pragma once
// A remote player's shot that the host's modules judge: the shot as fired, with the actors' hit
// shapes at its time. The world builds one per shot for the tick of the shooter's modules; the
// shapes it points at are the world's and live for that tick only.

#include "math/vec.h"

#include <cstdint>
#include <string>
#include <vector>

namespace korvale {

namespace grid {
struct ActorSolids;
}  // namespace grid

// A remote player's shot for its modules to judge, with the hit shapes at the shot's time.
struct RewoundShot {
    std::string item = {};                    // what it was fired with
    const grid::ActorSolids* shapes = nullptr;  // the hit shapes then (the current ones when none are kept)
    std::vector<std::uint32_t> excluded = {};  // the tick context's excluded targets
    std::vector<std::uint64_t> ignored = {};   // the tick context's ignore list
    std::uint64_t shooter = 0;                // actor index
    std::uint32_t number = 0;
    Vec3 origin{0.0f};
    Vec3 direction{0.0f};  // unit
    float age = 0.0f;      // seconds since it was fired, at least 0
};

}  // namespace korvale
