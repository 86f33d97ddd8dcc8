#version 450
#extension GL_EXT_samplerless_texture_functions : require
// Shared by every program (the build puts this text in front of each): the world's per-frame
// block, the 4 x 4 ordered dither with its colour (31 levels) and shadow (15 steps) quantisers,
// and the fog ramp.

// The `Globals` block's members (std140, 240 bytes): fog = (start, end, dither on, ao strength).
struct GlobalsData {
    mat4 view_proj;
    mat4 inv_view_proj;
    vec4 cam_pos;
    vec4 sun_dir;    // towards the sun, unit length
    vec4 sun_color;
    vec4 ambient;
    vec4 fog_color;  // also the sky at the horizon
    vec4 sky_top;
    vec4 fog;
};

// The 4 x 4 ordered dither matrix, row y = (y mod 4), column x = (x mod 4):
//    0  8  2 10 / 12  4 14  6 / 3 11  1  9 / 15  7 13  5
// Its entry from the bits of x ^ y and y, so that no shader indexes a table per pixel (a software
// driver gathers such a look-up lane by lane).
int bayer4(ivec2 p) {
    const int a = p.x ^ p.y;
    return ((a & 1) << 3) | ((p.y & 1) << 2) | (a & 2) | ((p.y & 2) >> 1);
}

// (m + 0.5) / 16 for the pixel's matrix entry m; `pixel` is a window coordinate (pixel centres at
// .5, as gl_FragCoord gives them).
float dither_threshold(vec2 pixel) {
    return (float(bayer4(ivec2(floor(pixel)) & 3)) + 0.5) / 16.0;
}

float dither_offset(vec2 pixel) {
    return dither_threshold(pixel) - 0.5;
}

// The colour clamped to [0, 1]; with the dither on, reduced to 31 levels per channel.
vec3 dither_colour(vec3 colour, vec2 pixel, float dither_on) {
    const vec3 c = clamp(colour, 0.0, 1.0);
    if (dither_on < 0.5) return c;
    return floor(c * 31.0 + 0.5 + dither_offset(pixel)) / 31.0;
}

// A shadow's amount clamped to [0, 1]; with the dither on, reduced to 15 steps.
float dither_amount(float amount, vec2 pixel, float dither_on) {
    const float a = clamp(amount, 0.0, 1.0);
    if (dither_on < 0.5) return a;
    return clamp(floor(a * 15.0 + 0.5 + dither_offset(pixel)) / 15.0, 0.0, 1.0);
}

// How far into the fog `distance` is: 0 before `start`, 1 after start + span.
float fog_share(float distance, float start, float span) {
    return clamp((distance - start) / span, 0.0, 1.0);
}

// The smooth ramp of a share: f x f x (3 - 2f).
float smooth_share(float f) {
    return f * f * (3.0 - 2.0 * f);
}

float fog_ramp(float distance, float start, float span) {
    return smooth_share(fog_share(distance, start, span));
}

// The world's fog: nine tenths at its end, then slowly paler to the horizon (0.97 at three times
// the end).
float world_fog(float distance, vec4 fog) {
    return fog_ramp(distance, fog.x, fog.y - fog.x) * 0.9 + 0.07 * clamp((distance - fog.y) / (2.0 * fog.y), 0.0, 1.0);
}
