// The Dunes map's road: distances to it.

#include "content/Code/Maps/dunes_road.h"

#include <glm/geometric.hpp>

#include <algorithm>

namespace korvale::content::dunes_road {

float distance(Vec2 p) {
    // Seeding with the track gives the minimum a real distance to start from.
    float nearest = distance_to_segment(p, track_a, track_b);
    for (std::size_t i = 1; i < road.size(); ++i)
        nearest = std::min(nearest, distance_to_segment(p, road[i - 1], road[i]));
    // Outside a circle this is the distance to its rim: 20 m from the centre gives 20 - 16 = 4 m.
    for (const Vec2 centre : turnaround_centres)
        nearest = std::min(nearest, std::max(glm::length(p - centre) - turnaround_radius, 0.0f));
    return nearest;
}

}  // namespace korvale::content::dunes_road
