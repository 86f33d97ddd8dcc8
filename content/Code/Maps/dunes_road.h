#pragma once
// The Dunes map's road across the desert, from the town's gate to the oil field's loading yard: the
// polyline, the track down to the town yard's turnaround and the two turnaround circles the convoy
// drives round. The terrain grades it through the dunes and the landscape tool keeps its objects off
// it, so both read these points (metres, x and z).

#include "math/segment.h"
#include "math/vec.h"

#include <array>

namespace korvale::content::dunes_road {

constexpr std::array<Vec2, 25> road = {{
    {40.0f, 10.0f},    {10.0f, 2.0f},     {-30.6f, 13.7f},   {-70.7f, 15.7f},   {-110.1f, 1.2f},
    {-149.4f, -14.4f}, {-189.3f, -17.0f}, {-229.5f, -14.7f}, {-269.3f, -20.1f}, {-308.5f, -36.9f},
    {-347.7f, -55.1f}, {-387.5f, -61.2f}, {-428.0f, -51.0f}, {-468.8f, -34.5f}, {-509.3f, -25.4f},
    {-549.2f, -28.0f}, {-589.0f, -33.4f}, {-629.2f, -29.2f}, {-670.1f, -13.0f}, {-710.9f, 4.5f},
    {-751.2f, 9.4f},   {-790.3f, -9.8f},  {-829.5f, -29.3f}, {-869.1f, -38.4f}, {-880.0f, -40.0f},
}};
constexpr Vec2 track_a{-128.0f, -5.9f};
constexpr Vec2 track_b{-102.0f, 40.0f};
// The convoy's turnaround circles: the town yard's and the oil field's.
constexpr std::array<Vec2, 2> turnaround_centres = {{{-102.0f, 40.0f}, {-905.0f, -44.0f}}};
constexpr float turnaround_radius = 16.0f;  // m

using math::distance_to_segment;
// Metres from the nearest of the road, the track and the turnaround circles (0 within a circle).
float distance(Vec2 p);

}  // namespace korvale::content::dunes_road
