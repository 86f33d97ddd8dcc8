#pragma once
// One entry of the list the world hands a module's `nearby_solids`: the solid of another object that
// moves (a vehicle, a trailer, another character) with that object's mass and velocity.

#include "math/vec.h"
#include "physics/solid.h"

namespace korvale {

struct ActorContact {
    Solid solid = {};
    float mass = 0.0f;    // kilograms; infinite for an object that doesn't give way (or whose modules answer none)
    Vec3 velocity{0.0f};  // m/s
};

}  // namespace korvale
