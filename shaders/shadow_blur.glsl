// The soft-shadow blur, across and then down, spreading light only between surfaces within a few
// per cent of the same distance from the camera.

layout(std140, set = 0, binding = 0) uniform Globals { GlobalsData g; };
layout(set = 1, binding = 0) uniform texture2D blur_source;  // first pass: the frame; second: soft shadows
layout(set = 1, binding = 1) uniform texture2D scene_depth;
layout(std140, set = 1, binding = 2) uniform BlurParams { vec4 blur; };  // x: radius in pixels

#ifdef KORVALE_VERTEX
const vec2 full_screen[3] = vec2[3](vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
void vs_main() {
    gl_Position = vec4(full_screen[gl_VertexIndex], 0.0, 1.0);
}
#endif

#ifdef KORVALE_FRAGMENT
layout(location = 0) out vec4 out_color;

// The distance from the camera of the surface seen at a pixel.
float surface_distance(ivec2 pixel, vec2 size) {
    const float d = texelFetch(scene_depth, pixel, 0).r;
    const vec2 uv = (vec2(pixel) + 0.5) / size;
    const vec4 p = g.inv_view_proj * vec4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, d, 1.0);
    return distance(p.xyz / p.w, g.cam_pos.xyz);
}

// The blurred light along `step`, read from alpha (across) or red (down).
float blurred(ivec2 step, bool from_alpha) {
    const ivec2 size = textureSize(blur_source, 0);
    const vec2 fsize = vec2(size);
    const ivec2 pixel = ivec2(gl_FragCoord.xy);
    const int r = int(blur.x);
    const float sigma = max(blur.x * 0.5, 0.5);
    const float here = surface_distance(pixel, fsize);
    float sum = 0.0;
    float weights = 0.0;
    for (int k = -r; k <= r; ++k) {
        const ivec2 q = clamp(pixel + step * k, ivec2(0), size - 1);
        const vec4 s = texelFetch(blur_source, q, 0);
        const float light = from_alpha ? s.a : s.r;
        const float there = surface_distance(q, fsize);
        const float w = exp(-float(k * k) / (2.0 * sigma * sigma)) *
                        (1.0 - smoothstep(0.02, 0.06, abs(there - here) / max(here, 0.001)));
        sum += light * w;
        weights += w;
    }
    return sum / max(weights, 0.0001);
}

void fs_across() {
    out_color = vec4(blurred(ivec2(1, 0), true), 0.0, 0.0, 1.0);
}

// The blend multiplies this into the frame's colour.
void fs_down() {
    // With the dither on, the shadow left (1 - light) goes through the same 15 steps as every
    // other darkening.
    float light = blurred(ivec2(0, 1), false);
    if (g.fog.z >= 0.5) light = 1.0 - dither_amount(1.0 - light, gl_FragCoord.xy, g.fog.z);
    out_color = vec4(light, light, light, 1.0);
}
#endif
