#pragma once
// The desert map's wind: a heading that wanders over minutes, a speed that builds and drops, and
// gusts on top. Written into the world's shared values every step, with the named value "gust" (0..1).
//
// Everything here is a function of the map clock, the map seed, the parameters and the smoothed gust,
// so host and clients that step alike get the same wind.

#include "code/content_code.h"

#include <cstdint>

namespace korvale::content {

// The script's state: the parameters, read once, then the seed's noise offset and the smoothed gust.
struct DunesWind final : MapScript {
    float wind_speed = 9.0f;
    float wind_heading = 35.0f;  // degrees; 0 = +Z, 90 = +X
    float swell = 5.0f;
    float gusts = 4.0f;
    float veer = 70.0f;
    float change_time = 60.0f;
    float gust_time = 6.0f;
    float seed_offset = 0.0f;
    float gust = 0.0f;  // 0..1

    // Reads the seven parameters; a value that is not a number takes its default.
    static DunesWind from_params(const Params& params);

    // Heading, speed and "gust" for time `t` (seconds) from the current seed offset and gust.
    void update(float t, SharedValues& shared) const;

    void tick(const MapScriptTick& step, SharedValues& shared) override;
};

// The seed's noise offset: (seed mod 100000) x 7.31, so that large seeds stay apart in f32.
float dunes_seed_offset(std::uint32_t seed);

}  // namespace korvale::content
