/*
 * Computes a wind that drifts on smooth noise and writes its heading, speed and gust strength into
 * the shared values. The factory builds the script from its parameters and publishes a first wind;
 * after that each tick refreshes the seed offset, eases the gust towards its noise target and then
 * calls update, which only reads that state. The order inside a tick matters, because update uses
 * the offset and the gust just worked out.
 */
#include "content/Code/Maps/Dunes.h"

#include "code/registry.h"
#include "code/values.h"
#include "content/Code/content.h"
#include "math/noise.h"

#include <cmath>
#include <memory>

namespace korvale::content {
namespace {

constexpr float degrees_to_radians = 0.017453292f;

// A noise channel in -1..1.
float channel(float u, float v) {
    return 2.0f * math::value_noise(u, v) - 1.0f;
}

std::unique_ptr<MapScript> make_dunes_wind(const Params& params, SharedValues& shared) {
    auto wind = std::make_unique<DunesWind>(DunesWind::from_params(params));
    // Publishes a wind before the first tick. The seed offset and the gust are still 0 here, so
    // this wind does not depend on the seed.
    wind->update(0.0f, shared);
    return wind;
}

}  // namespace

DunesWind DunesWind::from_params(const Params& params) {
    DunesWind wind;
    wind.wind_speed = number_param(params, "wind_speed");
    wind.wind_heading = number_param(params, "wind_heading");
    wind.swell = number_param(params, "swell");
    wind.gusts = number_param(params, "gusts");
    wind.veer = number_param(params, "veer");
    wind.change_time = number_param(params, "change_time");
    wind.gust_time = number_param(params, "gust_time");
    return wind;
}

float dunes_seed_offset(std::uint32_t seed) {
    // Seed 123456 gives 23456 x 7.31, about 171463. Seeds that differ by a multiple of 100000 get
    // the same wind.
    return static_cast<float>(seed % 100000u) * 7.31f;
}

void DunesWind::update(float t, SharedValues& shared) const {
    const float c = t / change_time;
    // Each channel reads its own noise row, so heading, speed and gust do not move in step. With
    // the defaults the heading stays within 35 ± 70 degrees, plus up to 8 either way in a full
    // gust.
    const float heading_degrees = wind_heading + veer * channel(c, seed_offset + 17.3f) +
                                  8.0f * gust * channel(t / gust_time, seed_offset + 5.7f);
    // The factor 1.7 lets the swell change faster than the heading. With the defaults the speed
    // runs from 9 - 5 = 4 to 9 + 5 + 4 = 18 m/s.
    float speed = wind_speed + swell * channel(1.7f * c, seed_offset + 41.9f) + gusts * gust;
    if (!(speed > 0.0f)) speed = 0.0f;  // also a NaN
    shared.wind_heading = heading_degrees * degrees_to_radians;
    shared.wind_speed = speed;
    shared.set_number("gust", gust);
}

void DunesWind::tick(const MapScriptTick& step, SharedValues& shared) {
    seed_offset = dunes_seed_offset(step.seed);
    const float t = static_cast<float>(shared.clock);
    // Noise up to 0.45 means no gust and from 0.85 a full one; 0.65, halfway, gives 0.5.
    const float target =
        math::smoothstep(0.45f, 0.85f, math::value_noise(t / gust_time, seed_offset + 93.1f));
    // Closes a share of the gap that depends on the step's length: 0.5 s closes 1 - e^-1, about 63
    // %. The gust cannot overshoot its target even in a long step.
    gust += (1.0f - std::exp(-2.0f * step.dt)) * (target - gust);
    update(t, shared);
}

void register_maps_dunes(CodeRegistry& registry) {
    // The names must match those from_params reads, and the defaults repeat the member defaults of
    // DunesWind, so change them together.
    registry.add_map_script(MapScriptEntry{
        .params =
            {
                {"wind_speed", "Average wind speed, m/s.", 9.0f, 0.0f, 60.0f},
                {"wind_heading", "Where the wind blows towards on average, degrees (0 = +Z, 90 = +X).", 35.0f,
                 -180.0f, 180.0f},
                {"swell", "How far the speed builds and drops either way over minutes, m/s.", 5.0f, 0.0f,
                 30.0f},
                {"gusts", "Extra speed in a full gust, m/s.", 4.0f, 0.0f, 30.0f},
                {"veer", "How far the direction wanders either way, degrees.", 70.0f, 0.0f, 180.0f},
                {"change_time", "Seconds over which the wind's direction and strength change.", 60.0f, 1.0f,
                 600.0f},
                {"gust_time", "Typical length of a gust, seconds.", 6.0f, 0.5f, 60.0f},
            },
        .name = "Dunes",
        .description =
            "Desert wind: wanders in direction, builds and drops over minutes, gusts on top. Sets the "
            "value \"gust\" (0..1).",
        .entry = make_dunes_wind,
    });
}

}  // namespace korvale::content
