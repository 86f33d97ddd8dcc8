#pragma once
// The desert map's ground: ridged sand dunes across the wind on large slow rolls, flattened towards
// the map centre, with an optional exactly level plateau for a settlement. Pure functions of the
// point, the map seed and the parameters, so host and clients build the same ground.

#include "code/content_code.h"

#include <cstdint>

namespace korvale::content {

float dunes_height(float x, float z, std::uint32_t seed, const Params& params);
Vec3 dunes_colour(const TerrainSample& sample, const Params& params);

}  // namespace korvale::content
